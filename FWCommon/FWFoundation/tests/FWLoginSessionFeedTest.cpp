// The login manager's console user turned into the session's changes: the console moving to another user
// resigns the session, coming back makes it active, the login screen holds it for nobody, and the console
// check sees the same user.

#include "FWLoginSessionFeed.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

FWConsoleUser user(quint32 uid, const QString& name) { return FWConsoleUser{uid, uid, name}; }

struct Feed : ::testing::Test {
    std::shared_ptr<FWScriptedConsoleUserSource> source = std::make_shared<FWScriptedConsoleUserSource>();
    FWLoginSessionFeed feed{source, 1000};
    QStringList said;
    void SetUp() override
    {
        source->setConsoleUser(user(1000, "ann"));
        ASSERT_TRUE(feed.start([this] { said << "active"; }, [this] { said << "resigned"; }));
    }
};

TEST_F(Feed, FollowsTheConsoleAwayFromTheUserAndBack)
{
    struct Step {
        std::optional<FWConsoleUser> console;
        QStringList expected; // everything said so far
    };
    const Step steps[] = {
        {user(1000, "ann"), {}},                                   // no change: nothing said
        {user(1001, "bob"), {"resigned"}},                         // fast user switch to another user
        {user(1002, "cy"), {"resigned"}},                          // from one other user to the next
        {user(0, FWLoginWindowUserName), {"resigned"}},            // the login screen
        {user(1000, "ann"), {"resigned", "active"}},               // back
        {std::nullopt, {"resigned", "active", "resigned"}},        // nobody at the console
    };
    for (const Step& step : steps) {
        source->setConsoleUser(step.console);
        EXPECT_EQ(said, step.expected) << (step.console ? step.console->name.toStdString() : "nobody");
    }
}

TEST_F(Feed, TheConsoleUserIdIsNobodyAtTheLoginScreen)
{
    EXPECT_EQ(feed.consoleUserID(), 1000u);
    source->setConsoleUser(user(88, FWLoginWindowUserName));
    EXPECT_EQ(feed.consoleUserID(), std::nullopt);
    source->setConsoleUser(user(1001, "bob"));
    EXPECT_EQ(feed.consoleUserID(), 1001u);
}

TEST(FWLoginSessionFeed, WithoutASourceTheSessionStaysActiveAndNobodyIsAtTheConsole)
{
    FWLoginSessionFeed feed(nullptr, 1000);
    EXPECT_FALSE(feed.start([] {}, [] {}));
    EXPECT_TRUE(feed.holdsConsole());
    EXPECT_EQ(feed.consoleUserID(), std::nullopt);
}

TEST(FWLoginSessionFeed, ASourceThatCannotWatchIsReported)
{
    auto source = std::make_shared<FWScriptedConsoleUserSource>();
    source->failsToStart = true;
    FWLoginSessionFeed feed(source, 1000);
    EXPECT_FALSE(feed.start([] {}, [] {}));
}

} // namespace
