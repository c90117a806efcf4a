#include "appkit/Window.h"

#include "appkit/AccessibleView.h"
#include "appkit/Application.h"
#include "appkit/BezierPath.h"
#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/Control.h"
#include "appkit/Cursor.h"
#include "appkit/DrawingRecord.h"
#include "appkit/Font.h"
#include "appkit/Event.h"
#include "appkit/GraphicsContext.h"
#include "appkit/MenuBar.h"
#include "appkit/Panel.h"
#include "appkit/Screen.h"
#include "appkit/TrackingArea.h"
#include "appkit/Toolbar.h"
#include "appkit/View.h"
#include "appkit/WindowController.h"
#include "appkit/WindowHost.h"
#include "foundation/Clock.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <atomic>
#include <map>
#include <cmath>

namespace NS {

NS_DEFINE_CLASS_NAMED(Window, "NSWindow", 0)

namespace {
std::atomic<int> g_nextNumber{1};
// Marks a change of size that keeps the top edge, which does not place the window.
struct ResizeScope {
    explicit ResizeScope(bool& flag) : m_flag(flag), m_was(flag) { flag = true; }
    ~ResizeScope() { m_flag = m_was; }
    bool& m_flag;
    bool m_was;
};
std::map<QString, Window*>& autosaveNames()
{
    static std::map<QString, Window*> names;
    return names;
}
QString autosaveKey(const QString& name) { return QStringLiteral("NSWindow Frame ") + name; }
std::function<Ref<View>()>& fieldEditorFactory()
{
    static std::function<Ref<View>()> factory;
    return factory;
}
} // namespace

int windowLevelForKey(int key)
{
    switch (key) {
    case 0: return INT32_MIN;            // base
    case 1: return INT32_MIN + 1;        // minimum
    case 2: return INT32_MIN + 20;       // desktop
    case 3: return INT32_MIN + 21;       // backstop
    case 4: return 0;                    // normal
    case 5: return 3;                    // floating
    case 6: return 3;                    // torn-off menu
    case 7: return 20;                   // dock
    case 8: return 24;                   // main menu
    case 9: return 25;                   // status
    case 10: return 8;                   // modal panel
    case 11: return 101;                 // pop-up menu
    case 12: return 500;                 // dragging
    case 13: return 1000;                // screen saver
    case 14: return INT32_MAX - 1;       // maximum
    case 15: return 102;                 // overlay
    case 16: return 200;                 // help
    case 17: return 19;                  // utility
    case 18: return INT32_MIN + 21 + 1;  // desktop icon
    case 19: return INT32_MAX - 2;       // cursor
    case 20: return 1500;                // assistive technology high
    default: return 0;
    }
}

// The root view: the window's background and, for titled windows, the title bar.
// The close, minimise and zoom buttons of a titled window's title bar.
class TitleButton final : public View {
public:
    TitleButton(Window* window, WindowButton kind, const Rect& frame) : View(frame), m_window(window), m_kind(kind)
    {
        setAutoresizingMask(ViewMinYMargin | ViewMaxXMargin);
    }
    bool acceptsFirstMouse(const Ref<Event>&) override { return true; }
    bool isEnabled() const
    {
        const unsigned style = m_window->styleMask();
        switch (m_kind) {
        case WindowButton::Close: return style & WindowStyleMaskClosable;
        case WindowButton::Miniaturize: return style & WindowStyleMaskMiniaturizable;
        case WindowButton::Zoom: return style & WindowStyleMaskResizable;
        default: return false;
        }
    }
    void drawRect(const Rect&) override
    {
        Ref<Color> c = Color::colorWithCalibratedWhite(0.8, 1);
        if (isEnabled()) {
            if (m_kind == WindowButton::Close)
                c = Color::colorWithCalibratedRed(1.0, 0.37, 0.34, 1);
            else if (m_kind == WindowButton::Miniaturize)
                c = Color::colorWithCalibratedRed(1.0, 0.74, 0.18, 1);
            else
                c = Color::colorWithCalibratedRed(0.16, 0.78, 0.25, 1);
            if (m_pressed)
                c = c->shadowWithLevel(0.25);
        }
        c->set();
        BezierPath::bezierPathWithOvalInRect(NSInsetRect(bounds(), 0.5, 0.5))->fill();
    }
    void mouseDown(const Ref<Event>&) override
    {
        m_pressed = isEnabled();
        setNeedsDisplay(true);
    }
    void mouseUp(const Ref<Event>& e) override
    {
        const bool inside = mouseInRect(convertPointFromView(e->locationInWindow(), nullptr), bounds());
        const bool fire = m_pressed && inside;
        m_pressed = false;
        setNeedsDisplay(true);
        if (fire)
            press();
    }
    // What a click on it does.
    void press()
    {
        if (!isEnabled())
            return;
        if (m_kind == WindowButton::Close)
            m_window->performClose(nullptr);
        else if (m_kind == WindowButton::Miniaturize)
            m_window->miniaturize(nullptr);
        else if (m_kind == WindowButton::Zoom)
            m_window->zoom(nullptr);
    }
    QString accessibleTitle() const
    {
        switch (m_kind) {
        case WindowButton::Close: return QStringLiteral("Close");
        case WindowButton::Miniaturize: return QStringLiteral("Minimize");
        default: return QStringLiteral("Zoom");
        }
    }
    AccessibleView* makeAccessibleElement() override;

private:
    Window* m_window;
    WindowButton m_kind;
    bool m_pressed = false;
};

// A title-bar button as assistive software reads it: a push button named for what it does, pressed as a
// click on it (disabled as the window's style makes it).
class AccessibleTitleButton final : public AccessibleView {
public:
    explicit AccessibleTitleButton(TitleButton* button) : AccessibleView(button) {}

protected:
    TitleButton* button() const { return static_cast<TitleButton*>(view()); }
    QAccessible::Role accessibleRole() const override { return QAccessible::PushButton; }
    QString accessibleName() const override { return button()->accessibleTitle(); }
    QAccessible::State accessibleState() const override
    {
        QAccessible::State s;
        s.disabled = !button()->isEnabled();
        return s;
    }
    QStringList accessibleActions() const override
    {
        return button()->isEnabled() ? QStringList{QAccessibleActionInterface::pressAction()} : QStringList();
    }
    void performAccessibleAction(const QString&) override { button()->press(); }
};

AccessibleView* TitleButton::makeAccessibleElement() { return new AccessibleTitleButton(this); }

// The root view: the window's background and, for titled windows, the title bar, its buttons, moving the
// window by its title bar and resizing it by its bottom-right corner.
class Window::FrameView final : public View {
public:
    FrameView(Window* window, const Rect& frame) : View(frame), m_owner(window) {}
    Ref<Responder> nextResponder() const override
    {
        return std::dynamic_pointer_cast<Responder>(m_owner->weak_from_this().lock());
    }
    bool isOpaque() const override { return m_owner->isOpaque(); }
    bool acceptsFirstMouse(const Ref<Event>&) override { return true; }
    void drawRect(const Rect& dirty) override
    {
        if (auto* ctx = GraphicsContext::currentContext()) {
            const Ref<Color> bg = m_owner->backgroundColor() ? m_owner->backgroundColor() : Color::windowBackgroundColor();
            ctx->fillPath([&] { QPainterPath p; p.addRect(toQt(dirty)); return p; }(), *bg, CompositingOperation::Copy);
        }
        m_owner->drawFrame(dirty);
    }
    void mouseDown(const Ref<Event>& e) override
    {
        const Point p = e->locationInWindow();
        const Rect f = m_owner->frame();
        const bool titled = (m_owner->styleMask() & WindowStyleMaskTitled) && !(m_owner->styleMask() & WindowStyleMaskFullSizeContentView);
        m_mode = Mode::None;
        if ((m_owner->styleMask() & WindowStyleMaskResizable) && p.x >= f.size.width - 12 && p.y <= 12)
            m_mode = Mode::Resize;
        else if (m_owner->isMovable() && ((titled && p.y >= f.size.height - Window::titleBarHeight) || m_owner->isMovableByWindowBackground()))
            m_mode = Mode::Move;
        m_start = m_owner->convertPointToScreen(p);
        m_startFrame = f;
        if (m_mode == Mode::None)
            View::mouseDown(e);
    }
    void mouseDragged(const Ref<Event>& e) override
    {
        if (m_mode == Mode::None)
            return View::mouseDragged(e);
        const Point now = m_owner->convertPointToScreen(e->locationInWindow());
        const double dx = now.x - m_start.x, dy = now.y - m_start.y;
        if (m_mode == Mode::Move) {
            m_owner->setFrameOrigin(makePoint(m_startFrame.origin.x + dx, m_startFrame.origin.y + dy));
        } else {
            Size size = makeSize(std::max(1.0, m_startFrame.size.width + dx), std::max(1.0, m_startFrame.size.height - dy));
            if (auto d = m_owner->delegate())
                if (auto answer = d->windowWillResize(m_owner, size))
                    size = *answer;
            m_owner->setFrame(makeRect(m_startFrame.origin.x, NSMaxY(m_startFrame) - size.height, size.width, size.height), true);
        }
    }
    void mouseUp(const Ref<Event>& e) override
    {
        if (m_mode == Mode::None)
            View::mouseUp(e);
        m_mode = Mode::None;
    }

private:
    enum class Mode { None, Move, Resize };
    Window* m_owner;
    Mode m_mode = Mode::None;
    Point m_start;
    Rect m_startFrame;
};

Window::Window() : Window(makeRect(0, 0, 100, 100), WindowStyleMaskTitled) {}

Window::Window(const Rect& contentRect, unsigned styleMask, BackingStoreType, bool)
    : m_number(g_nextNumber++), m_styleMask(styleMask)
{
    m_frame = frameRectForContentRect(contentRect, styleMask);
    m_placed = contentRect.origin != ZeroPoint; // its program gave it a place (the origin: none yet)
    m_frameView = make<FrameView>(this, Rect{ZeroPoint, m_frame.size});
    m_frameView->setAutoresizesSubviews(true);
    m_frameView->setWindowRecursive(this);
    auto content = make<View>(contentRectForFrameRect(Rect{ZeroPoint, m_frame.size}));
    setContentView(content);
    makeTitleButtons();
    Application::sharedApplication()->registerWindow(this);
}

Window::~Window()
{
    if (!m_autosaveName.isEmpty() && autosaveNames()[m_autosaveName] == this)
        autosaveNames().erase(m_autosaveName);
    if (auto app = Application::sharedApplicationIfExists()) {
        app->unregisterWindow(this);
        if (m_releaseObserver)
            app->removeEventFetchObserver(m_releaseObserver);
    }
    m_frameView->setWindowRecursive(nullptr);
    for (auto& e : m_sheets)
        if (e.sheet)
            e.sheet->m_sheetParent = nullptr;
    if (m_host)
        m_host->hide();
}

Ref<Window> Window::selfRef() { return std::dynamic_pointer_cast<Window>(weak_from_this().lock()); }

Rect Window::frameRectForContentRect(const Rect& content, unsigned style)
{
    if ((style & WindowStyleMaskTitled) && !(style & WindowStyleMaskFullSizeContentView))
        return makeRect(content.origin.x, content.origin.y, content.size.width, content.size.height + titleBarHeight);
    return content;
}

Rect Window::contentRectForFrameRect(const Rect& frame, unsigned style)
{
    if ((style & WindowStyleMaskTitled) && !(style & WindowStyleMaskFullSizeContentView))
        return makeRect(frame.origin.x, frame.origin.y, frame.size.width, std::max(0.0, frame.size.height - titleBarHeight));
    return frame;
}

Rect Window::frameRectForContentRect(const Rect& content) const
{
    Rect f = frameRectForContentRect(content, m_styleMask);
    f.size.height += m_toolbarHeight + m_menuBarHeight;
    return f;
}

Rect Window::contentRectForFrameRect(const Rect& frame) const
{
    Rect c = contentRectForFrameRect(frame, m_styleMask);
    c.size.height = std::max(0.0, c.size.height - m_toolbarHeight - m_menuBarHeight);
    return c;
}

void Window::setTitle(const QString& title)
{
    m_title = title;
    if (m_host)
        m_host->setWindowTitle(title);
    if (m_styleMask & WindowStyleMaskTitled)
        invalidateBaseRect(makeRect(0, m_frame.size.height - titleBarHeight, m_frame.size.width, titleBarHeight));
}

void Window::makeTitleButtons()
{
    for (auto& b : m_titleButtons)
        if (b)
            b->removeFromSuperview();
    m_titleButtons.clear();
    if (!(m_styleMask & WindowStyleMaskTitled) || (m_styleMask & WindowStyleMaskFullSizeContentView))
        return;
    for (int i = 0; i < 3; ++i) {
        auto b = make<TitleButton>(this, WindowButton(i), makeRect(8 + 20 * i, m_frame.size.height - titleBarHeight + 5, 12, 12));
        m_frameView->addSubview(b);
        m_titleButtons.push_back(b);
    }
}

Ref<View> Window::standardWindowButton(WindowButton button) const
{
    const size_t i = size_t(button);
    return i < m_titleButtons.size() ? m_titleButtons[i] : nullptr;
}

void Window::setStyleMask(unsigned mask)
{
    const ResizeScope resizing(m_resizing);
    const Rect content = contentRectForFrameRect(m_frame);
    const bool titleChanged = (mask & (WindowStyleMaskTitled | WindowStyleMaskFullSizeContentView)) !=
                              (m_styleMask & (WindowStyleMaskTitled | WindowStyleMaskFullSizeContentView));
    m_styleMask = mask;
    setFrame(frameRectForContentRect(content), true);
    if (m_contentView)
        m_contentView->setFrame(contentRectForFrameRect(Rect{ZeroPoint, m_frame.size}));
    if (titleChanged)
        makeTitleButtons();
    for (auto& b : m_titleButtons)
        b->setNeedsDisplay(true);
    syncHostGeometry();
    if (m_visible)
        updateMenuBar();
}

void Window::setLevel(int level)
{
    m_level = level;
    syncHostGeometry();
    if (m_visible)
        if (auto app = Application::sharedApplicationIfExists())
            app->windowOrderedIn(this);
}

void Window::setAlphaValue(double alpha)
{
    m_alpha = std::clamp(alpha, 0.0, 1.0);
    if (m_host)
        m_host->setWindowOpacity(m_alpha);
}

void Window::setOpaque(bool opaque)
{
    m_opaque = opaque;
    if (m_host)
        m_host->setAttribute(Qt::WA_TranslucentBackground, !opaque);
    display();
}

void Window::setBackgroundColor(const Ref<Color>& color)
{
    m_background = color;
    invalidateBaseRect(Rect{ZeroPoint, m_frame.size});
}

// --- geometry ---------------------------------------------------------------------------------------------------

void Window::setFrame(const Rect& requested, bool display, bool)
{
    Rect frame = requested;
    frame.size.width = std::clamp(frame.size.width, m_minSize.width, std::max(m_minSize.width, m_maxSize.width));
    frame.size.height = std::clamp(frame.size.height, m_minSize.height, std::max(m_minSize.height, m_maxSize.height));
    if (frame == m_frame)
        return;
    if (!m_resizing && (frame.origin.x != m_frame.origin.x || NSMaxY(frame) != NSMaxY(m_frame)))
        m_placed = true;
    adoptFrame(frame, true);
    if (display)
        displayIfNeeded();
}

void Window::frameChangedByWindowSystem(const Rect& frame)
{
    if (frame == m_frame)
        return;
    if (frame.origin != m_frame.origin)
        m_placed = true; // the user moved it
    adoptFrame(frame, false); // the window system has the frame already
}

void Window::setFrameFromInterface(const Rect& frame)
{
    const bool placed = m_placed;
    setFrame(frame, false);
    m_placed = placed;
}

void Window::adoptFrame(const Rect& frame, bool moveHost)
{
    const Rect old = m_frame;
    m_frame = frame;
    if (old.origin != frame.origin && old.size.width > 0) {
        // Child windows and the attached sheet move with their parent.
        const double dx = frame.origin.x - old.origin.x, dy = frame.origin.y - old.origin.y;
        for (auto& child : childWindows())
            child->setFrameOrigin(makePoint(child->m_frame.origin.x + dx, child->m_frame.origin.y + dy));
        if (auto sheet = attachedSheet())
            sheet->setFrameOrigin(makePoint(sheet->m_frame.origin.x + dx, sheet->m_frame.origin.y + dy));
    }
    m_frameView->setFrame(Rect{ZeroPoint, frame.size});
    layoutMenuBar();
    if (moveHost)
        syncHostGeometry();
    if (old.size != frame.size) {
        invalidateBaseRect(Rect{ZeroPoint, frame.size});
        postNotification(WindowDidResizeNotification);
    }
    if (old.origin != frame.origin)
        postNotification(WindowDidMoveNotification);
    if (!m_autosaveName.isEmpty())
        saveFrameUsingName(m_autosaveName);
}

void Window::setFrameOrigin(const Point& origin) { setFrame(Rect{origin, m_frame.size}, false); }
void Window::setFrameTopLeftPoint(const Point& p) { setFrame(makeRect(p.x, p.y - m_frame.size.height, m_frame.size.width, m_frame.size.height), false); }
void Window::setContentSize(const Size& size)
{
    const ResizeScope resizing(m_resizing);
    const Rect content = contentRectForFrameRect(m_frame);
    const Rect f = frameRectForContentRect(Rect{content.origin, size});
    // Keep the top edge where it is.
    setFrame(makeRect(m_frame.origin.x, NSMaxY(m_frame) - f.size.height, f.size.width, f.size.height), true);
}

void Window::setContentMinSize(Size s) { m_minSize = frameRectForContentRect(Rect{ZeroPoint, s}).size; }
void Window::setContentMaxSize(Size s) { m_maxSize = frameRectForContentRect(Rect{ZeroPoint, s}).size; }

void Window::center()
{
    auto s = screen() ? screen() : Screen::mainScreen();
    if (!s)
        return;
    const Rect v = s->visibleFrame();
    const double x = NSMidX(v) - m_frame.size.width / 2;
    // A little above the middle: a third of the free space above, two thirds below.
    const double y = NSMinY(v) + (v.size.height - m_frame.size.height) * 2.0 / 3.0;
    setFrameOrigin(makePoint(std::floor(x), std::floor(y)));
}

Point Window::cascadeTopLeftFromPoint(const Point& topLeft)
{
    constexpr double step = 22;
    if (topLeft != ZeroPoint) {
        Rect f = m_frame;
        f.origin = makePoint(topLeft.x, topLeft.y - f.size.height);
        Ref<Screen> s = Screen::screenContainingRect(f);
        if (!s)
            s = Screen::mainScreen();
        if (s) {
            // Past the work area's right or bottom edge the cascade starts again at its top-left corner.
            const Rect v = s->visibleFrame();
            if (NSMaxX(f) > NSMaxX(v) || NSMinY(f) < NSMinY(v) || NSMinX(f) < NSMinX(v) || NSMaxY(f) > NSMaxY(v))
                f.origin = makePoint(NSMinX(v), NSMaxY(v) - f.size.height);
        }
        setFrameOrigin(f.origin);
    }
    return makePoint(NSMinX(m_frame) + step, NSMaxY(m_frame) - step);
}

Rect Window::frameMovedOntoScreen(const Rect& frame)
{
    const Rect titleBar = makeRect(NSMinX(frame), NSMaxY(frame) - titleBarHeight, frame.size.width, titleBarHeight);
    const auto all = Screen::screens();
    Ref<Screen> nearest;
    double best = 0;
    for (const auto& s : all) {
        const Rect v = s->visibleFrame();
        if (!NSIsEmptyRect(NSIntersectionRect(v, titleBar)))
            return frame; // a person can still reach it by its top edge
        // Distance from the frame's middle to the work area.
        const double dx = std::max({NSMinX(v) - NSMidX(frame), 0.0, NSMidX(frame) - NSMaxX(v)});
        const double dy = std::max({NSMinY(v) - NSMidY(frame), 0.0, NSMidY(frame) - NSMaxY(v)});
        const double d = std::hypot(dx, dy);
        if (!nearest || d < best) {
            nearest = s;
            best = d;
        }
    }
    if (!nearest)
        return frame;
    const Rect v = nearest->visibleFrame();
    Rect r = frame;
    r.size.width = std::min(r.size.width, v.size.width);
    r.size.height = std::min(r.size.height, v.size.height);
    r.origin.x = std::clamp(r.origin.x, NSMinX(v), NSMaxX(v) - r.size.width);
    r.origin.y = std::clamp(r.origin.y, NSMinY(v), NSMaxY(v) - r.size.height);
    return r;
}

Rect Window::frameInsideWorkArea(const Rect& frame)
{
    // The screen that shows most of it, else the one nearest to its middle.
    Ref<Screen> on = Screen::screenContainingRect(frame);
    if (!on) {
        double best = 0;
        for (const auto& s : Screen::screens()) {
            const Rect v = s->visibleFrame();
            const double dx = std::max({NSMinX(v) - NSMidX(frame), 0.0, NSMidX(frame) - NSMaxX(v)});
            const double dy = std::max({NSMinY(v) - NSMidY(frame), 0.0, NSMidY(frame) - NSMaxY(v)});
            if (!on || std::hypot(dx, dy) < best) {
                on = s;
                best = std::hypot(dx, dy);
            }
        }
    }
    if (!on)
        return frame;
    const Rect v = on->visibleFrame();
    Rect r = frame;
    // Wider than the work area: its left edge at the area's; taller: its top (the title bar) at the area's.
    r.origin.x = r.size.width <= v.size.width ? std::clamp(r.origin.x, NSMinX(v), NSMaxX(v) - r.size.width) : NSMinX(v);
    r.origin.y = r.size.height <= v.size.height ? std::clamp(r.origin.y, NSMinY(v), NSMaxY(v) - r.size.height)
                                                : NSMaxY(v) - r.size.height;
    return r;
}

Rect Window::constrainFrameRect(const Rect& frame, const Ref<Screen>& s) const
{
    if (!s || !(m_styleMask & WindowStyleMaskTitled))
        return frame;
    Rect r = frame;
    const Rect v = s->visibleFrame();
    if (NSMaxY(r) > NSMaxY(v))
        r.origin.y = NSMaxY(v) - r.size.height;
    if (NSMaxY(r) < NSMinY(v) + titleBarHeight)
        r.origin.y = NSMinY(v) + titleBarHeight - r.size.height;
    return r;
}

Ref<Screen> Window::screen() const { return Screen::screenContainingRect(m_frame); }

double Window::backingScaleFactor() const
{
    if (m_scaleOverride > 0)
        return m_scaleOverride;
    if (m_host && m_host->isVisible())
        return m_host->devicePixelRatioF();
    auto s = Screen::screenContainingRect(m_frame);
    return s ? s->backingScaleFactor() : 1.0;
}

void Window::setBackingScaleFactorForTesting(double scale)
{
    m_scaleOverride = scale;
    m_backing.reset();
    invalidateBaseRect(Rect{ZeroPoint, m_frame.size});
    const std::function<void(View&)> tell = [&](View& v) {
        v.viewDidChangeBackingProperties();
        for (const auto& sub : std::vector<Ref<View>>(v.subviews()))
            tell(*sub);
    };
    if (m_frameView)
        tell(*m_frameView);
    postNotification(WindowDidChangeBackingPropertiesNotification);
}

Rect Window::convertRectToScreen(const Rect& r) const { return NSOffsetRect(r, m_frame.origin.x, m_frame.origin.y); }
Rect Window::convertRectFromScreen(const Rect& r) const { return NSOffsetRect(r, -m_frame.origin.x, -m_frame.origin.y); }
Point Window::convertPointToScreen(const Point& p) const { return makePoint(p.x + m_frame.origin.x, p.y + m_frame.origin.y); }
Point Window::convertPointFromScreen(const Point& p) const { return makePoint(p.x - m_frame.origin.x, p.y - m_frame.origin.y); }
Point Window::mouseLocationOutsideOfEventStream() const { return convertPointFromScreen(Event::mouseLocation()); }

// --- views ------------------------------------------------------------------------------------------------------------

void Window::setContentView(const Ref<View>& view)
{
    if (view == m_contentView)
        return;
    if (m_contentView)
        m_contentView->removeFromSuperview();
    m_contentView = view;
    if (view) {
        view->setFrame(contentRectForFrameRect(Rect{ZeroPoint, m_frame.size}));
        view->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
        m_frameView->addSubview(view);
    }
    invalidateBaseRect(Rect{ZeroPoint, m_frame.size});
}

View* Window::frameView() const { return m_frameView.get(); }

// --- ordering, key and main ----------------------------------------------------------------------------------------------

bool Window::isKeyWindow() const
{
    auto app = Application::sharedApplicationIfExists();
    return app && app->keyWindow() == this;
}

bool Window::isMainWindow() const
{
    auto app = Application::sharedApplicationIfExists();
    return app && app->mainWindow() == this;
}

bool Window::canBecomeKeyWindow() const { return (m_styleMask & WindowStyleMaskTitled) || isSheet(); }
bool Window::canBecomeMainWindow() const { return (m_styleMask & WindowStyleMaskTitled) && m_visible && !isSheet(); }

void Window::becomeKeyWindow()
{
    if (!m_madeKeyOnce) {
        m_madeKeyOnce = true;
        if (auto initial = m_initialFirstResponder.lock(); initial && !m_firstResponder.lock())
            makeFirstResponder(std::static_pointer_cast<Responder>(initial));
    }
    if (auto fr = m_firstResponder.lock(); fr && fr.get() != this)
        if (auto* v = dynamic_cast<View*>(fr.get()))
            v->setNeedsDisplay(true);
    postNotification(WindowDidBecomeKeyNotification);
}

void Window::resignKeyWindow()
{
    if (auto fr = m_firstResponder.lock())
        if (auto* v = dynamic_cast<View*>(fr.get()))
            v->setNeedsDisplay(true);
    postNotification(WindowDidResignKeyNotification);
}

void Window::becomeMainWindow() { postNotification(WindowDidBecomeMainNotification); }
void Window::resignMainWindow() { postNotification(WindowDidResignMainNotification); }

void Window::makeKeyWindow()
{
    if (!canBecomeKeyWindow())
        return;
    Application::sharedApplication()->setKeyWindow(this);
    if (m_host && m_host->isVisible() && !(m_styleMask & WindowStyleMaskNonactivatingPanel))
        m_host->activateWindow();
}

void Window::makeMainWindow()
{
    if (canBecomeMainWindow())
        Application::sharedApplication()->setMainWindow(this);
}

void Window::makeKeyAndOrderFront(const ObjectRef&) { orderIn(true); }

void Window::finishDelayedOrdering()
{
    auto app = Application::sharedApplication();
    if (m_releaseObserver)
        app->removeEventFetchObserver(std::exchange(m_releaseObserver, 0));
    if (!std::exchange(m_orderingDelayed, false))
        return;
    if (app->windowOrderingPrevented())
        return;
    if (!app->isActive() && !(m_styleMask & WindowStyleMaskNonactivatingPanel))
        app->activateIgnoringOtherApps(false);
    if (!isKeyWindow() && canBecomeKeyWindow())
        makeKeyAndOrderFront(nullptr);
}
void Window::orderFront(const ObjectRef&) { orderIn(false); }
void Window::orderFrontRegardless() { orderIn(false); }

void Window::orderBack(const ObjectRef&)
{
    orderIn(false);
    if (m_host)
        m_host->lower();
}

void Window::orderIn(bool makeKey)
{
    if (!m_visible && !m_placed && !m_sheetParent && !m_parent) {
        // Nothing placed it: centred in the work area of the screen the person works on. A window taller
        // than the work area keeps its title bar at the top.
        if (auto s = Screen::mainScreen()) {
            const Rect v = s->visibleFrame();
            const double x = std::floor(NSMidX(v) - m_frame.size.width / 2);
            const double y = std::floor(std::min(NSMidY(v) - m_frame.size.height / 2, NSMaxY(v) - m_frame.size.height));
            setFrameOrigin(makePoint(std::max(x, NSMinX(v)), y));
        }
    }
    m_placed = true;
    if (!m_visible) {
        // Shown for the first time where its program, a document or a saved frame put it: all of it on the
        // work area, as far as it fits (a reopened window's place may be left from another screen, or made
        // from a size alone). A window the person moved later keeps its place when shown again.
        if (!m_shownBefore && !m_sheetParent && !m_parent)
            setFrame(frameInsideWorkArea(m_frame), false);
        m_shownBefore = true;
        if (m_styleMask & WindowStyleMaskTitled)
            setFrame(constrainFrameRect(m_frame, screen() ? screen() : Screen::mainScreen()), false);
        m_visible = true;
        if (m_autorecalculateKeyViewLoop)
            recalculateKeyViewLoop();
    }
    Application::sharedApplication()->windowOrderedIn(this);
    ensureHost();
    updateMenuBar();
    displayIfNeeded();
    if (m_host) {
        syncHostGeometry();
        m_host->show();
        m_host->raise();
    }
    if (makeKey) {
        makeKeyWindow();
        makeMainWindow();
    } else if (!Application::sharedApplication()->mainWindow()) {
        makeMainWindow();
    }
    // The items show the state the window opens in, asked of the responders that are now in front.
    if (m_toolbar)
        m_toolbar->validateVisibleItems();
}

void Window::orderOut(const ObjectRef&)
{
    auto keep = selfRef();
    for (auto& child : childWindows())
        child->orderOut(nullptr);
    if (!m_visible)
        return;
    m_visible = false;
    if (m_host)
        m_host->hide();
    exitTrackingAreas(m_frameView.get(), true); // the pointer cannot be inside a window that is not shown
    Application::sharedApplication()->windowOrderedOut(this);
}

void Window::orderWindow(int place, int)
{
    if (place == 0)
        orderOut(nullptr);
    else if (place > 0)
        orderFront(nullptr);
    else
        orderBack(nullptr);
}

void Window::close()
{
    auto keep = selfRef();
    postNotification(WindowWillCloseNotification);
    orderOut(nullptr);
    if (auto app = Application::sharedApplicationIfExists())
        app->lastWindowClosed();
}

void Window::performClose(const ObjectRef&)
{
    if (!(m_styleMask & WindowStyleMaskClosable)) {
        NSBeep();
        return;
    }
    if (auto d = delegate())
        if (auto answer = d->windowShouldClose(this); answer.has_value() && !*answer)
            return;
    close();
}

namespace {
// The shown, enabled button whose key equivalent is Esc (a sheet's or panel's cancel button).
Button* escapeButtonIn(View* view)
{
    if (!view || view->isHidden())
        return nullptr;
    if (auto* button = dynamic_cast<Button*>(view); button && button->isEnabled() && button->keyEquivalent() == u"\x1b" &&
                                                    button->keyEquivalentModifierMask() == 0)
        return button;
    for (const Ref<View>& sub : view->subviews())
        if (Button* found = escapeButtonIn(sub.get()))
            return found;
    return nullptr;
}
} // namespace

bool Window::cancelsWithEscape() const { return isSheet() || dynamic_cast<const Panel*>(this); }

bool Window::cancelSheetOrPanel(const ObjectRef& sender)
{
    auto keep = selfRef();
    if (Button* button = escapeButtonIn(m_frameView.get())) {
        button->performClick(sender);
        return true;
    }
    // What the window's controller (or whoever follows it) does for a cancel button.
    for (const QString action : {QStringLiteral("cancelOperation:"), QStringLiteral("cancel:")}) {
        if (auto next = nextResponder(); next && next->tryToPerform(action, sender))
            return true;
        if (auto* target = asActionTarget(delegateObject()))
            if (auto handler = target->actionHandler(action)) {
                handler(sender);
                return true;
            }
    }
    if (!isSheet() && (m_styleMask & WindowStyleMaskClosable)) {
        performClose(sender);
        return true;
    }
    NSBeep();
    return false;
}

void Window::miniaturize(const ObjectRef&)
{
    if (m_miniaturized)
        return;
    m_miniaturized = true;
    if (m_host)
        m_host->showMinimized();
    postNotification(WindowDidMiniaturizeNotification);
}

void Window::deminiaturize(const ObjectRef&)
{
    if (!m_miniaturized)
        return;
    m_miniaturized = false;
    if (m_host)
        m_host->showNormal();
    postNotification(WindowDidDeminiaturizeNotification);
}

void Window::zoom(const ObjectRef&)
{
    auto s = screen();
    if (!s)
        return;
    m_zoomed = !m_zoomed;
    if (m_zoomed)
        setFrame(s->visibleFrame(), true);
}

void Window::addChildWindow(const Ref<Window>& child, int)
{
    if (!child || child.get() == this)
        return;
    removeChildWindow(child);
    child->m_parent = this;
    m_children.push_back(child);
    if (m_visible)
        child->orderFront(nullptr);
}

void Window::removeChildWindow(const Ref<Window>& child)
{
    m_children.erase(std::remove_if(m_children.begin(), m_children.end(),
                                    [&](const Weak<Window>& w) { auto c = w.lock(); return !c || c == child; }),
                     m_children.end());
    if (child && child->m_parent == this)
        child->m_parent = nullptr;
}

std::vector<Ref<Window>> Window::childWindows() const
{
    std::vector<Ref<Window>> out;
    for (auto& w : m_children)
        if (auto c = w.lock())
            out.push_back(c);
    return out;
}

// --- responders ---------------------------------------------------------------------------------------------------------

Ref<Responder> Window::firstResponder() const
{
    if (auto fr = m_firstResponder.lock())
        return fr;
    return std::dynamic_pointer_cast<Responder>(const_cast<Window*>(this)->weak_from_this().lock());
}

bool Window::makeFirstResponder(Responder* responder)
{
    if (!responder)
        return makeFirstResponder(Ref<Responder>());
    auto ref = std::dynamic_pointer_cast<Responder>(responder->weak_from_this().lock());
    if (!ref)
        return false;
    return makeFirstResponder(ref);
}

bool Window::makeFirstResponder(const Ref<Responder>& responder)
{
    Ref<Responder> current = m_firstResponder.lock();
    if (responder.get() == this)
        return makeFirstResponder(Ref<Responder>());
    if (responder == current)
        return true;
    if (responder && !responder->acceptsFirstResponder())
        return false;
    if (current && !current->resignFirstResponder())
        return false;
    m_firstResponder.reset();
    // The focus ring moves with the focus.
    if (auto* old = dynamic_cast<View*>(current.get()))
        old->setNeedsDisplay(true);
    if (!responder)
        return true;
    if (!responder->becomeFirstResponder())
        return false;
    m_firstResponder = responder;
    if (auto* view = dynamic_cast<View*>(responder.get()))
        view->setNeedsDisplay(true);
    detail::accessibleFocusDidChange(this);
    return true;
}

View* Window::initialFirstResponder() const { return m_initialFirstResponder.lock().get(); }

void Window::setInitialFirstResponder(View* view)
{
    m_initialFirstResponder = view ? std::dynamic_pointer_cast<View>(view->weak_from_this().lock()) : nullptr;
}

void Window::collectKeyViews(View* view, std::vector<View*>& out) const
{
    if (!view || view->isHidden())
        return;
    if (view != m_frameView.get())
        out.push_back(view);
    for (auto& sub : view->subviews())
        collectKeyViews(sub.get(), out);
}

namespace {
// Reading order in base coordinates: line by line from the top, each line from the left. A line starts at
// the highest top edge left and takes every view whose middle lies within the first view's height, so a row
// of controls of different heights (a small "?" beside tall buttons) reads left to right.
void sortReadingOrder(std::vector<View*>& views)
{
    std::vector<std::pair<View*, Rect>> placed;
    for (View* v : views)
        placed.emplace_back(v, v->convertRectToView(v->bounds(), nullptr));
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return NSMaxY(a.second) > NSMaxY(b.second); });
    views.clear();
    for (size_t start = 0; start < placed.size();) {
        const Rect first = placed[start].second;
        size_t end = start + 1;
        while (end < placed.size() && NSMidY(placed[end].second) >= NSMinY(first) && NSMidY(placed[end].second) <= NSMaxY(first))
            ++end;
        std::stable_sort(placed.begin() + long(start), placed.begin() + long(end),
                         [](const auto& a, const auto& b) { return NSMinX(a.second) < NSMinX(b.second); });
        for (size_t i = start; i < end; ++i)
            views.push_back(placed[i].first);
        start = end;
    }
}
} // namespace

