// Hot keys through the in-process grab backend: registration and its replacement, pressed and released
// events through the run loop, key repeat on the virtual clock, refusals, responders, managed hot keys
// that follow user defaults.

#include "QVHotKey.h"
#include "QVHotKeyCenter.h"
#include "QVManagedHotKey.h"

#include "appkit/HotKeyCenter.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/Log.h"
#include "foundation/UserDefaults.h"

#include <QStringList>
#include <cmath>

namespace {

constexpr int kCmd = QVKeyboardShortcut::CmdKey, kShift = QVKeyboardShortcut::ShiftKey;
constexpr int kSpace = 49, kA = 0, kF5 = 96;

class Recorder : public NS::Object, public QVHotKeyResponder {
public:
    void hotKeyDown(QVHotKey* k) override { log << "down " + k->identifier(); }
    void hotKeyRepeat(QVHotKey* k) override
    {
        log << "repeat " + k->identifier();
        if (onRepeat)
            onRepeat(k);
    }
    void hotKeyUp(QVHotKey* k) override { log << "up " + k->identifier(); }
    int count(const QString& entry) const { return int(log.count(entry)); }
    QStringList log;
    std::function<void(QVHotKey*)> onRepeat;
};

// An object that answers none of the responder operations.
class Mute : public NS::Object {};

NS::Ref<QVKeyboardShortcut> shortcut(int keyCode, int modifiers)
{
    return QVKeyboardShortcut::shortcutWithKeyCode(keyCode, modifiers);
}

class HotKeys : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        auto fresh = std::make_unique<NS::InProcessHotKeyBackend>();
        backend = fresh.get();
        NS::HotKeyCenter::shared().setBackend(std::move(fresh));
        center = NS::make<QVHotKeyCenter>();
    }
    void TearDown() override
    {
        for (const QString& id : {QStringLiteral("MonitorHotKey"), QStringLiteral("managed")})
            QVHotKeyCenter::defaultCenter()->unregisterHotKeyWithIdentifier(id);
        center.reset();
        AppKitTest::TearDown();
    }
    void press(int key, int mods)
    {
        ASSERT_TRUE(backend->pressKey(std::uint16_t(key), std::uint32_t(mods)));
        runOnce();
    }
    void release(int key, int mods)
    {
        ASSERT_TRUE(backend->releaseKey(std::uint16_t(key), std::uint32_t(mods)));
        runOnce();
    }
    // Lets `seconds` of virtual time pass in small steps, running the loop at each.
    static void hold(double seconds)
    {
        const int steps = int(std::lround(seconds * 240));
        for (int i = 0; i < steps; ++i) {
            NS::Clock::advance(1.0 / 240);
            runOnce();
        }
    }
    NS::InProcessHotKeyBackend* backend = nullptr;
    NS::Ref<QVHotKeyCenter> center;
};

TEST_F(HotKeys, PressAndReleaseReachTheResponderThroughTheRunLoop)
{
    backend->setKeyRepeatThresholds(201, 6);
    auto r = NS::make<Recorder>();
    auto key = QVHotKey::hotKeyWithIdentifier("show", shortcut(kSpace, kCmd), r);
    center->registerHotKey(key);
    EXPECT_TRUE(backend->isGrabbed(kSpace, kCmd));
    EXPECT_TRUE(center->isRegisteredWithSystem("show"));
    EXPECT_TRUE(center->hasEventHandler());

    ASSERT_TRUE(backend->pressKey(kSpace, kCmd));
    EXPECT_TRUE(r->log.isEmpty()) << "the press arrives through the loop, not inside the caller";
    runOnce();
    release(kSpace, kCmd);
    EXPECT_EQ(r->log, (QStringList{"down show", "up show"}));
    EXPECT_FALSE(backend->pressKey(kSpace, kShift)) << "other modifiers are another combination";

    center->unregisterHotKeyWithIdentifier("show");
    EXPECT_FALSE(backend->isGrabbed(kSpace, kCmd));
    EXPECT_FALSE(center->hasEventHandler());
    EXPECT_EQ(center->hotKeyForIdentifier("show"), nullptr);
}

