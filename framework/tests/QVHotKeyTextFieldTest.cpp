// The hot-key field: it shows the shortcut's display name, records the next combination pressed in it,
// writes the accepted one through its value binding, ends on Enter, Return and Escape without a change,
// moves focus on Tab and Shift-Tab, beeps at combinations it refuses, and warns of system conflicts only
// when its delegate asked for system hot keys to be off.

#include "QVHotKeyFormatter.h"
#include "QVHotKeyTextField.h"
#include "QVHotKeyTextFieldCell.h"
#include "QVKeyCodeTranslator.h"

#include "appkit/KeyValueBinding.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/TextField.h"
#include "appkit/UserDefaultsController.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"

namespace {

using NS::KeyCode::ANSI_A;
constexpr std::uint64_t kCmdFlag = NS::EventModifierFlagCommand, kShiftFlag = NS::EventModifierFlagShift;
const QString kDefault = QStringLiteral("HotKeyFieldShortcut");

QString nameOf(const QString& stringForm)
{
    return QVKeyboardShortcut::shortcutWithStringRepresentation(stringForm)->displayName();
}

class FieldOwner : public NS::Object, public QVHotKeyTextFieldDelegate {
public:
    std::optional<bool> hotKeyTextFieldShouldOverrideRegisteredHotKeys(QVHotKeyTextField*) override { return override_; }
    std::optional<bool> shouldRunConflictAlertForShortcut(QVHotKeyTextField*, const NS::Ref<QVKeyboardShortcut>&) override
    {
        return runConflictAlert;
    }
    std::optional<bool> isValidHotKeyShortcut(QVHotKeyTextField*, const NS::Ref<QVKeyboardShortcut>& s,
                                              bool* playAlertSound) override
    {
        if (!judge)
            return std::nullopt;
        *playAlertSound = !silentRefusals;
        return judge(*s);
    }
    std::optional<bool> override_;
    std::optional<bool> runConflictAlert;
    std::function<bool(const QVKeyboardShortcut&)> judge;
    bool silentRefusals = false;
};

class HotKeyField : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        const QString resources = QDir(QStringLiteral(FW_TEST_DATA_DIR "/../../Resources")).canonicalPath();
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(resources));
        NS::Bundle::setUserLanguagesOverride(QStringList{"en"});
        QVKeyboardShortcut::resetKeyNameResource();
        defaults = NS::UserDefaults::standardUserDefaults();
        defaults->setObject("256@49", kDefault);

        window = NS::make<NS::Window>(NS::makeRect(0, 0, 300, 100), NS::WindowStyleMaskTitled);
        before = NS::TextField::textFieldWithString("before");
        // Top to bottom (the content view is not flipped): before, the hot-key field, after.
        before->setFrame(NS::makeRect(10, 70, 200, 22));
        field = NS::make<QVHotKeyTextField>(NS::makeRect(10, 40, 200, 22));
        after = NS::TextField::textFieldWithString("after");
        after->setFrame(NS::makeRect(10, 10, 200, 22));
        for (const auto& v : {before, NS::Ref<NS::TextField>(field), after})
            window->contentView()->addSubview(v);
        field->setEditable(true); // as the field of a nib is
        field->awakeFromNib();
        NS::bind(field, NS::ValueBinding, NS::UserDefaultsController::sharedUserDefaultsController(),
                 "values." + kDefault);
        owner = NS::make<FieldOwner>();
        field->setDelegate(owner);
        window->recalculateKeyViewLoop();
        window->makeKeyAndOrderFront(nullptr);
    }
    void TearDown() override
    {
        window->makeFirstResponder(static_cast<NS::Responder*>(nullptr));
        NS::unbind(field.get(), NS::ValueBinding);
        defaults->removeObject(kDefault);
        QVKeyboardShortcut::setSystemSymbolicHotKeys({});
        QVKeyCodeTranslator::setCurrentKeyboardLayout({});
        NS::Bundle::setMainBundle(nullptr);
        NS::Bundle::setUserLanguagesOverride(std::nullopt);
        QVKeyboardShortcut::resetKeyNameResource();
        AppKitTest::TearDown();
    }
    void startRecording()
    {
        // The field hands the first-responder status to its field editor (and so answers false).
        window->makeFirstResponder(field);
        ASSERT_TRUE(isRecording());
        runOnce(); // the deferred preparation (system hot keys off when asked)
    }
    bool isRecording() const
    {
        auto editor = std::dynamic_pointer_cast<QVHotKeyTextView>(window->firstResponder());
        return editor && editor->delegate() == field;
    }
    void press(const QString& chars, std::uint16_t code, std::uint64_t flags = 0)
    {
        app->sendEvent(key(window, chars, code, flags));
    }
    QString stored() const { return defaults->objectForKey(kDefault).toString(); }

    NS::Ref<NS::UserDefaults> defaults;
    NS::Ref<NS::Window> window;
    NS::Ref<NS::TextField> before, after;
    NS::Ref<QVHotKeyTextField> field;
    NS::Ref<FieldOwner> owner;
};

