#pragma once
// The product installed into a private root by the build's installer (its library, run here, from the
// installer bundle's resources as the build packs them: every program of the product), with a stand-in for
// the service manager that records what it is asked and writes nothing outside the root. While the object
// lives, FERROWALL_ROOT names the root and the stand-in is first on PATH; both are restored after.

#include "KernelHostProcess.h"

#include "FWDConfigurationArchive.h"
#include "FWDConfigurationEnvironment.h"
#include "FWIInstaller.h"
#include "FWILog.h"
#include "FWISystem.h"
#include "foundation/Clock.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace fwtest {

class ProductInstallation {
public:
    static inline const std::string kInstallerResources =
        std::string(FW_BINARY_DIR) + "/bundles/Ferrowall Installer.app/Contents/Resources";

    // Lays out `root` (emptied first) and points FERROWALL_ROOT at it; install() installs.
    explicit ProductInstallation(std::string root) : m_root(std::move(root))
    {
        const char* previous = std::getenv("FERROWALL_ROOT");
        m_previousRoot = previous ? previous : "";
        m_hadRoot = previous != nullptr;
        m_savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        run({"/bin/rm", "-rf", m_root});
        EXPECT_EQ(run({"/bin/mkdir", "-p", m_root + "/fixture/bin", m_root + "/usr/sbin"}), 0);
        ::chmod(m_root.c_str(), 0755);
        setenv("FERROWALL_ROOT", m_root.c_str(), 1); // the installer, the programs and the test's calls
        // The service manager is a stand-in that records what it was asked.
        {
            std::ofstream out(m_root + "/fixture/bin/systemctl");
            out << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" << m_root << "/fixture/systemctl.log\"\nexit 0\n";
        }
        ::chmod((m_root + "/fixture/bin/systemctl").c_str(), 0755);
        setenv("PATH", (m_root + "/fixture/bin:" + m_savedPath).c_str(), 1);
        m_resources = m_root + "/fixture/resources";
    }
    ~ProductInstallation()
    {
        FWDConfigurationEnvironment::shared() = FWDConfigurationEnvironment::makeDefault();
        FWISystem::shared() = FWISystem::makeDefault();
        setenv("PATH", m_savedPath.c_str(), 1);
        if (m_hadRoot)
            setenv("FERROWALL_ROOT", m_previousRoot.c_str(), 1);
        else
            unsetenv("FERROWALL_ROOT");
    }
    ProductInstallation(const ProductInstallation&) = delete;
    ProductInstallation& operator=(const ProductInstallation&) = delete;

    // Installs the product; the installer's steps run on the run loop under the virtual clock. The daemon asks
    // the system's kextstat which extensions are loaded: the build's stands where it looks. Use with
    // ASSERT_NO_FATAL_FAILURE.
    void install()
    {
        ASSERT_TRUE(QFile::exists(QString::fromStdString(kInstallerResources + "/TrustedCertificates/Ferrowall.pem")))
            << "build ferrowall-Installer first";
        ASSERT_EQ(run({"/bin/cp", "-a", kInstallerResources, m_resources}), 0);
        FWISystem& system = FWISystem::shared();
        system.serviceManagerAvailable = [] { return true; };
        system.resourcesPath = [this] { return QString::fromStdString(m_resources); };
        system.pause = [](double) {};
        NS::Clock::useVirtualTime(800000000.0);
        {
            struct FinishCounter : FWIInstallerDelegate {
                int finished = 0;
                void installerProgress(double, const QString&) override {}
                void installerDidFinish(FWIInstaller*) override { ++finished; }
            };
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
        EXPECT_NE(readFile(m_root + "/fixture/systemctl.log").find("enable io.quorv.ferrowalld.service"),
                  std::string::npos);
        ASSERT_EQ(::symlink((kBin + "kextstat").c_str(), (m_root + "/usr/sbin/kextstat").c_str()), 0);
    }

    // Puts this user's preferences where the installed daemon keeps them, before it starts: into the
    // configuration it would start from, saved as its own. Use with ASSERT_NO_FATAL_FAILURE.
    void storeUserPreferences(const QVariantMap& preferences)
    {
        FWDConfigurationEnvironment& environment = FWDConfigurationEnvironment::shared();
        environment = FWDConfigurationEnvironment::makeDefault(); // this installation's keys and paths
        const NS::Ref<FWDConfiguration> settings = FWDLoadSharedSettings();
        ASSERT_TRUE(settings);
        QVariantMap& mine = settings->userDefaultsForUserID(quint32(::geteuid()));
        for (auto it = preferences.cbegin(); it != preferences.cend(); ++it)
            mine.insert(it.key(), it.value());
        ASSERT_TRUE(FWDWriteSettingsArchive(*settings, environment.configurationFilePath));
    }

    const std::string& root() const { return m_root; }
    const std::string& resources() const { return m_resources; }

private:
    std::string m_root;
    std::string m_resources;
    std::string m_previousRoot;
    bool m_hadRoot = false;
    std::string m_savedPath;
};

} // namespace fwtest
