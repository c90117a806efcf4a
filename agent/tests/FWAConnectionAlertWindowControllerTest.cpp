// The connection alert in process: keys, modifiers and clicks choose the answer; the key guard, the
// countdown, the end of the process, detail levels and widths, full-screen answers and speech.
#include "AgentTestSupport.h"
#include "FWAConnectionAlertButton.h"
#include "FWAConnectionAlertViews.h"
#include "FWAConnectionAlertWindowController.h"
#include "FWASoftwareUpdate.h"
#include "FWARolloverTokenCell.h"
#include "FWConnectionAttemptPresentation.h"
#include "FWAWindowPresenter.h"
#include "FWALaunchers.h"
#include "FWHUninstallationObserver.h"

#include "FWServiceNames.h"
#include "FWSharedNotificationNames.h"
#include "SystemFilesFixture.h"
#include "QVHostAndUser.h"
#include "QVPopover.h"
#include "QVRolloverTextStorage.h"
#include "QVRolloverTokenContainerView.h"
#include "QVRolloverTokenContainerViewManager.h"
#include "QVTokenButtonCell.h"

#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Matrix.h"
#include "appkit/Menu.h"
#include "appkit/Screen.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/SegmentedControl.h"
#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/RunLoop.h"
#include "testsupport/AccessibilityClient.h"
#include "testsupport/QtPrinters.h"

#include "appkit/Image.h"
#include "QVLocalizationPrivate.h"
#include "QVLocalizedString.h"
#include "foundation/Bundle.h"

#include <QRegularExpression>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <future>
#include <thread>

namespace {

constexpr quint64 Shift = NS::EventModifierFlagShift, Control = NS::EventModifierFlagControl,
                  Option = NS::EventModifierFlagOption, Command = NS::EventModifierFlagCommand;

struct Reply {
    qint64 action = -1;
    FWARuleLifetimeOptionRef lifetime;
    qint64 restriction = -1;
    qint64 replyType = -1;
    bool obsolete = false;
    double at = 0;
};

class RecordingSynthesizer : public FWASpeechSynthesizer {
public:
    explicit RecordingSynthesizer(std::vector<QString>* said) : m_said(said) {}
    bool startSpeaking(const QString& text) override
    {
        m_said->push_back(text);
        return true;
    }
    void finish() { didFinishSpeaking(true); }

private:
    std::vector<QString>* m_said;
};

class RecordingSpeech : public FWASpeechSystem {
public:
    QStringList languages{QStringLiteral("en-US")};
    std::vector<QString> said;
    std::vector<QString> voicesUsed;
    std::shared_ptr<RecordingSynthesizer> last;
    QStringList preferredLanguages() const override { return languages; }
    QStringList ownLocalizations() const override { return {QStringLiteral("en"), QStringLiteral("de")}; }
    FWASpeechVoice defaultVoice() const override { return {QStringLiteral("Alex"), QStringLiteral("en_US"), 1}; }
    std::vector<FWASpeechVoice> visibleVoices() const override { return {}; }
    std::shared_ptr<FWASpeechSynthesizer> makeSynthesizer(const QString& voice) override
    {
        voicesUsed.push_back(voice);
        last = std::make_shared<RecordingSynthesizer>(&said);
        return last;
    }
};

class ConnectionAlertTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        NS::Event::setCurrentInputState(0, 0, {0, 0});
        app = NS::Application::sharedApplication();
        app->resetBeepCount();
        processes = std::make_shared<ScriptedProcesses>();
        processes->running = {100};
        FWAProcessInformation::setShared(processes);
        prefs = {{FWConfirmWithReturnKey, true}, {FWRuleDetailLevel, 1}, {FWConfirmAutomatically, false},
                 {FWAutoConfirmationAction, 0}, {FWAutoConfirmationDelay, 15}};
        speech = std::make_shared<RecordingSpeech>();
        FWAConnectionAlertEnvironment env;
        env.preference = [this](const QString& key) { return prefs.value(key); };
        env.isMainDisplayCaptured = [this] { return captured; };
        env.frontProcessBundlePath = [this] { return frontBundle; };
        env.openConfigurationURL = [this](const QString& command) { opened.append(command); };
        env.presentNotification = [this](const FWAUserNotificationRequest& n) { notifications.push_back(n); };
        env.speech = speech;
        alert = NS::make<FWAConnectionAlertWindowController>(env);
        alert->setReplyHandler([this](const FWAConnectionAlertReplyRef& reply, const FWConnectionAttemptRef&) {
            Reply r;
            if (reply) {
                r.action = reply->action();
                r.lifetime = reply->lifetimeOption();
                r.restriction = reply->restriction();
                r.replyType = reply->replyType();
            } else {
                r.obsolete = true;
            }
            r.at = NS::Clock::uptime();
            replies.push_back(r);
        });
        foreverOption = FWARuleLifetimeOption::foreverOption(true);
        temporary = FWARuleLifetimeOption::temporaryOptions();
        alert->setRuleLifetimeOptions({foreverOption, temporary}, temporary[0]);
    }
    void TearDown() override
    {
        if (alert->panel()->isVisible())
            alert->connectionAttemptDidBecomeObsolete();
        alert.reset();
        FWAProcessInformation::setShared(nullptr);
        NS::Event::setCurrentInputState(0, 0, {0, 0});
        NS::Clock::useRealTime();
    }
    // Shows the attempt and waits past the key guard.
    void show(const AttemptSpec& spec = {}, double wait = 0.3)
    {
        alert->runForConnectionAttempt(makeAttempt(spec));
        if (wait > 0)
            NS::Clock::advance(wait);
    }
    NS::Ref<NS::Event> keyEvent(const QString& chars, quint64 flags)
    {
        return NS::Event::keyEventWithType(NS::EventType::KeyDown, {0, 0}, flags, NS::Clock::uptime(), alert->panel(),
                                           chars, chars, false, 0);
    }
    void key(const QString& chars, quint64 flags = 0) { app->sendEvent(keyEvent(chars, flags)); }
    void modifiers(quint64 flags)
    {
        app->sendEvent(NS::Event::keyEventWithType(NS::EventType::FlagsChanged, {0, 0}, flags, NS::Clock::uptime(),
                                                   alert->panel(), QString(), QString(), false, 0));
    }
    // A click at the middle of the view, or `dx` points from its left edge.
    void click(const NS::Ref<NS::View>& view, quint64 flags = 0, double dx = -1)
    {
        const NS::Rect b = view->bounds();
        const NS::Point p = view->convertPointToView({dx < 0 ? NS::NSMidX(b) : NS::NSMinX(b) + dx, NS::NSMidY(b)}, nullptr);
        app->postEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseUp, p, flags, NS::Clock::uptime(), alert->panel()), false);
        app->sendEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDown, p, flags, NS::Clock::uptime(), alert->panel()));
    }
    // Moves the window system's pointer to a bottom corner of the screen, away from the alert, and lets the
    // application poll it.
    void movePointerOutsideTheAlert()
    {
        const double height = NS::Screen::primaryHeight();
        const QPoint to(QCursor::pos() == QPoint(4, int(height) - 4) ? 14 : 4, int(height) - 4);
        ASSERT_FALSE(NS::NSMouseInRect(NS::makePoint(to.x(), height - to.y()), alert->panel()->frame(), false));
        QCursor::setPos(to);
        NS::Clock::advance(0.1);
    }
    FWARuleLifetimeOptionRef option(qint64 temporaryKind, double seconds = 0) const
    {
        for (const auto& o : temporary)
            if (o && o->temporaryLifetimeOption() == temporaryKind && o->temporaryLifeTime() == seconds)
                return o;
        return nullptr;
    }

    NS::Ref<NS::Application> app;
    std::shared_ptr<ScriptedProcesses> processes;
    QVariantMap prefs;
    bool captured = false;
    QString frontBundle;
    QStringList opened;
    std::vector<FWAUserNotificationRequest> notifications;
    std::shared_ptr<RecordingSpeech> speech;
    NS::Ref<FWAConnectionAlertWindowController> alert;
    FWARuleLifetimeOptionRef foreverOption;
    std::vector<FWARuleLifetimeOptionRef> temporary;
    std::vector<Reply> replies;
};

