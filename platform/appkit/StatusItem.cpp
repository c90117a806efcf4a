#include "appkit/StatusItem.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/Menu.h"
#include "appkit/Screen.h"
#include "appkit/StatusBar.h"
#include "appkit/StringDrawing.h"
#include "appkit/View.h"
#include "foundation/Clock.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <algorithm>
#include <cmath>

namespace NS {

NS_DEFINE_CLASS_NAMED(StatusItem, "NSStatusItem", 0)

namespace {
constexpr double kThickness = 22, kPadding = 4, kGap = 3;

QVariantMap titleAttributes() { return {{FontAttributeName, wrap(Font::menuFontOfSize(14))}}; }
} // namespace

StatusItem::StatusItem() = default;
StatusItem::StatusItem(double length) : m_length(length) {}

StatusItem::~StatusItem()
{
    if (m_tray)
        m_tray->hide();
}

void StatusItem::setLength(double length)
{
    m_length = length;
    update();
}

double StatusItem::width() const
{
    if (m_length == SquareStatusItemLength)
        return kThickness;
    if (m_length >= 0)
        return m_length;
    if (m_view)
        return m_view->frame().size.width;
    double w = 0;
    if (m_image)
        w += m_image->size().width;
    if (!m_title.isEmpty())
        w += (w > 0 ? kGap : 0) + std::ceil(stringSizeWithAttributes(m_title, titleAttributes()).width);
    return w > 0 ? w + 2 * kPadding : 0;
}

void StatusItem::setTitle(const QString& title)
{
    m_title = title;
    update();
}

void StatusItem::setImage(const Ref<Image>& image)
{
    m_image = image;
    update();
}

void StatusItem::setToolTip(const QString& tip)
{
    m_toolTip = tip;
    if (m_tray)
        m_tray->setToolTip(tip);
}

void StatusItem::setMenu(const Ref<Menu>& menu)
{
    m_menu = menu;
    update();
}

void StatusItem::setView(const Ref<View>& view)
{
    m_view = view;
    update();
}

void StatusItem::setVisible(bool on)
{
    m_visible = on;
    if (m_tray)
        m_tray->setVisible(on);
    else
        update();
}

void StatusItem::drawStatusBarBackgroundInRect(const Rect& rect, bool highlight)
{
    if (!highlight)
        return;
    Color::selectedMenuItemColor()->set();
    NSRectFill(rect);
}

Rect StatusItem::screenFrame() const
{
    if (!NSIsEmptyRect(m_frameForTesting))
        return m_frameForTesting;
    if (!m_tray)
        return ZeroRect;
    const QRect g = m_tray->geometry();
    if (g.isEmpty())
        return ZeroRect;
    return Screen::fromQtGlobal(makeRect(g.x(), g.y(), g.width(), g.height())); // the tray's rect is y down
}

Point StatusItem::menuLocation() const
{
    const Rect frame = screenFrame();
    if (NSIsEmptyRect(frame)) {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            const QPoint p = QCursor::pos();
            return Screen::fromQtGlobal(makeRect(p.x(), p.y(), 0, 0)).origin;
        }
        return Event::mouseLocation();
    }
    const auto screen = Screen::screenContainingRect(frame);
    const bool lowerHalf = screen && NSMidY(frame) < NSMidY(screen->frame());
    return makePoint(NSMinX(frame), lowerHalf ? NSMaxY(frame) : NSMinY(frame));
}

QImage StatusItem::renderedImage(double scale) const
{
    const double w = std::max(1.0, width());
    QImage out(int(std::ceil(w * scale)), int(std::ceil(kThickness * scale)), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_view) {
        // The view's superview space is the item's, y up, as in a window.
        painter.setWorldTransform(QTransform(scale, 0, 0, -scale, -m_view->frame().origin.x * scale,
                                             (kThickness + m_view->frame().origin.y) * scale));
        GraphicsContext ctx(&painter, false);
        GraphicsContext::Scope scope(&ctx);
        ctx.setTemplateTintColor(Color::fromQt(StatusBar::panelTextColor()));
        m_view->drawHierarchy(ctx, QRectF(0, 0, out.width(), out.height()));
        return out;
    }
    painter.setWorldTransform(QTransform::fromScale(scale, scale));
    GraphicsContext ctx(&painter, true);
    GraphicsContext::Scope scope(&ctx);
    ctx.setTemplateTintColor(m_highlighted && m_highlightMode ? Color::selectedMenuItemTextColor()
                                                              : Color::fromQt(StatusBar::panelTextColor()));
    if (m_highlighted && m_highlightMode)
        const_cast<StatusItem*>(this)->drawStatusBarBackgroundInRect(makeRect(0, 0, w, kThickness), true);
    double x = kPadding;
    const Ref<Image> image = m_highlighted && m_alternateImage ? m_alternateImage : m_image;
    if (image) {
        const Size s = image->size();
        image->drawInRect(makeRect(x, (kThickness - s.height) / 2, s.width, s.height), ZeroRect, CompositingOperation::SourceOver,
                          m_enabled ? 1.0 : 0.5, true);
        x += s.width + kGap;
    }
    if (!m_title.isEmpty()) {
        const QVariantMap attrs = titleAttributes();
        const Size s = stringSizeWithAttributes(m_title, attrs);
        drawStringAtPoint(m_title, makePoint(x, (kThickness - s.height) / 2), attrs);
    }
    return out;
}

