// One component at a time: copies, folders, services, removal, the user-movable application, quitting
// running programs and the login items.

#include "InstallerTestSupport.h"
#include "QVShell.h"

#include "foundation/Paths.h"

#include <QProcess>
#include <QTemporaryDir>
#include <unistd.h>

using itest::readText;
using itest::rooted;

class FWIComponentTest : public itest::InstallerFixture {
protected:
    void SetUp() override
    {
        InstallerFixture::SetUp();
        ASSERT_TRUE(shell.requestRootShell());
    }
    QVShell shell;
};

TEST_F(FWIComponentTest, JobDictionaryAndUnit)
{
    const QVariantMap plain = FWILaunchdConfiguration("io.quorv.x", false, QString());
    EXPECT_EQ(plain, (QVariantMap{{"Label", "io.quorv.x"}, {"RunAtLoad", true}}));
    const QVariantMap logged = FWILaunchdConfiguration("io.quorv.ferrowalld", true, "/Library/Logs/FerrowallDaemon.log");
    EXPECT_EQ(logged, (QVariantMap{{"Label", "io.quorv.ferrowalld"}, {"KeepAlive", true}, {"RunAtLoad", true},
                                   {"StandardErrorPath", "/Library/Logs/FerrowallDaemon.log"},
                                   {"StandardOutPath", "/Library/Logs/FerrowallDaemon.log"}}));

    QVariantMap config = logged;
    config.insert("ProgramArguments", QVariantList{QStringLiteral("/r o\"o$t%/fwd")});
    const QString unit = QString::fromUtf8(FWIUnitFileText(config, true));
    EXPECT_TRUE(unit.contains("\nExecStart=\"/r o\\\"o$$t%%/fwd\"\n")) << unit.toStdString();
    EXPECT_TRUE(unit.contains("\nRestart=always\n"));
    EXPECT_TRUE(unit.contains("\nStandardOutput=append:/Library/Logs/FerrowallDaemon.log\n"));
    EXPECT_TRUE(unit.contains("\nWantedBy=multi-user.target\n"));
    QVariantMap agent = FWILaunchdConfiguration("io.quorv.FerrowallUIAgent", false, QString());
    agent.insert("ProgramArguments", QVariantList{QStringLiteral("/a")});
    const QString userUnit = QString::fromUtf8(FWIUnitFileText(agent, false));
    EXPECT_FALSE(userUnit.contains("Restart="));
    EXPECT_FALSE(userUnit.contains("StandardOutput"));
    EXPECT_TRUE(userUnit.contains("\nWantedBy=default.target\n"));
    EXPECT_FALSE(unit.contains("StartLimitIntervalSec")); // the daemon's unit keeps systemd's limit
}

// The agent's user unit as the installer writes it: an agent that ended, for whatever reason and however
// often, is started again two seconds later (systemd would give up after five quick ends otherwise).
TEST_F(FWIComponentTest, TheInstalledAgentUnitRestartsAnAgentThatEnded)
{
    const FWIComponent::Ref agent = FWIComponentSet::currentVersionComponents().member(
        QStringLiteral("/etc/systemd/user/io.quorv.FerrowallUIAgent.service"), false);
    ASSERT_TRUE(agent);
    QVariantMap config = agent->launchdConfig();
    config.insert("ProgramArguments", QVariantList{QStringLiteral("/a")});
    const QString unit = QString::fromUtf8(FWIUnitFileText(config, false));
    const qsizetype service = unit.indexOf("\n[Service]\n");
    ASSERT_GT(service, 0) << unit.toStdString();
    EXPECT_GT(unit.indexOf("\nStartLimitIntervalSec=0\n"), 0) << unit.toStdString();
    EXPECT_LT(unit.indexOf("\nStartLimitIntervalSec=0\n"), service) << "it belongs to [Unit]";
    EXPECT_GT(unit.indexOf("\nRestart=always\n"), service) << unit.toStdString();
    EXPECT_GT(unit.indexOf("\nRestartSec=2\n"), service) << unit.toStdString();
}

