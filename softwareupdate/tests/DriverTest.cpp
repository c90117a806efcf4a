// The update driver's state machine with a scripted session, window and alerts.
#include "DriverSupport.h"
#include "QVShell.h"

#include "testsupport/QtPrinters.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

using sutest::Outside;

using sutest::entry;

QByteArray feed(const QVariantList& entries) { return NS::PropertyList::write(entries, NS::PropertyList::Format::XML); }

class DriverTest : public sutest::ProductTest {
public:

    void makeDriver(const QUrl& url = QUrl("https://updates.example.com/feed.plist"))
    {
        driver = std::make_unique<QVSUDriver>(url, out.environment());
        driver->setDelegate(&delegate);
        driver->setCanSkipPreReleaseVersions(true);
    }

    // Starts a check and answers the feed request with `body` (or an error).
    void answerFeed(const QByteArray& body, bool interactive, NS::Ref<NS::Error> error = nullptr)
    {
        makeDriver();
        driver->checkForUpdateInteractively(interactive);
        ASSERT_EQ(driver->state(), QVSUDriverStateFeedReceived);
        ASSERT_TRUE(driver->isCheckingForUpdate());
        QVSUTaskID task = out.session->last;
        if (!error) {
            out.session->delegate->didReceiveResponse(task);
            out.session->delegate->didReceiveData(task, body.left(body.size() / 2));
            out.session->delegate->didReceiveData(task, body.mid(body.size() / 2));
        }
        out.session->delegate->didComplete(task, error);
        sutest::drain();
    }

    // Completes the current download with `data` written to a temporary file named like the URL.
    void finishDownload(const QByteArray& data, const QString& finalName = "Ferrowall-3.8.tar.gz")
    {
        QVSUTaskID task = out.session->last;
        ASSERT_TRUE(out.session->tasks[task].download);
        QString tmp = dir.filePath("incoming.part");
        sutest::writeFile(tmp, data);
        out.session->delegate->didWriteData(task, data.size() / 2, data.size());
        out.session->delegate->didWriteData(task, data.size(), data.size());
        out.session->delegate->didFinishDownloading(task, tmp, QUrl("https://cdn.example.com/x/" + finalName));
        out.session->delegate->didComplete(task, nullptr);
        sutest::drain();
    }

    // Waits for the unarchiver's report (it runs on a worker thread).
    void waitForUnpacking()
    {
        while (driver && driver->state() == QVSUDriverStateUnarchived && !out.window->calls.contains("offer:2") &&
               out.window->alertName.isEmpty())
            NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantFuture());
    }
};

TEST_F(DriverTest, FeedOutcomes)
{
    auto urlError = NS::Error::errorWithDomain(NS::URLErrorDomain, -1004, {{NS::LocalizedDescriptionKey, "Could not connect"}});
    struct Case {
        const char* what;
        QByteArray body;
        bool interactive;
        NS::Ref<NS::Error> error;
        std::optional<int> code; // nullopt: still running (window shown)
        int alerts;
        const char* alertMessage;
    } cases[] = {
        {"newer entry", feed({entry("3.8")}), false, nullptr, std::nullopt, 0, nullptr},
        {"up to date, interactive", feed({entry("3.7")}), true, nullptr, QVSUTerminationCompleted, 1, "_upToDateAlertMessageFormat Ferrowall"},
        {"up to date, background", feed({entry("3.7")}), false, nullptr, QVSUTerminationCompleted, 0, nullptr},
        {"not a feed, interactive", "<html>404</html>", true, nullptr, QVSUTerminationFailed, 1, "_upToDateAlertMessageFormat Ferrowall"},
        {"not a feed, background", "<html>404</html>", false, nullptr, QVSUTerminationFailed, 0, nullptr},
        {"fetch failed, interactive", {}, true, urlError, QVSUTerminationFailed, 1, "Could not connect"},
        {"fetch failed, background", {}, false, urlError, QVSUTerminationFailed, 0, nullptr},
    };
    for (const Case& c : cases) {
        out = Outside{};
        out.temporaryDirectory = dir.filePath("tmp");
        delegate = {};
        answerFeed(c.body, c.interactive, c.error);
        if (c.code) {
            ASSERT_EQ(delegate.codes, std::vector<int>{*c.code}) << c.what;
            EXPECT_EQ(driver->state(), QVSUDriverStateEnded) << c.what;
        } else {
            EXPECT_TRUE(delegate.codes.empty()) << c.what;
            EXPECT_EQ(driver->state(), QVSUDriverStateUserChoice) << c.what;
            EXPECT_TRUE(out.window) << c.what;
        }
        EXPECT_FALSE(driver->isCheckingForUpdate()) << c.what;
        ASSERT_EQ(int(out.alerts.size()), c.alerts) << c.what;
        if (c.alertMessage) {
            EXPECT_EQ(out.alerts[0].messageText, c.alertMessage) << c.what;
        }
        driver.reset();
    }
}

