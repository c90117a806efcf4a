// The connection alert as a person meets it: it comes up for a connection request, names the program in
// the taskbar, lines its title up with the text under it, opens its help at the "?" button with the
// opt-in page, draws nothing while it waits for an answer, and reads to assistive software (which may answer it)
// only while the person allows assistive access.

#include "AgentTestSupport.h"
#include "AssistiveAccessPreference.h"
#include "FWAConnectionAlertReply.h"
#include "FWAConnectionAlertViews.h"
#include "FWAConnectionAlertWindowController.h"
#include "FWAWindowPresenter.h"
#include "FWSharedNotificationNames.h"

#include "QVLocalizationPrivate.h"
#include "QVLocalizedString.h"

#include "appkit/Application.h"
#include "appkit/Screen.h"
#include "appkit/TextView.h"
#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "FWDaemonProxy.h"
#include "testsupport/AccessibilityClient.h"
#include "testsupport/IdleDrawing.h"
#include "testsupport/QtPrinters.h"
#include "testsupport/WindowUser.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

using fwtest::Role;
using fwtest::WindowUser;

class ConnectionAlertWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The agent's shipped texts, from a bundle as the installed agent has them.
        const QString shipped = QDir::cleanPath(QStringLiteral(FW_TEST_DATA_DIR "/../../Resources/en.lproj"));
        const QString resources = bundle.path() + "/Agent.app/Contents/Resources/en.lproj";
        QDir().mkpath(resources);
        for (const QString& name : QDir(shipped).entryList(QDir::Files))
            QFile::copy(shipped + u'/' + name, resources + u'/' + name);
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(bundle.path() + "/Agent.app"));
        QVLocalizationResetForTesting();
        QVSetProgramLocalizationTable("Agent");
        NS::Clock::useVirtualTime(800000000.0);
        NS::Event::setCurrentInputState(0, 0, {0, 0});
        NS::Screen::setScreensForTesting({NS::make<NS::Screen>(NS::makeRect(0, 0, 1440, 900), NS::makeRect(0, 30, 1440, 870), 1.0, 1)});
        app = NS::Application::sharedApplication();
        processes = std::make_shared<ScriptedProcesses>();
        processes->running = {100};
        FWAProcessInformation::setShared(processes);
        FWAConnectionAlertEnvironment env;
        env.preference = [](const QString& key) -> QVariant {
            if (key == FWConfirmWithReturnKey)
                return true;
            if (key == FWRuleDetailLevel)
                return 1;
            return QVariant();
        };
        presenter = std::make_unique<FWAWindowPresenter>(app, nullptr, env);
    }
    void TearDown() override
    {
        if (presenter->isConnectionAlertVisible())
            presenter->connectionAttemptDidBecomeObsolete();
        presenter.reset();
        FWAProcessInformation::setShared(nullptr);
        NS::Screen::setScreensForTesting({});
        NS::Clock::useRealTime();
        NS::Bundle::setMainBundle(nullptr);
        QVLocalizationResetForTesting();
    }
    // A connection request as the dispatcher hands it to the windows.
    NS::Ref<NS::Window> request(quint32 owner = 1001)
    {
        AttemptSpec spec;
        spec.processPath = QStringLiteral("/usr/bin/curl");
        spec.uid = spec.parentUID = owner;
        const auto temporary = FWARuleLifetimeOption::temporaryOptions();
        presenter->runForConnectionAttempt(makeAttempt(spec), {FWARuleLifetimeOption::foreverOption(true), temporary, temporary[0]},
                                           [this](const FWAConnectionAlertReplyRef& reply, const FWConnectionAttemptRef&) { replies.push_back(reply); });
        NS::Clock::advance(0.3); // past the key guard
        WindowUser::settle();
        return presenter->connectionAlert()->panel();
    }
    // The help popover's panel: the window shown as a child of the alert.
    static NS::Ref<NS::Window> shownChild(const NS::Ref<NS::Window>& parent)
    {
        for (const auto& child : parent->childWindows())
            if (child->isVisible())
                return child;
        return nullptr;
    }

    QTemporaryDir bundle;
    NS::Ref<NS::Application> app;
    std::shared_ptr<ScriptedProcesses> processes;
    std::unique_ptr<FWAWindowPresenter> presenter;
    std::vector<FWAConnectionAlertReplyRef> replies;
};

