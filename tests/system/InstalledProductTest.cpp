// The installed product passes its own verification. The installer (run here, from the installer bundle's
// resources as the build packages them: every program of the product; with a stand-in systemctl) installs into a private root; then the
// installed kernelhost runs, the installed kextload loads the installed extension, and the installed daemon
// opens its client and passes the handshake with nothing but what the installer put in place (certificate,
// signatures, settings with digests). A daemon changed by one byte after installation is refused.

#include "EndToEnd.h"

#include "FWALaunchers.h"
#include "FWASoftwareUpdate.h"
#include "FWIInstaller.h"
#include "FWInstalledPaths.h"
#include "FWILog.h"
#include "FWISystem.h"
#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"

#include <QFileInfo>

#include <QFile>
#include <fstream>

namespace {

using namespace fwtest;
using fwtest::e2e::Program;

const std::string kInstallerResources = std::string(FW_BINARY_DIR) + "/bundles/Ferrowall Installer.app/Contents/Resources";

struct FinishCounter : FWIInstallerDelegate {
    int finished = 0;
    void installerProgress(double, const QString&) override {}
    void installerDidFinish(FWIInstaller*) override { ++finished; }
};

class InstalledProductTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (geteuid() != 0)
            GTEST_SKIP() << "the daemon runs as root, and the extension trusts only root's files";
        const char* base = std::getenv("FERROWALL_ROOT");
        m_previousRoot = base ? base : "";
        root = (base ? std::string(base) : "/tmp/fw-installed-" + std::to_string(getpid())) + "/installed";
        run({"/bin/rm", "-rf", root});
        ASSERT_EQ(run({"/bin/mkdir", "-p", root + "/fixture/bin", root + "/usr/sbin"}), 0);
        ::chmod(root.c_str(), 0755);
        setenv("FERROWALL_ROOT", root.c_str(), 1); // the installer, the programs and this test's calls

        // The service manager is a stand-in that records what it was asked.
        {
            std::ofstream out(root + "/fixture/bin/systemctl");
            out << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" << root << "/fixture/systemctl.log\"\nexit 0\n";
        }
        ::chmod((root + "/fixture/bin/systemctl").c_str(), 0755);
        m_savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (root + "/fixture/bin:" + m_savedPath).c_str(), 1);
        FWISystem& system = FWISystem::shared();
        system.serviceManagerAvailable = [] { return true; };
        // The installer's resources as the build packed them: every program of the product, nothing added.
        resources = root + "/fixture/resources";
        ASSERT_EQ(run({"/bin/cp", "-a", kInstallerResources, resources}), 0);
        system.resourcesPath = [this] { return QString::fromStdString(resources); };
        system.pause = [](double) {};

        install();
        if (HasFatalFailure())
            return;
        daemon = root + "/Library/Ferrowall/fwd.bundle/Contents/MacOS/Ferrowall Daemon";
        // The daemon asks the system's kextstat which extensions are loaded.
        ASSERT_EQ(::symlink((kBin + "kextstat").c_str(), (root + "/usr/sbin/kextstat").c_str()), 0);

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
        FWISystem::shared() = FWISystem::makeDefault();
        if (!m_savedPath.empty())
            setenv("PATH", m_savedPath.c_str(), 1);
        if (m_previousRoot.empty())
            unsetenv("FERROWALL_ROOT");
        else
            setenv("FERROWALL_ROOT", m_previousRoot.c_str(), 1);
        if (!root.empty())
            run({"/bin/rm", "-rf", root});
    }

    void install()
    {
        ASSERT_TRUE(QFile::exists(QString::fromStdString(kInstallerResources + "/TrustedCertificates/Ferrowall.pem")))
            << "build ferrowall-Installer first";
        NS::Clock::useVirtualTime(800000000.0);
        {
            FWIInstaller installer;
            FinishCounter counter;
            installer.setDelegate(&counter);
            ASSERT_TRUE(installer.authorize());
            installer.startInstall();
            // The steps are performs on the run loop; the cache step's worker runs in real time.
            for (int step = 0; step < 1000000 && counter.finished == 0; ++step)
                NS::Clock::advance(0.01);
            ASSERT_EQ(counter.finished, 1);
            EXPECT_TRUE(installer.didSucceed()) << FWILogLines().join(QString()).toStdString();
        }
        NS::Clock::useRealTime();
        EXPECT_NE(readFile(root + "/fixture/systemctl.log").find("enable io.quorv.ferrowalld.service"), std::string::npos);
    }

    std::string kernelLog() const { return readFile(root + "/var/log/kernel.log"); }

    std::string root;
    std::string resources;
    std::string daemon;
    std::unique_ptr<Program> host;

private:
    std::string m_previousRoot;
    std::string m_savedPath;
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

} // namespace
