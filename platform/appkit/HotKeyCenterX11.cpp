// The X11 backend of the hot-key center: passive key grabs on the root window of a connection of its own.
#include "appkit/HotKeyCenter.h"

#include "appkit/KeyCodes.h"
#include "appkit/X11Keys.h"
#include "foundation/RunLoop.h"

#include <QByteArray>

#include <algorithm>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace NS {
namespace {

// The X keysym of a virtual key code: text keys by their US-layout character (Latin-1 keysyms are the
// characters themselves), the others from this table.
KeySym keysymForKeyCode(std::uint16_t keyCode)
{
    struct Entry {
        std::uint16_t code;
        KeySym sym;
    };
    static const Entry special[] = {
        {KeyCode::Return, XK_Return}, {KeyCode::Tab, XK_Tab}, {KeyCode::Space, XK_space},
        {KeyCode::Delete, XK_BackSpace}, {KeyCode::Escape, XK_Escape}, {KeyCode::ForwardDelete, XK_Delete},
        {KeyCode::Home, XK_Home}, {KeyCode::End, XK_End}, {KeyCode::PageUp, XK_Page_Up},
        {KeyCode::PageDown, XK_Page_Down}, {KeyCode::LeftArrow, XK_Left}, {KeyCode::RightArrow, XK_Right},
        {KeyCode::UpArrow, XK_Up}, {KeyCode::DownArrow, XK_Down}, {KeyCode::Help, XK_Help},
        {KeyCode::F1, XK_F1}, {KeyCode::F2, XK_F2}, {KeyCode::F3, XK_F3}, {KeyCode::F4, XK_F4},
        {KeyCode::F5, XK_F5}, {KeyCode::F6, XK_F6}, {KeyCode::F7, XK_F7}, {KeyCode::F8, XK_F8},
        {KeyCode::F9, XK_F9}, {KeyCode::F10, XK_F10}, {KeyCode::F11, XK_F11}, {KeyCode::F12, XK_F12},
        {KeyCode::F13, XK_F13}, {KeyCode::F14, XK_F14}, {KeyCode::F15, XK_F15}, {KeyCode::F16, XK_F16},
        {KeyCode::F17, XK_F17}, {KeyCode::F18, XK_F18}, {KeyCode::F19, XK_F19}, {KeyCode::F20, XK_F20},
        {KeyCode::ANSI_KeypadEnter, XK_KP_Enter}, {KeyCode::ANSI_KeypadDecimal, XK_KP_Decimal},
        {KeyCode::ANSI_KeypadMultiply, XK_KP_Multiply}, {KeyCode::ANSI_KeypadPlus, XK_KP_Add},
        {KeyCode::ANSI_KeypadMinus, XK_KP_Subtract}, {KeyCode::ANSI_KeypadDivide, XK_KP_Divide},
        {KeyCode::ANSI_KeypadEquals, XK_KP_Equal}, {KeyCode::ANSI_KeypadClear, XK_Clear},
        {KeyCode::ANSI_Keypad0, XK_KP_0}, {KeyCode::ANSI_Keypad1, XK_KP_1}, {KeyCode::ANSI_Keypad2, XK_KP_2},
        {KeyCode::ANSI_Keypad3, XK_KP_3}, {KeyCode::ANSI_Keypad4, XK_KP_4}, {KeyCode::ANSI_Keypad5, XK_KP_5},
        {KeyCode::ANSI_Keypad6, XK_KP_6}, {KeyCode::ANSI_Keypad7, XK_KP_7}, {KeyCode::ANSI_Keypad8, XK_KP_8},
        {KeyCode::ANSI_Keypad9, XK_KP_9},
    };
    for (const auto& e : special)
        if (e.code == keyCode)
            return e.sym;
    const QString text = usLayoutCharacterForKeyCode(keyCode, false);
    if (text.size() == 1 && text.at(0).unicode() < 0x100)
        return KeySym(text.at(0).unicode());
    return NoSymbol;
}

// Command is the Control key here (as in the Qt event mapping), Control the Super key.
unsigned xModifiers(std::uint32_t carbon)
{
    unsigned m = 0;
    if (carbon & HotKeyModifier::Shift)
        m |= ShiftMask;
    if (carbon & HotKeyModifier::Command)
        m |= ControlMask;
    if (carbon & HotKeyModifier::Option)
        m |= Mod1Mask;
    if (carbon & HotKeyModifier::Control)
        m |= Mod4Mask;
    return m;
}

// Grab refusals arrive as asynchronous errors; the handler is only in place between a grab and its sync.
int g_grabErrors = 0;
int recordGrabError(Display*, XErrorEvent* error)
{
    if (error->error_code == BadAccess || error->error_code == BadValue)
        ++g_grabErrors;
    return 0;
}

class X11HotKeyBackend final : public HotKeyBackend {
public:
    explicit X11HotKeyBackend(Display* display) : m_display(display), m_root(DefaultRootWindow(display))
    {
        // Without detectable auto-repeat the server would send a release before every repeated press.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(m_display, True, &supported);
        m_numLock = numLockMask();
        m_source = RunLoop::main()->addFileDescriptor(ConnectionNumber(m_display), FileDescriptorEvent::Readable,
                                                      {RunLoopCommonModes}, [this](int, FileDescriptorEvents) { readEvents(); });
    }
    ~X11HotKeyBackend() override
    {
        if (m_source)
            m_source->invalidate();
        for (const auto& [token, grab] : m_grabs)
            ungrabVariants(grab.keycode, grab.modifiers);
        XCloseDisplay(m_display);
    }