TEST_F(HotKeys, HeldKeysRepeatWithTheSystemThresholds)
{
    struct Case {
        std::uint16_t initialTicks, repeatTicks;
        int repeatsWithin095s;
    } cases[] = {
        {30, 6, 5},   // 0.5 s, then every 0.1 s: 0.5 0.6 0.7 0.8 0.9
        {30, 201, 6}, // an interval above 200 ticks repeats every 1/12 s: 0.5 0.583 0.667 0.75 0.833 0.917
        {30, 0, 6},   // an interval of 0 too, rather than repeating without pause
        {201, 6, 0},  // an initial threshold above 200 ticks: no repeat
        {0, 6, 0},    // an initial threshold of 0: no repeat
        {6, 12, 5},   // 0.1 s, then every 0.2 s: 0.1 0.3 0.5 0.7 0.9
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.initialTicks << "/" << c.repeatTicks);
        backend->setKeyRepeatThresholds(c.initialTicks, c.repeatTicks);
        auto r = NS::make<Recorder>();
        center->registerHotKey(QVHotKey::hotKeyWithIdentifier("k", shortcut(kF5, 0), r));
        press(kF5, 0);
        hold(0.95);
        EXPECT_EQ(r->count("repeat k"), c.repeatsWithin095s);
        release(kF5, 0);
        hold(1.0);
        EXPECT_EQ(r->count("repeat k"), c.repeatsWithin095s) << "no repeat after the release";
        ASSERT_FALSE(r->log.isEmpty());
        EXPECT_EQ(r->log.first(), "down k");
        EXPECT_EQ(r->log.last(), "up k");
        center->unregisterHotKeyWithIdentifier("k");
    }
}

TEST_F(HotKeys, RegisteringAnIdentifierAgainReplacesItsEntryAndRegistration)
{
    auto first = NS::make<Recorder>(), second = NS::make<Recorder>();
    center->registerHotKey(QVHotKey::hotKeyWithIdentifier("x", shortcut(kSpace, kCmd), first));
    center->registerHotKey(QVHotKey::hotKeyWithIdentifier("x", shortcut(kA, kCmd | kShift), second));
    EXPECT_FALSE(backend->isGrabbed(kSpace, kCmd));
    EXPECT_TRUE(backend->isGrabbed(kA, kCmd | kShift));
    press(kA, kCmd | kShift);
    EXPECT_TRUE(first->log.isEmpty());
    EXPECT_EQ(second->log, QStringList{"down x"});
    // The same hot key again (as a managed hot key does on every change) keeps working.
    center->registerHotKey(center->hotKeyForIdentifier("x"));
    EXPECT_TRUE(backend->isGrabbed(kA, kCmd | kShift));
}

TEST_F(HotKeys, ARefusedCombinationIsLoggedAndStillHoldsItsIdentifier)
{
    backend->claimForOtherClient(kSpace, kCmd);
    auto r = NS::make<Recorder>();
    NS::LogCapture capture;
    center->registerHotKey(QVHotKey::hotKeyWithIdentifier("taken", shortcut(kSpace, kCmd), r));
    center->registerHotKey(QVHotKey::hotKeyWithIdentifier("mine", shortcut(kA, kCmd), r));
    // One process cannot hold one combination under two identifiers either.
    center->registerHotKey(QVHotKey::hotKeyWithIdentifier("twice", shortcut(kA, kCmd), r));
    const QString name = shortcut(kSpace, kCmd)->displayName();
    EXPECT_EQ(capture.messages().filter(QStringLiteral("Unable to register hotkey")),
              (QStringList{"Unable to register hotkey: " + name + " (this hotkey is already registered)",
                           "Unable to register hotkey: " + shortcut(kA, kCmd)->displayName() +
                               " (this hotkey is already registered)"}));
    ASSERT_NE(center->hotKeyForIdentifier("taken"), nullptr);
    EXPECT_FALSE(center->isRegisteredWithSystem("taken"));
    EXPECT_FALSE(center->isRegisteredWithSystem("twice"));
    EXPECT_TRUE(center->isRegisteredWithSystem("mine"));
    // After the user picks another combination the same identifier registers.
    center->registerHotKey(QVHotKey::hotKeyWithIdentifier("taken", shortcut(kSpace, kCmd | kShift), r));
    EXPECT_TRUE(center->isRegisteredWithSystem("taken"));
}

