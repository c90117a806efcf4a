#include "QVEventExtensions.h"
#include "QVKeyCodeTranslator.h"
#include "QVKeyboardShortcut.h"
#include "appkit/Event.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/PropertyList.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

NS::Ref<NS::Event> keyDown(std::uint16_t keyCode, std::uint64_t flags, const QString& characters,
                           const QString& ignoring, NS::EventType type = NS::EventType::KeyDown)
{
    return NS::Event::keyEventWithType(type, NS::Point{}, flags, 0, nullptr, characters, ignoring, false, keyCode);
}
} // namespace

class QVKeyboardShortcutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString resources = QDir(QStringLiteral(FW_TEST_DATA_DIR "/../../Resources")).canonicalPath();
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(resources));
        NS::Bundle::setUserLanguagesOverride(QStringList{"en"});
        QVKeyboardShortcut::resetKeyNameResource();
    }
    void TearDown() override
    {
        NS::Bundle::setMainBundle(nullptr);
        NS::Bundle::setUserLanguagesOverride(std::nullopt);
        QVKeyboardShortcut::resetKeyNameResource();
        QVKeyCodeTranslator::setCurrentKeyboardLayout({});
    }
};

TEST_F(QVKeyboardShortcutTest, StringFormsParseAndPrint)
{
    struct Case {
        QString text;
        int keyCode, modifiers;
    } cases[] = {
        {"256@49", 49, 256},
        {"Control-Option-0", 0, QVKeyboardShortcut::ControlKey | QVKeyboardShortcut::OptionKey},
        {"Command-Shift-12", 12, QVKeyboardShortcut::CmdKey | QVKeyboardShortcut::ShiftKey},
        {"12", 12, 0},
        {"Hyper-7", 7, 0},
        {" 768@ 0x", 0, 768},
        {"", -1, -1},
        {QString(), -1, -1},
    };
    for (const auto& c : cases) {
        auto shortcut = QVKeyboardShortcut::shortcutWithStringRepresentation(c.text);
        EXPECT_EQ(shortcut->keyCode(), c.keyCode) << c.text.toStdString();
        EXPECT_EQ(shortcut->modifiers(), c.modifiers) << c.text.toStdString();
    }
    EXPECT_EQ(QVKeyboardShortcut::shortcutWithStringRepresentation("256@49")->stringRepresentation(), "256@49");
    auto clear = QVKeyboardShortcut::shortcutWithStringRepresentation("");
    EXPECT_TRUE(clear->isClearShortcut());
    EXPECT_FALSE(clear->isValidShortcut());
    EXPECT_TRUE(clear->displayName().isNull());
    EXPECT_EQ(clear->modifierFlags(), 0u);
    EXPECT_EQ(clear->stringRepresentation(), "");
}

TEST_F(QVKeyboardShortcutTest, HotKeyValidity)
{
    const int shift = QVKeyboardShortcut::ShiftKey;
    struct Case {
        int keyCode, modifiers;
        bool valid;
    } cases[] = {
        {0, shift, false},   {96, 0, true},  {96, shift, true}, {0, QVKeyboardShortcut::OptionKey, true},
        {0, 0, false},       {42, 0, true},  {122, 0, true},    {-1, QVKeyboardShortcut::CmdKey, false},
        {49, QVKeyboardShortcut::ControlKey, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVKeyboardShortcut(c.keyCode, c.modifiers).isValidHotKeyShortcut(), c.valid) << c.keyCode;
}

TEST_F(QVKeyboardShortcutTest, DisplayNamesFromTheTranslationTable)
{
    // Written as the desktop writes key combinations: Control stands for the command key, Super (Meta) for
    // the control key.
    const int cmd = QVKeyboardShortcut::CmdKey, opt = QVKeyboardShortcut::OptionKey;
    EXPECT_EQ(QVKeyboardShortcut(0, cmd).displayName(), "Ctrl+A");
    EXPECT_EQ(QVKeyboardShortcut(49, opt | cmd).displayName(), "Ctrl+Alt+Space");
    EXPECT_EQ(QVKeyboardShortcut(49, 0).displayName(), "Space");
    EXPECT_EQ(QVKeyboardShortcut(96, 0).displayName(), "F5");
    EXPECT_EQ(QVKeyboardShortcut(36, QVKeyboardShortcut::ControlKey | QVKeyboardShortcut::ShiftKey).displayName(),
              "Meta+Shift+Return");
    EXPECT_EQ(QVKeyboardShortcut(51, 0).displayName(), "Backspace");
    EXPECT_EQ(QVKeyboardShortcut(83, 0).displayName(), "1 (Keypad)");
    EXPECT_EQ(QVKeyboardShortcut(110, 0).displayName(), "(#110)"); // a key the layout has no character for
    EXPECT_EQ(QVKeyboardShortcut(0, cmd).description(), "<QVKeyboardShortcut: Ctrl+A>");

    NS::Bundle::setUserLanguagesOverride(QStringList{"de"});
    NS::Bundle::mainBundle()->invalidateCaches();
    EXPECT_EQ(QVKeyboardShortcut(49, cmd).displayName(), "Ctrl+Leertaste");
}

TEST_F(QVKeyboardShortcutTest, LegacyAndMissingResource)
{
    QTemporaryDir dir;
    ASSERT_TRUE(NS::PropertyList::writeFile(dir.path() + "/KeyCodeTranslation.plist", QVariantMap{{"49", "Spacebar"}},
                                            NS::PropertyList::Format::XML));
    NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(dir.path()));
    QVKeyboardShortcut::resetKeyNameResource();
    EXPECT_EQ(QVKeyboardShortcut::keyNameForKeyCode(49), "Spacebar");
    EXPECT_EQ(QVKeyboardShortcut::keyNameForKeyCode(122), "7A");

    QTemporaryDir empty;
    NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(empty.path()));
    QVKeyboardShortcut::resetKeyNameResource();
    NS::LogCapture log;
    EXPECT_EQ(QVKeyboardShortcut::keyNameForKeyCode(49), "31");
    EXPECT_EQ(QVKeyboardShortcut::keyNameForKeyCode(50), "32");
    EXPECT_EQ(log.messages(), QStringList({"Unable to read KeyCodeTranslation.plist in Resources!",
                                           "Unable to read KeyCodeTranslation.plist in Resources!"}));
}