TEST_F(FWIComponentTest, BundleCopyReplacesTheOldOne)
{
    auto c = FWIComponent::installBundle("/Library/Ferrowall/Ferrowall Agent.app", "root:wheel", "a+rX,og-w");
    QDir().mkpath(rooted("/Library/Ferrowall/Ferrowall Agent.app/Contents/stale"));
    ASSERT_TRUE(c->installUsingShell(shell, true));
    EXPECT_FALSE(QFileInfo::exists(rooted("/Library/Ferrowall/Ferrowall Agent.app/Contents/stale")));
    EXPECT_EQ(c->installedBundleVersion(), 4722);
    EXPECT_TRUE(QFileInfo(rooted("/Library/Ferrowall/Ferrowall Agent.app/Contents/MacOS/Ferrowall Agent")).isExecutable());
    EXPECT_FALSE(QFileInfo(rooted("/Library/Ferrowall/Ferrowall Agent.app")).permissions() & QFile::WriteOther);
    EXPECT_TRUE(logContains("INFO: Installing Ferrowall Agent.app (4722) in " + rooted("/Library/Ferrowall") + "/"));

    auto missing = FWIComponent::installBundle("/Library/Ferrowall/Nothing.app", "root:wheel", "a+rX,og-w");
    EXPECT_FALSE(missing->installUsingShell(shell, true));
    EXPECT_TRUE(logContains("ERROR: Resource not found: Nothing.app"));
    auto renamed = FWIComponent::installBundleWithResourceName("/Library/Ferrowall/Renamed.app", "root:wheel", "a+rX,og-w", "Ferrowall Agent.app");
    EXPECT_TRUE(renamed->installUsingShell(shell, true));
    EXPECT_TRUE(logContains("INFO: Installing Ferrowall Agent.app (4722) as " + rooted("/Library/Ferrowall/Renamed.app")));
}