TEST_F(HotKeys, InvalidShortcutsKeepAnEntryWithoutRegistrationOrHandler)
{
    auto r = NS::make<Recorder>();
    for (const auto& s : {QVKeyboardShortcut::clearShortcut(), shortcut(kA, -1), shortcut(-1, kCmd)}) {
        center->registerHotKey(QVHotKey::hotKeyWithIdentifier("bad", s, r));
        EXPECT_NE(center->hotKeyForIdentifier("bad"), nullptr);
        EXPECT_FALSE(center->isRegisteredWithSystem("bad"));
        EXPECT_FALSE(center->hasEventHandler());
    }
    EXPECT_EQ(NS::HotKeyCenter::shared().registrationCount(), 0u);
}

TEST_F(HotKeys, UnregisteringAResponderRemovesOnlyItsHotKeys)
{
    auto a = NS::make<Recorder>(), b = NS::make<Recorder>();
    center->registerHotKey(QVHotKey::hotKeyWithIdentifier("a1", shortcut(kA, kCmd), a));
    center->registerHotKey(QVHotKey::hotKeyWithIdentifier("a2", shortcut(kSpace, kCmd), a));
    center->registerHotKey(QVHotKey::hotKeyWithIdentifier("b1", shortcut(kF5, 0), b));
    center->unregisterHotKeyResponder(a);
    EXPECT_EQ(center->hotKeyForIdentifier("a1"), nullptr);
    EXPECT_EQ(center->hotKeyForIdentifier("a2"), nullptr);
    EXPECT_FALSE(backend->isGrabbed(kA, kCmd));
    EXPECT_TRUE(center->isRegisteredWithSystem("b1"));
    EXPECT_TRUE(center->hasEventHandler());
    center->unregisterHotKeyResponder(b);
    EXPECT_FALSE(center->hasEventHandler());
}

TEST_F(HotKeys, SequenceRegistryFindsLiveHotKeysOnly)
{
    auto first = QVHotKey::hotKeyWithIdentifier("one", shortcut(kA, kCmd), nullptr);
    auto second = QVHotKey::hotKeyWithIdentifier("two", shortcut(kA, kCmd), nullptr);
    EXPECT_EQ(second->sequenceID(), first->sequenceID() + 1);
    EXPECT_EQ(QVHotKey::hotKeyForSequenceID(first->sequenceID()), first);
    const auto gone = first->sequenceID();
    first.reset();
    EXPECT_EQ(QVHotKey::hotKeyForSequenceID(gone), nullptr) << "the registry does not keep hot keys alive";
    auto third = QVHotKey::hotKeyWithIdentifier("three", nullptr, nullptr);
    EXPECT_EQ(third->sequenceID(), gone + 2) << "numbers are never reused";
    // Events for a number without a live hot key call nobody and count as handled.
    EXPECT_EQ(center->handleHotKeyEvent(NS::HotKeyEventKind::Pressed, {QVHotKeyCenter::HotKeySignature, gone}), 0);
    // A responder that answers none of the operations is simply not called.
    auto mute = NS::make<Mute>();
    center->registerHotKey(QVHotKey::hotKeyWithIdentifier("mute", shortcut(kF5, 0), mute));
    press(kF5, 0);
    release(kF5, 0);
}

