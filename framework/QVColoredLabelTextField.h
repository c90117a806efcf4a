#pragma once
// A label that never takes keyboard focus and dims its own colour when disabled: the colour given to
// setTextColor is shown as it is while enabled and highlighted halfway to white while disabled.

#include "appkit/TextField.h"

class QVColoredLabelTextField : public NS::TextField {
    NS_OBJECT(QVColoredLabelTextField, NS::TextField)
public:
    using NS::TextField::TextField;

    // The colour shown while enabled (nil until one is set).
    NS::Ref<NS::Color> enabledTextColor() const { return m_enabledTextColor; }

    bool acceptsFirstResponder() override { return false; }
    void setTextColor(const NS::Ref<NS::Color>& color) override;
    void setEnabled(bool on) override;

private:
    NS::Ref<NS::Color> m_enabledTextColor;
};