TEST_F(ConnectionAlertTest, KeysAndClicksChooseTheAnswer)
{
    const auto untilQuit = option(FWATemporaryLifetimeOptionUntilQuit);
    const auto once = option(FWATemporaryLifetimeOptionOnce);
    const auto thirtyMinutes = option(FWATemporaryLifetimeOptionTimed, 1800);
    const auto untilLogout = option(FWATemporaryLifetimeOptionUntilLogout);
    struct Case {
        const char* what;
        bool confirmWithReturn;
        std::function<void()> act;
        qint64 action; // -1: no answer
        FWARuleLifetimeOptionRef lifetime;
        qint64 restriction;
    } cases[] = {
        {"Return allows", true, [&] { key("\r"); }, 1, untilQuit, 3},
        {"Enter allows", true, [&] { key(QStringLiteral("\x03")); }, 1, untilQuit, 3},
        {"Escape denies", true, [&] { key("\x1b"); }, 0, untilQuit, 3},
        {"Option-Return denies", true, [&] { modifiers(Option); key("\r", Option); }, 0, untilQuit, 3},
        {"Return without the preference does nothing", false, [&] { key("\r"); key("\x1b"); }, -1, nullptr, 0},
        {"Command-Return allows without the preference", false, [&] { modifiers(Command); key("\r", Command); }, 1, untilQuit, 3},
        {"Option-Return denies without the preference", false, [&] { modifiers(Option); key("\r", Option); }, 0, untilQuit, 3},
        {"f then Return: forever", true, [&] { key("f"); key("\r"); }, 1, foreverOption, 3},
        {"o: once", true, [&] { key("o"); key("\r"); }, 1, once, 3},
        {"0: 30 minutes", true, [&] { key("0"); key("\r"); }, 1, thirtyMinutes, 3},
        {"l: until logout", true, [&] { key("l"); key("\x1b"); }, 0, untilLogout, 3},
        {"left arrow: the Forever segment", true, [&] { key(QString(QChar(0xF702))); key("\r"); }, 1, foreverOption, 3},
        {"1 then 2: back to the temporary choice", true, [&] { key("1"); key("2"); key("\r"); }, 1, untilQuit, 3},
        {"2 steps in the menu", true, [&] { key("2"); key("\r"); }, 1, untilLogout, 3},
        {"3 wraps from the first item to the last", true, [&] { key("3"); key("\r"); }, 1, once, 3},
        {"a: any connection", true, [&] { key("a"); key("\r"); }, 1, untilQuit, 0},
        {"s from host and port: port", true, [&] { key("s"); key("\r"); }, 1, untilQuit, 1},
        {"up arrow steps the scope down", true, [&] { key(QString(QChar(0xF700))); key("\r"); }, 1, untilQuit, 2},
        {"click Allow", false, [&] { click(alert->allowButton()); }, 1, untilQuit, 3},
        {"click Deny", false, [&] { click(alert->denyButton()); }, 0, untilQuit, 3},
        {"Shift-click Allow: once", false, [&] { modifiers(Shift); click(alert->allowButton(), Shift); }, 1, once, 3},
        {"Control-click Deny: forever", false, [&] { modifiers(Control); click(alert->denyButton(), Control); }, 0, foreverOption, 3},
        {"click the Forever segment", false, [&] { click(alert->ruleLifetimeSegments(), 0, 10); key("\r", 0); click(alert->allowButton()); }, 1, foreverOption, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        replies.clear();
        prefs[FWConfirmWithReturnKey] = c.confirmWithReturn;
        alert->setRuleLifetimeOptions({foreverOption, temporary}, temporary[0]);
        show();
        c.act();
        if (c.action < 0) {
            EXPECT_TRUE(replies.empty());
            EXPECT_TRUE(alert->panel()->isVisible());
            alert->connectionAttemptDidBecomeObsolete();
            continue;
        }
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].action, c.action);
        EXPECT_EQ(replies[0].lifetime, c.lifetime);
        EXPECT_EQ(replies[0].restriction, c.restriction);
        EXPECT_EQ(replies[0].replyType, FWAConnectionAlertReplyTypeUser);
        EXPECT_FALSE(alert->panel()->isVisible());
        modifiers(0);
    }
}

// Without a mouse: Tab reaches the scope choices, the lifetime choices and every shown button (never the
// details button, which shows only under the pointer), Space presses the focused button, and assistive
// software reads what each is.
TEST_F(ConnectionAlertTest, TabReachesEveryChoiceAndButtonAndEachReadsAsWhatItIs)
{
    show();
    const auto focused = [&]() -> QString {
        for (auto* view = dynamic_cast<NS::View*>(alert->panel()->firstResponder().get()); view; view = view->superview()) {
            if (view == alert->buttonMatrix().get())
                return QStringLiteral("scope");
            if (view == alert->ruleLifetimeSegments().get())
                return QStringLiteral("lifetime");
            if (view == alert->headerTextView().get())
                return QStringLiteral("header");
            if (auto* button = dynamic_cast<NS::Button*>(view))
                return button->title();
        }
        return QStringLiteral("none");
    };
    QStringList walked;
    for (int i = 0; i < 7; ++i) {
        key(QStringLiteral("\t"));
        walked << focused();
    }
    const QStringList order{QStringLiteral("header"), QStringLiteral("scope"), QStringLiteral("lifetime"), QStringLiteral("?"),
                            alert->denyButton()->title(), alert->allowButton()->title()};
    EXPECT_EQ(walked, order + QStringList{order.front()}) << "in reading order, round to the top";
    EXPECT_FALSE(walked.contains(alert->detailsDisclosureButton()->title()));
    key(QStringLiteral("\x19")); // Shift+Tab
    EXPECT_EQ(focused(), alert->allowButton()->title());

    // Space presses the focused button (Deny), not the default one.
    key(QStringLiteral("\x19"));
    ASSERT_EQ(focused(), alert->denyButton()->title());
    key(QStringLiteral(" "));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].action, 0) << "denied";
}

