// The configuration app as its own process under a private root. With no daemon, the program built and
// bundled as it ships says in its log why it cannot run and waits on the failure alert for a person; the
// same start-up with its alert answered by a script (helper/ScriptedConfiguration.cpp) quits when "Quit" is
// chosen, without launching any further. With kernelhost, Ferrowall.kext and the real fwd, the app launches
// with its session, and quits through its alert when the daemon dies; a command URL that starts the app, and
// one a later start hands to the running app, reach its rules window (reported by the scripted start-up).
// A standard user's app (uid 65534) launches against the real fwd, which refuses its write of a key of every
// user: the refusal is logged and the app goes on; and the app takes no preferences from its command line
// (the development switch and a lock given there count for nothing), the program as it ships included.

#include "EndToEnd.h"

#include "FWSharedNotificationNames.h"

#include <pwd.h>

namespace {

using namespace fwtest::e2e;

const std::string kAppBundle = std::string(FW_BINARY_DIR) + "/bundles/Ferrowall Configuration.app";
const std::string kScripted = kBin + "configuration_scripted_app";
const char* kProductName = "Ferrowall Configuration";

class ConfigurationProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("FERROWALL_ROOT");
        ASSERT_NE(base, nullptr);
        root = std::string(base) + "/program";
        run({"/bin/rm", "-rf", root});
        ASSERT_EQ(run({"/bin/mkdir", "-p", root + "/Applications"}), 0);
        setenv("FERROWALL_ROOT", root.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The app's bundle as the installer places it: its program under the product's name.
        bundle = root + "/Applications/" + kProductName + ".app";
        ASSERT_EQ(run({"/bin/cp", "-a", kAppBundle, bundle}), 0);
        program = bundle + "/Contents/MacOS/" + kProductName;
        ASSERT_EQ(::rename((bundle + "/Contents/MacOS/ferrowall-configuration").c_str(), program.c_str()), 0);
        const passwd* user = ::getpwuid(::geteuid());
        ASSERT_NE(user, nullptr);
        logFile = root + "/home/" + user->pw_name + "/Library/Logs/" + kProductName + ".log";
    }
    void TearDown() override
    {
        setenv("FERROWALL_ROOT", (root.substr(0, root.size() - std::string("/program").size())).c_str(), 1);
        if (!root.empty())
            run({"/bin/rm", "-rf", root});
    }
    std::string log() const
    {
        const auto bytes = bytesOf(logFile);
        return std::string(bytes.begin(), bytes.end());
    }

    std::string root, bundle, program, logFile;
};

const char* kFailure = "No session of the daemon (error 7): Ferrowall is not working Ferrowall Configuration cannot "
                       "reach the Ferrowall daemon.";

TEST_F(ConfigurationProgram, TheShippedProgramSaysWhyItCannotRunAndWaitsOnItsAlert)
{
    Program app({program});
    ASSERT_TRUE(patiently([&] { return log().find(kFailure) != std::string::npos; })) << app.output() << log();
    EXPECT_NE(log().find("Ferrowall Configuration version"), std::string::npos) << log();
    EXPECT_EQ(log().find("Configuration launched"), std::string::npos) << log();
    // The alert waits for a person: the program has not quit on its own.
    int status = 0;
    EXPECT_EQ(::waitpid(app.pid(), &status, WNOHANG), 0);
}

TEST_F(ConfigurationProgram, WithoutADaemonTheAlertsQuitEndsTheProgram)
{
    // The scripted start-up in the app's bundle, so that it finds the app's texts.
    const std::string scripted = bundle + "/Contents/MacOS/" + kProductName;
    ::unlink(scripted.c_str());
    uctest::writeFileBytes(scripted, bytesOf(kScripted), 0755);
    Program app({scripted});
    int status = -1;
    ASSERT_TRUE(app.eventuallyExits(&status)) << app.output() << log();
    EXPECT_EQ(status, 0) << "quitting from the alert is the app's ordinary end";
    EXPECT_NE(app.output().find("alert Ferrowall is not working | Ferrowall Configuration cannot reach the Ferrowall daemon."),
              std::string::npos)
        << app.output();
    EXPECT_NE(app.output().find("| Quit|Download Ferrowall|Create Diagnostics Report"), std::string::npos) << app.output();
    EXPECT_NE(log().find(kFailure), std::string::npos) << log();
    EXPECT_EQ(log().find("Configuration launched"), std::string::npos) << log();
}

