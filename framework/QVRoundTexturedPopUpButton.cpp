#include "QVRoundTexturedPopUpButton.h"

NS_DEFINE_CLASS(QVRoundTexturedPopUpButton, 0)

QVRoundTexturedPopUpButton::QVRoundTexturedPopUpButton() { applyTexturedRoundedBezelStyle(); }

QVRoundTexturedPopUpButton::QVRoundTexturedPopUpButton(const NS::Rect& frame, bool pullsDown) : NS::PopUpButton(frame, pullsDown)
{
    applyTexturedRoundedBezelStyle();
}

void QVRoundTexturedPopUpButton::applyTexturedRoundedBezelStyle()
{
    setBezelStyle(NS::BezelStyle::TexturedRounded);
    popUpCell()->setArrowPosition(NS::PopUpArrowPosition::ArrowAtBottom);
}
