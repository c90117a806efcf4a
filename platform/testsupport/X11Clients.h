#pragma once
// What the X11 parts of the tests do beside the program under test: wait on the main run loop for the X
// server's answer, and act as another program whose window takes the input focus. Only for test programs that
// link X11 and the foundation library; include it after every Qt header (X11's macros clash with Qt's names).

#include "foundation/Date.h"
#include "foundation/RunLoop.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <X11/Xlib.h>

namespace fwtest {

// Runs the main loop on the real clock (the X server's events come on it) until `done` answers true or ten
// seconds have passed; answers `done()`.
template <class Predicate> bool runMainLoopUntil(Predicate done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000)
        NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::dateWithTimeIntervalSinceNow(0.02));
    return done();
}

// Gives our own shown window the input focus, as a click of the user would, and waits until Qt sees it
// there; answers whether it did.
inline bool focusOwnWindow(Display* x, QWidget* widget)
{
    if (!widget || !runMainLoopUntil([&] { return widget->windowHandle() && widget->windowHandle()->isExposed(); }))
        return false;
    XSetInputFocus(x, ::Window(widget->winId()), RevertToParent, CurrentTime);
    XSync(x, False);
    return runMainLoopUntil([&] { return QGuiApplication::focusWindow() == widget->windowHandle(); });
}

// A window of another X client (its own connection `other`) that takes the input focus, as the window of
// another program does when the user switches to it.
inline ::Window focusForeignWindow(Display* other)
{
    const ::Window w = XCreateSimpleWindow(other, DefaultRootWindow(other), 500, 380, 100, 80, 0, 0, 0);
    XMapRaised(other, w);
    XSync(other, False); // no window manager: mapped once the server has the request
    XSetInputFocus(other, w, RevertToPointerRoot, CurrentTime);
    XSync(other, False);
    return w;
}

} // namespace fwtest
