#pragma once
// A scroller over content that shows through: no slot, no arrows, a knob kept 2 points off both ends of
// the track.

#include "appkit/Scroller.h"

class FWCTransparentScroller : public NS::Scroller {
    NS_OBJECT(FWCTransparentScroller, NS::Scroller)
public:
    using NS::Scroller::Scroller;
    // The class itself goes with overlay scrollers; a subclass must say so on its own.
    static bool isCompatibleWithOverlayScrollers(const NS::ClassInfo& cls);
    bool isOpaque() const override { return false; }
    // The usual knob rectangle less 2 points at the top and at the bottom.
    NS::Rect knobRect() const;
    void drawKnobSlotInRect(const NS::Rect& slotRect, bool highlight) override;
    void drawKnob() override;
    void drawRect(const NS::Rect& dirtyRect) override;
};
