// The install and remove machines, run for real into the test's private root with a stand-in systemctl:
// fresh installation, upgrade over older layouts, reinstallation and removal leave exactly the product's
// files; the cache step's outcomes; the files for the daemon.

#include "FWDConfigurationArchive.h"
#include "FWIVerificationFiles.h"
#include "FWKSettings.h"
#include "FWMiscFoundationFunctions.h"
#include "InstallerTestSupport.h"

#include <QCryptographicHash>
#include <cmath>
#include <sys/stat.h>

using itest::readText;
using itest::rooted;

namespace {

// What a complete installation leaves below the root (besides the home folder's parents).
const QStringList kInstalledFiles = {
    "/Applications/Ferrowall Configuration.app/Contents/Info.plist",
    "/Applications/Ferrowall Configuration.app/Contents/MacOS/Ferrowall Configuration",
    "/Applications/Ferrowall Network Monitor.app/Contents/MacOS/Ferrowall Network Monitor",
    "/Library/Extensions/Ferrowall.kext/Contents/MacOS/Ferrowall",
    "/Library/Ferrowall/fwd.bundle/Contents/MacOS/Ferrowall Daemon",
    "/Library/Ferrowall/fwd.bundle/Contents/Resources/factory.xpl",
    "/Library/Ferrowall/Ferrowall Agent.app/Contents/MacOS/Ferrowall Agent",
    "/Library/Ferrowall/Ferrowall Uninstaller.app/Contents/MacOS/ferrowall-uninstaller",
    "/Library/Ferrowall/Ferrowall Software Update.app/Contents/MacOS/ferrowall-software-update",
    "/Library/Ferrowall/kernelhost",
    "/Library/Ferrowall/kextload",
    "/Library/Ferrowall/kextunload",
    "/Library/Ferrowall/ConfigurationAppFlag.plist",
    "/Library/Ferrowall/InstallTimestamp.plist",
    "/Library/Ferrowall/KernelExtension.settings",
    "/Library/Ferrowall/TrustedCertificates",
    "/Library/Ferrowall/TrustedCertificates/Ferrowall.pem",
    "/Library/Application Support/Ferrowall",
    "/etc/systemd/system/io.quorv.ferrowalld.service",
    "/etc/systemd/system/io.quorv.kernelhost.service",
    "/etc/systemd/user/io.quorv.FerrowallUIAgent.service",
    "/usr/share/polkit-1/actions/io.quorv.FerrowallConfiguration.policy",
    "/usr/share/applications/io.quorv.FerrowallConfiguration.desktop",
};
// polkit's and the desktop's folders, which the installation makes when they are missing and leaves in place.
const QStringList kPolkitFolders = {"/usr", "/usr/share", "/usr/share/polkit-1", "/usr/share/polkit-1/actions",
                                    "/usr/share/applications"};
const QString kConfigurationCaches = QStringLiteral("/Library/Caches/io.quorv.FerrowallConfiguration");

} // namespace

class FWIInstallerTest : public itest::InstallerFixture {
protected:
    void SetUp() override
    {
        InstallerFixture::SetUp();
        installer = std::make_unique<FWIInstaller>();
        installer->setDelegate(&delegate);
        ASSERT_TRUE(installer->authorize());
    }
    void TearDown() override
    {
        installer.reset();
        InstallerFixture::TearDown();
    }
    void runInstall()
    {
        const int before = delegate.finished;
        installer->startInstall();
        ASSERT_TRUE(runUntil([&] { return delegate.finished > before; }));
        EXPECT_EQ(delegate.finished, before + 1);
        EXPECT_FALSE(installer->isRunning());
    }
    void runRemoval(bool settings)
    {
        const int before = delegate.finished;
        installer->setAlsoRemoveSettings(settings);
        installer->startUninstall();
        ASSERT_TRUE(runUntil([&] { return delegate.finished > before; }));
        EXPECT_EQ(delegate.finished, before + 1);
    }
    // Exactly the product: its files, the insides of its bundles, the system's folders they need, and what
    // the test itself put in the user's home (`extra`).
    void expectInstalled(const QStringList& extra = {})
    {
        const QSet<QString> tree = itest::treeBelowRoot();
        for (const QString& file : kInstalledFiles)
            EXPECT_TRUE(tree.contains(file)) << file.toStdString();
        const QString home = NS::Paths::homeDirectory().mid(itest::root().size());
        QStringList folders = {"/Applications", "/etc", "/etc/systemd", "/etc/systemd/system", "/etc/systemd/user", "/Library",
                                     "/Library/Application Support", "/Library/Extensions", "/Library/Ferrowall", "/home", home};
        folders += kPolkitFolders;
        const QStringList bundles = {"/Applications/Ferrowall Configuration.app", "/Applications/Ferrowall Network Monitor.app",
                                     "/Library/Extensions/Ferrowall.kext", "/Library/Ferrowall/fwd.bundle",
                                     "/Library/Ferrowall/Ferrowall Agent.app", "/Library/Ferrowall/Ferrowall Uninstaller.app",
                                     "/Library/Ferrowall/Ferrowall Software Update.app"};
        for (const QString& path : tree) {
            bool ours = folders.contains(path) || kInstalledFiles.contains(path) || path == "/Library/Ferrowall/NewInstallation.marker";
            for (const QString& b : bundles)
                ours = ours || path == b || path.startsWith(b + "/");
            for (const QString& e : extra)
                ours = ours || path == e || e.startsWith(path + "/");
            EXPECT_TRUE(ours) << path.toStdString();
        }
    }

    itest::RecordingDelegate delegate;
    std::unique_ptr<FWIInstaller> installer;
};

