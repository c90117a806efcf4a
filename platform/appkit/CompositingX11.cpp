#include "appkit/Compositing.h"

#include <QByteArray>
#include <QGuiApplication>

// X11 last: its macros clash with Qt's names.
#include <X11/Xlib.h>

namespace NS {

namespace {

std::optional<bool>& testingAnswer()
{
    static std::optional<bool> answer;
    return answer;
}

// A connection of its own, so the question never waits behind the toolkit's event handling.
bool x11SelectionHasOwner()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    const bool owned = selection != None && XGetSelectionOwner(display, selection) != None;
    XCloseDisplay(display);
    return owned;
}

} // namespace

bool windowSystemComposites()
{
    if (testingAnswer())
        return *testingAnswer();
    if (!qGuiApp)
        return false;
    const QString platform = QGuiApplication::platformName();
    if (platform == u"xcb")
        return x11SelectionHasOwner();
    return platform.startsWith(u"wayland");
}

void setWindowSystemCompositesForTesting(std::optional<bool> composites)
{
    testingAnswer() = composites;
}

} // namespace NS