TEST_F(HotKeys, UnregisteringStopsARepeatOfAHeldCombination)
{
    backend->setKeyRepeatThresholds(6, 6);
    auto r = NS::make<Recorder>();
    center->registerHotKey(QVHotKey::hotKeyWithIdentifier("held", shortcut(kF5, 0), r));
    press(kF5, 0);
    hold(0.15);
    EXPECT_EQ(r->count("repeat held"), 1);
    center->unregisterHotKeyWithIdentifier("held");
    hold(1.0);
    EXPECT_EQ(r->count("repeat held"), 1);

    // The same when the responder unregisters from inside a repeat.
    auto self = NS::make<Recorder>();
    self->onRepeat = [this](QVHotKey* k) { center->unregisterHotKeyWithIdentifier(k->identifier()); };
    center->registerHotKey(QVHotKey::hotKeyWithIdentifier("quitter", shortcut(kF5, 0), self));
    press(kF5, 0);
    hold(1.0);
    EXPECT_EQ(self->count("repeat quitter"), 1);
}

TEST_F(HotKeys, ManagedHotKeysFollowTheirUserDefaults)
{
    auto defaults = NS::UserDefaults::standardUserDefaults();
    defaults->removeObject("MonitorHotKey");
    defaults->removeObject("MonitorHotKeyEnabled");
    auto r = NS::make<Recorder>();
    auto center = QVHotKeyCenter::defaultCenter();
    center->registerManagedHotKeyWithUserDefaultsKey("MonitorHotKey", r);
    ASSERT_NE(center->hotKeyForIdentifier("MonitorHotKey"), nullptr);
    EXPECT_FALSE(center->isRegisteredWithSystem("MonitorHotKey")) << "no value: the clear shortcut";
    EXPECT_FALSE(center->hasEventHandler());

    struct Step {
        const char* key;
        QVariant value; // invalid: removed
        bool grabbedCmdSpace, grabbedCmdShiftA;
    } steps[] = {
        {"MonitorHotKey", "256@49", true, false},
        {"MonitorHotKey", "768@0", false, true},     // a new shortcut replaces the registration
        {"MonitorHotKeyEnabled", false, false, false}, // switched off
        {"MonitorHotKeyEnabled", QVariant(), false, true}, // no enabled value counts as enabled
        {"MonitorHotKeyEnabled", true, false, true},
        {"MonitorHotKey", "", false, false}, // an empty value clears it
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.key << " = " << s.value.toString().toStdString());
        if (s.value.isValid())
            defaults->setObject(s.value, s.key);
        else
            defaults->removeObject(s.key);
        EXPECT_EQ(backend->isGrabbed(kSpace, kCmd), s.grabbedCmdSpace);
        EXPECT_EQ(backend->isGrabbed(kA, kCmd | kShift), s.grabbedCmdShiftA);
        EXPECT_EQ(center->hasEventHandler(), s.grabbedCmdSpace || s.grabbedCmdShiftA);
    }
    defaults->setObject("768@0", "MonitorHotKey");
    press(kA, kCmd | kShift);
    EXPECT_EQ(r->log, QStringList{"down MonitorHotKey"});
    release(kA, kCmd | kShift);
    defaults->removeObject("MonitorHotKey");
}

TEST_F(HotKeys, ManagedHotKeyWithoutEnabledKeyPathIsEnabled)
{
    // Without an enabled key path a managed hot key is always enabled.
    auto defaults = NS::UserDefaults::standardUserDefaults();
    defaults->setObject("256@49", "ManagedShortcut");
    auto key = QVManagedHotKey::make("managed", "ManagedShortcut", QString(), defaults, nullptr);
    EXPECT_TRUE(key->enabled());
    EXPECT_EQ(key->shortcut()->stringRepresentation(), "256@49");
    defaults->removeObject("ManagedShortcut");
}

} // namespace
