#pragma once
// The connection alert's help popover: what the Insight Desk service knows about the connection, the
// program's code-signature state, the opt-in and opt-out of the service and a short feedback text.
//
// The agent reaches the service only through its help rule (an allow rule of the agent for the service's
// host on port 443, origin Insight Desk), which is also the user's opt-in: the service is on exactly while
// that rule is stored and enabled. An older help rule on port 80 is moved to 443 as the user left it; a
// missing one is inserted disabled, so a fresh configuration sends nothing until the user opts in. Nothing is
// sent to the service while it is off: the popover shows its opt-in page instead.
//
// Pages: "privacyInformation" (the opt-in) while the service is off, "connectionProblem" after the service
// could not be reached, "finished" (the description) otherwise, and "submit" for feedback; the loading page
// comes first. The description and the page height are laid out once both the query and the signature check
// have finished. Feedback of 10 to 256 characters can be sent; a longer one shows the too-long note.
//
// Main thread only; the signature check reports back there.

#include "FWCodeSignChecker.h"
#include "FWScoutRequest.h"

#include "FWConnectionAttempt.h"
#include "FWDaemonProtocols.h"

#include "appkit/Geometry.h"
#include "appkit/Popover.h"
#include "appkit/ViewController.h"
#include "foundation/AttributedString.h"
#include "foundation/Timer.h"

#include <QHash>
#include <optional>
#include <vector>

namespace NS {
class Event;
class Image;
class View;
class Window;
} // namespace NS

class FWScoutPopoverData : public NS::Object {
    NS_OBJECT(FWScoutPopoverData, NS::Object)
public:
    FWScoutPopoverData() = default;
    // What the connection alert knows of an attempt (the remote host name, else its address as text).
    static NS::Ref<FWScoutPopoverData> dataWithConnectionAttempt(FWConnectionAttempt& attempt);

    NS::Ref<NS::Image> processIcon;
    QString processName;
    QString processPath;
    QString viaProcessPath;
    QString serverName;
    qint32 port = 0;
    bool isIncoming = false;
    NS::Ref<NS::AttributedString> descriptionText; // the service's information text
    NS::Ref<NS::AttributedString> suggestion;      // the service's suggested-rules text
};

