#pragma once
// A text view that never shows an insertion point (the rule summary in the info area).

#include "appkit/TextView.h"

class FWCReadOnlyTextView : public NS::TextView {
    NS_OBJECT(FWCReadOnlyTextView, NS::TextView)
public:
    using NS::TextView::TextView;
    bool shouldDrawInsertionPoint() const override { return false; }
};
