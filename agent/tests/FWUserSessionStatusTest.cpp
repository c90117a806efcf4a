#include "FWUserSessionStatus.h"

#include "AgentTestSupport.h"

#include <gtest/gtest.h>

namespace {

class UserSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(700000000.0);
        session = NS::make<ScriptedAgentSession>();
        FWUserSessionStatus::Environment e;
        e.session = [this] { return std::static_pointer_cast<FWDaemonProtocol>(session); };
        e.consoleUserID = [this] { return console; };
        e.terminate = [this] { ++terminations; };
        e.userID = 502;
        status = NS::make<FWUserSessionStatus>(e);
    }
    void TearDown() override
    {
        status.reset();
        NS::Clock::useRealTime();
    }
    NS::Ref<ScriptedAgentSession> session;
    NS::Ref<FWUserSessionStatus> status;
    std::optional<quint32> console;
    int terminations = 0;
};

TEST_F(UserSession, SwitchingAwayAndBackTellsTheDaemon)
{
    status->_sessionDidBecomeActiveNotification();
    EXPECT_TRUE(session->calls.isEmpty()) << "become-active is heard only after launching";
    status->_appFinishedLaunching();
    status->_sessionDidResignActiveNotification();
    EXPECT_FALSE(status->isActive());
    status->_sessionDidResignActiveNotification();
    status->_sessionDidBecomeActiveNotification();
    EXPECT_TRUE(status->isActive());
    EXPECT_EQ(session->calls, (QStringList{QStringLiteral("active"), QStringLiteral("resign"), QStringLiteral("active")}));
}

TEST_F(UserSession, AnotherUserOnTheConsoleNeverEndsTheAgent)
{
    status->_appFinishedLaunching();
    status->_sessionDidResignActiveNotification();
    console = 501;
    NS::Clock::advance(300);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(status->consoleUserObservationCounter(), 0);
}

TEST_F(UserSession, TheFifthCheckWithOurUserOnTheConsoleEndsTheAgent)
{
    status->_appFinishedLaunching();
    status->_sessionDidResignActiveNotification();
    console = 502;
    NS::Clock::advance(24.9);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(status->consoleUserObservationCounter(), 4);
    NS::Clock::advance(0.2);
    EXPECT_EQ(terminations, 1);
    NS::Clock::advance(60);
    EXPECT_EQ(terminations, 1) << "the check stops";
}

TEST_F(UserSession, BecomingActiveStopsTheCheckAndAFreshResignCountsAgain)
{
    status->_appFinishedLaunching();
    status->_sessionDidResignActiveNotification();
    console = 502;
    NS::Clock::advance(15.1);
    status->_sessionDidBecomeActiveNotification();
    NS::Clock::advance(60);
    EXPECT_EQ(terminations, 0);
    status->_sessionDidResignActiveNotification();
    EXPECT_EQ(status->consoleUserObservationCounter(), 0);
    NS::Clock::advance(20.1);
    EXPECT_EQ(terminations, 0);
    NS::Clock::advance(5);
    EXPECT_EQ(terminations, 1);
}

} // namespace
