#include "appkit/KeySource.h"

#include "appkit/X11Keys.h"

#include "foundation/RunLoop.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QHash>
#include <deque>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <xcb/xproto.h>

namespace NS::detail {
namespace {

class KeySourceTracker final : public QAbstractNativeEventFilter {
public:
    bool open()
    {
        m_display = openRawInputDisplay({XI_RawKeyPress, XI_RawKeyRelease}, &m_opcode);
        if (!m_display)
            return false;
        readDeviceNames();
        m_source = RunLoop::main()->addFileDescriptor(ConnectionNumber(m_display), FileDescriptorEvent::Readable,
                                                      {RunLoopCommonModes}, [this](int, FileDescriptorEvents) { drain(); });
        return true;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const std::uint8_t kind = event->response_type & 0x7F;
        if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE)
            return false;
        const auto* key = static_cast<const xcb_key_press_event_t*>(message);
        Entry entry{kind == XCB_KEY_PRESS, key->detail, key->time, {}};
        entry.source.sentByClient = (event->response_type & 0x80) != 0;
        // The raw event was written to our connection no later than the core one to Qt's; a round trip
        // makes sure it has been read.
        int device = drainFor(entry);
        if (device < 0 && !entry.source.sentByClient) {
            XSync(m_display, False);
            device = drainFor(entry);
        }
        if (device >= 0) {
            if (!m_names.contains(device))
                readDeviceNames();
            entry.source.deviceName = m_names.value(device);
            entry.source.synthesized = entry.source.deviceName.contains(u"XTEST");
            // The server repeats a held key without raw events: the repeats come from the device that
            // pressed it, until that device releases it.
            if (entry.press)
                m_held.insert(entry.keycode, entry.source);
            else
                m_held.remove(entry.keycode);
        } else if (entry.source.sentByClient) {
            entry.source.synthesized = true;
        } else if (auto held = m_held.constFind(entry.keycode); held != m_held.constEnd()) {
            entry.source.deviceName = held->deviceName;
            entry.source.synthesized = held->synthesized;
        } else {
            entry.source.synthesized = true; // no device to name: not known to be typed
        }
        m_classified.push_back(entry);
        if (m_classified.size() > 64)
            m_classified.pop_front();
        return false;
    }

    std::optional<KeySource> lookUp(bool press, std::uint32_t keycode, std::uint32_t time) const
    {
        for (auto it = m_classified.rbegin(); it != m_classified.rend(); ++it)
            if (it->press == press && it->keycode == keycode && it->time == time)
                return it->source;
        return std::nullopt;
    }

private:
    struct Entry {
        bool press;
        std::uint32_t keycode;
        std::uint32_t time;
        KeySource source;
    };
    struct Raw {
        bool press;
        std::uint32_t keycode;
        std::uint32_t time;
        int sourceDevice;
    };

    // Reads what our connection has, keeping the latest raw key events (the whole screen's keys arrive here,
    // so the loop reads them as they come and only a few are kept).
    void drain()
    {
        while (XPending(m_display) > 0) {
            XEvent ev;
            XNextEvent(m_display, &ev);
            XGenericEventCookie* cookie = &ev.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != m_opcode || !XGetEventData(m_display, cookie))
                continue;
            if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                m_raw.push_back({cookie->evtype == XI_RawKeyPress, std::uint32_t(raw->detail), std::uint32_t(raw->time),
                                 raw->sourceid});
                if (m_raw.size() > 64)
                    m_raw.pop_front();
            }
            XFreeEventData(m_display, cookie);
        }
    }

    // The source device of the raw event that matches `entry` (forgetting it), or -1.
    int drainFor(const Entry& entry)
    {
        drain();
        for (auto it = m_raw.begin(); it != m_raw.end(); ++it)
            if (it->press == entry.press && it->keycode == entry.keycode && it->time == entry.time) {
                const int device = it->sourceDevice;
                m_raw.erase(it);
                return device;
            }
        return -1;
    }

    void readDeviceNames()
    {
        int count = 0;
        XIDeviceInfo* info = XIQueryDevice(m_display, XIAllDevices, &count);
        m_names.clear();
        for (int i = 0; i < count; ++i)
            m_names.insert(info[i].deviceid, QString::fromUtf8(info[i].name));
        if (info)
            XIFreeDeviceInfo(info);
    }

    Display* m_display = nullptr;
    int m_opcode = 0;
    QHash<int, QString> m_names;
    std::deque<Raw> m_raw;
    std::deque<Entry> m_classified;
    QHash<std::uint32_t, KeySource> m_held; // keys held down, by key code: the source of their press
    Ref<FileDescriptorSource> m_source;
};

KeySourceTracker* g_tracker = nullptr;
bool g_tried = false;
std::optional<QString> g_ownDevice; // see KeyboardDeviceScope

} // namespace

bool startKeySourceTracking()
{
    if (g_tried)
        return g_tracker != nullptr;
    if (!qGuiApp || QGuiApplication::platformName() != u"xcb")
        return false;
    g_tried = true;
    auto* tracker = new KeySourceTracker; // lives for the process, like Qt's connection
    if (!tracker->open()) {
        delete tracker;
        return false;
    }
    qGuiApp->installNativeEventFilter(tracker);
    g_tracker = tracker;
    return true;
}

KeyboardDeviceScope::KeyboardDeviceScope(const QString& deviceName) : m_previous(g_ownDevice) { g_ownDevice = deviceName; }
KeyboardDeviceScope::~KeyboardDeviceScope() { g_ownDevice = m_previous; }

std::optional<KeySource> keySourceFor(bool press, std::uint32_t keycode, std::uint64_t serverTime)
{
    if (g_ownDevice) {
        KeySource source;
        source.deviceName = *g_ownDevice;
        return source;
    }
    if (!g_tracker)
        return std::nullopt;
    return g_tracker->lookUp(press, keycode, std::uint32_t(serverTime));
}

_XDisplay* openRawInputDisplay(std::initializer_list<int> types, int* opcode)
{
    QByteArray name;
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr; x11 && x11->display())
        name = DisplayString(x11->display());
    Display* display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData()); // null: $DISPLAY
    if (!display)
        return nullptr;
    int event = 0, error = 0, major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
        XCloseDisplay(display);
        return nullptr;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type : types)
        XISetMask(bits, type);
    XIEventMask mask{XIAllDevices, int(sizeof bits), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);
    return display;
}

} // namespace NS::detail
