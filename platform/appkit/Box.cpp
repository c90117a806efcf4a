#include "appkit/Box.h"

#include "appkit/Color.h"
#include "appkit/ControlDrawing.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

namespace NS {

NS_DEFINE_CLASS_NAMED(Box, "NSBox", 0)

Box::Box() = default;
Box::Box(const Rect& frame) : View(frame) {}

void Box::setBoxType(BoxType t)
{
    m_type = t;
    layoutContent();
    setNeedsDisplay(true);
}

void Box::setTitle(const QString& t)
{
    m_title = t;
    layoutContent();
    setNeedsDisplay(true);
}

void Box::setTitlePosition(TitlePosition p)
{
    m_titlePosition = p;
    layoutContent();
    setNeedsDisplay(true);
}

Ref<Font> Box::titleFont() const { return m_titleFont ? m_titleFont : Font::systemFontOfSize(Font::smallSystemFontSize()); }
Ref<Color> Box::fillColor() const { return m_fill ? m_fill : Color::clearColor(); }
Ref<Color> Box::borderColor() const { return m_borderColor ? m_borderColor : Color::colorWithCalibratedWhite(0, 0.2); }

void Box::setContentViewMargins(Size m)
{
    m_margins = m;
    layoutContent();
}

static bool hasTitle(const Box& b) { return b.boxType() != BoxType::Separator && b.titlePosition() != TitlePosition::NoTitle && !b.title().isEmpty(); }

Rect Box::titleRect() const
{
    if (!hasTitle(*this))
        return ZeroRect;
    const Size s = detail::textSize(m_title, *titleFont());
    // In the box's unflipped coordinates the top edge is at max-y.
    const double top = bounds().size.height;
    return makeRect(NSMinX(bounds()) + 6, top - s.height, s.width + 4, s.height);
}

Rect Box::borderRect() const
{
    Rect r = bounds();
    if (hasTitle(*this) && (m_titlePosition == TitlePosition::AtTop || m_titlePosition == TitlePosition::AboveTop)) {
        const double h = titleRect().size.height;
        r.size.height -= m_titlePosition == TitlePosition::AtTop ? h / 2 : h + 2;
    }
    return r;
}

Ref<View> Box::contentView() const
{
    if (!m_content) {
        m_content = make<View>(NSInsetRect(borderRect(), m_margins.width, m_margins.height));
        m_content->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
        const_cast<Box*>(this)->addSubview(m_content);
    }
    return m_content;
}

void Box::setContentView(const Ref<View>& v)
{
    if (m_content)
        m_content->removeFromSuperview();
    m_content = v;
    if (v) {
        addSubview(v);
        layoutContent();
    }
}

void Box::layoutContent()
{
    if (!m_content)
        return;
    Rect r = NSInsetRect(borderRect(), m_margins.width, m_margins.height);
    if (hasTitle(*this) && m_titlePosition == TitlePosition::AtTop)
        r.size.height -= titleRect().size.height / 2;
    m_content->setFrame(r);
}

void Box::sizeToFit()
{
    if (!m_content)
        return;
    Rect u = ZeroRect;
    for (const auto& sub : m_content->subviews())
        u = NSUnionRect(u, sub->frame());
    const double titleH = hasTitle(*this) ? titleRect().size.height : 0;
    setFrameSize(Size{u.size.width + 2 * m_margins.width + NSMinX(u), u.size.height + 2 * m_margins.height + titleH + NSMinY(u)});
}

void Box::setFrameSize(const Size& size)
{
    View::setFrameSize(size);
    layoutContent();
}

void Box::drawRect(const Rect&)
{
    if (m_transparent)
        return;
    const Rect b = bounds();
    if (m_type == BoxType::Separator) {
        borderColor()->setFill();
        if (b.size.width >= b.size.height)
            NSRectFill(makeRect(NSMinX(b), std::floor(NSMidY(b)), b.size.width, 1));
        else
            NSRectFill(makeRect(std::floor(NSMidX(b)), NSMinY(b), 1, b.size.height));
        return;
    }
    const Rect border = borderRect();
    detail::withUprightSpace(border, [&](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath path;
        const double radius = m_type == BoxType::Custom ? m_cornerRadius : 4;
        const double inset = (m_type == BoxType::Custom ? m_borderWidth : 1) / 2;
        path.addRoundedRect(r.adjusted(inset, inset, -inset, -inset), radius, radius);
        const QColor fill = m_type == BoxType::Custom ? fillColor()->toQt() : QColor(0, 0, 0, 10);
        p.fillPath(path, fill);
        const double width = m_type == BoxType::Custom ? m_borderWidth : 1;
        if (width > 0) {
            if (hasTitle(*this) && m_titlePosition == TitlePosition::AtTop) {
                // Leave a gap in the top edge for the title (the upright space runs y down from the top).
                const Rect t = titleRect();
                QRegion clip(r.toAlignedRect().adjusted(-2, -2, 2, 2));
                clip -= QRegion(QRectF(t.origin.x - 2, r.top() - 2, t.size.width + 4, 4 + width)
                                    .toAlignedRect());
                p.setClipRegion(clip, Qt::IntersectClip);
            }
            p.strokePath(path, QPen(borderColor()->toQt(), width));
        }
    });
    if (hasTitle(*this)) {
        const Rect t = titleRect();
        const Ref<Font> f = titleFont();
        detail::withUprightSpace(t, [&](QPainter& p, const QRectF& r) {
            detail::drawText(p, r, m_title, *f, Color::labelColor()->toQt(), TextAlignment::Left, LineBreakMode::Clipping);
        });
    }
}

} // namespace NS
