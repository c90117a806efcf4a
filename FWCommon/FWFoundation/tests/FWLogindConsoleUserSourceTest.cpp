// The console user from logind on this machine's system bus; skipped where there is none.

#include "FWLogindConsoleUserSource.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

TEST(FWLogindConsoleUserSource, ReadsTheActiveSessionOfTheSeat)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const auto source = FWLogindConsoleUserSource::connectToSystemBus();
    if (!source)
        GTEST_SKIP() << "no system bus with logind on this machine";
    const std::optional<FWConsoleUser> user = source->consoleUser();
    if (user) {
        EXPECT_FALSE(user->name.isEmpty());
    }
    EXPECT_TRUE(source->start([] {}));
    // Reading again gives the same answer while nothing changes at the seat.
    EXPECT_TRUE(source->consoleUser() == user);
    source->stop();
}
