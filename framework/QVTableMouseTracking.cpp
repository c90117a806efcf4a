#include "QVTableMouseTracking.h"

#include "QVSourceListCell.h"

#include "appkit/Event.h"
#include "appkit/TrackingArea.h"
#include "appkit/Window.h"

using NS::Rect;
using NS::Ref;

NS_DEFINE_CLASS(QVTableViewMouseTracker, 0)
NS_DEFINE_CLASS(QVMouseTrackingTableView, 0)

namespace {
bool isZeroTrackingRect(const Rect& r) { return r.origin.x == 0 && r.origin.y == 0 && r.size.width == 0 && r.size.height == 0; }
} // namespace

bool QVCellIsMouseInRect(const Rect& rect, NS::View* controlView)
{
    NS::Window* window = controlView ? controlView->window() : nullptr;
    if (!window)
        return false;
    const NS::Point p = controlView->convertPointFromView(window->mouseLocationOutsideOfEventStream(), nullptr);
    return controlView->mouseInRect(p, rect);
}

std::optional<std::vector<Rect>> QVCellMouseTrackingRects(NS::Cell& cell, const Rect& cellFrame)
{
    if (auto* buttons = dynamic_cast<QVTextAndButtonCell*>(&cell))
        return buttons->mouseTrackingRectsForCellFrame(cellFrame);
    return std::nullopt;
}

Ref<NS::Cell> QVTableViewMouseTracker::cellAtPoint(const NS::Point& p) const
{
    const long column = m_table->columnAtPoint(p), row = m_table->rowAtPoint(p);
    if (column < 0 || column >= m_table->numberOfColumns() || row < 0 || row >= m_table->numberOfRows())
        return nullptr;
    return m_table->preparedCellAtColumn(column, row);
}

Rect QVTableViewMouseTracker::frameOfCellAtPoint(const NS::Point& p) const
{
    return m_table->frameOfCellAtColumn(m_table->columnAtPoint(p), m_table->rowAtPoint(p));
}

void QVTableViewMouseTracker::handleMouse(const Ref<NS::Event>& event)
{
    if (!m_table)
        return;
    const NS::Point p = m_table->convertPointFromView(event->locationInWindow(), nullptr);
    auto cell = cellAtPoint(p);
    if (!cell) {
        resetTrackingCell();
        return;
    }
    const Rect frame = frameOfCellAtPoint(p);
    m_table->setNeedsDisplayInRect(frame);
    if (frame != m_trackingCellFrame) {
        m_table->setNeedsDisplayInRect(m_trackingCellFrame);
        m_trackingCellFrame = frame;
        m_trackingRects = QVCellMouseTrackingRects(*cell, frame);
    }
    m_previousLocation = p;
}

void QVTableViewMouseTracker::resetTrackingCell()
{
    if (!isZeroTrackingRect(m_trackingCellFrame)) {
        m_table->setNeedsDisplayInRect(m_trackingCellFrame);
        m_trackingCellFrame = NS::ZeroRect;
    }
    if (m_previousLocation != NS::ZeroPoint) {
        m_table->setNeedsDisplayInRect(frameOfCellAtPoint(m_previousLocation));
        m_previousLocation = NS::ZeroPoint;
    }
    m_trackingRects.reset();
}

void QVMouseTrackingTableView::updateTrackingAreas()
{
    if (!m_tracker)
        m_tracker = NS::make<QVTableViewMouseTracker>(this);
    if (auto area = m_tracker->trackingArea())
        removeTrackingArea(area);
    auto area = NS::make<NS::TrackingArea>(bounds(),
                                           NS::TrackingMouseEnteredAndExited | NS::TrackingMouseMoved | NS::TrackingActiveAlways,
                                           m_tracker);
    addTrackingArea(area);
    m_tracker->setTrackingArea(area);
    NS::TableView::updateTrackingAreas();
}

void QVMouseTrackingTableView::viewDidMoveToSuperview()
{
    NS::TableView::viewDidMoveToSuperview();
    if (!superview() && m_tracker && m_tracker->trackingArea()) {
        removeTrackingArea(m_tracker->trackingArea());
        m_tracker->setTrackingArea(nullptr);
    }
}