TEST_F(ConnectionAlertWindowTest, TheAlertNamesTheProgramAndLinesItsTitleUpWithTheTextUnderIt)
{
    struct Case {
        const char* what;
        quint32 owner;
        double indent; // of the name line against the summary: the room of the system badge
    } cases[] = {
        {"a user's program", 1001, 0},
        {"a system process: its badge in front of the name", 0, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto panel = request(c.owner);
        ASSERT_TRUE(panel->isVisible());
        // The taskbar shows the window's title, not the executable's name.
        EXPECT_EQ(panel->title(), QStringLiteral("curl \u2014 Ferrowall"));
        ASSERT_TRUE(panel->qtWidget());
        EXPECT_EQ(panel->qtWidget()->windowTitle(), panel->title());

        // The header's first line is the program's name; the summary under it starts at the same left edge.
        WindowUser user(panel);
        const auto alert = presenter->connectionAlert();
        const auto header = alert->headerTextView();
        std::vector<NS::DrawnItem> lines;
        for (const auto& item : user.drawn())
            if (item.kind == NS::DrawnItem::Kind::String && item.view.lock().get() == header.get())
                lines.push_back(item);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0].text, QStringLiteral("curl"));
        EXPECT_TRUE(lines[1].text.contains(QStringLiteral("192.0.2.7"))) << lines[1].text.toStdString();
        EXPECT_NEAR(lines[0].rect.left(), lines[1].rect.left() + c.indent, 1.0);
        EXPECT_LT(lines[0].rect.bottom(), lines[1].rect.top() + 1); // the name above the summary

        // The badge, shown for a system process only, fills the room left of the name on its line.
        const auto badge = alert->processOwnerImageView();
        EXPECT_EQ(!badge->isHidden(), c.indent > 0);
        if (c.indent > 0) {
            const NS::Rect r = badge->convertRectToView(badge->bounds(), nullptr);
            const double top = panel->frame().size.height - NS::NSMaxY(r); // from the window's top, as drawn
            EXPECT_GE(NS::NSMinX(r), lines[1].rect.left() - 1);
            EXPECT_LE(NS::NSMaxX(r), lines[0].rect.left());
            EXPECT_LT(top, lines[0].rect.bottom());
            EXPECT_GT(top + r.size.height, lines[0].rect.top());
        }
        presenter->connectionAttemptDidBecomeObsolete();
    }
}

TEST_F(ConnectionAlertWindowTest, TheHelpButtonOpensTheOptInPageAtTheButton)
{
    const auto panel = request();
    WindowUser user(panel);
    const auto help = user.find(Role::Button, QStringLiteral("?"));
    ASSERT_TRUE(help);
    user.click(help);
    const auto popover = shownChild(panel);
    ASSERT_TRUE(popover) << "no help popover";

    // With the help service off (a fresh configuration), the page that offers it, not the loading text.
    WindowUser inPopover(popover);
    const QString page = inPopover.drawnStrings().join(u' ');
    EXPECT_TRUE(page.contains(QStringLiteral("Insight Desk can tell you more"))) << page.toStdString();
    EXPECT_FALSE(page.contains(QStringLiteral("Loading"))) << page.toStdString();
    EXPECT_TRUE(inPopover.find(Role::Button, QStringLiteral("Enable Insight Desk")));

    // It points at the button: centred on it, touching its top or bottom edge.
    const NS::Rect button = panel->convertRectToScreen(help->convertRectToView(help->bounds(), nullptr));
    const NS::Rect frame = popover->frame();
    EXPECT_NEAR(NS::NSMidX(frame), NS::NSMidX(button), 1.0);
    EXPECT_TRUE(NS::NSMinY(frame) == NS::NSMaxY(button) || NS::NSMaxY(frame) == NS::NSMinY(button))
        << frame.origin.y << " " << frame.size.height << " against " << button.origin.y << " " << button.size.height;

    // The button closes it again.
    user.click(help);
    EXPECT_FALSE(shownChild(panel));
}

