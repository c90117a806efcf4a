// A large store through the real daemon: 100,000 rules inserted by a signed client reach the configuration
// file, and a restarted daemon has every one of them back (the file a save writes is always one a start
// loads). Under a lowered file limit, a stream of inserts across it is refused before the store passes it,
// and every acknowledged rule comes back after a restart.

#include "EndToEnd.h"

namespace {

using namespace fwtest::e2e;

class DaemonLargeStore : public DaemonEndToEnd {
protected:
    // The rules in the main file whose process path begins with the prefix; -1 while it does not load.
    int rulesInFileWithPrefix(const QString& prefix) { return fwtest::e2e::rulesInFileWithPrefix(configurationFile, prefix); }
};

TEST_F(DaemonLargeStore, AHundredThousandRulesComeBackAfterARestart)
{
    constexpr int count = 100000;
    const std::string prefix = "/opt/many/app";
    auto fwd = startDaemon();
    const std::string inserted = clientSays({"insert-many", std::to_string(count), prefix});
    ASSERT_NE(inserted.find("inserted-many 100000\n"), std::string::npos) << inserted << fwd->output();
    EXPECT_TRUE(patiently([&] { return rulesInFileWithPrefix(QString::fromStdString(prefix)) == count; }))
        << fwd->output();

    // SIGTERM saves once more; the next start loads the file whole, without falling back.
    ::kill(fwd->pid(), SIGTERM);
    EXPECT_EQ(fwd->wait(), 128 + SIGTERM);
    EXPECT_EQ(rulesInFileWithPrefix(QString::fromStdString(prefix)), count) << fwd->output();
    fwd = startDaemon();
    const std::string counted = clientSays({"count-prefix", prefix});
    EXPECT_NE(counted.find("count 100000\n"), std::string::npos) << counted << fwd->output();
    EXPECT_EQ(fwd->output().find("refusing the configuration file"), std::string::npos) << fwd->output();
    EXPECT_EQ(fwd->output().find("previous good configuration"), std::string::npos) << fwd->output();
}

// The daemon's settings lower the file limit (ConfigurationFileLimit) so that a stream of a few hundred
// single inserts crosses it: the first refusal comes with the reason before any insert is acknowledged
// that the file could not hold, and after a restart every acknowledged rule is back.
TEST_F(DaemonLargeStore, InsertsPastTheFileLimitAreRefusedAndEveryAcknowledgedOneComesBack)
{
    const std::string settings = "ConfigurationFileLimit 131072\n";
    uctest::writeFileBytes(host->root() + "/Library/Ferrowall/Daemon.settings",
                           std::vector<uint8_t>(settings.begin(), settings.end()), 0644);
    const std::string prefix = "/opt/limit/app";
    auto fwd = startDaemon();
    std::string out;
    EXPECT_EQ(run({client, "stream", prefix, "3000"}, &out), 3) << "the stream was never refused: " << out;
    const size_t acknowledged = Program::countIn(out, "inserted ");
    EXPECT_GT(acknowledged, 100u) << out;
    EXPECT_NE(out.find("The configuration is full"), std::string::npos) << out;

    ::kill(fwd->pid(), SIGTERM);
    EXPECT_EQ(fwd->wait(), 128 + SIGTERM);
    fwd = startDaemon();
    const std::string counted = clientSays({"count-prefix", prefix});
    EXPECT_EQ(counted.substr(0, counted.find('\n')), "count " + std::to_string(acknowledged)) << fwd->output();
}

} // namespace