TEST_F(ConnectionAlertTest, AssistiveSoftwareReadsTheChoicesAsGroupsAndTheHelpButtonByWhatItDoes)
{
    show();
    const fwtest::AccessibilityClient client(alert->panel());
    // (The shipped words are checked with the shipped tables; here the names are the texts of their keys.)
    EXPECT_TRUE(client.find(QAccessible::PushButton, QVLocalizedString(QStringLiteral("_helpButtonAccessibilityLabel"))));
    QAccessibleInterface* scope = client.find(QAccessible::Grouping, QVLocalizedString(QStringLiteral("_scopeAccessibilityLabel")));
    QAccessibleInterface* lifetime = client.find(QAccessible::Grouping, QVLocalizedString(QStringLiteral("_lifetimeAccessibilityLabel")));
    ASSERT_TRUE(scope && lifetime);
    QStringList chosen;
    for (QAccessibleInterface* group : {scope, lifetime})
        for (int i = 0; i < group->childCount(); ++i)
            if (group->child(i)->state().checked)
                chosen << group->child(i)->text(QAccessible::Name);
    ASSERT_EQ(chosen.size(), 2) << "one chosen scope and one chosen lifetime: " << chosen.join(u'|').toStdString();
    EXPECT_EQ(chosen[1], QVLocalizedString(QStringLiteral("_temporaryUntilQuitString")));
}

TEST_F(ConnectionAlertTest, TheTemporaryMenuChoosesItsItem)
{
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::menuItem(QStringLiteral("_temporary2HoursOnceString")));
    show();
    // The menu segment is the second one: click inside its right half.
    auto segments = alert->ruleLifetimeSegments();
    const NS::Rect b = segments->bounds();
    const NS::Point p = segments->convertPointToView({NS::NSMaxX(b) - 10, NS::NSMidY(b)}, nullptr);
    app->sendEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDown, p, 0, NS::Clock::uptime(), alert->panel()));
    EXPECT_EQ(alert->selectedOption(), option(FWATemporaryLifetimeOptionTimed, 7200));
    EXPECT_EQ(segments->labelForSegment(1), "_temporary2HoursOnceString");
    key("\r");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].lifetime, option(FWATemporaryLifetimeOptionTimed, 7200));
}

TEST_F(ConnectionAlertTest, ModifiersShowALifetimeWithoutChangingTheChoice)
{
    show();
    modifiers(Shift);
    EXPECT_EQ(alert->_selectedLifetimeOption(), option(FWATemporaryLifetimeOptionOnce));
    modifiers(0);
    EXPECT_EQ(alert->_selectedLifetimeOption(), option(FWATemporaryLifetimeOptionUntilQuit));
    modifiers(Control);
    EXPECT_EQ(alert->_selectedLifetimeOption(), foreverOption);
    modifiers(Shift | Control); // both: nothing changes
    EXPECT_EQ(alert->_selectedLifetimeOption(), foreverOption);
    modifiers(0);
    EXPECT_EQ(alert->_selectedLifetimeOption(), option(FWATemporaryLifetimeOptionUntilQuit));
    EXPECT_EQ(alert->selectedOption(), option(FWATemporaryLifetimeOptionUntilQuit));
}

TEST_F(ConnectionAlertTest, DisabledForeverIgnoresItsKeys)
{
    auto disabledForever = FWARuleLifetimeOption::foreverOption(false);
    alert->setRuleLifetimeOptions({disabledForever, temporary}, temporary[0]);
    show();
    key("f");
    key("1");
    modifiers(Control);
    modifiers(0);
    key("\r");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].lifetime, option(FWATemporaryLifetimeOptionUntilQuit));
}

TEST_F(ConnectionAlertTest, KeysWithinAQuarterSecondAreRefused)
{
    show({}, 0.2);
    key("\r");
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(app->beepCount(), 1);
    EXPECT_TRUE(alert->panel()->isVisible());
    NS::Clock::advance(0.1);
    key("\r");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].action, FWAConnectionAlertActionAllow);
}

TEST_F(ConnectionAlertTest, CountdownAnswersAtItsTime)
{
    prefs[FWConfirmAutomatically] = true;
    prefs[FWAutoConfirmationAction] = 1;
    // The agent last saw the pointer elsewhere than where it stands: showing the alert is no activity.
    NS::Event::setCurrentInputState(0, 0, {-50, -50});
    show({}, 0);
    const double shown = NS::Clock::uptime();
    NS::Clock::advance(4.9);
    EXPECT_FALSE(alert->showsAutoConfirmTimer());
    NS::Clock::advance(0.2);
    ASSERT_TRUE(alert->showsAutoConfirmTimer());
    ASSERT_TRUE(alert->popover()->isShown());
    auto clock = alert->timerController()->timerView();
    EXPECT_EQ(clock->duration(), 10);
    for (int i = 0; i < 400 && replies.empty(); ++i)
        NS::Clock::advance(0.05);
    ASSERT_EQ(replies.size(), 1u);
    // 5 s wait, the popover's appearance, 10 − 0.55 s of counting, 0.15 s to report, then the puff.
    EXPECT_GE(replies[0].at - shown, 5 + 10 - 0.55 + 0.15);
    EXPECT_LE(replies[0].at - shown, 5 + 10 + 1.5);
    EXPECT_EQ(replies[0].action, FWAConnectionAlertActionAllow);
    EXPECT_EQ(replies[0].replyType, FWAConnectionAlertReplyTypeAutoConfirmTimeout);
    ASSERT_TRUE(replies[0].lifetime);
    EXPECT_EQ(replies[0].lifetime->temporaryLifetimeOption(), FWATemporaryLifetimeOptionUntilQuit);
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].title, "_connectionAlertTimeoutAllowedMessageText");
    EXPECT_EQ(notifications[0].userInfo.value("filter"), "suggestedAlertTimeout");
    EXPECT_EQ(alert->allowButton()->action(), "allowButtonClicked:");
}

// The update reminder is an ordinary window: while it is open the alert is answered by a key and confirms
// itself automatically, and afterwards a click on the reminder still answers it.
TEST_F(ConnectionAlertTest, TheUpdateReminderNeverBlocksTheAlert)
{
    int modalRuns = 0;
    app->setModalResponder({[&](NS::Window&) -> std::optional<NS::ModalResponse> {
                                ++modalRuns;
                                return NS::ModalResponseCode::Abort;
                            },
                            nullptr});
    auto defaults = NS::make<NS::UserDefaults>(QStringLiteral("io.quorv.FerrowallUIAgent.tests"), false);
    defaults->setPersistentDomain({{FWSURemindSoftwareUpdateDateKey, QVariant::fromValue(NS::Date(NS::Clock::now()))}},
                                  FWSoftwareUpdateDefaultsDomain);
    int preferencesOpened = 0;
    QVSUReminder::Delegate delegate;
    delegate.localizedApplicationName = [] { return QStringLiteral("Ferrowall"); };
    delegate.openSoftwareUpdatePreferences = [&] { ++preferencesOpened; };
    auto reminder = NS::make<QVSUReminder>(delegate, FWSoftwareUpdateDefaultsDomain, defaults);
    NS::Clock::advance(QVSUReminder::PollInterval + 0.5);
    EXPECT_EQ(modalRuns, 0) << "the reminder ran in a modal session";
    ASSERT_TRUE(reminder->alert());
    const auto reminderWindow = reminder->alert()->window();
    EXPECT_TRUE(reminderWindow->isVisible());
    EXPECT_EQ(reminderWindow->level(), NS::WindowLevel::PopUpMenu);
    EXPECT_FALSE(app->modalWindow());

    show();
    key("\r");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].action, FWAConnectionAlertActionAllow);
    EXPECT_EQ(replies[0].replyType, FWAConnectionAlertReplyTypeUser);

    prefs[FWConfirmAutomatically] = true;
    prefs[FWAutoConfirmationAction] = 1;
    show({}, 0);
    for (int i = 0; i < 600 && replies.size() < 2; ++i)
        NS::Clock::advance(0.05);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].replyType, FWAConnectionAlertReplyTypeAutoConfirmTimeout);
    EXPECT_TRUE(reminderWindow->isVisible());

    // A click on Open Preferences, the first button.
    const auto button = reminder->alert()->buttons().front();
    const NS::Rect b = button->bounds();
    const NS::Point p = button->convertPointToView({NS::NSMidX(b), NS::NSMidY(b)}, nullptr);
    app->postEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseUp, p, 0, NS::Clock::uptime(), reminderWindow), false);
    app->sendEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDown, p, 0, NS::Clock::uptime(), reminderWindow));
    EXPECT_EQ(preferencesOpened, 1);
    EXPECT_FALSE(reminderWindow->isVisible());
    EXPECT_FALSE(reminder->alert());
    EXPECT_EQ(modalRuns, 0);
    app->setModalResponder({});
    defaults->removePersistentDomainForName(FWSoftwareUpdateDefaultsDomain);
}

