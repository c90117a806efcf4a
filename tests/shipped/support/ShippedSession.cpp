#include "ShippedSession.h"

#include "PrivateNetwork.h"

#include "FWInstalledPaths.h"
#include "testsupport/ChildProcess.h"
#include "FWSharedNotificationNames.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace fwshipped {

namespace {

ShippedSession* gSession = nullptr;

QVariantMap& groupPreferences()
{
    static QVariantMap preferences;
    return preferences;
}

std::vector<Product::Preparation>& groupPreparations()
{
    static std::vector<Product::Preparation> preparations;
    return preparations;
}

// Ends the session when the test program ends, also after a failed assertion outside a test.
class SessionEnvironment : public ::testing::Environment {
public:
    void TearDown() override { ShippedSession::end(); }
};

const bool gEnvironmentAdded = [] {
    ::testing::AddGlobalTestEnvironment(new SessionEnvironment);
    return true;
}();

std::string programName()
{
    std::string name = program_invocation_short_name;
    return name.empty() ? "shipped" : name;
}

} // namespace

bool ShippedSession::addPreferences(const QVariantMap& preferences)
{
    groupPreferences().insert(preferences);
    return true;
}

bool ShippedSession::addPreparation(const Product::Preparation& preparation)
{
    groupPreparations().push_back(preparation);
    return true;
}

ShippedSession& ShippedSession::shared()
{
    if (!gSession) {
        gSession = new ShippedSession;
        gSession->start();
    }
    return *gSession;
}

void ShippedSession::end()
{
    if (!gSession)
        return;
    // The programs' own logs stay with the group's output.
    fwtest::run({"/bin/sh", "-c", "cp \"$0\"/Library/Logs/*.log \"$1\"/ 2>/dev/null; true", gSession->m_product.home(),
                 gSession->m_output});
    gSession->m_product.stop();
    gSession->m_desktop.stop();
    endDescendants();
    // Run by hand (no FERROWALL_ROOT), the root's folder was the suite's own.
    if (!std::getenv("FERROWALL_ROOT") || !*std::getenv("FERROWALL_ROOT"))
        fwtest::run({"/bin/rm", "-rf", "/tmp/fw-shipped-" + std::to_string(::getpid())});
    delete gSession;
    gSession = nullptr;
}

void ShippedSession::start()
{
    // The session's network is its own, made before anything runs.
    m_failure = PrivateNetwork::enter();
    if (!m_failure.empty())
        return;
    // A program that ends while the suite writes to it (a bus, a pipe) must not end the suite.
    ::signal(SIGPIPE, SIG_IGN);
    adoptOrphans();
    m_output = std::string(FW_SHIPPED_OUTPUT_DIR) + "/" + programName();
    fwtest::run({"/bin/rm", "-rf", m_output});
    fwtest::run({"/bin/mkdir", "-p", m_output});
    const char* base = std::getenv("FERROWALL_ROOT");
    const std::string root = (base && *base ? std::string(base) : "/tmp/fw-shipped-" + std::to_string(::getpid())) + "/installed";
    m_failure = m_desktop.start(m_output);
    if (!m_failure.empty())
        return;
    AtspiClient::initialize();
    // The person allowed assistive software on the Security pane; the rest of the preferences are the
    // product's as installed.
    QVariantMap preferences = groupPreferences();
    preferences.insert(FWAllowGUIScripting, true);
    m_failure = m_product.start(root, m_output, preferences, groupPreparations());
}

Element ShippedSession::configurationApp(std::string* why)
{
    if (!configurationRuns()) {
        const std::string program = m_product.configurationFromDesktopEntry();
        if (program.empty()) {
            if (why)
                *why = "the installed desktop entry names no program";
            return {};
        }
        m_configuration = m_product.startProgram(program);
        ++m_configurationStarts;
    }
    Element app = AtspiClient::applicationOfProcess(m_configuration, 60);
    if (!app && why)
        *why = "the configuration app did not join the accessibility bus; its log:\n" +
               m_product.programLog(kConfigurationApp);
    return app;
}

bool ShippedSession::configurationRuns() { return m_configuration > 0 && !hasEnded(m_configuration); }

void ShippedSession::endConfigurationApp()
{
    if (m_configuration > 0) {
        ::kill(m_configuration, SIGKILL);
        waitForEnd(m_configuration, 10);
    }
    m_configuration = -1;
}

Element ShippedSession::monitorApp(std::string* why)
{
    // Turned on, the monitor is opened by the agent a while after the session starts; the person opens it only
    // when it does not come.
    Element app = AtspiClient::application(kMonitorApp, 45);
    if (app)
        return app;
    if (!monitorRuns())
        m_monitor = m_product.startProgram(m_product.executableOf(FWInstalledNetworkMonitorPath()));
    app = AtspiClient::application(kMonitorApp, 60);
    if (!app && why)
        *why = "the monitor did not join the accessibility bus; its log:\n" + m_product.programLog(kMonitorApp);
    return app;
}

bool ShippedSession::monitorRuns() { return m_monitor > 0 && !hasEnded(m_monitor); }

Element ShippedSession::agentApp(double seconds)
{
    return AtspiClient::applicationOfProcess(m_product.agent(), seconds);
}

void ShippedTest::SetUp()
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the daemon runs as root, and the extension trusts only root's files";
    ASSERT_EQ(session().failure(), "") << "the session could not be made";
}

void ShippedTest::TearDown()
{
    if (HasFailure() && ::geteuid() == 0 && session().failure().empty()) {
        keepPicture("failure");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::ofstream(session().outputFolder() + "/" + info->test_suite_name() + "." + info->name() + ".tree.txt")
            << programTrees();
    }
}

void ShippedTest::keepPicture(const std::string& what)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string path = session().outputFolder() + "/" + info->test_suite_name() + "." + info->name() + "." + what + ".png";
    if (desktop().screenshot(path))
        std::printf("picture: %s\n", path.c_str());
}

std::string ShippedTest::programTrees()
{
    std::string out;
    for (const Element& app : AtspiClient::applications())
        out += app.describe(150) + "\n";
    return out;
}

} // namespace fwshipped
