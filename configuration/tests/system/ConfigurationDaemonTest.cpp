// The configuration app's core against the real daemon: kernelhost with Ferrowall.kext, the signed fwd and
// the app's core installed and signed as the configuration app, under a private root. The bridge opens its
// session of client type 37003, the store loads the user's rules into an object context of proxies, and a
// rule the app makes is stored by the daemon and written to its configuration file.

#include "EndToEnd.h"

#include <gtest/gtest.h>

namespace fwtest::e2e {
namespace {

const std::string kCoreClient = kBin + "configuration_core_client";

class ConfigurationEndToEnd : public DaemonEndToEnd {
protected:
    std::string clientExecutable() const override { return kCoreClient; }

    // The action of the stored rules of the process in the daemon's configuration file (-1: none yet).
    int storedActionInFile(const QString& process)
    {
        QVariantMap information;
        NS::Ref<FWDConfiguration> stored = FWDReadSettingsArchive(configurationFile, false, &information);
        if (!stored)
            return -1;
        for (const FWRuleRef& rule : stored->storedRules())
            if (rule->processPath() == process)
                return int(rule->action());
        return -1;
    }

    // The line of the client's output that starts with the prefix ("" when none; its errors are mixed in).
    static std::string lineStartingWith(const std::string& output, const std::string& prefix)
    {
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(prefix, 0) == 0)
                return line;
        return {};
    }
};

TEST_F(ConfigurationEndToEnd, TheStoreLoadsTheUsersRulesAndARuleMadeInTheAppIsStored)
{
    Program fwd({daemon});
    ASSERT_TRUE(fwd.eventuallyLogs("Ferrowall Daemon started")) << fwd.output() << host->log();

    const std::string seeded = clientSays({"seed", "/usr/bin/e2e-configuration-seeded"});
    ASSERT_NE(lineStartingWith(seeded, "seeded "), "") << seeded;

    // The user's rule comes back as a proxy in the app's values (allow is 0).
    const std::string loaded = clientSays({"load"});
    EXPECT_NE(loaded.find("rule /usr/bin/e2e-configuration-seeded 0\n"), std::string::npos) << loaded;
    EXPECT_EQ(loaded.find("alert"), std::string::npos) << loaded;

    // A deny rule made in the app gets the daemon's identifier, version 1...
    const std::string inserted = clientSays({"insert", "/usr/bin/e2e-configuration-made"});
    const std::string insertedLine = lineStartingWith(inserted, "inserted ");
    ASSERT_NE(insertedLine, "") << inserted;
    EXPECT_EQ(insertedLine.substr(insertedLine.rfind(' ')), " 1") << inserted;
    // ...is read by a new run of the app as a deny rule (app value 1)...
    const std::string again = clientSays({"load"});
    EXPECT_NE(again.find("rule /usr/bin/e2e-configuration-made 1\n"), std::string::npos) << again;
    EXPECT_NE(again.find("rule /usr/bin/e2e-configuration-seeded 0\n"), std::string::npos) << again;
    // ...and the daemon writes it to its configuration file as a deny rule (shared value 2).
    EXPECT_TRUE(eventuallyAsked([&] { return storedActionInFile(QStringLiteral("/usr/bin/e2e-configuration-made")) == 2; }))
        << fwd.output();
}

TEST_F(ConfigurationEndToEnd, ARuleStoredByAnotherClientReachesTheDocumentAndTheDaemonsEndQuitsTheApp)
{
    auto fwd = std::make_unique<Program>(std::vector<std::string>{daemon});
    ASSERT_TRUE(fwd->eventuallyLogs("Ferrowall Daemon started")) << fwd->output() << host->log();
    Program app({client, "watch", "/usr/bin/e2e-configuration-elsewhere"});
    ASSERT_TRUE(app.eventuallyLogs("ready\n")) << app.output();

    // Another session (a second client process) stores the rule; the daemon relays the change.
    const std::string seeded = clientSays({"seed", "/usr/bin/e2e-configuration-elsewhere"});
    ASSERT_NE(lineStartingWith(seeded, "seeded "), "") << seeded;
    EXPECT_TRUE(app.eventuallyLogs("seen /usr/bin/e2e-configuration-elsewhere 0\n")) << app.output();

    // The daemon ends: the app says it lost the connection and quits, without crashing.
    fwd.reset();
    int status = -1;
    ASSERT_TRUE(app.eventuallyExits(&status)) << app.output();
    EXPECT_EQ(status, 2) << app.output();
    EXPECT_NE(app.output().find("alert Internal Error\n"), std::string::npos) << app.output();
    EXPECT_NE(app.output().find("terminated\n"), std::string::npos) << app.output();
}

TEST_F(ConfigurationEndToEnd, WithoutADaemonTheAppExplainsAndQuits)
{
    std::vector<std::string> argv{client, "load"};
    std::string out;
    EXPECT_EQ(run(argv, &out), 2) << out;
    EXPECT_NE(out.find("alert _brokenInstallationAlertMessageText\n"), std::string::npos) << out;
    EXPECT_NE(out.find("terminated\n"), std::string::npos) << out;
}

} // namespace
} // namespace fwtest::e2e