TEST_F(DriverTest, ChoicesInThePresentationView)
{
    auto defaults = NS::UserDefaults::standardUserDefaults();
    struct Case {
        const char* what;
        std::optional<int> choice; // nullopt: an event without a choice
        QVariantList skippedBefore;
        QVariantMap entryChanges;
        int code;
        QVariantList skippedAfter;
        bool pageOpened;
    } cases[] = {
        {"skip", QVSUChoiceSkipThisVersion, {}, {}, QVSUTerminationCompleted, {"3.8"}, false},
        {"no choice counts as skip", std::nullopt, {"3.1"}, {}, QVSUTerminationCompleted, {"3.1", "3.8"}, false},
        {"remind later removes a skip", QVSUChoiceRemindLater, {"3.8", "3.1"}, {}, QVSUTerminationCancelled, {"3.1"}, false},
        {"window closed", QVSUChoiceWindowClosed, {}, {}, QVSUTerminationCancelled, {}, false},
        {"manual download opens the page", QVSUChoiceProceed, {}, {{"SuppressAutoUpdate", true}}, QVSUTerminationCompleted, {}, true},
    };
    for (const Case& c : cases) {
        out = Outside{};
        delegate = {};
        if (c.skippedBefore.isEmpty())
            defaults->removeObject("SoftwareUpdateSkippedVersionsArray");
        else
            defaults->setObject(c.skippedBefore, "SoftwareUpdateSkippedVersionsArray");
        answerFeed(feed({entry("3.8", c.entryChanges)}), true);
        ASSERT_EQ(driver->state(), QVSUDriverStateUserChoice) << c.what;
        if (c.choice)
            driver->dialogFinishedWithChoice(*c.choice);
        else
            driver->alertDidFinish();
        EXPECT_EQ(delegate.codes, std::vector<int>{c.code}) << c.what;
        EXPECT_EQ(defaults->arrayForKey("SoftwareUpdateSkippedVersionsArray"), c.skippedAfter) << c.what;
        EXPECT_EQ(out.opened.size(), c.pageOpened ? 1u : 0u) << c.what;
        if (c.pageOpened) {
            EXPECT_EQ(out.opened[0].toString(), "https://www.example.com/download");
        }
        EXPECT_TRUE(out.window->calls.contains("close")) << c.what;
        driver.reset();
    }
}

TEST_F(DriverTest, SignedArchiveIsUnpackedAndOfferedForInstallation)
{
    answerFeed(feed({entry("3.8", {{"DownloadSignature", key.sign(sutest::productArchive("3.8"))}})}), true);
    driver->dialogFinishedWithChoice(QVSUChoiceProceed);
    ASSERT_EQ(driver->state(), QVSUDriverStateDownloaded);
    EXPECT_EQ(out.session->tasks[out.session->last].url.toString(), "https://updates.example.com/files/Ferrowall-3.8.tar.gz");
    finishDownload(sutest::productArchive("3.8"));
    EXPECT_TRUE(out.window->calls.contains("progress:" + QString::number(sutest::productArchive("3.8").size())
                                           + "/" + QString::number(sutest::productArchive("3.8").size())));
    waitForUnpacking();
    ASSERT_EQ(driver->state(), QVSUDriverStateInstall) << out.window->calls.join(",").toStdString();
    EXPECT_EQ(out.window->calls.mid(0, 3), (QStringList{"description:_progressDescriptionDownloadingUpdate", "downloadStarted", "downloadView"}));
    EXPECT_TRUE(out.window->calls.contains("unpackStarted"));
    EXPECT_TRUE(out.window->calls.contains("offer:2"));
    // The archive was moved into "<bundle name>-<version>-<tag>" in the temporary folder.
    QFileInfo file(driver->downloadedFilePath());
    EXPECT_EQ(file.fileName(), "Ferrowall-3.8.tar.gz");
    EXPECT_TRUE(file.absolutePath().startsWith(out.temporaryDirectory + "/Ferrowall-3.8-"));

    // Closing the window while the installation is offered ends the check and removes the download.
    driver->updateWindowWillClose();
    EXPECT_EQ(delegate.codes, std::vector<int>{QVSUTerminationCompleted});
    EXPECT_FALSE(file.absoluteDir().exists());
}

