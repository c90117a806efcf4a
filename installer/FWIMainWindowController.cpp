#include "FWIMainWindowController.h"

#include "FWILog.h"
#include "FWISystem.h"
#include "appkit/Alert.h"
#include "appkit/Color.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"
#include "foundation/Bundle.h"
#include "foundation/Format.h"

#include <cmath>

// --- Pure helpers --------------------------------------------------------------------------------------------------

FWILinkedText FWIResolveLinkMarkup(const QString& markup)
{
    // A link is "{", a text without braces, "|", an address without braces, "}"; anything else stays as it is.
    FWILinkedText result;
    qsizetype i = 0;
    while (i < markup.size()) {
        const qsizetype open = markup.indexOf(QLatin1Char('{'), i);
        if (open < 0) {
            result.text += markup.mid(i);
            break;
        }
        result.text += markup.mid(i, open - i);
        qsizetype bar = -1, close = -1;
        for (qsizetype j = open + 1; j < markup.size(); ++j) {
            const QChar c = markup.at(j);
            if (c == QLatin1Char('{') || (c == QLatin1Char('}') && bar < 0))
                break;
            if (c == QLatin1Char('|') && bar < 0) {
                bar = j;
            } else if (c == QLatin1Char('}')) {
                close = j;
                break;
            }
        }
        if (bar < 0 || close < 0) {
            result.text += QLatin1Char('{');
            i = open + 1;
            continue;
        }
        const QString label = markup.mid(open + 1, bar - open - 1);
        const QString address = markup.mid(bar + 1, close - bar - 1);
        result.links.push_back({result.text.size(), label.size(), QUrl(address)});
        result.text += label;
        i = close + 1;
    }
    return result;
}

FWIButtonRow FWIRetryButtonLayout(double superviewWidth, double continueWidth, double retryWidth, bool retryVisible)
{
    FWIButtonRow row;
    if (!retryVisible) {
        row.continueWidth = continueWidth;
        row.continueX = std::round(superviewWidth / 2 - continueWidth / 2);
        row.retryWidth = retryWidth;
        return row;
    }
    const double w = std::max(continueWidth, retryWidth);
    row.retryWidth = row.continueWidth = w;
    row.retryX = std::round(superviewWidth / 2 - w);
    row.continueX = row.retryX + w;
    return row;
}

std::pair<double, double> FWIResizingButtonFrame(double x, double width, double oldTitleWidth, double newTitleWidth)
{
    const double centre = x + std::round(width / 2);
    const double margin = width - oldTitleWidth;
    const double newWidth = newTitleWidth + margin;
    return {centre - std::round(newWidth / 2), newWidth};
}

// --- The controller ----------------------------------------------------------------------------------------------

namespace {

int runAlert(const QString& message, const QString& informative, const QStringList& buttons, const QString& table = QString())
{
    auto alert = NS::make<NS::Alert>();
    alert->setMessageText(FWILocalizedString(message, table));
    if (!informative.isEmpty())
        alert->setInformativeText(informative);
    for (const QString& b : buttons)
        alert->addButtonWithTitle(FWILocalizedString(b, table));
    return int(alert->runModal() - NS::ModalResponseCode::AlertFirstButton);
}

} // namespace

FWIMainWindowController::FWIMainWindowController(Hooks hooks) : m_hooks(std::move(hooks))
{
    m_isUninstaller = FWISystem::shared().bundleIdentifier().endsWith(QLatin1String("Uninstaller"));
    FWIResetLog();
    m_installer.setDelegate(this);
    m_installType = FreshInstall;
    if (!m_isUninstaller)
        detectInstallType();
    setStatus(0);
    if (!m_isUninstaller && !allowsContinuing())
        m_resultImage = QStringLiteral("Failure");
}

FWIMainWindowController::~FWIMainWindowController()
{
    *m_alive = false;
    m_installer.setDelegate(nullptr);
}