void Window::recalculateKeyViewLoop()
{
    std::vector<View*> views;
    collectKeyViews(m_frameView.get(), views);
    views.erase(std::remove_if(views.begin(), views.end(), [](View* v) { return !v->acceptsFirstResponder(); }), views.end());
    sortReadingOrder(views);
    for (size_t i = 0; i < views.size(); ++i)
        views[i]->setNextKeyView(views[(i + 1) % views.size()]);
}

View* Window::keyViewStart(bool forward)
{
    auto* current = dynamic_cast<View*>(m_firstResponder.lock().get());
    if (current && current->window() == this) {
        View* linked = forward ? current->nextValidKeyView() : current->previousValidKeyView();
        if (linked)
            return linked;
        if (forward ? current->nextKeyView() : current->previousKeyView())
            return nullptr; // an explicit loop with nothing valid in it
    }
    // No explicit links: reading order over the views that can take the focus.
    std::vector<View*> views;
    collectKeyViews(m_frameView.get(), views);
    views.erase(std::remove_if(views.begin(), views.end(), [](View* v) { return !v->canBecomeKeyView(); }), views.end());
    if (views.empty())
        return nullptr;
    sortReadingOrder(views);
    auto it = std::find(views.begin(), views.end(), current);
    if (it == views.end()) {
        if (View* initial = initialFirstResponder(); initial && initial->canBecomeKeyView())
            return initial;
        return forward ? views.front() : views.back();
    }
    const size_t i = size_t(it - views.begin());
    return forward ? views[(i + 1) % views.size()] : views[(i + views.size() - 1) % views.size()];
}

