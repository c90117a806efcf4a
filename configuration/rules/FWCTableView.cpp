#include "FWCTableView.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/GraphicsContext.h"
#include "appkit/ClipView.h"
#include "appkit/Image.h"
#include "appkit/Window.h"
#include "foundation/Perform.h"
#include "foundation/UserDefaults.h"

#include <cmath>

NS_DEFINE_CLASS(FWCTableView, 0)
NS_DEFINE_CLASS(FWCImageHeaderCell, 0)

void FWCImageHeaderCell::drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView)
{
    NS::TableHeaderCell::drawWithFrame(cellFrame, controlView);
    const NS::Ref<NS::Image> picture = image();
    if (!picture)
        return;
    const NS::Size size = picture->size();
    const NS::Rect r{{std::floor(cellFrame.origin.x + (cellFrame.size.width - size.width) / 2),
                      std::floor(cellFrame.origin.y + (cellFrame.size.height - size.height) / 2)},
                     size};
    picture->drawInRect(r, NS::ZeroRect, NS::CompositingOperation::SourceOver, 1.0, true);
}

FWCTableView::FWCTableView() = default;
FWCTableView::FWCTableView(const NS::Rect& frame) : QVTableView(frame) {}

FWCTableView::~FWCTableView()
{
    for (const auto& token : m_columnObservations)
        NS::NotificationCenter::defaultCenter().removeObserver(token);
    stopObservingWindow();
    NS::cancelPreviousPerformRequests(this);
}

NS::Ref<NS::Color> FWCTableView::separatorColor() { return NS::Color::colorWithCalibratedWhite(1.0, 0.1); }

FWCTableViewDelegate* FWCTableView::fwcDelegate() const { return dynamic_cast<FWCTableViewDelegate*>(delegate().get()); }
QVTableViewDelegate* FWCTableView::qvDelegate() const { return dynamic_cast<QVTableViewDelegate*>(delegate().get()); }

// --- drawing -----------------------------------------------------------------------------------------------------

void FWCTableView::drawRow(long row, const NS::Rect& clipRect)
{
    QVTableView::drawRow(row, clipRect);
    auto* d = fwcDelegate();
    if (!d)
        return;
    const auto color = d->horizontalGridColorForRow(this, row);
    if (!color || !*color)
        return;
    const NS::Rect r = rectOfRow(row);
    separatorColor()->setFill();
    NS::NSRectFill(NS::Rect{{r.origin.x, r.origin.y + r.size.height - 1}, {r.size.width, 1}});
}

void FWCTableView::drawBackgroundInClipRect(const NS::Rect& clipRect)
{
    auto* d = fwcDelegate();
    const NS::Range rows = rowsInRect(clipRect);
    // A delegate that is silent for the first row it is asked about does not colour rows.
    if (!d || (rows.length > 0 && !d->backgroundColorOfRow(this, long(rows.location)))) {
        QVTableView::drawBackgroundInClipRect(clipRect);
        return;
    }
    backgroundColor()->setFill();
    NS::NSRectFill(clipRect);
    for (quint64 r = rows.location; r < rows.location + rows.length; ++r) {
        const auto color = d->backgroundColorOfRow(this, long(r));
        if (!color || !*color)
            continue;
        (*color)->setFill();
        NS::NSRectFill(NS::NSIntersectionRect(clipRect, rectOfRow(long(r))));
    }
}

void FWCTableView::updateRowBackgroundColors()
{
    ++m_backgroundUpdates;
    setNeedsDisplay(true);
}

bool FWCTableView::becomeFirstResponder()
{
    updateRowBackgroundColors();
    return QVTableView::becomeFirstResponder();
}

bool FWCTableView::resignFirstResponder()
{
    updateRowBackgroundColors();
    return QVTableView::resignFirstResponder();
}

void FWCTableView::focusIndicationConditionDidChange(const NS::Notification& note)
{
    (void)note;
    updateRowBackgroundColors();
}

void FWCTableView::stopObservingWindow()
{
    for (const auto& token : m_observations)
        NS::NotificationCenter::defaultCenter().removeObserver(token);
    m_observations.clear();
}

void FWCTableView::viewWillMoveToWindow(NS::Window* window)
{
    QVTableView::viewWillMoveToWindow(window);
    stopObservingWindow();
    if (!window)
        return;
    auto& center = NS::NotificationCenter::defaultCenter();
    const auto update = [this](const NS::Notification& note) { focusIndicationConditionDidChange(note); };
    m_observations.push_back(center.addObserver(NS::WindowDidBecomeKeyNotification, window, update));
    m_observations.push_back(center.addObserver(NS::WindowDidResignKeyNotification, window, update));
    NS::Application* app = NS::Application::sharedApplication().get();
    m_observations.push_back(center.addObserver(NS::ApplicationDidBecomeActiveNotification, app, update));
    m_observations.push_back(center.addObserver(NS::ApplicationDidResignActiveNotification, app, update));
}