TEST_F(DriverTest, DownloadFailuresShowAnAlertAndReturnToTheChoice)
{
    const QByteArray archive = sutest::productArchive("3.8");
    struct Case {
        const char* what;
        QVariantMap entryChanges;
        QByteArray data;
        QString finalName;
        const char* alert;
    } cases[] = {
        {"no signature", {}, archive, "Ferrowall-3.8.tar.gz", "signatureError"},
        {"tampered archive", {{"DownloadSignature", key.sign(archive)}}, sutest::productArchive("3.9"), "Ferrowall-3.8.tar.gz", "signatureError"},
        {"disk image", {{"DownloadSignature", key.sign(archive)}}, archive, "Ferrowall-3.8.dmg", "unsupportedArchiveFormat"},
        {"corrupt archive", {{"DownloadSignature", key.sign("garbage")}}, "garbage", "Ferrowall-3.8.tar.gz", "errorAlert"},
        {"path in the final name", {{"DownloadSignature", key.sign(archive)}}, archive, "..", "unsupportedArchiveFormat"},
    };
    for (const Case& c : cases) {
        out = Outside{};
        out.temporaryDirectory = dir.filePath("tmp");
        delegate = {};
        answerFeed(feed({entry("3.8", c.entryChanges)}), true);
        driver->dialogFinishedWithChoice(QVSUChoiceProceed);
        finishDownload(c.data, c.finalName);
        waitForUnpacking();
        EXPECT_EQ(out.window->alertName, c.alert) << c.what;
        ASSERT_EQ(driver->state(), QVSUDriverStateAfterAlert) << c.what;
        EXPECT_TRUE(QDir(out.temporaryDirectory).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size() <= 1) << c.what;
        driver->alertDidFinish();
        EXPECT_EQ(driver->state(), QVSUDriverStateUserChoice) << c.what;
        EXPECT_EQ(out.window->calls.last(), "presentationView") << c.what;
        // The download folder is gone, and the download can be started again on a new session.
        EXPECT_TRUE(QDir(out.temporaryDirectory).isEmpty()) << c.what;
        driver->dialogFinishedWithChoice(QVSUChoiceProceed);
        EXPECT_EQ(driver->state(), QVSUDriverStateDownloaded) << c.what;
        driver.reset();
    }
}