TEST_F(FWIInstallerTest, FreshInstallationRunsEveryStepAndLeavesTheProduct)
{
    installer->setShouldActivatePermissiveMode(true);
    FWIComponent::setShowFWCOnNextBoot(true);
    runInstall();
    EXPECT_TRUE(installer->didSucceed());
    EXPECT_TRUE(installer->rebootRequired());
    EXPECT_FALSE(installer->haveMessageInLog());
    expectInstalled();

    // The steps in order, with progress that never goes back and ends full.
    qsizetype last = -1;
    for (const char* step : {"*** Stopping Services", "*** Removing Components", "*** Stopping Services", "*** Removing Components",
                             "*** Copying Components", "*** Starting Services", "This is a major new install.", "Updating boot caches...", "done."}) {
        const QStringList lines = FWILogLines();
        qsizetype found = -1;
        for (qsizetype i = last + 1; i < lines.size(); ++i)
            if (lines[i].contains(QString::fromUtf8(step))) {
                found = i;
                break;
            }
        EXPECT_GT(found, last) << step;
        last = found;
    }
    ASSERT_FALSE(delegate.progress.isEmpty());
    for (qsizetype i = 1; i < delegate.progress.size(); ++i)
        EXPECT_GE(delegate.progress[i], delegate.progress[i - 1]) << i;
    EXPECT_DOUBLE_EQ(delegate.progress.last(), 1.0);
    EXPECT_EQ(delegate.operations, (QStringList{"Uninstalling", "Installing", "UpdatingKextCache"}));

    // Nothing was started before the restart; the services are enabled and the units read again.
    const QStringList calls = systemctlCalls();
    for (const QString& call : calls)
        EXPECT_FALSE(call.contains(" start ") || call.startsWith("start")) << call.toStdString();
    EXPECT_TRUE(calls.contains("enable io.quorv.ferrowalld.service"));
    EXPECT_TRUE(calls.contains("--global enable io.quorv.FerrowallUIAgent.service"));
    EXPECT_EQ(calls.last(), "daemon-reload");

    // What the daemon reads at its next start.
    EXPECT_TRUE(FWNewInstallMarkerCheck(rooted("/Library/Ferrowall/NewInstallation.marker")));
    EXPECT_EQ(FWIReadPropertyList(rooted("/Library/Ferrowall/ConfigurationAppFlag.plist")),
              (QVariantMap{{"FWCPath", rooted("/Applications/Ferrowall Configuration.app")}, {"showFWCOnNextBoot", true}}));
    EXPECT_EQ(FWIReadPropertyList(rooted("/Library/Ferrowall/InstallTimestamp.plist")), (QVariantMap{{"startTimestamp", 799990000.0}}));
    const QString unit = QString::fromUtf8(readText(rooted("/etc/systemd/system/io.quorv.ferrowalld.service")));
    EXPECT_TRUE(unit.contains("ExecStart=\"" + rooted("/Library/Ferrowall/fwd.bundle/Contents/MacOS/Ferrowall Daemon") + "\"")) << unit.toStdString();
    EXPECT_TRUE(unit.contains("\nAfter=io.quorv.kernelhost.service\nWants=io.quorv.kernelhost.service\n"));
    // The kernel stand-in loads the extension from where it was installed.
    const QString host = QString::fromUtf8(readText(rooted("/etc/systemd/system/io.quorv.kernelhost.service")));
    EXPECT_TRUE(host.contains("ExecStart=\"" + rooted("/Library/Ferrowall/kernelhost") + "\"\n")) << host.toStdString();
    EXPECT_TRUE(host.contains("\" \"" + rooted("/Library/Ferrowall/kextload") + "\" \"" + rooted("/Library/Extensions/Ferrowall.kext") + "\"\n"))
        << host.toStdString();
}

TEST_F(FWIInstallerTest, UpgradeOverAnOlderLayoutRemovesItFirst)
{
    // What earlier versions and set-aside software left.
    itest::makeBundle(rooted("/System/Library/Extensions/Ferrowall.kext"), 3000, "Ferrowall");
    itest::makeBundle(rooted("/System/Library/Extensions/Brevvik.kext"), 1000);
    itest::writeText(rooted("/Library/Ferrowall/fwd"), "old daemon", true);
    itest::makeBundle(rooted("/Library/Ferrowall/Ferrowall UIAgent.app"), 3000, "Ferrowall UIAgent");
    itest::makeBundle(rooted("/Library/Ferrowall/Ferrowall Agent.app"), 3000, "ferrowall-agent");
    itest::writeText(rooted("/Library/Ferrowall/Frameworks/Old.framework/Old"), "x");
    itest::writeText(rooted("/Library/LaunchDaemons/io.quorv.ferrowalld.plist"), "<plist/>");
    itest::writeText(rooted("/Library/LaunchAgents/io.quorv.FerrowallUIAgent.plist"), "<plist/>");
    itest::writeText(rooted("/Library/LaunchAgents/io.quorv.FerrowallHelper.plist"), "<plist/>");
    itest::makeBundle(rooted("/Library/PreferencePanes/Ferrowall.prefPane/FerrowallDaemon.app"), 100);
    itest::writeText(rooted("/Library/StartupItems/Ferrowall/Ferrowall"), "x", true);
    itest::writeText(rooted("/Incompatible Software/io.quorv.ferrowalld.plist"), "x");
    itest::makeBundle(rooted("/Applications/Ferrowall Configuration.app"), 3000, "ferrowall-configuration", {{"WelcomeWindowVersion", 2}});
    // The user's settings stay.
    itest::writeText(NS::Paths::homeDirectory() + "/Library/Preferences/io.quorv.FerrowallAgent.plist", "<plist/>");

    runInstall();
    EXPECT_TRUE(installer->didSucceed());
    expectInstalled({NS::Paths::homeDirectory().mid(itest::root().size()) + "/Library/Preferences/io.quorv.FerrowallAgent.plist",
                     "/Library/LaunchDaemons", "/Library/LaunchAgents", "/Library/PreferencePanes", "/Library/StartupItems",
                     "/System/Library/Extensions", "/Incompatible Software"});
    EXPECT_FALSE(QFileInfo::exists(rooted("/Incompatible Software/io.quorv.ferrowalld.plist")));
    EXPECT_TRUE(QFileInfo::exists(NS::Paths::homeDirectory() + "/Library/Preferences/io.quorv.FerrowallAgent.plist"));
    EXPECT_EQ(FWIComponentSet::currentVersionComponents().member("/Library/Ferrowall/Ferrowall Agent.app", false)->installedBundleVersion(), 4722);
    // The configuration app's welcome window grew from 2 to 3: it opens after the restart.
    EXPECT_TRUE(FWIComponent::showFWCOnNextBoot());
    EXPECT_TRUE(FWIReadPropertyList(rooted("/Library/Ferrowall/ConfigurationAppFlag.plist")).value("showFWCOnNextBoot").toBool());
    // No marker without permissive mode.
    EXPECT_FALSE(QFileInfo::exists(rooted("/Library/Ferrowall/NewInstallation.marker")));
    // The old kernel extension went in the first remove step, before anything was copied.
    EXPECT_LT(logIndex("Removing " + rooted("/System/Library/Extensions/Ferrowall.kext")), logIndex("*** Copying Components"));
}