// The real daemon: the app (signed and known to the extension as the configuration app) gets its session.
class ConfigurationWithDaemon : public ::testing::Test {
protected:
    // What runs as the configuration app: the scripted start-up unless a test names another.
    virtual std::string appProgram() const { return kScripted; }

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (geteuid() != 0)
            GTEST_SKIP() << "the daemon runs as root";
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        host = std::make_unique<Host>("configuration-program", std::vector<std::string>{});
        ASSERT_TRUE(host->running()) << "kernelhost did not start";
        const std::string root = host->root();
        const std::string library = root + "/Library/Ferrowall";
        ASSERT_NO_FATAL_FAILURE(installSignedDaemon(root, &daemon));
        // The scripted start-up in the app's bundle under the product's name, signed.
        const std::string bundle = root + "/Applications/" + kProductName + ".app";
        ASSERT_EQ(run({"/bin/cp", "-a", kAppBundle, bundle}), 0);
        ::unlink((bundle + "/Contents/MacOS/ferrowall-configuration").c_str());
        ::unlink((bundle + "/Contents/MacOS/ferrowall-configuration.cms").c_str());
        app = bundle + "/Contents/MacOS/" + kProductName;
        uctest::writeFileBytes(app, bytesOf(appProgram()), 0755);
        ASSERT_EQ(uctest::signWithTestIdentity(root, app), "");
        const std::string settings = "DaemonDigest " + uctest::digestOf(bytesOf(daemon)) + "\nConfigurationDigest " +
                                     uctest::digestOf(bytesOf(app)) + "\n";
        uctest::writeFileBytes(library + "/KernelExtension.settings",
                               std::vector<uint8_t>(settings.begin(), settings.end()), 0644);
        std::string out;
        ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
        const passwd* user = ::getpwuid(::geteuid());
        ASSERT_NE(user, nullptr);
        logFile = root + "/home/" + user->pw_name + "/Library/Logs/" + kProductName + ".log";
        preferencesFile = root + "/home/" + user->pw_name + "/Library/Preferences/io.quorv.FerrowallConfiguration.plist";
    }
    void TearDown() override { endHost(host); }

    std::string log() const
    {
        const auto bytes = bytesOf(logFile);
        return std::string(bytes.begin(), bytes.end());
    }

    std::unique_ptr<Host> host;
    std::string daemon, app, logFile, preferencesFile;
};

