#include "QVSUDriver.h"

#include "QVSUFeed.h"
#include "QVSULog.h"
#include "QVSUSignature.h"

#include "foundation/Bundle.h"
#include "foundation/Date.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "foundation/Values.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

QString formatList(const QString& format, const QVariantList& arguments)
{
    std::vector<NS::detail::FormatArg> args;
    args.reserve(size_t(arguments.size()));
    for (const QVariant& v : arguments)
        args.push_back(NS::detail::fromValue(v));
    return NS::detail::formatWithArgs(format, args.data(), args.size());
}

// Seconds of the time of day exclusive-or'ed with its microseconds.
unsigned long timeTag()
{
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return (unsigned long)(tv.tv_sec) ^ (unsigned long)(tv.tv_usec);
}

QString hex8(unsigned long value) { return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')); }

// A single path component made from outside text: separators replaced, never "." or "..".
QString safeComponent(QString name, const QString& fallback)
{
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.remove(QChar(0));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return fallback;
    return name;
}

} // namespace

QVSUDriver::QVSUDriver(const QUrl& feedURL, QVSUDriverEnvironment environment) : m_env(std::move(environment))
{
    if (feedURL.isValid() && !feedURL.isEmpty()) {
        m_feedURL = feedURL;
    } else if (auto bundle = NS::Bundle::mainBundle()) {
        QVariant string = bundle->objectForInfoDictionaryKey(QStringLiteral("SoftwareUpdateFeedURL"));
        if (string.typeId() == QMetaType::QString)
            m_feedURL = QUrl(string.toString());
    }
    NS::UserDefaults::standardUserDefaults()->registerDefaults({{QVSU::ShowPreReleaseVersionsKey, false}});
    ensureSession();
    // Quitting removes the download and stops the transfers.
    NS::NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("NSApplicationWillTerminateNotification"), nullptr,
                                                        [this](const NS::Notification&) { cleanupAfterDownload(); });
}

QVSUDriver::~QVSUDriver()
{
    NS::NotificationCenter::defaultCenter().removeObserver(this);
    m_continueAtLine = QVSUDriverStateEnded;
    cleanupAfterDownload();
    if (m_window)
        m_window->close();
}

void QVSUDriver::ensureSession()
{
    if (m_session)
        return;
    if (m_env.makeSession)
        m_session = m_env.makeSession(this);
    else
        m_session = QVSUMakeQtURLSession(this);
}

QString QVSUDriver::bundleName() const
{
    auto bundle = NS::Bundle::mainBundle();
    if (!bundle)
        return QString();
    QVariant name = bundle->objectForInfoDictionaryKey(QStringLiteral("SoftwareUpdateBundleName"));
    if (name.typeId() != QMetaType::QString)
        name = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleName"));
    return name.toString();
}

void QVSUDriver::setCheckingForUpdate(bool value)
{
    if (m_isCheckingForUpdate == value)
        return;
    m_isCheckingForUpdate = value;
    if (m_propertiesChanged)
        m_propertiesChanged();
}

void QVSUDriver::setRunningInteractively(bool value)
{
    if (m_isRunningInteractively == value)
        return;
    m_isRunningInteractively = value;
    if (m_propertiesChanged)
        m_propertiesChanged();
}

void QVSUDriver::checkForUpdateInteractively(bool interactive)
{
    if (!m_feedURL.isValid() || m_feedURL.isEmpty()) {
        QVSULog("Cannot run because feed URL is missing in Info.plist");
        return;
    }
    if (!m_isCheckingForUpdate && !m_window) {
        setRunningInteractively(interactive);
        m_continueAtLine = QVSUDriverStateStart;
        dispatch(Event{});
    } else if (interactive) {
        setRunningInteractively(true);
        if (m_window)
            m_window->showWindow();
    }
}

void QVSUDriver::dialogFinishedWithChoice(int choice) { dispatch(Event{.choice = choice}); }