// The question that follows moving the configuration app to the Trash is a window beside the alert, not a
// modal session: a connection alert that comes meanwhile is answered, and the question is answered after it.
TEST_F(ConnectionAlertTest, TheUninstallQuestionNeverBlocksTheAlert)
{
    int modalRuns = 0;
    app->setModalResponder({[&](NS::Window&) -> std::optional<NS::ModalResponse> {
                                ++modalRuns;
                                return NS::ModalResponseCode::Abort;
                            },
                            nullptr});
    struct RecordingLauncher : FWALauncher {
        std::vector<QStringList> launches;
        void launchApplication(const QString& path, const QStringList& arguments, bool) override
        {
            launches.push_back(QStringList{path} + arguments);
        }
        QString applicationPathForBundleIdentifier(const QString&) override { return {}; }
        bool fileExists(const QString& path) override { return path == FWAInstalledUninstallerPath(); }
    };
    const auto launcher = std::make_shared<RecordingLauncher>();
    FWALauncher::setShared(launcher);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString installed = dir.path() + "/Applications/Ferrowall Configuration.app";
    const QString trash = dir.path() + "/Trash/files";
    ASSERT_TRUE(QDir().mkpath(installed + "/Contents") && QDir().mkpath(trash));
    QFile plist(installed + "/Contents/Info.plist");
    ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
    plist.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                "<string>io.quorv.FerrowallConfiguration</string></dict></plist>\n");
    plist.close();
    // Without a confirmation of its own the observer asks in its window, as the agent's does.
    const auto observer = std::make_shared<FWHUninstallationObserver>(FWHUninstallationObserver::Environment{trash, installed, {}});
    observer->startObserving();
    const QString trashed = trash + "/Ferrowall Configuration.app";
    ASSERT_TRUE(QDir().rename(installed, trashed));
    observer->handleTrashedPath(trashed);
    EXPECT_EQ(modalRuns, 0) << "the question ran in a modal session";
    EXPECT_FALSE(app->modalWindow());
    ASSERT_TRUE(observer->question());
    const auto questionWindow = observer->question()->window();
    EXPECT_TRUE(questionWindow->isVisible());
    EXPECT_TRUE(launcher->launches.empty()) << "nothing starts before the user agreed";
    observer->handleTrashedPath(trashed);
    EXPECT_EQ(observer->question()->window(), questionWindow) << "one question at a time";

    show();
    key("\r");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].action, FWAConnectionAlertActionAllow);
    EXPECT_TRUE(questionWindow->isVisible());

    // A click on Uninstall..., the first button.
    const auto button = observer->question()->buttons().front();
    const NS::Rect b = button->bounds();
    const NS::Point p = button->convertPointToView({NS::NSMidX(b), NS::NSMidY(b)}, nullptr);
    app->postEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseUp, p, 0, NS::Clock::uptime(), questionWindow), false);
    app->sendEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDown, p, 0, NS::Clock::uptime(), questionWindow));
    EXPECT_FALSE(questionWindow->isVisible());
    EXPECT_FALSE(observer->question());
    ASSERT_EQ(launcher->launches.size(), 1u);
    EXPECT_EQ(launcher->launches[0], (QStringList{FWAInstalledUninstallerPath(), "-removeTrashedFWC", trashed}));
    EXPECT_EQ(modalRuns, 0);
    observer->stopObserving();
    FWALauncher::setShared(nullptr);
    app->setModalResponder({});
}

// The reverse name is looked up while the alert is open; once it is found the header is laid out again with it.
TEST_F(ConnectionAlertTest, TheHeaderShowsTheReverseNameOnceFound)
{
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    QVHost::setResolver({nullptr, [answered](const QString& address) -> std::optional<QString> {
                             answered.wait();
                             return address == u"192.0.2.7" ? std::optional<QString>(QStringLiteral("seven.example.test"))
                                                            : std::nullopt;
                         }});
    bool released = false;
    const auto release = [&] {
        if (!std::exchange(released, true))
            answer.set_value();
    };
    AttemptSpec spec;
    spec.names = QStringList{QStringLiteral("www.example.test")};
    show(spec);
    key("d");
    ASSERT_TRUE(alert->showsDetails());
    const QString searching = alert->headerText();
    EXPECT_FALSE(searching.contains("seven.example.test"));
    const double heightBefore = alert->panel()->frame().size.height;

    release();
    // The look-up's thread hands its name to the main loop; the header follows on the next turn.
    QElapsedTimer safety;
    safety.start();
    while (!alert->headerText().contains("seven.example.test") && safety.elapsed() < 10000) {
        NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast()); // one pass, never waits
        NS::Clock::advance(0.05);
        std::this_thread::yield();
    }
    EXPECT_TRUE(alert->headerText().contains("\tReverse DNS Name\tseven.example.test")) << alert->headerText().toStdString();
    EXPECT_EQ(alert->panel()->frame().size.height, heightBefore) << "one line for another";
    alert->connectionAttemptDidBecomeObsolete();
    release();
    QVHost::setResolver({});
}

TEST_F(ConnectionAlertTest, ADelayBelowFiveSecondsCountsAsFive)
{
    prefs[FWConfirmAutomatically] = true;
    prefs[FWAutoConfirmationDelay] = 2;
    show({}, 0);
    const double shown = NS::Clock::uptime();
    EXPECT_EQ(alert->secondsUntilAutoConfirm(), 5);
    for (int i = 0; i < 400 && replies.empty(); ++i)
        NS::Clock::advance(0.05);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_GE(replies[0].at - shown, 5);
    EXPECT_LE(replies[0].at - shown, 7);
    EXPECT_EQ(replies[0].action, FWAConnectionAlertActionDeny);
    EXPECT_EQ(notifications.at(0).title, "_connectionAlertTimeoutDeniedMessageText");
}

TEST_F(ConnectionAlertTest, TheClockCountsDown)
{
    FWATimerView clock(NS::makeRect(0, 0, 132, 132));
    auto view = NS::make<FWATimerView>(NS::makeRect(0, 0, 132, 132));
    view->setDuration(10);
    bool finished = false;
    NS::NotificationCenter::defaultCenter().addObserver(&clock, FWATimerAnimationViewDidFinish, view.get(),
                                                        [&](const NS::Notification&) { finished = true; });
    view->start();
    EXPECT_EQ(view->timeString(), "10");
    NS::Clock::advance(0.44);
    EXPECT_EQ(view->timeString(), "10");
    NS::Clock::advance(0.02);
    EXPECT_EQ(view->timeString(), "9");
    NS::Clock::advance(10 - 0.55 - 0.46 - 0.01);
    EXPECT_EQ(view->timeString(), "1");
    NS::Clock::advance(0.02);
    EXPECT_EQ(view->timeString(), "0");
    NS::Clock::advance(0.14);
    EXPECT_FALSE(finished);
    NS::Clock::advance(0.02);
    EXPECT_TRUE(finished);
    EXPECT_DOUBLE_EQ(view->wedgeStatusAt(0), 0.055);
    EXPECT_DOUBLE_EQ(view->wedgeStatusAt(10 - 0.55), 1.0);
    NS::NotificationCenter::defaultCenter().removeObserver(&clock);
}

