#include "QVColoredLabelTextField.h"

#include "QVColorExtensions.h"

NS_DEFINE_CLASS(QVColoredLabelTextField, 0)

void QVColoredLabelTextField::setTextColor(const NS::Ref<NS::Color>& color)
{
    m_enabledTextColor = color;
    NS::TextField::setTextColor(isEnabled() ? color : QVColorOffsetWithLevel(color, 0.5));
}

void QVColoredLabelTextField::setEnabled(bool on)
{
    NS::TextField::setEnabled(on);
    setTextColor(m_enabledTextColor ? m_enabledTextColor : textColor());
}