void QVSUDriver::end(int code)
{
    m_continueAtLine = QVSUDriverStateEnded;
    terminate(code);
}

void QVSUDriver::terminate(int code)
{
    setCheckingForUpdate(false);
    cleanupAfterDownload();
    m_selectedUpdate.reset();
    if (auto window = std::move(m_window))
        window->close();
    if (m_delegate)
        m_delegate->driverDidTerminate(this, code); // may release this driver: nothing follows
}

void QVSUDriver::cleanupAfterDownload()
{
    if (m_session) {
        if (m_feedTask)
            m_session->cancel(m_feedTask);
        if (m_downloadTask)
            m_session->cancel(m_downloadTask);
        m_session->invalidateAndCancel();
        m_session.reset();
    }
    m_feedTask = 0;
    m_downloadTask = 0;
    if (m_unarchiver) {
        m_unarchiver->invalidate();
        m_unarchiver.reset();
    }
    if (!m_downloadedFile.isEmpty()) {
        QString folder = QFileInfo(m_downloadedFile).absolutePath();
        bool removed = QDir(folder).removeRecursively();
        QVSUDebugLog("Deleted download folder: %@ (success: %d)", folder, int(removed));
        m_downloadedFile.clear();
    }
}

QString QVSUDriver::localizedAlertText(const QString& name, const QString& postfix, const QVariantList& arguments)
{
    const QString key = name + postfix;
    // Every alert has its message and informative text; its buttons are those the table names.
    const bool required = postfix == QLatin1String("_message") || postfix == QLatin1String("_info");
    const QString text = required ? QVSU::localized(key) : QVSU::localizedIfPresent(key).value_or(QString());
    if (text == key || text.isEmpty())
        return required ? key : QString();
    return formatList(text, arguments);
}

void QVSUDriver::showWindowAlert(const QString& name, const QVariantList& arguments)
{
    if (m_window)
        m_window->runAlertWithName(name, arguments);
}

void QVSUDriver::runAlert(const QVSUAlert& alert, std::function<void(int)> handler)
{
    if (m_env.runAlert)
        m_env.runAlert(alert, std::move(handler));
}

void QVSUDriver::runUpToDateAlert()
{
    setCheckingForUpdate(false);
    auto installed = QVSUVersion::installedVersion();
    QVSUAlert alert;
    alert.messageText = NS::format(QVSU::localized(QStringLiteral("_upToDateAlertMessageFormat %@")), bundleName());
    alert.informativeText = NS::format(QVSU::localized(QStringLiteral("_upToDateAlertInfoFormat %@ %@")), bundleName(),
                                       installed ? installed->displayName() : QString());
    alert.buttons = {QVSU::localized(QStringLiteral("_upToDateAlertButton"))};
    runAlert(alert, nullptr);
}

void QVSUDriver::runAlertForError(const NS::Ref<NS::Error>& error, std::function<void(int)> handler)
{
    QVSUAlert alert;
    alert.messageText = error->localizedDescription();
    if (error->domain() == NS::URLErrorDomain && error->code() >= -1206 && error->code() <= -1200) {
        alert.informativeText = QVSU::localized(QStringLiteral("_secureConnectionFailedInfo"));
        alert.buttons = {QVSU::localized(QStringLiteral("_secureConnectionFailedCancelButtonTitle"))};
        std::vector<std::function<void()>> actions;
        if (m_websiteURL.isValid() && !m_websiteURL.isEmpty()) {
            alert.buttons << QVSU::localized(QStringLiteral("_secureConnectionFailedVisitWebsiteButtonTitle"));
            actions.push_back([open = m_env.openURL, url = m_websiteURL] {
                if (open)
                    open(url);
            });
        }
        runAlert(alert, [actions](int response) {
            size_t index = size_t(response - 1001);
            if (response >= 1001 && index < actions.size())
                actions[index]();
        });
        return;
    }
    alert.informativeText = error->localizedRecoverySuggestion();
    QVariant options = error->userInfo().value(NS::LocalizedRecoveryOptionsErrorKey);
    for (const QVariant& option : options.toList())
        alert.buttons << option.toString();
    if (alert.buttons.isEmpty())
        alert.buttons << QVSU::localized(QStringLiteral("OK"));
    runAlert(alert, std::move(handler));
}

