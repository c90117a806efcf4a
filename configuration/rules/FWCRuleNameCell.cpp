#include "FWCRuleNameCell.h"

#include "FWCRuleDisplayContext.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Image.h"

NS_DEFINE_CLASS(FWCRuleNameCell, 0)

std::vector<FWCPathOperation> FWCRuleNameCell::outlineOperations(const NS::Rect& cellFrame, bool firstInGroup, bool lastInGroup,
                                                                 bool previousIsSelected, bool nextIsSelected)
{
    const double x = cellFrame.origin.x, y = cellFrame.origin.y, h = cellFrame.size.height;
    const double w = cellFrame.size.width - 10;
    const double r = CornerRadius;
    using Op = FWCPathOperation;
    std::vector<Op> ops{Op::move(x, y)};
    // Top edge: a rounded corner where the group starts, a curve into the selected row above.
    if (firstInGroup) {
        ops.push_back(Op::line(x + w - r, y));
        ops.push_back(Op::arc(x + w - r, y + r, r, -90, 0, false));
    } else if (previousIsSelected) {
        ops.push_back(Op::line(x + w + r, y));
        ops.push_back(Op::arc(x + w + r, y + r, r, -90, 180, true));
    } else {
        ops.push_back(Op::line(x + w, y));
    }
    // Right and bottom edge.
    if (lastInGroup) {
        ops.push_back(Op::line(x + w, y + h - r));
        ops.push_back(Op::arc(x + w - r, y + h - r, r, 0, 90, false));
    } else if (nextIsSelected) {
        ops.push_back(Op::line(x + w, y + h - r));
        ops.push_back(Op::arc(x + w + r, y + h - r, r, 180, 90, true));
    } else {
        ops.push_back(Op::line(x + w, y + h));
    }
    ops.push_back(Op::line(x, y + h));
    ops.push_back(Op::close());
    return ops;
}

NS::Ref<NS::BezierPath> FWCRuleNameCell::pathWithOperations(const std::vector<FWCPathOperation>& operations)
{
    auto path = NS::BezierPath::bezierPath();
    for (const auto& op : operations) {
        switch (op.kind) {
        case FWCPathOperation::Move: path->moveToPoint(op.point); break;
        case FWCPathOperation::Line: path->lineToPoint(op.point); break;
        case FWCPathOperation::Arc:
            path->appendBezierPathWithArcWithCenter(op.center, op.radius, op.startAngle, op.endAngle, op.clockwise);
            break;
        case FWCPathOperation::Close: path->closePath(); break;
        }
    }
    return path;
}

NS::Rect FWCRuleNameCell::iconRectForFrame(const NS::Rect& cellFrame, NS::Size iconSize)
{
    return NS::Rect{{cellFrame.origin.x + 3, cellFrame.origin.y + cellFrame.size.height - iconSize.height - 2}, iconSize};
}

NS::Rect FWCRuleNameCell::textRectForFrame(const NS::Rect& cellFrame)
{
    const double w = cellFrame.size.width - 10;
    return NS::Rect{{cellFrame.origin.x + 22, cellFrame.origin.y + 2}, {w - 32, cellFrame.size.height - 2}};
}

NS::Ref<FWCRuleDisplayContext> FWCRuleNameCell::displayContext() const
{
    return std::dynamic_pointer_cast<FWCRuleDisplayContext>(representedObject().value<NS::ObjectRef>());
}

void FWCRuleNameCell::drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView)
{
    const auto context = displayContext();
    const NS::Ref<NS::Color> background = backgroundColor();
    const bool first = !context || context->isFirstInGroup();
    if (hasBackgroundColor() && !isHighlighted()) {
        const bool last = !context || context->isLastInGroup();
        background->setFill();
        pathWithOperations(outlineOperations(cellFrame, first, last, context && context->previousIsSelected(),
                                             context && context->nextIsSelected()))
            ->fill();
        // The text of a selected group reads in the highlighted style.
        setHighlighted(true);
    }
    if (!first)
        return;
    if (context)
        if (const NS::Ref<NS::Image> icon = context->smallApplicationIcon())
            icon->drawInRect(iconRectForFrame(cellFrame, icon->size()), NS::ZeroRect, NS::CompositingOperation::SourceOver, 1.0, true);
    const NS::Ref<NS::Color> textColor = this->textColor();
    const bool onSelection = background && background->isEqual(NS::Color::alternateSelectedControlColor().get());
    if (onSelection)
        setTextColor(NS::Color::whiteColor());
    const bool drew = drawsBackground();
    setDrawsBackground(false);
    NS::TextFieldCell::drawInteriorWithFrame(textRectForFrame(cellFrame), controlView);
    setDrawsBackground(drew);
    if (onSelection)
        setTextColor(textColor);
}
