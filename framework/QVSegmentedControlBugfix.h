#pragma once
// A segmented control that draws the labels of its automatic- and rounded-style segments itself: a plain
// segmented cell of those styles is replaced (state and all) by a QVSegmentedCellBugfix on first use. Cells
// of other classes or styles stay as they are.

#include "appkit/SegmentedControl.h"

class QVSegmentedCellBugfix : public NS::SegmentedCell {
    NS_OBJECT(QVSegmentedCellBugfix, NS::SegmentedCell)
public:
    QVSegmentedCellBugfix() = default;
    explicit QVSegmentedCellBugfix(const NS::SegmentedCell& cell) : NS::SegmentedCell(cell) {}

    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;
    // The label only, centred in the frame widened by 10 points on each side, in the control text colour
    // (disabled control text colour for a disabled segment). Images are not drawn.
    void drawSegment(long segment, const NS::Rect& frame, NS::View* controlView);

    NS::ObjectRef copy() const override { return NS::make<QVSegmentedCellBugfix>(*this); }
};

class QVSegmentedControlBugfix : public NS::SegmentedControl {
    NS_OBJECT(QVSegmentedControlBugfix, NS::SegmentedControl)
public:
    QVSegmentedControlBugfix() = default;
    explicit QVSegmentedControlBugfix(const NS::Rect& frame) : NS::SegmentedControl(frame) {}

    // The cell, switched to QVSegmentedCellBugfix when it is exactly a SegmentedCell of automatic or rounded
    // style.
    NS::Ref<NS::Cell> bugfixCell();
    void drawRect(const NS::Rect& dirtyRect) override;
};