void QVSUDriver::dispatch(const Event& event)
{
    const int choice = event.choice.value_or(QVSUChoiceSkipThisVersion);
    const NS::Ref<NS::Error>& error = event.downloadError;

    switch (m_continueAtLine) {
    case QVSUDriverStateStart: {
        setCheckingForUpdate(true);
        ensureSession();
        m_feedTask = m_session->dataTask(m_feedURL);
        if (!m_feedTask) {
            QVSULog("Error creating data task for update feed");
            end(QVSUTerminationFailed);
            return;
        }
        m_feedData.clear();
        m_hasFeedData = true;
        m_continueAtLine = QVSUDriverStateFeedReceived;
        return;
    }
    case QVSUDriverStateFeedReceived: {
        if (m_feedTask && m_session)
            m_session->cancel(m_feedTask);
        m_feedTask = 0;
        if (error) {
            m_feedData.clear();
            m_hasFeedData = false;
            if (m_isRunningInteractively) {
                setCheckingForUpdate(false);
                runAlertForError(error, event.errorAlertCompletionHandler);
            }
            end(QVSUTerminationFailed);
            return;
        }
        NS::Ref<NS::Error> parseError;
        auto entries = QVSUParseFeed(m_feedData, &parseError);
        m_feedData.clear();
        m_hasFeedData = false;
        if (!entries) {
            QVSULog("Data format error in feed XML: %@", parseError ? parseError->description() : QString());
            if (m_isRunningInteractively)
                runUpToDateAlert();
            end(QVSUTerminationFailed);
            return;
        }
        m_selectedUpdate = QVSUSelectUpdateFromArray(*entries, {m_isRunningInteractively, m_canSkipPreReleaseVersions},
                                                     *NS::UserDefaults::standardUserDefaults());
        if (m_selectedUpdate) {
            QVSUDebugLog("Best matching update: %@", m_selectedUpdate->description());
            if (m_env.makeWindow)
                m_window = m_env.makeWindow(m_selectedUpdate, this);
            setCheckingForUpdate(false);
            m_continueAtLine = QVSUDriverStateUserChoice;
            return;
        }
        if (m_isRunningInteractively)
            runUpToDateAlert();
        else
            QVSUDebugLog("Installation is up-to-date");
        end(QVSUTerminationCompleted);
        return;
    }
    case QVSUDriverStateUserChoice: {
        auto defaults = NS::UserDefaults::standardUserDefaults();
        QVariant stored = defaults->objectForKey(QVSU::SkippedVersionsKey);
        QVariantList skipped = stored.toList();
        const QString v = m_selectedUpdate->version().versionNumber();
        auto contains = [&] {
            for (const QVariant& s : skipped)
                if (s.toString() == v)
                    return true;
            return false;
        };
        if (choice == QVSUChoiceWindowClosed) {
            end(QVSUTerminationCancelled);
        } else if (choice == QVSUChoiceRemindLater) {
            if (stored.isValid() && contains()) {
                skipped.erase(std::remove_if(skipped.begin(), skipped.end(), [&](const QVariant& s) { return s.toString() == v; }),
                              skipped.end());
                defaults->setObject(skipped, QVSU::SkippedVersionsKey);
            }
            end(QVSUTerminationCancelled);
        } else if (choice == QVSUChoiceSkipThisVersion) {
            if (!contains()) {
                skipped.append(v);
                defaults->setObject(skipped, QVSU::SkippedVersionsKey);
            }
            end(QVSUTerminationCompleted);
        } else if (m_selectedUpdate->isAutoUpgradable()) {
            QVSUDebugLog("Starting download from %@", m_selectedUpdate->downloadURL().toString());
            if (m_window) {
                m_window->setProgressDescription(QVSU::localized(QStringLiteral("_progressDescriptionDownloadingUpdate")));
                m_window->downloadStarted();
                m_window->switchToDownloadView();
            }
            ensureSession();
            m_downloadTask = m_session->downloadTask(m_selectedUpdate->downloadURL());
            if (!m_downloadTask) {
                if (m_window)
                    m_window->processingAborted();
                showWindowAlert(QStringLiteral("noDownloadObject"));
                m_continueAtLine = QVSUDriverStateAfterAlert;
                return;
            }
            m_continueAtLine = QVSUDriverStateDownloaded;
        } else {
            if (m_env.openURL)
                m_env.openURL(m_selectedUpdate->downloadPageURL());
            end(QVSUTerminationCompleted);
        }
        return;
    }
    case QVSUDriverStateDownloaded: {
        if (choice == QVSUChoiceCancel) {
            if (m_downloadTask && m_session)
                m_session->cancel(m_downloadTask);
            m_downloadTask = 0;
            cleanupAfterDownload();
            if (m_window) {
                m_window->processingAborted();
                m_window->switchToPresentationView();
            }
            m_continueAtLine = QVSUDriverStateUserChoice;
        } else if (choice == QVSUChoiceWindowClosed) {
            if (m_downloadTask && m_session)
                m_session->cancel(m_downloadTask);
            m_downloadTask = 0;
            end(QVSUTerminationCancelled);
        } else if (error) {
            showWindowAlert(QStringLiteral("errorAlert"), {error->localizedDescription()});
            m_continueAtLine = QVSUDriverStateAfterAlert;
        } else {
            if (m_window) {
                m_window->unpackStarted();
                m_window->setProgressDescription(QVSU::localized(QStringLiteral("_progressDescriptionCheckingDigitalSignature")));
            }
            if (!signatureIsValid()) {
                if (m_window)
                    m_window->processingAborted();
                showWindowAlert(QStringLiteral("signatureError"));
                m_continueAtLine = QVSUDriverStateAfterAlert;
                return;
            }
            if (m_window)
                m_window->setProgressDescription(QVSU::localized(QStringLiteral("_progressDescriptionUnpackingArchive")));
            m_unarchiver = QVSUUnarchiver::unarchiverWithPackagePath(m_downloadedFile, this);
            if (!m_unarchiver) {
                showWindowAlert(QStringLiteral("unsupportedArchiveFormat"));
                m_continueAtLine = QVSUDriverStateAfterAlert;
                return;
            }
            m_continueAtLine = QVSUDriverStateUnarchived;
            m_unarchiver->start();
        }
        return;
    }
    case QVSUDriverStateUnarchived: {
        if (choice == QVSUChoiceCancel) {
            cleanupAfterDownload();
            if (m_window) {
                m_window->processingAborted();
                m_window->switchToPresentationView();
            }
            m_continueAtLine = QVSUDriverStateUserChoice;
        } else if (choice == QVSUChoiceWindowClosed) {
            end(QVSUTerminationCancelled);
        } else if (error) {
            showWindowAlert(QStringLiteral("errorAlert"), {error->localizedDescription()});
            m_continueAtLine = QVSUDriverStateAfterAlert;
        } else if (!m_unarchiver || m_unarchiver->unarchivedContentPath().isEmpty()) {
            showWindowAlert(QStringLiteral("unexpectedUnarchivingError"));
            m_continueAtLine = QVSUDriverStateAfterAlert;
        } else {
            if (m_window) {
                m_window->setProgressDescription(QVSU::localized(QStringLiteral("_progressDescriptionReadyForInstallation")));
                m_window->offerInstallationWithMechanism(m_selectedUpdate->installationMechanism());
            }
            m_continueAtLine = QVSUDriverStateInstall;
        }
        return;
    }
    case QVSUDriverStateInstall:
        install(event);
        return;
    case QVSUDriverStateOpenConsole:
        if (m_env.openConsole)
            m_env.openConsole();
        [[fallthrough]];
    case QVSUDriverStateAfterAlert:
        cleanupAfterDownload();
        if (choice == QVSUChoiceWindowClosed) {
            end(QVSUTerminationAfterAlert);
            return;
        }
        if (m_window)
            m_window->switchToPresentationView();
        m_continueAtLine = QVSUDriverStateUserChoice;
        return;
    case QVSUDriverStateFinished:
        if (choice == QVSUChoiceWindowClosed)
            end(QVSUTerminationCompleted);
        return;
    default:
        return;
    }
}

