#pragma once
// The view of the agent's status item. It draws, in layers: the bar background (highlighted while the menu
// is open), a tint while silent mode is on (green while it allows, red while it denies), the incoming and
// outgoing traffic meters that light with traffic and fade, a flash when a connection is blocked (not while
// silent mode denies everything), the two rates as numbers left of the meters, a blinking indicator while
// traffic is captured, a warning sign while the filter is off or the daemon is unreachable (it alternates
// with the capture indicator each second when both are on), and a frame while an application is dragged
// onto it. The controller (FWAStatusItemController) sets all of its state.
//
// Width: 28 points when it shows no meters (only the warning sign, centred); otherwise 28, or 36 with the
// warning sign or the capture indicator, plus 50 when the meters are active and the numbers are shown.
//
// Redraw limiting. The four display-value setters (levels, fade opacities, blocked-flash opacity, rate texts)
// only change the proposed values; a redraw is scheduled for the next full tenth of a second, and only when
// what is proposed differs visibly from what is drawn: another bar count, another opacity step (steps of
// 1/20), another text. That redraw copies the differing groups and draws once, so the item is drawn at most
// ten times a second and never for an invisible change. Any other redraw (redisplay) cancels a scheduled
// one; what was proposed meanwhile waits for the next limited redraw.
//
// Rate texts (bytes per second): 0 is "0 kB/s"; below 1000 the value in kB with at least 2 fraction digits
// below 100 and 1 otherwise (50 gives "0.05 kB/s", 999 gives "1.0 kB/s"); from 1000 on the value rounded to
// hundreds with a unit prefix (1000 gives "1 kB/s", 1234567 gives "1.23 MB/s").
//
// Mouse: a mouse resting 0.25 s inside reports the display it is on; leaving reports that; a click reports
// it (the controller opens the menu). A drop of exactly one application bundle or one executable file asks
// the configuration app to propose an allow-any rule for that executable, for this user.
//
// The status bar may drop a custom view when it rebuilds; the view installs itself again in its item,
// count x 1.2 s after the previous installation, 21 times within 252 s after each setStatusItem.
// Main thread only.

#include "appkit/Dragging.h"
#include "appkit/View.h"

#include "foundation/Timer.h"

#include <QString>
#include <array>
#include <functional>

namespace NS {
class StatusItem;
}

class FWAStatusItemView;

class FWAStatusItemViewDelegate {
public:
    virtual ~FWAStatusItemViewDelegate() = default;
    virtual void statusItemViewClicked(FWAStatusItemView* view) = 0;
    virtual void statusItemViewMouseRestsInside(FWAStatusItemView* view, quint32 displayID) = 0;
    virtual void statusItemViewMouseExited(FWAStatusItemView* view) = 0;
};

class FWAStatusItemView : public NS::View, public NS::DraggingDestination {
    NS_OBJECT(FWAStatusItemView, NS::View)
public:
    struct DisplayValues {
        std::array<double, 2> trafficLevels{0, 0};
        std::array<double, 2> trafficIndicatorOpacity{0, 0};
        double blockedIndicationOpacity = 0;
        std::array<QString, 2> formattedNumericalTrafficRates{QStringLiteral("0 kB/s"), QStringLiteral("0 kB/s")};
    };
    static inline const QString ZeroRateText = QStringLiteral("0 kB/s");
    static constexpr double MouseRestDelay = 0.25;
    static constexpr double ReinstallStep = 1.2;
    static constexpr quint64 MaxReinstallations = 21;
    static constexpr double CaptureBlinkInterval = 1.0;

    FWAStatusItemView();
    explicit FWAStatusItemView(const NS::Rect& frame);
    ~FWAStatusItemView() override;

    FWAStatusItemViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(FWAStatusItemViewDelegate* delegate) { m_delegate = delegate; } // not retained
    NS::Ref<NS::StatusItem> statusItem() const { return m_statusItem.lock(); }
    void setStatusItem(const NS::Ref<NS::StatusItem>& item);

    bool statusBarUsesDarkTheme() const { return m_statusBarUsesDarkTheme; }
    void setStatusBarUsesDarkTheme(bool on);
    bool isHighlighted() const { return m_isHighlighted; }
    void setHighlighted(bool on);
    qint32 backgroundType() const { return m_backgroundType; }
    void setBackgroundType(qint32 type);
    bool showFilterIsOffIndication() const { return m_showFilterIsOffIndication; }
    void setShowFilterIsOffIndication(bool on);
    bool showTrafficCaptureIndication() const { return m_showTrafficCaptureIndication; }
    void setShowTrafficCaptureIndication(bool on);
    bool haveNoDaemonConnection() const { return m_haveNoDaemonConnection; }
    void setHaveNoDaemonConnection(bool on);
    bool showNetworkActivityInMenubar() const { return m_showNetworkActivityInMenubar; }
    void setShowNetworkActivityInMenubar(bool on);
    bool showsTrafficRates() const { return m_showsTrafficRates; }
    void setShowsTrafficRates(bool on);
    bool showsNumericalTrafficRates() const { return m_showsNumericalTrafficRates; }
    void setShowsNumericalTrafficRates(bool on);
    bool isMonochrome() const { return m_isMonochrome; }
    void setMonochrome(bool on);
    bool showsDropIndication() const { return m_showsDropIndication; }
    // Follows the desktop's dark or light appearance as it changes (the agent's own view only).
    void startObservingAppearanceChanges();
    // The blink phase of the capture indicator.
    bool recordingIndicationOnImage() const { return m_recordingIndicationOnImage; }

