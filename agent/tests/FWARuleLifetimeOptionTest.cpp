#include "FWAConnectionAlertReply.h"
#include "FWARuleLifetimeOption.h"

#include <gtest/gtest.h>

namespace {

struct Expected {
    const char* title;
    qint64 tag;
    qint64 kind;
    double seconds;
    bool disableOnEnd;
    const char* hotKey;
};

TEST(RuleLifetimeOption, TheTemporaryOptionsInMenuOrder)
{
    const std::vector<std::optional<Expected>> table = {
        Expected{"_temporaryUntilQuitString", 2, 1, 0, true, "q"},
        Expected{"_temporaryUntilLogoutString", 2, 2, 0, false, "l"},
        Expected{"_temporaryUntilRestartString", 2, 3, 0, false, "r"},
        std::nullopt,
        Expected{"_temporary15MinString", 2, 4, 900, false, ""},
        Expected{"_temporary30MinString", 2, 4, 1800, false, "0"},
        Expected{"_temporary1HourOnceString", 2, 4, 3600, false, ""},
        Expected{"_temporary2HoursOnceString", 2, 4, 7200, false, ""},
        std::nullopt,
        Expected{"_temporaryOnceString", 2, 0, 0, false, "o"},
    };
    const auto options = FWARuleLifetimeOption::temporaryOptions();
    ASSERT_EQ(options.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        if (!table[i]) {
            EXPECT_FALSE(options[i]) << "separator";
            continue;
        }
        ASSERT_TRUE(options[i]);
        EXPECT_EQ(options[i]->title(), QString::fromUtf8(table[i]->title));
        EXPECT_EQ(options[i]->tag(), table[i]->tag);
        EXPECT_EQ(options[i]->temporaryLifetimeOption(), table[i]->kind);
        EXPECT_EQ(options[i]->temporaryLifeTime(), table[i]->seconds);
        EXPECT_EQ(options[i]->disableOnProcessTermination(), table[i]->disableOnEnd);
        EXPECT_EQ(options[i]->hotKey(), QString::fromUtf8(table[i]->hotKey));
        EXPECT_TRUE(options[i]->enabled());
        EXPECT_TRUE(options[i]->tooltip().isEmpty());
    }
    EXPECT_EQ(FWARuleLifetimeOption::untilQuitOptionIndex(), 0u);
    EXPECT_EQ(options[FWARuleLifetimeOption::untilQuitOptionIndex()]->temporaryLifetimeOption(),
              FWATemporaryLifetimeOptionUntilQuit);
}

TEST(RuleLifetimeOption, PermanentOptionsCarryTheirEnabledState)
{
    for (bool enabled : {true, false}) {
        const auto foreverOption = FWARuleLifetimeOption::foreverOption(enabled);
        EXPECT_EQ(foreverOption->title(), QStringLiteral("Forever"));
        EXPECT_EQ(foreverOption->tag(), FWARuleLifetimeOptionTagForever);
        EXPECT_EQ(foreverOption->enabled(), enabled);
        EXPECT_EQ(foreverOption->hotKey(), QStringLiteral("f"));
        EXPECT_FALSE(foreverOption->isOnce());
        const auto global = FWARuleLifetimeOption::globalOption(enabled);
        EXPECT_EQ(global->tag(), FWARuleLifetimeOptionTagGlobal);
        EXPECT_EQ(global->enabled(), enabled);
        EXPECT_EQ(global->hotKey(), QStringLiteral("g"));
    }
}

TEST(RuleLifetimeOption, EachCallMakesNewOptionsAndTheCountdownOptionIsNotAmongThem)
{
    const auto first = FWARuleLifetimeOption::temporaryOptions();
    const auto second = FWARuleLifetimeOption::temporaryOptions();
    for (size_t i = 0; i < first.size(); ++i) {
        if (!first[i])
            continue;
        EXPECT_NE(first[i].get(), second[i].get()) << i;
        EXPECT_EQ(first[i]->title(), second[i]->title()) << i;
    }
    const auto untilQuit = FWARuleLifetimeOption::untilQuitOption();
    EXPECT_EQ(untilQuit->temporaryLifetimeOption(), FWATemporaryLifetimeOptionUntilQuit);
    EXPECT_TRUE(untilQuit->hotKey().isEmpty());
    EXPECT_FALSE(untilQuit->disableOnProcessTermination());
    for (const auto& option : first)
        EXPECT_NE(option.get(), untilQuit.get());
}

TEST(RuleLifetimeOption, TheShortestTimedOptionIsFifteenMinutesAndOnceHasNoDuration)
{
    double shortest = 1e9;
    for (const auto& option : FWARuleLifetimeOption::temporaryOptions()) {
        if (option && option->temporaryLifetimeOption() == FWATemporaryLifetimeOptionTimed)
            shortest = std::min(shortest, option->temporaryLifeTime());
        if (option && option->isOnce()) {
            EXPECT_EQ(option->temporaryLifeTime(), 0.0);
            EXPECT_FALSE(option->disableOnProcessTermination());
        }
    }
    EXPECT_EQ(shortest, 900.0);
}

TEST(ConnectionAlertReply, KeepsTheOfferedOptionObject)
{
    const auto options = FWARuleLifetimeOption::temporaryOptions();
    const auto reply = FWAConnectionAlertReply::initWithAction(FWAConnectionAlertActionAllow, options[1],
                                                               FWAConnectionAlertRestrictionHostAndPort,
                                                               FWAConnectionAlertReplyTypeAutoConfirmTimeout);
    EXPECT_EQ(reply->lifetimeOption().get(), options[1].get());
    EXPECT_EQ(reply->action(), FWAConnectionAlertActionAllow);
    EXPECT_EQ(reply->restriction(), FWAConnectionAlertRestrictionHostAndPort);
    EXPECT_EQ(reply->replyType(), FWAConnectionAlertReplyTypeAutoConfirmTimeout);
}

} // namespace
