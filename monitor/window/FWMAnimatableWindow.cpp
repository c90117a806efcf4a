#include "FWMAnimatableWindow.h"

#include "appkit/AnimationContext.h"
#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/Compositing.h"
#include "appkit/Cursor.h"
#include "appkit/Document.h"
#include "appkit/Event.h"
#include "appkit/Image.h"
#include "appkit/Screen.h"
#include "appkit/SearchField.h"
#include "appkit/StatusBar.h"
#include "appkit/WindowController.h"
#include "quartzcore/Layer.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

NS_DEFINE_CLASS(FWMAnimatableWindow, 0)

namespace {

constexpr double kHorizontalMargin = 5, kBottomMargin = 7;

std::function<NS::Ref<NS::View>(const NS::Rect&)>& titlebarFactory()
{
    static std::function<NS::Ref<NS::View>(const NS::Rect&)> factory;
    return factory;
}

struct CursorShape {
    const char* name;
    double hotX, hotY;
    double dx, dy;   // the arrow's direction
    bool twoHeaded;
};

// The twelve resize cursors and their hot spots.
const CursorShape kCursors[] = {
    {"windowResizeEastCursor", 9, 9, 1, 0, false},
    {"windowResizeEastWestCursor", 9, 9, 1, 0, true},
    {"windowResizeNorthCursor", 9, 9, 0, 1, false},
    {"windowResizeNorthEastCursor", 10, 8, 1, 1, false},
    {"windowResizeNorthEastSouthWestCursor", 9, 9, 1, 1, true},
    {"windowResizeNorthSouthCursor", 9, 9, 0, 1, true},
    {"windowResizeNorthWestCursor", 8, 8, -1, 1, false},
    {"windowResizeNorthWestSouthEastCursor", 9, 9, -1, 1, true},
    {"windowResizeSouthCursor", 9, 9, 0, -1, false},
    {"windowResizeSouthEastCursor", 10, 10, 1, -1, false},
    {"windowResizeSouthWestCursor", 8, 10, -1, -1, false},
    {"windowResizeWestCursor", 9, 9, -1, 0, false},
};

// An arrow cursor drawn here (an installed image of the same name takes precedence): black, outlined white.
NS::Ref<NS::Image> cursorImage(const CursorShape& shape)
{
    const QString name = QString::fromLatin1(shape.name);
    if (auto image = NS::Image::imageNamedIfPresent(name))
        return image;
    QImage pixels(18, 18, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    QPainter p(&pixels);
    p.setRenderHint(QPainter::Antialiasing);
    const double len = std::hypot(shape.dx, shape.dy);
    const QPointF u(shape.dx / len, -shape.dy / len); // pixel rows run downwards
    const QPointF c(9, 9);
    QPainterPath path;
    auto head = [&](QPointF tip, QPointF dir) {
        const QPointF n(-dir.y(), dir.x());
        path.moveTo(tip);
        path.lineTo(tip - dir * 4 + n * 3.5);
        path.lineTo(tip - dir * 4 - n * 3.5);
        path.closeSubpath();
    };
    const QPointF a = c + u * 7, b = shape.twoHeaded ? c - u * 7 : c - u * 3;
    head(a, u);
    if (shape.twoHeaded)
        head(b, -u);
    for (int pass = 0; pass < 2; ++pass) {
        const QColor color = pass == 0 ? Qt::white : Qt::black;
        p.setPen(QPen(color, pass == 0 ? 4 : 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(a - u * 3, b + (shape.twoHeaded ? u * 3 : QPointF()));
        p.setPen(QPen(color, pass == 0 ? 2 : 0.5));
        p.setBrush(color);
        p.drawPath(path);
    }
    p.end();
    auto image = NS::make<NS::Image>();
    image->addRepresentation(NS::make<NS::BitmapImageRep>(pixels));
    return image;
}

struct CursorTable {
    QHash<QString, NS::Ref<NS::Cursor>> byName;
    QHash<const NS::Cursor*, QString> names;
};

CursorTable& cursorTable()
{
    static CursorTable table = [] {
        CursorTable t;
        for (const CursorShape& shape : kCursors) {
            auto cursor = NS::make<NS::Cursor>(cursorImage(shape), NS::makePoint(shape.hotX, shape.hotY));
            t.byName.insert(QString::fromLatin1(shape.name), cursor);
            t.names.insert(cursor.get(), QString::fromLatin1(shape.name));
        }
        return t;
    }();
    return table;
}

double topOf(const NS::Rect& r) { return r.origin.y + r.size.height; }

// Tells every view of a tree that a live resize starts or has ended.
void tellLiveResize(NS::View* view, bool start)
{
    if (!view)
        return;
    if (start)
        view->viewWillStartLiveResize();
    for (const auto& sub : std::vector(view->subviews()))
        tellLiveResize(sub.get(), start);
    if (!start)
        view->viewDidEndLiveResize();
}

} // namespace

FWMAnimatableWindow::FWMAnimatableWindow(const NS::Rect& contentRect, unsigned, NS::BackingStoreType backing, bool defer)
    : FWMEventDelegationWindow(contentRect, NS::WindowStyleMaskBorderless, backing, defer)
{
    setOpaque(false);
    setBackgroundColor(NS::Color::clearColor());
    setHasShadow(false);
    auto& center = NS::NotificationCenter::defaultCenter();
    center.addObserver(this, NS::WindowDidResizeNotification, this, [this](const NS::Notification&) {
        windowDidResize();
        noteScreen();
    });
    center.addObserver(this, NS::WindowDidMoveNotification, this, [this](const NS::Notification&) { noteScreen(); });
    center.addObserver(this, FWMTitlebarViewTopWindowNotification, nullptr, [this](const NS::Notification& n) {
        if (!m_titlebarView || n.sender() != m_titlebarView.get())
            return;
        setFloating(n.userInfo().value(FWMTitlebarViewTopWindowNotificationKeyFloating).toBool());
    });
    center.addObserver(this, NS::ApplicationDidChangeScreenParametersNotification, nullptr,
                       [this](const NS::Notification&) { constrainFrameToScreen(); });
}

FWMAnimatableWindow::~FWMAnimatableWindow()
{
    NS::NotificationCenter::defaultCenter().removeObserver(this);
}

// --- zones and cursors ---

FWMAnimatableWindow::Zones FWMAnimatableWindow::cursorZones(NS::Size frameSize)
{
    Zones zones{};
    const double x0 = kHorizontalMargin, y0 = kBottomMargin;
    const double w = frameSize.width - 10, h = frameSize.height - 10;
    for (int i = 0; i < 3; ++i)     // column
        for (int j = 0; j < 3; ++j) { // row
            if (i == 1 && j == 1)
                continue;
            const double t = (j == 0 && i != 1) ? 16 : 4;
            double x = 0, width = 0, y = 0, height = 0;
            switch (i) {
            case 0: x = -3, width = t + 3; break;
            case 1: x = 16, width = w - 32; break;
            default: x = w - t, width = t + 3; break;
            }
            switch (j) {
            case 0: y = -3, height = t + 3; break;
            case 1: y = 16, height = h - 32; break;
            default: y = h - t, height = t + 3; break;
            }
            zones[size_t(j)][size_t(i)] = NS::makeRect(x0 + x, y0 + y, width, height);
        }
    return zones;
}

QString FWMAnimatableWindow::cursorImageName(int column, int row, NS::Size frame, NS::Size minSize, NS::Size maxSize)
{
    const bool minW = minSize.width >= frame.width, minH = minSize.height >= frame.height;
    const bool maxW = frame.width >= maxSize.width, maxH = frame.height >= maxSize.height;
    auto pick = [](bool atMin, bool atMax, const char* minName, const char* maxName, const char* other) {
        return QString::fromLatin1(atMin ? minName : atMax ? maxName : other);
    };
    const char* EW = "windowResizeEastWestCursor";
    const char* NS_ = "windowResizeNorthSouthCursor";
    const char* NESW = "windowResizeNorthEastSouthWestCursor";
    const char* NWSE = "windowResizeNorthWestSouthEastCursor";
    if (column == 0 && row == 0)
        return pick(minW && minH, maxW && maxH, "windowResizeSouthWestCursor", "windowResizeNorthEastCursor", NESW);
    if (column == 1 && row == 0)
        return pick(minH, maxH, "windowResizeSouthCursor", "windowResizeNorthCursor", NS_);
    if (column == 2 && row == 0)
        return pick(minW && minH, maxW && maxH, "windowResizeSouthEastCursor", "windowResizeNorthWestCursor", NWSE);
    if (column == 0 && row == 1)
        return pick(minW, maxW, "windowResizeWestCursor", "windowResizeEastCursor", EW);
    if (column == 2 && row == 1)
        return pick(minW, maxW, "windowResizeEastCursor", "windowResizeWestCursor", EW);
    if (column == 0 && row == 2)
        return pick(minW && minH, maxW && maxH, "windowResizeNorthWestCursor", "windowResizeSouthEastCursor", NWSE);
    if (column == 1 && row == 2)
        return pick(minH, maxH, "windowResizeNorthCursor", "windowResizeSouthCursor", NS_);
    if (column == 2 && row == 2)
        return pick(minW && minH, maxW && maxH, "windowResizeNorthEastCursor", "windowResizeSouthWestCursor", NESW);
    return {};
}

QStringList FWMAnimatableWindow::cursorImageNames()
{
    QStringList names;
    for (const CursorShape& shape : kCursors)
        names << QString::fromLatin1(shape.name);
    return names;
}

NS::Ref<NS::Cursor> FWMAnimatableWindow::cursorNamed(const QString& imageName)
{
    if (auto cursor = cursorTable().byName.value(imageName))
        return cursor;
    return NS::Cursor::resizeLeftRightCursor();
}

QString FWMAnimatableWindow::nameOfCursor(const NS::Cursor* cursor)
{
    return cursorTable().names.value(cursor);
}

NS::Rect FWMAnimatableWindow::resizedContentRect(const NS::Rect& r0, double dx, double dy, int column, int row,
                                                 NS::Size contentMin, NS::Size contentMax,
                                                 std::optional<double> visibleTop)
{
    if (column == 0)
        dx = -dx;
    if (row == 0)
        dy = -dy;
    if (r0.size.width + dx < contentMin.width)
        dx = contentMin.width - r0.size.width;
    else if (r0.size.width + dx > contentMax.width)
        dx = contentMax.width - r0.size.width;
    const double minH = contentMin.height + TitlebarHeight, maxH = contentMax.height + TitlebarHeight;
    if (r0.size.height + dy < minH)
        dy = minH - r0.size.height;
    else if (r0.size.height + dy > maxH)
        dy = maxH - r0.size.height;
    NS::Rect r = r0;
    if (column == 0)
        r.origin.x -= dx, r.size.width += dx;
    else if (column == 2)
        r.size.width += dx;
    if (row == 0)
        r.origin.y -= dy, r.size.height += dy;
    else if (row == 2)
        r.size.height += dy;
    if (visibleTop && topOf(r) > *visibleTop)
        r.size.height -= topOf(r) - *visibleTop;
    return r;
}

std::optional<NS::Rect> FWMAnimatableWindow::constrainedContentRect(const NS::Rect& r0, const NS::Rect& v)
{
    NS::Rect r = r0;
    bool moved = false;
    if (topOf(r) > topOf(v))
        r.origin.y = topOf(v) - r.size.height, moved = true;
    if (r.origin.x + r.size.width < v.origin.x + 20)
        r.origin.x = v.origin.x + 20 - r.size.width, moved = true;
    if (r.origin.x > v.origin.x + v.size.width - 20)
        r.origin.x = v.origin.x + v.size.width - 20, moved = true;
    if (topOf(r) < v.origin.y + 8)
        r.origin.y = v.origin.y + 8 - r.size.height, moved = true;
    if (!moved)
        return std::nullopt;
    return r;
}

// --- frame ---

NS::Rect FWMAnimatableWindow::contentRectForFrameRect(const NS::Rect& frame) const
{
    NS::Rect r = FWMShadowView::contentRectForFrameRect(frame);
    r.size.height -= TitlebarHeight;
    return r;
}

NS::Rect FWMAnimatableWindow::frameRectForContentRect(const NS::Rect& content) const
{
    NS::Rect r = content;
    r.size.height += TitlebarHeight;
    return FWMShadowView::frameRectForContentRect(r);
}

NS::Size FWMAnimatableWindow::contentMinSize() const
{
    return contentRectForFrameRect(NS::Rect{NS::ZeroPoint, minSize()}).size;
}

NS::Size FWMAnimatableWindow::contentMaxSize() const
{
    return contentRectForFrameRect(NS::Rect{NS::ZeroPoint, maxSize()}).size;
}

void FWMAnimatableWindow::setTitlebarFactory(std::function<NS::Ref<NS::View>(const NS::Rect&)> factory)
{
    titlebarFactory() = std::move(factory);
}

void FWMAnimatableWindow::awakeFromNib()
{
    if (m_awake)
        return;
    m_awake = true;
    const bool composited = NS::windowSystemComposites();
    setOpaque(false);
    setBackgroundColor(NS::Color::clearColor());
    setHasShadow(false);
    const NS::Rect old = frame();
    const double W = old.size.width, H = old.size.height;
    m_effectiveContentView = contentView();
    auto placeholder = NS::make<NS::View>();
    setContentView(placeholder); // the interface's content view leaves the window
    m_effectiveContentView->setFrame(NS::makeRect(0, 0, W, H));
    setFrame(FWMShadowView::frameRectForContentRect(old), false);

    auto root = NS::make<NS::View>(NS::makeRect(0, 0, W + 10, H + 10));
    root->setWantsLayer(true);
    setContentView(root);
    root->setFrame(NS::makeRect(0, 0, W + 10, H + 10)); // the root covers the whole frame, shadow included
    m_shadowView = NS::make<FWMShadowView>(NS::makeRect(0, 0, W + 10, H + 10));
    m_shadowView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    root->addSubview(m_shadowView);
    m_shadowView->awakeFromNib();
    m_shadowView->setShadowBottomOffset(0, false);
    m_shadowView->layer()->setName(QStringLiteral("shadowViewRootLayer"));
    if (!composited) {
        // Nothing would show through the translucent margins: no shadow, and the margins in the body's colour.
        m_shadowView->setDrawsShadow(false);
        setOpaque(true);
        setBackgroundColor(NS::Color::fromQt(m_shadowView->bodyColor()));
    }

    if (m_titlebarView) {
        if (auto* bar = titlebar())
            bar->setTitle(title());
    } else if (auto& factory = titlebarFactory()) {
        m_titlebarView = factory(NS::makeRect(2, H - 13, W + 6, TitlebarHeight));
        if (m_titlebarView) {
            m_titlebarView->setFrame(NS::makeRect(2, H - 13, W + 6, TitlebarHeight));
            m_titlebarView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMinYMargin);
            if (auto* bar = titlebar())
                bar->setTitle(title());
            m_effectiveContentView->addSubview(m_titlebarView);
        }
    }
    m_effectiveContentView->setFrame(NS::makeRect(kHorizontalMargin, kBottomMargin, W, H));
    m_effectiveContentView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    root->addSubview(m_effectiveContentView);
    updateCursorRects();
    m_lastScreen = screen();
}

void FWMAnimatableWindow::noteScreen()
{
    const NS::Ref<NS::Screen> now = screen();
    const NS::Ref<NS::Screen> before = m_lastScreen.lock();
    m_lastScreen = now;
    if (now && now != before)
        NS::NotificationCenter::defaultCenter().post(FWMWindowDidChangeScreenNotification, self());
}

NS::Ref<NS::View> FWMAnimatableWindow::effectiveContentView() const
{
    return m_awake ? m_effectiveContentView : contentView();
}

void FWMAnimatableWindow::setEffectiveContentView(const NS::Ref<NS::View>& view)
{
    if (!m_awake) {
        setContentView(view);
        return;
    }
    if (!view || view == m_effectiveContentView)
        return;
    NS::View* root = contentView().get();
    const NS::Rect f = m_effectiveContentView->frame();
    const unsigned mask = m_effectiveContentView->autoresizingMask();
    m_effectiveContentView->removeFromSuperview();
    view->setFrame(f);
    view->setAutoresizingMask(mask);
    root->addSubview(view);
    m_effectiveContentView = view;
}

FWMWindowTitlebar* FWMAnimatableWindow::titlebar() const
{
    return dynamic_cast<FWMWindowTitlebar*>(m_titlebarView.get());
}

NS::Rect FWMAnimatableWindow::titlebarRect() const
{
    if (!m_titlebarView || !m_titlebarView->superview())
        return NS::ZeroRect;
    return m_titlebarView->convertRectToView(m_titlebarView->bounds(), nullptr);
}

void FWMAnimatableWindow::setTitle(const QString& title)
{
    NS::Window::setTitle(title);
    if (auto* bar = titlebar())
        bar->setTitle(title);
}

void FWMAnimatableWindow::setDocumentURL(const QString& url)
{
    if (auto* bar = titlebar())
        bar->setDocumentURL(url);
}

void FWMAnimatableWindow::setShortTitle(const QString& shortTitle)
{
    if (auto* bar = titlebar())
        bar->setShortTitle(shortTitle);
}

void FWMAnimatableWindow::setFloating(bool floating)
{
    if (floating) {
        setLevel(NS::windowLevelForKey(5));
        setCollectionBehavior(NS::WindowCollectionBehaviorCanJoinAllSpaces | NS::WindowCollectionBehaviorStationary);
    } else {
        setLevel(NS::windowLevelForKey(4));
        setCollectionBehavior(NS::WindowCollectionBehaviorManaged);
    }
    if (auto* bar = titlebar())
        bar->setFloatingButtonActive(floating);
    m_isFloatingWindow = floating;
}

void FWMAnimatableWindow::removeFloatingButton()
{
    if (auto* bar = titlebar())
        bar->setFloatingButtonVisible(false);
}

// --- fades ---

void FWMAnimatableWindow::fadeIn()
{
    if (!m_usesFadeAnimations || isVisible())
        return;
    setAlphaValue(0);
    NS::WindowAnimator(std::static_pointer_cast<NS::Window>(self())).setAlphaValue(1.0);
}

void FWMAnimatableWindow::makeKeyAndOrderFront(const NS::ObjectRef& sender)
{
    fadeIn();
    FWMEventDelegationWindow::makeKeyAndOrderFront(sender);
}

void FWMAnimatableWindow::orderFront(const NS::ObjectRef& sender)
{
    fadeIn();
    FWMEventDelegationWindow::orderFront(sender);
}

void FWMAnimatableWindow::orderFrontRegardlessWithFadeIn()
{
    fadeIn();
    orderFrontRegardless();
}

void FWMAnimatableWindow::closeWithFadeOut()
{
    if (!m_usesFadeAnimations) {
        close();
        return;
    }
    const double duration = NS::AnimationContext::currentContext() ? NS::AnimationContext::currentContext()->duration() : 0.25;
    NS::Weak<NS::Object> weak = weak_from_this();
    if (isVisible())
        setAlphaValue(1);
    NS::AnimationContext::runAnimationGroup(
        [&](NS::AnimationContext& ctx) {
            ctx.setDuration(duration);
            if (isVisible())
                NS::WindowAnimator(std::static_pointer_cast<NS::Window>(self())).setAlphaValue(0);
        },
        [weak] {
            if (auto w = std::dynamic_pointer_cast<FWMAnimatableWindow>(weak.lock()))
                w->close();
        });
}

// --- animated frame, screen ---

void FWMAnimatableWindow::animateToFrame(const NS::Rect& f)
{
    const double h0 = frame().size.height;
    const double d = f.size.height < h0 ? h0 - f.size.height : 0;
    if (!m_shadowView) {
        setFrame(f, true);
        return;
    }
    m_shadowView->setShadowFollowsFrame(false);
    setFrame(NS::makeRect(f.origin.x, f.origin.y - d, f.size.width, f.size.height + d), true);
    m_shadowView->setShadowBottomOffset(d, true);
    m_shadowView->setShadowFollowsFrame(true);
}

void FWMAnimatableWindow::constrainFrameToScreen()
{
    const NS::Ref<NS::Screen> s = screen();
    if (!s)
        return;
    const NS::Rect r = FWMShadowView::contentRectForFrameRect(frame());
    if (auto moved = constrainedContentRect(r, s->visibleFrame()))
        setFrameOrigin(FWMShadowView::frameRectForContentRect(*moved).origin);
}

// --- cursors ---

void FWMAnimatableWindow::resetCursorRectsForShadowView(NS::View* view)
{
    if (view != m_shadowView.get())
        return;
    const NS::Size size = frame().size;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            const NS::Rect& zone = m_zones[size_t(row)][size_t(column)];
            if (zone.size.width > 0)
                view->addCursorRect(zone, cursorNamed(cursorImageName(column, row, size, minSize(), maxSize())));
        }
}

void FWMAnimatableWindow::updateCursorRects()
{
    m_zones = cursorZones(frame().size);
    if (m_shadowView)
        invalidateCursorRectsForView(m_shadowView.get());
}

void FWMAnimatableWindow::windowDidResize()
{
    if (!m_inLiveResize && m_awake)
        updateCursorRects();
}

// --- events ---

NS::Point FWMAnimatableWindow::screenLocation(const NS::Ref<NS::Event>& event) const
{
    // Events that came from the window system are read where the pointer is now; others carry their
    // location in their window, or in the screen when they have none.
    if (event->isFromHardware())
        return NS::Event::mouseLocation();
    if (auto w = event->window())
        return w->convertPointToScreen(event->locationInWindow());
    return event->locationInWindow();
}

void FWMAnimatableWindow::sendEvent(const NS::Ref<NS::Event>& event)
{
    // A press the event delegate took is not also a drag.
    if (offerToDelegate(event))
        return;
    if (!event || event->type() != NS::EventType::LeftMouseDown) {
        NS::Window::sendEvent(event);
        return;
    }
    // A view that tracked the press to its release (a proxy icon's drag, the path menu) has ended the click:
    // no drag of the window follows, which would wait for a release that has come.
    auto app = NS::Application::sharedApplication();
    bool released = false;
    const auto watch = app->addEventFetchObserver([&released](const NS::Ref<NS::Event>& e, bool dequeued) {
        released = released || (dequeued && e && e->type() == NS::EventType::LeftMouseUp);
    });
    NS::Window::sendEvent(event);
    app->removeEventFetchObserver(watch);
    if (released || !m_awake || app->currentEvent() != event)
        return;
    const NS::Point p = contentView()->convertPointFromView(event->locationInWindow(), nullptr);
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row) {
            const NS::Rect& zone = m_zones[size_t(row)][size_t(column)];
            if (zone.size.width > 0 && NSMouseInRect(p, zone, false)) {
                resizeDrag(column, row, event);
                return;
            }
        }
    auto hitOf = [&](NS::View* view) -> NS::View* {
        if (!view || !view->superview())
            return nullptr;
        return view->hitTest(view->superview()->convertPointFromView(event->locationInWindow(), nullptr));
    };
    // Whether a hit view is (or lies inside) a button or a search field, up to `top`.
    auto within = [](NS::View* hit, NS::View* top, bool searchFields) {
        for (NS::View* v = hit; v; v = v == top ? nullptr : v->superview())
            if (dynamic_cast<NS::Button*>(v) || (searchFields && dynamic_cast<NS::SearchField*>(v)))
                return true;
        return false;
    };
    NS::View* hit = hitOf(m_titlebarView.get());
    if (hit && !within(hit, m_titlebarView.get(), false)) {
        moveDrag(event);
        return;
    }
    const NS::Ref<NS::View> toolbar = m_toolbarView.lock();
    NS::View* toolbarHit = hitOf(toolbar.get());
    if (!toolbarHit || within(toolbarHit, toolbar.get(), true))
        return;
    moveDrag(event);
}