void Window::selectNextKeyView(const ObjectRef&)
{
    if (m_autorecalculateKeyViewLoop)
        recalculateKeyViewLoop();
    if (View* v = keyViewStart(true))
        makeFirstResponder(v);
}

void Window::selectPreviousKeyView(const ObjectRef&)
{
    if (m_autorecalculateKeyViewLoop)
        recalculateKeyViewLoop();
    if (View* v = keyViewStart(false))
        makeFirstResponder(v);
}

void Window::selectKeyViewFollowingView(View* view)
{
    if (view)
        if (View* v = view->nextValidKeyView())
            makeFirstResponder(v);
}

void Window::selectKeyViewPrecedingView(View* view)
{
    if (view)
        if (View* v = view->previousValidKeyView())
            makeFirstResponder(v);
}

void Window::setFieldEditorFactory(std::function<Ref<View>()> factory) { fieldEditorFactory() = std::move(factory); }

Ref<View> Window::fieldEditor(bool createFlag, const ObjectRef& client)
{
    if (auto d = delegate())
        if (auto answer = d->windowWillReturnFieldEditor(this, client); answer.has_value() && *answer)
            return *answer;
    if (auto control = std::dynamic_pointer_cast<Control>(client))
        if (auto own = control->cell()->fieldEditorForView(control.get()))
            return own;
    if (!m_fieldEditor && createFlag && fieldEditorFactory())
        m_fieldEditor = fieldEditorFactory()();
    return m_fieldEditor;
}

