#pragma once
// The small sheet shown while a save still waits for its archive: a description and an indeterminate bar.
// It appears on the document window only after a first wait, so quick saves never flash it.

#include "appkit/Panel.h"

namespace NS {
class ProgressIndicator;
class TextField;
} // namespace NS

class FWMProgressSheet : public NS::Panel {
    NS_OBJECT(FWMProgressSheet, NS::Panel)
public:
    FWMProgressSheet();
    static NS::Ref<FWMProgressSheet> progressSheet();

    void setDescription(const QString& text);
    QString descriptionText() const;
    const NS::Ref<NS::ProgressIndicator>& progressIndicator() const { return m_progress; }
    // Sized to the parent's width less 20 by 100 points and attached as a document-modal sheet; the sheet
    // keeps itself alive while it shows.
    void beginSheetModalForWindow(const NS::Ref<NS::Window>& window);
    void close() override;

private:
    NS::Ref<NS::ProgressIndicator> m_progress;
    NS::Ref<NS::TextField> m_description;
    NS::Ref<FWMProgressSheet> m_keepAlive;
};