void FWMAnimatableWindow::resizeDrag(int column, int row, const NS::Ref<NS::Event>& mouseDown)
{
    auto app = NS::Application::sharedApplication();
    auto keep = std::static_pointer_cast<FWMAnimatableWindow>(self());
    m_inLiveResize = true;
    const NS::Point start = screenLocation(mouseDown);
    const NS::Rect r0 = FWMShadowView::contentRectForFrameRect(frame());
    const NS::Ref<NS::Cursor> cursor = cursorNamed(cursorImageName(column, row, frame().size, minSize(), maxSize()));
    bool started = false;
    for (;;) {
        NS::Ref<NS::Event> e = app->nextEventMatchingMask(NS::EventMaskBits::LeftMouseDragged | NS::EventMaskBits::LeftMouseUp, NS::Date::distantFuture(),
                                                          NS::EventTrackingRunLoopMode, true);
        if (!e || e->type() == NS::EventType::LeftMouseUp)
            break;
        const NS::Point now = screenLocation(e);
        const double dx = std::round(now.x - start.x), dy = std::round(now.y - start.y);
        std::optional<double> visibleTop;
        if (auto s = screen())
            visibleTop = topOf(s->visibleFrame());
        const NS::Rect r = resizedContentRect(r0, dx, dy, column, row, contentMinSize(), contentMaxSize(), visibleTop);
        if (!started) {
            started = true;
            orderFrontRegardless();
            makeKeyWindow();
            NS::NotificationCenter::defaultCenter().post(FWMWindowWillStartLiveResizeNotification, self());
            tellLiveResize(contentView().get(), true);
        }
        NS::Rect f = FWMShadowView::frameRectForContentRect(r);
        if (auto d = delegate()) {
            if (auto size = d->windowWillResize(this, f.size)) {
                if (column == 0)
                    f.origin.x += f.size.width - size->width;
                if (row == 0)
                    f.origin.y += f.size.height - size->height;
                f.size = *size;
            }
        }
        if (m_animationGate)
            m_animationGate(false);
        setFrame(f, true);
        if (m_animationGate)
            m_animationGate(true);
        cursor->set();
    }
    constrainFrameToScreen();
    updateCursorRects();
    m_inLiveResize = false;
    if (started) {
        tellLiveResize(contentView().get(), false);
        NS::NotificationCenter::defaultCenter().post(FWMWindowDidEndLiveResizeNotification, self());
    }
}

