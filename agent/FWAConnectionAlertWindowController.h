#pragma once
// The connection alert: the window in which the user decides one connection attempt that no rule decided.
// One controller serves every attempt in turn: setRuleLifetimeOptions builds the lifetime segments (loading
// the window), runForConnectionAttempt shows an attempt, and the answer (or nil when the attempt became
// obsolete) goes to the reply handler. The panel's key guard, key filtering, modifier reports and 0.25 s
// watchdog reach the controller through FWAConnectionAlertPanelDelegate.
//
// Choices: allow or deny (cancel only once the requesting process has ended), a lifetime (segment 0 the
// Forever option, segment 1 a menu of temporary options) and a scope (`restrictionTag`: 0 any, 1 this port,
// 2 this host, 3 this host and port; at detail level 3 only 0 and 2). The lifetime an answer carries is the
// one shown, so a held Shift (once) or Control (forever) changes it without changing the stored choice.
//
// Keys: Return/Escape answer only with the preference ConfirmWithReturnKey (and while help is not shown);
// Command-Return allows, Option-Return denies; hot keys of the options, "a"/"s"/arrows for the scope, "d"/"i"
// for details, left/right for the segments, "1"/"2"/"3" for the lifetime. Every key stops the countdown.
//
// Automatic answers: with ConfirmAutomatically, 5 s after showing a countdown of AutoConfirmationDelay − 5 s
// runs at the button it will press (Allow when AutoConfirmationAction is 1, else Deny; Cancel once the
// process has ended) unless the user touches mouse or keyboard; it answers with reply type 1 and the
// until-quit lifetime. When the main display is captured by the full-screen application that asks, the
// alert answers at once (reply type 2) and says so aloud.
//
// Main thread only. Outside services (preferences, display capture, the configuration app, notifications,
// speech, the help popover) come through FWAConnectionAlertEnvironment, so tests run it in process.

#include "FWAAlertPresenter.h"
#include "FWAConnectionAlertPanel.h"
#include "FWASpeech.h"
#include "FWATimerController.h"

#include "QVRolloverToken.h"

#include "appkit/WindowController.h"

#include <QHash>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace NS {
class AttributedString;
class Image;
class Button;
class Matrix;
class Menu;
class MenuItem;
class SegmentedControl;
class TrackingArea;
class ImageView;
class View;
}
class FWAConnectionAlertButton;
class FWAConnectionAlertHeaderView;
class FWAConnectionAlertImageView;
class FWAConnectionAlertTextView;
class QVPopover;
class QVRolloverTextStorage;

struct FWAConnectionAlertEnvironment {
    // A shared preference (nil QVariant when unset). Default: FWUserDefaults.
    std::function<QVariant(const QString& key)> preference;
    // Whether a full-screen application has captured the main display, and the bundle path of the front
    // process (empty when unknown). Default: never captured.
    std::function<bool()> isMainDisplayCaptured;
    std::function<QString()> frontProcessBundlePath;
    // Opens a command of the configuration app ("show-rules?..."). Default: FWOpenConfigurationURL.
    std::function<void(const QString& command)> openConfigurationURL;
    // Posts a user notification. Default: nothing.
    std::function<void(const FWAUserNotificationRequest& notification)> presentNotification;
    // Voices, languages and the engine of the spoken feedback; nil: silent.
    std::shared_ptr<FWASpeechSystem> speech;
    // The help popover of the attempt, built elsewhere: show it in `popover` at `anchor`; whether the user is
    // typing in it; detach it into a window of its own `offset` points from the alert (true when it did).
    // A help popover with a popover of its own answers `isShown` and `close`; the alert's popover then
    // serves the countdown only. However it closes (Esc, its button, a click outside), Return and Escape
    // answer the alert again.
    struct Help {
        std::function<void(const FWConnectionAttemptRef& attempt, const NS::Ref<QVPopover>& popover,
                           const NS::Ref<NS::View>& anchor)> show;
        std::function<bool()> wantsKeyboardFocus;
        std::function<bool(const NS::Ref<QVPopover>& popover, double offset)> detach;
        std::function<bool()> isShown;
        std::function<void()> close;
    } help;
};

// The icon of a process that has ended: every representation without colour, brightened by 0.25 and with
// contrast 0.8 (about the middle grey); transparency kept. Nil for nil.
NS::Ref<NS::Image> FWAGreyedProcessIcon(const NS::Ref<NS::Image>& icon);