TEST_F(ConnectionAlertTest, UserActivityEndsTheCountdown)
{
    prefs[FWConfirmAutomatically] = true;
    struct Case {
        const char* what;
        double at;
        std::function<void()> act;
    } cases[] = {
        {"a key while running", 7, [&] { key("x"); }},
        {"mouse movement while running", 7,
         [&] { app->sendEvent(NS::Event::mouseEventWithType(NS::EventType::MouseMoved, {5, 5}, 0, NS::Clock::uptime(), alert->panel())); }},
        {"the pointer moved outside the alert while running", 7, [&] { movePointerOutsideTheAlert(); }},
        {"a modifier before the start", 1, [&] { modifiers(Option); modifiers(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        replies.clear();
        show({}, 0);
        NS::Clock::advance(c.at);
        c.act();
        EXPECT_FALSE(alert->showsAutoConfirmTimer());
        NS::Clock::advance(30);
        EXPECT_TRUE(replies.empty());
        EXPECT_FALSE(alert->popover()->isShown());
        alert->connectionAttemptDidBecomeObsolete();
    }
}

TEST_F(ConnectionAlertTest, AModifierHeldWhileTheAlertAppearsStopsTheCountdown)
{
    prefs[FWConfirmAutomatically] = true;
    NS::Event::setCurrentInputState(Shift, 0, {0, 0});
    show({}, 0);
    NS::Clock::advance(30);
    EXPECT_TRUE(replies.empty());
    EXPECT_FALSE(alert->showsAutoConfirmTimer());
    EXPECT_EQ(alert->_selectedLifetimeOption(), option(FWATemporaryLifetimeOptionOnce));
}

TEST_F(ConnectionAlertTest, TheEndOfTheProcessAdaptsTheChoices)
{
    show();
    EXPECT_TRUE(alert->cancelButton()->isHidden());
    processes->running.clear();
    NS::Clock::advance(0.25);
    // Until quit is gone; the shortest timed option takes its place.
    EXPECT_EQ(alert->selectedOption(), option(FWATemporaryLifetimeOptionTimed, 900));
    auto menu = alert->ruleLifetimeSegments()->menuForSegment(1);
    EXPECT_FALSE(menu->itemAtIndex(0)->isEnabled());
    EXPECT_FALSE(alert->cancelButton()->isHidden());
    EXPECT_FALSE(alert->processTerminatedImageView()->isHidden());
    EXPECT_TRUE(alert->allowButton()->isEnabled());
    key("o");
    EXPECT_FALSE(alert->allowButton()->isEnabled());
    EXPECT_FALSE(alert->denyButton()->isEnabled());
    key("\x1b");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].action, FWAConnectionAlertActionCancel);
    EXPECT_EQ(replies[0].lifetime, option(FWATemporaryLifetimeOptionOnce));
}

TEST_F(ConnectionAlertTest, AChoiceTheUserMadeSurvivesTheEndOfTheProcess)
{
    show();
    key("l");
    processes->running.clear();
    NS::Clock::advance(0.25);
    EXPECT_EQ(alert->selectedOption(), option(FWATemporaryLifetimeOptionUntilLogout));
    // Without the preference, Command-Return cancels once the process ended and once is shown.
    prefs[FWConfirmWithReturnKey] = false;
    key("o");
    modifiers(Command);
    key("\r", Command);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].action, FWAConnectionAlertActionCancel);
}

TEST_F(ConnectionAlertTest, ACountdownAfterTheEndOfTheProcessCancels)
{
    prefs[FWConfirmAutomatically] = true;
    prefs[FWAutoConfirmationDelay] = 8;
    show({}, 0);
    processes->running.clear();
    for (int i = 0; i < 400 && replies.empty(); ++i)
        NS::Clock::advance(0.05);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].action, FWAConnectionAlertActionCancel);
    EXPECT_EQ(replies[0].replyType, FWAConnectionAlertReplyTypeAutoConfirmTimeout);
    EXPECT_EQ(replies[0].lifetime, option(FWATemporaryLifetimeOptionOnce));
    EXPECT_TRUE(notifications.empty());
}

TEST_F(ConnectionAlertTest, AnEndedProcessShowsAGreyedIcon)
{
    QImage pixels(2, 1, QImage::Format_ARGB32);
    pixels.setPixel(0, 0, qRgba(255, 0, 0, 255));
    pixels.setPixel(1, 0, qRgba(0, 0, 0, 0));
    auto icon = NS::make<NS::Image>(NS::Size{2, 1});
    icon->addRepresentation(NS::make<NS::BitmapImageRep>(pixels));
    auto greyed = FWAGreyedProcessIcon(icon);
    ASSERT_EQ(greyed->representations().size(), 1);
    const QImage out = greyed->representations()[0]->qimage().convertToFormat(QImage::Format_ARGB32);
    // Red: luma 0.2125, brightened to 0.4625, contrast 0.8 about the middle: 0.47.
    EXPECT_NEAR(qRed(out.pixel(0, 0)), 120, 1);
    EXPECT_EQ(qRed(out.pixel(0, 0)), qBlue(out.pixel(0, 0)));
    EXPECT_EQ(qAlpha(out.pixel(0, 0)), 255);
    EXPECT_EQ(qAlpha(out.pixel(1, 0)), 0);
    EXPECT_FALSE(FWAGreyedProcessIcon(nullptr));
}

