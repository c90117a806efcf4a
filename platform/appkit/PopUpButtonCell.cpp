#include "appkit/PopUpButtonCell.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Control.h"
#include "appkit/ControlDrawing.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "foundation/Number.h"
#include "foundation/NotificationCenter.h"

#include <QPainter>
#include <QPainterPath>

namespace NS {

NS_DEFINE_CLASS_NAMED(PopUpButtonCell, "NSPopUpButtonCell", 0)

PopUpButtonCell::PopUpButtonCell() : m_popMenu(make<Menu>())
{
    m_popMenu->setOwnedByPopUpButton(true);
    ButtonCell::setTitle(QString());
    setAlignment(TextAlignment::Left);
}

PopUpButtonCell::PopUpButtonCell(const QString& title, bool pullsDown) : PopUpButtonCell()
{
    m_pullsDown = pullsDown;
    if (!title.isEmpty())
        addItemWithTitle(title);
    if (!pullsDown)
        selectItemAtIndex(0);
}

PopUpButtonCell::PopUpButtonCell(const PopUpButtonCell& o) : ButtonCell(o)
{
    // A copy gets its own menu with the same items (items belong to one menu).
    m_popMenu = make<Menu>(o.m_popMenu->title());
    m_popMenu->setOwnedByPopUpButton(true);
    m_popMenu->setAutoenablesItems(o.m_popMenu->autoenablesItems());
    for (const auto& item : o.m_popMenu->itemArray()) {
        Ref<MenuItem> copy = item->isSeparatorItem() ? MenuItem::separatorItem()
                                                     : make<MenuItem>(item->title(), item->action(), item->keyEquivalent());
        if (!item->isSeparatorItem()) {
            copy->setTarget(item->target());
            copy->setTag(item->tag());
            copy->setState(item->state());
            copy->setEnabled(item->isEnabled());
            copy->setHidden(item->isHidden());
            copy->setRepresentedObject(item->representedObject());
            copy->setImage(item->image());
            copy->setIndentationLevel(item->indentationLevel());
        }
        m_popMenu->addItem(copy);
        if (o.m_selected.lock() == item)
            m_selected = copy;
    }
    m_pullsDown = o.m_pullsDown;
    m_altersState = o.m_altersState;
    m_arrow = o.m_arrow;
}

Ref<Menu> PopUpButtonCell::menu() const { return m_popMenu; }

void PopUpButtonCell::setMenu(const Ref<Menu>& menu)
{
    m_popMenu = menu ? menu : make<Menu>();
    m_popMenu->setOwnedByPopUpButton(true);
    m_selected.reset();
    if (!m_pullsDown && m_popMenu->numberOfItems() > 0) {
        // Keep the item the menu marks as on, else the first one.
        long on = -1;
        for (long i = 0; i < m_popMenu->numberOfItems(); ++i)
            if (m_popMenu->itemAtIndex(i)->state() == ControlStateValueOn) {
                on = i;
                break;
            }
        selectItemAtIndex(on >= 0 ? on : 0);
    }
    changed();
}

void PopUpButtonCell::addItemWithTitle(const QString& title)
{
    insertItemWithTitle(title, numberOfItems());
}

void PopUpButtonCell::addItemsWithTitles(const QStringList& titles)
{
    for (const QString& t : titles)
        addItemWithTitle(t);
}

void PopUpButtonCell::insertItemWithTitle(const QString& title, long index)
{
    if (long existing = indexOfItemWithTitle(title); existing >= 0) {
        auto item = itemAtIndex(existing);
        m_popMenu->removeItemAtIndex(existing);
        if (existing < index)
            --index;
        m_popMenu->insertItem(item, index);
    } else {
        m_popMenu->insertItemWithTitle(title, QString(), QString(), index);
    }
    if (!m_pullsDown && !selectedItem())
        selectItemAtIndex(0);
    changed();
}

void PopUpButtonCell::removeItemWithTitle(const QString& title) { removeItemAtIndex(indexOfItemWithTitle(title)); }

void PopUpButtonCell::removeItemAtIndex(long index)
{
    auto item = itemAtIndex(index);
    if (!item)
        return;
    const bool wasSelected = selectedItem() == item;
    m_popMenu->removeItemAtIndex(index);
    if (wasSelected) {
        m_selected.reset();
        if (!m_pullsDown && numberOfItems() > 0)
            selectItemAtIndex(0);
    }
    changed();
}

void PopUpButtonCell::removeAllItems()
{
    m_popMenu->removeAllItems();
    m_selected.reset();
    changed();
}

QString PopUpButtonCell::itemTitleAtIndex(long index) const
{
    auto item = itemAtIndex(index);
    return item ? item->title() : QString();
}

QStringList PopUpButtonCell::itemTitles() const
{
    QStringList titles;
    for (const auto& item : m_popMenu->itemArray())
        titles.append(item->isSeparatorItem() ? QString() : item->title());
    return titles;
}

long PopUpButtonCell::indexOfSelectedItem() const
{
    auto item = selectedItem();
    return item ? m_popMenu->indexOfItem(item.get()) : -1;
}

QString PopUpButtonCell::titleOfSelectedItem() const
{
    auto item = selectedItem();
    return item ? item->title() : QString();
}

void PopUpButtonCell::selectItem(const Ref<MenuItem>& item)
{
    if (item && m_popMenu->indexOfItem(item.get()) < 0)
        return;
    if (m_altersState && !m_pullsDown)
        if (auto old = selectedItem())
            old->setState(ControlStateValueOff);
    m_selected = item;
    if (item && m_altersState && !m_pullsDown)
        item->setState(ControlStateValueOn);
    changed();
}

void PopUpButtonCell::selectItemAtIndex(long index) { selectItem(itemAtIndex(index)); }
void PopUpButtonCell::selectItemWithTitle(const QString& title) { selectItem(itemWithTitle(title)); }

bool PopUpButtonCell::selectItemWithTag(long tag)
{
    auto item = m_popMenu->itemWithTag(tag);
    if (!item)
        return false;
    selectItem(item);
    return true;
}

void PopUpButtonCell::synchronizeTitleAndSelectedItem()
{
    if (!m_pullsDown && !selectedItem() && numberOfItems() > 0)
        selectItemAtIndex(0);
    changed();
}

void PopUpButtonCell::setObjectValue(const QVariant& v)
{
    if (!v.isValid()) {
        selectItem(nullptr);
        return;
    }
    selectItemAtIndex(long(longLongValue(v)));
}

QString PopUpButtonCell::title() const
{
    if (m_pullsDown)
        return itemTitleAtIndex(0);
    return titleOfSelectedItem();
}

void PopUpButtonCell::setTitle(const QString& title)
{
    if (!m_popMenu) // called by the base constructor
        return;
    if (m_pullsDown) {
        if (numberOfItems() == 0)
            m_popMenu->insertItemWithTitle(title, QString(), QString(), 0);
        else
            itemAtIndex(0)->setTitle(title);
        changed();
        return;
    }
    if (indexOfItemWithTitle(title) < 0)
        addItemWithTitle(title);
    selectItemWithTitle(title);
}

bool PopUpButtonCell::trackMouse(const Ref<Event>& event, const Rect& cellFrame, View* controlView, bool untilMouseUp)
{
    (void)event, (void)untilMouseUp;
    return performClickWithFrame(cellFrame, controlView);
}

bool PopUpButtonCell::performClickWithFrame(const Rect& frame, View* controlView)
{
    if (!isEnabled())
        return false;
    const ObjectRef sender = controlView ? controlView->self() : weak_from_this().lock();
    NotificationCenter::defaultCenter().post(PopUpButtonWillPopUpNotification, sender);
    NotificationCenter::defaultCenter().post(PopUpButtonCellWillPopUpNotification, static_cast<const Object*>(this));
    // A pull-down menu does not offer its first item (it is the title).
    Ref<MenuItem> titleItem;
    if (m_pullsDown && numberOfItems() > 0) {
        titleItem = itemAtIndex(0);
        titleItem->setHidden(true);
    }
    Point screen = frame.origin;
    if (controlView && controlView->window())
        screen = controlView->window()->convertPointToScreen(controlView->convertPointToView(frame.origin, nullptr));
    setHighlighted(true);
    Ref<MenuItem> chosen = m_popMenu->chooseItemByPopUp(screen, m_pullsDown ? nullptr : selectedItem(), controlView);
    setHighlighted(false);
    if (titleItem)
        titleItem->setHidden(false);
    if (!chosen)
        return false;
    performChoice(chosen, controlView);
    return true;
}

void PopUpButtonCell::performChoice(const Ref<MenuItem>& item, View* controlView)
{
    if (!item)
        return;
    if (!m_pullsDown)
        selectItem(item);
    else
        m_selected = item;
    if (auto* control = dynamic_cast<Control*>(controlView))
        control->userChangedValue();
    if (!item->action().isEmpty()) {
        if (Menu* owner = item->menu())
            owner->performActionForItemAtIndex(owner->indexOfItem(item.get()));
        return;
    }
    if (!action().isEmpty()) {
        const ObjectRef sender = controlView ? controlView->self() : weak_from_this().lock();
        Application::sharedApplication()->sendAction(action(), target(), sender);
    }
}

Size PopUpButtonCell::cellSize() const
{
    double w = 0;
    for (const auto& item : m_popMenu->itemArray())
        if (!item->isSeparatorItem())
            w = std::max(w, detail::textSize(item->title(), *font()).width);
    return Size{std::ceil(w) + 40, 25};
}

Rect PopUpButtonCell::titleRectForBounds(const Rect& bounds) const
{
    Rect r = NSInsetRect(bounds, 10, 2);
    r.size.width -= 16; // the arrows
    return r;
}

void PopUpButtonCell::drawWithFrame(const Rect& cellFrame, View* controlView)
{
    if (isBordered())
        drawBezelWithFrame(cellFrame, controlView);
    drawInteriorWithFrame(cellFrame, controlView);
}

void PopUpButtonCell::drawInteriorWithFrame(const Rect& cellFrame, View* controlView)
{
    (void)controlView;
    const QString text = title();
    const Ref<Font> f = font();
    const QColor color = textColorForDrawing()->toQt();
    detail::withUprightSpace(titleRectForBounds(cellFrame), [&](QPainter& p, const QRectF& r) {
        detail::drawText(p, r, text, *f, color, alignment(), LineBreakMode::TruncatingTail);
    });
    if (m_arrow == PopUpArrowPosition::NoArrow)
        return;
    const Rect arrows = makeRect(NSMaxX(cellFrame) - 22, cellFrame.origin.y, 16, cellFrame.size.height);
    detail::withUprightSpace(arrows, [&](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const double cx = r.center().x(), cy = r.center().y();
        QPainterPath path;
        if (m_pullsDown) {
            path.moveTo(cx - 3.5, cy - 1.5);
            path.lineTo(cx, cy + 2);
            path.lineTo(cx + 3.5, cy - 1.5);
        } else {
            path.moveTo(cx - 3, cy - 2);
            path.lineTo(cx, cy - 5);
            path.lineTo(cx + 3, cy - 2);
            path.moveTo(cx - 3, cy + 2);
            path.lineTo(cx, cy + 5);
            path.lineTo(cx + 3, cy + 2);
        }
        p.drawPath(path);
    });
}

} // namespace NS
