// The installed product passes its own verification. The installer (run here, from the installer bundle's
// resources as the build packages them: every program of the product; with a stand-in systemctl) installs into
// a private root; then the installed kernelhost runs, the installed kextload loads the installed extension, and
// the installed daemon opens its client and passes the handshake with nothing but what the installer put in
// place (certificate, signatures, settings with digests). A daemon changed by one byte after installation is
// refused. The installed daemon, agent, configuration app and network monitor (their test builds in the
// installed bundles, configuration_probe and monitor_probe) then run together: a supervised program's connection is held until the
// agent's alert answers it (by its countdown), the daemon keeps the rule the answer made while the program runs
// and the configuration app's rules window lists it, and the held connection is in the monitor's live model
// once let through.

#include "EndToEnd.h"
#include "Listener.h"
#include "PipedProgram.h"
#include "ProductInstallation.h"

#include "FWALaunchers.h"
#include "FWASoftwareUpdate.h"
#include "FWIInstaller.h"
#include "FWIVerificationFiles.h"
#include "FWInstalledPaths.h"
#include "FWSharedNotificationNames.h"
#include "FWILog.h"
#include "FWISystem.h"
#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"

#include <QFileInfo>

#include <QFile>
#include <QScopeGuard>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>

namespace {

using namespace fwtest;
using fwtest::e2e::patiently;
using fwtest::e2e::Program;

class InstalledProductTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (geteuid() != 0)
            GTEST_SKIP() << "the daemon runs as root, and the extension trusts only root's files";
        const char* base = std::getenv("FERROWALL_ROOT");
        root = (base ? std::string(base) : "/tmp/fw-installed-" + std::to_string(getpid())) + "/installed";
        installation = std::make_unique<ProductInstallation>(root);
        ASSERT_NO_FATAL_FAILURE(installation->install());
        resources = installation->resources();
        daemon = root + "/Library/Ferrowall/fwd.bundle/Contents/MacOS/Ferrowall Daemon";

        beforeLoadingTheExtension();
        if (HasFatalFailure())
            return;

        host = std::make_unique<Program>(std::vector<std::string>{root + "/Library/Ferrowall/kernelhost"});
        ASSERT_TRUE(eventually([] {
            return connectable(IOKitWire::controlSocketPath()) && connectable(IOKitWire::ioKitSocketPath());
        })) << host->output();
        std::string out;
        ASSERT_EQ(run({root + "/Library/Ferrowall/kextload", root + "/Library/Extensions/Ferrowall.kext"}, &out), 0)
            << out << kernelLog();
    }

    void TearDown() override
    {
        if (host && host->pid() > 0) {
            ::kill(host->pid(), SIGTERM); // unloads the extension first
            host->wait();
        }
        host.reset();
        installation.reset();
        if (!root.empty())
            run({"/bin/rm", "-rf", root});
    }

    // What a test changes in the installed tree before the extension reads its settings.
    virtual void beforeLoadingTheExtension() {}

    std::string kernelLog() const { return readFile(root + "/var/log/kernel.log"); }

    // The executable of an installed program's bundle; "" (and a failure) when the bundle has none.
    static std::string installedExecutable(const QString& installed)
    {
        const auto bundle = NS::Bundle::bundleWithPath(NS::Paths::resolve(installed));
        EXPECT_TRUE(bundle) << installed.toStdString();
        return bundle ? bundle->executablePath().toStdString() : std::string();
    }
    // Ends every process that runs a program of the installed tree, also those the programs started themselves
    // (the agent opens the configuration app), and every one running `also`: they would otherwise outlive the
    // test holding its pipes.
    void endInstalledPrograms(const std::string& also = {}) const
    {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            char target[PATH_MAX] = {};
            const ssize_t n = ::readlink((entry.path() / "exe").c_str(), target, sizeof target - 1);
            const std::string exe(target, size_t(std::max<ssize_t>(n, 0)));
            if (n > 0 && (exe.rfind(root + "/", 0) == 0 || exe == also))
                ::kill(pid_t(std::atoi(entry.path().filename().c_str())), SIGKILL);
        }
    }
    // What a program of the product wrote to its log file in the user's home.
    std::string programLog(const std::string& productName) const
    {
        const passwd* user = ::getpwuid(::geteuid());
        return user ? readFile(root + "/home/" + user->pw_name + "/Library/Logs/" + productName + ".log") : std::string();
    }

    std::string root;
    std::string resources;
    std::string daemon;
    std::unique_ptr<Program> host;

    std::unique_ptr<ProductInstallation> installation;
};