TEST_F(ConnectionAlertTest, DetailLevelsChooseTheScopeMatrix)
{
    struct Case {
        const char* what;
        int level;
        qint16 protocol;
        qint64 shownLevel;
        long rows;
        qint64 scope;
    } cases[] = {
        {"full", 1, 6, 1, 4, 3},
        {"no protocol", 2, 17, 2, 4, 3},
        {"level 2 for ICMP", 2, 1, 3, 2, 2},
        {"neither", 3, 6, 3, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prefs[FWRuleDetailLevel] = c.level;
        AttemptSpec spec;
        spec.protocol = c.protocol;
        show(spec);
        EXPECT_EQ(alert->currentDetailLevel(), c.shownLevel);
        auto matrix = alert->buttonMatrix();
        EXPECT_EQ(matrix->numberOfRows(), c.rows);
        EXPECT_FALSE(matrix->isHidden());
        EXPECT_TRUE((matrix == alert->buttonMatrixFullDetails() ? alert->buttonMatrixLimitedDetails()
                                                                 : alert->buttonMatrixFullDetails())->isHidden());
        EXPECT_EQ(alert->restrictionTag(), c.scope);
        EXPECT_EQ(matrix->selectedCell()->tag(), c.scope);
        // The header band sits on the matrix and reaches the top of the window.
        const auto header = alert->headerView()->frame();
        EXPECT_DOUBLE_EQ(header.origin.y, NS::NSMaxY(matrix->frame()) + 12);
        EXPECT_DOUBLE_EQ(NS::NSMaxY(header), alert->panel()->frame().size.height);
        if (c.shownLevel == 3) {
            key("s");
            EXPECT_EQ(alert->restrictionTag(), 2);
            key("a");
            key(QString(QChar(0xF701))); // down from any: host
            EXPECT_EQ(alert->restrictionTag(), 2);
            key(QString(QChar(0xF700)));
            EXPECT_EQ(alert->restrictionTag(), 0);
        } else {
            for (qint64 expected : {1, 2, 3, 1}) {
                key("s");
                EXPECT_EQ(alert->restrictionTag(), expected);
            }
        }
        alert->connectionAttemptDidBecomeObsolete();
    }
}

// The scope cells name the port as the attempt's titles give it: protocol, port and service name at full
// detail, the port without the protocol at level 2, the protocol alone for an attempt without a port.
TEST_F(ConnectionAlertTest, TheScopeCellsNameThePortByDetailLevel)
{
    fwtest::PrivateRoot root;
    root.write(QStringLiteral("/etc/services"), "https 443/tcp\n");
    root.write(QStringLiteral("/etc/protocols"), "icmp 1 ICMP\ntcp 6 TCP\nudp 17 UDP\n");
    FWResetServiceAndProtocolNamesForTesting(root.path() + QStringLiteral("/etc"));
    struct Case {
        const char* what;
        int level;
        qint16 protocol;
        qint32 port;
        QString portPart;
    } cases[] = {
        {"protocol, port and service", 1, 6, 443, "TCP port 443 (https)"},
        {"the port alone", 2, 6, 443, "port 443 (https)"},
        {"a port without a service name", 1, 17, 5353, "UDP port 5353"},
        {"no port: the protocol", 1, 1, 0, "ICMP protocol"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prefs[FWRuleDetailLevel] = c.level;
        AttemptSpec spec;
        spec.protocol = c.protocol;
        spec.port = c.port;
        show(spec);
        QHash<long, QString> titles;
        for (const auto& cell : alert->buttonMatrix()->cells())
            titles.insert(cell->tag(), cell->title());
        const QString portTitle = NS::format(QVLocalizedString(QStringLiteral("_portTitleFormat %@")), c.portPart);
        EXPECT_EQ(titles.value(1), portTitle);
        EXPECT_TRUE(titles.value(3).endsWith(portTitle)) << titles.value(3).toStdString();
        alert->connectionAttemptDidBecomeObsolete();
    }
    FWResetServiceAndProtocolNamesForTesting();
}

TEST_F(ConnectionAlertTest, WidthFollowsTheHeaderText)
{
    const double d = FWAConnectionAlertWindowController::TextViewWindowWidthDifference;
    const double m = FWAConnectionAlertWindowController::MaxTextViewWidth;
    // A short header: the minimum content width.
    AttemptSpec shortSpec;
    shortSpec.processPath = QStringLiteral("/usr/bin/ssh");
    shortSpec.names = QStringList{QStringLiteral("a.example")};
    show(shortSpec);
    auto lines = alert->headerLineWidths();
    ASSERT_EQ(lines.size(), 2u);
    const double widest = *std::max_element(lines.begin(), lines.end());
    double cells = 0;
    for (const auto& cell : alert->buttonMatrix()->cells())
        cells = std::max(cells, cell->cellSizeForBounds(alert->buttonMatrix()->bounds()).width);
    EXPECT_DOUBLE_EQ(alert->panel()->frame().size.width, std::min(std::max({390.0, widest + 150, cells}), m) + d);
    if (widest + 150 < 390 && cells < 390) {
        EXPECT_DOUBLE_EQ(alert->panel()->frame().size.width, 390 + d);
    }
    // Details: the widest window, the text 483 points wide.
    key("d");
    EXPECT_TRUE(alert->showsDetails());
    EXPECT_EQ(alert->detailsButtonTitle(), "Hide Details");
    EXPECT_DOUBLE_EQ(alert->panel()->frame().size.width, m + d);
    EXPECT_DOUBLE_EQ(alert->headerTextView()->frame().size.width, m);
    EXPECT_TRUE(alert->headerText().contains("/usr/bin/ssh"));
    key("i");
    EXPECT_FALSE(alert->showsDetails());
    alert->connectionAttemptDidBecomeObsolete();
    // Three or more lines: the widest window.
    AttemptSpec longSpec;
    // A program name of many words wraps (the tests have no translations, so the summary is its key).
    longSpec.processPath = QStringLiteral("/opt/") + QString(60, u'x') + QStringLiteral("/") +
                           QStringLiteral("a program with a long name ").repeated(6).trimmed();
    longSpec.names = QStringList{QString(70, u'h') + QStringLiteral(".example.com")};
    show(longSpec);
    EXPECT_GE(alert->headerLineWidths().size(), 3u) << alert->headerText().toStdString();
    EXPECT_DOUBLE_EQ(alert->panel()->frame().size.width, m + d);
}

TEST_F(ConnectionAlertTest, HostAndDomainMenus)
{
    AttemptSpec spec;
    spec.names = QStringList{QStringLiteral("one.example.com"), QStringLiteral("www.two.example.org")};
    show(spec);
    auto hosts = alert->tokenMenu("_hostNames");
    ASSERT_TRUE(hosts);
    ASSERT_EQ(hosts->numberOfItems(), 4);
    EXPECT_EQ(hosts->itemAtIndex(2)->title(), "www.two.example.org"); // the last name first
    EXPECT_EQ(hosts->itemAtIndex(3)->title(), "one.example.com");
    auto domains = alert->tokenMenu("_domainNames");
    ASSERT_TRUE(domains);
    EXPECT_EQ(domains->itemAtIndex(0)->state(), NS::ControlStateValueOn);
    EXPECT_TRUE(alert->shouldHighlightToken("_domainNames"));
    // Choosing the other name rebuilds the domain menu for it.
    app->sendAction(hosts->itemAtIndex(3)->action(), hosts->itemAtIndex(3)->target(), hosts->itemAtIndex(3));
    EXPECT_EQ(alert->tokenMenu("_domainNames")->itemAtIndex(0)->title(), "one.example.com");
    alert->connectionAttemptDidBecomeObsolete();
    // One name: no host menu, and a domain token only selects its cell.
    AttemptSpec single;
    single.names = QStringList{QStringLiteral("localhost")};
    show(single);
    EXPECT_FALSE(alert->tokenMenu("_hostNames"));
    EXPECT_FALSE(alert->shouldHighlightToken("_domainNames"));
}

TEST_F(ConnectionAlertTest, FullScreenApplicationsAreAnsweredAtOnce)
{
    captured = true;
    frontBundle = QStringLiteral("/Applications/Game.app");
    AttemptSpec lookalike;
    lookalike.processPath = QStringLiteral("/Applications/Game.app2/Contents/MacOS/Game");
    show(lookalike);
    NS::Clock::advance(0.5);
    EXPECT_TRUE(replies.empty()) << "another bundle whose path only begins alike";
    alert->connectionAttemptDidBecomeObsolete();
    replies.clear();

    AttemptSpec game;
    game.processPath = QStringLiteral("/Applications/Game.app/Contents/MacOS/Game");
    show(game, 0.25);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].replyType, FWAConnectionAlertReplyTypeFullScreenAutoConfirm);
    EXPECT_EQ(replies[0].action, FWAConnectionAlertActionDeny); // ConfirmAutomatically is off
    ASSERT_EQ(speech->said.size(), 1u);
    EXPECT_TRUE(speech->said[0].startsWith("Ferrowall automatically denied outgoing Internet connections from "));
    EXPECT_TRUE(opened.isEmpty());
    // A second full-screen answer while the first sentence is spoken stays silent.
    show(game, 0.25);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(speech->said.size(), 1u);
    speech->last->finish();
    captured = false;
    NS::Clock::advance(0.5);
    EXPECT_EQ(opened, QStringList({"show-rules?filter=suggestedFullScreenApp&showDisabled=YES",
                                   "show-rules?filter=suggestedFullScreenApp&showDisabled=YES"}));
    EXPECT_FALSE(alert->isSpeaking());
}