TEST_F(FWIInstallerTest, ReinstallationLeavesTheSameFiles)
{
    runInstall();
    const QSet<QString> first = itest::treeBelowRoot();
    itest::writeText(rooted("/Library/Ferrowall/Ferrowall Agent.app/Contents/Resources/stale"), "stale");
    FWIResetLog();
    runInstall();
    EXPECT_TRUE(installer->didSucceed());
    EXPECT_EQ(itest::treeBelowRoot(), first);
    EXPECT_TRUE(logContains("Removing " + rooted("/Library/Ferrowall/Ferrowall Agent.app")));
    // The settings folder of the daemon is not taken by an installation.
    EXPECT_FALSE(logContains("Removing " + rooted("/Library/Application Support/Ferrowall")));
}

// How a desktop launcher runs an entry's Exec value with one URL: the value's string escapes first, then the
// words (quoted or plain, backslash escapes inside quotes), whose field codes are expanded in place: %u is
// the URL, inside the one argument, whatever it holds.
static QStringList launcherArguments(const QString& exec, const QString& url)
{
    static const QHash<QChar, QChar> stringEscapes{{u's', u' '}, {u'n', u'\n'}, {u't', u'\t'}, {u'r', u'\r'}, {u'\\', u'\\'}};
    QString value;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        if (exec[i] == u'\\' && i + 1 < exec.size() && stringEscapes.contains(exec[i + 1])) {
            value += stringEscapes.value(exec[++i]);
        } else {
            value += exec[i];
        }
    }
    QStringList words;
    QString word;
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'%' && i + 1 < value.size()) { // field codes, after the words are split: never split the URL
            const QChar code = value[++i];
            word += code == u'u' ? url : code == u'%' ? QStringLiteral("%") : QString();
            any = true;
        } else if (quoted) {
            if (c == u'\\' && i + 1 < value.size())
                word += value[++i];
            else if (c == u'"')
                quoted = false;
            else
                word += c;
        } else if (c == u'"') {
            quoted = any = true;
        } else if (c == u' ') {
            if (any)
                words << word;
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        words << word;
    return words;
}