TEST_F(QVKeyboardShortcutTest, ValueSemantics)
{
    auto a = QVKeyboardShortcut::shortcutWithKeyCode(49, 256);
    EXPECT_EQ(a->copy(), a);
    EXPECT_TRUE(a->isEqual(QVKeyboardShortcut::shortcutWithKeyCode(49, 256).get()));
    EXPECT_FALSE(a->isEqual(QVKeyboardShortcut::shortcutWithKeyCode(49, 0).get()));
    EXPECT_EQ(a->modifierFlags(), std::uint64_t(NS::EventModifierFlagCommand));
    EXPECT_EQ(QVKeyboardShortcut(0, 0x1B00).modifierFlags(), std::uint64_t(0x1e0000));
    EXPECT_EQ(QVKeyboardShortcut(122, 0).keyEquivalent(), QString(QChar(0xF704)));
    EXPECT_EQ(QVKeyboardShortcut(80, 0).keyEquivalent(), QString(QChar(0xF716)));
    EXPECT_EQ(QVKeyboardShortcut(0, 256).keyEquivalent(), "a");

    QVKeyboardShortcut::setSystemSymbolicHotKeys(
        {QVariantMap{{"kHISymbolicHotKeyEnabled", true}, {"kHISymbolicHotKeyCode", 49}, {"kHISymbolicHotKeyModifiers", 256}},
         QVariantMap{{"kHISymbolicHotKeyEnabled", false}, {"kHISymbolicHotKeyCode", 49}, {"kHISymbolicHotKeyModifiers", 768}}});
    EXPECT_TRUE(a->isConflictingWithSystemShortcut());
    EXPECT_FALSE(QVKeyboardShortcut(49, 768).isConflictingWithSystemShortcut());
    QVKeyboardShortcut::setSystemSymbolicHotKeys({});
    EXPECT_FALSE(a->isConflictingWithSystemShortcut());
}

TEST_F(QVKeyboardShortcutTest, TranslatorAndItsCache)
{
    auto translator = QVKeyCodeTranslator::currentTranslator();
    EXPECT_EQ(translator, QVKeyCodeTranslator::currentTranslator());
    EXPECT_EQ(translator->translationForKeyCode(0), "a");
    EXPECT_EQ(translator->translationForKeyCode(36), "(#36)");
    EXPECT_EQ(translator->keyCodeForCharacter("a", 0), 0);
    EXPECT_EQ(translator->keyCodeForCharacter("A", NS::EventModifierFlagShift), 0);
    EXPECT_EQ(translator->keyCodeForCharacter("!", NS::EventModifierFlagShift), 18);
    EXPECT_EQ(translator->keyCodeForCharacter("q", 0), 12);
    EXPECT_EQ(translator->keyCodeForCharacter(QString(QChar(0x20AC)), 0), -1);

    // Another layout (the A key types "q"): the cache is dropped with the change.
    QVKeyCodeTranslator::setCurrentKeyboardLayout([](std::uint16_t code, unsigned state) {
        return code == 0 ? QString("q") : QVKeyCodeTranslator::usKeyboardLayout()(code, state);
    });
    EXPECT_EQ(translator->keyCodeForCharacter("q", 0), 0);
    EXPECT_EQ(QVKeyboardShortcut::keyNameForKeyCode(0), "Q");
    EXPECT_TRUE(QVKeyCodeTranslator().rawTranslationForKeyCode(0, 0).isNull()); // the base translates nothing
}

TEST_F(QVKeyboardShortcutTest, EventHelpers)
{
    const std::uint64_t cmd = NS::EventModifierFlagCommand, shift = NS::EventModifierFlagShift;
    auto event = keyDown(12, cmd | shift | NS::EventModifierFlagCapsLock | NS::EventModifierFlagFunction, "Q", "q");
    auto shortcut = QVKeyboardShortcut::shortcutWithEvent(*event);
    EXPECT_EQ(shortcut->keyCode(), 12);
    EXPECT_EQ(shortcut->modifiers(), QVKeyboardShortcut::CmdKey | QVKeyboardShortcut::ShiftKey);
    EXPECT_EQ(QVEventExtensions::characterCode(*event), u'Q');
    EXPECT_EQ(QVEventExtensions::characterCodeIgnoringModifiers(*event), u'q');
    EXPECT_EQ(QVEventExtensions::keyEquivalentModifierFlags(*event), cmd | shift);
    EXPECT_EQ(QVEventExtensions::characterCode(*keyDown(0, 0, "", "")), 0);

    EXPECT_TRUE(QVEventExtensions::isCancellationEvent(*keyDown(53, shift, "\x1b", "\x1b")));
    EXPECT_TRUE(QVEventExtensions::isCancellationEvent(*keyDown(47, cmd, ".", ".")));
    EXPECT_FALSE(QVEventExtensions::isCancellationEvent(*keyDown(47, cmd | shift, ">", ".")));
    EXPECT_TRUE(QVEventExtensions::isCancellationEvent(*keyDown(8, NS::EventModifierFlagControl, "\x03", "c")));
    EXPECT_FALSE(QVEventExtensions::isCancellationEvent(*keyDown(53, 0, "\x1b", "\x1b", NS::EventType::KeyUp)));
}
