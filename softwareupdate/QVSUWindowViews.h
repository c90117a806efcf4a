#pragma once
// The update window on screen: the window, its presentation and download views and their controls, made in
// code as the window's interface. The views show what QVSUWindowController holds (refresh() after each of its
// changes) and send the buttons' actions and the window's events back to it; the controller decides nothing
// from what is on screen. Release notes are fetched through a URL session of their own and shown as rich
// text; a link in them opens in the browser.

#include "QVSUURLSession.h"

#include "appkit/Responder.h"
#include "appkit/TextView.h"
#include "appkit/Window.h"

#include <memory>

class QVSUWindowController;
class QVWindowResizingView;
namespace NS {
class AttributedString;
class Button;
class ProgressIndicator;
class TextField;
class View;
} // namespace NS

// Floats above other programs until the user clicks it (or activates the application).
class QVSUWindow : public NS::Window {
    NS_OBJECT(QVSUWindow, NS::Window)
public:
    using NS::Window::Window;
    void sendEvent(const NS::Ref<NS::Event>& event) override;
};

// The release notes' HTML as text with fonts and links (the subset rich text offers: paragraphs, emphasis,
// lists, links).
NS::Ref<NS::AttributedString> QVSUReleaseNotesText(const QString& html);

class QVSUWindowViews final : public NS::Responder,
                              public NS::WindowDelegate,
                              public NS::TextViewDelegate,
                              private QVSUURLSessionDelegate {
    NS_OBJECT(QVSUWindowViews, NS::Responder)
public:
    using SessionFactory = std::function<std::unique_ptr<QVSUURLSession>(QVSUURLSessionDelegate*)>;

    QVSUWindowViews(QVSUWindowController* controller, SessionFactory makeSession);
    ~QVSUWindowViews() override;

    // Makes the window and its views (once).
    void load();
    NS::Ref<NS::Window> window() const;
    // Brings every control in line with the controller's state.
    void refresh();
    void detach(); // the controller is going: no event reaches it any more

    // Exposed for tests.
    NS::Ref<QVWindowResizingView> presentationView() const { return m_presentationView; }
    NS::Ref<QVWindowResizingView> downloadView() const { return m_downloadView; }
    NS::Ref<NS::View> releaseNotesView() const { return m_releaseNotesView; }
    NS::Ref<NS::TextView> releaseNotesTextView() const { return m_releaseNotesWebView; }
    NS::Ref<NS::View> alertView() const { return m_alertView; }
    NS::Ref<NS::Button> downloadActionButton() const { return m_downloadActionButton; }
    NS::Ref<NS::Button> commitButton() const { return m_commitButton; }

    NS::ActionHandler actionHandler(const QString& action) override;
    void windowDidResize(const NS::Notification&) override;
    void windowWillClose(const NS::Notification&) override;
    std::optional<bool> clickedOnLink(NS::TextView* view, const QVariant& link, quint64 charIndex) override;

private:
    void loadReleaseNotes(const QUrl& url);
    void showReleaseNotesHTML(const QString& html);
    // QVSUURLSessionDelegate
    void didReceiveData(QVSUTaskID task, const QByteArray& data) override;
    void didWriteData(QVSUTaskID, qint64, qint64) override {}
    void didFinishDownloading(QVSUTaskID, const QString&, const QUrl&) override {}
    void didComplete(QVSUTaskID task, const NS::Ref<NS::Error>& error) override;
    bool willPerformRedirect(QVSUTaskID task, const QUrl& newURL) override;

    QVSUWindowController* m_controller;
    SessionFactory m_makeSession;
    std::unique_ptr<QVSUURLSession> m_session;
    QVSUTaskID m_releaseNotesTask = 0;
    QByteArray m_releaseNotesData;
    int m_shownView = 0; // 0 none, 1 presentation, 2 download: what refresh last put in the window
    bool m_alertShown = false;

    NS::Ref<QVSUWindow> m_window;
    NS::Ref<QVWindowResizingView> m_presentationView, m_downloadView;
    NS::Ref<NS::View> m_releaseNotesView, m_alertView;
    NS::Ref<NS::ProgressIndicator> m_releaseNotesProgressIndicator, m_downloadProgressIndicator;
    NS::Ref<NS::TextView> m_releaseNotesWebView;
    NS::Ref<NS::TextField> m_messageTextField;
    NS::Ref<NS::TextView> m_informativeTextView; // a text view: part of it may be red
    NS::Ref<NS::TextField> m_downloadDescriptionTextField, m_downloadProgressTextField;
    NS::Ref<NS::TextField> m_errorTitleTextField, m_errorTextField;
    NS::Ref<NS::Button> m_skipButton, m_remindButton, m_commitButton, m_downloadActionButton;
};