TEST_F(FWIInstallerTest, TheConfigurationAppsDesktopEntryHandsItCommandURLsAsOneArgument)
{
    runInstall();
    EXPECT_TRUE(installer->didSucceed());
    const QString text = QString::fromUtf8(readText(rooted("/usr/share/applications/io.quorv.FerrowallConfiguration.desktop")));
    const QString executable = rooted("/Applications/Ferrowall Configuration.app/Contents/MacOS/Ferrowall Configuration");
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nMimeType=x-scheme-handler/x-ferrowall-configuration;\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nName=Ferrowall Configuration\n"));
    // The app's windows are matched to the entry by their class, the app's product name.
    EXPECT_TRUE(text.contains("\nStartupWMClass=Ferrowall Configuration\n")) << text.toStdString();
    EXPECT_EQ(FWIDesktopEntryProgram(text.toUtf8()), executable);
    const QString exec = text.section("\nExec=", 1).section('\n', 0, 0);
    const QString hostile = QStringLiteral("x-ferrowall-configuration:show-rules?filter=a\" b; $(touch x) `id` %u \\");
    EXPECT_EQ(launcherArguments(exec, hostile), (QStringList{executable, hostile}));
    struct stat st {};
    ASSERT_EQ(::stat(rooted("/usr/share/applications/io.quorv.FerrowallConfiguration.desktop").toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // The entry goes with the product; the folder stays.
    runRemoval(false);
    EXPECT_FALSE(QFileInfo::exists(rooted("/usr/share/applications/io.quorv.FerrowallConfiguration.desktop")));
    EXPECT_TRUE(QFileInfo::exists(rooted("/usr/share/applications")));
}

TEST(FWIDesktopEntrySafetyTest, ExecutablePathsAreQuotedAsOneArgumentAndUnsafeEntriesRefused)
{
    const QString url = QStringLiteral("x-ferrowall-configuration:show-profile?name=%20'\"");
    for (const char* path : {"/opt/A Folder/run", "/opt/q\"uote/run", "/opt/dollar$HOME/`id`/run", "/opt/back\\slash/run",
                             "/opt/100%u/run"}) {
        const QString executable = QString::fromUtf8(path);
        const QByteArray text = FWIDesktopEntryText(QStringLiteral("App"), executable, QStringLiteral("x-test"));
        ASSERT_FALSE(text.isEmpty()) << path;
        const QString exec = QString::fromUtf8(text).section("\nExec=", 1).section('\n', 0, 0);
        EXPECT_EQ(launcherArguments(exec, url), (QStringList{executable, url})) << path << " " << exec.toStdString();
    }
    // Without a scheme the entry only starts the app.
    const QString plain = QString::fromUtf8(FWIDesktopEntryText(QStringLiteral("App"), QStringLiteral("/opt/run"), QString()));
    EXPECT_FALSE(plain.contains("MimeType")) << plain.toStdString();
    EXPECT_EQ(launcherArguments(plain.section("\nExec=", 1).section('\n', 0, 0), url), QStringList{QStringLiteral("/opt/run")});
    struct Refused {
        const char *name, *executable, *scheme;
    };
    for (const Refused& r : {Refused{"App", "relative/run", "x-test"}, Refused{"App", "/opt/new\nline", "x-test"},
                             Refused{"App\nExec=/bin/evil", "/opt/run", "x-test"}, Refused{"", "/opt/run", "x-test"},
                             Refused{"App", "/opt/run", "x-test;\nExec=/bin/evil"}, Refused{"App", "/opt/run", "1bad"}})
        EXPECT_TRUE(FWIDesktopEntryText(QString::fromUtf8(r.name), QString::fromUtf8(r.executable), QString::fromUtf8(r.scheme)).isEmpty())
            << r.name << " " << r.executable << " " << r.scheme;
}

TEST_F(FWIInstallerTest, RemovalWithSettingsLeavesNothingOfOurs)
{
    runInstall();
    const QString home = NS::Paths::homeDirectory();
    itest::writeText(home + "/Library/Preferences/io.quorv.FerrowallAgent.plist", "<plist/>");
    itest::writeText(home + "/Library/Application Support/Ferrowall/rules", "x");
    itest::writeText(home + "/Library/Logs/Ferrowall Agent.log", "x");
    itest::writeText(rooted("/Library/Logs/FerrowallDaemon.log"), "x");
    itest::writeText(rooted("/Library/Application Support/Ferrowall/Configuration"), "x");
    running.insert("Ferrowall Agent", {77});
    FWIResetLog();
    runRemoval(true);
    EXPECT_TRUE(installer->didSucceed()) << FWILogLines().join("").toStdString();

    // Only the system's folders stay (the prerequisites and their parents, and the home folder).
    const QSet<QString> allowed = {"/Applications", "/etc", "/etc/systemd", "/etc/systemd/system", "/etc/systemd/user", "/Library",
                                   "/Library/Application Support", "/Library/Extensions", "/Library/Logs", "/Library/Caches",
                                   kConfigurationCaches, "/home",
                                   home.mid(itest::root().size()), home.mid(itest::root().size()) + "/Library",
                                   home.mid(itest::root().size()) + "/Library/Preferences", home.mid(itest::root().size()) + "/Library/Logs",
                                   home.mid(itest::root().size()) + "/Library/Application Support"};
    for (const QString& path : itest::treeBelowRoot())
        EXPECT_TRUE(allowed.contains(path) || kPolkitFolders.contains(path)) << path.toStdString();

    // Services were stopped and disabled before their programs went; the agent was asked to end.
    const QStringList calls = systemctlCalls();
    EXPECT_TRUE(calls.contains("stop io.quorv.ferrowalld.service"));
    EXPECT_TRUE(calls.contains("disable io.quorv.ferrowalld.service"));
    EXPECT_TRUE(calls.contains("--global disable io.quorv.FerrowallUIAgent.service"));
    EXPECT_LT(logIndex("*** Stopping Services"), logIndex("*** Removing Components"));
    EXPECT_LT(logIndex("Removing " + rooted("/etc/systemd/user/io.quorv.FerrowallUIAgent.service")),
              logIndex("Removing " + rooted("/Library/Ferrowall/Ferrowall Agent.app")));
    EXPECT_TRUE(logContains("Sending SIGTERM to Ferrowall Agent.app PID=77"));
    EXPECT_EQ(delegate.progress.last(), 1.0);
}

// The map images tell where each user's networks are: no folder is shared between users any more. The
// world-writable folder of earlier versions goes when this version is installed, and a user's own cache
// goes with the product.
TEST_F(FWIInstallerTest, NoMapImageCacheIsSharedBetweenUsersAndTheOldSharedOneGoes)
{
    const QString shared = rooted(kConfigurationCaches + "/cmi");
    itest::writeText(shared + "/0498C20018FA887", "planted");
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    runInstall();
    ASSERT_TRUE(installer->didSucceed()) << FWILogLines().join("").toStdString();
    EXPECT_FALSE(QFileInfo::exists(shared));
    for (const QString& path : itest::treeBelowRoot()) {
        if (!path.startsWith(QLatin1String("/Library")))
            continue;
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(itest::root() + path).constData(), &info), 0) << path.toStdString();
        if (S_ISDIR(info.st_mode))
            EXPECT_EQ(info.st_mode & 0002, 0u) << "a folder anyone may write: " << path.toStdString();
    }

    const QString own = NS::Paths::homeDirectory() + "/Library/Caches/io.quorv.FerrowallConfiguration/cmi";
    itest::writeText(own + "/0498C20018FA887", "x");
    FWIResetLog();
    runRemoval(false);
    EXPECT_TRUE(installer->didSucceed()) << FWILogLines().join("").toStdString();
    EXPECT_FALSE(QFileInfo::exists(own)) << "the cache is no setting";
}

