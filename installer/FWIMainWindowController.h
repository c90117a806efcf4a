#pragma once
// The installer's single window, apart from drawing: it owns the FWIInstaller, decides at creation what kind
// of installation this is (fresh, upgrade, reinstall, downgrade, several versions, or why installing is
// impossible), and leads the user through greeting, licence agreement, progress and result. The same
// controller serves the uninstaller (bundle identifier ending in "Uninstaller"), which skips the licence and
// offers a check box for removing the settings too. Questions go out as alerts (NS::Alert, answered by
// NS::ScriptedResponder in tests); a view layer reads the page state from here.

#include "FWIInstaller.h"
#include "appkit/Font.h"
#include "foundation/AttributedString.h"

#include <QColor>
#include <QString>
#include <QUrl>
#include <functional>
#include <vector>

// The information text with its "{text|address}" markup resolved: the text alone, carrying a link.
struct FWILinkedText {
    struct Link {
        qsizetype location = 0;
        qsizetype length = 0;
        QUrl url;
    };
    QString text;
    std::vector<Link> links;
};
FWILinkedText FWIResolveLinkMarkup(const QString& markup);

// Button frames along x: the continue button alone is centred; with the retry button both take the wider
// width and sit side by side, centred, retry first.
struct FWIButtonRow {
    double continueX = 0, continueWidth = 0;
    double retryX = 0, retryWidth = 0;
};
FWIButtonRow FWIRetryButtonLayout(double superviewWidth, double continueWidth, double retryWidth, bool retryVisible);
// A button whose width follows its title: the new frame's x and width, keeping the centre and the margin
// around the title.
std::pair<double, double> FWIResizingButtonFrame(double x, double width, double oldTitleWidth, double newTitleWidth);

class FWIMainWindowController final : public FWIInstallerDelegate {
public:
    enum InstallType : int {
        OSTooOld = 0,
        OSTooNew = 1,
        Outdated = 2,
        KernelMissing = 3,
        KernelHostNotRunning = 4,
        FreshInstall = 5,
        Upgrade = 6,
        Reinstall = 7,
        Downgrade = 8,
        SeveralVersions = 9,
        // This installer's own version cannot be read: it cannot tell an upgrade from a downgrade.
        InstallerVersionUnreadable = 10,
    };
    enum class TopPage { Installer, License };
    enum class LowerPage { Info, Progress };

    // What the controller asks of the application.
    struct Hooks {
        std::function<void()> terminate;
        std::function<void()> showLogWindow;
        std::function<void()> requestUserAttention;
        std::function<void(int sound)> playSystemSound;
        // Whether Control and Option are held now.
        std::function<bool()> controlAndOptionHeld;
        // Runs `block` after `seconds` on the main loop.
        std::function<void(double seconds, std::function<void()> block)> after;
    };

    explicit FWIMainWindowController(Hooks hooks);
    ~FWIMainWindowController() override;

    FWIInstaller& installer() { return m_installer; }
    bool isUninstaller() const { return m_isUninstaller; }
    int installType() const { return m_installType; }
    bool allowsContinuing() const { return m_installType >= FreshInstall && m_installType <= SeveralVersions; }
    QString currentOSVersion() const { return m_currentOSVersion; }
    bool isKernelVersionCompatible() const { return m_isKernelVersionCompatible; }

    int status() const { return m_status; }
    void setStatus(int status);

    // Page state.
    QString windowTitle() const;
    TopPage topPage() const { return m_topPage; }
    LowerPage lowerPage() const { return m_lowerPage; }
    bool isCheckboxVisible() const { return m_checkboxVisible; }
    bool checkboxState() const { return m_checkboxState; }
    void setCheckboxState(bool on) { m_checkboxState = on; }
    bool isRetryButtonVisible() const { return m_retryVisible; }
    QString continueButtonTitle() const;
    bool isContinueButtonEnabled() const { return m_continueEnabled; }
    QString resultImageName() const { return m_resultImage; } // "", "Success" or "Failure"
    QString licenseFilePath() const;
    bool isDebugMode() const { return m_installer.debugMode(); }
    double progress() const { return m_progress; }
    QString progressString() const { return m_progressString; }
    bool didSucceed() const { return m_didSucceed; }
    bool haveMessageInLog() const { return m_haveMessageInLog; }

    // The information text, its links, and whether it is shown in red (the failure colour).
    FWILinkedText infoString() const;
    bool infoStringIsRed() const;
    // The information text as the window shows it, in the field's font: centred, red (calibrated 0.7, 0.13,
    // 0.11) or in the control text colour, links blue and underlined carrying their addresses.
    NS::Ref<NS::AttributedString> infoAttributedString(const NS::Ref<NS::Font>& font) const;
    // The field is selectable (so links can be clicked) exactly when the text has links.
    bool isInfoFieldSelectable() const { return !infoString().links.empty(); }

    // Actions.
    void continueButtonAction();
    void retryButtonAction();
    void declineLicenseAction();

    // Ending.
    bool shouldShowShutdownSheet() const;
    void showShutdownSheet();
    bool mayTerminate() const;
    void workspaceWillPowerOff();

    // FWIInstallerDelegate
    void installerProgress(double progress, const QString& operation) override;
    void installerDidFinish(FWIInstaller* installer) override;

private:
    void detectInstallType();
    QString greeting() const;
    void showResult();

    Hooks m_hooks;
    FWIInstaller m_installer;
    int m_status = -1;
    bool m_isUninstaller = false;
    bool m_allowConcurrentLoginSessions = false;
    bool m_didSucceed = false;
    bool m_haveMessageInLog = false;
    int m_installType = FreshInstall;
    QString m_currentOSVersion;
    QString m_installerVersionError;
    QString m_progressString;
    double m_progress = 0;
    bool m_isKernelVersionCompatible = true;
    bool m_willPowerOff = false;
    bool m_isShowingShutdownSheet = false;
    bool m_shutdownSheetFinished = false;
    TopPage m_topPage = TopPage::Installer;
    LowerPage m_lowerPage = LowerPage::Info;
    bool m_checkboxVisible = false;
    bool m_checkboxState = false;
    bool m_retryVisible = false;
    bool m_continueEnabled = true;
    QString m_resultImage;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