void FWIMainWindowController::detectInstallType()
{
    FWISystem& system = FWISystem::shared();
    const int v = FWIInstaller::systemVersionNumber();
    m_currentOSVersion = QStringLiteral("%1.%2.%3").arg(v / 1000000).arg((v / 1000) % 1000).arg(v % 1000);
    m_isKernelVersionCompatible = true;
    if (v > 10009999) {
        const int major = system.kernelMajorVersion();
        m_isKernelVersionCompatible = major >= 10 && major <= 16;
    }
    if (v <= 10009999) {
        m_installType = OSTooOld;
    } else if (!m_isKernelVersionCompatible) {
        m_installType = OSTooNew;
    } else if (system.isOutdated()) {
        m_installType = Outdated;
    } else if (!system.kernelFileIsPresent()) {
        m_installType = KernelMissing;
    } else if (!system.kernelHostIsRunning()) {
        m_installType = KernelHostNotRunning;
    } else {
        const std::optional<int> ownBuild = m_installer.installerBundleVersion(&m_installerVersionError);
        const int mine = ownBuild.value_or(0);
        QStringList unreadable;
        const QMap<int, QString> installed = m_installer.installedVersions(&unreadable);
        if (!ownBuild) {
            m_installType = InstallerVersionUnreadable;
            FWILog(FWILogError, QStringLiteral("This installer's version cannot be read: %@"), m_installerVersionError);
        } else if (!unreadable.isEmpty()) {
            // Something of unknown version is installed: replaced like several versions would be.
            m_installType = SeveralVersions;
            FWILog(FWILogInfo, QStringLiteral("Installation mode: Installed version unknown"));
            m_installer.setShouldActivatePermissiveMode(true);
        } else if (installed.isEmpty()) {
            m_installType = FreshInstall;
            FWILog(FWILogInfo, QStringLiteral("Installation mode: Fresh Install"));
            m_installer.setShouldActivatePermissiveMode(true);
        } else if (installed.size() == 1) {
            const int b = installed.firstKey();
            if (b < mine) {
                m_installType = Upgrade;
                if (b <= 3828) {
                    FWILog(FWILogInfo, QStringLiteral("Installation mode: Upgrade from previous major version"));
                    m_installer.setShouldActivatePermissiveMode(true);
                } else {
                    FWILog(FWILogInfo, QStringLiteral("Installation mode: Upgrade from previous version"));
                }
            } else if (b > mine) {
                m_installType = Downgrade;
                FWILog(FWILogInfo, QStringLiteral("Installation mode: Downgrade from newer version"));
            } else {
                m_installType = Reinstall;
                FWILog(FWILogInfo, QStringLiteral("Installation mode: Reinstall of same version"));
            }
        } else {
            m_installType = SeveralVersions;
            FWILog(FWILogInfo, QStringLiteral("Installation mode: Multiple versions installed"));
            m_installer.setShouldActivatePermissiveMode(true);
        }
    }
    FWIComponent::setShowFWCOnNextBoot(m_installType == FreshInstall);
}

QString FWIMainWindowController::windowTitle() const
{
    return FWILocalizedString(m_isUninstaller ? QStringLiteral("UninstallerWindowTitle") : QStringLiteral("InstallerWindowTitle"));
}

QString FWIMainWindowController::licenseFilePath() const
{
    // The main bundle's resource (its localized folders first), else the file among the installer's resources.
    const auto bundle = NS::Bundle::mainBundle();
    const QString localized = bundle ? bundle->pathForResource(QStringLiteral("License Agreement"), QStringLiteral("rtf")) : QString();
    return !localized.isEmpty() ? localized : FWISystem::shared().resourcesPath() + QStringLiteral("/License Agreement.rtf");
}

void FWIMainWindowController::setStatus(int status)
{
    const bool start = status == 2;
    if (start) {
        const int sessions = m_installer.numberOfConcurrentLogins();
        if (!m_allowConcurrentLoginSessions && sessions > 1) {
            const QString informative = sessions == 2
                ? FWILocalizedString(QStringLiteral("_otherUsersAreLoggedInAlertInformativeTextSingular"))
                : NS::format(FWILocalizedString(QStringLiteral("_otherUsersAreLoggedInAlertInformativeTextFormat %d")), sessions - 1);
            const int choice = runAlert(QStringLiteral("_otherUsersAreLoggedInAlertMessageText"), informative,
                                        {QStringLiteral("_otherUsersAreLoggedInAlertOKButtonTitle"),
                                         QStringLiteral("_otherUsersAreLoggedInAlertContinueAnywayButtonTitle")});
            if (choice == 1) {
                m_allowConcurrentLoginSessions = true;
                setStatus(2);
            }
            return;
        }
        if (!m_installer.authorize()) {
            runAlert(m_isUninstaller ? QStringLiteral("_needRootAccessForUninstallAlertMessageText")
                                     : QStringLiteral("_needRootAccessForInstallAlertMessageText"),
                     QString(), {QStringLiteral("_needRootAccessAlertOKButtonTitle")});
            return;
        }
    }
    m_allowConcurrentLoginSessions = false;
    m_status = status;
    m_checkboxVisible = false;
    switch (status) {
    case 0:
        m_topPage = TopPage::Installer;
        m_lowerPage = LowerPage::Info;
        m_checkboxVisible = m_isUninstaller;
        m_retryVisible = false;
        break;
    case 1:
        m_topPage = TopPage::License;
        m_retryVisible = false;
        break;
    case 2:
        m_topPage = TopPage::Installer;
        m_lowerPage = LowerPage::Progress;
        m_retryVisible = false;
        break;
    default:
        m_topPage = TopPage::Installer;
        m_lowerPage = LowerPage::Info;
        m_retryVisible = !m_didSucceed;
        break;
    }
    // The run starts once the page shows it, so that its first reports land on the progress page.
    if (start) {
        if (m_isUninstaller) {
            m_installer.setAlsoRemoveSettings(m_checkboxState);
            m_installer.startUninstall();
        } else {
            m_installer.startInstall();
        }
    }
}

