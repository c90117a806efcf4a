#pragma once
// The update window's logic: what the presentation view says (message, informative text, commit button), what
// the download view shows at each step (description, sizes, progress, action button, in-window alert), which
// view is up, the window's title, whether it is resizable and the size kept across runs. Every user decision
// goes to the driver; the controller decides nothing itself. loadWindow() puts the window on screen
// (QVSUWindowViews, which shows this state after every change); without it tests read the state directly.

#include "QVSUDriver.h"

#include "QVSUURLSession.h"

#include <QSize>
#include <QString>
#include <functional>

// Sizes in the file style with zero-padded fraction digits: "512 bytes", "12 KB", "4.0 MB", "1.25 GB".
QString QVSUFormatByteCount(qint64 bytes);

class QVSUWindowViews;

class QVSUWindowController final : public QVSUDriverWindow {
public:
    enum class View { None, Presentation, Download };
    enum class Progress { Stopped, Determinate, Indeterminate };

    QVSUWindowController(NS::Ref<QVSUUpdate> update, QVSUDriver* driver);
    ~QVSUWindowController() override;
    QVSUWindowController(const QVSUWindowController&) = delete; // the window's views point to this one
    QVSUWindowController& operator=(const QVSUWindowController&) = delete;

    // Makes the window and shows it (key and front when the driver runs interactively, else front only);
    // release notes are fetched through a session `makeSession` makes (none: they are not loaded).
    using SessionFactory = std::function<std::unique_ptr<QVSUURLSession>(QVSUURLSessionDelegate*)>;
    void loadWindow(SessionFactory makeSession);
    NS::Ref<QVSUWindowViews> views() const;
    const NS::Ref<QVSUUpdate>& update() const { return m_update; }
    bool isInteractive() const;

    // Read by the presentation view.
    QString updateAvailableMessageText() const;
    // Paragraphs joined by single blanks; `warning` is the part shown in red (empty when compatible).
    QString updateAvailableInformativeText(QString* warning = nullptr) const;
    QString commitButtonTitle() const;

    // State of the window and the download view.
    View view() const { return m_view; }
    QString title() const { return m_title; }
    bool isResizable() const { return m_resizable; }
    QString progressDescription() const { return m_description; }
    QString sizeText() const { return m_sizeText; }
    Progress progress() const { return m_progress; }
    double progressValue() const { return m_progressValue; }
    QString actionButtonTitle() const { return m_actionTitle; }
    bool isActionButtonEnabled() const { return m_actionEnabled; }
    bool isShowingAlert() const { return m_isShowingAlert; }
    QString alertTitle() const { return m_alertTitle; }
    QString alertText() const { return m_alertText; }
    bool isVisible() const { return m_visible; }
    // The presentation view's size from SoftwareUpdateWindowSize (only with release notes; a zero size is
    // ignored), and storing it after the user resized the window.
    QSize storedPresentationSize() const;
    void windowDidResize(const QSize& presentationSize);

    // Actions of the window's buttons.
    void skipThisUpdate();
    void remindMeLater();
    void doUpdate();
    void downloadAction();
    void windowWillClose();

    // QVSUDriverWindow
    void setProgressDescription(const QString& text) override
    {
        m_description = text;
        changed();
    }
    void downloadStarted() override;
    void downloadProgress(qint64 bytes, qint64 total) override;
    void unpackStarted() override;
    void processingAborted() override;
    void offerInstallationWithMechanism(QVSUInstallationMechanism mechanism) override;
    void switchToDownloadView() override;
    void switchToPresentationView() override;
    void runAlertWithName(const QString& name, const QVariantList& arguments) override;
    void showWindow() override
    {
        m_visible = true;
        changed();
    }
    void orderOut() override
    {
        m_visible = false;
        changed();
    }
    void close() override;

private:
    void changed(); // the window shows the new state

    NS::Ref<QVSUUpdate> m_update;
    NS::Ref<QVSUWindowViews> m_views;
    QVSUDriver* m_driver; // not owned: the driver owns this controller
    View m_view = View::None;
    QString m_title;
    bool m_resizable = false;
    QString m_description;
    QString m_sizeText;
    Progress m_progress = Progress::Stopped;
    double m_progressValue = 0;
    QString m_actionTitle;
    bool m_actionEnabled = true;
    qint64 m_downloadSize = 0;
    bool m_isWaitingForInstall = false;
    bool m_isShowingAlert = false;
    bool m_willPerformBundleReplacement = false;
    QString m_alertTitle;
    QString m_alertText;
    bool m_visible = false;
    bool m_closed = false;
};
