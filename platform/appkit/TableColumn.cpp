#include "appkit/TableColumn.h"

#include "appkit/Color.h"
#include "appkit/ControlDrawing.h"
#include "appkit/GraphicsContext.h"
#include "appkit/TableView.h"
#include "foundation/KeyValueCoding.h"

#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace NS {

NS_DEFINE_CLASS_NAMED(TableHeaderCell, "NSTableHeaderCell", 0)
NS_DEFINE_CLASS_NAMED(TableColumn, "NSTableColumn", 0)

TableHeaderCell::TableHeaderCell() : TableHeaderCell(QString()) {}

TableHeaderCell::TableHeaderCell(const QString& title) : TextFieldCell(title)
{
    setFont(Font::systemFontOfSize(11));
    setLineBreakMode(LineBreakMode::TruncatingTail);
}

void TableHeaderCell::drawWithFrame(const Rect& cellFrame, View* controlView)
{
    Color::headerColor()->setFill();
    NSRectFill(cellFrame);
    Color::gridColor()->setFill();
    NSRectFill(Rect{{NSMaxX(cellFrame) - 1, cellFrame.origin.y}, {1, cellFrame.size.height}});
    drawInteriorWithFrame(NSInsetRect(cellFrame, 2, 1), controlView);
}

void TableHeaderCell::drawSortIndicatorWithFrame(const Rect& cellFrame, View* controlView, bool ascending, long priority)
{
    (void)controlView;
    if (priority != 0)
        return; // only the first descriptor shows
    const double x = NSMaxX(cellFrame) - 12, midY = NSMidY(cellFrame);
    detail::withUprightSpace(Rect{{x, midY - 4}, {8, 8}}, [ascending](QPainter& p, const QRectF& r) {
        QPolygonF tri;
        if (ascending)
            tri << QPointF(r.left(), r.bottom()) << QPointF(r.right(), r.bottom()) << QPointF(r.center().x(), r.top());
        else
            tri << QPointF(r.left(), r.top()) << QPointF(r.right(), r.top()) << QPointF(r.center().x(), r.bottom());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(90, 90, 90));
        p.drawPolygon(tri);
    });
}

TableColumn::TableColumn() : TableColumn(QString()) {}

TableColumn::TableColumn(const QString& identifier)
    : m_identifier(identifier), m_headerCell(make<TableHeaderCell>()), m_dataCell(make<TextFieldCell>())
{
    m_dataCell->setEditable(true);
    m_dataCell->setLineBreakMode(LineBreakMode::TruncatingTail);
}

void TableColumn::setWidth(double width)
{
    const double w = std::clamp(width, m_minWidth, std::max(m_minWidth, m_maxWidth));
    if (w == m_width)
        return;
    const double old = m_width;
    m_width = w;
    if (m_tableView)
        m_tableView->columnWidthChanged(this, old);
}

void TableColumn::setMinWidth(double w)
{
    m_minWidth = std::max(0.0, w);
    if (m_width < m_minWidth)
        setWidth(m_minWidth);
}

void TableColumn::setMaxWidth(double w)
{
    m_maxWidth = std::max(m_minWidth, w);
    if (m_width > m_maxWidth)
        setWidth(m_maxWidth);
}

void TableColumn::sizeToFit()
{
    if (m_headerCell)
        setWidth(std::ceil(m_headerCell->cellSize().width) + 8);
}

void TableColumn::setTitle(const QString& title)
{
    if (m_headerCell)
        m_headerCell->setStringValue(title);
    if (m_tableView)
        m_tableView->headerChanged();
}

void TableColumn::setDataCell(const Ref<Cell>& cell)
{
    if (cell)
        m_dataCell = cell;
}

Ref<Cell> TableColumn::dataCellForRow(long row) const
{
    (void)row;
    return m_dataCell;
}

void TableColumn::setHidden(bool hidden)
{
    if (hidden == m_hidden)
        return;
    m_hidden = hidden;
    if (m_tableView)
        m_tableView->noteColumnsChanged();
}

ObjectRef TableColumn::copy() const
{
    auto c = make<TableColumn>(*this);
    c->m_tableView = nullptr;
    c->m_headerCell = m_headerCell ? std::static_pointer_cast<Cell>(m_headerCell->copy()) : nullptr;
    c->m_dataCell = m_dataCell ? std::static_pointer_cast<Cell>(m_dataCell->copy()) : nullptr;
    return c;
}

NS_PROPERTIES(TableColumn, NS::attribute("identifier", &TableColumn::identifier, &TableColumn::setIdentifier),
              NS::attribute("width", &TableColumn::width, &TableColumn::setWidth),
              NS::attribute("minWidth", &TableColumn::minWidth, &TableColumn::setMinWidth),
              NS::attribute("maxWidth", &TableColumn::maxWidth, &TableColumn::setMaxWidth),
              NS::attribute("title", &TableColumn::title, &TableColumn::setTitle),
              NS::attribute("editable", &TableColumn::isEditable, &TableColumn::setEditable),
              NS::attribute("hidden", &TableColumn::isHidden, &TableColumn::setHidden),
              NS::attribute("headerToolTip", &TableColumn::headerToolTip, &TableColumn::setHeaderToolTip))

} // namespace NS
