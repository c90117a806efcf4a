#include "appkit/InputSource.h"

#include "appkit/X11Keys.h"

#include "foundation/RunLoop.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QHash>
#include <cstddef>
#include <deque>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <xcb/xproto.h>

#include "appkit/X11RawInput.h"

namespace NS::detail {
namespace {

// An XInput2 device event (the pointer's button presses and releases Qt takes) as xcb hands it: the 32
// bytes of the wire's head, the full sequence number xcb puts in after them, then the rest of the event.
struct XIDeviceEventFromXcb {
    std::uint8_t responseType;
    std::uint8_t extension;
    std::uint16_t sequence;
    std::uint32_t length;
    std::uint16_t eventType;
    std::uint16_t deviceID;
    std::uint32_t time;
    std::uint32_t detail;
    std::uint32_t root;
    std::uint32_t event;
    std::uint32_t child;
    std::uint32_t fullSequence;
    std::int32_t rootX, rootY, eventX, eventY;
    std::uint16_t buttonsLength;
    std::uint16_t valuatorsLength;
    std::uint16_t sourceID;
};
static_assert(offsetof(XIDeviceEventFromXcb, sourceID) == 56);

enum class Kind : std::uint8_t { Key, Button };

class InputSourceTracker final : public QAbstractNativeEventFilter {
public:
    bool open()
    {
        m_display = openRawInputDisplay({XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease}, &m_opcode);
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
        if (kind == XCB_KEY_PRESS || kind == XCB_KEY_RELEASE) {
            const auto* key = static_cast<const xcb_key_press_event_t*>(message);
            classifyCore({Kind::Key, kind == XCB_KEY_PRESS, key->detail, key->time, {}}, event->response_type & 0x80);
        } else if (kind == XCB_BUTTON_PRESS || kind == XCB_BUTTON_RELEASE) {
            const auto* button = static_cast<const xcb_button_press_event_t*>(message);
            classifyCore({Kind::Button, kind == XCB_BUTTON_PRESS, button->detail, button->time, {}}, event->response_type & 0x80);
        } else if (kind == XCB_GE_GENERIC) {
            // The server refuses to send generic events for a client, so these come from a device, which
            // the event names itself.
            const auto* device = static_cast<const XIDeviceEventFromXcb*>(message);
            if (device->extension != m_opcode || (device->eventType != XI_ButtonPress && device->eventType != XI_ButtonRelease))
                return false;
            Entry entry{Kind::Button, device->eventType == XI_ButtonPress, device->detail, device->time, {}};
            nameDevice(entry.source, device->sourceID);
            remember(entry);
        }
        return false;
    }

    std::optional<InputSource> lookUp(Kind kind, bool press, std::uint32_t code, std::uint32_t time) const
    {
        for (auto it = m_classified.rbegin(); it != m_classified.rend(); ++it)
            if (it->kind == kind && it->press == press && it->code == code && it->time == time)
                return it->source;
        return std::nullopt;
    }

private:
    struct Entry {
        Kind kind;
        bool press;
        std::uint32_t code; // key code or button
        std::uint32_t time;
        InputSource source;
    };
    struct Raw {
        Kind kind;
        bool press;
        std::uint32_t code;
        std::uint32_t time;
        int sourceDevice;
    };

    // A core key or button event: sent by a client, else the device of its raw event.
    void classifyCore(Entry entry, bool sent)
    {
        entry.source.sentByClient = sent;
        // The raw event was written to our connection no later than the core one to Qt's; a round trip
        // makes sure it has been read.
        int device = drainFor(entry);
        if (device < 0 && !sent) {
            XSync(m_display, False);
            device = drainFor(entry);
        }
        if (device >= 0) {
            nameDevice(entry.source, device);
            // The server repeats a held key without raw events: the repeats come from the device that
            // pressed it, until that device releases it.
            if (entry.kind == Kind::Key) {
                if (entry.press)
                    m_held.insert(entry.code, entry.source);
                else
                    m_held.remove(entry.code);
            }
        } else if (sent) {
            entry.source.synthesized = true;
        } else if (auto held = m_held.constFind(entry.code); entry.kind == Kind::Key && held != m_held.constEnd()) {
            entry.source.deviceName = held->deviceName;
            entry.source.synthesized = held->synthesized;
        } else {
            entry.source.synthesized = true; // no device to name: not known to be typed
        }
        remember(entry);
    }

