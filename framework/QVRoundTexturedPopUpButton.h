#pragma once
// A pop-up button that always has the textured rounded look, with its arrow at the bottom; a nib that loads
// it gets the same look (applied again once the nib has set it up).

#include "appkit/Nib.h"
#include "appkit/PopUpButton.h"

class QVRoundTexturedPopUpButton : public NS::PopUpButton, public NS::NibAwaking {
    NS_OBJECT(QVRoundTexturedPopUpButton, NS::PopUpButton)
public:
    QVRoundTexturedPopUpButton();
    explicit QVRoundTexturedPopUpButton(const NS::Rect& frame, bool pullsDown = false);
    void awakeFromNib() override { applyTexturedRoundedBezelStyle(); }

private:
    void applyTexturedRoundedBezelStyle();
};