void FWCTableView::setNeedsDisplayInRect(const NS::Rect& rect)
{
    NS::Rect widened = rect;
    if (auto* d = fwcDelegate())
        if (auto answer = d->needsDisplayInRect(this, rect))
            widened = *answer;
    QVTableView::setNeedsDisplayInRect(widened);
}

void FWCTableView::postSelectionDidChange()
{
    updateRowBackgroundColors();
    QVTableView::postSelectionDidChange();
}

// --- selection -----------------------------------------------------------------------------------------------------

void FWCTableView::selectRowIndexes(const NS::IndexSet& indexes, bool extend)
{
    NS::IndexSet rows = indexes;
    if (m_handlingClick)
        if (auto* d = qvDelegate())
            if (auto adjusted = d->adjustSelectionIndexesForProposedSelection(this, indexes))
                rows = *adjusted;
    QVTableView::selectRowIndexes(rows, extend);
    updateRowBackgroundColors();
}

void FWCTableView::deselectRow(long row)
{
    auto* d = qvDelegate();
    if (!m_handlingClick || !d) {
        QVTableView::deselectRow(row);
        updateRowBackgroundColors();
        return;
    }
    const NS::IndexSet adjusted = d->adjustSelectionIndexesForProposedSelection(this, NS::IndexSet(quint64(row))).value_or(NS::IndexSet(quint64(row)));
    // Dragging over a row of the group just selected keeps the group.
    const NS::Ref<NS::Event> event = NS::Application::sharedApplication()->currentEvent();
    if (event && event->type() == NS::EventType::LeftMouseDragged) {
        const long under = rowAtPoint(convertPointFromView(event->locationInWindow(), nullptr));
        if (under >= 0 && adjusted.containsIndex(quint64(under)))
            return;
    }
    NS::IndexSet remaining = selectedRowIndexes();
    remaining.removeIndexes(adjusted);
    QVTableView::selectRowIndexes(remaining, false);
    updateRowBackgroundColors();
}

void FWCTableView::deselectAll(const NS::ObjectRef& sender)
{
    QVTableView::deselectAll(sender);
    updateRowBackgroundColors();
}

// --- scrolling -----------------------------------------------------------------------------------------------------

void FWCTableView::scrollRowToVisibleIfNecessary(long row)
{
    if (row < 0)
        return;
    const NS::Rect r = rectOfRow(row);
    if (NS::NSContainsRect(visibleRect(), r))
        return;
    QVTableView::scrollRowToVisible(row);
}

void FWCTableView::scrollRowToVisible(long row)
{
    auto* d = qvDelegate();
    std::optional<NS::IndexSet> group;
    if (d && row >= 0)
        group = d->adjustSelectionIndexesForProposedSelection(this, NS::IndexSet(quint64(row)));
    if (!group || group->isEmpty()) {
        QVTableView::scrollRowToVisible(row);
        return;
    }
    const long first = long(group->firstIndex()), last = long(group->lastIndex());
    const double groupHeight = NS::NSUnionRect(rectOfRow(first), rectOfRow(last)).size.height;
    const double usable = visibleRect().size.height * 0.75;
    if (usable >= groupHeight) {
        scrollRowToVisibleIfNecessary(first);
        scrollRowToVisibleIfNecessary(last);
        return;
    }
    const long n = long(std::trunc(usable / (rowHeight() + intercellSpacing().height)));
    if (row == first) {
        scrollRowToVisibleIfNecessary(row + n);
        scrollRowToVisibleIfNecessary(row);
    } else if (row == last) {
        scrollRowToVisibleIfNecessary(row - n);
        scrollRowToVisibleIfNecessary(row);
    } else {
        QVTableView::scrollRowToVisible(row);
    }
}

// --- clicks --------------------------------------------------------------------------------------------------------

void FWCTableView::prepareMouseClickEvent(const NS::Ref<NS::Event>& event)
{
    if (!event || (event->type() != NS::EventType::LeftMouseDown && event->type() != NS::EventType::RightMouseDown))
        return;
    const long index = columnAtPoint(convertPointFromView(event->locationInWindow(), nullptr));
    m_handlingClick = true;
    if (index >= 0 && index < numberOfColumns())
        m_lastMouseDownTableColumn = tableColumns()[size_t(index)];
    // The column stands for this click only: the next turn of the run loop forgets it.
    NS::cancelPreviousPerformRequests(this, &FWCTableView::resetLastMouseDownTableColumn, QVariant());
    NS::performSelector(this, &FWCTableView::resetLastMouseDownTableColumn, QVariant(), 0.0);
}

