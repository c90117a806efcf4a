#pragma once
// The button cell of the networks list's map column: a capsule drawn from three images, the left and right
// caps at their own widths and the middle stretched between them over the whole frame ("MapButtonLeft",
// "MapButtonMiddle", "MapButtonRight"; the images with "H" appended while pressed), upright also in the
// flipped table; the title and image drawn on top as any button's interior.

#include "appkit/ButtonCell.h"
#include "appkit/GraphicsContext.h"

class FWCNetworkListButtonCell : public NS::ButtonCell {
    NS_OBJECT(FWCNetworkListButtonCell, NS::ButtonCell)
public:
    using NS::ButtonCell::ButtonCell;
    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;
    NS::ObjectRef copy() const override { return NS::make<FWCNetworkListButtonCell>(*this); }
};

// Draws a horizontal three-part image over `frame`: `start` at the left edge and `end` at the right edge at
// their own widths (shrunk evenly when the frame is narrower than both), `fill` stretched between them, each
// over the frame's height. A missing part leaves its place empty.
void FWCDrawHorizontalThreePartImage(const NS::Rect& frame, const NS::Ref<NS::Image>& start, const NS::Ref<NS::Image>& fill,
                                     const NS::Ref<NS::Image>& end, NS::CompositingOperation operation, double alpha,
                                     bool flipped);