// The app of a standard user, who may not write keys of every user and whose rule editing an administrator
// locked, started with the development switch and the lock lifted on its command line.
class StandardUsersConfiguration : public ConfigurationWithDaemon {
protected:
    static constexpr uid_t kUser = 65534;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the daemon runs as root";
        fwtest::useSharedRoot(); // the other user's app reaches the root wherever the checkout lies
        ConfigurationWithDaemon::SetUp();
        if (HasFatalFailure())
            return;
        const passwd* user = ::getpwuid(kUser);
        ASSERT_NE(user, nullptr);
        const std::string home = host->root() + "/home/" + user->pw_name;
        ASSERT_EQ(run({"/bin/mkdir", "-p", home}), 0);
        ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
        logFile = home + "/Library/Logs/" + kProductName + ".log";
        preferencesFile = home + "/Library/Preferences/io.quorv.FerrowallConfiguration.plist";
        // The lock as an administrator set it, where the daemon starts from.
        FWDConfigurationEnvironment::shared() = FWDConfigurationEnvironment::makeDefault();
        const NS::Ref<FWDConfiguration> settings = FWDLoadSharedSettings();
        ASSERT_TRUE(settings);
        settings->userDefaultsForUserID(kUser).insert(FWAllowRuleAndProfileEditing, false);
        ASSERT_TRUE(FWDWriteSettingsArchive(*settings, FWDConfigurationEnvironment::shared().configurationFilePath));
    }
    void TearDown() override
    {
        ConfigurationWithDaemon::TearDown();
        FWDConfigurationEnvironment::shared() = FWDConfigurationEnvironment::makeDefault();
    }

    // The app as the user, with the development switch and the lock lifted on its command line.
    std::unique_ptr<Program> startApp()
    {
        return std::make_unique<Program>(
            std::vector<std::string>{app, "-UseNSUserDefaults", "YES", "-AllowRuleAndProfileEditing", "YES"}, kUser);
    }
    std::string preferences() const
    {
        const auto bytes = bytesOf(preferencesFile);
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST_F(StandardUsersConfiguration, TheAppLivesThroughTheDaemonsRefusalAndKeepsTheLockItsCommandLineLifts)
{
    Program fwd({daemon});
    ASSERT_TRUE(fwd.eventuallyLogs("Ferrowall Daemon started")) << fwd.output() << host->log();
    const auto configuration = startApp();
    ASSERT_TRUE(configuration->eventuallyLogs("rules window at launch\n")) << configuration->output() << log()
                                                                            << fwd.output();
    // Its bundle's path is a key of every user: the daemon refuses it, the app logs that and carries on.
    ASSERT_TRUE(patiently([&] { return log().find("The daemon refused a change of preferences") != std::string::npos; }))
        << configuration->output() << log() << fwd.output();
    int status = -1;
    EXPECT_EQ(::waitpid(configuration->pid(), &status, WNOHANG), 0) << configuration->output() << log();
    EXPECT_EQ(configuration->output().find("alert "), std::string::npos) << configuration->output();
    // The command line counted for nothing: the lock is the daemon's, and nothing went to the app's own file.
    EXPECT_NE(configuration->output().find("rules window at launch\nrule editing locked\n"), std::string::npos)
        << configuration->output();
    EXPECT_EQ(preferences().find("ConfigurationAppBundlePath"), std::string::npos);
    // Still serving its events: the daemon's end reaches it, and it quits as it should then.
    ::kill(fwd.pid(), SIGKILL);
    ASSERT_TRUE(configuration->eventuallyExits(&status)) << configuration->output() << log();
    EXPECT_EQ(status, 0);
    EXPECT_NE(configuration->output().find("alert Internal Error | Lost connection to Ferrowall Daemon | Quit"),
              std::string::npos)
        << configuration->output();
}

// The program as it ships, with no switch for tests: what it did with its command line shows in its log and its
// preferences file.
class StandardUsersShippedConfiguration : public StandardUsersConfiguration {
protected:
    std::string appProgram() const override { return kAppBundle + "/Contents/MacOS/ferrowall-configuration"; }
};

TEST_F(StandardUsersShippedConfiguration, TheShippedAppTakesNoPreferencesFromItsCommandLine)
{
    Program fwd({daemon});
    ASSERT_TRUE(fwd.eventuallyLogs("Ferrowall Daemon started")) << fwd.output() << host->log();
    const auto configuration = startApp();
    // With the development switch honoured, the app would keep its preferences in its own file and never ask
    // the daemon; it asks the daemon, which refuses the bundle path.
    ASSERT_TRUE(patiently([&] { return log().find("The daemon refused a change of preferences") != std::string::npos; }))
        << configuration->output() << log() << fwd.output();
    EXPECT_NE(log().find("Configuration launched with a session of the daemon."), std::string::npos) << log();
    EXPECT_EQ(preferences().find("ConfigurationAppBundlePath"), std::string::npos);
    int status = 0;
    EXPECT_EQ(::waitpid(configuration->pid(), &status, WNOHANG), 0) << configuration->output() << log();
}

TEST_F(ConfigurationWithDaemon, TheAppLaunchesWithItsSessionAndQuitsThroughItsAlertWhenTheDaemonDies)
{
    Program fwd({daemon});
    ASSERT_TRUE(fwd.eventuallyLogs("Ferrowall Daemon started")) << fwd.output() << host->log();
    Program configuration({app});
    ASSERT_TRUE(patiently([&] { return log().find("Configuration launched with a session of the daemon.") != std::string::npos; }))
        << configuration.output() << log() << fwd.output();
    EXPECT_EQ(configuration.output().find("alert "), std::string::npos) << configuration.output();
    // The bundle's welcome page is newer than any shown before: its version is recorded in the app's defaults.
    const auto preferences = bytesOf(preferencesFile);
    EXPECT_NE(std::string(preferences.begin(), preferences.end()).find("LastShownWelcomeWindowVersion"), std::string::npos);
    ::kill(fwd.pid(), SIGKILL);
    int status = -1;
    ASSERT_TRUE(configuration.eventuallyExits(&status)) << configuration.output() << log();
    EXPECT_EQ(status, 0);
    EXPECT_NE(configuration.output().find("alert Internal Error | Lost connection to Ferrowall Daemon | Quit"),
              std::string::npos)
        << configuration.output();
}

TEST_F(ConfigurationWithDaemon, CommandURLsReachTheAppTheyStartAndTheAppThatRuns)
{
    Program fwd({daemon});
    ASSERT_TRUE(fwd.eventuallyLogs("Ferrowall Daemon started")) << fwd.output() << host->log();
    // Started by a command: it decides what the rules window shows, instead of the window at launch.
    Program configuration({app, "x-ferrowall-configuration:show-rules?filter=suggestedFullScreenApp&showDisabled=YES"});
    ASSERT_TRUE(patiently([&] { return log().find("Configuration launched with a session of the daemon.") != std::string::npos; }))
        << configuration.output() << log() << fwd.output();
    ASSERT_TRUE(configuration.eventuallyLogs("rules window: shown")) << configuration.output();
    EXPECT_NE(configuration.output().find("rules window: disabled 1\nrules window: scope 36\nrules window: search (none)\n"
                                          "rules window: shown\n"),
              std::string::npos)
        << configuration.output();
    EXPECT_EQ(configuration.output().find("rules window at launch"), std::string::npos) << configuration.output();

    // A later start hands its commands to the running app and ends.
    Program second({app, "x-ferrowall-configuration:show-rules?filter=gui&bundleIdentifier=org.example+tool",
                    "x-ferrowall-configuration:open-preferences?id=security",
                    "x-ferrowall-configuration:rpc?arg=Zm9yZ2VkIGFyZ3VtZW50"});
    int status = -1;
    ASSERT_TRUE(second.eventuallyExits(&status)) << second.output();
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(configuration.eventuallyLogs("preferences security")) << configuration.output();
    EXPECT_NE(configuration.output().find("rules window: scope 21\nrules window: search scope 5\n"
                                          "rules window: search org.example+tool\nrules window: shown\n"),
              std::string::npos)
        << configuration.output();
    // The forged argument: nothing selected, a line in the app's log.
    ASSERT_TRUE(patiently([&] { return log().find("ignored an rpc command") != std::string::npos; })) << log();
    EXPECT_EQ(configuration.output().find("rules window: select"), std::string::npos) << configuration.output();
    EXPECT_EQ(second.output().find("rules window"), std::string::npos) << "the second start shows nothing itself";
}

} // namespace
