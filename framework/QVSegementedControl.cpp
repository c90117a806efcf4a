#include "QVSegementedControl.h"

#include "appkit/Event.h"
#include "appkit/MenuItem.h"

NS_DEFINE_CLASS(QVSegementedControl, 0)

NS::Ref<NS::Cell> QVSegementedControl::makeCell() const { return NS::make<QVSegmentedMenuIndicatorCell>(); }

NS::Ref<QVSegmentedMenuIndicatorCell> QVSegementedControl::menuIndicatorCell()
{
    auto current = cell();
    if (auto mine = std::dynamic_pointer_cast<QVSegmentedMenuIndicatorCell>(current))
        return mine;
    auto old = std::dynamic_pointer_cast<NS::SegmentedCell>(current);
    auto replacement = NS::make<QVSegmentedMenuIndicatorCell>();
    if (old) {
        replacement->setSegmentStyle(old->segmentStyle());
        replacement->setSegmentCount(old->segmentCount());
        for (long i = 0; i < old->segmentCount(); ++i)
            replacement->setLabel(old->labelForSegment(i), i);
    }
    setCell(replacement);
    return replacement;
}

void QVSegementedControl::setSelectedSegment(long segment)
{
    auto cell = menuIndicatorCell();
    NS::SegmentedControl::setSelectedSegment(segment);
    if (segment < 0 || segment >= cell->segmentCount())
        return;
    const QString label = cell->labelForSegment(segment);
    if (auto menu = cell->menuForSegment(segment))
        for (const auto& item : menu->itemArray())
            item->setState(item->title() == label ? NS::ControlStateValueOn : NS::ControlStateValueOff);
}

void QVSegementedControl::mouseDown(const NS::Ref<NS::Event>& event)
{
    auto cell = menuIndicatorCell();
    const NS::Point p = convertPointFromView(event->locationInWindow(), nullptr);
    for (long i = 0; i < cell->segmentCount(); ++i) {
        const NS::Rect r = cell->frameForSegment(i);
        if (!(p.x >= r.origin.x && p.x < NSMaxX(r) && p.y >= r.origin.y && p.y < NSMaxY(r)))
            continue;
        const long previous = cell->selectedSegment();
        setSelectedSegment(i);
        sendAction(action(), target());
        auto menu = cell->menuForSegment(i);
        if (menu && cell->isEnabledForSegment(i) && previous == i)
            menu->popUpMenuPositioningItem(selectedItemForMenu(menu, cell->labelForSegment(i)), r.origin, this);
        return;
    }
}

void QVSegementedControl::drawRect(const NS::Rect& dirtyRect)
{
    menuIndicatorCell();
    NS::SegmentedControl::drawRect(dirtyRect);
}

NS::Ref<NS::MenuItem> QVSegementedControl::selectedItemForMenu(const NS::Ref<NS::Menu>& menu, const QString& string)
{
    if (!menu)
        return nullptr;
    for (const auto& item : menu->itemArray())
        if (item->title() == string)
            return item;
    return nullptr;
}