    void nameDevice(InputSource& source, int device)
    {
        if (!m_names.contains(device))
            readDeviceNames();
        source.deviceName = m_names.value(device);
        source.synthesized = source.deviceName.isEmpty() || source.deviceName.contains(u"XTEST");
    }

    void remember(const Entry& entry)
    {
        m_classified.push_back(entry);
        if (m_classified.size() > 64)
            m_classified.pop_front();
    }

    // Reads what our connection has, keeping the latest raw key and button events (the whole screen's
    // arrive here, so the loop reads them as they come and only a few are kept).
    void drain()
    {
        readRawInputEvents(m_display, m_opcode, [this](int t, const XIRawEvent& raw) {
            if (t != XI_RawKeyPress && t != XI_RawKeyRelease && t != XI_RawButtonPress && t != XI_RawButtonRelease)
                return;
            const bool key = t == XI_RawKeyPress || t == XI_RawKeyRelease;
            m_raw.push_back({key ? Kind::Key : Kind::Button, t == XI_RawKeyPress || t == XI_RawButtonPress,
                             std::uint32_t(raw.detail), std::uint32_t(raw.time), raw.sourceid});
            if (m_raw.size() > 64)
                m_raw.pop_front();
        });
    }

    // The source device of the raw event that matches `entry` (forgetting it), or -1.
    int drainFor(const Entry& entry)
    {
        drain();
        for (auto it = m_raw.begin(); it != m_raw.end(); ++it)
            if (it->kind == entry.kind && it->press == entry.press && it->code == entry.code && it->time == entry.time) {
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
    QHash<std::uint32_t, InputSource> m_held; // keys held down, by key code: the source of their press
    Ref<FileDescriptorSource> m_source;
};

InputSourceTracker* g_tracker = nullptr;
bool g_tried = false;
std::optional<QString> g_ownKeyboard; // see KeyboardDeviceScope
std::optional<QString> g_ownPointer;  // see PointerDeviceScope

// The X button number of a Qt button (the server's numbering, which Qt's xcb platform translates).
std::uint32_t xButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 1;
    case Qt::MiddleButton:
        return 2;
    case Qt::RightButton:
        return 3;
    case Qt::BackButton:
        return 8;
    case Qt::ForwardButton:
        return 9;
    default:
        for (int n = 3; n <= 24; ++n)
            if (button == Qt::MouseButton(Qt::ExtraButton3 << (n - 3)))
                return std::uint32_t(n + 7);
        return 0;
    }
}

std::optional<InputSource> ownDevice(const std::optional<QString>& name)
{
    if (!name)
        return std::nullopt;
    InputSource source;
    source.deviceName = *name;
    return source;
}

} // namespace

bool startInputSourceTracking()
{
    if (g_tried)
        return g_tracker != nullptr;
    if (!qGuiApp || QGuiApplication::platformName() != u"xcb")
        return false;
    g_tried = true;
    auto* tracker = new InputSourceTracker; // lives for the process, like Qt's connection
    if (!tracker->open()) {
        delete tracker;
        return false;
    }
    qGuiApp->installNativeEventFilter(tracker);
    g_tracker = tracker;
    return true;
}

KeyboardDeviceScope::KeyboardDeviceScope(const QString& deviceName) : m_previous(g_ownKeyboard) { g_ownKeyboard = deviceName; }
KeyboardDeviceScope::~KeyboardDeviceScope() { g_ownKeyboard = m_previous; }
PointerDeviceScope::PointerDeviceScope(const QString& deviceName) : m_previous(g_ownPointer) { g_ownPointer = deviceName; }
PointerDeviceScope::~PointerDeviceScope() { g_ownPointer = m_previous; }

std::optional<InputSource> keySourceFor(bool press, std::uint32_t keycode, std::uint64_t serverTime)
{
    if (g_ownKeyboard)
        return ownDevice(g_ownKeyboard);
    if (!g_tracker)
        return std::nullopt;
    return g_tracker->lookUp(Kind::Key, press, keycode, std::uint32_t(serverTime));
}

std::optional<InputSource> buttonSourceFor(bool press, Qt::MouseButton button, std::uint64_t serverTime)
{
    if (g_ownPointer)
        return ownDevice(g_ownPointer);
    if (!g_tracker)
        return std::nullopt;
    return g_tracker->lookUp(Kind::Button, press, xButton(button), std::uint32_t(serverTime));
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