void FWMAnimatableWindow::moveDrag(const NS::Ref<NS::Event>& mouseDown)
{
    auto app = NS::Application::sharedApplication();
    auto keep = std::static_pointer_cast<FWMAnimatableWindow>(self());
    const NS::Point start = screenLocation(mouseDown);
    const NS::Rect r0 = FWMShadowView::contentRectForFrameRect(frame());
    for (;;) {
        NS::Ref<NS::Event> e = app->nextEventMatchingMask(NS::EventMaskBits::LeftMouseDragged | NS::EventMaskBits::LeftMouseUp, NS::Date::distantFuture(),
                                                          NS::EventTrackingRunLoopMode, true);
        if (!e || e->type() == NS::EventType::LeftMouseUp)
            break;
        const NS::Point now = screenLocation(e);
        NS::Rect r = r0;
        r.origin.x += std::round(now.x - start.x);
        r.origin.y += std::round(now.y - start.y);
        if (auto s = screen()) {
            const NS::Rect v = s->visibleFrame();
            if (topOf(r) > topOf(v)) {
                // The window cannot slide under the menu bar unless another screen lies above.
                const NS::Point above = NS::makePoint(now.x, topOf(r) + NS::StatusBar::systemStatusBar()->thickness());
                bool screenAbove = false;
                for (const auto& other : NS::Screen::screens())
                    if (NSMouseInRect(above, other->frame(), false))
                        screenAbove = true;
                if (!screenAbove)
                    r.origin.y = topOf(v) - r.size.height;
            }
        }
        setFrameOrigin(FWMShadowView::frameRectForContentRect(r).origin);
    }
    constrainFrameToScreen();
}

