#pragma once
// Shared fixtures of the installer tests: a private installation tree under the test's root, the installer's
// resources (small stand-in bundles and programs), a stand-in systemctl that records its arguments, the
// system answers of FWISystem, and a driver for the run loop on the virtual clock.

#include "FWIFileSetAdditions.h"
#include "FWIInstaller.h"
#include "FWILog.h"
#include "FWISystem.h"
#include "foundation/Clock.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <functional>
#include <gtest/gtest.h>

namespace itest {

inline QString root() { return NS::Paths::root(); }
inline QString rooted(const QString& path) { return NS::Paths::resolve(path); }

inline void writeText(const QString& path, const QByteArray& text, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
    f.close();
    if (executable)
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
}

inline QByteArray readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A bundle with an Info.plist and, for an executable name, a program.
inline void makeBundle(const QString& path, int version, const QString& executable = QString(), const QVariantMap& extra = {})
{
    QDir().mkpath(path + QStringLiteral("/Contents/Resources"));
    QVariantMap info{{"CFBundleVersion", QString::number(version)}, {"CFBundleShortVersionString", QStringLiteral("3.%1").arg(version)}};
    if (!executable.isEmpty()) {
        info.insert("CFBundleExecutable", executable);
        writeText(path + QStringLiteral("/Contents/MacOS/") + executable, "#!/bin/sh\nexit 0\n", true);
    }
    for (auto it = extra.begin(); it != extra.end(); ++it)
        info.insert(it.key(), it.value());
    NS::PropertyList::writeFile(path + QStringLiteral("/Contents/Info.plist"), info, NS::PropertyList::Format::XML);
}

// Every file and folder below the root, as system paths ("/Library/Ferrowall/..."), without the fixture's
// own folders.
inline QSet<QString> treeBelowRoot()
{
    QSet<QString> paths;
    const QString base = root();
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next().mid(base.size());
        if (p.startsWith(QLatin1String("/fixture")) || p.startsWith(QLatin1String("/tmp")) || p.startsWith(QLatin1String("/var")))
            continue;
        paths.insert(p);
    }
    return paths;
}

// The signing certificate the fixture's installer carries (CN io.quorv.Ferrowall.test, OU QV47FW22LX), and
// one whose identifier is not the product's (CN org.example.Other).
inline const QByteArray kTestCertificate =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBxTCCAWugAwIBAgIUAgGgWVmLfKDZVo9A0w9JOjRRtvEwCgYIKoZIzj0EAwIw\n"
    "NzEgMB4GA1UEAwwXaW8ucXVvcnYuRmVycm93YWxsLnRlc3QxEzARBgNVBAsMClFW\n"
    "NDdGVzIyTFgwIBcNMjYxMjE1MDQ0OTA2WhgPMjEyNjExMjEwNDQ5MDZaMDcxIDAe\n"
    "BgNVBAMMF2lvLnF1b3J2LkZlcnJvd2FsbC50ZXN0MRMwEQYDVQQLDApRVjQ3Rlcy\n"
    "MkxYMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEjUv11xd8SNJTG2VbK36+iNTa\n"
    "5AxmEBas5Hp5a5AN4usoaGfzmcUth9ESUkwytqRTfB/J7kE/TKimM7Lg/sYNCqNT\n"
    "MFEwHQYDVR0OBBYEFOsGyLkwNauwaGQGpDGQuBfwbJWoMB8GA1UdIwQYMBaAFOsG\n"
    "yLkwNauwaGQGpDGQuBfwbJWoMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwID\n"
    "SAAwRQIgQN2S4MIOgf3fZkiAM+GiC4wKmCoejqq8GHMa8hQBh2gCIQCJBqOLmJo4\n"
    "sIAXUee+ZIPW6uWd8PyIk0UAL8smlPokpQ==\n"
    "-----END CERTIFICATE-----\n";
