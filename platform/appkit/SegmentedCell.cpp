#include "appkit/SegmentedCell.h"

#include "appkit/Color.h"
#include "appkit/ControlDrawing.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/Menu.h"

#include <QPainter>
#include <cmath>

namespace NS {

NS_DEFINE_CLASS_NAMED(SegmentedCell, "NSSegmentedCell", 0)

void SegmentedCell::setSegmentCount(long count)
{
    m_segments.resize(size_t(std::max(0L, count)));
    changed();
}

long SegmentedCell::selectedSegment() const
{
    for (long i = 0; i < segmentCount(); ++i)
        if (m_segments[size_t(i)].selected)
            return i;
    return -1;
}

void SegmentedCell::setSelectedSegment(long segment)
{
    if (m_tracking == SegmentSwitchTracking::SelectOne || segment < 0)
        for (auto& s : m_segments)
            s.selected = false;
    if (valid(segment))
        m_segments[size_t(segment)].selected = true;
    changed();
}

bool SegmentedCell::selectSegmentWithTag(long tag)
{
    for (long i = 0; i < segmentCount(); ++i)
        if (m_segments[size_t(i)].tag == tag) {
            setSelectedSegment(i);
            return true;
        }
    return false;
}

bool SegmentedCell::isSelectedForSegment(long s) const { return valid(s) && m_segments[size_t(s)].selected; }

void SegmentedCell::setSelected(bool selected, long s)
{
    if (!valid(s))
        return;
    if (selected && m_tracking == SegmentSwitchTracking::SelectOne)
        for (auto& seg : m_segments)
            seg.selected = false;
    m_segments[size_t(s)].selected = selected;
    changed();
}

QString SegmentedCell::labelForSegment(long s) const { return valid(s) ? m_segments[size_t(s)].label : QString(); }
void SegmentedCell::setLabel(const QString& label, long s)
{
    if (valid(s))
        m_segments[size_t(s)].label = label, changed();
}
Ref<Image> SegmentedCell::imageForSegment(long s) const { return valid(s) ? m_segments[size_t(s)].image : nullptr; }
void SegmentedCell::setImage(const Ref<Image>& image, long s)
{
    if (valid(s))
        m_segments[size_t(s)].image = image, changed();
}
double SegmentedCell::widthForSegment(long s) const { return valid(s) ? m_segments[size_t(s)].width : 0; }
void SegmentedCell::setWidth(double width, long s)
{
    if (valid(s))
        m_segments[size_t(s)].width = std::max(0.0, width), changed();
}
Ref<Menu> SegmentedCell::menuForSegment(long s) const { return valid(s) ? m_segments[size_t(s)].menu : nullptr; }
void SegmentedCell::setMenu(const Ref<Menu>& menu, long s)
{
    if (valid(s))
        m_segments[size_t(s)].menu = menu;
}
QString SegmentedCell::toolTipForSegment(long s) const { return valid(s) ? m_segments[size_t(s)].toolTip : QString(); }
void SegmentedCell::setToolTip(const QString& tip, long s)
{
    if (valid(s))
        m_segments[size_t(s)].toolTip = tip;
}
long SegmentedCell::tagForSegment(long s) const { return valid(s) ? m_segments[size_t(s)].tag : 0; }
void SegmentedCell::setTag(long tag, long s)
{
    if (valid(s))
        m_segments[size_t(s)].tag = tag;
}
bool SegmentedCell::isEnabledForSegment(long s) const { return valid(s) && m_segments[size_t(s)].enabled; }
void SegmentedCell::setEnabled(bool enabled, long s)
{
    if (valid(s))
        m_segments[size_t(s)].enabled = enabled, changed();
}

double SegmentedCell::naturalWidth(long s) const
{
    const Segment& seg = m_segments[size_t(s)];
    if (seg.width > 0)
        return seg.width;
    double w = 12;
    if (!seg.label.isEmpty())
        w += std::ceil(detail::textSize(seg.label, *font()).width);
    if (seg.image)
        w += seg.image->size().width + (seg.label.isEmpty() ? 0 : 4);
    return std::max(w, 24.0);
}

Size SegmentedCell::cellSize() const
{
    double w = 2;
    for (long i = 0; i < segmentCount(); ++i)
        w += naturalWidth(i);
    return Size{w, 24};
}

Rect SegmentedCell::rectForSegment(long segment, const Rect& cellFrame) const
{
    if (!valid(segment))
        return ZeroRect;
    double x = cellFrame.origin.x + 1;
    for (long i = 0; i < segment; ++i)
        x += naturalWidth(i);
    return Rect{{x, cellFrame.origin.y}, {naturalWidth(segment), cellFrame.size.height}};
}

long SegmentedCell::segmentAtPoint(const Point& point, const Rect& cellFrame) const
{
    for (long i = 0; i < segmentCount(); ++i) {
        const Rect r = rectForSegment(i, cellFrame);
        if (point.x >= r.origin.x && point.x < NSMaxX(r) && point.y >= r.origin.y && point.y < NSMaxY(r))
            return i;
    }
    return -1;
}

bool SegmentedCell::clickSegment(long segment)
{
    if (!valid(segment) || !isEnabled() || !m_segments[size_t(segment)].enabled)
        return false;
    switch (m_tracking) {
    case SegmentSwitchTracking::SelectOne:
        setSelectedSegment(segment);
        break;
    case SegmentSwitchTracking::SelectAny:
        setSelected(!m_segments[size_t(segment)].selected, segment);
        break;
    case SegmentSwitchTracking::Momentary:
    case SegmentSwitchTracking::MomentaryAccelerator:
        // Selected while the action goes out; the control clears it afterwards.
        for (auto& s : m_segments)
            s.selected = false;
        m_segments[size_t(segment)].selected = true;
        break;
    }
    return true;
}

void SegmentedCell::drawWithFrame(const Rect& cellFrame, View* controlView)
{
    (void)controlView;
    for (long i = 0; i < segmentCount(); ++i) {
        const Rect r = rectForSegment(i, cellFrame);
        const Segment& seg = m_segments[size_t(i)];
        (seg.selected ? Color::alternateSelectedControlColor() : Color::controlColor())->setFill();
        NSRectFill(NSInsetRect(r, 0.5, 1));
        Color::gridColor()->setFill();
        NSFrameRect(NSInsetRect(r, 0, 1));
        const QColor text = !isEnabled() || !seg.enabled ? QColor(150, 150, 150) : seg.selected ? QColor(Qt::white) : QColor(Qt::black);
        if (seg.image)
            seg.image->drawInRect(Rect{{NSMidX(r) - seg.image->size().width / 2, NSMidY(r) - seg.image->size().height / 2},
                                       seg.image->size()});
        else
            detail::withUprightSpace(r, [&](QPainter& p, const QRectF& q) {
                detail::drawText(p, q, seg.label, *font(), text, TextAlignment::Center, LineBreakMode::TruncatingTail);
            });
    }
}

} // namespace NS