void Window::endEditingFor(const ObjectRef&)
{
    if (m_fieldEditor && m_firstResponder.lock() == m_fieldEditor) {
        m_fieldEditor->resignFirstResponder();
        m_firstResponder.reset();
    }
}

void Window::viewLeavingWindow(View* view)
{
    if (auto* fr = dynamic_cast<View*>(m_firstResponder.lock().get()); fr && fr->isDescendantOf(view))
        m_firstResponder.reset();
    if (auto down = m_mouseDownView.lock(); down && down->isDescendantOf(view))
        m_mouseDownView.reset();
    m_cursorRectsValid = false;
}

// --- events -------------------------------------------------------------------------------------------------------------

Ref<Event> Window::currentEvent() const { return m_currentEvent; }

void Window::sendEvent(const Ref<Event>& event)
{
    if (!event)
        return;
    auto keep = selfRef();
    m_currentEvent = event;
    const Point base = event->locationInWindow();
    switch (event->type()) {
    case EventType::LeftMouseDown:
    case EventType::RightMouseDown:
    case EventType::OtherMouseDown: {
        if (m_ignoresMouse)
            break;
        View* hit = m_frameView->hitTest(base);
        // The resize corner belongs to the frame, whatever lies under it.
        if ((m_styleMask & WindowStyleMaskResizable) && event->type() == EventType::LeftMouseDown &&
            base.x >= m_frame.size.width - 12 && base.x <= m_frame.size.width && base.y >= 0 && base.y <= 12)
            hit = m_frameView.get();
        Ref<View> hitRef = hit ? std::dynamic_pointer_cast<View>(hit->weak_from_this().lock()) : nullptr;
        auto app = Application::sharedApplication();
        bool becomeKey = !isKeyWindow() && canBecomeKeyWindow();
        // A panel that becomes key only if needed does so for views that take keys.
        if (auto* panel = dynamic_cast<Panel*>(this); becomeKey && panel && panel->becomesKeyOnlyIfNeeded())
            becomeKey = hitRef && hitRef->needsPanelToBecomeKey();
        // A view may have the click act without its window coming forward (a title-bar button of a window
        // behind others): the window is made key, brought forward and its application activated only once the
        // click is over, and not at all when the view's handler prevents it.
        m_orderingDelayed = hitRef && (becomeKey || !app->isActive()) && hitRef->shouldDelayWindowOrderingForEvent(event);
        if (m_orderingDelayed) {
            app->beginDelayedWindowOrdering();
            becomeKey = false;
            // The click ends with its release, whoever takes it: the view's own tracking loop, a drag of the
            // window that follows the view's handler, or this window's mouse-up.
            if (m_releaseObserver)
                app->removeEventFetchObserver(m_releaseObserver);
            m_releaseObserver = app->addEventFetchObserver([weak = weak_from_this()](const Ref<Event>& e, bool dequeued) {
                if (!dequeued || !e || !(e->mask() & (EventMaskBits::LeftMouseUp | EventMaskBits::RightMouseUp | eventMaskFromType(EventType::OtherMouseUp))))
                    return;
                if (auto window = std::static_pointer_cast<Window>(weak.lock()))
                    window->finishDelayedOrdering();
            });
        } else if (!app->isActive() && !(m_styleMask & WindowStyleMaskNonactivatingPanel)) {
            // A click activates an inactive application, except in a non-activating panel.
            app->activateIgnoringOtherApps(false);
        }
        if (becomeKey) {
            makeKeyAndOrderFront(nullptr);
            if (!hitRef || !hitRef->acceptsFirstMouse(event)) {
                // The click only makes the window key, but a window movable by its background can be dragged
                // away by it all the same.
                if (event->type() == EventType::LeftMouseDown && m_movableByBackground && m_movable && hitRef &&
                    hitRef->mouseDownCanMoveWindow()) {
                    m_mouseDownView = m_frameView;
                    m_dragging = true;
                    m_frameView->mouseDown(event);
                }
                break;
            }
        }
        if (!hitRef)
            break;
        if (event->type() == EventType::LeftMouseDown && hitRef->acceptsFirstResponder())
            makeFirstResponder(std::static_pointer_cast<Responder>(hitRef));
        m_mouseDownView = hitRef;
        m_dragging = true;
        if (event->type() == EventType::LeftMouseDown)
            hitRef->mouseDown(event);
        else if (event->type() == EventType::RightMouseDown)
            hitRef->rightMouseDown(event);
        else
            hitRef->otherMouseDown(event);
        break;
    }
    case EventType::LeftMouseUp:
    case EventType::RightMouseUp:
    case EventType::OtherMouseUp: {
        finishDelayedOrdering();
        Ref<View> target = m_mouseDownView.lock();
        m_mouseDownView.reset();
        m_dragging = false;
        if (!target)
            break;
        if (event->type() == EventType::LeftMouseUp)
            target->mouseUp(event);
        else if (event->type() == EventType::RightMouseUp)
            target->rightMouseUp(event);
        else
            target->otherMouseUp(event);
        updateTrackingAreas(event);
        break;
    }
    case EventType::LeftMouseDragged:
    case EventType::RightMouseDragged:
    case EventType::OtherMouseDragged: {
        updateTrackingAreas(event);
        if (Ref<View> target = m_mouseDownView.lock()) {
            if (event->type() == EventType::LeftMouseDragged)
                target->mouseDragged(event);
            else if (event->type() == EventType::RightMouseDragged)
                target->rightMouseDragged(event);
            else
                target->otherMouseDragged(event);
        }
        break;
    }
    case EventType::MouseMoved:
        // A move with no button down ends any press whose release never came here (a pop-up menu opened
        // by the press took it): tracking areas work again.
        m_dragging = false;
        m_mouseDownView.reset();
        updateTrackingAreas(event);
        updateCursor(base);
        if (m_acceptsMouseMoved)
            if (auto fr = firstResponder(); fr && fr.get() != this)
                fr->mouseMoved(event);
        break;
    case EventType::MouseEntered:
    case EventType::MouseExited:
        if (auto area = event->trackingArea()) {
            if (auto owner = area->owner())
                event->type() == EventType::MouseEntered ? owner->mouseEntered(event) : owner->mouseExited(event);
        } else {
            updateTrackingAreas(event); // the pointer left the window: every area is exited
        }
        break;
    case EventType::ScrollWheel:
        if (View* hit = m_frameView->hitTest(base))
            hit->scrollWheel(event);
        break;
    case EventType::Magnify:
        if (View* hit = m_frameView->hitTest(base))
            hit->magnifyWithEvent(event);
        break;
    case EventType::SmartMagnify:
        if (View* hit = m_frameView->hitTest(base))
            hit->smartMagnifyWithEvent(event);
        break;
    case EventType::KeyDown:
        firstResponder()->keyDown(event);
        break;
    case EventType::KeyUp:
        firstResponder()->keyUp(event);
        break;
    case EventType::FlagsChanged:
        firstResponder()->flagsChanged(event);
        break;
    default:
        break;
    }
}