TEST_F(InstalledProductTest, TheInstalledDaemonOpensItsClientAndPassesTheHandshake)
{
    // What the installer put in place for the verification.
    for (const std::string& file : {daemon + ".cms", root + "/Library/Ferrowall/TrustedCertificates/Ferrowall.pem",
                                    root + "/Library/Ferrowall/KernelExtension.settings"}) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_uid, 0u) << file;
        EXPECT_EQ(st.st_mode & 022, 0u) << file;
    }
    EXPECT_NE(readFile(root + "/Library/Ferrowall/KernelExtension.settings").find("DaemonDigest "), std::string::npos);

    Program fwd({daemon});
    EXPECT_TRUE(fwd.eventuallyLogs("Ferrowall Daemon started")) << fwd.output() << kernelLog();
    EXPECT_EQ(fwd.output().find("Could not"), std::string::npos) << fwd.output();
    // The extension names no failed check of the daemon's process.
    const std::string log = kernelLog();
    for (const char* refusal : {"FATAL", "csflags", "no expected digest", "refused"})
        EXPECT_EQ(log.find(refusal), std::string::npos) << refusal << "\n" << log;
}

TEST_F(InstalledProductTest, AnInstalledDaemonChangedByOneByteIsRefused)
{
    {
        std::fstream file(daemon, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(file);
        // The last byte lies in the section headers, which running the program does not need.
        file.seekg(-1, std::ios::end);
        char byte = 0;
        file.get(byte);
        file.seekp(-1, std::ios::end);
        file.put(char(byte ^ 0x01));
    }
    Program fwd({daemon});
    const pid_t pid = fwd.pid();
    int status = 0;
    ASSERT_TRUE(fwd.eventuallyExits(&status)) << fwd.output();
    EXPECT_NE(status, 0);
    EXPECT_NE(fwd.output().find("Could not open the kernel extension's daemon client"), std::string::npos)
        << fwd.output() << kernelLog();
    EXPECT_EQ(fwd.output().find("Ferrowall Daemon started"), std::string::npos);
    // The signature no longer matches: the process is not validly signed.
    EXPECT_NE(kernelLog().find("pid: " + std::to_string(pid) + " csflags:"), std::string::npos) << kernelLog();
}

// What the agent starts, it finds where the installer put it: each program of the installed tree is a bundle
// with its executable, and the agent's automatic update check starts the installed software-update app.
TEST_F(InstalledProductTest, TheAgentFindsTheProgramsWhereTheInstallerPutThem)
{
    for (const QString& installed : {FWInstalledAgentPath(), FWInstalledUninstallerPath(), FWInstalledNetworkMonitorPath(),
                                     FWInstalledSoftwareUpdatePath(), FWInstalledConfigurationPath()}) {
        const auto bundle = NS::Bundle::bundleWithPath(NS::Paths::resolve(installed));
        ASSERT_TRUE(bundle) << installed.toStdString();
        EXPECT_TRUE(QFileInfo(bundle->executablePath()).isExecutable()) << installed.toStdString();
        // The program the build made, not a script standing in for it.
        char magic[4] = {};
        std::ifstream(bundle->executablePath().toStdString(), std::ios::binary).read(magic, sizeof magic);
        EXPECT_EQ(std::string(magic, sizeof magic), "\x7f" "ELF") << installed.toStdString();
    }

    // The launcher records what it would start; whether a program is there, it asks the installed tree.
    struct TreeLauncher : FWALauncher {
        QStringList started;
        void launchApplication(const QString& path, const QStringList&, bool) override { started.append(path); }
        QString applicationPathForBundleIdentifier(const QString&) override { return QString(); }
        bool fileExists(const QString& path) override { return QFileInfo::exists(path); }
    };
    const auto launcher = std::make_shared<TreeLauncher>();
    FWALauncher::setShared(launcher);
    NS::Clock::useVirtualTime(800000000.0);
    auto defaults = NS::make<NS::UserDefaults>(QStringLiteral("io.quorv.FerrowallUIAgent.installedtest"), false);
    defaults->setPersistentDomain({{FWSoftwareUpdateCheckAutomaticallyKey, true}}, FWSoftwareUpdateDefaultsDomain);
    {
        auto update = NS::make<FWASoftwareUpdate>(defaults);
        NS::Clock::advance(FWASoftwareUpdate::CheckInterval + 1);
    }
    defaults->removePersistentDomainForName(FWSoftwareUpdateDefaultsDomain);
    NS::Clock::useRealTime();
    FWALauncher::setShared(nullptr);
    EXPECT_EQ(launcher->started, QStringList{NS::Paths::resolve(FWInstalledSoftwareUpdatePath())});
}

// The installed programs together, each its own process started from the installed tree. The agent's alert
// is answered as a person who stays away answers it: by its countdown (this user's preference to confirm
// automatically, allowing, after the shortest delay). The shipped programs have no switches for tests: the
// test builds of the configuration app (configuration_probe: the shipped start, and what its rules window lists
// on standard output) and of the monitor (monitor_probe: the shipped start-up with a driver that reports the
// live model) take the places of their executables in the installed bundles, signed with the tests' identity
// and named in the extension's settings by their digests.
class InstalledProductEndToEnd : public InstalledProductTest {
protected:
    void beforeLoadingTheExtension() override
    {
        ASSERT_EQ(uctest::makeTestSigningIdentity(root), "");
        // The installer salted the digests with a salt of this installation's: the probes' digests take it too.
        const std::string settingsPath = root + "/Library/Ferrowall/KernelExtension.settings";
        std::string settings;
        QByteArray salt;
        std::istringstream lines(readFile(settingsPath));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("DigestSalt ", 0) == 0)
                salt = QByteArray::fromHex(QByteArray::fromStdString(line.substr(11)));
            if (line.rfind("MonitorDigest ", 0) != 0 && line.rfind("ConfigurationDigest ", 0) != 0)
                settings += line + "\n";
        }
        ASSERT_FALSE(salt.isEmpty()) << settingsPath;
        const struct {
            QString bundle;
            const char* probe;
            const char* digestKey;
        } probes[] = {{FWInstalledNetworkMonitorPath(), "monitor_probe", "MonitorDigest"},
                      {FWInstalledConfigurationPath(), "configuration_probe", "ConfigurationDigest"}};
        for (const auto& p : probes) {
            const std::string executable = installedExecutable(p.bundle);
            ASSERT_FALSE(executable.empty()) << p.probe;
            ASSERT_EQ(run({"/bin/cp", kBin + p.probe, executable}), 0);
            ASSERT_EQ(uctest::signWithTestIdentity(root, executable), "");
            settings += std::string(p.digestKey) + " " +
                        FWIExecutableDigest(salt, QString::fromStdString(executable)).toStdString() + "\n";
        }
        uctest::writeFileBytes(settingsPath, std::vector<uint8_t>(settings.begin(), settings.end()), 0644);
    }

};