TEST_F(FWIInstallerTest, RemovalWithoutSettingsKeepsThem)
{
    runInstall();
    const QString home = NS::Paths::homeDirectory();
    itest::writeText(home + "/Library/Preferences/io.quorv.FerrowallAgent.plist", "<plist/>");
    itest::writeText(rooted("/Library/Application Support/Ferrowall/Configuration"), "x");
    runRemoval(false);
    EXPECT_TRUE(installer->didSucceed());
    EXPECT_TRUE(QFileInfo::exists(home + "/Library/Preferences/io.quorv.FerrowallAgent.plist"));
    EXPECT_TRUE(QFileInfo::exists(rooted("/Library/Application Support/Ferrowall/Configuration")));
    EXPECT_FALSE(QFileInfo::exists(rooted("/Library/Ferrowall")));
    EXPECT_FALSE(QFileInfo::exists(rooted("/Applications/Ferrowall Configuration.app")));
}

TEST_F(FWIInstallerTest, WithoutSystemdEveryFileIsPlacedAndTheServiceStepIsSkipped)
{
    systemd = false;
    runInstall();
    EXPECT_TRUE(installer->didSucceed());
    expectInstalled();
    EXPECT_TRUE(systemctlCalls().isEmpty());
    for (const char* unit : {"enable io.quorv.ferrowalld.service", "enable io.quorv.kernelhost.service",
                             "enable io.quorv.FerrowallUIAgent.service", "daemon-reload"})
        EXPECT_TRUE(logContains(QStringLiteral("INFO: Service step skipped (systemd is not running): ") + QString::fromUtf8(unit))) << unit;
    runRemoval(true);
    EXPECT_FALSE(QFileInfo::exists(rooted("/etc/systemd/system/io.quorv.ferrowalld.service")));
    EXPECT_FALSE(QFileInfo::exists(rooted("/Library/Ferrowall")));
}

TEST_F(FWIInstallerTest, ResourcesUnderAnAwkwardPathArriveUnchanged)
{
    const QString awkward = itest::root() + "/fixture/res dir 'q\" $HOME;echo x";
    makeResources(awkward);
    runInstall();
    EXPECT_TRUE(installer->didSucceed()) << FWILogLines().join("").toStdString();
    expectInstalled();
}

TEST_F(FWIInstallerTest, AMissingResourceFailsTheRunAndSkipsTheStarts)
{
    QDir(resources + "/Ferrowall Agent.app").removeRecursively();
    runInstall();
    EXPECT_FALSE(installer->didSucceed());
    EXPECT_TRUE(logContains("ERROR: Resource not found: Ferrowall Agent.app"));
    EXPECT_FALSE(logContains("*** Starting Services"));
    // The other components were still copied.
    EXPECT_TRUE(QFileInfo::exists(rooted("/Library/Ferrowall/fwd.bundle/Contents/MacOS/Ferrowall Daemon")));
    // A second run starts from the top with success set again.
    makeResources(resources);
    runInstall();
    EXPECT_TRUE(installer->didSucceed());
}

TEST_F(FWIInstallerTest, TrashedConfigurationAppIsRemovedFirst)
{
    runInstall();
    const QString trashed = NS::Paths::homeDirectory() + "/.local/share/Trash/files/Ferrowall Configuration; $x.app";
    itest::makeBundle(trashed, 4722, QString(), {{"CFBundleIdentifier", "io.quorv.FerrowallConfiguration"}});
    arguments = QStringList{"ferrowall-uninstaller", "-removeTrashedFWC", trashed};
    FWIResetLog();
    installer->setLogCommandExecution(true);
    runRemoval(false);
    EXPECT_FALSE(QFileInfo::exists(trashed));
    const qsizetype at = logIndex("Removing " + trashed);
    ASSERT_GE(at, 0);
    EXPECT_LT(at, logIndex("Removing " + rooted("/Applications/Ferrowall Configuration.app")));
    // The trash is the user's: emptied with the user's own rights, not root's.
    const QStringList lines = FWILogLines();
    ASSERT_GT(lines.size(), at + 2);
    EXPECT_EQ(lines[at + 1], "INFO: setenv COMPONENT=" + trashed + "\n");
    EXPECT_EQ(lines[at + 2], "INFO: shell: /bin/rm -Rf \"$COMPONENT\" 2>&1\n");
}

TEST_F(FWIInstallerTest, ATrashedConfigurationAppOfAnotherUserIsRemovedAsThatUser)
{
    const QString trashed = NS::Paths::homeDirectory() + "/.local/share/Trash/files/Ferrowall Configuration.app";
    itest::makeBundle(trashed, 4722, QString(), {{"CFBundleIdentifier", "io.quorv.FerrowallConfiguration"}});
    arguments = QStringList{"ferrowall-uninstaller", "-removeTrashedFWC", trashed};
    QStringList asked;
    FWISystem::shared().homeFolderOwner = [&](const QString& path) {
        asked << path;
        return std::optional<FWIUser>(FWIUser{FWISystem::shared().userID + 4242, 4343});
    };
    const auto component = installer->trashedFWC();
    ASSERT_TRUE(component);
    EXPECT_EQ(asked, QStringList{trashed});
    ASSERT_TRUE(component->removalUser());
    EXPECT_EQ(component->removalUser()->groupID, 4343u);
    installer->shell().setDebugMode(true);
    FWIResetLog();
    EXPECT_TRUE(component->uninstallUsingShell(installer->shell(), true));
    EXPECT_TRUE(logContains(QStringLiteral("INFO: root shell: /usr/bin/setpriv --reuid=%1 --regid=4343 --clear-groups -- /bin/rm -Rf \"$COMPONENT\" 2>&1")
                                .arg(FWISystem::shared().userID + 4242)));
    EXPECT_FALSE(logContains("root shell: /bin/rm"));
}