TEST_F(FWIComponentTest, FoldersAreCreatedOrRepairedAndNeverRemoved)
{
    auto folder = FWIComponent::createDirectory("/Library/Application Support/Ferrowall", "root:wheel", "0755");
    ASSERT_TRUE(folder->installUsingShell(shell, true));
    EXPECT_TRUE(QFileInfo(rooted("/Library/Application Support/Ferrowall")).isDir());
    EXPECT_TRUE(logContains("INFO: Creating directory " + rooted("/Library/Application Support/Ferrowall")));
    QFile::setPermissions(rooted("/Library/Application Support/Ferrowall"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::WriteOther);
    ASSERT_TRUE(folder->installUsingShell(shell, true));
    EXPECT_TRUE(logContains("INFO: Fixing permissions for directory " + rooted("/Library/Application Support/Ferrowall")));
    EXPECT_FALSE(QFileInfo(rooted("/Library/Application Support/Ferrowall")).permissions() & QFile::WriteOther);
    // A file where the folder belongs is replaced by the folder.
    itest::writeText(rooted("/Library/Extensions"), "not a folder");
    auto extensions = FWIComponent::prerequisiteDirectory("/Library/Extensions", "root:wheel", "0755");
    ASSERT_TRUE(extensions->installUsingShell(shell, true));
    EXPECT_TRUE(QFileInfo(rooted("/Library/Extensions")).isDir());
    EXPECT_TRUE(folder->uninstallUsingShell(shell, true));
    EXPECT_TRUE(QFileInfo(rooted("/Library/Application Support/Ferrowall")).isDir());
}

TEST_F(FWIComponentTest, ServiceIsWrittenAndEnabled)
{
    QDir().mkpath(rooted("/etc/systemd/system"));
    auto daemon = FWIComponent::launchDaemon("io.quorv.ferrowalld", "/Library/Ferrowall/fwd.bundle", true, "/Library/Logs/FerrowallDaemon.log");
    itest::makeBundle(rooted("/Library/Ferrowall/fwd.bundle"), 4722, "fwd");
    ASSERT_TRUE(daemon->installUsingShell(shell, true));
    const QString unit = QString::fromUtf8(readText(rooted("/etc/systemd/system/io.quorv.ferrowalld.service")));
    EXPECT_TRUE(unit.contains("ExecStart=\"" + rooted("/Library/Ferrowall/fwd.bundle/Contents/MacOS/fwd") + "\"")) << unit.toStdString();
    EXPECT_TRUE(unit.contains("StandardError=append:" + rooted("/Library/Logs/FerrowallDaemon.log")));
    EXPECT_EQ(systemctlCalls(), (QStringList{"daemon-reload",
                                             "enable io.quorv.ferrowalld.service"}));

    // Stopping waits for the program to end, checking at most 15 times.
    running.insert("fwd", {4242});
    EXPECT_TRUE(daemon->shutDownUsingShell(shell, true));
    EXPECT_EQ(systemctlCalls().last(), "stop io.quorv.ferrowalld.service");
    EXPECT_EQ(pauses.size(), 15);

    EXPECT_TRUE(daemon->uninstallUsingShell(shell, true));
    EXPECT_EQ(systemctlCalls().last(), "disable io.quorv.ferrowalld.service");
    EXPECT_FALSE(QFileInfo::exists(rooted("/etc/systemd/system/io.quorv.ferrowalld.service")));
}

TEST_F(FWIComponentTest, UserServiceStartsAsTheUserAndIsEnabledForEveryone)
{
    QDir().mkpath(rooted("/etc/systemd/user"));
    auto agent = FWIComponent::launchAgent("io.quorv.FerrowallUIAgent", "/Library/Ferrowall/Missing.app", true, QString());
    ASSERT_TRUE(agent->installUsingShell(shell, true));
    // A bundle without its program still gets a unit, with the bundle's path, and the error is logged.
    EXPECT_TRUE(logContains("ERROR: Executable for bundle " + rooted("/Library/Ferrowall/Missing.app") + " not found"));
    EXPECT_EQ(systemctlCalls(), QStringList{"--global enable io.quorv.FerrowallUIAgent.service"});
    EXPECT_TRUE(agent->startUsingShell(shell, true));
    EXPECT_EQ(systemctlCalls().last(), "--user start io.quorv.FerrowallUIAgent.service");
    EXPECT_TRUE(shell.isRootShell()); // restored afterwards

    qputenv("FWI_TEST_SYSTEMCTL_STATUS", "1");
    qputenv("FWI_TEST_SYSTEMCTL_OUTPUT", "Failed to start");
    EXPECT_FALSE(agent->startUsingShell(shell, true));
    EXPECT_TRUE(logContains("ERROR: Error in launchctl load: " + rooted("/etc/systemd/user/io.quorv.FerrowallUIAgent.service") + ": Failed to start"));
}

TEST_F(FWIComponentTest, WithoutSystemdServicesAreWrittenAndTheStepIsSkipped)
{
    systemd = false;
    QDir().mkpath(rooted("/etc/systemd/system"));
    auto daemon = FWIComponent::launchDaemon("io.quorv.kernelhost", "/Library/Ferrowall/kernelhost", true, QString());
    EXPECT_TRUE(daemon->installUsingShell(shell, true));
    EXPECT_TRUE(daemon->startUsingShell(shell, true));
    EXPECT_TRUE(daemon->shutDownUsingShell(shell, true));
    EXPECT_TRUE(QFileInfo::exists(rooted("/etc/systemd/system/io.quorv.kernelhost.service")));
    EXPECT_TRUE(logContains("INFO: Service step skipped (systemd is not running): enable io.quorv.kernelhost.service"));
    EXPECT_TRUE(logContains("INFO: Service step skipped (systemd is not running): start io.quorv.kernelhost.service"));
    EXPECT_TRUE(daemon->uninstallUsingShell(shell, true));
    EXPECT_FALSE(QFileInfo::exists(rooted("/etc/systemd/system/io.quorv.kernelhost.service")));
    EXPECT_TRUE(systemctlCalls().isEmpty());
}

TEST_F(FWIComponentTest, MovedConfigurationAppIsReplacedWhereItIs)
{
    struct Case {
        QString found;
        QString expected;
    } cases[] = {
        {rooted("/Applications/Utilities/Ferrowall Configuration.app"), rooted("/Applications/Utilities/Ferrowall Configuration.app")},
        {rooted("/home/u/.local/share/Trash/files/Ferrowall Configuration.app"), rooted("/Applications/Ferrowall Configuration.app")},
        {rooted("/home/u/.Trash/Ferrowall Configuration.app"), rooted("/Applications/Ferrowall Configuration.app")},
        {rooted("/Incompatible Software/Ferrowall Configuration.app"), rooted("/Applications/Ferrowall Configuration.app")},
        {rooted("/Applications/Utilities/Ferrowall Configuration"), rooted("/Applications/Ferrowall Configuration.app")},
        {rooted("/Applications/Nowhere.app"), rooted("/Applications/Ferrowall Configuration.app")},
    };
    for (const Case& c : cases) {
        if (!c.found.endsWith("Nowhere.app"))
            QDir().mkpath(c.found);
        bundleLookup = c.found;
        auto app = FWIComponent::installBundleWithBundleIdentifier("/Applications/Ferrowall Configuration.app", "root:wheel", "a+rX,og-w",
                                                                    "io.quorv.FerrowallConfiguration");
        EXPECT_TRUE(app->userCanMove());
        EXPECT_EQ(app->installedPath(), c.expected) << c.found.toStdString();
    }
    // The flag file names where the application went.
    bundleLookup = rooted("/Applications/Utilities/Ferrowall Configuration.app");
    QDir().mkpath(rooted("/Library/Ferrowall"));
    auto app = FWIComponent::installBundleWithBundleIdentifier("/Applications/Ferrowall Configuration.app", "root:wheel", "a+rX,og-w",
                                                                "io.quorv.FerrowallConfiguration");
    app->setFlagFilePath(rooted("/Library/Ferrowall/ConfigurationAppFlag.plist"));
    FWIComponent::setShowFWCOnNextBoot(true);
    ASSERT_TRUE(app->installUsingShell(shell, true));
    EXPECT_EQ(itest::readText(bundleLookup + "/Contents/Info.plist").contains("WelcomeWindowVersion"), true);
    EXPECT_EQ(FWIReadPropertyList(rooted("/Library/Ferrowall/ConfigurationAppFlag.plist")),
              (QVariantMap{{"FWCPath", bundleLookup}, {"showFWCOnNextBoot", true}}));
}

TEST_F(FWIComponentTest, RunningApplicationsGetTermThenKill)
{
    auto monitor = FWIComponent::installBundle("/Applications/Ferrowall Network Monitor.app", "root:wheel", "a+rX,og-w");
    // Not installed: nothing to do.
    EXPECT_TRUE(monitor->shutDownUsingShell(shell, true));
    QDir().mkpath(rooted("/Applications"));
    ASSERT_TRUE(monitor->installUsingShell(shell, true));
    shell.setDebugMode(true);
    EXPECT_TRUE(monitor->shutDownUsingShell(shell, true));
    EXPECT_FALSE(logContains("Sending SIG"));
    EXPECT_TRUE(pauses.isEmpty());

    running.insert("Ferrowall Network Monitor", {101, 102});
    EXPECT_TRUE(monitor->shutDownUsingShell(shell, true));
    for (const char* line : {"INFO: Sending SIGTERM to Ferrowall Network Monitor.app PID=101", "INFO: root shell: /bin/kill -TERM 101 2>/dev/null",
                             "INFO: root shell: /bin/kill -TERM 102 2>/dev/null", "INFO: root shell: /bin/kill -KILL 101 2>/dev/null",
                             "INFO: Sending SIGKILL to Ferrowall Network Monitor.app PID=102"})
        EXPECT_TRUE(logContains(QString::fromUtf8(line))) << line;
    EXPECT_EQ(pauses, QList<double>{1.0});
}

TEST_F(FWIComponentTest, RemovalTakesTheLoginItemAndKeepsOtherEntries)
{
    const QString items = rooted(QString::fromLatin1(kFWISystemLoginItemsFile));
    QDir().mkpath(QFileInfo(items).absolutePath());
    auto write = [&](const QVariantList& entries) {
        NS::PropertyList::writeFile(items, QVariantMap{{"AutoLaunchedApplicationDictionary", entries}, {"Other", 1}}, NS::PropertyList::Format::XML);
    };
    auto app = FWIComponent::installBundle("/Applications/Ferrowall Configuration.app", "root:wheel", "a+rX,og-w");
    QDir().mkpath(rooted("/Applications/Ferrowall Configuration.app"));
    write({QVariantMap{{"Path", "/Applications/Ferrowall Configuration.app"}}});
    ASSERT_TRUE(app->uninstallUsingShell(shell, true));
    EXPECT_FALSE(QFileInfo::exists(rooted("/Applications/Ferrowall Configuration.app")));
    EXPECT_EQ(FWIReadPropertyList(items), (QVariantMap{{"Other", 1}}));

    QDir().mkpath(rooted("/Applications/Ferrowall Configuration.app"));
    const QVariantMap other{{"Path", "/Applications/Mail.app"}};
    write({other, QVariantMap{{"Path", "/x/Ferrowall Configuration.app"}}});
    ASSERT_TRUE(app->uninstallUsingShell(shell, true));
    EXPECT_EQ(FWIReadPropertyList(items).value("AutoLaunchedApplicationDictionary"), QVariant(QVariantList{other}));
}

TEST_F(FWIComponentTest, RemovalOfAnEmptyPathIsRefused)
{
    auto nothing = std::make_shared<FWIComponent>(FWIComponent::RemoveOnly, QString(), QString(), QString());
    EXPECT_FALSE(nothing->uninstallUsingShell(shell, true));
    EXPECT_TRUE(logContains("ERROR: Skipping removal of "));
}

TEST_F(FWIComponentTest, RemovalReportsWhatStays)
{
    auto file = FWIComponent::removeOnly("/Library/Ferrowall/locked/file", false);
    itest::writeText(rooted("/Library/Ferrowall/locked/file"), "x");
    QFile::setPermissions(rooted("/Library/Ferrowall/locked"), QFile::ReadOwner | QFile::ExeOwner);
    const bool removed = file->uninstallUsingShell(shell, true);
    QFile::setPermissions(rooted("/Library/Ferrowall/locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may remove anything";
    EXPECT_FALSE(removed);
    EXPECT_TRUE(logContains("ERROR: Error removing " + rooted("/Library/Ferrowall/locked/file") + ": "));
}

TEST_F(FWIComponentTest, TheUsersFilesAreRemovedWithTheUsersRights)
{
    shell.setDebugMode(true);
    struct Case {
        FWIComponent::Ref component;
        const char* prefix;
    } cases[] = {
        {FWIComponent::removeOnly("~/Library/Application Support/Ferrowall", true), "INFO: shell: /bin/rm -Rf \"$COMPONENT\""},
        {FWIComponent::removeOnly("/Library/Ferrowall", false), "INFO: root shell: /bin/rm -Rf \"$COMPONENT\""},
        {FWIComponent::installFile("/Library/Ferrowall/kernelhost", "root:wheel", "0755"), "INFO: root shell: /bin/rm -f \"$COMPONENT\""},
    };
    for (const Case& c : cases) {
        FWIResetLog();
        EXPECT_TRUE(c.component->uninstallUsingShell(shell, true));
        EXPECT_TRUE(logContains(QString::fromUtf8(c.prefix))) << c.prefix;
        EXPECT_TRUE(shell.isRootShell());
    }
}

TEST_F(FWIComponentTest, AMovedConfigurationAppIsFoundInTheApplicationsFolders)
{
    const QString identifier = "io.quorv.FerrowallConfiguration";
    const QStringList desktopFolders{rooted("/home/u/.local/share/applications"), rooted("/usr/share/applications")};
    EXPECT_EQ(FWIApplicationPathForBundleIdentifier(identifier, desktopFolders), QString());
    // Another program's bundle, a bundle inside a bundle and a link are not it.
    itest::makeBundle(rooted("/Applications/Other.app"), 1, "o", {{"CFBundleIdentifier", "org.example.Other"}});
    itest::makeBundle(rooted("/Applications/Other.app/Contents/Helpers/Ferrowall Configuration.app"), 1, "c", {{"CFBundleIdentifier", identifier}});
    itest::makeBundle(rooted("/opt/elsewhere/Ferrowall Configuration.app"), 1, "c", {{"CFBundleIdentifier", identifier}});
    QDir().mkpath(rooted("/Applications/Linked"));
    ASSERT_TRUE(QFile::link(rooted("/opt/elsewhere/Ferrowall Configuration.app"), rooted("/Applications/Linked/Ferrowall Configuration.app")));
    EXPECT_EQ(FWIApplicationPathForBundleIdentifier(identifier, desktopFolders), QString());
    // A desktop entry that starts the bundle's executable names it.
    itest::writeText(rooted("/usr/share/applications/ferrowall-configuration.desktop"),
                     "[Desktop Entry]\nType=Application\nName=Ferrowall Configuration\nExec=\"" +
                         QFile::encodeName(rooted("/opt/elsewhere/Ferrowall Configuration.app/Contents/MacOS/c")) + "\" %u\n");
    EXPECT_EQ(FWIApplicationPathForBundleIdentifier(identifier, desktopFolders), rooted("/opt/elsewhere/Ferrowall Configuration.app"));
    // Inside the Applications folder it is found first: outer folders before inner ones.
    itest::makeBundle(rooted("/Applications/Utilities/Deeper/Ferrowall Configuration.app"), 1, "c", {{"CFBundleIdentifier", identifier}});
    EXPECT_EQ(FWIApplicationPathForBundleIdentifier(identifier, desktopFolders), rooted("/Applications/Utilities/Deeper/Ferrowall Configuration.app"));
    itest::makeBundle(rooted("/Applications/Utilities/Ferrowall Configuration.app"), 1, "c", {{"CFBundleIdentifier", identifier}});
    EXPECT_EQ(FWIApplicationPathForBundleIdentifier(identifier, desktopFolders), rooted("/Applications/Utilities/Ferrowall Configuration.app"));

    // Installing replaces the moved copy where it is, and the flag file names that path.
    QDir(rooted("/Applications/Utilities/Deeper")).removeRecursively();
    FWISystem::shared().pathForBundleIdentifier = FWISystem::makeDefault().pathForBundleIdentifier;
    QDir().mkpath(rooted("/Library/Ferrowall"));
    auto app = FWIComponent::installBundleWithBundleIdentifier("/Applications/Ferrowall Configuration.app", "root:wheel", "a+rX,og-w", identifier);
    app->setFlagFilePath(rooted("/Library/Ferrowall/ConfigurationAppFlag.plist"));
    ASSERT_TRUE(app->installUsingShell(shell, true));
    EXPECT_TRUE(readText(rooted("/Applications/Utilities/Ferrowall Configuration.app/Contents/Info.plist")).contains("<integer>3</integer>"));
    EXPECT_FALSE(QFileInfo::exists(rooted("/Applications/Ferrowall Configuration.app")));
    EXPECT_EQ(FWIReadPropertyList(rooted("/Library/Ferrowall/ConfigurationAppFlag.plist")).value("FWCPath"),
              rooted("/Applications/Utilities/Ferrowall Configuration.app"));
}

TEST(FWIDesktopEntryTest, TheProgramOfTheExecKey)
{
    const std::pair<const char*, const char*> cases[] = {
        {"[Desktop Entry]\nExec=/opt/x/run --flag %u\n", "/opt/x/run"},
        {"[Desktop Entry]\nExec = \"/opt/A Folder/run\" %f\n", "/opt/A Folder/run"},
        {"[Desktop Entry]\nExec=\"/opt/q\\\"uote\\\\d\"\n", "/opt/q\"uote\\d"},
        {"[Desktop Entry]\nExec=\"/opt/unterminated\n", ""},
        {"[Desktop Entry]\nExecutable=/opt/not-the-key\nExec=/opt/key\n", "/opt/key"},
        {"[Desktop Action new]\nExec=/opt/action\n[Desktop Entry]\nName=x\n", ""},
        {"Exec=/opt/outside-a-group\n", ""},
        {"", ""},
    };
    for (const auto& [text, program] : cases)
        EXPECT_EQ(FWIDesktopEntryProgram(QByteArray(text)), QString::fromUtf8(program)) << text;
}

TEST_F(FWIComponentTest, RunningApplicationsAreFoundByTheirBundleAndAskedToQuit)
{
    // A real program (a sleep) as the executable of a monitor bundle at `bundle`, started.
    const auto startMonitorBundle = [](const QString& bundle, QProcess& program) {
        itest::makeBundle(bundle, 4722, "Ferrowall Network Monitor", {{"CFBundleIdentifier", "io.quorv.FerrowallNetworkMonitor"}});
        const QString executable = bundle + "/Contents/MacOS/Ferrowall Network Monitor";
        QFile::remove(executable);
        ASSERT_TRUE(QFile::copy("/bin/sleep", executable));
        QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        program.start(executable, {"600"});
        ASSERT_TRUE(program.waitForStarted());
    };
    // One in the monitor's installed bundle.
    QProcess program;
    ASSERT_NO_FATAL_FAILURE(startMonitorBundle(rooted("/Library/Ferrowall/Ferrowall Network Monitor.app"), program));
    // The same product started from another tree is not this private root's to find or to quit.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    QProcess other;
    ASSERT_NO_FATAL_FAILURE(startMonitorBundle(elsewhere.filePath("Ferrowall Network Monitor.app"), other));
    EXPECT_EQ(FWIRunningApplications("io.quorv.FerrowallNetworkMonitor"), QList<qint64>{program.processId()});
    other.kill();
    other.waitForFinished();
    EXPECT_TRUE(FWIRunningApplications("org.example.Other").isEmpty());
    EXPECT_TRUE(FWIRunningApplications(QString()).isEmpty());

    // Shutting the component down finds it through the system and asks it to quit.
    FWISystem& system = FWISystem::shared();
    system.runningApplications = FWIRunningApplications;
    system.sendQuit = FWISystem::makeDefault().sendQuit;
    auto monitor = FWIComponent::installBundleWithBundleIdentifier("/Library/Ferrowall/Ferrowall Network Monitor.app", "root:wheel",
                                                                   "a+rX,og-w", "io.quorv.FerrowallNetworkMonitor");
    EXPECT_TRUE(monitor->shutDownUsingShell(shell, true));
    EXPECT_TRUE(logContains(QStringLiteral("INFO: Requesting QUIT for Ferrowall Network Monitor.app PID=%1").arg(program.processId())));
    EXPECT_EQ(pauses.value(0), 2.0);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::CrashExit); // ended by the signal
    EXPECT_TRUE(FWIRunningApplications("io.quorv.FerrowallNetworkMonitor").isEmpty());
}

TEST(FWIHomeFolderTest, TheOwnerOfTheHomeFolderHoldingAPath)
{
    const QString home = NS::Paths::homeDirectory();
    const FWIUser me{uint(::getuid()), uint(::getgid())};
    EXPECT_EQ(FWIHomeFolderOwner(home + "/.local/share/Trash/files/X.app"), me);
    EXPECT_EQ(FWIHomeFolderOwner(home), me);
    EXPECT_EQ(FWIHomeFolderOwner(home + "/../" + QFileInfo(home).fileName() + "/x"), me);
    EXPECT_NE(FWIHomeFolderOwner(home + "x/file"), me); // whole path components only
    EXPECT_EQ(FWIHomeFolderOwner(NS::Paths::resolve("/Library/Ferrowall")), std::nullopt);
}
