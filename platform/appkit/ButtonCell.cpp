#include "appkit/ButtonCell.h"
#include "appkit/StringDrawing.h"
#include "foundation/AttributedString.h"

#include "appkit/Color.h"
#include "appkit/ControlDrawing.h"
#include "appkit/Image.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "foundation/Number.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>

namespace NS {

NS_DEFINE_CLASS_NAMED(ButtonCell, "NSButtonCell", 0)

ButtonCell::ButtonCell()
{
    setBordered(true);
    setAlignment(TextAlignment::Center);
    setSelectable(false);
}

ButtonCell::ButtonCell(const QString& title) : ButtonCell() { m_title = title; }

ButtonCell::ButtonCell(const Ref<Image>& image) : ButtonCell()
{
    m_title.clear();
    setImage(image);
    m_imagePosition = CellImagePosition::ImageOnly;
}

void ButtonCell::setButtonType(ButtonType type)
{
    m_buttonType = type;
    switch (type) {
    case ButtonType::MomentaryLight:
        m_highlightsBy = ChangeBackgroundCellMask;
        m_showsStateBy = NoCellMask;
        break;
    case ButtonType::MomentaryPushIn:
        m_highlightsBy = PushInCellMask | ChangeGrayCellMask;
        m_showsStateBy = NoCellMask;
        break;
    case ButtonType::MomentaryChange:
        m_highlightsBy = ContentsCellMask;
        m_showsStateBy = NoCellMask;
        break;
    case ButtonType::PushOnPushOff:
        m_highlightsBy = PushInCellMask | ChangeGrayCellMask;
        m_showsStateBy = ChangeBackgroundCellMask;
        break;
    case ButtonType::OnOff:
        m_highlightsBy = ChangeBackgroundCellMask;
        m_showsStateBy = ChangeBackgroundCellMask;
        break;
    case ButtonType::Toggle:
        m_highlightsBy = PushInCellMask | ContentsCellMask;
        m_showsStateBy = ContentsCellMask;
        break;
    case ButtonType::Switch:
    case ButtonType::Radio:
        m_highlightsBy = ContentsCellMask;
        m_showsStateBy = ContentsCellMask;
        setBordered(false);
        setAlignment(TextAlignment::Left);
        m_imagePosition = CellImagePosition::ImageLeft;
        break;
    case ButtonType::Accelerator:
    case ButtonType::MultiLevelAccelerator:
        m_highlightsBy = PushInCellMask | ChangeGrayCellMask;
        m_showsStateBy = NoCellMask;
        break;
    }
    changed();
}

void ButtonCell::setObjectValue(const QVariant& v)
{
    if (!v.isValid()) {
        setState(ControlStateValueOff);
        return;
    }
    setState(ControlStateValue(longLongValue(v)));
}

bool ButtonCell::showsAlternate() const
{
    return (isHighlighted() && (m_highlightsBy & ContentsCellMask)) ||
           (state() != ControlStateValueOff && (m_showsStateBy & ContentsCellMask));
}

Size ButtonCell::cellSize() const
{
    const Size text = detail::textSize(m_title, *font());
    if (isCheckBoxOrRadio())
        return Size{std::ceil(text.width) + 22, std::max(18.0, text.height)};
    Size img = image() ? image()->size() : ZeroSize;
    if (m_imagePosition == CellImagePosition::ImageOnly || m_title.isEmpty())
        return Size{img.width + (isBordered() ? 12 : 0), img.height + (isBordered() ? 8 : 0)};
    double w = text.width + (img.width > 0 ? img.width + 4 : 0) + (isBordered() ? 28 : 4);
    double h = std::max(text.height, img.height) + (isBordered() ? 8 : 0);
    if (isBordered() && m_bezelStyle == BezelStyle::Rounded)
        h = std::max(h, 32.0 - 11); // the regular push button height
    return Size{std::ceil(w), std::ceil(h)};
}

Rect ButtonCell::titleRectForBounds(const Rect& bounds) const
{
    if (isCheckBoxOrRadio())
        return makeRect(bounds.origin.x + 20, bounds.origin.y, std::max(0.0, bounds.size.width - 20), bounds.size.height);
    Rect r = isBordered() ? NSInsetRect(bounds, 6, 2) : bounds;
    if (image() && m_imagePosition == CellImagePosition::ImageLeft) {
        const double w = image()->size().width + 4;
        r.origin.x += w;
        r.size.width -= w;
    } else if (image() && m_imagePosition == CellImagePosition::ImageRight) {
        r.size.width -= image()->size().width + 4;
    }
    return r;
}

Rect ButtonCell::imageRectForBounds(const Rect& bounds) const
{
    const Ref<Image> img = image();
    if (!img)
        return ZeroRect;
    const Rect inner = isBordered() ? NSInsetRect(bounds, 6, 3) : bounds;
    Size s = img->size();
    if (m_imageScaling != ImageScaling::None && s.width > 0 && s.height > 0) {
        const double fx = inner.size.width / s.width, fy = inner.size.height / s.height;
        if (m_imageScaling == ImageScaling::AxesIndependently)
            s = inner.size;
        else {
            double f = std::min(fx, fy);
            if (m_imageScaling == ImageScaling::ProportionallyDown)
                f = std::min(f, 1.0);
            s = Size{s.width * f, s.height * f};
        }
    }
    double x = NSMidX(inner) - s.width / 2;
    if (m_imagePosition == CellImagePosition::ImageLeft)
        x = inner.origin.x;
    else if (m_imagePosition == CellImagePosition::ImageRight)
        x = NSMaxX(inner) - s.width;
    return makeRect(x, NSMidY(inner) - s.height / 2, s.width, s.height);
}

void ButtonCell::drawWithFrame(const Rect& cellFrame, View* controlView)
{
    if (m_transparent)
        return;
    if (isBordered() || isCheckBoxOrRadio())
        drawBezelWithFrame(cellFrame, controlView);
    drawInteriorWithFrame(cellFrame, controlView);
}

void ButtonCell::drawBezelWithFrame(const Rect& frame, View* controlView)
{
    const bool pressed = isHighlighted() && (m_highlightsBy & (PushInCellMask | ChangeGrayCellMask | ChangeBackgroundCellMask));
    const bool on = state() != ControlStateValueOff && (m_showsStateBy & ChangeBackgroundCellMask);
    const bool focused = controlView && controlView->window() &&
                         controlView->window()->firstResponder().get() == controlView && showsFirstResponder();
    QStyle* style = detail::controlStyle();
    if (isCheckBoxOrRadio()) {
        const Rect box = makeRect(frame.origin.x + 2, NSMidY(frame) - 7, 14, 14);
        detail::withUprightSpace(box, [&](QPainter& p, const QRectF& r) {
            p.setRenderHint(QPainter::Antialiasing, true);
            if (style) {
                QStyleOptionButton opt;
                opt.rect = r.toAlignedRect();
                opt.state = QStyle::State_None;
                if (isEnabled())
                    opt.state |= QStyle::State_Enabled;
                if (pressed || isHighlighted())
                    opt.state |= QStyle::State_Sunken;
                if (focused)
                    opt.state |= QStyle::State_HasFocus;
                opt.state |= state() == ControlStateValueOn      ? QStyle::State_On
                             : state() == ControlStateValueMixed ? QStyle::State_NoChange
                                                                 : QStyle::State_Off;
                style->drawPrimitive(buttonType() == ButtonType::Radio ? QStyle::PE_IndicatorRadioButton
                                                                        : QStyle::PE_IndicatorCheckBox,
                                     &opt, &p, nullptr);
                return;
            }
            p.setPen(QColor(0x80, 0x80, 0x80));
            p.setBrush(Qt::white);
            if (buttonType() == ButtonType::Radio)
                p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
            else
                p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
            if (state() != ControlStateValueOff) {
                p.setPen(QPen(Qt::black, 2));
                if (state() == ControlStateValueMixed)
                    p.drawLine(QPointF(r.left() + 3, r.center().y()), QPointF(r.right() - 3, r.center().y()));
                else if (buttonType() == ButtonType::Radio) {
                    p.setBrush(Qt::black);
                    p.drawEllipse(r.center(), 2.5, 2.5);
                } else {
                    QPainterPath tick;
                    tick.moveTo(r.left() + 3, r.center().y());
                    tick.lineTo(r.left() + 6, r.bottom() - 3);
                    tick.lineTo(r.right() - 3, r.top() + 3);
                    p.setBrush(Qt::NoBrush);
                    p.drawPath(tick);
                }
            }
        });
        return;
    }
    detail::withUprightSpace(frame, [&](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing, true);
        if (style && (m_bezelStyle == BezelStyle::Rounded || m_bezelStyle == BezelStyle::RegularSquare ||
                      m_bezelStyle == BezelStyle::TexturedRounded || m_bezelStyle == BezelStyle::RoundRect ||
                      m_bezelStyle == BezelStyle::TexturedSquare || m_bezelStyle == BezelStyle::SmallSquare ||
                      m_bezelStyle == BezelStyle::ShadowlessSquare)) {
            QStyleOptionButton opt;
            opt.rect = r.adjusted(m_bezelStyle == BezelStyle::Rounded ? 1 : 0, m_bezelStyle == BezelStyle::Rounded ? 1 : 0,
                                  m_bezelStyle == BezelStyle::Rounded ? -1 : 0, m_bezelStyle == BezelStyle::Rounded ? -1 : 0)
                           .toAlignedRect();
            opt.state = QStyle::State_Raised;
            if (isEnabled())
                opt.state |= QStyle::State_Enabled;
            if (pressed || on)
                opt.state |= QStyle::State_Sunken | QStyle::State_On;
            if (focused)
                opt.state |= QStyle::State_HasFocus;
            if (keyEquivalent() == u"\r")
                opt.features |= QStyleOptionButton::DefaultButton;
            style->drawControl(QStyle::CE_PushButtonBevel, &opt, &p, nullptr);
            return;
        }
        QColor face = pressed || on ? QColor(0xc8, 0xc8, 0xc8) : QColor(0xf4, 0xf4, 0xf4);
        p.setPen(QColor(0xa0, 0xa0, 0xa0));
        p.setBrush(face);
        const double radius = m_bezelStyle == BezelStyle::Circular ? r.height() / 2
                              : m_bezelStyle == BezelStyle::Recessed || m_bezelStyle == BezelStyle::Inline ? r.height() / 2
                                                                                                          : 4;
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    });
}

