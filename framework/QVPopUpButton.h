#pragma once
// A pop-up button that steps through its items with the arrow keys: right selects the next usable item, left
// the previous one (separators, disabled items and items aimed at another target are skipped; no wrap-around).
// The chosen item's action is sent as if it had been chosen with the mouse.

#include "appkit/PopUpButton.h"

class QVPopUpButton : public NS::PopUpButton {
    NS_OBJECT(QVPopUpButton, NS::PopUpButton)
public:
    using NS::PopUpButton::PopUpButton;

    // step +1 or -1; answers whether an item was selected.
    bool selectAdjacentItem(long step);
    void keyDown(const NS::Ref<NS::Event>& event) override;
};