TEST_F(DriverTest, QuittingRemovesTheDownload)
{
    answerFeed(feed({entry("3.8", {{"DownloadSignature", key.sign(sutest::productArchive("3.8"))}})}), true);
    driver->dialogFinishedWithChoice(QVSUChoiceProceed);
    finishDownload(sutest::productArchive("3.8"));
    waitForUnpacking();
    ASSERT_FALSE(driver->downloadedFilePath().isEmpty());
    const QString folder = QFileInfo(driver->downloadedFilePath()).absolutePath();
    NS::NotificationCenter::defaultCenter().post(QStringLiteral("NSApplicationWillTerminateNotification"), nullptr);
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(DriverTest, CancelDuringDownloadDropsLateEvents)
{
    answerFeed(feed({entry("3.8", {{"DownloadSignature", key.sign("x")}})}), true);
    driver->dialogFinishedWithChoice(QVSUChoiceProceed);
    auto* oldSession = out.session;
    QVSUTaskID task = oldSession->last;
    driver->cancelDownload();
    EXPECT_EQ(driver->state(), QVSUDriverStateUserChoice);
    EXPECT_TRUE(out.window->calls.contains("processingAborted"));
    EXPECT_EQ(out.window->calls.last(), "presentationView");
    // A failure of the cancelled task that arrives later changes nothing.
    driver->dialogFinishedWithChoice(QVSUChoiceProceed);
    ASSERT_EQ(driver->state(), QVSUDriverStateDownloaded);
    out.session->delegate->didComplete(task, NS::Error::errorWithDomain(NS::URLErrorDomain, -999));
    sutest::drain();
    EXPECT_EQ(driver->state(), QVSUDriverStateDownloaded);
    EXPECT_TRUE(out.window->alertName.isEmpty());
}

TEST_F(DriverTest, RedirectsStayInTheFeedsDomain)
{
    struct Case {
        const char* target;
        bool followed;
    } cases[] = {
        {"https://cdn.example.com/feed.plist", true},
        {"https://EXAMPLE.com/feed.plist", true},
        {"https://example.org/feed.plist", false},
        {"https://localhost/feed.plist", false},
        {"http://cdn.example.com/feed.plist", false},
    };
    for (const Case& c : cases) {
        out = Outside{};
        delegate = {};
        makeDriver();
        driver->setWebsiteURL(QUrl("https://www.example.com/"));
        driver->checkForUpdateInteractively(true);
        QVSUTaskID task = out.session->last;
        EXPECT_EQ(out.session->delegate->willPerformRedirect(task, QUrl(c.target)), c.followed) << c.target;
        sutest::drain();
        if (c.followed) {
            EXPECT_TRUE(delegate.codes.empty()) << c.target;
        } else {
            EXPECT_EQ(delegate.codes, std::vector<int>{QVSUTerminationFailed}) << c.target;
            ASSERT_EQ(out.alerts.size(), 1u) << c.target;
            EXPECT_EQ(out.alerts[0].messageText, "_badDomainNameAlertMessageFormat " + QUrl(c.target).host());
            EXPECT_EQ(out.alerts[0].informativeText, "_badDomainNameAlertInfoFormat Ferrowall example.com");
            EXPECT_EQ(out.alerts[0].buttons.size(), 2);
            out.alertHandlers[0](1001);
            ASSERT_EQ(out.opened.size(), 1u);
            EXPECT_EQ(out.opened[0].toString(), "https://www.example.com/");
        }
        driver.reset();
    }
    EXPECT_EQ(QVSUDriver::registrableDomain(QUrl("https://a.b.example.com/x")), "example.com");
    EXPECT_EQ(QVSUDriver::registrableDomain(QUrl("https://localhost/x")), "");
}

TEST_F(DriverTest, SecureConnectionFailureAlert)
{
    makeDriver();
    driver->setWebsiteURL(QUrl("https://www.example.com/"));
    driver->checkForUpdateInteractively(true);
    out.session->delegate->didComplete(out.session->last, NS::Error::errorWithDomain(NS::URLErrorDomain, -1202,
                                                                                    {{NS::LocalizedDescriptionKey, "untrusted"}}));
    sutest::drain();
    ASSERT_EQ(out.alerts.size(), 1u);
    EXPECT_EQ(out.alerts[0].informativeText, "_secureConnectionFailedInfo");
    EXPECT_EQ(out.alerts[0].buttons,
              (QStringList{"_secureConnectionFailedCancelButtonTitle", "_secureConnectionFailedVisitWebsiteButtonTitle"}));
    out.alertHandlers[0](1000);
    EXPECT_TRUE(out.opened.empty());
    out.alertHandlers[0](1001);
    EXPECT_EQ(out.opened.size(), 1u);
}

TEST_F(DriverTest, SecondRequestOnlyRaisesInteractivity)
{
    makeDriver();
    driver->checkForUpdateInteractively(false);
    EXPECT_FALSE(driver->isRunningInteractively());
    driver->checkForUpdateInteractively(false);
    driver->checkForUpdateInteractively(true);
    EXPECT_TRUE(driver->isRunningInteractively());
    EXPECT_EQ(out.session->tasks.size(), 1u);
}

TEST_F(DriverTest, MissingFeedAddressDoesNothing)
{
    NS::LogCapture log;
    driver = std::make_unique<QVSUDriver>(QUrl(), out.environment());
    driver->setDelegate(&delegate);
    driver->checkForUpdateInteractively(true);
    EXPECT_TRUE(log.contains("Software Update: Cannot run because feed URL is missing in Info.plist"));
    EXPECT_EQ(driver->state(), QVSUDriverStateStart);
    EXPECT_TRUE(out.session->tasks.empty());
    EXPECT_TRUE(delegate.codes.empty());
}

TEST_F(DriverTest, AlertTextsFallBackToTheirKeys)
{
    EXPECT_EQ(QVSUDriver::localizedAlertText("signatureError", "_message", {}), "signatureError_message");
    EXPECT_EQ(QVSUDriver::localizedAlertText("signatureError", "_info", {}), "signatureError_info");
    EXPECT_EQ(QVSUDriver::localizedAlertText("signatureError", "_button1", {}), "");
}

// Brings a check to the installation offer of an archive holding `appName` (installed by `mechanism`).
class InstallTest : public DriverTest {
public:
    void offer(const QString& appName = "Ferrowall.app", const QVariantMap& changes = {})
    {
        const QByteArray archive = sutest::productArchive("3.8", appName);
        QVariantMap all = {{"DownloadSignature", key.sign(archive)}, {"InstallationObject", appName}};
        for (auto it = changes.begin(); it != changes.end(); ++it)
            all.insert(it.key(), it.value());
        answerFeed(feed({entry("3.8", all)}), true);
        driver->dialogFinishedWithChoice(QVSUChoiceProceed);
        finishDownload(archive);
        waitForUnpacking();
        ASSERT_EQ(driver->state(), QVSUDriverStateInstall) << out.window->calls.join(",").toStdString();
    }
    QString installed() const { return dir.path() + "/Ferrowall.app"; }
};

TEST_F(InstallTest, ReplacesTheBundleAsItsOwner)
{
    offer();
    driver->startInstaller();
    ASSERT_EQ(driver->state(), QVSUDriverStateFinished) << out.window->alertName.toStdString();
    EXPECT_EQ(out.shell.log.first(), "user: /bin/mv -f \"$QVSU_NEW_APP\" \"$QVSU_TEMP_PATH\" 2>/dev/null");
    EXPECT_FALSE(out.shell.log.contains("request root"));
    EXPECT_TRUE(out.shell.variables.value("QVSU_TEMP_PATH").startsWith(dir.path() + "/Ferrowall.3.8-"));
    EXPECT_TRUE(out.shell.variables.value("QVSU_OLD_APP_TEMP_PATH").startsWith(dir.path() + "/Ferrowall.3.7-"));
    EXPECT_EQ(sutest::readFile(installed() + "/Contents/MacOS/Ferrowall"), "#!/bin/sh\necho 3.8\n");
    EXPECT_EQ(out.relaunched, QStringList{installed()});
    EXPECT_EQ(out.terminations, 1);
    EXPECT_EQ(delegate.replaced.value(0), installed());
}

TEST_F(InstallTest, FailedUserCopyIsRepeatedAsRoot)
{
    offer();
    out.shell.failUserRuns = 1;
    driver->startInstaller();
    ASSERT_EQ(driver->state(), QVSUDriverStateFinished);
    ASSERT_GE(out.shell.log.size(), 5);
    // What the user's copy left is taken away before root is asked.
    EXPECT_EQ(out.shell.log[1], "user: /bin/rm -rf \"$QVSU_TEMP_PATH\" 2>&1");
    EXPECT_EQ(out.shell.log[2], "request root");
    EXPECT_TRUE(out.shell.log[3].startsWith("root: /bin/mv -f \"$QVSU_NEW_APP\""));
    // As root, the new copy is given to the installed application's owner and group.
    EXPECT_TRUE(out.shell.log[4].startsWith(QString("root: /bin/chown -R %1:%2 \"$QVSU_TEMP_PATH\"")
                                                .arg(QFileInfo(installed()).ownerId()).arg(QFileInfo(installed()).groupId())));
}

TEST_F(InstallTest, RefusedInstallationsShowTheirAlert)
{
    struct Case {
        const char* what;
        std::function<void(InstallTest&)> prepare;
        const char* alert;
        int state;
        const char* log;
    } cases[] = {
        {"root refused", [](InstallTest& t) { t.out.shell.failUserRuns = 1; t.out.shell.grantRoot = false; },
         "errorCopyingOverSelf", QVSUDriverStateOpenConsole, "Could not authorize for root access"},
        {"installed bundle missing", [](InstallTest& t) { QDir(t.installed()).removeRecursively(); },
         "errorCopyingOverSelf", QVSUDriverStateOpenConsole, "because not found: Unix error 2"},
    };
    for (const Case& c : cases) {
        sutest::makeProduct(dir.path(), key);
        out = Outside{};
        out.temporaryDirectory = dir.filePath("tmp");
        delegate = {};
        offer();
        NS::LogCapture log;
        c.prepare(*this);
        driver->startInstaller();
        EXPECT_EQ(driver->state(), c.state) << c.what;
        if (c.alert) {
            EXPECT_EQ(out.window->alertName, c.alert) << c.what;
            EXPECT_EQ(out.window->alertArguments.value(1).toString(), installed()) << c.what;
        }
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << c.what << ": " << log.messages().join("\n").toStdString();
        }
        if (c.state == QVSUDriverStateOpenConsole) {
            driver->alertDidFinish();
            EXPECT_EQ(out.consoles, 1) << c.what;
            EXPECT_EQ(driver->state(), QVSUDriverStateUserChoice) << c.what;
        }
        driver.reset();
    }
}