QString FWIMainWindowController::continueButtonTitle() const
{
    if (m_status >= 3 && !m_didSucceed)
        return FWILocalizedString(QStringLiteral("Open Log"));
    // A dry run installed nothing: there is nothing to restart for, only the program to quit.
    if (m_status >= 3)
        return FWILocalizedString(m_installer.debugMode() ? QStringLiteral("Quit") : QStringLiteral("Restart Now"));
    return FWILocalizedString(allowsContinuing() ? QStringLiteral("Continue") : QStringLiteral("Quit"));
}

QString FWIMainWindowController::greeting() const
{
    const QString subject = m_installer.installedSubjectNameWithVersion();
    switch (m_installType) {
    case OSTooOld:
        return NS::format(FWILocalizedString(QStringLiteral("OSTooOldForThisVersion %@")), m_currentOSVersion);
    case OSTooNew:
        return NS::format(FWILocalizedString(QStringLiteral("OSTooNewForThisVersion %@")), m_currentOSVersion);
    case Outdated:
        return NS::format(FWILocalizedString(QStringLiteral("ThisVersionIsOutdated")), subject);
    case KernelMissing:
        return NS::format(FWILocalizedString(QStringLiteral("MachKernelMissing")), subject);
    case KernelHostNotRunning:
        return NS::format(FWILocalizedString(QStringLiteral("kextdNotRunning")), subject);
    case FreshInstall:
        return NS::format(FWILocalizedString(QStringLiteral("InstallFromScratchGreeting %@")), subject);
    case Upgrade:
        return NS::format(FWILocalizedString(QStringLiteral("InstallNewerGreeting %@")), subject);
    case Reinstall:
        return NS::format(FWILocalizedString(QStringLiteral("InstallSameGreeting %@")), subject);
    case InstallerVersionUnreadable:
        return NS::format(FWILocalizedString(QStringLiteral("InstallerVersionUnreadable %@")), m_installerVersionError);
    default:
        return NS::format(FWILocalizedString(QStringLiteral("InstallOtherGreeting %@")), subject);
    }
}

FWILinkedText FWIMainWindowController::infoString() const
{
    QString text;
    if (m_status == 0) {
        text = m_isUninstaller ? FWILocalizedString(QStringLiteral("UninstallerGreeting")) : greeting();
    } else if (m_status >= 3 && m_didSucceed && m_installer.debugMode()) {
        text = FWILocalizedString(m_isUninstaller ? QStringLiteral("RemovalDryRunCompleted") : QStringLiteral("InstallationDryRunCompleted"));
    } else if (m_status >= 3) {
        if (m_isUninstaller)
            text = FWILocalizedString(m_didSucceed ? QStringLiteral("RemovalCompletedWithSuccess") : QStringLiteral("RemovalCompletedWithErrorInLog"));
        else
            text = FWILocalizedString(m_didSucceed ? QStringLiteral("InstallationCompletedWithSuccess") : QStringLiteral("InstallationCompletedWithErrorInLog"));
    }
    return FWIResolveLinkMarkup(text);
}

bool FWIMainWindowController::infoStringIsRed() const
{
    return !allowsContinuing() || (m_status == 3 && !m_installer.didSucceed());
}

NS::Ref<NS::AttributedString> FWIMainWindowController::infoAttributedString(const NS::Ref<NS::Font>& font) const
{
    const FWILinkedText info = infoString();
    auto paragraph = NS::make<NS::MutableParagraphStyle>();
    paragraph->setAlignment(NS::TextAlignment::Center);
    const NS::Ref<NS::Color> colour = infoStringIsRed() ? NS::Color::colorWithCalibratedRed(0.7, 0.13, 0.11, 1.0)
                                                        : NS::Color::controlTextColor();
    auto text = NS::make<NS::MutableAttributedString>(
        info.text, QVariantMap{{NS::ParagraphStyleAttributeName, NS::wrap(NS::Ref<NS::ParagraphStyle>(paragraph))},
                               {NS::FontAttributeName, NS::wrap(font)},
                               {NS::ForegroundColorAttributeName, NS::wrap(colour)}});
    for (const FWILinkedText::Link& link : info.links) {
        if (link.length == 0)
            continue;
        const NS::Range range{quint64(link.location), quint64(link.length)};
        text->addAttribute(NS::LinkAttributeName, link.url, range);
        text->addAttribute(NS::ForegroundColorAttributeName, NS::wrap(NS::Color::blueColor()), range);
        text->addAttribute(NS::UnderlineStyleAttributeName, 1, range);
    }
    return text;
}