void Window::updateTrackingAreas(const Ref<Event>& event)
{
    std::vector<View*> views;
    collectKeyViews(m_frameView.get(), views);
    views.insert(views.begin(), m_frameView.get());
    const Point base = event->locationInWindow();
    const bool dragging = m_dragging || event->type() == EventType::LeftMouseDragged;
    const bool key = isKeyWindow();
    auto app = Application::sharedApplicationIfExists();
    const bool appActive = app && app->isActive();
    for (View* view : views) {
        for (const Ref<TrackingArea>& area : std::vector<Ref<TrackingArea>>(view->trackingAreas())) {
            const unsigned o = area->options();
            if (dragging && !(o & TrackingEnabledDuringMouseDrag) && event->type() != EventType::MouseExited)
                continue;
            bool active = (o & TrackingActiveAlways) || ((o & TrackingActiveInActiveApp) && appActive) ||
                          ((o & TrackingActiveInKeyWindow) && key) ||
                          ((o & TrackingActiveWhenFirstResponder) && key && m_firstResponder.lock().get() == view);
            const Rect rect = (o & TrackingInVisibleRect) ? view->visibleRect() : area->rect();
            const Point local = view->convertPointFromView(base, nullptr);
            const bool inside = active && event->type() != EventType::MouseExited && view->mouseInRect(local, rect);
            auto owner = area->owner();
            if (inside != area->mouseInside()) {
                area->setMouseInside(inside);
                if (owner && (o & TrackingMouseEnteredAndExited)) {
                    auto e = Event::enterExitEventWithType(inside ? EventType::MouseEntered : EventType::MouseExited, base,
                                                           event->modifierFlags(), event->timestamp(), selfRef(), area);
                    inside ? owner->mouseEntered(e) : owner->mouseExited(e);
                }
                if (owner && inside && (o & TrackingCursorUpdate))
                    owner->cursorUpdate(event);
            } else if (inside && owner && (o & TrackingMouseMoved) && event->type() == EventType::MouseMoved) {
                owner->mouseMoved(event);
            }
        }
    }
}