inline const QByteArray kForeignCertificate =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBuTCCAV+gAwIBAgIUTvqR5538SVzLMjojbVtOzMe/o64wCgYIKoZIzj0EAwIw\n"
    "MTEaMBgGA1UEAwwRb3JnLmV4YW1wbGUuT3RoZXIxEzARBgNVBAsMClFWNDdGVzIy\n"
    "TFgwIBcNMjYxMjE1MDQ0OTA2WhgPMjEyNjExMjEwNDQ5MDZaMDExGjAYBgNVBAMM\n"
    "EW9yZy5leGFtcGxlLk90aGVyMRMwEQYDVQQLDApRVjQ3RlcyMkxYMFkwEwYHKoZI\n"
    "zj0CAQYIKoZIzj0DAQcDQgAEQimpwPbz7CO8E3qXZZlT/IJo9LvTTrL9oC86adPZ\n"
    "7pXXwW94tl7rlF4RdtoVXJPbsF2lLa084LO3JDzwnnUvv6NTMFEwHQYDVR0OBBYE\n"
    "FJV3BIdzto6BGBisJJobsGQ5ljoJMB8GA1UdIwQYMBaAFJV3BIdzto6BGBisJJob\n"
    "sGQ5ljoJMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIgVGXQabJB\n"
    "ZJMvdczzmx6RM+Wdeo6VoXR1gWXLnQ7edBoCIQDEnW2sZOlYdeZWJtYCLHbDs5A6\n"
    "n6HqpC33OHES/kV85g==\n"
    "-----END CERTIFICATE-----\n";

