#pragma once
// The name column of the rules table: a rule group drawn as one block. Every row of a group draws its part
// of the block's background (square on the left, rounded where the group starts and ends, curving inwards
// where it joins a selected row of the same group above or below); only the group's first row shows the
// application icon and the name. The represented object is the row's FWCRuleDisplayContext; the background
// colour (set by the table's delegate) is nil while no row of the group is selected.
//
// The outline is built as a list of path operations (FWCPathOperation) so that its geometry can be read and
// compared without drawing.

#include "appkit/Geometry.h"
#include "appkit/TextFieldCell.h"

#include <vector>

namespace NS {
class BezierPath;
}
class FWCRuleDisplayContext;

// One step of a path, in the view's (flipped) coordinates; arc angles in degrees.
struct FWCPathOperation {
    enum Kind { Move, Line, Arc, Close };
    Kind kind = Move;
    NS::Point point{};  // Move, Line
    NS::Point center{}; // Arc
    double radius = 0, startAngle = 0, endAngle = 0;
    bool clockwise = false;
    bool operator==(const FWCPathOperation&) const = default;

    static FWCPathOperation move(double x, double y) { return {Move, {x, y}}; }
    static FWCPathOperation line(double x, double y) { return {Line, {x, y}}; }
    static FWCPathOperation arc(double cx, double cy, double r, double start, double end, bool clockwise)
    {
        return {Arc, {}, {cx, cy}, r, start, end, clockwise};
    }
    static FWCPathOperation close() { return {Close}; }
};

class FWCRuleNameCell : public NS::TextFieldCell {
    NS_OBJECT(FWCRuleNameCell, NS::TextFieldCell)
public:
    FWCRuleNameCell() = default;
    explicit FWCRuleNameCell(const QString& text) : NS::TextFieldCell(text) {}

    static constexpr double CornerRadius = 6;
    // The row's part of the group's block in the cell frame (the frame's width less 10 points).
    static std::vector<FWCPathOperation> outlineOperations(const NS::Rect& cellFrame, bool firstInGroup, bool lastInGroup,
                                                           bool previousIsSelected, bool nextIsSelected);
    static NS::Ref<NS::BezierPath> pathWithOperations(const std::vector<FWCPathOperation>& operations);
    // Where the first row's icon and text go.
    static NS::Rect iconRectForFrame(const NS::Rect& cellFrame, NS::Size iconSize);
    static NS::Rect textRectForFrame(const NS::Rect& cellFrame);

    NS::Ref<FWCRuleDisplayContext> displayContext() const;
    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;
    NS::ObjectRef copy() const override { return NS::make<FWCRuleNameCell>(*this); }
};