void Window::exitTrackingAreas(View* view, bool subviews)
{
    if (!view)
        return;
    // A window being destroyed only resets its areas; its owners must not see a half-gone window.
    Ref<Window> self = selfRef();
    for (const Ref<TrackingArea>& area : std::vector<Ref<TrackingArea>>(view->trackingAreas())) {
        if (!area->mouseInside())
            continue;
        area->setMouseInside(false);
        auto owner = area->owner();
        if (self && owner && (area->options() & TrackingMouseEnteredAndExited))
            owner->mouseExited(Event::enterExitEventWithType(EventType::MouseExited, mouseLocationOutsideOfEventStream(),
                                                             Event::modifierFlagsNow(), Clock::uptime(), self, area));
    }
    if (subviews)
        for (const Ref<View>& sub : std::vector<Ref<View>>(view->subviews()))
            exitTrackingAreas(sub.get(), true);
}

void Window::invalidateCursorRectsForView(View*) { m_cursorRectsValid = false; }

void Window::resetCursorRects()
{
    std::vector<View*> views;
    collectKeyViews(m_frameView.get(), views);
    for (View* v : views) {
        v->discardCursorRects();
        v->resetCursorRects();
    }
    m_cursorRectsValid = true;
}

void Window::updateCursor(const Point& base)
{
    if (!m_cursorRectsValid)
        resetCursorRects();
    std::vector<View*> views;
    collectKeyViews(m_frameView.get(), views);
    Ref<Cursor> found;
    bool any = false;
    for (View* v : views) {
        if (v->cursorRects().empty())
            continue;
        any = true;
        const Point local = v->convertPointFromView(base, nullptr);
        for (const auto& cr : v->cursorRects())
            if (v->mouseInRect(local, NSIntersectionRect(cr.rect, v->visibleRect())))
                found = cr.cursor;
    }
    if (found)
        found->set();
    else if (any)
        Cursor::arrowCursor()->set();
}

void Window::keyDown(const Ref<Event>& event)
{
    // Keys no view took may be a control's key equivalent (a default button's Return, a cancel button's
    // Escape); command keys were offered before the event was sent to the window.
    if (!(event->modifierFlags() & (EventModifierFlagCommand | EventModifierFlagControl)) && performKeyEquivalent(event))
        return;
    const QString command = Responder::commandForKeyEvent(*event);
    if (command == u"insertTab:") {
        selectNextKeyView(nullptr);
        return;
    }
    if (command == u"insertBacktab:") {
        selectPreviousKeyView(nullptr);
        return;
    }
    if (!command.isEmpty() && tryToPerform(command, nullptr))
        return;
    noResponderFor(QStringLiteral("keyDown:"));
}

bool Window::performKeyEquivalent(const Ref<Event>& event) { return m_frameView->performKeyEquivalent(event); }

ActionHandler Window::actionHandler(const QString& action)
{
    if (action == u"performClose:")
        return [this](const ObjectRef& sender) { performClose(sender); };
    if (action == u"undo:" || action == u"redo:") {
        Ref<UndoManager> undo = undoManager();
        const bool redo = action == u"redo:";
        if (!undo || (redo ? !undo->canRedo() : !undo->canUndo()))
            return Responder::actionHandler(action);
        return [undo, redo](const ObjectRef&) { redo ? undo->redo() : undo->undo(); };
    }
    if (action == u"cancelOperation:" && cancelsWithEscape())
        return [this](const ObjectRef& sender) { cancelSheetOrPanel(sender); };
    if (action == u"toggleToolbarShown:")
        return m_toolbar ? bindAction(this, &Window::toggleToolbarShown) : ActionHandler{};
    if (action == u"performMiniaturize:" || action == u"miniaturize:")
        return bindAction(this, &Window::miniaturize);
    if (action == u"performZoom:" || action == u"zoom:")
        return bindAction(this, &Window::zoom);
    if (action == u"makeKeyAndOrderFront:")
        return bindAction(this, &Window::makeKeyAndOrderFront);
    if (action == u"orderFront:")
        return bindAction(this, &Window::orderFront);
    if (action == u"orderOut:")
        return [this](const ObjectRef& sender) { orderOut(sender); };
    if (action == u"selectNextKeyView:")
        return bindAction(this, &Window::selectNextKeyView);
    if (action == u"selectPreviousKeyView:")
        return bindAction(this, &Window::selectPreviousKeyView);
    return Responder::actionHandler(action);
}

Ref<UndoManager> Window::undoManager() const
{
    if (auto d = delegate())
        if (auto answer = d->windowWillReturnUndoManager(const_cast<Window*>(this)); answer.has_value())
            return *answer;
    if (Ref<UndoManager> further = Responder::undoManager())
        return further;
    if (!m_undoManager)
        m_undoManager = make<UndoManager>();
    return m_undoManager;
}

// --- sheets -------------------------------------------------------------------------------------------------------------

void Window::beginSheet(const Ref<Window>& sheet, std::function<void(ModalResponse)> handler)
{
    if (!sheet || sheet.get() == this || sheet->m_sheetParent)
        return;
    m_sheets.push_back({sheet, std::move(handler)});
    if (m_sheets.size() == 1)
        startNextSheet();
}

void Window::beginCriticalSheet(const Ref<Window>& sheet, std::function<void(ModalResponse)> handler)
{
    if (!sheet || sheet.get() == this || sheet->m_sheetParent)
        return;
    if (m_sheets.empty()) {
        beginSheet(sheet, std::move(handler));
        return;
    }
    // Shown at once, ahead of the queued ones, on top of the attached one.
    m_sheets.insert(m_sheets.begin(), {sheet, std::move(handler)});
    startNextSheet();
}