void QVSUDriver::install(const Event& event)
{
    const int choice = event.choice.value_or(QVSUChoiceSkipThisVersion);
    if (choice == QVSUChoiceProceed) {
        const QString object = m_selectedUpdate->installationObject();
        const QString content = m_unarchiver ? m_unarchiver->unarchivedContentPath() : QString();
        const QString objectPath = content + QLatin1Char('/') + object;
        if (m_selectedUpdate->installationMechanism() == QVSUInstallationMechanismInstaller) {
            if (!QVSUIsSafeRelativePath(object) || !runInstaller(objectPath)) {
                showWindowAlert(QStringLiteral("cannotLaunchInstaller"), {objectPath});
                m_continueAtLine = QVSUDriverStateAfterAlert;
                return;
            }
        } else {
            auto bundle = NS::Bundle::mainBundle();
            const QString installed = bundle ? bundle->bundlePath() : QString();
            const QString newName = QFileInfo(objectPath).fileName();
            const QString installedName = QFileInfo(installed).fileName();
            if (newName != installedName) {
                showWindowAlert(QStringLiteral("bundleNameMismatch"), {newName, installedName});
                m_continueAtLine = QVSUDriverStateAfterAlert;
                return;
            }
            if (!QVSUIsSafeRelativePath(object) || !installFileOverPath(objectPath, installed)) {
                showWindowAlert(QStringLiteral("errorCopyingOverSelf"), {objectPath, installed});
                m_continueAtLine = QVSUDriverStateOpenConsole;
                return;
            }
        }
    }
    if (m_unarchiver) {
        m_unarchiver->invalidate();
        m_unarchiver.reset();
    }
    if (choice == QVSUChoiceWindowClosed)
        end(QVSUTerminationCompleted);
    else
        m_continueAtLine = QVSUDriverStateFinished;
}