TEST_F(FWIInstallerTest, TrashedPathsThatAreNotTheConfigurationAppAreIgnored)
{
    const QString home = NS::Paths::homeDirectory();
    struct Case {
        QString path;
        QString identifier;
    } cases[] = {
        {home + "/.local/share/Trash/files/Other.app", "org.example.Other"},
        {home + "/Documents/Ferrowall Configuration.app", "io.quorv.FerrowallConfiguration"},
        {home + "/.local/share/Trash/files/notes", "io.quorv.FerrowallConfiguration"},
    };
    for (const Case& c : cases) {
        itest::makeBundle(c.path, 1, QString(), {{"CFBundleIdentifier", c.identifier}});
        arguments = QStringList{"ferrowall-uninstaller", "-removeTrashedFWC", c.path};
        EXPECT_EQ(installer->trashedFWC(), nullptr) << c.path.toStdString();
    }
    arguments = QStringList{"ferrowall-uninstaller", "-removeTrashedFWC"};
    EXPECT_EQ(installer->trashedFWC(), nullptr);
}

TEST_F(FWIInstallerTest, RemovalWithoutTheKernelFileEndsAfterTheRemoveStep)
{
    kernelFile = false;
    runRemoval(true);
    EXPECT_TRUE(installer->didSucceed());
    EXPECT_FALSE(logContains("Updating boot caches"));
    EXPECT_FALSE(logContains("done."));
    EXPECT_DOUBLE_EQ(delegate.progress.last(), 0.6);
}

TEST_F(FWIInstallerTest, CacheStepWithNothingChangedOnlyReportsItsEnd)
{
    runRemoval(true); // nothing installed: no kernel extension removed
    EXPECT_FALSE(logContains("Updating boot caches"));
    EXPECT_TRUE(logContains("INFO: done."));
    EXPECT_DOUBLE_EQ(delegate.progress.last(), 1.0);
}

TEST_F(FWIInstallerTest, CacheFailuresAreExplainedInTheLog)
{
    struct Case {
        int status;
        const char* output;
        QStringList expected;
    } cases[] = {
        {71, "Prelink failed for io.example.Broken\nmore", {"ERROR: Pre-linking the kernel failed!", "ERROR: The following Kernel Extension is broken:",
                                                            "ERROR: Prelink failed for io.example.Broken"}},
        {71, "other", {"ERROR: A Kernel Extension is broken!"}},
        {28, "", {"ERROR: Recovery partition is full!", "ERROR:     Then unmount the Recovery HD in Disk Utility.app (right-click > \"Unmount\")"}},
        {5, "", {"ERROR: kextcache returned status 5.", "ERROR: For more details, run the following command in a Terminal window:"}},
        {0, "/mach_kernel: No such file or directory", {"ERROR: Pre-linking a new kernel failed!"}},
    };
    for (const Case& c : cases) {
        SetUp();
        qputenv("FWI_TEST_SYSTEMCTL_OUTPUT", c.output);
        itest::makeBundle(rooted("/Library/Extensions/Ferrowall.kext"), 4722);
        // Only the cache reload fails.
        itest::writeText(fixture + "/bin/systemctl",
                         QByteArray("#!/bin/sh\nif [ \"$1\" = daemon-reload ]; then printf '%s\\n' \"$FWI_TEST_SYSTEMCTL_OUTPUT\"; exit ") +
                             QByteArray::number(c.status) + "; fi\nexit 0\n",
                         true);
        runRemoval(true);
        EXPECT_FALSE(installer->didSucceed()) << c.status;
        EXPECT_TRUE(installer->haveMessageInLog()) << c.status;
        for (const QString& line : c.expected)
            EXPECT_TRUE(logContains(line)) << c.status << " " << line.toStdString();
        TearDown();
    }
    SetUp();
}

TEST_F(FWIInstallerTest, CacheProgressApproachesTheEndEverMoreSlowly)
{
    EXPECT_DOUBLE_EQ(FWIInstaller::kextCacheProgressFraction(0.0), 0.0);
    EXPECT_DOUBLE_EQ(FWIInstaller::kextCacheProgressFraction(0.7), 0.7);
    EXPECT_NEAR(FWIInstaller::kextCacheProgressFraction(3.0), 0.7 + 0.3 * 2.3 / 2.6, 1e-12);
    EXPECT_NEAR(0.3 + 0.7 * FWIInstaller::kextCacheProgressFraction(3.0), 0.3 + 0.7 * 0.9654, 1e-3);
    EXPECT_LT(FWIInstaller::kextCacheProgressFraction(1000.0), 1.0);
}

TEST_F(FWIInstallerTest, AFailedMarkerDoesNotFailTheInstallation)
{
    installer->setShouldActivatePermissiveMode(true);
    // A folder where the marker belongs: it cannot be made.
    QDir().mkpath(rooted("/Library/Ferrowall/NewInstallation.marker/x"));
    runInstall();
    EXPECT_TRUE(installer->didSucceed());
    EXPECT_TRUE(logContains("ERROR: Error setting new install mode"));
    EXPECT_TRUE(QFileInfo::exists(rooted("/Library/Ferrowall/InstallTimestamp.plist")));
}

