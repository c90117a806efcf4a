#include "appkit/Drawer.h"

#include "appkit/View.h"

#include <utility>

namespace NS {

NS_DEFINE_CLASS(DrawerWindow, 0)
NS_DEFINE_CLASS(Drawer, 0)

namespace {
DrawerWindow::SendEventHook s_sendEventHook = nullptr;
} // namespace

DrawerWindow::DrawerWindow() : Window(makeRect(0, 0, 200, 200), WindowStyleMaskBorderless) {}

DrawerWindow::DrawerWindow(const Rect& contentRect) : Window(contentRect, WindowStyleMaskBorderless) {}

void DrawerWindow::sendEvent(const Ref<Event>& event)
{
    if (s_sendEventHook)
        s_sendEventHook(this, event, [&] { Window::sendEvent(event); });
    else
        Window::sendEvent(event);
}

DrawerWindow::SendEventHook DrawerWindow::setSendEventHook(SendEventHook hook) { return std::exchange(s_sendEventHook, hook); }

Drawer::Drawer(Size contentSize, RectEdge preferredEdge) : m_contentSize(contentSize), m_edge(preferredEdge) {}

Drawer::~Drawer()
{
    if (m_window && m_state == DrawerState::Open) {
        if (auto parent = m_parent.lock())
            parent->removeChildWindow(m_window);
        m_window->orderOut(nullptr);
    }
}

Ref<DrawerWindow> Drawer::drawerWindow() const
{
    if (!m_window) {
        m_window = make<DrawerWindow>(makeRect(0, 0, m_contentSize.width, m_contentSize.height));
        m_window->setDrawer(std::static_pointer_cast<Drawer>(const_cast<Drawer*>(this)->self()));
    }
    return m_window;
}

void Drawer::setParentWindow(const Ref<Window>& window)
{
    if (window == m_parent.lock())
        return;
    close();
    m_parent = window;
}

Ref<View> Drawer::contentView() const { return drawerWindow()->contentView(); }

void Drawer::setContentView(const Ref<View>& view) { drawerWindow()->setContentView(view); }

void Drawer::setContentSize(Size size)
{
    m_contentSize = size;
    if (m_state == DrawerState::Open)
        drawerWindow()->setFrame(drawerFrame(), true);
    else
        drawerWindow()->setContentSize(size);
}

Rect Drawer::drawerFrame() const
{
    auto parent = m_parent.lock();
    const Rect p = parent ? parent->frame() : ZeroRect;
    switch (m_edge) {
    case RectEdge::MinX: return makeRect(p.origin.x - m_contentSize.width, p.origin.y, m_contentSize.width, p.size.height);
    case RectEdge::MaxX: return makeRect(NSMaxX(p), p.origin.y, m_contentSize.width, p.size.height);
    case RectEdge::MinY: return makeRect(p.origin.x, p.origin.y - m_contentSize.height, p.size.width, m_contentSize.height);
    case RectEdge::MaxY: return makeRect(p.origin.x, NSMaxY(p), p.size.width, m_contentSize.height);
    }
    return p;
}

void Drawer::open()
{
    auto parent = m_parent.lock();
    if (!parent || m_state == DrawerState::Open)
        return;
    auto w = drawerWindow();
    w->setFrame(drawerFrame(), true);
    parent->addChildWindow(w, 1);
    w->orderFront(nullptr);
    m_state = DrawerState::Open;
}

void Drawer::close()
{
    if (m_state != DrawerState::Open)
        return;
    auto w = drawerWindow();
    if (auto parent = m_parent.lock())
        parent->removeChildWindow(w);
    w->orderOut(nullptr);
    m_state = DrawerState::Closed;
}

void Drawer::toggle(const ObjectRef&)
{
    if (m_state == DrawerState::Open)
        close();
    else
        open();
}

ActionHandler Drawer::actionHandler(const QString& action)
{
    if (action == u"open:")
        return [this](const ObjectRef&) { open(); };
    if (action == u"close:")
        return [this](const ObjectRef&) { close(); };
    if (action == u"toggle:")
        return bindAction(this, &Drawer::toggle);
    return Responder::actionHandler(action);
}

} // namespace NS