void FWMAnimatableWindow::becomeKeyWindow()
{
    if (auto* bar = titlebar())
        bar->setDrawsAsKeyWindow(true);
    FWMEventDelegationWindow::becomeKeyWindow();
}

void FWMAnimatableWindow::resignKeyWindow()
{
    if (auto* bar = titlebar())
        bar->setDrawsAsKeyWindow(false);
    FWMEventDelegationWindow::resignKeyWindow();
}

void FWMAnimatableWindow::performClose(const NS::ObjectRef&)
{
    NS::Weak<NS::Object> weak = weak_from_this();
    const auto shouldClose = [weak](bool allowed) {
        auto window = std::dynamic_pointer_cast<FWMAnimatableWindow>(weak.lock());
        if (!window || !allowed)
            return;
        if (auto d = window->delegate())
            if (auto answer = d->windowShouldClose(window.get()); answer.has_value() && !*answer)
                return;
        window->close();
    };
    NS::WindowController* controller = windowController();
    const auto document = controller ? controller->document() : nullptr;
    if (!document) {
        shouldClose(true);
        return;
    }
    document->shouldCloseWindowController(std::static_pointer_cast<NS::WindowController>(controller->self()), shouldClose);
}

NS::ActionHandler FWMAnimatableWindow::actionHandler(const QString& action)
{
    return FWMEventDelegationWindow::actionHandler(action);
}
