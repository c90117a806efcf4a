#pragma once
// Window controllers. A window controller owns its window, follows it in the responder chain, and loads it
// on first use (loadWindow: override it, or let the nib loader installed by the interface layer build it).

#include "appkit/Responder.h"
#include "appkit/Window.h"

#include <functional>

namespace NS {

class View;

class WindowController : public Responder, public WindowDelegate {
    NS_OBJECT(WindowController, Responder)
public:
    WindowController();
    explicit WindowController(const Ref<Window>& window);
    explicit WindowController(const QString& windowNibName, const ObjectRef& owner = nullptr);
    ~WindowController() override;

    QString windowNibName() const { return m_nibName; }
    ObjectRef owner() const { return m_owner.lock(); }
    // Loads the window when needed (loadWindow, then windowDidLoad).
    Ref<Window> window();
    void setWindow(const Ref<Window>& window);
    bool isWindowLoaded() const { return bool(m_window); }
    virtual void loadWindow();
    virtual void windowWillLoad() {}
    virtual void windowDidLoad() {}
    void showWindow(const ObjectRef& sender);
    void close();
    bool shouldCascadeWindows() const { return m_cascade; }
    void setShouldCascadeWindows(bool on) { m_cascade = on; }
    QString windowFrameAutosaveName() const { return m_autosaveName; }
    void setWindowFrameAutosaveName(const QString& name);

    // Builds the window of a nib name; installed by the interface-file loader.
    using NibWindowLoader = std::function<Ref<Window>(WindowController& controller, const QString& nibName)>;
    static void setNibWindowLoader(NibWindowLoader loader);

    ActionHandler actionHandler(const QString& action) override;

private:
    Ref<Window> m_window;
    QString m_nibName;
    Weak<Object> m_owner;
    bool m_cascade = true;
    QString m_autosaveName;
};

} // namespace NS
