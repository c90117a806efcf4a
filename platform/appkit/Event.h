#pragma once
// Events with the platform's numbers: event types, masks, modifier bits, key codes and characters. Events
// are immutable objects; the factories make synthetic ones (tests, nested tracking loops), and the Qt
// back end makes them from Qt's input events (see Window). Locations are in the window's base coordinates
// (y up from the bottom-left of the window frame) or, without a window, in screen coordinates.

#include "appkit/Geometry.h"
#include "appkit/KeyCodes.h"
#include "foundation/Object.h"

#include <cstdint>

namespace NS {

class Window;
class TrackingArea;

enum class EventType : unsigned {
    LeftMouseDown = 1, LeftMouseUp = 2, RightMouseDown = 3, RightMouseUp = 4, MouseMoved = 5,
    LeftMouseDragged = 6, RightMouseDragged = 7, MouseEntered = 8, MouseExited = 9, KeyDown = 10, KeyUp = 11,
    FlagsChanged = 12, AppKitDefined = 13, SystemDefined = 14, ApplicationDefined = 15, Periodic = 16,
    CursorUpdate = 17, Rotate = 18, BeginGesture = 19, EndGesture = 20, ScrollWheel = 22, TabletPoint = 23,
    TabletProximity = 24, OtherMouseDown = 25, OtherMouseUp = 26, OtherMouseDragged = 27, Gesture = 29,
    Magnify = 30, Swipe = 31, SmartMagnify = 32, QuickLook = 33, Pressure = 34,
};

using EventMask = std::uint64_t;
constexpr EventMask eventMaskFromType(EventType t) { return EventMask(1) << unsigned(t); }
namespace EventMaskBits {
inline constexpr EventMask LeftMouseDown = eventMaskFromType(EventType::LeftMouseDown);
inline constexpr EventMask LeftMouseUp = eventMaskFromType(EventType::LeftMouseUp);
inline constexpr EventMask RightMouseDown = eventMaskFromType(EventType::RightMouseDown);
inline constexpr EventMask RightMouseUp = eventMaskFromType(EventType::RightMouseUp);
inline constexpr EventMask MouseMoved = eventMaskFromType(EventType::MouseMoved);
inline constexpr EventMask LeftMouseDragged = eventMaskFromType(EventType::LeftMouseDragged);
inline constexpr EventMask RightMouseDragged = eventMaskFromType(EventType::RightMouseDragged);
inline constexpr EventMask MouseEntered = eventMaskFromType(EventType::MouseEntered);
inline constexpr EventMask MouseExited = eventMaskFromType(EventType::MouseExited);
inline constexpr EventMask KeyDown = eventMaskFromType(EventType::KeyDown);
inline constexpr EventMask KeyUp = eventMaskFromType(EventType::KeyUp);
inline constexpr EventMask FlagsChanged = eventMaskFromType(EventType::FlagsChanged);
inline constexpr EventMask ApplicationDefined = eventMaskFromType(EventType::ApplicationDefined);
inline constexpr EventMask Periodic = eventMaskFromType(EventType::Periodic);
inline constexpr EventMask ScrollWheel = eventMaskFromType(EventType::ScrollWheel);
inline constexpr EventMask Any = ~EventMask(0);
} // namespace EventMaskBits

// Modifier flags (the device-independent bits).
enum EventModifierFlags : std::uint64_t {
    EventModifierFlagCapsLock = 1u << 16,
    EventModifierFlagShift = 1u << 17,
    EventModifierFlagControl = 1u << 18,
    EventModifierFlagOption = 1u << 19,
    EventModifierFlagCommand = 1u << 20,
    EventModifierFlagNumericPad = 1u << 21,
    EventModifierFlagHelp = 1u << 22,
    EventModifierFlagFunction = 1u << 23,
    EventModifierFlagDeviceIndependentFlagsMask = 0xFFFF0000u,
};

// Where the window system says an event came from (the platform's event source states). An event the
// window system delivered is typed on an input device (HIDSystem) unless it tells otherwise: X11 marks events
// another client sent with XSendEvent, and XTEST presses come from its own "XTEST" slave device (Private:
// synthesised by software). Events made in this process (the factories, Qt events it sent itself) have no
// window-system origin at all (hasWindowSystemOrigin false).
enum class EventSourceState : std::int64_t { Private = -1, CombinedSession = 0, HIDSystem = 1 };

enum class EventPhase : unsigned { None = 0, Began = 1, Stationary = 2, Changed = 4, Ended = 8, Cancelled = 16, MayBegin = 32 };

class Event final : public Object {
    NS_OBJECT(Event, Object)
public:
    Event() = default;

    static Ref<Event> mouseEventWithType(EventType type, Point location, std::uint64_t modifierFlags, double timestamp,
                                         const Ref<Window>& window, int clickCount = 1, float pressure = 1.0f);
    static Ref<Event> keyEventWithType(EventType type, Point location, std::uint64_t modifierFlags, double timestamp,
                                       const Ref<Window>& window, const QString& characters,
                                       const QString& charactersIgnoringModifiers, bool isARepeat,
                                       std::uint16_t keyCode);
    static Ref<Event> enterExitEventWithType(EventType type, Point location, std::uint64_t modifierFlags,
                                             double timestamp, const Ref<Window>& window,
                                             const Ref<TrackingArea>& trackingArea);
    static Ref<Event> otherEventWithType(EventType type, Point location, std::uint64_t modifierFlags,
                                         double timestamp, const Ref<Window>& window, short subtype,
                                         std::int64_t data1, std::int64_t data2);
    static Ref<Event> scrollWheelEvent(Point location, std::uint64_t modifierFlags, double timestamp,
                                       const Ref<Window>& window, double deltaX, double deltaY, bool precise);
    // A pinch (Magnify, with its magnification and phase) or a smart magnify (SmartMagnify).
    static Ref<Event> gestureEvent(EventType type, Point location, std::uint64_t modifierFlags, double timestamp,
                                   const Ref<Window>& window, double magnification, EventPhase phase);