void Window::startNextSheet()
{
    if (m_sheets.empty())
        return;
    Ref<Window> sheet = m_sheets.front().sheet;
    sheet->m_sheetParent = this;
    postNotification(WindowWillBeginSheetNotification);
    // Attached below the title bar, centred.
    const Rect content = contentRectForFrameRect(m_frame);
    Rect position = makeRect(0, content.size.height, m_frame.size.width, 0);
    if (auto d = delegate())
        if (auto answer = d->willPositionSheet(this, sheet.get(), position))
            position = *answer;
    const Rect f = sheet->frame();
    sheet->setFrame(makeRect(m_frame.origin.x + NSMidX(position) - f.size.width / 2,
                             m_frame.origin.y + position.origin.y - f.size.height, f.size.width, f.size.height),
                    false);
    sheet->orderIn(true);
    auto app = Application::sharedApplication();
    if (app->modalResponder().beginSheet)
        if (auto code = app->modalResponder().beginSheet(*this, *sheet)) {
            // Answered like a person would: after beginSheet has returned, at the next pass of the loop.
            Weak<Window> weakSelf = selfRef();
            Weak<Window> weakSheet = sheet;
            const ModalResponse c = *code;
            RunLoop::main()->perform({RunLoopCommonModes}, [weakSelf, weakSheet, c] {
                auto parent = weakSelf.lock();
                auto s = weakSheet.lock();
                if (parent && s)
                    parent->endSheet(s, c);
            });
        }
}

void Window::endSheet(const Ref<Window>& sheet, ModalResponse code)
{
    auto it = std::find_if(m_sheets.begin(), m_sheets.end(), [&](const SheetEntry& e) { return e.sheet == sheet; });
    if (it == m_sheets.end())
        return;
    auto keep = selfRef();
    const bool attached = it == m_sheets.begin();
    SheetEntry entry = std::move(*it);
    m_sheets.erase(it);
    if (attached) {
        entry.sheet->orderOut(nullptr);
        entry.sheet->m_sheetParent = nullptr;
        if (m_visible)
            makeKeyWindow();
        postNotification(WindowDidEndSheetNotification);
    }
    if (entry.handler)
        entry.handler(code);
    if (attached && !m_sheets.empty() && !m_sheets.front().sheet->m_sheetParent)
        startNextSheet();
}

Ref<Window> Window::attachedSheet() const
{
    return m_sheets.empty() || !m_sheets.front().sheet->m_sheetParent ? nullptr : m_sheets.front().sheet;
}

QList<Ref<Window>> Window::sheets() const
{
    QList<Ref<Window>> out;
    for (auto& e : m_sheets)
        out.append(e.sheet);
    return out;
}

// --- delegate, controller -------------------------------------------------------------------------------------------------

ObjectRef Window::delegateObject() const
{
    auto d = m_delegate.lock();
    return d ? std::dynamic_pointer_cast<Object>(d) : nullptr;
}

void Window::setWindowController(WindowController* controller) { m_windowController = controller; }

Ref<Responder> Window::nextResponder() const
{
    if (m_windowController)
        if (auto r = std::dynamic_pointer_cast<Responder>(m_windowController->weak_from_this().lock()))
            return r;
    return Responder::nextResponder();
}

bool Window::setFrameAutosaveName(const QString& name)
{
    auto& names = autosaveNames();
    if (!name.isEmpty()) {
        auto it = names.find(name);
        if (it != names.end() && it->second != this)
            return false;
    }
    if (!m_autosaveName.isEmpty())
        names.erase(m_autosaveName);
    m_autosaveName = name;
    if (name.isEmpty())
        return true;
    names[name] = this;
    if (!setFrameUsingName(name))
        saveFrameUsingName(name);
    return true;
}

QString Window::stringWithSavedFrame() const
{
    auto s = screen() ? screen() : Screen::mainScreen();
    const Rect v = s ? s->visibleFrame() : ZeroRect;
    QString out;
    for (double n : {m_frame.origin.x, m_frame.origin.y, m_frame.size.width, m_frame.size.height, v.origin.x, v.origin.y,
                     v.size.width, v.size.height})
        out += QString::number(std::lround(n)) + u' ';
    return out;
}

bool Window::setFrameFromString(const QString& string)
{
    const QStringList parts = string.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() < 4)
        return false;
    double n[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        n[i] = parts[i].toDouble(&ok);
        if (!ok || !std::isfinite(n[i]) || std::fabs(n[i]) > 1e6)
            return false;
    }
    if (n[2] <= 0 || n[3] <= 0)
        return false;
    setFrame(makeRect(n[0], n[1], n[2], n[3]), true);
    return true;
}

void Window::saveFrameUsingName(const QString& name)
{
    if (!name.isEmpty())
        UserDefaults::standardUserDefaults()->setObject(stringWithSavedFrame(), autosaveKey(name));
}

bool Window::setFrameUsingName(const QString& name, bool force)
{
    if (name.isEmpty())
        return false;
    const QString saved = UserDefaults::standardUserDefaults()->stringForKey(autosaveKey(name));
    if (saved.isEmpty() || !setFrameFromString(saved))
        return false;
    m_placed = true;
    // Saved on a screen that is gone, or where a panel now is: back where a person can reach it.
    setFrame(frameMovedOntoScreen(m_frame), true);
    if (!force && (m_styleMask & WindowStyleMaskTitled))
        setFrame(constrainFrameRect(m_frame, screen() ? screen() : Screen::mainScreen()), true);
    return true;
}

void Window::postNotification(const QString& name)
{
    const Notification n(name, static_cast<const Object*>(this));
    NotificationCenter::defaultCenter().post(n);
    auto d = delegate();
    if (!d)
        return;
    if (name == WindowDidBecomeKeyNotification) d->windowDidBecomeKey(n);
    else if (name == WindowDidResignKeyNotification) d->windowDidResignKey(n);
    else if (name == WindowDidBecomeMainNotification) d->windowDidBecomeMain(n);
    else if (name == WindowDidResignMainNotification) d->windowDidResignMain(n);
    else if (name == WindowWillCloseNotification) d->windowWillClose(n);
    else if (name == WindowDidResizeNotification) d->windowDidResize(n);
    else if (name == WindowDidMoveNotification) d->windowDidMove(n);
    else if (name == WindowWillBeginSheetNotification) d->windowWillBeginSheet(n);
    else if (name == WindowDidEndSheetNotification) d->windowDidEndSheet(n);
    else if (name == WindowDidMiniaturizeNotification) d->windowDidMiniaturize(n);
    else if (name == WindowDidDeminiaturizeNotification) d->windowDidDeminiaturize(n);
    else if (name == WindowDidChangeBackingPropertiesNotification) d->windowDidChangeBackingProperties(n);
}

// --- drawing ----------------------------------------------------------------------------------------------------------------

void Window::drawFrame(const Rect& dirty)
{
    if (!(m_styleMask & WindowStyleMaskTitled) || (m_styleMask & WindowStyleMaskFullSizeContentView))
        return;
    const Rect bar = makeRect(0, m_frame.size.height - titleBarHeight, m_frame.size.width, titleBarHeight);
    if (!NSIntersectsRect(bar, dirty))
        return;
    auto* ctx = GraphicsContext::currentContext();
    if (!ctx)
        return;
    QPainter* p = ctx->painter();
    p->save();
    const QRectF device = p->worldTransform().mapRect(toQt(bar));
    const double scale = ctx->backingScale();
    p->resetTransform();
    QLinearGradient g(device.topLeft(), device.bottomLeft());
    g.setColorAt(0, QColor(236, 236, 236));
    g.setColorAt(1, QColor(214, 214, 214));
    p->fillRect(device, g);
    p->fillRect(QRectF(device.left(), device.bottom() - scale, device.width(), scale), QColor(180, 180, 180));
    QFont font = Font::systemFontOfSize(13)->qfont();
    font.setPixelSize(int(std::lround(13 * scale)));
    p->setFont(font);
    p->setPen(QColor(60, 60, 60));
    QRectF drawn;
    p->drawText(device, Qt::AlignCenter, m_title, &drawn);
    if (detail::drawingRecordActive())
        detail::noteDrawnString(*p, drawn, m_title);
    p->restore();
}

void Window::invalidateBaseRect(const Rect& r)
{
    if (NSIsEmptyRect(r))
        return;
    const Rect clipped = NSIntersectionRect(r, Rect{ZeroPoint, m_frame.size});
    m_dirty = NSUnionRect(m_dirty, clipped);
    // Shown windows repaint through Qt; the application also displays dirty windows before its loop waits.
    if (m_host && m_host->isVisible() && !m_flushDisabled)
        m_host->update(QRectF(clipped.origin.x, m_frame.size.height - NSMaxY(clipped), clipped.size.width, clipped.size.height).toAlignedRect());
}

bool Window::viewsNeedDisplay() const { return !NSIsEmptyRect(m_dirty); }

void Window::setViewsNeedDisplay(bool on)
{
    if (on)
        invalidateBaseRect(Rect{ZeroPoint, m_frame.size});
    else
        m_dirty = ZeroRect;
}