class FWAConnectionAlertWindowController : public NS::WindowController,
                                           public FWAConnectionAlertPanelDelegate,
                                           public FWATimerControllerDelegate,
                                           public QVRolloverDelegate {
    NS_OBJECT(FWAConnectionAlertWindowController, NS::WindowController)
public:
    using ReplyHandler = FWAAlertPresenter::ReplyHandler;
    // A lifetime entry: one option (a segment) or a group of options and separators (nil) in a menu segment.
    using LifetimeEntry = std::variant<FWARuleLifetimeOptionRef, std::vector<FWARuleLifetimeOptionRef>>;

    // The layout: the header text is at most 483 points wide; the window is 97 points wider than its text.
    static constexpr double MaxTextViewWidth = 483;
    static constexpr double TextViewWindowWidthDifference = 97;
    static constexpr double MinimumContentWidth = 390;
    static constexpr double AutoConfirmStartDelay = 5.0;
    static constexpr double FullScreenSuggestionPollInterval = 0.5;

    explicit FWAConnectionAlertWindowController(FWAConnectionAlertEnvironment environment = {});
    ~FWAConnectionAlertWindowController() override;

    void loadWindow() override;
    void windowDidLoad() override;

    void setReplyHandler(ReplyHandler handler) { m_replyHandler = std::move(handler); }
    void setWindowLevel(qint64 level);
    void setRuleLifetimeOptions(const std::vector<LifetimeEntry>& entries, const FWARuleLifetimeOptionRef& select);
    void runForConnectionAttempt(const FWConnectionAttemptRef& attempt);
    FWConnectionAttemptRef connectionAttempt() const { return m_connectionAttempt; }
    void setConnectionAttempt(const FWConnectionAttemptRef& attempt);
    void connectionAttemptDidBecomeObsolete();
    bool hasDetachedPopoverWindows() const { return m_detachedPopoverWindows > 0; }
    // The help code tells the alert that a detached help window closed.
    void detachedPopoverWindowWillClose();

    qint64 restrictionTag() const { return m_restrictionTag; }
    void setRestrictionTag(qint64 tag);
    bool showsAutoConfirmTimer() const { return m_showsAutoConfirmTimer; }
    void setShowsAutoConfirmTimer(bool on);
    void setSecondsUntilAutoConfirm(qint64 seconds) { m_secondsUntilAutoConfirm = seconds; }
    qint64 secondsUntilAutoConfirm() const { return m_secondsUntilAutoConfirm; }
    bool showsDetails() const { return m_showsDetails; }
    QString detailsButtonTitle() const;
    qint64 currentDetailLevel() const { return m_currentDetailLevel; }

    // Actions (also reachable by name through the responder chain).
    void allowButtonClicked(const NS::ObjectRef& sender);
    void denyButtonClicked(const NS::ObjectRef& sender);
    void cancelButtonClicked(const NS::ObjectRef& sender);
    void help(const NS::ObjectRef& sender);
    void segmentedControlClicked(const NS::ObjectRef& sender);
    void switchMenuItemOfLifetimeSegement(const NS::ObjectRef& sender);
    void toggleDetails(const NS::ObjectRef& sender);
    void switchButtonMatrixSelection(const NS::ObjectRef& sender);
    void restrictionMatrixClicked(const NS::ObjectRef& sender);
    // A click on a token of the header text ("_hostNames") or of a scope cell ("_domainNames"): its menu pops
    // up with the checked item over the token (`tokenRect`, the hovered token in the view's coordinates), or,
    // for a host without parent domains, the click only selects the scope cell.
    void mouseClickedOnToken(const QString& tokenKey, NS::View* view, const NS::Rect& tokenRect = NS::ZeroRect);
    bool shouldHighlightToken(const QString& tokenKey) const;
    // The rollover tokens' delegate: the same two through the tokens.
    void mouseClicked(const NS::Ref<NS::Event>& event, QVRolloverToken* token,
                      const NS::Ref<QVRolloverTokenSegmentData>& segment, NS::View* view) override;
    bool shouldHighlightToken(QVRolloverToken* token, QVRolloverTokenContainerView* view) override;
    // The header's host-name token (nil while the host has fewer than two names).
    NS::Ref<QVRolloverToken> hostNamesToken() const { return m_hostNamesToken; }
    NS::ActionHandler actionHandler(const QString& action) override;

    // Panel, countdown and tracking-area callbacks.
    bool shouldSendKeyDownEvent(FWAConnectionAlertPanel* panel, const NS::Ref<NS::Event>& event) override;
    void flagsChanged(FWAConnectionAlertPanel* panel, quint64 modifierFlags) override;
    using NS::WindowController::flagsChanged;
    void connectionAlertPanelWatchdog(FWAConnectionAlertPanel* panel) override;
    void timerDidFire(FWATimerController* timer) override;
    void mouseEntered(const NS::Ref<NS::Event>& event) override;
    void mouseExited(const NS::Ref<NS::Event>& event) override;
    void windowDidResize();
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change,
                                void* context) override;

    // The parts, for the presenter and for tests.
    NS::Ref<FWAConnectionAlertPanel> panel() const { return m_panel; }
    NS::Ref<FWAConnectionAlertButton> allowButton() const { return m_allowButton; }
    NS::Ref<FWAConnectionAlertButton> denyButton() const { return m_denyButton; }
    NS::Ref<FWAConnectionAlertButton> cancelButton() const { return m_cancelButton; }
    NS::Ref<NS::Button> helpButton() const { return m_helpButton; }
    NS::Ref<NS::Button> detailsDisclosureButton() const { return m_detailsDisclosureButton; }
    NS::Ref<NS::SegmentedControl> ruleLifetimeSegments() const { return m_ruleLifetimeSegments; }
    NS::Ref<NS::Matrix> buttonMatrix() const { return m_buttonMatrix; }
    NS::Ref<NS::Matrix> buttonMatrixFullDetails() const { return m_buttonMatrixFullDetails; }
    NS::Ref<NS::Matrix> buttonMatrixLimitedDetails() const { return m_buttonMatrixLimitedDetails; }
    NS::Ref<FWAConnectionAlertHeaderView> headerView() const { return m_headerView; }
    NS::Ref<FWAConnectionAlertTextView> headerTextView() const { return m_headerTextView; }
    NS::Ref<NS::ImageView> processOwnerImageView() const { return m_processOwnerImageView; }
    NS::Ref<NS::ImageView> processTerminatedImageView() const { return m_processTerminatedImageView; }
    NS::Ref<QVPopover> popover() const { return m_popover; }
    NS::Ref<FWATimerController> timerController() const { return m_timerController; }
    NS::Ref<NS::Menu> tokenMenu(const QString& key) const;
    FWARuleLifetimeOptionRef selectedOption() const { return m_selectedOption.lock(); }
    // The lifetime an answer would carry now.
    FWARuleLifetimeOptionRef _selectedLifetimeOption() const;
    // The header text as shown (tags removed), and the widths of its laid-out lines.
    QString headerText() const;
    NS::Ref<NS::AttributedString> headerAttributedText() const;
    std::vector<double> headerLineWidths() const;
    double _calculateWidthOfAlertDependingOnContent() const;
    bool isSpeaking() const { return bool(m_speechSynthesizer); }

