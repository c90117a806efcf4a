#pragma once
// The enabled column's check box: only a click on the box itself toggles it; a click beside it in the
// column does not track.

#include "appkit/ButtonCell.h"

class FWCCheckboxCell : public NS::ButtonCell {
    NS_OBJECT(FWCCheckboxCell, NS::ButtonCell)
public:
    FWCCheckboxCell();
    // Whether a point of the control view lies on the box drawn in the cell frame.
    bool isPointOnBox(const NS::Point& point, const NS::Rect& cellFrame) const;
    // The box as the platform draws it: 14 points square, 2 points in from the left, centred vertically.
    NS::Rect imageRectForBounds(const NS::Rect& bounds) const override;
    bool trackMouse(const NS::Ref<NS::Event>& event, const NS::Rect& cellFrame, NS::View* controlView, bool untilMouseUp) override;
    NS::ObjectRef copy() const override { return NS::make<FWCCheckboxCell>(*this); }
};
