#include "appkit/Event.h"

#include "appkit/TrackingArea.h"
#include "appkit/Window.h"

#include <atomic>
#include <mutex>

namespace NS {

NS_DEFINE_CLASS_NAMED(Event, "NSEvent", 0)

namespace {
std::mutex g_stateMutex;
std::uint64_t g_flags = 0;
unsigned g_buttons = 0;
Point g_mouse;

// The fields every kind of event has.
Event::Fields commonFields(EventType type, Point location, std::uint64_t flags, double timestamp,
                           const Ref<Window>& window)
{
    Event::Fields f;
    f.type = type;
    f.location = location;
    f.modifierFlags = flags;
    f.timestamp = timestamp;
    f.window = window;
    return f;
}
} // namespace

Ref<Event> Event::make(const Fields& f)
{
    auto e = NS::make<Event>();
    e->m_type = f.type;
    e->m_flags = f.modifierFlags;
    e->m_timestamp = f.timestamp;
    e->m_window = f.window;
    e->m_windowNumber = f.window ? f.window->windowNumber() : 0;
    e->m_location = f.location;
    e->m_clickCount = f.clickCount;
    e->m_button = f.buttonNumber;
    e->m_pressure = f.pressure;
    e->m_characters = f.characters;
    e->m_charactersIgnoringModifiers = f.charactersIgnoringModifiers;
    e->m_keyCode = f.keyCode;
    e->m_repeat = f.isARepeat;
    e->m_dx = f.deltaX;
    e->m_dy = f.deltaY;
    e->m_precise = f.precise;
    e->m_magnification = f.magnification;
    e->m_phase = f.phase;
    e->m_trackingArea = f.trackingArea;
    e->m_subtype = f.subtype;
    e->m_data1 = f.data1;
    e->m_data2 = f.data2;
    e->m_hardware = f.fromHardware;
    e->m_hasOrigin = f.hasWindowSystemOrigin;
    e->m_sourceState = f.sourceState;
    e->m_sourceDevice = f.sourceDeviceName;
    e->m_sentByClient = f.sentByClient;
    e->m_sourcePID = f.sourceProcessID;
    return e;
}

Ref<Event> Event::mouseEventWithType(EventType type, Point location, std::uint64_t flags, double timestamp,
                                     const Ref<Window>& window, int clickCount, float pressure)
{
    Fields f = commonFields(type, location, flags, timestamp, window);
    f.clickCount = clickCount;
    f.pressure = pressure;
    f.buttonNumber = (type == EventType::RightMouseDown || type == EventType::RightMouseUp || type == EventType::RightMouseDragged) ? 1
                     : (type == EventType::OtherMouseDown || type == EventType::OtherMouseUp || type == EventType::OtherMouseDragged) ? 2
                                                                                                                                         : 0;
    return make(f);
}

Ref<Event> Event::keyEventWithType(EventType type, Point location, std::uint64_t flags, double timestamp,
                                   const Ref<Window>& window, const QString& characters,
                                   const QString& charactersIgnoringModifiers, bool isARepeat, std::uint16_t keyCode)
{
    Fields f = commonFields(type, location, flags, timestamp, window);
    f.characters = characters;
    f.charactersIgnoringModifiers = charactersIgnoringModifiers;
    f.isARepeat = isARepeat;
    f.keyCode = keyCode;
    return make(f);
}

Ref<Event> Event::enterExitEventWithType(EventType type, Point location, std::uint64_t flags, double timestamp,
                                         const Ref<Window>& window, const Ref<TrackingArea>& area)
{
    Fields f = commonFields(type, location, flags, timestamp, window);
    f.trackingArea = area;
    return make(f);
}

Ref<Event> Event::otherEventWithType(EventType type, Point location, std::uint64_t flags, double timestamp,
                                     const Ref<Window>& window, short subtype, std::int64_t data1, std::int64_t data2)
{
    Fields f = commonFields(type, location, flags, timestamp, window);
    f.subtype = subtype;
    f.data1 = data1;
    f.data2 = data2;
    return make(f);
}

Ref<Event> Event::scrollWheelEvent(Point location, std::uint64_t flags, double timestamp, const Ref<Window>& window,
                                   double deltaX, double deltaY, bool precise)
{
    Fields f = commonFields(EventType::ScrollWheel, location, flags, timestamp, window);
    f.deltaX = deltaX;
    f.deltaY = deltaY;
    f.precise = precise;
    return make(f);
}

Ref<Event> Event::gestureEvent(EventType type, Point location, std::uint64_t flags, double timestamp,
                               const Ref<Window>& window, double magnification, EventPhase phase)
{
    Fields f = commonFields(type, location, flags, timestamp, window);
    f.magnification = magnification;
    f.phase = phase;
    return make(f);
}

std::uint64_t Event::modifierFlagsNow()
{
    std::lock_guard lock(g_stateMutex);
    return g_flags;
}
unsigned Event::pressedMouseButtons()
{
    std::lock_guard lock(g_stateMutex);
    return g_buttons;
}
Point Event::mouseLocation()
{
    std::lock_guard lock(g_stateMutex);
    return g_mouse;
}
void Event::setCurrentInputState(std::uint64_t flags, unsigned buttons, Point screenLocation)
{
    std::lock_guard lock(g_stateMutex);
    g_flags = flags;
    g_buttons = buttons;
    g_mouse = screenLocation;
}

int Event::buttonNumber() const { return m_button; }

QVariant Event::userData() const
{
    auto area = m_trackingArea.lock();
    return area ? QVariant(area->userInfo()) : QVariant();
}

bool Event::isMouseEvent() const
{
    switch (m_type) {
    case EventType::LeftMouseDown: case EventType::LeftMouseUp: case EventType::RightMouseDown:
    case EventType::RightMouseUp: case EventType::MouseMoved: case EventType::LeftMouseDragged:
    case EventType::RightMouseDragged: case EventType::OtherMouseDown: case EventType::OtherMouseUp:
    case EventType::OtherMouseDragged: case EventType::ScrollWheel:
        return true;
    default:
        return false;
    }
}

QString Event::description() const
{
    return QStringLiteral("NSEvent: type=%1 loc=%2 flags=0x%3 win=%4 clickCount=%5 chars=\"%6\" keyCode=%7")
        .arg(unsigned(m_type))
        .arg(NSStringFromPoint(m_location))
        .arg(QString::number(m_flags, 16))
        .arg(m_windowNumber)
        .arg(m_clickCount)
        .arg(m_characters)
        .arg(m_keyCode);
}

} // namespace NS
