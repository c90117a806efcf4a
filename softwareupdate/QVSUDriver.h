#pragma once
// One update check, from the request of the feed to the start of an installation.
//
// The driver is a state machine: every event (the feed arrived, the user chose, the download ended, the
// archive was unpacked, an alert was answered) enters one dispatcher that acts on the current state and
// the event and sets the next state:
//   0 start -> 427 feed received -> 481 user choice -> 524 downloaded -> 558 unarchived -> 581 install
//   -> 622 finished; 629 after an alert in the window, 602 after a failed replacement (opens the log viewer);
//   -1 ended (every event is ignored).
// It ends by telling its delegate a termination code. The update window, the alerts, the network session,
// the shell and the outside actions (open a page, quit, relaunch) are reached through the interfaces
// below, so the whole flow runs in tests with scripted parts.
//
// Downloaded archives must carry a signature that verifies against the PEM public key of the bundle
// (resource QVSoftwareUpdatePublicKey.pem). Redirects are followed only within the feed's registrable
// domain and never from https to another scheme. Events of a task that is no longer the current feed or
// download task are dropped.

#include "QVSUShell.h"
#include "QVSUURLSession.h"
#include "QVSUUnarchiver.h"
#include "QVSUUpdate.h"

#include "foundation/Error.h"

#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

class QVSUDriver;

enum QVSUDriverState : int {
    QVSUDriverStateStart = 0,
    QVSUDriverStateFeedReceived = 427,
    QVSUDriverStateUserChoice = 481,
    QVSUDriverStateDownloaded = 524,
    QVSUDriverStateUnarchived = 558,
    QVSUDriverStateInstall = 581,
    QVSUDriverStateOpenConsole = 602,
    QVSUDriverStateFinished = 622,
    QVSUDriverStateAfterAlert = 629,
    QVSUDriverStateEnded = -1,
};

enum QVSUChoice : int {
    QVSUChoiceSkipThisVersion = 0,
    QVSUChoiceRemindLater = 1,
    QVSUChoiceProceed = 2,
    QVSUChoiceCancel = 3,
    QVSUChoiceWindowClosed = 4,
};

enum QVSUTermination : int {
    QVSUTerminationFailed = 0,
    QVSUTerminationAfterAlert = 1,
    QVSUTerminationCancelled = 2,
    QVSUTerminationCompleted = 3,
};

// What the driver asks of the update window.
class QVSUDriverWindow {
public:
    virtual ~QVSUDriverWindow() = default;
    virtual void setProgressDescription(const QString& text) = 0;
    virtual void downloadStarted() = 0;
    virtual void downloadProgress(qint64 bytes, qint64 total) = 0;
    virtual void unpackStarted() = 0;
    virtual void processingAborted() = 0;
    virtual void offerInstallationWithMechanism(QVSUInstallationMechanism mechanism) = 0;
    virtual void switchToDownloadView() = 0;
    virtual void switchToPresentationView() = 0;
    virtual void runAlertWithName(const QString& name, const QVariantList& arguments) = 0;
    virtual void showWindow() = 0;
    virtual void orderOut() = 0;
    virtual void close() = 0;
};

// An alert outside the window: message, informative text, button titles; the answer is 1000 + button index.
struct QVSUAlert {
    QString messageText;
    QString informativeText;
    QStringList buttons;
};

// Everything outside the driver's own logic. Unset members do nothing (or answer failure).
struct QVSUDriverEnvironment {
    std::function<std::unique_ptr<QVSUURLSession>(QVSUURLSessionDelegate*)> makeSession;
    std::function<std::shared_ptr<QVSUDriverWindow>(const NS::Ref<QVSUUpdate>&, QVSUDriver*)> makeWindow;
    // Runs an alert (as a sheet or application-modal); `done` gets the response when given.
    std::function<void(const QVSUAlert&, std::function<void(int)> done)> runAlert;
    std::function<void(const QUrl&)> openURL;
    std::function<void()> openConsole;
    std::function<void()> terminateApplication;
    std::function<std::unique_ptr<QVSUShell>()> makeShell;
    // Starts the watcher that reopens the application at `path` once this process has ended.
    std::function<void(const QString& path)> relaunch;
    // Runs an installer program with its arguments and waits for it; false when it cannot be started.
    std::function<bool(const QString& executable, const QStringList& arguments)> runInstaller;
    // The folder that receives downloads (default: the user's temporary folder).
    QString temporaryDirectory;
};

class QVSUDriverDelegate {
public:
    virtual ~QVSUDriverDelegate() = default;
    virtual void driverDidTerminate(QVSUDriver* driver, int code) = 0;
    virtual void willReplaceApplication(QVSUDriver* driver, const QString& installed, const QString& replacement)
    {
        (void)driver, (void)installed, (void)replacement;
    }
};

