#include "appkit/Cell.h"

#include "appkit/ActionCell.h"
#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/ControlDrawing.h"
#include "appkit/Event.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/Menu.h"
#include "appkit/Text.h"
#include "appkit/View.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/Number.h"
#include "foundation/RunLoop.h"

#include <QPainter>
#include <cmath>

namespace NS {

NS_DEFINE_CLASS_NAMED(Cell, "NSCell", 0)
NS_DEFINE_CLASS_NAMED(ActionCell, "NSActionCell", 0)

Cell::Cell() = default;
Cell::Cell(const QString& text) : m_value(text) {}
Cell::Cell(const Ref<Image>& image) : m_type(CellType::Image), m_image(image) {}
Cell::Cell(const Cell& o) : Object(o)
{
    m_type = o.m_type;
    m_value = o.m_value;
    m_represented = o.m_represented;
    m_image = o.m_image;
    m_font = o.m_font;
    m_alignment = o.m_alignment;
    m_lineBreak = o.m_lineBreak;
    m_truncatesLast = o.m_truncatesLast;
    m_singleLine = o.m_singleLine;
    m_scrollable = o.m_scrollable;
    m_controlSize = o.m_controlSize;
    m_backgroundStyle = o.m_backgroundStyle;
    m_bordered = o.m_bordered;
    m_bezeled = o.m_bezeled;
    m_placeholder = o.m_placeholder;
    m_keyEquivalent = o.m_keyEquivalent;
    m_enabled = o.m_enabled;
    m_highlighted = o.m_highlighted;
    m_editable = o.m_editable;
    m_selectable = o.m_selectable;
    m_state = o.m_state;
    m_allowsMixed = o.m_allowsMixed;
    m_continuous = o.m_continuous;
    m_sendsOnEndEditing = o.m_sendsOnEndEditing;
    m_refusesFR = o.m_refusesFR;
    m_showsFR = o.m_showsFR;
    m_menu = o.m_menu;
    m_controlView = o.m_controlView;
}
Cell::~Cell() = default;

void Cell::changed()
{
    if (m_controlView)
        m_controlView->setNeedsDisplay(true);
}

void Cell::setObjectValue(const QVariant& value)
{
    m_value = value;
    changed();
}

QString Cell::stringValue() const
{
    if (!m_value.isValid())
        return {};
    if (m_value.metaType().id() == QMetaType::QString)
        return m_value.toString();
    if (m_value.metaType().id() == QMetaType::Double || m_value.metaType().id() == QMetaType::Float) {
        const double d = m_value.toDouble();
        return QString::number(d, 'g', 15);
    }
    if (holdsObject(m_value)) {
        auto o = unwrapObject(m_value);
        return o ? o->description() : QString();
    }
    return m_value.toString();
}

long Cell::integerValue() const
{
    if (m_value.metaType().id() == QMetaType::QString) {
        // As the platform scans a string: leading white space, then digits; anything else gives 0.
        bool ok = false;
        const QString s = m_value.toString().trimmed();
        long v = s.toLong(&ok);
        if (ok)
            return v;
        return long(std::trunc(s.toDouble()));
    }
    return long(longLongValue(m_value));
}

double Cell::doubleValue() const
{
    if (m_value.metaType().id() == QMetaType::QString)
        return m_value.toString().trimmed().toDouble();
    return NS::doubleValue(m_value);
}

void Cell::setImage(const Ref<Image>& image)
{
    m_image = image;
    changed();
}

Ref<Font> Cell::font() const
{
    return m_font ? m_font : Font::systemFontOfSize(Font::systemFontSizeForControlSize(m_controlSize));
}

void Cell::setControlSize(ControlSize s)
{
    m_controlSize = s;
    changed();
}

void Cell::setState(ControlStateValue s)
{
    if (s == ControlStateValueMixed && !m_allowsMixed)
        s = ControlStateValueOn;
    else if (s > ControlStateValueOn)
        s = ControlStateValueOn;
    else if (s < ControlStateValueMixed)
        s = ControlStateValueOn;
    m_state = s;
    changed();
}

ControlStateValue Cell::nextState() const
{
    if (m_state == ControlStateValueOff)
        return ControlStateValueOn;
    if (m_state == ControlStateValueOn && m_allowsMixed)
        return ControlStateValueMixed;
    return ControlStateValueOff;
}

// --- geometry -------------------------------------------------------------------------------------------

Rect Cell::drawingRectForBounds(const Rect& bounds) const
{
    if (m_bezeled)
        return NSInsetRect(bounds, 3, 2);
    if (m_bordered)
        return NSInsetRect(bounds, 2, 2);
    return NSInsetRect(bounds, 2, 0);
}

Rect Cell::titleRectForBounds(const Rect& bounds) const { return drawingRectForBounds(bounds); }

Ref<Text> Cell::setUpFieldEditorAttributes(const Ref<Text>& editor)
{
    if (editor) {
        editor->setBackgroundColor(nullptr);
        editor->setTextContainerInset(ZeroSize);
    }
    return editor;
}

Rect Cell::imageRectForBounds(const Rect& bounds) const
{
    if (!m_image)
        return ZeroRect;
    const Rect inner = drawingRectForBounds(bounds);
    const Size s = m_image->size();
    return makeRect(NSMidX(inner) - s.width / 2, NSMidY(inner) - s.height / 2, s.width, s.height);
}

Size Cell::cellSize() const
{
    Size s;
    if (m_type == CellType::Image && m_image)
        s = m_image->size();
    else
        s = detail::textSize(stringValue().isEmpty() ? m_placeholder : stringValue(), *font());
    if (m_bezeled)
        return Size{s.width + 6, s.height + 4};
    if (m_bordered)
        return Size{s.width + 4, s.height + 4};
    return Size{s.width + 4, s.height};
}

Size Cell::cellSizeForBounds(const Rect& bounds) const
{
    Size s = cellSize();
    if (wraps() && m_type == CellType::Text && bounds.size.width > 0) {
        const Rect inner = titleRectForBounds(bounds);
        QFontMetricsF fm(font()->qfont());
        const QRectF r = fm.boundingRect(QRectF(0, 0, inner.size.width, 1e6), Qt::TextWordWrap, stringValue());
        s.height = std::ceil(r.height()) + (bounds.size.height - inner.size.height);
        s.width = std::min(s.width, bounds.size.width);
    }
    return s;
}

// --- drawing --------------------------------------------------------------------------------------------

Ref<Color> Cell::textColorForDrawing() const
{
    if (!m_enabled)
        return Color::disabledControlTextColor();
    if (m_backgroundStyle == BackgroundStyle::Dark)
        return Color::alternateSelectedControlTextColor();
    return Color::controlTextColor();
}

void Cell::drawImageInRect(const Image& image, const Rect& rect) const
{
    GraphicsContext* ctx = GraphicsContext::currentContext();
    if (!ctx)
        return;
    ctx->save();
    // A disabled cell's image is already dimmed by its opacity; its shape keeps the normal text colour.
    ctx->setTemplateTintColor(m_backgroundStyle == BackgroundStyle::Dark ? Color::alternateSelectedControlTextColor()
                                                                         : Color::controlTextColor());
    image.drawInRect(rect, ZeroRect, CompositingOperation::SourceOver, m_enabled ? 1.0 : 0.5, true);
    ctx->restore();
}

void Cell::drawWithFrame(const Rect& cellFrame, View* controlView)
{
    if (m_bordered || m_bezeled) {
        detail::withUprightSpace(cellFrame, [&](QPainter& p, const QRectF& r) {
            p.setRenderHint(QPainter::Antialiasing, false);
            if (m_bezeled) {
                p.fillRect(r.adjusted(1, 1, -1, -1), Color::textBackgroundColor()->toQt());
                p.setPen(QColor(0x9a, 0x9a, 0x9a));
                p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
            } else {
                p.setPen(Color::blackColor()->toQt());
                p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
            }
        });
    }
    drawInteriorWithFrame(cellFrame, controlView);
}

void Cell::drawInteriorWithFrame(const Rect& cellFrame, View* controlView)
{
    (void)controlView;
    if (m_type == CellType::Image) {
        if (m_image) {
            const Rect r = imageRectForBounds(cellFrame);
            m_image->drawInRect(r, ZeroRect, CompositingOperation::SourceOver, m_enabled ? 1.0 : 0.5, true);
        }
        return;
    }
    const Rect title = titleRectForBounds(cellFrame);
    QString text = stringValue();
    Ref<Color> color = textColorForDrawing();
    if (text.isEmpty() && !m_placeholder.isEmpty()) {
        text = m_placeholder;
        color = Color::disabledControlTextColor();
    }
    const Ref<Font> f = font();
    detail::withUprightSpace(title, [&](QPainter& p, const QRectF& r) {
        const LineBreakMode mode = m_singleLine && !wraps() && (m_lineBreak == LineBreakMode::WordWrapping || m_lineBreak == LineBreakMode::CharWrapping)
                                       ? LineBreakMode::Clipping
                                       : m_lineBreak;
        detail::drawText(p, r, text, *f, color->toQt(), m_alignment, mode);
    });
}

void Cell::highlight(bool flag, const Rect& cellFrame, View* controlView)
{
    (void)cellFrame;
    if (m_highlighted == flag)
        return;
    m_highlighted = flag;
    if (controlView)
        controlView->setNeedsDisplay(true);
}

// --- mouse ----------------------------------------------------------------------------------------------

unsigned Cell::hitTestForEvent(const Ref<Event>& event, const Rect& cellFrame, View* controlView)
{
    if (!event || !controlView)
        return CellHitNone;
    const Point p = controlView->convertPointFromView(event->locationInWindow(), nullptr);
    if (!controlView->mouseInRect(p, cellFrame))
        return CellHitNone;
    unsigned result = CellHitContentArea;
    if (m_type == CellType::Text && isEditable())
        result |= CellHitEditableTextArea;
    if (m_enabled && !isEditable())
        result |= CellHitTrackableArea;
    return result;
}

bool Cell::startTrackingAt(const Point&, View*) { return true; }
bool Cell::continueTracking(const Point&, const Point&, View*) { return true; }
void Cell::stopTracking(const Point&, const Point&, View*, bool) {}

bool Cell::trackMouse(const Ref<Event>& event, const Rect& cellFrame, View* controlView, bool untilMouseUp)
{
    if (!event || !controlView)
        return false;
    Point last = controlView->convertPointFromView(event->locationInWindow(), nullptr);
    if (!startTrackingAt(last, controlView))
        return false;
    auto app = Application::sharedApplication();
    const EventMask mask = EventMaskBits::LeftMouseUp | EventMaskBits::LeftMouseDragged;
    for (;;) {
        // On the virtual clock nobody moves the mouse while we wait: take only what is queued.
        const Date until = Clock::isVirtual() ? Date::distantPast() : Date::distantFuture();
        Ref<Event> e = app->nextEventMatchingMask(mask, until, EventTrackingRunLoopMode, true);
        if (!e) {
            const bool inside = controlView->mouseInRect(last, cellFrame);
            stopTracking(last, last, controlView, true);
            return inside;
        }
        const Point p = controlView->convertPointFromView(e->locationInWindow(), nullptr);
        const bool inside = controlView->mouseInRect(p, cellFrame);
        if (e->type() == EventType::LeftMouseUp) {
            stopTracking(last, p, controlView, true);
            return inside;
        }
        if (!inside && !untilMouseUp) {
            stopTracking(last, p, controlView, false);
            return false;
        }
        highlight(inside, cellFrame, controlView);
        if (!continueTracking(last, p, controlView)) {
            stopTracking(last, p, controlView, false);
            return false;
        }
        last = p;
    }
}

// --- ActionCell -----------------------------------------------------------------------------------------

bool ActionCell::sendAction()
{
    if (m_action.isEmpty())
        return false;
    ObjectRef sender = controlView() ? controlView()->self() : weak_from_this().lock();
    return Application::sharedApplication()->sendAction(m_action, target(), sender);
}

} // namespace NS
