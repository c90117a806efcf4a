// A large store through the real daemon: 100,000 rules inserted by a signed client reach the configuration
// file, and a restarted daemon has every one of them back (the file a save writes is always one a start
// loads).

#include "EndToEnd.h"

namespace {

using namespace fwtest::e2e;

class DaemonLargeStore : public DaemonEndToEnd {
protected:
    // The rules in the main file whose process path begins with the prefix; -1 while it does not load.
    int rulesInFileWithPrefix(const QString& prefix)
    {
        QVariantMap information;
        NS::Ref<FWDConfiguration> stored = FWDReadSettingsArchive(configurationFile, false, &information);
        if (!stored || !information.isEmpty())
            return -1;
        int n = 0;
        for (const FWRuleRef& rule : stored->storedRules())
            n += rule->processPath().startsWith(prefix) ? 1 : 0;
        return n;
    }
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

} // namespace