class QVSUDriver final : private QVSUURLSessionDelegate, private QVSUUnarchiverDelegate {
public:
    // Without a URL, the main bundle's SoftwareUpdateFeedURL.
    QVSUDriver(const QUrl& feedURL, QVSUDriverEnvironment environment);
    ~QVSUDriver() override;
    QVSUDriver(const QVSUDriver&) = delete;
    QVSUDriver& operator=(const QVSUDriver&) = delete;

    void checkForUpdateInteractively(bool interactive);

    bool isCheckingForUpdate() const { return m_isCheckingForUpdate; }
    bool isRunningInteractively() const { return m_isRunningInteractively; }
    int state() const { return m_continueAtLine; }
    bool canSkipPreReleaseVersions() const { return m_canSkipPreReleaseVersions; }
    void setCanSkipPreReleaseVersions(bool value) { m_canSkipPreReleaseVersions = value; }
    void setDelegate(QVSUDriverDelegate* delegate) { m_delegate = delegate; }
    QUrl websiteURL() const { return m_websiteURL; }
    void setWebsiteURL(const QUrl& url) { m_websiteURL = url; }
    // Called whenever checkingForUpdate or runningInteractively changes.
    void setPropertiesChangedHandler(std::function<void()> handler) { m_propertiesChanged = std::move(handler); }

    NS::Ref<QVSUUpdate> selectedUpdate() const { return m_selectedUpdate; }
    QString bundleName() const;
    QString downloadedFilePath() const { return m_downloadedFile; }

    // From the update window.
    void dialogFinishedWithChoice(int choice);
    void cancelDownload() { dispatch(Event{.choice = QVSUChoiceCancel}); }
    void updateWindowWillClose() { dispatch(Event{.choice = QVSUChoiceWindowClosed}); }
    void startInstaller() { dispatch(Event{.choice = QVSUChoiceProceed}); }
    void alertDidFinish() { dispatch(Event{}); }

    // The texts of an alert of the window: the localized "<name>_message" / "<name>_info" etc. formatted with
    // the arguments; a missing title or text falls back to its key, other missing texts to nothing.
    static QString localizedAlertText(const QString& name, const QString& postfix, const QVariantList& arguments);

    // The last two labels of the URL's host; empty with fewer than two labels.
    static QString registrableDomain(const QUrl& url);
    static QString temporarySiblingPath(const QString& installed, const QString& source);

    QByteArray signatureCheckPublicKeyData() const;
    bool signatureIsValid() const;

private:
    struct Event {
        NS::Ref<NS::Error> downloadError = nullptr;
        std::optional<int> choice = std::nullopt;
        std::function<void(int)> errorAlertCompletionHandler = nullptr;
    };
    void dispatch(const Event& event);
    // Dispatches after the current call returns (session callbacks), unless the state moved on meanwhile.
    void deferDispatch(Event event);
    void end(int code);
    void terminate(int code);
    void cleanupAfterDownload();
    void setCheckingForUpdate(bool value);
    void setRunningInteractively(bool value);
    void ensureSession();
    void runUpToDateAlert();
    void runAlertForError(const NS::Ref<NS::Error>& error, std::function<void(int)> handler);
    void runAlert(const QVSUAlert& alert, std::function<void(int)> handler);
    void showWindowAlert(const QString& name, const QVariantList& arguments = {});
    void install(const Event& event);
    bool runInstaller(const QString& objectPath);
    bool installFileOverPath(const QString& newPath, const QString& installedPath);

    // QVSUURLSessionDelegate
    void didReceiveResponse(QVSUTaskID task) override;
    void didReceiveData(QVSUTaskID task, const QByteArray& data) override;
    void didWriteData(QVSUTaskID task, qint64 written, qint64 expected) override;
    void didFinishDownloading(QVSUTaskID task, const QString& temporaryFile, const QUrl& finalURL) override;
    void didComplete(QVSUTaskID task, const NS::Ref<NS::Error>& error) override;
    bool willPerformRedirect(QVSUTaskID task, const QUrl& newURL) override;
    // QVSUUnarchiverDelegate
    void unarchiverFinishedWithError(QVSUUnarchiver* unarchiver, const NS::Ref<NS::Error>& error) override;

    QUrl m_feedURL;
    QVSUDriverEnvironment m_env;
    bool m_isRunningInteractively = false;
    bool m_isCheckingForUpdate = false;
    NS::Ref<QVSUUpdate> m_selectedUpdate;
    std::shared_ptr<QVSUDriverWindow> m_window;
    int m_continueAtLine = QVSUDriverStateStart;
    std::unique_ptr<QVSUURLSession> m_session;
    QVSUTaskID m_feedTask = 0;
    QByteArray m_feedData;
    bool m_hasFeedData = false;
    QVSUTaskID m_downloadTask = 0;
    QString m_downloadedFile;
    std::shared_ptr<QVSUUnarchiver> m_unarchiver;
    bool m_canSkipPreReleaseVersions = false;
    QVSUDriverDelegate* m_delegate = nullptr;
    QUrl m_websiteURL;
    std::function<void()> m_propertiesChanged;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
