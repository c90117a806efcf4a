#include "QVSUWindowController.h"

#include "QVSULog.h"
#include "QVSUWindowViews.h"

#include "foundation/Format.h"
#include "foundation/UserDefaults.h"

#include <cmath>

QString QVSUFormatByteCount(qint64 bytes)
{
    if (bytes < 0)
        bytes = 0;
    if (bytes == 1)
        return QStringLiteral("1 byte");
    if (bytes < 1000)
        return QStringLiteral("%1 bytes").arg(bytes);
    const double kb = double(bytes) / 1000.0;
    if (kb < 999.5)
        return QStringLiteral("%1 KB").arg(std::llround(kb));
    const double mb = kb / 1000.0;
    if (mb < 999.95)
        return QStringLiteral("%1 MB").arg(mb, 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(mb / 1000.0, 0, 'f', 2);
}

QVSUWindowController::QVSUWindowController(NS::Ref<QVSUUpdate> update, QVSUDriver* driver)
    : m_update(std::move(update)), m_driver(driver)
{
    switchToPresentationView();
    m_visible = true;
}

QVSUWindowController::~QVSUWindowController()
{
    QVSUDebugLog("Deallocating QVSUWindowController");
    if (m_views)
        m_views->detach();
}

void QVSUWindowController::loadWindow(SessionFactory makeSession)
{
    if (m_views)
        return;
    m_views = NS::make<QVSUWindowViews>(this, std::move(makeSession));
    m_views->load();
}

NS::Ref<QVSUWindowViews> QVSUWindowController::views() const { return m_views; }

bool QVSUWindowController::isInteractive() const { return m_driver && m_driver->isRunningInteractively(); }

void QVSUWindowController::changed()
{
    if (m_views)
        m_views->refresh();
}

QString QVSUWindowController::updateAvailableMessageText() const
{
    return NS::format(QVSU::localized(QStringLiteral("_updateAvailableMessageTextFormat %@")), m_driver ? m_driver->bundleName() : QString());
}

QString QVSUWindowController::updateAvailableInformativeText(QString* warning) const
{
    QStringList paragraphs;
    auto installed = QVSUVersion::installedVersion();
    paragraphs << NS::format(QVSU::localized(QStringLiteral("_updateAvailableInformativeTextFormat %@ %@ %@")),
                             m_driver ? m_driver->bundleName() : QString(), m_update->version().displayName(),
                             installed ? installed->displayName() : QString());
    QString red;
    if (!m_update->isCompatibleWithSystemVersion()) {
        auto system = QVSUVersion::systemVersion();
        auto minimum = m_update->minimumSystemVersion();
        if (minimum && QVSUCompareVersions(system, minimum) < 0)
            red = NS::format(QVSU::localized(QStringLiteral("_updateRequiresNewerOSVersion %@ %@")), minimum->description(),
                             system ? system->description() : QString());
        else
            red = QVSU::localized(QStringLiteral("_updateIncompatibleWithOSVersion"));
        paragraphs << red;
    }
    paragraphs << QVSU::localized(m_update->isAutoUpgradable() ? QStringLiteral("_askToInstallTheUpdate")
                                                               : QStringLiteral("_askToDownloadTheUpdate"));
    if (warning)
        *warning = red;
    return paragraphs.join(QLatin1Char(' '));
}

QString QVSUWindowController::commitButtonTitle() const
{
    return QVSU::localized(m_update->isAutoUpgradable() ? QStringLiteral("_installUpdateButtonTitle")
                                                        : QStringLiteral("_downloadUpdateButtonTitle"));
}

QSize QVSUWindowController::storedPresentationSize() const
{
    if (m_update->releaseNotesURL().isEmpty())
        return {};
    QStringList parts = NS::UserDefaults::standardUserDefaults()->stringForKey(QVSU::WindowSizeKey)
                            .remove(QLatin1Char('{')).remove(QLatin1Char('}')).split(QLatin1Char(','));
    if (parts.size() != 2)
        return {};
    QSize size(qRound(parts[0].trimmed().toDouble()), qRound(parts[1].trimmed().toDouble()));
    return size.width() > 0 && size.height() > 0 ? size : QSize();
}

void QVSUWindowController::windowDidResize(const QSize& presentationSize)
{
    if (m_view != View::Presentation)
        return;
    NS::UserDefaults::standardUserDefaults()->setObject(
        QStringLiteral("{%1, %2}").arg(presentationSize.width()).arg(presentationSize.height()), QVSU::WindowSizeKey);
}

void QVSUWindowController::skipThisUpdate() { m_driver->dialogFinishedWithChoice(QVSUChoiceSkipThisVersion); }
void QVSUWindowController::remindMeLater() { m_driver->dialogFinishedWithChoice(QVSUChoiceRemindLater); }
void QVSUWindowController::doUpdate() { m_driver->dialogFinishedWithChoice(QVSUChoiceProceed); }

void QVSUWindowController::downloadAction()
{
    // The window shows the new state before the driver hears of it: the driver may end the check at once.
    if (m_isShowingAlert) {
        m_isShowingAlert = false;
        changed();
        m_driver->alertDidFinish();
    } else if (m_isWaitingForInstall) {
        if (m_willPerformBundleReplacement) {
            m_description = QVSU::localized(QStringLiteral("_progressDescriptionInstallAndRelaunch"));
            m_progress = Progress::Indeterminate;
            m_actionEnabled = false;
            changed();
        }
        m_driver->startInstaller();
    } else {
        m_driver->cancelDownload();
    }
}

void QVSUWindowController::windowWillClose()
{
    if (m_closed)
        return;
    m_closed = true;
    m_visible = false;
    m_driver->updateWindowWillClose();
}

void QVSUWindowController::close()
{
    m_closed = true; // closed by the driver: no choice goes back
    m_visible = false;
    changed();
}

void QVSUWindowController::downloadStarted()
{
    m_isWaitingForInstall = false;
    m_progress = Progress::Determinate;
    m_progressValue = 0;
    m_actionTitle = QVSU::localized(QStringLiteral("_cancelDownloadButtonTitle"));
    m_actionEnabled = true;
    m_sizeText.clear();
    changed();
}

void QVSUWindowController::downloadProgress(qint64 bytes, qint64 total)
{
    m_downloadSize = bytes;
    if (total < 0) {
        m_progress = Progress::Indeterminate;
        m_sizeText = NS::format(QVSU::localized(QStringLiteral("_progressDescriptionUnknownSize %@")), QVSUFormatByteCount(bytes));
    } else {
        m_sizeText = NS::format(QVSU::localized(QStringLiteral("_progressDescriptionKnownSize %@ %@")), QVSUFormatByteCount(bytes),
                                QVSUFormatByteCount(total));
        m_progress = Progress::Determinate;
        m_progressValue = total > 0 ? double(bytes) / double(total) : 0.0;
    }
    changed();
}

void QVSUWindowController::unpackStarted()
{
    m_progress = Progress::Indeterminate;
    m_sizeText = NS::format(QVSU::localized(QStringLiteral("_progressDescriptionUnknownSize %@")), QVSUFormatByteCount(m_downloadSize));
    m_actionTitle = QVSU::localized(QStringLiteral("_cancelUnpackingButtonTitle"));
    changed();
}

void QVSUWindowController::processingAborted()
{
    if (m_progress == Progress::Indeterminate)
        m_progress = Progress::Stopped;
    changed();
}

void QVSUWindowController::offerInstallationWithMechanism(QVSUInstallationMechanism mechanism)
{
    m_isWaitingForInstall = true;
    m_progress = Progress::Determinate;
    m_progressValue = 1.0;
    m_sizeText.clear();
    m_willPerformBundleReplacement = false;
    if (mechanism == QVSUInstallationMechanismInstaller) {
        m_actionTitle = QVSU::localized(QStringLiteral("_runInstallerButtonTitle"));
    } else if (mechanism == QVSUInstallationMechanismReplaceBundle) {
        m_actionTitle = QVSU::localized(QStringLiteral("_installAndRelaunchButtonTitle"));
        m_willPerformBundleReplacement = true;
    } else {
        m_actionTitle = QVSU::localized(QStringLiteral("_installNowButtonTitle"));
    }
    changed();
}

void QVSUWindowController::switchToDownloadView()
{
    m_title = NS::format(QVSU::localized(QStringLiteral("Updating %@")), m_driver ? m_driver->bundleName() : QString());
    m_isShowingAlert = false;
    m_view = View::Download;
    m_resizable = false;
    changed();
}

void QVSUWindowController::switchToPresentationView()
{
    if (m_view == View::Presentation)
        return;
    m_title = QVSU::localized(QStringLiteral("Software Update"));
    m_view = View::Presentation;
    m_resizable = !m_update->releaseNotesURL().isEmpty();
    changed();
}

void QVSUWindowController::runAlertWithName(const QString& name, const QVariantList& arguments)
{
    processingAborted();
    m_isShowingAlert = true;
    m_alertTitle = QVSUDriver::localizedAlertText(name, QStringLiteral("_message"), arguments);
    m_alertText = QVSUDriver::localizedAlertText(name, QStringLiteral("_info"), arguments);
    m_actionTitle = QVSU::localized(QStringLiteral("_goBackButtonTitle"));
    m_actionEnabled = true;
    changed();
}
