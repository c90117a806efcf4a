#pragma once
// A pop-up button that steps through its items with the arrow keys: right selects the next usable item, left
// the previous one (separators, disabled items and items aimed at another target are skipped; no wrap-around).
// The step is a choice as with the mouse: the value binding hears of it, and the item's action (else the
// button's) is sent.

#include "appkit/PopUpButton.h"

class QVPopUpButton : public NS::PopUpButton {
    NS_OBJECT(QVPopUpButton, NS::PopUpButton)
public:
    using NS::PopUpButton::PopUpButton;

    // step +1 or -1; answers whether an item was selected.
    bool selectAdjacentItem(long step);
    void keyDown(const NS::Ref<NS::Event>& event) override;
};