// The installer's fixture: resources, stand-in tools and system answers.
class InstallerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(root(), QStringLiteral("/")) << "the installer tests need a private FERROWALL_ROOT";
        NS::Clock::useVirtualTime(800000000.0);
        // A clean tree for every test.
        for (const QString& entry : QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            QDir(root() + QLatin1Char('/') + entry).removeRecursively(), QFile::remove(root() + QLatin1Char('/') + entry);
        fixture = root() + QStringLiteral("/fixture");
        makeResources(fixture + QStringLiteral("/resources"));
        writeText(fixture + QStringLiteral("/bin/systemctl"),
                  "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$FWI_TEST_SYSTEMCTL_LOG\"\n"
                  "if [ -n \"$FWI_TEST_SYSTEMCTL_OUTPUT\" ]; then printf '%s\\n' \"$FWI_TEST_SYSTEMCTL_OUTPUT\"; fi\n"
                  "exit ${FWI_TEST_SYSTEMCTL_STATUS:-0}\n",
                  true);
        savedPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(fixture + QStringLiteral("/bin:")) + savedPath);
        qputenv("FWI_TEST_SYSTEMCTL_LOG", QFile::encodeName(systemctlLog()));
        qunsetenv("FWI_TEST_SYSTEMCTL_STATUS");
        qunsetenv("FWI_TEST_SYSTEMCTL_OUTPUT");

        FWISystem& s = FWISystem::shared();
        s.serviceManagerAvailable = [this] { return systemd; };
        s.processIDsForName = [this](const QString& name) { return running.value(name); };
        s.runningApplications = [](const QString&) { return QList<qint64>(); };
        s.sendQuit = [](qint64) { return 0; };
        s.pathForBundleIdentifier = [this](const QString&) { return bundleLookup; };
        s.restartComputer = [this] { ++restarts; };
        s.shutDownComputer = [this] { ++shutdowns; };
        s.pause = [this](double seconds) { pauses.append(seconds); };
        s.numberOfConcurrentLogins = [this] { return sessions; };
        s.systemVersionNumber = [this] { return systemVersion; };
        s.kernelMajorVersion = [this] { return kernelMajor; };
        s.isOutdated = [this] { return outdated; };
        s.kernelFileIsPresent = [this] { return kernelFile; };
        s.kernelHostIsRunning = [this] { return kernelHostRunning; };
        s.bootDate = [] { return 799990000.0; };
        s.resourcesPath = [this] { return resources; };
        s.installerInfoDictionary = [this] {
            return QVariantMap{{"CFBundleVersion", QString::number(installerBuild)}, {"CFBundleShortVersionString", "3.7.1"}};
        };
        s.bundleIdentifier = [this] { return bundleIdentifier; };
        s.arguments = [this] { return arguments; };
        FWIResetLog();
        FWIComponent::setShowFWCOnNextBoot(false);
    }

    void TearDown() override
    {
        FWISystem::shared() = FWISystem::makeDefault();
        qputenv("PATH", savedPath);
        NS::Clock::useRealTime();
    }

    void makeResources(const QString& dir)
    {
        resources = dir;
        makeBundle(dir + QStringLiteral("/Ferrowall.kext"), 4722, QStringLiteral("Ferrowall"));
        makeBundle(dir + QStringLiteral("/fwd.bundle"), 4722, QStringLiteral("Ferrowall Daemon"));
        writeText(dir + QStringLiteral("/fwd.bundle/Contents/Resources/factory.xpl"), "factory");
        makeBundle(dir + QStringLiteral("/Ferrowall Agent.app"), 4722, QStringLiteral("Ferrowall Agent"));
        makeBundle(dir + QStringLiteral("/Ferrowall Uninstaller.app"), 4722, QStringLiteral("ferrowall-uninstaller"));
        makeBundle(dir + QStringLiteral("/Ferrowall Network Monitor.app"), 4722, QStringLiteral("Ferrowall Network Monitor"));
        makeBundle(dir + QStringLiteral("/Ferrowall Software Update.app"), 4722, QStringLiteral("ferrowall-software-update"));
        makeBundle(dir + QStringLiteral("/Ferrowall Configuration.app"), 4722, QStringLiteral("Ferrowall Configuration"),
                   {{"WelcomeWindowVersion", 3}, {"CFBundleIdentifier", "io.quorv.FerrowallConfiguration"}});
        writeText(dir + QStringLiteral("/TrustedCertificates/Ferrowall.pem"), kTestCertificate);
        QFile::copy(QDir::cleanPath(QStringLiteral(FW_TEST_DATA_DIR "/../../Resources/io.quorv.FerrowallConfiguration.policy")),
                    dir + QStringLiteral("/io.quorv.FerrowallConfiguration.policy"));
        for (const char* tool : {"kernelhost", "kextload", "kextunload"})
            writeText(dir + QLatin1Char('/') + QString::fromLatin1(tool), QByteArray("#!/bin/sh\n# ") + QByteArray(2000, 'x') + "\nexit 0\n", true);
    }

    QString systemctlLog() const { return root() + QStringLiteral("/fixture/systemctl.log"); }
    QStringList systemctlCalls() const
    {
        QStringList calls = QString::fromUtf8(readText(systemctlLog())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return calls;
    }

    // Advances the virtual clock until the condition holds (the cache step's worker runs in real time, so
    // this may take many steps of virtual time; no step sleeps).
    static bool runUntil(const std::function<bool()>& done, double limitSeconds = 3600)
    {
        for (double t = 0; t < limitSeconds && !done(); t += 0.01)
            NS::Clock::advance(0.01);
        return done();
    }

    static bool logContains(const QString& text)
    {
        for (const QString& line : FWILogLines()) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
    static qsizetype logIndex(const QString& text)
    {
        const QStringList lines = FWILogLines();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].contains(text))
                return i;
        }
        return -1;
    }

    QByteArray savedPath;
    QString fixture;
    QString resources;
    bool systemd = true;
    QMap<QString, QList<qint64>> running;
    QString bundleLookup;
    int restarts = 0, shutdowns = 0;
    QList<double> pauses;
    int sessions = 1;
    int systemVersion = 10010005;
    int kernelMajor = 14;
    bool outdated = false;
    bool kernelFile = true;
    bool kernelHostRunning = true;
    int installerBuild = 4722;
    QString bundleIdentifier = QStringLiteral("io.quorv.FerrowallInstaller");
    QStringList arguments;
};

// Records the installer's progress and its end.
struct RecordingDelegate : FWIInstallerDelegate {
    QList<double> progress;
    QStringList operations;
    int finished = 0;
    void installerProgress(double value, const QString& operation) override
    {
        progress.append(value);
        if (operations.isEmpty() || operations.last() != operation)
            operations.append(operation);
    }
    void installerDidFinish(FWIInstaller*) override { ++finished; }
};

} // namespace itest