void FWIMainWindowController::continueButtonAction()
{
    if (m_hooks.controlAndOptionHeld && m_hooks.controlAndOptionHeld())
        m_installer.setLogCommandExecution(true);
    if (m_status == 3 || m_status == 4) {
        if (!m_didSucceed) {
            if (m_hooks.showLogWindow)
                m_hooks.showLogWindow();
            return;
        }
        m_continueEnabled = false;
        if (m_installer.debugMode()) {
            setStatus(4);
            if (m_hooks.terminate)
                m_hooks.terminate();
        } else {
            FWIRestartComputer();
            setStatus(4);
        }
        return;
    }
    if (m_status == 1) {
        setStatus(2);
        return;
    }
    if (m_status == 0) {
        if (!allowsContinuing()) {
            if (m_hooks.terminate)
                m_hooks.terminate();
            return;
        }
        const int choice = runAlert(m_isUninstaller ? QStringLiteral("RebootOnUninstallAlertMessage") : QStringLiteral("RebootOnInstallAlertMessage"),
                                    QString(), {QStringLiteral("RebootInfoAlertOKButton"), QStringLiteral("RebootInfoAlertCancelButton")});
        if (choice == 0)
            setStatus(m_isUninstaller ? 2 : 1);
    }
}

void FWIMainWindowController::retryButtonAction()
{
    FWILog(FWILogInfo, QStringLiteral("======================================================="));
    FWILog(FWILogInfo, QStringLiteral("Retry..."));
    setStatus(2);
    if (m_status == 2)
        m_resultImage.clear();
}

void FWIMainWindowController::declineLicenseAction()
{
    const int choice = runAlert(QStringLiteral("_mustAcceptLicenseAgreementAlertMessageText"), QString(),
                                {QStringLiteral("_mustAcceptLicenseAgreementAlertOKButtonTitle"),
                                 QStringLiteral("_mustAcceptLicenseAgreementAlertQuitButtonTitle")});
    if (choice == 1 && m_hooks.terminate)
        m_hooks.terminate();
}

void FWIMainWindowController::installerProgress(double progress, const QString& operation)
{
    if (progress != m_progress)
        m_progress = progress;
    if (operation != m_progressString)
        m_progressString = operation;
}

void FWIMainWindowController::installerDidFinish(FWIInstaller* installer)
{
    if (installer->didSucceed() && m_hooks.after) {
        std::weak_ptr<bool> alive = m_alive;
        m_hooks.after(1.0, [this, alive] {
            if (alive.lock())
                showResult();
        });
    } else {
        showResult();
    }
}

void FWIMainWindowController::showResult()
{
    m_didSucceed = m_installer.didSucceed();
    m_haveMessageInLog = m_installer.haveMessageInLog();
    setStatus(3);
    if (m_hooks.requestUserAttention)
        m_hooks.requestUserAttention();
    if (!m_isUninstaller) {
        if (m_didSucceed) {
            m_resultImage = QStringLiteral("Success");
            if (m_hooks.playSystemSound)
                m_hooks.playSystemSound(22);
        } else {
            m_resultImage = QStringLiteral("Failure");
        }
    }
}

bool FWIMainWindowController::shouldShowShutdownSheet() const
{
    // After a dry run nothing waits for a restart.
    return m_status == 3 && !m_isShowingShutdownSheet && !m_willPowerOff && !m_installer.debugMode();
}

void FWIMainWindowController::showShutdownSheet()
{
    if (!shouldShowShutdownSheet())
        return;
    m_isShowingShutdownSheet = true;
    QStringList buttons{QStringLiteral("Restart"), QStringLiteral("Shut Down")};
    if (!m_didSucceed)
        buttons << QStringLiteral("Cancel");
    const int choice = runAlert(m_isUninstaller ? QStringLiteral("To complete the uninstallation, you must restart or shut down now.")
                                                : QStringLiteral("To complete the installation, you must restart or shut down now."),
                                QString(), buttons, QStringLiteral("MainWindow"));
    if (choice == 0 || choice == 1) {
        if (choice == 0)
            FWIRestartComputer();
        else
            FWIShutDownComputer();
        m_shutdownSheetFinished = true;
        setStatus(4);
    } else {
        m_isShowingShutdownSheet = false;
    }
}

bool FWIMainWindowController::mayTerminate() const
{
    if (m_status == 3)
        return m_shutdownSheetFinished || !m_isShowingShutdownSheet;
    return m_status != 2;
}

void FWIMainWindowController::workspaceWillPowerOff()
{
    if (m_status == 3)
        m_willPowerOff = true;
}