// Once the help was open, closed again with Esc or with its button, Return answers the alert with its default
// button (Allow), as on a fresh alert.
TEST_F(ConnectionAlertWindowTest, AfterTheHelpClosesReturnAnswersTheAlertAgain)
{
    for (const bool withEsc : {true, false}) {
        SCOPED_TRACE(withEsc ? "closed with Esc" : "closed with its button");
        replies.clear();
        const auto panel = request();
        WindowUser user(panel);
        const auto help = user.find(Role::Button, QStringLiteral("?"));
        ASSERT_TRUE(help);
        user.click(help);
        ASSERT_TRUE(shownChild(panel)) << "no help popover";
        NS::Clock::advance(1);
        if (withEsc)
            user.press(Qt::Key_Escape);
        else
            user.click(help);
        WindowUser::settle();
        ASSERT_FALSE(shownChild(panel)) << "the help stays open";
        EXPECT_TRUE(replies.empty()) << "closing the help answered the alert";
        NS::Clock::advance(1);
        user.press(Qt::Key_Return);
        WindowUser::settle();
        ASSERT_EQ(replies.size(), 1u) << "Return does not answer the alert";
        ASSERT_TRUE(replies.front());
        EXPECT_EQ(replies.front()->action(), FWAConnectionAlertActionAllow);
    }
}

TEST_F(ConnectionAlertWindowTest, AnOpenAlertDrawsNothingWhileItWaits)
{
    const auto panel = request();
    EXPECT_EQ(fwtest::drawsWhileIdle({panel.get()}), 0u);
    // With its help open, neither the alert nor the popover draws.
    WindowUser user(panel);
    user.click(user.find(Role::Button, QStringLiteral("?")));
    const auto popover = shownChild(panel);
    ASSERT_TRUE(popover);
    EXPECT_EQ(fwtest::drawsWhileIdle({panel.get(), popover.get()}), 0u);
}

// A screen reader meets the alert as a dialog that says who wants to reach what, with Allow as its default
// button; pressing Allow through the accessibility action answers the alert. While the person does not allow
// assistive access the same client finds an empty, nameless window, and its press does nothing.
TEST_F(ConnectionAlertWindowTest, AssistiveSoftwareReadsAndAnswersTheAlertOnlyWhenThePersonAllowsIt)
{
    FWSetDaemonProxyForTesting(NS::make<ScriptedAgentSession>());
    const auto resetProxy = qScopeGuard([] { FWResetDaemonProxyForTesting(); }); // after the preference goes
    AssistiveAccessPreference preference(true);
    const auto panel = request();
    fwtest::AccessibilityClient client(panel);
    QAccessibleInterface* dialog = client.window();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    EXPECT_EQ(dialog->text(QAccessible::Name), QStringLiteral("curl \u2014 Ferrowall"));
    const QString description = dialog->text(QAccessible::Description);
    EXPECT_TRUE(description.contains(QStringLiteral("curl")) && description.contains(QStringLiteral("192.0.2.7")))
        << "the description says who wants to reach what: " << description.toStdString();
    QAccessibleInterface* allow = client.find(QAccessible::PushButton, QStringLiteral("Allow"));
    QAccessibleInterface* deny = client.find(QAccessible::PushButton, QStringLiteral("Deny"));
    ASSERT_TRUE(allow && deny);
    EXPECT_TRUE(allow->state().defaultButton) << "Return answers Allow";
    EXPECT_FALSE(deny->state().defaultButton);
    for (QAccessibleInterface* e : client.elements())
        if (e->role() == QAccessible::PushButton)
            EXPECT_FALSE(e->text(QAccessible::Name).isEmpty()) << "a button without a name:\n" << client.describe().toStdString();

    // Off: nothing to read, and the press the client still holds does nothing.
    preference.set(false);
    EXPECT_EQ(dialog->childCount(), 0);
    EXPECT_TRUE(client.elements().empty()) << client.describe().toStdString();
    EXPECT_TRUE(dialog->text(QAccessible::Name).isEmpty());
    EXPECT_TRUE(dialog->text(QAccessible::Description).isEmpty());
    EXPECT_FALSE(fwtest::AccessibilityClient::press(allow));
    EXPECT_TRUE(replies.empty());
    EXPECT_TRUE(panel->isVisible());

    // On again, without a restart: the press answers the alert.
    preference.set(true);
    ASSERT_TRUE(fwtest::AccessibilityClient::press(allow));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->action(), FWAConnectionAlertActionAllow);
}

} // namespace