bool QVSUDriver::runInstaller(const QString& objectPath)
{
    const QString executable = objectPath + QStringLiteral("/Contents/MacOS/") + QFileInfo(objectPath).completeBaseName();
    QVSUDebugLog("Launching installer: %@", executable);
    if (m_window)
        m_window->orderOut();
    if (!QFileInfo(executable).isExecutable() || !m_env.runInstaller ||
        !m_env.runInstaller(executable, {QStringLiteral("-startedBySoftwareUpdate"), QStringLiteral("YES")}))
        return false;
    if (m_env.terminateApplication)
        m_env.terminateApplication();
    QVSUDebugLog("Installer terminated, we quit as well");
    return true;
}

QString QVSUDriver::temporarySiblingPath(const QString& installed, const QString& source)
{
    QString tag;
    QVariantMap info = NS::PropertyList::readFile(source + QStringLiteral("/Contents/Info.plist")).toMap();
    QVariant version = info.value(QStringLiteral("CFBundleVersion"));
    if (QFileInfo(source).isDir() && version.isValid()) {
        static const QRegularExpression edges(QStringLiteral("^[^\\p{L}\\p{N}.\\-()\\[\\]#:,]+|[^\\p{L}\\p{N}.\\-()\\[\\]#:,]+$"));
        tag = version.toString().remove(edges);
        tag.replace(QLatin1Char('/'), QLatin1Char('_'));
    } else {
        tag = source == installed ? QStringLiteral("old") : QStringLiteral("new");
    }
    QFileInfo info2(installed);
    QString base = info2.path() + QLatin1Char('/') + info2.completeBaseName();
    QString extension = info2.suffix();
    return base + QLatin1Char('.') + tag + QLatin1Char('-') + hex8(timeTag()) + QLatin1Char('.') + extension;
}

