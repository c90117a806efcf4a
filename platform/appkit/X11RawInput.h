#pragma once
// Reading the raw XInput2 events of a connection made by openRawInputDisplay (private to the AppKit layer's X11
// code). It includes Xlib: a source that includes it must also include <X11/...> itself, which keeps that
// source out of the unity batches (Xlib's macros would reach the sources after it).

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace NS::detail {
// Hands each raw event queued on `display` to handle(type, const XIRawEvent&), then frees it; other events are
// read and dropped.
template <class Handle> void readRawInputEvents(Display* display, int opcode, Handle&& handle)
{
    while (XPending(display) > 0) {
        XEvent ev;
        XNextEvent(display, &ev);
        XGenericEventCookie* cookie = &ev.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(display, cookie))
            continue;
        handle(cookie->evtype, *static_cast<const XIRawEvent*>(cookie->data));
        XFreeEventData(display, cookie);
    }
}
} // namespace NS::detail