void Window::displayIfNeeded()
{
    if (!NSIsEmptyRect(m_dirty) || !m_backing)
        displayBaseRect(m_backing ? m_dirty : Rect{ZeroPoint, m_frame.size});
}

void Window::display() { displayBaseRect(Rect{ZeroPoint, m_frame.size}); }

void Window::displayBaseRect(const Rect& requested)
{
    // A view that waits while it draws (a synchronous request to another process runs the run loop) lets
    // Qt deliver this window's paint events: they show what is drawn so far and leave the rest dirty for the
    // next pass, instead of drawing the views again into the image being drawn.
    if (m_displaying) {
        m_dirty = NSUnionRect(m_dirty, NSIntersectionRect(requested, Rect{ZeroPoint, m_frame.size}));
        return;
    }
    const double scale = backingScaleFactor();
    const QSize pixels(std::max(1, int(std::ceil(m_frame.size.width * scale))), std::max(1, int(std::ceil(m_frame.size.height * scale))));
    Rect r = requested;
    if (!m_backing || m_backing->size() != pixels) {
        m_backing = std::make_unique<QImage>(pixels, QImage::Format_ARGB32_Premultiplied);
        m_backing->fill(Qt::transparent);
        r = Rect{ZeroPoint, m_frame.size};
    }
    r = NSIntersectionRect(r, Rect{ZeroPoint, m_frame.size});
    if (NSIsEmptyRect(r)) {
        if (NSIsEmptyRect(NSIntersectionRect(m_dirty, Rect{ZeroPoint, m_frame.size})))
            m_dirty = ZeroRect; // marked outside what the window now is: nothing to draw, now or later
        return;
    }
    const QTransform baseToDevice(scale, 0, 0, -scale, 0, m_frame.size.height * scale);
    const QRectF device = baseToDevice.mapRect(toQt(r)).toAlignedRect();
    {
        m_displaying = true;
        struct Done {
            bool& displaying;
            ~Done() { displaying = false; }
        } done{m_displaying};
        QPainter painter(m_backing.get());
        painter.setClipRect(device);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(device, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setWorldTransform(baseToDevice);
        GraphicsContext ctx(&painter, false);
        ctx.setDrawingToScreen(true);
        GraphicsContext::Scope scope(&ctx);
        m_frameView->drawHierarchy(ctx, device);
        drawFocusRing(painter);
    }
    ++m_drawCount;
    // What was marked before the window shrank lies partly outside it now: only the part inside counts,
    // or the window would draw again on every pass for a part that can never be drawn.
    const Rect remaining = NSIntersectionRect(m_dirty, Rect{ZeroPoint, m_frame.size});
    if (NSIsEmptyRect(remaining) || NSContainsRect(r, remaining))
        m_dirty = ZeroRect;
    if (m_host && m_host->isVisible() && !m_flushDisabled)
        m_host->update(QRectF(r.origin.x, m_frame.size.height - NSMaxY(r), r.size.width, r.size.height).toAlignedRect());
}

// The keyboard focus ring: over the part of the key window's first responder that it names, inside the
// view's visible part, so it is drawn again whenever the view is.
void Window::drawFocusRing(QPainter& painter)
{
    auto* view = isKeyWindow() ? dynamic_cast<View*>(m_firstResponder.lock().get()) : nullptr;
    if (!view || view->window() != this || view->isHiddenOrTransparentForAPerson())
        return;
    const Rect ring = NSIntersectionRect(view->focusRingMaskBounds(), view->visibleRect());
    if (NSIsEmptyRect(ring))
        return;
    const QRectF base = toQt(view->convertRectToView(ring, nullptr)).adjusted(1, 1, -1, -1);
    QColor color = Color::keyboardFocusIndicatorColor()->toQt();
    color.setAlphaF(0.85);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(color, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(base, 4, 4);
    painter.restore();
}

QImage Window::renderImage()
{
    displayIfNeeded();
    return m_backing ? *m_backing : QImage();
}

QImage Window::renderScreenImage()
{
    QImage image = renderImage();
    if (m_menuBar && m_menuBarHeight > 0 && !image.isNull()) {
        QPainter painter(&image);
        const double scale = backingScaleFactor();
        painter.scale(scale, scale);
        m_menuBar->render(&painter, m_menuBar->pos());
    }
    return image;
}

bool Window::writePNG(const QString& path)
{
    const QImage img = renderScreenImage();
    return !img.isNull() && img.save(path, "PNG");
}

// --- back end ------------------------------------------------------------------------------------------------------------------

QWidget* Window::qtWidget() const { return m_host.get(); }

void Window::ensureHost()
{
    if (m_host || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    m_host = std::make_unique<detail::WindowHost>(this);
    m_host->setWindowTitle(m_title);
    syncHostGeometry();
}

void Window::syncHostGeometry()
{
    if (!m_host)
        return;
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
    if (m_level >= WindowLevel::Floating)
        flags |= Qt::WindowStaysOnTopHint;
    if (m_styleMask & WindowStyleMaskNonactivatingPanel)
        flags |= Qt::WindowDoesNotAcceptFocus;
    if (m_host->windowFlags() != flags) {
        const bool shown = m_host->isVisible();
        m_host->setWindowFlags(flags);
        if (shown)
            m_host->show();
    }
    m_host->setAttribute(Qt::WA_ShowWithoutActivating, m_styleMask & WindowStyleMaskNonactivatingPanel);
    m_host->setWindowOpacity(m_alpha);
    m_host->setGeometryFromWindow(toQt(Screen::toQtGlobal(m_frame)).toRect());
}

// --- toolbar ---------------------------------------------------------------------------------------------------

void layoutToolbarView(View* view); // Toolbar.cpp

void Window::setToolbar(const Ref<Toolbar>& toolbar)
{
    if (toolbar == m_toolbar)
        return;
    if (m_toolbar) {
        if (auto* v = m_toolbar->toolbarView(); v->superview())
            v->removeFromSuperview();
        m_toolbar->setWindow(nullptr);
    }
    m_toolbar = toolbar;
    if (m_toolbar)
        m_toolbar->setWindow(this);
    toolbarDidChange();
}

void Window::toggleToolbarShown(const ObjectRef&)
{
    if (m_toolbar)
        m_toolbar->setVisible(!m_toolbar->isVisible());
}

void Window::setFrameExtraHeight(double& extra, double height)
{
    if (height == extra)
        return;
    const ResizeScope resizing(m_resizing);
    // Keep the content's size and the window's top edge.
    const Rect content = contentRectForFrameRect(m_frame);
    extra = height;
    const Rect f = frameRectForContentRect(Rect{content.origin, content.size});
    setFrame(makeRect(m_frame.origin.x, NSMaxY(m_frame) - f.size.height, f.size.width, f.size.height), true);
    if (m_contentView)
        m_contentView->setFrame(contentRectForFrameRect(Rect{ZeroPoint, m_frame.size}));
}

void Window::toolbarDidChange()
{
    setFrameExtraHeight(m_toolbarHeight, m_toolbar ? m_toolbar->height() : 0);
    if (!m_toolbar)
        return;
    View* bar = m_toolbar->toolbarView();
    if (m_toolbarHeight <= 0) {
        if (bar->superview())
            bar->removeFromSuperview();
        return;
    }
    const Rect content = contentRectForFrameRect(Rect{ZeroPoint, m_frame.size});
    bar->setFrame(makeRect(0, NSMaxY(content), m_frame.size.width, m_toolbarHeight));
    if (!bar->superview())
        m_frameView->addSubview(Ref<View>(std::dynamic_pointer_cast<View>(bar->weak_from_this().lock())));
    layoutToolbarView(bar);
    invalidateBaseRect(Rect{ZeroPoint, m_frame.size});
}

// --- menu bar --------------------------------------------------------------------------------------------------

void Window::updateMenuBar()
{
    auto app = Application::sharedApplicationIfExists();
    const Ref<Menu> mainMenu = app ? app->mainMenu() : nullptr;
    const bool wanted = mainMenu && m_host && (m_styleMask & WindowStyleMaskTitled) &&
                        !(m_styleMask & WindowStyleMaskFullSizeContentView) && !isSheet() && !m_parent &&
                        !dynamic_cast<const Panel*>(this);
    if (wanted && !m_menuBar)
        m_menuBar = new detail::MenuBar(this, m_host.get());
    double height = 0;
    if (m_menuBar) {
        if (wanted) {
            m_menuBar->setMainMenu(mainMenu);
            height = m_menuBar->heightInWindow();
        }
        m_menuBar->setVisible(height > 0);
    }
    setFrameExtraHeight(m_menuBarHeight, height);
    if (m_toolbar)
        toolbarDidChange();
    layoutMenuBar();
}

void Window::layoutMenuBar()
{
    if (m_menuBar && m_menuBarHeight > 0)
        m_menuBar->setGeometry(0, int(titleBarHeight), int(std::ceil(m_frame.size.width)), int(m_menuBarHeight));
}

QMenuBar* Window::menuBarWidget() const { return m_menuBar && m_menuBarHeight > 0 ? m_menuBar : nullptr; }

} // namespace NS
