#pragma once
// The rule inspector's background: filled with the window's background colour.

#include "appkit/View.h"

class FWCInspectorBackgroundView : public NS::View {
    NS_OBJECT(FWCInspectorBackgroundView, NS::View)
public:
    void drawRect(const NS::Rect& dirtyRect) override;
};
