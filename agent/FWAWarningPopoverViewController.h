#pragma once
// The content of the new-network alert's duplicate-name warning: one line of text. Setting the text (or
// loading the view) puts it into the field, fits the field to it and widens or narrows the view by as much as
// the field's width changed; the height stays.

#include "appkit/ViewController.h"

namespace NS {
class TextField;
}

class FWAWarningPopoverViewController : public NS::ViewController {
    NS_OBJECT(FWAWarningPopoverViewController, NS::ViewController)
public:
    static constexpr double Margin = 12, Height = 40;
    FWAWarningPopoverViewController() = default;

    QString warningText() const { return m_warningText; }
    void setWarningText(const QString& text);
    void loadView() override;
    NS::Ref<NS::TextField> warningTextField() const { return m_warningTextField; }

private:
    void updateField();

    QString m_warningText;
    NS::Ref<NS::TextField> m_warningTextField;
};
