// The configuration app as its own process under a private root with no daemon: the program built and
// bundled as it ships says in its log why it cannot run and waits on the failure alert for a person; the
// same start-up with its alert answered by a script (helper/ScriptedConfiguration.cpp) quits when "Quit" is
// chosen, without launching any further.

#include "EndToEnd.h"

#include <pwd.h>

namespace {

using namespace fwtest::e2e;

const std::string kBundle = std::string(FW_BINARY_DIR) + "/bundles/Ferrowall Configuration.app";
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
        ASSERT_EQ(run({"/bin/cp", "-a", kBundle, bundle}), 0);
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

} // namespace
