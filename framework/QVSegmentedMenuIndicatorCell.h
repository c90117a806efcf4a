#pragma once
// The cell of QVSegementedControl: segments that may carry a pop-up menu. A segment with a menu is 20 points
// wider and shows a divider and an arrow in its rightmost 20 points; its label shows the current choice.
// Segments are laid out from x = 3, 19 points high at y = 2, one point apart.

#include "appkit/SegmentedCell.h"

#include <QHash>

class QVSegmentedMenuIndicatorCell : public NS::SegmentedCell {
    NS_OBJECT(QVSegmentedMenuIndicatorCell, NS::SegmentedCell)
public:
    QVSegmentedMenuIndicatorCell() = default;

    static constexpr double firstSegmentX = 3, segmentY = 2, segmentHeight = 19, segmentGap = 1;
    static constexpr double indicatorWidth = 20;

    // The label's width in the cell's font plus 44, plus 20 more with a menu.
    double widthForSegment(long segment) const;
    // The segment's rect in the control: from x = 3, (x, 2, width, 19), one point between segments.
    NS::Rect frameForSegment(long segment) const;
    // The integral rect of the frame's rightmost 20 points.
    NS::Rect menuIndicatorRectForFrame(const NS::Rect& frame) const;

    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;
    virtual void drawSegment(long segment, const NS::Rect& frame, NS::View* controlView);
    void drawMenuIndicatorInRect(const NS::Rect& rect, long segment, NS::View* controlView);

    void setRepresentedObject(const NS::ObjectRef& object, long segment);
    NS::ObjectRef representedObjectForSegment(long segment) const;

    NS::ObjectRef copy() const override { return NS::make<QVSegmentedMenuIndicatorCell>(*this); }

private:
    bool isSelectedAndKey(long segment, NS::View* controlView) const;
    QHash<long, NS::ObjectRef> m_cellRepresentationObjects;
};
