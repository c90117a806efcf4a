#pragma once
// Drawers: a borderless window that slides out from one edge of its parent window and stays attached to it
// (a child window while open). The drawer window's parentWindow() is the drawer's parent window while the
// drawer is open; events reach it through DrawerWindow::sendEvent, which a start-up hook may wrap. Opening
// and closing are immediate (there is no slide animation here), so the state is only ever Closed or Open.

#include "appkit/Responder.h"
#include "appkit/Window.h"

#include <functional>

namespace NS {

class Drawer;

enum class DrawerState { Closed = 0, Opening = 1, Open = 2, Closing = 3 };

class DrawerWindow : public Window {
    NS_OBJECT(DrawerWindow, Window)
public:
    DrawerWindow();
    explicit DrawerWindow(const Rect& contentRect);
    Ref<Drawer> drawer() const { return m_drawer.lock(); }
    void setDrawer(const Ref<Drawer>& drawer) { m_drawer = drawer; }

    void sendEvent(const Ref<Event>& event) override;
    // One process-wide replacement of the event delivery of drawer windows (a category's method exchange);
    // `platform` delivers the event as usual. Answers the hook it replaced; nullptr removes it.
    using SendEventHook = void (*)(DrawerWindow* window, const Ref<Event>& event, const std::function<void()>& platform);
    static SendEventHook setSendEventHook(SendEventHook hook);

private:
    Weak<Drawer> m_drawer;
};

class Drawer : public Responder {
    NS_OBJECT(Drawer, Responder)
public:
    explicit Drawer(Size contentSize = Size{200, 200}, RectEdge preferredEdge = RectEdge::MaxX);
    ~Drawer() override;

    Ref<Window> parentWindow() const { return m_parent.lock(); }
    // Closes the drawer first when it is open on another window.
    void setParentWindow(const Ref<Window>& window);
    Ref<View> contentView() const;
    void setContentView(const Ref<View>& view);
    Size contentSize() const { return m_contentSize; }
    void setContentSize(Size size);
    RectEdge preferredEdge() const { return m_edge; }
    void setPreferredEdge(RectEdge edge) { m_edge = edge; }
    RectEdge edge() const { return m_edge; }
    DrawerState state() const { return m_state; }
    // The drawer's window, made on first use.
    Ref<DrawerWindow> drawerWindow() const;

    // Opening needs a parent window; without one nothing happens.
    void open();
    void close();
    void open(const ObjectRef& sender) { (void)sender; open(); }
    void close(const ObjectRef& sender) { (void)sender; close(); }
    void toggle(const ObjectRef& sender);
    ActionHandler actionHandler(const QString& action) override;

private:
    Rect drawerFrame() const;
    Weak<Window> m_parent;
    Size m_contentSize;
    RectEdge m_edge;
    DrawerState m_state = DrawerState::Closed;
    mutable Ref<DrawerWindow> m_window;
};

} // namespace NS