TEST_F(FWIInstallerTest, InstalledVersionsAndSystemQuestions)
{
    EXPECT_TRUE(installer->installedVersions().isEmpty());
    itest::makeBundle(rooted("/Library/Ferrowall/Ferrowall Agent.app"), 3828, "a");
    itest::makeBundle(rooted("/Applications/Ferrowall Configuration.app"), 3828, "c");
    itest::makeBundle(rooted("/Library/Ferrowall/Ferrowall UIAgent.app"), 3500, "u");
    itest::makeBundle(rooted("/Library/Ferrowall/Ferrowall Software Update.app"), 0, "s");
    const QMap<int, QString> versions = installer->installedVersions();
    EXPECT_EQ(versions, (QMap<int, QString>{{3828, "3.3828"}, {3500, "3.3500"}}));
    EXPECT_TRUE(logContains("INFO: Found already installed " + rooted("/Library/Ferrowall/Ferrowall Agent.app") + " in version 3.3828 (3828)"));
    EXPECT_TRUE(logContains("INFO: Installed bundle version is 0 for " + rooted("/Library/Ferrowall/Ferrowall Software Update.app")));
    EXPECT_EQ(installer->installerBundleVersion(), 4722);
    EXPECT_EQ(installer->installedSubjectNameWithVersion(), QStringLiteral("Ferrowall 3.7.1"));
}

TEST_F(FWIInstallerTest, VersionsAreReadStrictly)
{
    // An installed bundle whose version is not a build number is an installation of unknown version.
    itest::makeBundle(rooted("/Library/Ferrowall/Ferrowall Agent.app"), 3828, "a");
    itest::makeBundle(rooted("/Applications/Ferrowall Configuration.app"), 1, "c", {{"CFBundleVersion", "3.7.1"}});
    QStringList unreadable;
    EXPECT_EQ(installer->installedVersions(&unreadable), (QMap<int, QString>{{3828, "3.3828"}}));
    EXPECT_EQ(unreadable, QStringList{rooted("/Applications/Ferrowall Configuration.app")});
    EXPECT_TRUE(logContains("ERROR: Installed bundle version of " + rooted("/Applications/Ferrowall Configuration.app")
                            + " cannot be read: CFBundleVersion \"3.7.1\" is not a build number"));
    EXPECT_FALSE(logContains("version is 0"));

    // The installer's own version.
    EXPECT_EQ(installer->installerBundleVersion(), 4722);
    for (const char* bad : {"3.7.1", "", "4722 ", "-4722"}) {
        FWISystem::shared().installerInfoDictionary = [bad] { return QVariantMap{{"CFBundleVersion", QString::fromUtf8(bad)}}; };
        QString error;
        EXPECT_EQ(installer->installerBundleVersion(&error), std::nullopt) << bad;
        EXPECT_TRUE(error.contains("is not a build number")) << error.toStdString();
    }

    // A resource bundle with an unreadable version is not installed.
    itest::makeBundle(resources + "/Ferrowall Agent.app", 1, "Ferrowall Agent", {{"CFBundleVersion", "3.7.1"}});
    auto agent = FWIComponent::installBundle("/Library/Ferrowall/Ferrowall Agent.app", "root:wheel", "a+rX,og-w");
    EXPECT_FALSE(agent->installUsingShell(installer->shell(), true));
    EXPECT_TRUE(logContains("ERROR: Error installing Ferrowall Agent.app: version of Ferrowall Agent.app unreadable: CFBundleVersion \"3.7.1\" is not a build number"));
    EXPECT_EQ(agent->installedBundleVersion(), 3828); // the installed copy stays
}

TEST(FWIBundleVersionTest, EveryBundleOfTheProductCarriesTheBuildNumber)
{
    const QString built = QStringLiteral(FW_BINARY_DIR);
    const QStringList plists = {
        built + "/bundles/Ferrowall Agent.app/Contents/Info.plist",
        built + "/bundles/Ferrowall Installer.app/Contents/Info.plist",
        built + "/bundles/Ferrowall Uninstaller.app/Contents/Info.plist",
        built + "/bundles/Ferrowall.kext/Contents/Info.plist",
        built + "/bundles/FerrowallSoftwareUpdate.app/Contents/Info.plist",
        built + "/installer/fwd-Info.plist",
    };
    for (const QString& path : plists) {
        QString error;
        const QVariant info = NS::PropertyList::readFile(path, &error);
        ASSERT_TRUE(error.isEmpty()) << path.toStdString() << ": " << error.toStdString();
        EXPECT_EQ(FWBundleBuildNumber(info.toMap(), &error), 4722) << path.toStdString() << ": " << error.toStdString();
        EXPECT_EQ(info.toMap().value("CFBundleShortVersionString").toString(), "3.7.1") << path.toStdString();
        EXPECT_EQ(FWBundleVersionDescription(info.toMap()), "3.7.1 (4722)") << path.toStdString();
    }
}

TEST_F(FWIInstallerTest, CommandsOfTheCacheWorkerAreLoggedOnTheMainThread)
{
    installer->setLogCommandExecution(true);
    itest::makeBundle(rooted("/Library/Extensions/Ferrowall.kext"), 4722);
    runRemoval(true);
    EXPECT_TRUE(installer->didSucceed());
    // The worker's command line reaches the list on the main thread.
    EXPECT_TRUE(runUntil([] { return logIndex("root shell: systemctl daemon-reload 2>&1") >= 0; }));
}

// --- What lets the extension verify the installed programs ------------------------------------------------------

namespace {

struct ReadSettings {
    FWKSettings settings;
    int badLines = 0;
};

ReadSettings readSettings()
{
    ReadSettings r;
    FWKSettingsSetDefaults(&r.settings);
    const QByteArray text = readText(rooted(kFWKSettingsPath));
    r.badLines = FWKSettingsParse(&r.settings, text.constData(), size_t(text.size()), nullptr);
    return r;
}

QByteArray expectedDigest(const FWKSettings& settings, const QString& executable)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(settings.digestSalt), kFWKDigestSaltSize));
    hash.addData(readText(executable));
    return hash.result();
}