QImage StatusItem::trayImage(double scale) const
{
    const QImage item = renderedImage(scale);
    // The outline: what was drawn, widened by about a point in every direction, at two thirds opacity, under
    // the item; white around a dark drawing, black around a light one, so that the drawing or its outline
    // stands apart from any panel. Its strength does not follow the drawing's own: a faint drawing (dimmed
    // bars) needs its outline most.
    double lightness = 0, weight = 0;
    for (int y = 0; y < item.height(); ++y) {
        const QRgb* from = reinterpret_cast<const QRgb*>(item.constScanLine(y));
        for (int x = 0; x < item.width(); ++x) {
            // Premultiplied: the channels already carry the pixel's alpha.
            lightness += (0.2126 * qRed(from[x]) + 0.7152 * qGreen(from[x]) + 0.0722 * qBlue(from[x])) / 255.0;
            weight += qAlpha(from[x]) / 255.0;
        }
    }
    const bool lightDrawing = weight > 0 ? lightness / weight > 0.5 : StatusBar::usesDarkAppearance();
    const QColor contrast = lightDrawing ? QColor(0, 0, 0, 170) : QColor(255, 255, 255, 170);
    QImage shape(item.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < item.height(); ++y) {
        const QRgb* from = reinterpret_cast<const QRgb*>(item.constScanLine(y));
        QRgb* to = reinterpret_cast<QRgb*>(shape.scanLine(y));
        for (int x = 0; x < item.width(); ++x) {
            // Anything drawn at a tenth or more counts whole; the soft edges of shapes stay soft.
            const int coverage = std::min(255, qAlpha(from[x]) * 10);
            const int a = contrast.alpha() * coverage / 255;
            to[x] = qRgba(contrast.red() * a / 255, contrast.green() * a / 255, contrast.blue() * a / 255, a);
        }
    }
    QImage out(item.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    const int reach = std::max(1, int(std::lround(scale)));
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
            if (dx != 0 || dy != 0)
                painter.drawImage(dx, dy, shape);
    // The outline may not add up to more than its own opacity where offsets overlap.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), contrast);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, item);
    return out;
}

bool StatusItem::isInSystemTray() const { return m_tray && m_tray->isVisible(); }

void StatusItem::ensureTray()
{
    if (m_tray || !m_visible || !m_bar)
        return;
    // A tray needs a widget application on a desktop that has one.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || QGuiApplication::platformName() == u"offscreen" ||
        !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_tray = std::make_unique<QSystemTrayIcon>();
    m_tray->setToolTip(m_toolTip);
    Weak<StatusItem> weak = std::static_pointer_cast<StatusItem>(self());
    QObject::connect(m_tray.get(), &QSystemTrayIcon::activated, [weak](QSystemTrayIcon::ActivationReason reason) {
        auto item = weak.lock();
        if (item && (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context))
            item->performClick(item);
    });
}

void StatusItem::update()
{
    ensureTray();
    if (!m_tray)
        return;
    const double scale = qApp ? std::max(1.0, qobject_cast<QGuiApplication*>(qApp)->devicePixelRatio()) : 1.0;
    QPixmap pixmap = QPixmap::fromImage(trayImage(scale));
    pixmap.setDevicePixelRatio(scale);
    m_tray->setIcon(QIcon(pixmap));
    m_tray->setVisible(m_visible);
}

void StatusItem::popUpStatusItemMenu(const Ref<Menu>& menu)
{
    if (!menu)
        return;
    auto keep = self();
    m_highlighted = true;
    update();
    menu->popUpMenuPositioningItem(nullptr, menuLocation(), nullptr);
    m_highlighted = false;
    update();
}

void StatusItem::performClick(const ObjectRef& sender)
{
    if (!m_enabled)
        return;
    if (m_menu) {
        popUpStatusItemMenu(m_menu);
        return;
    }
    if (m_view) {
        // The tray reports clicks, not mouse events: a custom view gets the click as a mouse-down.
        auto view = m_view;
        view->mouseDown(Event::mouseEventWithType(EventType::LeftMouseDown, ZeroPoint, Event::modifierFlagsNow(),
                                                  Clock::uptime(), nullptr));
        return;
    }
    if (!m_action.isEmpty())
        Application::sharedApplication()->sendAction(m_action, target(), sender ? sender : self());
}

} // namespace NS
