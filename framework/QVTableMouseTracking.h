#pragma once
// Mouse-over looks for cells of cell-based tables. A QVMouseTrackingTableView keeps one tracking area over
// its bounds (renewed at every tracking-area update, removed when the table leaves its superview) and a
// tracker that, on every mouse movement, redraws the cell under the mouse and, when the mouse moved to
// another cell or left the table, the cell it left. Cells decide their look while drawing with
// QVCellIsMouseInRect. Only the cells concerned are redrawn, never the whole table.

#include "appkit/Responder.h"
#include "appkit/TableView.h"

#include <optional>
#include <vector>

// Whether the mouse (the window's location outside the event stream) lies in the rect of the control view.
bool QVCellIsMouseInRect(const NS::Rect& rect, NS::View* controlView);
// The areas of a cell that react to the mouse (a text-and-button cell's buttons); empty for others.
std::optional<std::vector<NS::Rect>> QVCellMouseTrackingRects(NS::Cell& cell, const NS::Rect& cellFrame);

class QVTableViewMouseTracker : public NS::Responder {
    NS_OBJECT(QVTableViewMouseTracker, NS::Responder)
public:
    explicit QVTableViewMouseTracker(NS::TableView* table = nullptr) : m_table(table) {}
    NS::TableView* tableView() const { return m_table; }
    NS::Rect trackingCellFrame() const { return m_trackingCellFrame; }
    NS::Point previousMouseLocation() const { return m_previousLocation; }
    NS::Ref<NS::TrackingArea> trackingArea() const { return m_trackingArea; }
    void setTrackingArea(const NS::Ref<NS::TrackingArea>& area) { m_trackingArea = area; }
    const std::optional<std::vector<NS::Rect>>& trackingCellTrackingRects() const { return m_trackingRects; }

    void mouseEntered(const NS::Ref<NS::Event>& event) override { handleMouse(event); }
    void mouseMoved(const NS::Ref<NS::Event>& event) override { handleMouse(event); }
    void mouseExited(const NS::Ref<NS::Event>& event) override { handleMouse(event); }
    void handleMouse(const NS::Ref<NS::Event>& event);
    void resetTrackingCell();

private:
    NS::Ref<NS::Cell> cellAtPoint(const NS::Point& p) const;
    NS::Rect frameOfCellAtPoint(const NS::Point& p) const;
    NS::TableView* m_table;
    NS::Rect m_trackingCellFrame = NS::ZeroRect;
    NS::Point m_previousLocation = NS::ZeroPoint;
    NS::Ref<NS::TrackingArea> m_trackingArea;
    std::optional<std::vector<NS::Rect>> m_trackingRects;
};

class QVMouseTrackingTableView : public NS::TableView {
    NS_OBJECT(QVMouseTrackingTableView, NS::TableView)
public:
    using NS::TableView::TableView;
    NS::Ref<QVTableViewMouseTracker> mouseTracker() const { return m_tracker; }
    void updateTrackingAreas() override;
    void viewDidMoveToSuperview() override;

private:
    NS::Ref<QVTableViewMouseTracker> m_tracker;
};