TEST_F(InstalledProductEndToEnd, ASupervisedConnectionIsHeldAskedStoredAndShownByTheInstalledPrograms)
{
    const std::string supervisor = kBin + "ferrowall-run";
    if (const std::string why = fwtest::e2e::whyProgramsCannotBeSupervised(supervisor); !why.empty())
        GTEST_SKIP() << why;
    const std::string address = localAddress();
    if (address.empty())
        GTEST_SKIP() << "this machine has no local address besides loopback";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string agent = installedExecutable(FWInstalledAgentPath());
    const std::string configuration = installedExecutable(FWInstalledConfigurationPath());
    const std::string monitor = installedExecutable(FWInstalledNetworkMonitorPath());
    ASSERT_FALSE(agent.empty() || configuration.empty() || monitor.empty());
    // The shortest delay: the countdown starts 5 s after the alert appears and runs for 1 s.
    installation->storeUserPreferences({{FWConfirmAutomatically, true}, {FWAutoConfirmationAction, 1}, {FWAutoConfirmationDelay, 6}});
    if (HasFatalFailure())
        return;

    Program fwd({daemon});
    ASSERT_TRUE(fwd.eventuallyLogs("Ferrowall Daemon started")) << fwd.output() << kernelLog();
    Program configurationApp({configuration});
    ASSERT_TRUE(configurationApp.eventuallyLogs("rules window ")) << configurationApp.output()
                                                                   << programLog("Ferrowall Configuration") << kernelLog();
    // The monitor looks for the program's connection to the listener; once it has it, it saves a snapshot.
    char probe[PATH_MAX] = {};
    ASSERT_NE(::realpath((kBin + "supervised_probe").c_str(), probe), nullptr);
    fwtest::Listener listener(address);
    ASSERT_EQ(run({"/bin/mkdir", "-p", root + "/tmp"}), 0);
    Program monitorProgram({monitor, probe, listener.port(), root + "/tmp/installed-snapshot.nms"});
    // The test build writes its log to its standard error, not to the log file.
    ASSERT_TRUE(monitorProgram.eventuallyLogs("Monitor launched with a session of the daemon."))
        << monitorProgram.output() << kernelLog();
    // Its live window shows, and the live model it follows has updated.
    ASSERT_TRUE(monitorProgram.eventuallyLogs("live window 1")) << monitorProgram.output();
    ASSERT_TRUE(monitorProgram.eventuallyLogs("cycle 1 ")) << monitorProgram.output();

    // The agent last: what it asks the configuration app to show goes to the one running.
    Program agentProgram({agent});
    const auto ended = qScopeGuard([&] { endInstalledPrograms(probe); });
    ASSERT_TRUE(patiently([&] {
        return programLog("Ferrowall Agent").find("Launched with a session of the daemon.") != std::string::npos;
    })) << agentProgram.output() << programLog("Ferrowall Agent") << kernelLog();

    // The program keeps its connection open (and runs) until told to close it.
    fwtest::PipedProgram supervised({supervisor, "--", probe, "hold", address, listener.port()});
    // Held until the agent's alert had counted down and allowed it.
    EXPECT_EQ(supervised.line(), "connect OK") << agentProgram.output() << programLog("Ferrowall Agent") << fwd.output()
                                               << kernelLog();
    EXPECT_TRUE(patiently([&] { return listener.accepted() == 1; })) << listener.accepted();
    // The held connection, once let through, is in the monitor's live model.
    EXPECT_TRUE(monitorProgram.eventuallyLogs("seen " + std::string(probe) + " " + address + ":" + listener.port()))
        << monitorProgram.output() << programLog("Ferrowall Network Monitor");

    // The daemon keeps the alert's answer as a rule of the program while it runs; the configuration app lists
    // it.
    const std::string listed = std::string(probe) + " allow";
    EXPECT_TRUE(configurationApp.eventuallyLogs(listed)) << configurationApp.output() << programLog("Ferrowall Configuration")
                                                         << programLog("Ferrowall Agent") << fwd.output();

    supervised.say("close");
    EXPECT_EQ(supervised.line(), "closed");
}

} // namespace