void ButtonCell::drawImage(const Ref<Image>& img, const Rect& frame, View*)
{
    if (img)
        drawImageInRect(*img, frame);
}

Ref<AttributedString> ButtonCell::attributedTitle() const
{
    if (m_attributedTitle)
        return m_attributedTitle;
    return make<AttributedString>(m_title, QVariantMap{{FontAttributeName, wrap(font())}});
}

void ButtonCell::setAttributedTitle(const AttributedString& title)
{
    m_attributedTitle = make<AttributedString>(title);
    m_title = title.string();
    changed();
}

Rect ButtonCell::drawTitle(const QString& title, const Rect& frame, View*)
{
    const Ref<Font> f = font();
    const QColor color = textColorForDrawing()->toQt();
    detail::withUprightSpace(frame, [&](QPainter& p, const QRectF& r) {
        detail::drawText(p, r, title, *f, color, alignment(), LineBreakMode::TruncatingTail);
    });
    return frame;
}

void ButtonCell::drawInteriorWithFrame(const Rect& cellFrame, View* controlView)
{
    const bool alternate = showsAlternate();
    Ref<Image> img = alternate && m_alternateImage ? m_alternateImage : image();
    const QString title = alternate && !m_alternateTitle.isEmpty() ? m_alternateTitle : m_title;
    if (img && m_imagePosition != CellImagePosition::NoImage && !isCheckBoxOrRadio())
        drawImage(img, imageRectForBounds(cellFrame), controlView);
    if (m_imagePosition != CellImagePosition::ImageOnly && !title.isEmpty())
        drawTitle(title, titleRectForBounds(cellFrame), controlView);
}

} // namespace NS
