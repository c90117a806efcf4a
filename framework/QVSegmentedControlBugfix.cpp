#include "QVSegmentedControlBugfix.h"

#include "appkit/Color.h"
#include "appkit/TextFieldCell.h"

#include <typeinfo>

NS_DEFINE_CLASS(QVSegmentedCellBugfix, 0)
NS_DEFINE_CLASS(QVSegmentedControlBugfix, 0)

void QVSegmentedCellBugfix::drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView)
{
    for (long i = 0; i < segmentCount(); ++i)
        drawSegment(i, rectForSegment(i, cellFrame), controlView);
}

void QVSegmentedCellBugfix::drawSegment(long segment, const NS::Rect& frame, NS::View* controlView)
{
    auto label = NS::make<NS::TextFieldCell>();
    label->setStringValue(labelForSegment(segment));
    label->setFont(font());
    label->setTextColor(isEnabledForSegment(segment) ? NS::Color::controlTextColor() : NS::Color::disabledControlTextColor());
    label->setAlignment(NS::TextAlignment::Center);
    label->setBordered(false);
    label->setBezeled(false);
    label->setDrawsBackground(false);
    const NS::Rect wide{{frame.origin.x - 10, frame.origin.y}, {frame.size.width + 20, frame.size.height}};
    label->drawWithFrame(wide, controlView);
}

NS::Ref<NS::Cell> QVSegmentedControlBugfix::bugfixCell()
{
    auto current = cell();
    auto plain = std::dynamic_pointer_cast<NS::SegmentedCell>(current);
    if (!plain || typeid(*plain) != typeid(NS::SegmentedCell))
        return current;
    const auto style = plain->segmentStyle();
    if (style != NS::SegmentStyle::Automatic && style != NS::SegmentStyle::Rounded)
        return current;
    auto fixed = NS::make<QVSegmentedCellBugfix>(*plain);
    setCell(fixed);
    return fixed;
}

void QVSegmentedControlBugfix::drawRect(const NS::Rect& dirtyRect)
{
    bugfixCell();
    NS::SegmentedControl::drawRect(dirtyRect);
}
