// The notice that the configuration could not be saved, as a person meets it: the daemon's request comes, a
// window shows what happened in front of other programs' windows (below the connection alert, with no modal
// session, so connection requests are still asked about), the agent stays shown while it is up, and the
// person's click on OK closes it.

#include "AgentTestSupport.h"
#include "FWAAlertRequestController.h"
#include "FWAWindowPresenter.h"

#include "appkit/Application.h"
#include "appkit/Screen.h"
#include "testsupport/WindowUser.h"

#include <gtest/gtest.h>

namespace {

using fwtest::Role;
using fwtest::WindowUser;

class NoticeWindowTest : public ::testing::Test {
protected:
    // The texts are their keys here (no bundle): the screenshots show the shipped ones.
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        NS::Screen::setScreensForTesting({NS::make<NS::Screen>(NS::makeRect(0, 0, 1440, 900), NS::makeRect(0, 30, 1440, 870), 1.0, 1)});
        presenter = std::make_shared<FWAWindowPresenter>(NS::Application::sharedApplication(), nullptr);
        session = NS::make<ScriptedAgentSession>();
        FWAAlertRequestController::Environment e;
        e.session = [this] { return std::static_pointer_cast<FWDaemonProtocol>(session); };
        e.preference = [](const QString&) { return QVariant(); };
        e.userID = 501;
        controller = NS::make<FWAAlertRequestController>(presenter, e);
    }
    void TearDown() override
    {
        controller.reset();
        presenter.reset();
        NS::Screen::setScreensForTesting({});
        NS::Clock::useRealTime();
    }

    std::shared_ptr<FWAWindowPresenter> presenter;
    NS::Ref<ScriptedAgentSession> session;
    NS::Ref<FWAAlertRequestController> controller;
};

TEST_F(NoticeWindowTest, ASaveThatFailedIsShownInAWindowUntilThePersonClosesIt)
{
    session->alerts.push_back(FWAlertParameters::initWithContextID(7, 12));
    controller->checkForPendingAlertRequests();

    const NS::Ref<NS::Window> window = presenter->noticeWindow();
    ASSERT_TRUE(window) << "no window shows the failed save";
    EXPECT_TRUE(window->isVisible());
    WindowUser person(window);
    const QStringList drawn = person.drawnStrings();
    EXPECT_TRUE(drawn.contains(QStringLiteral("_configurationNotSavedAlertMessageText"))) << drawn.join(u'|').toStdString();
    EXPECT_TRUE(drawn.contains(QStringLiteral("_configurationNotSavedAlertInformativeText")))
        << drawn.join(u'|').toStdString();
    // In front of other programs' windows, below the connection alert.
    EXPECT_EQ(window->level(), NS::windowLevelForKey(11));
    EXPECT_LT(window->level(), NS::windowLevelForKey(20) - 10);
    // Told: the request is answered, and the dispatch goes on to what else waits (no modal session).
    EXPECT_EQ(session->alertReplies, (std::vector<std::pair<qint32, qint32>>{{12, -1}}));
    EXPECT_FALSE(controller->generalAlertController()->isAlertRunning());
    EXPECT_GT(session->attemptFetches, 0);
    EXPECT_TRUE(presenter->hasVisibleNotifications()) << "the agent is not hidden while the notice is up";

    // Another failed save while it is up shows no second window.
    session->alerts.push_back(FWAlertParameters::initWithContextID(7, 13));
    controller->checkForPendingAlertRequests();
    EXPECT_EQ(presenter->noticeWindow(), window);
    EXPECT_EQ(session->alertReplies.size(), 2u);

    // It took the keyboard from nobody, and the person's first click on OK closes it.
    EXPECT_FALSE(window->isKeyWindow());
    person.click(Role::Button, QStringLiteral("_configurationNotSavedAlertFirstButtonTitle"));
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(presenter->noticeWindow());
    EXPECT_FALSE(presenter->hasVisibleNotifications());
}

} // namespace
