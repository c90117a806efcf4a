#pragma once
// The connection alert's buttons: a button fires on its key equivalent whatever modifier keys are held, so
// Command-Return and Option-Return press the default button and Escape presses Deny.

#include "appkit/Button.h"

class FWAConnectionAlertButton : public NS::Button {
    NS_OBJECT(FWAConnectionAlertButton, NS::Button)
public:
    using NS::Button::Button;
    bool performKeyEquivalent(const NS::Ref<NS::Event>& event) override;
};
