#pragma once
// The content of a small popover that shows one label, such as a snapshot's creation date. The popover
// is sized to the label's text when it shows.

#include "appkit/Popover.h"
#include "appkit/ViewController.h"

#include <mutex>

namespace NS {
class TextField;
}

class FWMLabelPopoverViewController : public NS::ViewController, public NS::PopoverDelegate {
    NS_OBJECT(FWMLabelPopoverViewController, NS::ViewController)
public:
    FWMLabelPopoverViewController();

    QString label() const;
    void setLabel(const QString& label);
    const NS::Ref<NS::TextField>& labelTextField() const { return m_labelTextField; }
    void loadView() override;
    // The popover's content becomes max(50, the label's width) + 28 points wide and keeps this view's height.
    void popoverWillShow(const NS::Notification& note) override;

private:
    NS::Ref<NS::TextField> m_labelTextField;
    mutable std::mutex m_lock;
    QString m_label;
};