    // --- display values (redraw-limited) ---
    // Levels as fractions of full scale, incoming and outgoing; the dates are not used here.
    void setTrafficIndicatorLevels(const std::array<double, 2>& levels, const QVariantList& dates = {});
    void setTrafficIndicatorLevelsForNumericalDisplay(const std::array<double, 2>& bytesPerSecond);
    void setTrafficIndicatorOpacity(const std::array<double, 2>& opacity);
    void setBlockedIndicationOpacity(double opacity);
    const DisplayValues& currentValues() const { return m_current; }
    const DisplayValues& proposedValues() const { return m_proposed; }
    bool displayUpdateIsScheduled() const { return m_displayUpdateIsScheduled; }
    // Redraws now, cancelling a scheduled limited redraw.
    void redisplay();
    // How many times the view has had its item redrawn (tests and diagnostics).
    quint64 redrawCount() const { return m_redrawCount; }

    static QString formattedRate(double bytesPerSecond);
    double viewWidth() const;

    // --- events ---
    void mouseDown(const NS::Ref<NS::Event>& event) override;
    void mouseEntered(const NS::Ref<NS::Event>& event) override;
    void mouseExited(const NS::Ref<NS::Event>& event) override;
    void updateTrackingAreas() override;
    // The display the mouse rests on (the view cannot always tell it from the event on Linux).
    void setDisplayIDForHover(std::function<quint32()> source) { m_displayIDSource = std::move(source); }

    // --- dragging ---
    unsigned draggingEntered(NS::DraggingInfo& info) override;
    void draggingExited(NS::DraggingInfo* info) override;
    bool performDragOperation(NS::DraggingInfo& info) override;
    void draggingEnded();
    // Whether a drag of these files may be dropped: exactly one, an ".app" bundle or an executable file.
    static bool acceptsDroppedFiles(const QStringList& files);
    // What a drop does with the executable path; by default asks the configuration app for a rule.
    void setRuleCreator(std::function<void(const QString& executablePath)> creator) { m_ruleCreator = std::move(creator); }

    void drawRect(const NS::Rect& dirtyRect) override;

    quint64 setAsStatusItemViewAgainCount() const { return m_setAsStatusItemViewAgainCount; }
    void _setAsStatusItemViewAgain();

private:
    void commonInit();
    void _updateFrame();
    void scheduleLimitedRedraw();
    void limitedRedraw();
    void drawTrafficLayer(bool retina);
    void drawTrafficCaptureIndication(bool highlight);
    void drawFilterIsOffIndication();
    void setAppearanceFromDefaults();

    FWAStatusItemViewDelegate* m_delegate = nullptr;
    NS::Weak<NS::StatusItem> m_statusItem; // the item holds its view; its owner holds the item
    NS::Ref<NS::TrackingArea> m_trackingArea;
    bool m_isHighlighted = false;
    bool m_isMonochrome = false;
    bool m_showsTrafficRates = true;
    bool m_showsNumericalTrafficRates = false;
    bool m_showsDropIndication = false;
    qint32 m_backgroundType = 0;
    DisplayValues m_current, m_proposed;
    bool m_recordingIndicationOnImage = false;
    NS::Ref<NS::Timer> m_recordingAnimationTimer;
    bool m_showFilterIsOffIndication = false;
    bool m_showTrafficCaptureIndication = false;
    bool m_haveNoDaemonConnection = false;
    bool m_showNetworkActivityInMenubar = true;
    bool m_displayUpdateIsScheduled = false;
    NS::Ref<NS::Timer> m_displayUpdateTimer;
    double m_lastLimitedRedrawTenth = -1; // tenths of a second of the wall clock
    NS::Ref<NS::Timer> m_mouseRestsInsideTimer;
    quint64 m_setAsStatusItemViewAgainCount = 0;
    NS::Ref<NS::Timer> m_setAsStatusItemViewAgainTimer;
    bool m_statusBarUsesDarkTheme = false;
    bool m_observingTheme = false;
    NS::Ref<NS::Timer> m_frameRateLogTimer;
    quint64 m_redrawCount = 0;
    quint64 m_framesDrawn = 0;
    std::function<quint32()> m_displayIDSource;
    std::function<void(const QString&)> m_ruleCreator;
};