    // Modifier keys held now, pressed mouse buttons (bit 0 left, 1 right) and the pointer in screen
    // coordinates, "outside the event stream". Maintained from the events the application receives;
    // tests may set them.
    static std::uint64_t modifierFlagsNow();
    static unsigned pressedMouseButtons();
    static Point mouseLocation();
    static void setCurrentInputState(std::uint64_t modifierFlags, unsigned mouseButtons, Point screenLocation);
    static double doubleClickInterval() { return 0.5; }

    EventType type() const { return m_type; }
    std::uint64_t modifierFlags() const { return m_flags; }
    double timestamp() const { return m_timestamp; }
    Ref<Window> window() const { return m_window.lock(); }
    int windowNumber() const { return m_windowNumber; }
    Point locationInWindow() const { return m_location; }
    int clickCount() const { return m_clickCount; }
    int buttonNumber() const;
    float pressure() const { return m_pressure; }
    QString characters() const { return m_characters; }
    QString charactersIgnoringModifiers() const { return m_charactersIgnoringModifiers; }
    std::uint16_t keyCode() const { return m_keyCode; }
    bool isARepeat() const { return m_repeat; }
    double deltaX() const { return m_dx; }
    double deltaY() const { return m_dy; }
    double deltaZ() const { return 0; }
    double scrollingDeltaX() const { return m_dx; }
    double scrollingDeltaY() const { return m_dy; }
    bool hasPreciseScrollingDeltas() const { return m_precise; }
    double magnification() const { return m_magnification; }
    EventPhase phase() const { return m_phase; }
    EventPhase momentumPhase() const { return EventPhase::None; }
    Ref<TrackingArea> trackingArea() const { return m_trackingArea.lock(); }
    QVariant userData() const;
    short subtype() const { return m_subtype; }
    std::int64_t data1() const { return m_data1; }
    std::int64_t data2() const { return m_data2; }
    // Whether the event came from an input device (false for events made by a program or injected).
    bool isFromHardware() const { return m_hardware; }
    // The window system's account of the event's origin (see EventSourceState): whether it has one, its
    // source state, the input device's name where known, X11's "sent by another client" flag, and the
    // sending process (0: the window system does not say).
    bool hasWindowSystemOrigin() const { return m_hasOrigin; }
    EventSourceState sourceState() const { return m_sourceState; }
    QString sourceDeviceName() const { return m_sourceDevice; }
    bool wasSentByClient() const { return m_sentByClient; }
    std::int64_t sourceProcessID() const { return m_sourcePID; }

    bool isMouseEvent() const;
    bool isKeyEvent() const { return m_type == EventType::KeyDown || m_type == EventType::KeyUp; }
    EventMask mask() const { return eventMaskFromType(m_type); }

    QString description() const override;

    // Builder access for the back end and tests.
    struct Fields;
    static Ref<Event> make(const Fields& f);

private:
    EventType m_type = EventType::ApplicationDefined;
    std::uint64_t m_flags = 0;
    double m_timestamp = 0;
    Weak<Window> m_window;
    int m_windowNumber = 0;
    Point m_location;
    int m_clickCount = 0;
    int m_button = 0;
    float m_pressure = 0;
    QString m_characters, m_charactersIgnoringModifiers;
    std::uint16_t m_keyCode = 0;
    bool m_repeat = false;
    double m_dx = 0, m_dy = 0;
    bool m_precise = false;
    double m_magnification = 0;
    EventPhase m_phase = EventPhase::None;
    Weak<TrackingArea> m_trackingArea;
    short m_subtype = 0;
    std::int64_t m_data1 = 0, m_data2 = 0;
    bool m_hardware = false;
    bool m_hasOrigin = false;
    EventSourceState m_sourceState = EventSourceState::CombinedSession;
    QString m_sourceDevice;
    bool m_sentByClient = false;
    std::int64_t m_sourcePID = 0;
};

struct Event::Fields {
    EventType type = EventType::ApplicationDefined;
    std::uint64_t modifierFlags = 0;
    double timestamp = 0;
    Ref<Window> window;
    Point location;
    int clickCount = 0;
    int buttonNumber = 0;
    float pressure = 0;
    QString characters, charactersIgnoringModifiers;
    std::uint16_t keyCode = 0;
    bool isARepeat = false;
    double deltaX = 0, deltaY = 0;
    bool precise = false;
    double magnification = 0;
    EventPhase phase = EventPhase::None;
    Ref<TrackingArea> trackingArea;
    short subtype = 0;
    std::int64_t data1 = 0, data2 = 0;
    bool fromHardware = false;
    bool hasWindowSystemOrigin = false;
    EventSourceState sourceState = EventSourceState::CombinedSession;
    QString sourceDeviceName;
    bool sentByClient = false;
    std::int64_t sourceProcessID = 0;
};

} // namespace NS