TEST_F(ConnectionAlertTest, ObsoleteAttemptsCloseTheAlert)
{
    show();
    ASSERT_TRUE(alert->panel()->hasWatchdogTimer());
    alert->connectionAttemptDidBecomeObsolete();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].obsolete);
    EXPECT_FALSE(alert->panel()->isVisible());
    EXPECT_FALSE(alert->panel()->hasWatchdogTimer());
}

TEST_F(ConnectionAlertTest, HelpKeepsReturnAndEscapeFromAnswering)
{
    bool typing = false;
    int shows = 0;
    FWAConnectionAlertEnvironment env;
    env.preference = [this](const QString& key) { return prefs.value(key); };
    env.help.show = [&](const FWConnectionAttemptRef&, const NS::Ref<QVPopover>& popover, const NS::Ref<NS::View>& anchor) {
        ++shows;
        auto content = NS::make<NS::ViewController>();
        content->setView(NS::make<NS::View>(NS::makeRect(0, 0, 200, 100)));
        popover->setContentViewController(content);
        popover->showRelativeToRect(NS::ZeroRect, anchor, QVMinYEdge);
    };
    env.help.wantsKeyboardFocus = [&] { return typing; };
    env.help.detach = [&](const NS::Ref<QVPopover>&, double) { return true; };
    alert = NS::make<FWAConnectionAlertWindowController>(env);
    alert->setReplyHandler([this](const FWAConnectionAlertReplyRef& reply, const FWConnectionAttemptRef&) {
        Reply r;
        r.action = reply ? reply->action() : -1;
        replies.push_back(r);
    });
    alert->setRuleLifetimeOptions({foreverOption, temporary}, temporary[0]);
    show();
    click(alert->helpButton());
    NS::Clock::advance(1);
    ASSERT_EQ(shows, 1);
    ASSERT_TRUE(alert->popover()->isShown());
    typing = true;
    key("f"); // goes to the help text, not to the lifetime
    EXPECT_EQ(alert->selectedOption(), option(FWATemporaryLifetimeOptionUntilQuit));
    typing = false;
    key("\r");
    EXPECT_TRUE(replies.empty());
    key("\x1b"); // closes the help
    NS::Clock::advance(1);
    EXPECT_FALSE(alert->popover()->isShown());
    EXPECT_TRUE(replies.empty());
    // Answering while the user types in the help: it lives on in its own window.
    click(alert->helpButton());
    NS::Clock::advance(1);
    typing = true;
    click(alert->allowButton());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(alert->hasDetachedPopoverWindows());
    alert->detachedPopoverWindowWillClose();
    EXPECT_FALSE(alert->hasDetachedPopoverWindows());
}

TEST_F(ConnectionAlertTest, PresenterShowsTheAlertAndForwardsTheReply)
{
    auto notificationsCenter = NS::Ref<FWAUserNotificationCenter>();
    FWAConnectionAlertEnvironment env;
    env.preference = [this](const QString& key) { return prefs.value(key); };
    FWAWindowPresenter presenter(app, notificationsCenter, env);
    FWALifetimeChoices choices{foreverOption, temporary, temporary[0]};
    std::vector<std::pair<FWAConnectionAlertReplyRef, FWConnectionAttemptRef>> got;
    auto attempt = makeAttempt({});
    presenter.runForConnectionAttempt(attempt, choices, [&](const FWAConnectionAlertReplyRef& reply, const FWConnectionAttemptRef& a) {
        got.emplace_back(reply, a);
    });
    EXPECT_TRUE(presenter.isConnectionAlertVisible());
    EXPECT_EQ(presenter.shownConnectionAttempt(), attempt);
    EXPECT_EQ(presenter.connectionAlert()->panel()->level(), 1490);
    NS::Clock::advance(0.3);
    app->sendEvent(NS::Event::keyEventWithType(NS::EventType::KeyDown, {0, 0}, 0, NS::Clock::uptime(),
                                               presenter.connectionAlert()->panel(), "\r", "\r", false, 0));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first->action(), FWAConnectionAlertActionAllow);
    EXPECT_EQ(got[0].second, attempt);
    EXPECT_FALSE(presenter.isConnectionAlertVisible());
    EXPECT_FALSE(presenter.shownConnectionAttempt());
    presenter.runForConnectionAttempt(attempt, choices, [&](const FWAConnectionAlertReplyRef& reply, const FWConnectionAttemptRef& a) {
        got.emplace_back(reply, a);
    });
    presenter.connectionAttemptDidBecomeObsolete();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[1].first);
}

} // namespace

namespace {

// Pointer moves and clicks at a point of a view, as the tokens' container views see them.
class TokenClicks {
public:
    explicit TokenClicks(NS::Ref<NS::Window> window) : m_window(std::move(window)) {}
    NS::Point inWindow(NS::View* view, NS::Point p) const { return view->convertPointToView(p, nullptr); }
    void moveTo(NS::View* view, NS::Point p)
    {
        const NS::Point w = inWindow(view, p);
        NS::Event::setCurrentInputState(0, 0, m_window->convertPointToScreen(w));
        NS::Application::sharedApplication()->sendEvent(
            NS::Event::mouseEventWithType(NS::EventType::MouseMoved, w, 0, NS::Clock::uptime(), m_window));
    }
    void click(NS::View* view, NS::Point p)
    {
        moveTo(view, p);
        const NS::Point w = inWindow(view, p);
        auto app = NS::Application::sharedApplication();
        app->postEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseUp, w, 0, NS::Clock::uptime(), m_window), false);
        app->sendEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDown, w, 0, NS::Clock::uptime(), m_window));
    }

private:
    NS::Ref<NS::Window> m_window;
};

NS::Point middle(const NS::Rect& r) { return {NS::NSMidX(r), NS::NSMidY(r)}; }

} // namespace