TEST(HotKeyFormatter, ShowsDisplayNamesAndParsesNothing)
{
    QVHotKeyFormatter formatter;
    const struct {
        QVariant value;
        bool shown;
    } cases[] = {
        {"256@49", true}, {"768@0", true}, {"0@96", true}, {"", false}, {QVariant(), false}, {"-1@-1", false},
        {"256@-1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        const QString shown = formatter.stringForObjectValue(c.value);
        EXPECT_EQ(!shown.isNull(), c.shown);
        if (c.shown) {
            EXPECT_EQ(shown, nameOf(c.value.toString()));
        }
    }
    QVariant value("kept");
    QString error;
    EXPECT_FALSE(formatter.getObjectValue(&value, "⌘A", &error));
    EXPECT_EQ(value.toString(), "kept");
}

TEST_F(HotKeyField, ShowsTheBoundShortcutAndEditsInTheSharedFieldEditor)
{
    EXPECT_EQ(field->objectValue().toString(), "256@49");
    EXPECT_EQ(field->stringValue(), nameOf("256@49"));
    EXPECT_TRUE(std::dynamic_pointer_cast<QVHotKeyTextFieldCell>(field->cell()));
    startRecording();
    EXPECT_EQ(window->firstResponder(), std::static_pointer_cast<NS::Responder>(QVHotKeyTextFieldCell::sharedFieldEditor()));
    // The ordinary fields keep the window's own editor.
    window->makeFirstResponder(after);
    EXPECT_FALSE(std::dynamic_pointer_cast<QVHotKeyTextView>(window->firstResponder()));
}

TEST_F(HotKeyField, RecordsTheNextAcceptableCombination)
{
    struct Case {
        const char* chars;
        std::uint16_t code;
        std::uint64_t flags;
        const char* stored; // after the key; empty: unchanged and still recording
        int beeps;
    } cases[] = {
        {"A", ANSI_A, kCmdFlag | kShiftFlag, "768@0", 0},
        {"\x1b", NS::KeyCode::Escape, kCmdFlag, "256@53", 0}, // Command-Escape is a combination
        {"\xef\x9c\x88", NS::KeyCode::F5, 0, "0@96", 0},        // F5 alone is accepted
        {"a", ANSI_A, 0, "", 1},                               // a plain letter is refused with a beep
        {"A", ANSI_A, kShiftFlag, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        defaults->setObject("256@49", kDefault);
        app->resetBeepCount();
        startRecording();
        press(QString::fromUtf8(c.chars), c.code, c.flags);
        EXPECT_EQ(app->beepCount(), c.beeps);
        if (*c.stored) {
            EXPECT_FALSE(isRecording()) << "an accepted combination ends the recording";
            EXPECT_EQ(stored(), QString::fromLatin1(c.stored));
            EXPECT_EQ(field->objectValue().toString(), QString::fromLatin1(c.stored));
            EXPECT_EQ(field->stringValue(), nameOf(QString::fromLatin1(c.stored)));
        } else {
            EXPECT_TRUE(isRecording());
            EXPECT_EQ(stored(), "256@49");
        }
        window->makeFirstResponder(static_cast<NS::Responder*>(nullptr));
        EXPECT_EQ(stored(), *c.stored ? QString::fromLatin1(c.stored) : QStringLiteral("256@49"))
            << "ending without a new combination changes nothing";
    }
}

TEST_F(HotKeyField, SteeringKeysEndOrMoveWithoutRecording)
{
    struct Case {
        const char* chars;
        std::uint16_t code;
        std::uint64_t flags;
        NS::View* focusedAfter; // nil: nobody
    } cases[] = {
        {"\r", NS::KeyCode::Return, 0, nullptr},
        {"\x03", NS::KeyCode::ANSI_KeypadEnter, 0, nullptr},
        {"\x1b", NS::KeyCode::Escape, 0, nullptr},
        {"\x1b", NS::KeyCode::Escape, kShiftFlag, nullptr},
        {"\t", NS::KeyCode::Tab, 0, after.get()},
        {"\x19", NS::KeyCode::Tab, kShiftFlag, before.get()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.chars[0]) << " flags " << c.flags);
        startRecording();
        app->resetBeepCount();
        press(QString::fromLatin1(c.chars), c.code, c.flags);
        EXPECT_FALSE(isRecording());
        EXPECT_EQ(app->beepCount(), 0);
        EXPECT_EQ(stored(), "256@49");
        EXPECT_EQ(field->objectValue().toString(), "256@49");
        if (c.focusedAfter) {
            auto* editing = dynamic_cast<NS::View*>(window->firstResponder().get());
            ASSERT_NE(editing, nullptr);
            EXPECT_EQ(editing->superview(), c.focusedAfter) << "the neighbour edits now";
        }
        window->makeFirstResponder(static_cast<NS::Responder*>(nullptr));
    }
}

TEST_F(HotKeyField, TheDelegateJudgesCombinationsAndMayRefuseSilently)
{
    owner->judge = [](const QVKeyboardShortcut& s) { return s.keyCode() == ANSI_A; };
    startRecording();
    press("\xef\x9c\x88", NS::KeyCode::F5);
    EXPECT_TRUE(isRecording());
    EXPECT_EQ(app->beepCount(), 1);
    owner->silentRefusals = true;
    press("q", NS::KeyCode::ANSI_Q, kCmdFlag);
    EXPECT_EQ(app->beepCount(), 1);
    EXPECT_TRUE(isRecording());
    press("a", ANSI_A);
    EXPECT_FALSE(isRecording());
    EXPECT_EQ(stored(), "0@0");
}

TEST_F(HotKeyField, SystemConflictsAreWarnedOfOnlyWhenSystemHotKeysWereSwitchedOff)
{
    QVKeyboardShortcut::setSystemSymbolicHotKeys(
        {QVariantMap{{"kHISymbolicHotKeyEnabled", true}, {"kHISymbolicHotKeyCode", 49}, {"kHISymbolicHotKeyModifiers", 768}}});
    int sheets = 0;
    app->setModalResponder({nullptr, [&](NS::Window&, NS::Window&) -> std::optional<NS::ModalResponse> {
                                ++sheets;
                                return NS::ModalResponseCode::AlertFirstButton;
                            }});
    struct Case {
        std::optional<bool> override_, runAlert;
        int sheets;
    } cases[] = {
        {true, std::nullopt, 1}, {true, false, 0}, {std::nullopt, std::nullopt, 0}, {false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.override_.value_or(-1) << "/" << c.runAlert.value_or(-1));
        owner->override_ = c.override_;
        owner->runConflictAlert = c.runAlert;
        sheets = 0;
        defaults->setObject("256@49", kDefault);
        startRecording();
        press(" ", NS::KeyCode::Space, kCmdFlag | kShiftFlag);
        runOnce();
        EXPECT_EQ(sheets, c.sheets);
        EXPECT_EQ(stored(), "768@49") << "the conflict never rejects the combination";
    }
}

TEST_F(HotKeyField, MenuKeyEquivalentsAreRecordedInsteadOfPerformed)
{
    class Target : public NS::Responder {
    public:
        NS::ActionHandler actionHandler(const QString& action) override
        {
            if (action == u"quitNow:")
                return [this](const NS::ObjectRef&) { ++performed; };
            return NS::Responder::actionHandler(action);
        }
        int performed = 0;
    };
    auto target = NS::make<Target>();
    auto fileMenu = NS::make<NS::Menu>(QStringLiteral("File"));
    fileMenu->addItemWithTitle("Quit", "quitNow:", "q")->setTarget(target);
    auto mainMenu = NS::make<NS::Menu>(QStringLiteral("Main"));
    mainMenu->addItemWithTitle("File", QString(), QString())->setSubmenu(fileMenu);
    app->setMainMenu(mainMenu);
    startRecording();
    press("q", NS::KeyCode::ANSI_Q, kCmdFlag);
    app->setMainMenu(nullptr);
    EXPECT_EQ(target->performed, 0);
    EXPECT_EQ(stored(), "256@12");
}

TEST_F(HotKeyField, LeavingTheWindowOrItsKeyStatusEndsRecording)
{
    startRecording();
    NS::NotificationCenter::defaultCenter().post(NS::WindowDidResignKeyNotification, window);
    EXPECT_FALSE(isRecording());

    startRecording();
    field->removeFromSuperview();
    EXPECT_FALSE(std::dynamic_pointer_cast<QVHotKeyTextView>(window->firstResponder()));
    EXPECT_EQ(stored(), "256@49");
    // In its new window it follows that window's key status.
    auto other = NS::make<NS::Window>(NS::makeRect(0, 0, 300, 100), NS::WindowStyleMaskTitled);
    other->contentView()->addSubview(field);
    other->makeKeyAndOrderFront(nullptr);
    other->makeFirstResponder(field);
    NS::NotificationCenter::defaultCenter().post(NS::WindowDidResignKeyNotification, window);
    EXPECT_TRUE(std::dynamic_pointer_cast<QVHotKeyTextView>(other->firstResponder()));
    NS::NotificationCenter::defaultCenter().post(NS::WindowDidResignKeyNotification, other);
    EXPECT_FALSE(std::dynamic_pointer_cast<QVHotKeyTextView>(other->firstResponder()));
    other->orderOut(nullptr);
}

TEST_F(HotKeyField, ClicksOnlyFocusTheField)
{
    const NS::Point inside = field->convertPointToView(NS::makePoint(5, 5), nullptr);
    app->sendEvent(mouse(NS::EventType::LeftMouseDown, window, inside.x, inside.y));
    app->sendEvent(mouse(NS::EventType::LeftMouseUp, window, inside.x, inside.y));
    EXPECT_TRUE(isRecording());
    EXPECT_EQ(QVHotKeyTextFieldCell::sharedFieldEditor()->menuForEvent(nullptr), nullptr);
}

TEST_F(HotKeyField, AKeyboardLayoutChangeRenamesTheShownKey)
{
    defaults->setObject("256@0", kDefault);
    const QString usName = field->stringValue();
    QVKeyCodeTranslator::setCurrentKeyboardLayout([](std::uint16_t code, unsigned) {
        return code == ANSI_A ? QStringLiteral("q") : QString();
    });
    QVKeyboardShortcut::resetKeyNameResource();
    field->selectedKeyboardInputSourceDidChange();
    EXPECT_NE(field->stringValue(), usName);
    EXPECT_EQ(field->stringValue(), nameOf("256@0"));
    EXPECT_EQ(field->objectValue().toString(), "256@0");
    // A layout change while the field records leaves the recording alone.
    startRecording();
    field->selectedKeyboardInputSourceDidChange();
    EXPECT_TRUE(isRecording());
}

} // namespace