class FWScoutPopoverViewController : public NS::ViewController,
                                     public FWScoutRequestDelegateProtocol,
                                     public NS::PopoverDelegate {
    NS_OBJECT(FWScoutPopoverViewController, NS::ViewController)
public:
    // The signature check's result as the popover uses it.
    struct SignatureResult {
        quint64 validity = FWCodeSignChecker::Unknown;
        quint64 certificateType = FWCodeSignChecker::NoCertificate;
        QString issuer;
        QString subject;
    };
    struct Environment {
        std::function<NS::Ref<FWDaemonProtocol>()> session; // default: FWDaemonProxy()
        std::optional<quint32> userID;                      // default: the process's real user id
        QString ownExecutablePath;                          // default: this program's executable
        // Checks a program's signature and calls back on the main thread; default: FWCodeSignChecker.
        std::function<void(const QString& path, std::function<void(const SignatureResult&)> done)> checkSignature;
    };

    static inline const QString LoadingPage = QStringLiteral("loading");
    static inline const QString FinishedPage = QStringLiteral("finished");
    static inline const QString ConnectionProblemPage = QStringLiteral("connectionProblem");
    static inline const QString PrivacyInformationPage = QStringLiteral("privacyInformation");
    static inline const QString SubmitPage = QStringLiteral("submit");
    static constexpr qint64 MinimumFeedbackLength = 10;
    static constexpr qint64 MaximumFeedbackLength = 256;
    static constexpr double ThanksDelay = 2.0;
    static constexpr double PageWidth = 394;

    FWScoutPopoverViewController();
    explicit FWScoutPopoverViewController(Environment environment);
    ~FWScoutPopoverViewController() override;

    // --- The help rule ---
    // The help rule of the user for `port` (443, or 80 for the older form).
    static NS::Ref<FWRule> helpRule(quint16 port, const Environment& environment = {});
    // 0 on, 1 off (stored disabled), 2 missing.
    static qint32 helpRuleState(const Environment& environment = {});
    static void createHelpRuleIfNotAvailble(const Environment& environment = {});
    static QString localizationTable() { return QStringLiteral("ScoutPopoverView"); }

    // --- Data and pages ---
    NS::Ref<FWScoutPopoverData> data() const { return m_data; }
    void setData(const NS::Ref<FWScoutPopoverData>& data);
    QString selectedTabIdentifier() const;
    QString currentTabIdentifier() const { return m_currentPage; }
    bool isConnectionProblem() const { return m_connectionProblem; }
    // The description text view's content.
    NS::Ref<NS::AttributedString> descriptionTextViewContent() const { return m_descriptionContent; }
    QString popoverHintIcon() const { return m_popoverHintIcon; }
    NS::Rect currentViewFrame() const { return m_currentViewFrame; }
    // The description page's scroller (shown for descriptions of 460 points and more).
    bool hasDescriptionScroller() const { return m_descriptionScroller; }
    // Page height of the description page for a text `h` points high, and of the opt-in page for an
    // information text `h` points high in its 307-point column.
    static double finishedPageHeight(double textHeight);
    static double privacyPageHeight(double informationHeight);

    // --- Popover ---
    bool wantsKeyboardFocus() const;
    bool isShown() const;
    void close();
    void performClose(const NS::ObjectRef& sender);
    void keyDown(const NS::Ref<NS::Event>& event) override;
    std::optional<bool> popoverShouldClose(NS::Popover* popover) override;
    void popoverWillShow(const NS::Notification& note) override;
    void popoverDidClose(const NS::Notification& note) override;
    void popoverWillDetach(NS::Popover* popover);
    void _applicationDidResignActive();
    // After detaching: the window that now holds the content. Closing (cancel, and the end of a sent
    // feedback, which fades it out first) then closes that window.
    void setDetachedWindow(const NS::Ref<NS::Window>& window) { m_detachedWindow = window; }
    NS::Ref<NS::Window> detachedWindow() const { return m_detachedWindow.lock(); }
    void _fadeOutWindowManually();
    static constexpr double FadeOutCloseDelay = 0.5;

    // --- Actions ---
    void enableHelpFeature(const NS::ObjectRef& sender);
    void disableHelpFeature(const NS::ObjectRef& sender);
    void showSubmitView(const NS::ObjectRef& sender);
    void submit(const NS::ObjectRef& sender);
    void cancel(const NS::ObjectRef& sender);
    NS::ActionHandler actionHandler(const QString& action) override;

    // --- Feedback page state ---
    QString submitText() const { return m_submitText; }
    void setSubmitText(const QString& text); // the text view's change
    void _submitTextDidChange();
    bool isSubmitButtonEnabled() const { return m_submitEnabled; }
    bool isCancelSubmitButtonEnabled() const { return m_cancelSubmitEnabled; }
    bool isTextTooLongShown() const { return m_textTooLongShown; }
    bool isSubmitThanksShown() const { return m_submitThanksShown; }

    // FWScoutRequestDelegateProtocol
    void FWScoutRequestIsReady(FWScoutRequest* request) override;

    void loadView() override;
    void _updateTextViewDueToDataChange();
    void _updateTextViewDueToDataChangeIfNeeded();
    void _updateLayoutForTabIdentifier(const QString& identifier);
    void _showViewWithIdentifier(const QString& identifier);
    void _changeDisplayingView();
    void _startSignatureCheckAndScoutRequest();
    void _cancelScoutRequest();
    bool _isFeatureEnabled() const;

    // The feedback requests sent so far (the service's answers are not reported).
    const QList<NS::Ref<FWScoutRequest>>& feedbackRequests() const { return m_feedbackRequests; }

private:
    void storeHelpRule(bool enabled);
    NS::Ref<FWScoutRequest> makeRequest(qint32 type) const;
    void giveUpKeyboard() { m_wantsKeyboardFocus = false; }

    Environment m_environment;
    NS::Ref<FWScoutPopoverData> m_data;
    QString m_popoverHintIcon;
    NS::Ref<FWScoutRequest> m_scoutRequest;
    QList<NS::Ref<FWScoutRequest>> m_feedbackRequests;
    bool m_connectionProblem = false;
    bool m_scoutDataRequestCompleted = false;
    bool m_signatureCheckCompleted = false;
    std::optional<SignatureResult> m_signature;
    quint64 m_checkGeneration = 0;
    NS::Rect m_currentViewFrame;
    QString m_currentPage = LoadingPage;
    QHash<QString, NS::Size> m_pageSizes;
    QHash<QString, NS::Ref<NS::View>> m_pages;
    NS::Weak<NS::Popover> m_popover;
    bool m_observingResign = false;
    bool m_wantsKeyboardFocus = false;
    NS::Ref<NS::MutableAttributedString> m_descriptionContent;
    bool m_descriptionScroller = false;
    QString m_submitText;
    bool m_submitEnabled = false;
    bool m_cancelSubmitEnabled = true;
    bool m_textTooLongShown = false;
    bool m_submitThanksShown = false;
    NS::Ref<NS::Timer> m_closeTimer;
    NS::Weak<NS::Window> m_detachedWindow;
};

// The narrow entry point of the connection alert: one controller per alert, made on the first help press.
// A press while the popover is shown closes it; otherwise it shows the attempt's data relative to the
// button. The alert also asks it whether key events should go to the popover.
class FWScoutHelpPopover {
public:
    explicit FWScoutHelpPopover(FWScoutPopoverViewController::Environment environment = {});
    ~FWScoutHelpPopover();

    void toggleForConnectionAttempt(FWConnectionAttempt& attempt, NS::View* helpButton);
    bool isShown() const;
    bool wantsKeyboardFocus() const;
    void close();

    NS::Ref<FWScoutPopoverViewController> controller() const { return m_controller; }
    NS::Ref<NS::Popover> popover() const { return m_popover; }

    // Moves a shown popover's content into a window of its own, `offset` points right of and below the top
    // left corner of `parent` (the main screen's when nil), and forgets it: the next help press makes a new
    // popover. `willClose` runs when that window closes. Nil when no popover is shown.
    NS::Ref<NS::Window> detach(double offset, NS::Window* parent, std::function<void()> willClose);
    size_t detachedWindowCount() const { return m_detached.size(); }

private:
    struct Detached {
        NS::Ref<NS::Window> window;
        NS::Ref<FWScoutPopoverViewController> controller;
    };
    // A press on the help button while the popover is shown closes it (a click outside it); the button's
    // action for that click must not open it again.
    void notePress(const NS::Ref<NS::Event>& press);
    FWScoutPopoverViewController::Environment m_environment;
    NS::Weak<NS::View> m_helpButton;
    NS::Ref<NS::Event> m_closingPress;
    quint64 m_pressMonitor = 0;
    NS::Ref<NS::Popover> m_popover;
    NS::Ref<FWScoutPopoverViewController> m_controller;
    std::vector<Detached> m_detached;
};