// The replacement through the real privileged shell. A stand-in for pkexec counts its prompts and starts the
// shell's root helper, or answers like a cancelled dialog. The installed application belongs to another user,
// so root is needed from the first step.
class PrivilegedInstallTest : public InstallTest {
protected:
    void SetUp() override
    {
        InstallTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "giving the installed application to another user needs root";
        prompts = dir.filePath("prompts");
        cancel = dir.filePath("cancel");
        const QString elevator = dir.filePath("bin/pkexec");
        QDir().mkpath(dir.filePath("bin"));
        sutest::writeFile(installed() + "/Contents/MacOS/Ferrowall", "#!/bin/sh\necho 3.7\n");
        sutest::writeFile(elevator, QByteArray("#!/bin/sh\necho prompt >> \"$FW_TEST_PROMPTS\"\n"
                                               "[ -e \"$FW_TEST_CANCEL\" ] && exit 126\nexec \"$@\"\n"));
        QFile::setPermissions(elevator, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("FW_TEST_PROMPTS", QFile::encodeName(prompts));
        qputenv("FW_TEST_CANCEL", QFile::encodeName(cancel));
        // The stand-in is the elevator the shell uses, and the first pkexec on the search path.
        savedPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir.filePath("bin")) + ":" + savedPath);
        QVShell::setElevatorOverride(elevator);
        QVShell::setRootHelperProgram(QStringLiteral(FW_BINARY_DIR "/bin/qvshell_root_helper"));
        out.realShell = true;
        ASSERT_EQ(QProcess::execute("chown", {"-R", "65534:65534", installed()}), 0);
    }
    void TearDown() override
    {
        QVShell::setElevatorOverride(QString());
        QVShell::setRootHelperProgram(QString());
        if (!savedPath.isEmpty())
            qputenv("PATH", savedPath);
        qunsetenv("FW_TEST_PROMPTS");
        qunsetenv("FW_TEST_CANCEL");
        InstallTest::TearDown();
    }
    int promptCount() const { return sutest::readFile(prompts).count("prompt\n"); }
    QStringList besideTheApplication() const
    {
        return QDir(dir.path()).entryList({"Ferrowall*"}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QString prompts;
    QString cancel;
    QByteArray savedPath;
};

TEST_F(PrivilegedInstallTest, OneReplacementAsksForRootOnce)
{
    offer();
    driver->startInstaller();
    ASSERT_EQ(driver->state(), QVSUDriverStateFinished) << out.window->alertName.toStdString();
    EXPECT_EQ(promptCount(), 1);
    EXPECT_EQ(sutest::readFile(installed() + "/Contents/MacOS/Ferrowall"), "#!/bin/sh\necho 3.8\n");
    // Every step ran as root through the one helper: the new copy belongs to the installed one's owner.
    EXPECT_EQ(QFileInfo(installed() + "/Contents/MacOS/Ferrowall").ownerId(), 65534u);
    EXPECT_EQ(besideTheApplication(), QStringList{"Ferrowall.app"});
    EXPECT_EQ(out.relaunched, QStringList{installed()});
}

TEST_F(PrivilegedInstallTest, ACancelledPromptChangesNothing)
{
    offer();
    sutest::writeFile(cancel, "");
    // The unpacked new copy, wherever the unarchiver put it below the download folder.
    QString unpacked;
    for (QDirIterator it(out.temporaryDirectory, {"Ferrowall.app"}, QDir::Dirs, QDirIterator::Subdirectories); it.hasNext();)
        unpacked = it.next();
    ASSERT_FALSE(unpacked.isEmpty());
    NS::LogCapture log;
    driver->startInstaller();
    EXPECT_EQ(driver->state(), QVSUDriverStateOpenConsole);
    EXPECT_EQ(out.window->alertName, "errorCopyingOverSelf");
    EXPECT_TRUE(log.contains("Could not authorize for root access"));
    EXPECT_EQ(promptCount(), 1);
    EXPECT_EQ(sutest::readFile(installed() + "/Contents/MacOS/Ferrowall"), "#!/bin/sh\necho 3.7\n");
    EXPECT_EQ(QFileInfo(installed()).ownerId(), 65534u);
    EXPECT_EQ(besideTheApplication(), QStringList{"Ferrowall.app"});
    EXPECT_TRUE(QFileInfo(unpacked + "/Contents/MacOS/Ferrowall").isFile());
    EXPECT_TRUE(out.relaunched.isEmpty());
    EXPECT_EQ(out.terminations, 0);
}

TEST_F(InstallTest, BundleNameMismatch)
{
    offer("Other.app");
    driver->startInstaller();
    EXPECT_EQ(driver->state(), QVSUDriverStateAfterAlert);
    EXPECT_EQ(out.window->alertName, "bundleNameMismatch");
    EXPECT_EQ(out.window->alertArguments, (QVariantList{"Other.app", "Ferrowall.app"}));
    EXPECT_TRUE(out.shell.log.isEmpty());
}

TEST_F(InstallTest, InstallationObjectMustStayInTheArchive)
{
    offer("Ferrowall.app", {{"InstallationObject", "../../Ferrowall.app"}});
    driver->startInstaller();
    EXPECT_EQ(out.window->alertName, "errorCopyingOverSelf");
    EXPECT_TRUE(out.shell.log.isEmpty());
}

TEST_F(InstallTest, InstallerProgram)
{
    struct Case {
        bool executable;
        bool starts;
        int state;
    } cases[] = {{true, true, QVSUDriverStateFinished}, {true, false, QVSUDriverStateAfterAlert}, {false, true, QVSUDriverStateAfterAlert}};
    for (const Case& c : cases) {
        out = Outside{};
        out.temporaryDirectory = dir.filePath("tmp");
        out.installerStarts = c.starts;
        offer("Ferrowall.app", {{"InstallationMechanism", "Installer"}});
        const QString object = QFileInfo(driver->downloadedFilePath()).absolutePath();
        QDir content(object);
        QString app = content.entryList({"Contents-*"}).value(0);
        QString exe = object + "/" + app + "/Ferrowall.app/Contents/MacOS/Ferrowall";
        if (!c.executable)
            QFile::remove(exe);
        driver->startInstaller();
        EXPECT_EQ(driver->state(), c.state);
        if (c.state == QVSUDriverStateFinished) {
            EXPECT_EQ(out.installerRuns, QStringList{exe + " -startedBySoftwareUpdate YES"});
            EXPECT_EQ(out.terminations, 1);
            EXPECT_TRUE(out.window->calls.contains("orderOut"));
        } else {
            EXPECT_EQ(out.window->alertName, "cannotLaunchInstaller");
        }
        driver.reset();
    }
}

TEST(TemporarySiblingTest, VersionTagTrimsOnlyTheEnds)
{
    QTemporaryDir dir;
    struct Case {
        QVariant version;
        const char* tag;
    } cases[] = {{"1.0 (4722)", "1.0 (4722)"}, {"4722 ", "4722"}, {"4722/", "4722"}, {" [beta] ", "[beta]"}, {QVariant(), "new"}};
    for (const Case& c : cases) {
        QString source = dir.filePath("New.app");
        QDir(source).removeRecursively();
        QDir().mkpath(source + "/Contents");
        QVariantMap info;
        if (c.version.isValid())
            info.insert("CFBundleVersion", c.version);
        NS::PropertyList::writeFile(source + "/Contents/Info.plist", info, NS::PropertyList::Format::XML);
        QString path = QVSUDriver::temporarySiblingPath(dir.filePath("Ferrowall.app"), source);
        QRegularExpression shape("^" + QRegularExpression::escape(dir.filePath("Ferrowall.") + c.tag) + "-[0-9a-f]{8,}\\.app$");
        EXPECT_TRUE(shape.match(path).hasMatch()) << path.toStdString();
    }
    EXPECT_TRUE(QVSUDriver::temporarySiblingPath(dir.filePath("Missing.app"), dir.filePath("Missing.app")).contains(".old-"));
}

} // namespace
