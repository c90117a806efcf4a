#pragma once
// The header view of the framework's tables: the table's delegate may replace the header's menu per column
// (QVTableViewDelegate::willReturnMenu with the click point relative to the column header's corner), and a
// disabled table's header is washed out with white at 50 % opacity, all but its outermost 1-point edge.

#include "appkit/TableHeaderView.h"

class QVTableHeaderView : public NS::TableHeaderView {
    NS_OBJECT(QVTableHeaderView, NS::TableHeaderView)
public:
    using NS::TableHeaderView::TableHeaderView;
    NS::Ref<NS::Menu> menuForEvent(const NS::Ref<NS::Event>& event) override;
    void drawRect(const NS::Rect& dirtyRect) override;
};
