#pragma once
// A label field that stays out of the key loop and greys out when disabled (black at alpha 0.251).

#include "appkit/TextField.h"

class QVLabelTextField : public NS::TextField {
    NS_OBJECT(QVLabelTextField, NS::TextField)
public:
    using NS::TextField::TextField;
    bool acceptsFirstResponder() override { return false; }
    void setEnabled(bool on) override;
};