private:
    struct Segment {
        FWARuleLifetimeOptionRef option; // a segment without menu
        NS::Ref<NS::Menu> menu;          // a segment with a menu of options
    };
    void buildWindow();
    void setPopover(const NS::Ref<QVPopover>& popover);
    void layoutContent();
    void placeWindow(double height, double width, bool animate);
    void observePreferences(bool on);
    void observeConnectionAttempt(bool on);
    QVariant preference(const QString& key) const;
    bool boolPreference(const QString& key) const;

    void _provideSpokenFeedback(bool allowed);
    bool _processIsTerminatedAndOnceLifetimeOptionIsSelected() const;
    void _updateButtons();
    void _updateButtonsForModifierFlags(quint64 flags);
    void setDefaultButton(FWAConnectionAlertButton* button);
    bool _canConfirmWithReturnOrEscape() const;
    bool helpPopoverIsShown() const;
    // The help was shown and has closed since: Return and Escape answer again.
    void noteHelpClosed();
    void closeHelpPopover();
    bool helpWantsKeyboardFocus() const;
    FWARuleLifetimeOptionRef _selectedLifetimeOptionForSegment(long segment) const;
    FWARuleLifetimeOptionRef _lifetimeOptionForTemporaryOption(qint64 temporaryOption) const;
    FWARuleLifetimeOptionRef _lifetimeOptionForTag(qint64 tag) const;
    FWARuleLifetimeOptionRef _shortestLifetimeOptionForCustomTemporaryOption() const;
    static FWARuleLifetimeOptionRef optionOfItem(const NS::Ref<NS::MenuItem>& item);
    void _selectMenuItem(const NS::Ref<NS::MenuItem>& item, const NS::Ref<NS::Menu>& menu);
    void _selectMenuItemForRepresentedObject(const FWARuleLifetimeOptionRef& option, const NS::Ref<NS::Menu>& menu);
    void _selectSegmentInRuleLifetimeSegmentController(long segment);
    void _selectLifetimeOption(const FWARuleLifetimeOptionRef& option);
    void _selectNextRuleLifetimeSegment(int step);
    void setSegmentLabel(long segment, const QString& label);
    void sizeSegmentsToFit();
    bool isOptionEnabledInControl(const FWARuleLifetimeOptionRef& option) const;
    void _setSelectedOption(const FWARuleLifetimeOptionRef& option);

    void _updateTrackingRect();
    void _setDetailsDisclosureButtonVisibile(bool visible, bool animate);
    void _updateDetailsDisclosureButtonVisibilityWithAnimation(bool animate);
    void _updateImageViewForTermination();
    void _adjustPanelDueToProcessTermination();
    void _switchDomainName(const NS::ObjectRef& sender);
    void _switchHostName(const NS::ObjectRef& sender);
    NS::Ref<NS::Menu> _hostMenuForTokenDic();
    void _updateHeaderTextWithAnimation(bool animate);
    void _setShowsDetails(bool show, bool animate);
    void _updateDomainNameMenus();
    void _updateCurrentDetailLevel();
    void _updateAlertWindowLayout();
    void updateScopeCellTitles();
    void _showFullScreenSuggestionsInFWCWhenDisplayIsNotCaptured();
    void _clearPopover();
    void _confirmWithReplyType(qint64 replyType, qint64 ruleAction);
    NS::Ref<FWAConnectionAlertButton> _buttonForAutoConfirmPopover() const;
    void _showAutoConfirmTimer();
    bool _autoConfirmAllowsConnection() const;
    void _resetButtonTargetAndPerformAlertTimeout(const NS::ObjectRef& sender);
    void _setupEventMonitors();
    void _removeEventMonitors();
    void _hideWindow();
    void showAlertWindow();
    void checkFullScreenConfirmation();

    FWAConnectionAlertEnvironment m_environment;
    ReplyHandler m_replyHandler;
    NS::Ref<FWAConnectionAlertPanel> m_panel;
    NS::Ref<NS::View> m_backgroundView;
    NS::Ref<NS::SegmentedControl> m_ruleLifetimeSegments;
    std::vector<Segment> m_segments;
    NS::Ref<FWAConnectionAlertButton> m_allowButton, m_denyButton, m_cancelButton;
    NS::Ref<NS::Button> m_helpButton, m_detailsDisclosureButton;
    NS::Ref<FWAConnectionAlertHeaderView> m_headerView;
    NS::Ref<FWAConnectionAlertTextView> m_headerTextView;
    NS::Ref<QVRolloverTextStorage> m_headerTextStorage;
    NS::Ref<QVRolloverToken> m_hostNamesToken;
    NS::Ref<NS::ImageView> m_processOwnerImageView;
    NS::Ref<FWAConnectionAlertImageView> m_processIconImageView;
    NS::Ref<NS::ImageView> m_processTerminatedImageView;
    NS::Ref<NS::Matrix> m_buttonMatrixFullDetails, m_buttonMatrixLimitedDetails, m_buttonMatrix;
    qint64 m_restrictionTag = 0;
    qint64 m_secondsUntilAutoConfirm = 0;
    qint64 m_windowLevel = -1;
    bool m_showsDetails = false;
    bool m_showsAutoConfirmTimer = false;
    bool m_didHandleProcessTermination = false, m_didHandleParentProcessTermination = false;
    bool m_shouldSwitchSelectedOptionOnProcessTermination = false;
    FWConnectionAttemptRef m_connectionAttempt;
    std::shared_ptr<FWASpeechSynthesizer> m_speechSynthesizer;
    NS::Ref<NS::TrackingArea> m_headerViewTrackingArea;
    QHash<QString, NS::Ref<NS::Menu>> m_tokenMenus; // "_hostNames", "_domainNames" (a nil menu: select the cell)
    NS::Weak<FWARuleLifetimeOption> m_selectedOption;
    FWARuleLifetimeOptionRef m_oldTemporaryOption;
    QHash<QString, FWARuleLifetimeOptionRef> m_hotkeyDic;
    qint64 m_currentDetailLevel = 1;
    bool m_showFullAlertDetails = false;
    NS::Ref<QVPopover> m_popover;
    bool m_helpShown = false;
    int m_detachedPopoverWindows = 0;
    double m_textViewWindowWidthDifference = TextViewWindowWidthDifference;
    double m_maxTextViewWidth = MaxTextViewWidth;
    NS::Ref<FWATimerController> m_timerController;
    QString m_selectorCache;
    quint64 m_localEventMonitor = 0, m_globalEventMonitor = 0;
    bool m_observingReturnKey = false;
    bool m_observingAttempt = false;
    bool m_usesSharedDefaults = false;
    bool m_mouseInHeader = false;
};