    int grab(std::uint16_t keyCode, std::uint32_t carbonModifiers, std::uint64_t token) override
    {
        const KeySym sym = keysymForKeyCode(keyCode);
        const ::KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(m_display, sym);
        if (!keycode)
            return HotKeyParameterError; // no key of the server's keyboard gives that key
        const unsigned modifiers = xModifiers(carbonModifiers);
        XSync(m_display, False);
        auto* previous = XSetErrorHandler(recordGrabError);
        g_grabErrors = 0;
        for (unsigned variant : lockVariants())
            XGrabKey(m_display, keycode, modifiers | variant, m_root, True, GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
        const bool refused = g_grabErrors > 0;
        XSetErrorHandler(previous);
        if (refused) {
            // Some variants may have been granted: give them back, the combination is not ours.
            ungrabVariants(keycode, modifiers);
            XSync(m_display, False);
            readQueuedEventsLater();
            return HotKeyExistsError;
        }
        m_grabs[token] = Grab{keycode, modifiers, false};
        readQueuedEventsLater();
        return HotKeyNoError;
    }

    void ungrab(std::uint64_t token) override
    {
        auto it = m_grabs.find(token);
        if (it == m_grabs.end())
            return;
        ungrabVariants(it->second.keycode, it->second.modifiers);
        m_grabs.erase(it);
        // Synchronously: once this returns, another client may take the combination.
        XSync(m_display, False);
        readQueuedEventsLater();
    }

    std::pair<std::uint16_t, std::uint16_t> keyRepeatThresholds() const override
    {
        unsigned delay = 0, interval = 0;
        if (!XkbGetAutoRepeatRate(m_display, XkbUseCoreKbd, &delay, &interval))
            return {30, 6};
        // Milliseconds to ticks of 1/60 s, rounded; an interval never rounds to "no repeat".
        const auto ticks = [](unsigned ms) { return std::uint16_t(std::min(0xFFFFu, (ms * 60 + 500) / 1000)); };
        return {ticks(delay), std::max<std::uint16_t>(1, ticks(interval))};
    }

private:
    struct Grab {
        ::KeyCode keycode;
        unsigned modifiers;
        bool down;
    };

    std::vector<unsigned> lockVariants() const
    {
        std::vector<unsigned> variants{0, LockMask};
        if (m_numLock && m_numLock != LockMask) {
            variants.push_back(m_numLock);
            variants.push_back(m_numLock | LockMask);
        }
        return variants;
    }

    void ungrabVariants(::KeyCode keycode, unsigned modifiers)
    {
        for (unsigned variant : lockVariants())
            XUngrabKey(m_display, keycode, modifiers | variant, m_root);
    }

    unsigned numLockMask() const
    {
        unsigned mask = 0;
        const ::KeyCode numLock = XKeysymToKeycode(m_display, XK_Num_Lock);
        XModifierKeymap* map = XGetModifierMapping(m_display);
        if (!map)
            return Mod2Mask;
        for (int modifier = 0; modifier < 8 && numLock; ++modifier)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (map->modifiermap[modifier * map->max_keypermod + k] == numLock)
                    mask = 1u << modifier;
        XFreeModifiermap(map);
        return mask ? mask : Mod2Mask;
    }

    // A sync reads whatever the server sent before its reply into Xlib's queue, where the connection's file
    // descriptor no longer shows it: read those on the loop's next pass.
    void readQueuedEventsLater()
    {
        if (!XEventsQueued(m_display, QueuedAlready))
            return;
        std::weak_ptr<int> alive = m_alive;
        RunLoop::main()->perform({RunLoopCommonModes}, [this, alive] {
            if (alive.lock())
                readEvents();
        });
    }

    void readEvents()
    {
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type != KeyPress && event.type != KeyRelease)
                continue;
            const unsigned state = event.xkey.state & ~(LockMask | m_numLock) & 0xFF;
            for (auto& [token, grab] : m_grabs) {
                if (grab.keycode != event.xkey.keycode)
                    continue;
                if (event.type == KeyPress && grab.modifiers == state && !grab.down) {
                    grab.down = true; // held keys repeat as presses: only the first one counts
                    report(token, HotKeyEventKind::Pressed);
                    break;
                }
                if (event.type == KeyRelease && grab.down) {
                    // The modifiers may have gone up first: the key alone ends the press.
                    grab.down = false;
                    report(token, HotKeyEventKind::Released);
                    break;
                }
            }
        }
    }

    void report(std::uint64_t token, HotKeyEventKind kind)
    {
        if (deliver)
            deliver(token, kind);
    }

    Display* m_display;
    ::Window m_root;
    unsigned m_numLock = 0;
    std::map<std::uint64_t, Grab> m_grabs;
    Ref<FileDescriptorSource> m_source;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // gone with the backend
};

} // namespace

unsigned long detail::x11KeysymForKeyCode(std::uint16_t keyCode) { return keysymForKeyCode(keyCode); }

std::unique_ptr<HotKeyBackend> makeX11HotKeyBackend(const QString& displayName, QString* error)
{
    const QByteArray name = displayName.toLocal8Bit();
    Display* display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!display) {
        if (error)
            *error = QStringLiteral("cannot open the X display \"%1\"").arg(displayName.isEmpty() ? qEnvironmentVariable("DISPLAY") : displayName);
        return nullptr;
    }
    return std::make_unique<X11HotKeyBackend>(display);
}

} // namespace NS