QByteArray digestOf(const FWKSettings& settings, int index)
{
    return QByteArray(reinterpret_cast<const char*>(settings.digests[index]), kFWKExecutableDigestSize);
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST_F(FWIInstallerTest, InstallationWritesTheDigestsOfTheInstalledProgramsAndTrustsTheCertificate)
{
    runInstall();
    ASSERT_TRUE(installer->didSucceed()) << FWILogLines().join("").toStdString();
    const ReadSettings read = readSettings();
    EXPECT_EQ(read.badLines, 0) << readText(rooted(kFWKSettingsPath)).toStdString();
    EXPECT_STREQ(read.settings.teamIdentifier, "QV47FW22LX");
    const char* const executables[4] = {"/Library/Ferrowall/fwd.bundle/Contents/MacOS/Ferrowall Daemon",
                                        "/Applications/Ferrowall Configuration.app/Contents/MacOS/Ferrowall Configuration",
                                        "/Library/Ferrowall/Ferrowall Agent.app/Contents/MacOS/Ferrowall Agent",
                                        "/Applications/Ferrowall Network Monitor.app/Contents/MacOS/Ferrowall Network Monitor"};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(read.settings.hasDigest[i]) << executables[i];
        EXPECT_EQ(digestOf(read.settings, i), expectedDigest(read.settings, rooted(executables[i]))) << executables[i];
    }
    // Not the built-in salt: a fresh one of this installation.
    EXPECT_NE(QByteArray(reinterpret_cast<const char*>(read.settings.digestSalt), kFWKDigestSaltSize),
              QByteArray(kFWKDefaultDigestSalt, kFWKDigestSaltSize));
    // The settings and the certificate are the system's alone, as the extension requires.
    EXPECT_EQ(modeOf(rooted(kFWKSettingsPath)), mode_t(0644));
    EXPECT_EQ(readText(rooted(kFWIInstalledCertificate)), itest::kTestCertificate);
    EXPECT_EQ(modeOf(rooted(kFWIInstalledCertificate)), mode_t(0644));
    EXPECT_EQ(modeOf(rooted(kFWITrustedCertificatesFolder)), mode_t(0755));
    // Written after the copies and before anything starts.
    EXPECT_LT(logIndex("Writing the kernel extension's settings"), logIndex("*** Starting Services"));
    EXPECT_GT(logIndex("Writing the kernel extension's settings"), logIndex("Installing Ferrowall Network Monitor.app"));
}

TEST_F(FWIInstallerTest, ReinstallationMakesAFreshSaltAndDigestsTheNewPrograms)
{
    runInstall();
    const ReadSettings first = readSettings();
    // The administrator's challenge constant stays; what the installer owns is made anew.
    const QByteArray constant = "ChallengeConstant 00112233445566778899aabbccddeeff\n";
    itest::writeText(rooted(kFWKSettingsPath), readText(rooted(kFWKSettingsPath)) + constant);
    itest::writeText(resources + "/fwd.bundle/Contents/MacOS/Ferrowall Daemon", "#!/bin/sh\nexit 1\n", true);
    runInstall();
    ASSERT_TRUE(installer->didSucceed());
    const ReadSettings second = readSettings();
    EXPECT_EQ(second.badLines, 0);
    EXPECT_NE(QByteArray(reinterpret_cast<const char*>(first.settings.digestSalt), kFWKDigestSaltSize),
              QByteArray(reinterpret_cast<const char*>(second.settings.digestSalt), kFWKDigestSaltSize));
    EXPECT_EQ(digestOf(second.settings, 0),
              expectedDigest(second.settings, rooted("/Library/Ferrowall/fwd.bundle/Contents/MacOS/Ferrowall Daemon")));
    EXPECT_EQ(second.settings.challengeConstant[1], 0x11);
    EXPECT_EQ(readText(rooted(kFWKSettingsPath)).count("DaemonDigest"), 1);

    // A file in place that others may write is not trusted: nothing of it is kept.
    itest::writeText(rooted(kFWKSettingsPath), "ChallengeConstant ffeeddccbbaa99887766554433221100\n");
    ::chmod(QFile::encodeName(rooted(kFWKSettingsPath)).constData(), 0666);
    runInstall();
    ASSERT_TRUE(installer->didSucceed());
    EXPECT_FALSE(readText(rooted(kFWKSettingsPath)).contains("ChallengeConstant"));
    EXPECT_EQ(modeOf(rooted(kFWKSettingsPath)), mode_t(0644));
}

TEST_F(FWIInstallerTest, ProgramsThatCouldNotBeVerifiedFailTheInstallation)
{
    struct Case {
        const char* name;
        std::function<void(const QString& resources)> spoil;
        const char* error;
    };
    const Case cases[] = {
        {"no certificate", [](const QString& r) { QDir(r + "/TrustedCertificates").removeRecursively(); },
         "ERROR: Resource not found: TrustedCertificates"},
        {"not a certificate", [](const QString& r) { itest::writeText(r + "/TrustedCertificates/Ferrowall.pem", "garbage"); },
         "ERROR: Signing certificate not found"},
        {"foreign identifier", [](const QString& r) { itest::writeText(r + "/TrustedCertificates/Ferrowall.pem", itest::kForeignCertificate); },
         "cannot identify the product's programs"},
        {"daemon under its build name",
         [](const QString& r) { itest::makeBundle(r + "/fwd.bundle", 4722, "fwd"); },
         "its executable \"fwd\" is not named as the product's programs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeResources(resources);
        c.spoil(resources);
        FWIResetLog();
        ::unlink(QFile::encodeName(systemctlLog()).constData());
        runInstall();
        EXPECT_FALSE(installer->didSucceed());
        EXPECT_TRUE(logContains(QString::fromUtf8(c.error))) << FWILogLines().join("").toStdString();
        EXPECT_FALSE(logContains("*** Starting Services"));
    }
}
