#include "QVLabelTextField.h"

#include "appkit/Color.h"

NS_DEFINE_CLASS(QVLabelTextField, 0)

void QVLabelTextField::setEnabled(bool on)
{
    setTextColor(on ? NS::Color::controlTextColor() : NS::Color::colorWithCalibratedWhite(0, 0.251));
    NS::TextField::setEnabled(on);
}