bool QVSUDriver::installFileOverPath(const QString& newPath, const QString& installed)
{
    const QString tempNew = temporarySiblingPath(installed, newPath);
    const QString tempOld = temporarySiblingPath(installed, installed);
    struct stat st {};
    if (lstat(QFile::encodeName(installed).constData(), &st) != 0) {
        int e = errno;
        QVSULog("Cannot replace %@ because not found: Unix error %d (%s)", installed, e, strerror(e));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        QVSULog("Target %@ is not a directory, Unix mode is 0%o", installed, unsigned(st.st_mode));
        return false;
    }
    const uid_t owner = st.st_uid;
    const gid_t group = st.st_gid;
    if (QFileInfo::exists(tempNew) || QFileInfo(tempNew).isSymLink()) {
        QVSULog("Temporary path for new app already exists, aborting: %@", tempNew);
        return false;
    }
    if (QFileInfo::exists(tempOld) || QFileInfo(tempOld).isSymLink()) {
        QVSULog("Temporary path for old app already exists, aborting: %@", tempOld);
        return false;
    }
    std::unique_ptr<QVSUShell> shell = m_env.makeShell ? m_env.makeShell() : QVSUMakeProcessShell();
    shell->setVariable(QStringLiteral("QVSU_NEW_APP"), newPath);
    shell->setVariable(QStringLiteral("QVSU_APP"), installed);
    shell->setVariable(QStringLiteral("QVSU_TEMP_PATH"), tempNew);
    shell->setVariable(QStringLiteral("QVSU_OLD_APP_TEMP_PATH"), tempOld);

    static const QString copyScript = QStringLiteral(
        "/bin/mv -f \"$QVSU_NEW_APP\" \"$QVSU_TEMP_PATH\" 2>/dev/null\n"
        "if [ ! -d \"$QVSU_TEMP_PATH\" ]; then\n"
        "    /bin/mkdir \"$QVSU_TEMP_PATH\" && /bin/cp -a \"$QVSU_NEW_APP/.\" \"$QVSU_TEMP_PATH\" 2>&1\n"
        "else\n"
        "    exit 0\n"
        "fi");

    if (owner != getuid()) {
        if (!shell->requestRoot()) {
            QVSULog("Could not authorize for root access");
            return false;
        }
    }
    if (!shell->run(copyScript)) {
        bool failed = true;
        if (!shell->usesRoot()) {
            // A copy the user began is taken away before root is asked: a refusal leaves nothing behind.
            shell->run(QStringLiteral("/bin/rm -rf \"$QVSU_TEMP_PATH\" 2>&1"));
            if (!shell->requestRoot()) {
                QVSULog("Could not authorize for root access");
                return false;
            }
            failed = !shell->run(copyScript);
        }
        if (failed) {
            QVSULog("Error moving or copying %@ to %@: %@", newPath, tempNew, shell->lastOutput());
            return false;
        }
    }
    if (m_delegate)
        m_delegate->willReplaceApplication(this, installed, tempNew);
    if (shell->usesRoot()) {
        // The new copy belongs to the owner of the installed one (user and group).
        const QString chown = QStringLiteral("/bin/chown -R %1:%2 \"$QVSU_TEMP_PATH\" 2>&1").arg(owner).arg(group);
        if (!shell->run(chown))
            QVSULog("Error running chown -R %d:%d %@: %@", int(owner), int(group), installed, shell->lastOutput());
    }
    if (!shell->run(QStringLiteral("/bin/mv -f \"$QVSU_APP\" \"$QVSU_OLD_APP_TEMP_PATH\" 2>&1"))) {
        QVSULog("Error renaming old version %@ to %@: %@", installed, tempOld, shell->lastOutput());
        return false;
    }
    if (!shell->run(QStringLiteral("/bin/mv -f \"$QVSU_TEMP_PATH\" \"$QVSU_APP\" 2>&1"))) {
        QVSULog("Error renaming new version %@ to %@: %@", tempNew, installed, shell->lastOutput());
        return false;
    }
    if (!shell->run(QStringLiteral("/bin/rm -rf \"$QVSU_OLD_APP_TEMP_PATH\" 2>&1"))) {
        QVSULog("Error deleting old version %@: %@", tempOld, shell->lastOutput());
        QVSULog("Moving to move to /tmp/");
        if (!shell->run(QStringLiteral("/bin/mv \"$QVSU_OLD_APP_TEMP_PATH\" /tmp/ 2>&1")))
            QVSULog("Error moving old version to /tmp/: %@", shell->lastOutput());
    }
    if (m_env.relaunch)
        m_env.relaunch(installed);
    if (m_env.terminateApplication)
        m_env.terminateApplication();
    QVSUDebugLog("Terminating in order to allow relaunch");
    return true;
}