void FWCTableView::resetLastMouseDownTableColumn()
{
    m_lastMouseDownTableColumn.reset();
    m_handlingClick = false;
}

void FWCTableView::mouseDown(const NS::Ref<NS::Event>& event)
{
    auto keep = self();
    prepareMouseClickEvent(event);
    QVTableView::mouseDown(event);
    // The platform table selects at the click itself; there is no delayed selection left to cancel, so the
    // delegate's wish to suppress one is satisfied already.
}

void FWCTableView::rightMouseDown(const NS::Ref<NS::Event>& event)
{
    auto keep = self();
    prepareMouseClickEvent(event);
    QVTableView::rightMouseDown(event);
}

NS::Ref<NS::Menu> FWCTableView::menuForEvent(const NS::Ref<NS::Event>& event)
{
    auto keep = self();
    prepareMouseClickEvent(event);
    return QVTableView::menuForEvent(event);
}

// --- columns -----------------------------------------------------------------------------------------------------

void FWCTableView::resizeWithOldSuperviewSize(const NS::Size& oldSize)
{
    QVTableView::resizeWithOldSuperviewSize(oldSize);
    if (columnAutoresizingStyle() == NS::TableViewColumnAutoresizingStyle::LastColumnOnly && dynamic_cast<NS::ClipView*>(superview()))
        sizeLastColumnToFit();
}

void FWCTableView::setColumnsAutosaveName(const QString& name)
{
    for (const auto& token : m_columnObservations)
        NS::NotificationCenter::defaultCenter().removeObserver(token);
    m_columnObservations.clear();
    m_columnsAutosaveName = name;
    if (name.isEmpty())
        return;
    restoreColumns();
    auto& center = NS::NotificationCenter::defaultCenter();
    const auto save = [this](const NS::Notification&) { saveColumns(); };
    m_columnObservations.push_back(center.addObserver(NS::TableViewColumnDidMoveNotification, this, save));
    m_columnObservations.push_back(center.addObserver(NS::TableViewColumnDidResizeNotification, this, save));
}

QStringList FWCTableView::storedColumnOrder() const
{
    QStringList order;
    if (m_columnsAutosaveName.isEmpty())
        return order;
    for (const QVariant& entry : NS::UserDefaults::standardUserDefaults()->arrayForKey(columnsDefaultsKey(m_columnsAutosaveName)))
        order << entry.toMap().value(QStringLiteral("identifier")).toString();
    return order;
}

void FWCTableView::restoreColumns()
{
    const QVariantList stored = NS::UserDefaults::standardUserDefaults()->arrayForKey(columnsDefaultsKey(m_columnsAutosaveName));
    if (stored.isEmpty())
        return;
    m_restoringColumns = true;
    // The stored columns in their stored order go first; a column the stored list does not know keeps the
    // place it has among the table's columns.
    long next = 0;
    for (const QVariant& value : stored) {
        const QVariantMap entry = value.toMap();
        const long index = columnWithIdentifier(entry.value(QStringLiteral("identifier")).toString());
        if (index < 0)
            continue;
        if (index != next)
            moveColumn(index, next);
        const auto column = tableColumns()[size_t(next)];
        bool ok = false;
        const double width = entry.value(QStringLiteral("width")).toDouble(&ok);
        if (ok && width > 0)
            column->setWidth(width);
        ++next;
    }
    m_restoringColumns = false;
}

void FWCTableView::saveColumns()
{
    if (m_restoringColumns || m_columnsAutosaveName.isEmpty())
        return;
    const auto defaults = NS::UserDefaults::standardUserDefaults();
    const QString key = columnsDefaultsKey(m_columnsAutosaveName);
    QVariantList entries;
    QStringList present;
    for (const auto& column : tableColumns()) {
        present << column->identifier();
        entries << QVariantMap{{QStringLiteral("identifier"), column->identifier()}, {QStringLiteral("width"), column->width()}};
    }
    // A stored column that is out of the table now keeps its width and its place (after the stored column
    // that came before it) for when it comes back; an entry without a name is dropped.
    const QVariantList before = defaults->arrayForKey(key);
    QString previous;
    for (const QVariant& value : before) {
        const QVariantMap entry = value.toMap();
        const QString identifier = entry.value(QStringLiteral("identifier")).toString();
        if (identifier.isEmpty())
            continue;
        if (!present.contains(identifier)) {
            const qsizetype at = previous.isEmpty() ? 0 : present.indexOf(previous) + 1;
            entries.insert(at, entry);
            present.insert(at, identifier);
        }
        previous = identifier;
    }
    defaults->setObject(entries, key);
}
