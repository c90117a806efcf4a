#pragma once
// System-wide hot keys: a key combination (virtual key code and Carbon modifier bits) that reaches this
// process while another application is active. A registration carries a hot-key ID (a four-character
// signature and a number); pressed and released events come back through the main run loop (common modes)
// to the installed handlers, with that ID.
//
// The combinations are grabbed by a backend: under X11 (Qt's xcb platform) on the root window of its own
// X connection, with the NumLock and CapsLock variants, so that the lock keys do not hide the combination;
// elsewhere (offscreen, tests) by an in-process stand-in that tests drive: they press and release grabbed
// combinations and claim combinations for "another client" to provoke a refusal.
//
// Status codes are the platform's: 0, -9878 for a combination already registered (by this process or, under
// X11, by another client of the server), -9879 for an unknown registration, -50 for bad arguments.
//
// Switching every system hot key off while a shortcut is recorded has no counterpart here:
// setSystemHotKeysEnabled does nothing and hasSystemHotKeyOperatingMode answers false.

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace NS {

inline constexpr int HotKeyNoError = 0;
inline constexpr int HotKeyParameterError = -50;
inline constexpr int HotKeyExistsError = -9878;
inline constexpr int HotKeyInvalidError = -9879;

// Carbon modifier bits of a registration.
namespace HotKeyModifier {
inline constexpr std::uint32_t Command = 0x100, Shift = 0x200, Option = 0x800, Control = 0x1000;
}

struct HotKeyID {
    std::uint32_t signature = 0; // four characters, big-endian ('QVHK')
    std::uint32_t id = 0;
};

enum class HotKeyEventKind : std::uint32_t { Pressed = 5, Released = 6 };

// A handle of one registration; 0 is none.
using HotKeyRef = std::uint64_t;

// What grabs the combinations. Backends report pressed and released grabs through `deliver` on the main
// thread (the center has already set it when grab is first called).
class HotKeyBackend {
public:
    virtual ~HotKeyBackend() = default;
    // Grabs a combination for `token`; answers 0 or a status (HotKeyExistsError when someone holds it).
    virtual int grab(std::uint16_t keyCode, std::uint32_t carbonModifiers, std::uint64_t token) = 0;
    virtual void ungrab(std::uint64_t token) = 0;
    // The key-repeat thresholds in ticks of 1/60 s: delay before the first repeat, interval of repeats.
    virtual std::pair<std::uint16_t, std::uint16_t> keyRepeatThresholds() const = 0;
    std::function<void(std::uint64_t token, HotKeyEventKind kind)> deliver;
};

// The stand-in of the window server's grabs inside one process.
class InProcessHotKeyBackend : public HotKeyBackend {
public:
    int grab(std::uint16_t keyCode, std::uint32_t carbonModifiers, std::uint64_t token) override;
    void ungrab(std::uint64_t token) override;
    std::pair<std::uint16_t, std::uint16_t> keyRepeatThresholds() const override { return m_thresholds; }
    void setKeyRepeatThresholds(std::uint16_t initialTicks, std::uint16_t repeatTicks)
    {
        m_thresholds = {initialTicks, repeatTicks};
    }

    // A combination that another client holds: grabbing it is refused.
    void claimForOtherClient(std::uint16_t keyCode, std::uint32_t carbonModifiers);
    bool isGrabbed(std::uint16_t keyCode, std::uint32_t carbonModifiers) const;
    // Presses or releases a combination: when grabbed, the event is queued for the main run loop and the
    // answer is true.
    bool pressKey(std::uint16_t keyCode, std::uint32_t carbonModifiers);
    bool releaseKey(std::uint16_t keyCode, std::uint32_t carbonModifiers);

private:
    bool post(std::uint16_t keyCode, std::uint32_t carbonModifiers, HotKeyEventKind kind);
    std::map<std::pair<std::uint16_t, std::uint32_t>, std::uint64_t> m_grabs;
    std::set<std::pair<std::uint16_t, std::uint32_t>> m_others;
    std::pair<std::uint16_t, std::uint16_t> m_thresholds{30, 6};
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// The X11 backend on its own connection to `displayName` (empty: $DISPLAY). Nil, with *error set, when the
// display cannot be opened.
std::unique_ptr<HotKeyBackend> makeX11HotKeyBackend(const QString& displayName, QString* error = nullptr);

class HotKeyCenter {
public:
    // The process's center; its backend is chosen on first use: X11 under the xcb platform (when the
    // display opens), the in-process stand-in otherwise.
    static HotKeyCenter& shared();
    // Replaces the backend (registrations held by the old one are dropped). Tests install a fresh
    // InProcessHotKeyBackend; answers it for convenience.
    void setBackend(std::unique_ptr<HotKeyBackend> backend);
    HotKeyBackend& backend();
    // The in-process backend when that is the one in use, else nullptr.
    InProcessHotKeyBackend* inProcessBackend();

    // RegisterEventHotKey: 0 and *ref set, or a status. keyCode and modifiers must not be negative.
    int registerHotKey(int keyCode, int carbonModifiers, HotKeyID id, HotKeyRef* ref);
    // UnregisterEventHotKey.
    int unregisterHotKey(HotKeyRef ref);
    size_t registrationCount() const { return m_registrations.size(); }

    // Handlers of pressed and released hot keys, asked in installation order until one answers 0.
    using Handler = std::function<int(HotKeyEventKind kind, HotKeyID id)>;
    std::uint64_t installHandler(Handler handler);
    void removeHandler(std::uint64_t handler);
    size_t handlerCount() const { return m_handlers.size(); }

    // The key-repeat thresholds in ticks of 1/60 s (the backend's).
    std::uint16_t initialKeyRepeatThreshold();
    std::uint16_t keyRepeatThreshold();

    // Every system hot key on or off: not available on this system.
    static bool hasSystemHotKeyOperatingMode() { return false; }
    static void setSystemHotKeysEnabled(bool enabled) { (void)enabled; }

private:
    HotKeyCenter() = default;
    void dispatch(std::uint64_t token, HotKeyEventKind kind);
    std::unique_ptr<HotKeyBackend> m_backend;
    struct Registration {
        HotKeyID id;
        std::uint16_t keyCode;
        std::uint32_t modifiers;
    };
    std::map<HotKeyRef, Registration> m_registrations;
    std::vector<std::pair<std::uint64_t, Handler>> m_handlers;
    std::uint64_t m_nextRef = 1, m_nextHandler = 1;
};

} // namespace NS