QByteArray QVSUDriver::signatureCheckPublicKeyData() const
{
    auto bundle = NS::Bundle::mainBundle();
    if (!bundle)
        return {};
    QString path = bundle->pathForResource(QStringLiteral("QVSoftwareUpdatePublicKey"), QStringLiteral("pem"));
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool QVSUDriver::signatureIsValid() const
{
    QString signature = m_selectedUpdate ? m_selectedUpdate->downloadSignature() : QString();
    if (signature.isNull()) {
        QVSULog("Signature check: No signature found in update description.");
        return false;
    }
    QByteArray key = signatureCheckPublicKeyData();
    if (key.isEmpty()) {
        QVSULog("Signature check: No public signature key in application bundle.");
        return false;
    }
    if (m_downloadedFile.isEmpty()) {
        QVSULog("Signature check: No file to check was downloaded.");
        return false;
    }
    return QVSUVerifyFileSignature(m_downloadedFile, key, signature);
}

QString QVSUDriver::registrableDomain(const QUrl& url)
{
    QStringList labels = url.host().split(QLatin1Char('.'));
    if (labels.size() < 2)
        return QString();
    return labels[labels.size() - 2] + QLatin1Char('.') + labels.last();
}

// --- session events ----------------------------------------------------------------------------------------

void QVSUDriver::didReceiveResponse(QVSUTaskID task)
{
    if (task == m_feedTask && m_feedTask)
        m_feedData.clear();
}

void QVSUDriver::didReceiveData(QVSUTaskID task, const QByteArray& data)
{
    if (task == m_feedTask && m_feedTask)
        m_feedData.append(data);
}

void QVSUDriver::didWriteData(QVSUTaskID task, qint64 written, qint64 expected)
{
    if (task == m_downloadTask && m_downloadTask && m_window)
        m_window->downloadProgress(written, expected);
}

void QVSUDriver::didFinishDownloading(QVSUTaskID task, const QString& temporaryFile, const QUrl& finalURL)
{
    if (task != m_downloadTask || !m_downloadTask || !m_selectedUpdate)
        return;
    QString name = NS::format("%@-%@-%@", bundleName(), m_selectedUpdate->version().versionNumber(), hex8(timeTag()));
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    name = safeComponent(name, QStringLiteral("download"));
    QString base = m_env.temporaryDirectory.isEmpty() ? QDir::tempPath() : m_env.temporaryDirectory;
    QString folder = base + QLatin1Char('/') + name;
    QVSUDebugLog("Moving downloaded file to directory %@", folder);
    if (!QDir().mkpath(folder)) {
        QVSUAlert alert;
        alert.messageText = localizedAlertText(QStringLiteral("errorCreatingDir"), QStringLiteral("_message"), {folder});
        alert.informativeText = localizedAlertText(QStringLiteral("errorCreatingDir"), QStringLiteral("_info"), {folder});
        for (const char* b : {"_button1", "_button2", "_button3"}) {
            QString t = localizedAlertText(QStringLiteral("errorCreatingDir"), QLatin1String(b), {folder});
            if (!t.isEmpty())
                alert.buttons << t;
        }
        runAlert(alert, nullptr);
        return;
    }
    QString target = folder + QLatin1Char('/') + safeComponent(finalURL.fileName(), QStringLiteral("download"));
    if (QFile::rename(temporaryFile, target)) {
        m_downloadedFile = target;
        deferDispatch(Event{});
    } else {
        deferDispatch(Event{.downloadError = NS::Error::errorWithDomain(
                           NS::CocoaErrorDomain, 516,
                           {{NS::LocalizedDescriptionKey, QStringLiteral("The downloaded file could not be moved to %1.").arg(folder)}})});
    }
}

void QVSUDriver::didComplete(QVSUTaskID task, const NS::Ref<NS::Error>& error)
{
    // Events of tasks that are no longer current are dropped.
    if (!task || (task != m_feedTask && task != m_downloadTask))
        return;
    if (error) {
        if (task == m_downloadTask)
            m_downloadTask = 0;
        deferDispatch(Event{.downloadError = error});
    } else if (task == m_feedTask) {
        deferDispatch(Event{});
    }
}

bool QVSUDriver::willPerformRedirect(QVSUTaskID task, const QUrl& newURL)
{
    if (!task || (task != m_feedTask && task != m_downloadTask))
        return false;
    const QString newDomain = registrableDomain(newURL);
    const QString feedDomain = registrableDomain(m_feedURL);
    const bool keepsTransportSecurity = m_feedURL.scheme() != QLatin1String("https") || newURL.scheme() == QLatin1String("https");
    if (!newDomain.isEmpty() && !feedDomain.isEmpty() && newDomain.compare(feedDomain, Qt::CaseInsensitive) == 0 &&
        keepsTransportSecurity)
        return true;

    QStringList options = {QVSU::localized(QStringLiteral("_badDomainNameAlertCancelButtonTitle"))};
    if (m_websiteURL.isValid() && !m_websiteURL.isEmpty())
        options << QVSU::localized(QStringLiteral("_badDomainNameAlertVisitWebsiteButtonTitle"));
    auto error = NS::Error::errorWithDomain(
        NS::URLErrorDomain, QVSUURLErrorUnsupportedURL,
        {{NS::LocalizedDescriptionKey, NS::format(QVSU::localized(QStringLiteral("_badDomainNameAlertMessageFormat %@")), newURL.host())},
         {NS::LocalizedRecoverySuggestionErrorKey,
          NS::format(QVSU::localized(QStringLiteral("_badDomainNameAlertInfoFormat %@ %@")), bundleName(), feedDomain)},
         {NS::LocalizedRecoveryOptionsErrorKey, options}});
    auto handler = [open = m_env.openURL, website = m_websiteURL](int response) {
        if (response == 1001 && open && website.isValid() && !website.isEmpty())
            open(website);
    };
    // The task ends here without a completion; the refusal is handled after the session's call returns.
    if (task == m_downloadTask)
        m_downloadTask = 0;
    else
        m_feedTask = 0;
    deferDispatch(Event{.downloadError = error, .errorAlertCompletionHandler = handler});
    return false;
}

void QVSUDriver::deferDispatch(Event event)
{
    auto alive = std::weak_ptr<int>(m_alive);
    const int state = m_continueAtLine;
    NS::RunLoop::main()->perform({NS::RunLoopCommonModes}, [this, alive, state, event = std::move(event)] {
        if (alive.expired() || m_continueAtLine != state)
            return;
        dispatch(event);
    });
}

void QVSUDriver::unarchiverFinishedWithError(QVSUUnarchiver* unarchiver, const NS::Ref<NS::Error>& error)
{
    if (unarchiver != m_unarchiver.get())
        return;
    Event event;
    event.downloadError = error;
    dispatch(event);
}