// The alert as the agent ships it: the header, the buttons and the details switch show words, never keys, and
// no text the alert looks up is missing.
TEST_F(ConnectionAlertTest, TheShippedAlertShowsWordsAndNoTextIsMissing)
{
    const QVShippedTextsForTesting texts(QStringLiteral(FWA_SHIPPED_BUNDLE), QStringLiteral("Agent"));
    AttemptSpec spec;
    spec.names = QStringList{QStringLiteral("www.example.com")};
    show(spec);
    static const QRegularExpression rawKey(QStringLiteral("(^|\\W)_[a-z]\\w+"));
    EXPECT_FALSE(rawKey.match(alert->headerText()).hasMatch()) << alert->headerText().toStdString();
    EXPECT_TRUE(alert->headerText().contains(QStringLiteral("www.example.com"))) << alert->headerText().toStdString();
    EXPECT_EQ(alert->detailsButtonTitle(), "Show Details");
    // What assistive software reads for the "?" button and the two groups of choices.
    EXPECT_EQ(QVLocalizedString(QStringLiteral("_helpButtonAccessibilityLabel")), "Help");
    EXPECT_EQ(QVLocalizedString(QStringLiteral("_scopeAccessibilityLabel")), "Rule applies to");
    EXPECT_EQ(QVLocalizedString(QStringLiteral("_lifetimeAccessibilityLabel")), "Rule lifetime");
    key("d");
    EXPECT_EQ(alert->detailsButtonTitle(), "Hide Details");
    EXPECT_FALSE(rawKey.match(alert->headerText()).hasMatch()) << alert->headerText().toStdString();
    EXPECT_EQ(QVShippedTextsForTesting::missingTexts(), QStringList());
}

// A strings table of the summary formats for the header (the tests have no translations), so that the
// header names the host.
class SummaryFormats {
public:
    SummaryFormats()
    {
        const QString resources = m_dir.path() + "/Agent.app/Contents/Resources/en.lproj";
        QDir().mkpath(resources);
        QFile strings(resources + "/Agent.strings");
        if (strings.open(QIODevice::WriteOnly))
            strings.write("\"_connectToPortSummaryFormat\" = \"to %@ on %@\";\n");
        strings.close();
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(m_dir.path() + "/Agent.app"));
        QVLocalizationResetForTesting(); // texts come from the new main bundle
        QVSetProgramLocalizationTable("Agent");
    }
    ~SummaryFormats()
    {
        NS::Bundle::setMainBundle(nullptr);
        QVLocalizationResetForTesting();
    }

private:
    QTemporaryDir m_dir;
};

TEST_F(ConnectionAlertTest, TheHostNameTokenOpensTheHostMenuAndSwitchesTheName)
{
    SummaryFormats formats;
    AttemptSpec spec;
    spec.names = QStringList{QStringLiteral("one.example.com"), QStringLiteral("www.two.example.org")};
    show(spec);
    const auto token = alert->hostNamesToken();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->tokenID(), QStringLiteral("_hostNames"));
    EXPECT_EQ(token->tokenViewClass(), &FWARolloverTokenCell::classInfo());
    // The token covers exactly the host name shown in the header.
    auto storage = std::dynamic_pointer_cast<QVRolloverTextStorage>(alert->headerTextView()->textStorage());
    ASSERT_TRUE(storage);
    const qsizetype at = alert->headerText().indexOf(QStringLiteral("www.two.example.org"));
    ASSERT_GE(at, 0) << alert->headerText().toStdString();
    NS::Range range{0, 0};
    const QVariant value = storage->attributeWithTokens(QVRolloverTokenAttributeName, quint64(at), &range,
                                                        NS::Range{0, storage->length()});
    EXPECT_EQ(NS::unwrap<QVRolloverToken>(value), token);
    EXPECT_EQ(range, (NS::Range{quint64(at), 19}));

    // Drawn once, the token has its place; the pointer over it highlights it.
    auto panel = alert->panel();
    panel->display();
    ASSERT_TRUE(token->segments() && !token->segments()->empty());
    const NS::Rect text = token->segments()->front()->textRect();
    auto* view = alert->headerTextView().get();
    TokenClicks pointer(panel);
    pointer.moveTo(view, middle(text));
    auto container = token->nonRetainedTokenContainerView();
    ASSERT_TRUE(container);
    EXPECT_EQ(container->hoveredToken(), token);

    // A click pops the menu up with the shown name in place; choosing the other name switches the header.
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::menuItem(QStringLiteral("one.example.com")));
    pointer.click(view, middle(text));
    ASSERT_EQ(script.records().size(), 1u);
    EXPECT_EQ(script.records().at(0).request.kind, NS::ScriptedResponder::Kind::Menu);
    EXPECT_EQ(script.records().at(0).request.positionedItemTitle, QStringLiteral("www.two.example.org"));
    EXPECT_EQ(FWConnectionAttemptPresentation::selectedHostNameIndex(*alert->connectionAttempt()), 0u);
    runLoopPass();
    EXPECT_TRUE(alert->headerText().contains(QStringLiteral("one.example.com")));
    EXPECT_FALSE(alert->headerText().contains(QStringLiteral("www.two.example.org")));
    EXPECT_EQ(alert->hostNamesToken(), token) << "the token stays with the header";
    pointer.moveTo(view, {-50, -50});
    QVRolloverTokenContainerViewManager::sharedInstance()->dispatchMouseMovedEventToAllContainerViews();
    alert->connectionAttemptDidBecomeObsolete();

    // One name: plain text, no token.
    AttemptSpec single;
    single.names = QStringList{QStringLiteral("one.example.com")};
    show(single);
    EXPECT_FALSE(alert->hostNamesToken());
    auto plain = std::dynamic_pointer_cast<QVRolloverTextStorage>(alert->headerTextView()->textStorage());
    EXPECT_FALSE(plain->tokenString()->string().isEmpty());
    for (quint64 i = 0; i < plain->length(); ++i)
        EXPECT_FALSE(plain->attributeWithTokens(QVRolloverTokenAttributeName, i, nullptr, NS::Range{0, plain->length()}).isValid());
}

TEST_F(ConnectionAlertTest, TheHostOfAScopeCellIsATokenForTheDomainMenu)
{
    AttemptSpec spec;
    spec.names = QStringList{QStringLiteral("www.mail.example.com")};
    show(spec);
    ASSERT_EQ(alert->restrictionTag(), 3);
    NS::Ref<QVTokenButtonCell> hostCell;
    for (const auto& cell : alert->buttonMatrix()->cells())
        if (cell->tag() == 2)
            hostCell = std::dynamic_pointer_cast<QVTokenButtonCell>(cell);
    ASSERT_TRUE(hostCell);
    ASSERT_EQ(hostCell->tokens().size(), 1u);
    const auto token = hostCell->tokens().front();
    EXPECT_EQ(token->tokenID(), QStringLiteral("_domainNames"));
    EXPECT_EQ(token->tokenViewClass(), &FWARolloverTokenCell::classInfo());
    EXPECT_FALSE(hostCell->title().contains(u'<')) << "the tags are no part of the title";

    auto panel = alert->panel();
    panel->display();
    ASSERT_TRUE(token->segments() && !token->segments()->empty());
    auto* matrix = alert->buttonMatrix().get();
    const NS::Point at = middle(token->segments()->front()->textRect());
    TokenClicks pointer(panel);
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::menuItemAt(2)); // the first parent domain
    pointer.click(matrix, at);
    ASSERT_EQ(script.records().size(), 1u);
    EXPECT_EQ(script.records().at(0).request.positionedItemTitle, QStringLiteral("www.mail.example.com"));
    EXPECT_EQ(alert->restrictionTag(), 2) << "the click also chose the host cell";
    EXPECT_EQ(FWConnectionAttemptPresentation::selectedDomainNameIndex(*alert->connectionAttempt()), 0);
    EXPECT_TRUE(hostCell->title().contains(QStringLiteral("mail.example.com")));
    EXPECT_FALSE(hostCell->title().contains(QStringLiteral("www.")));
    pointer.moveTo(matrix, {-50, -50});
    QVRolloverTokenContainerViewManager::sharedInstance()->dispatchMouseMovedEventToAllContainerViews();
}
