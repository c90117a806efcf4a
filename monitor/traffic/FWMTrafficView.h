#pragma once
// The traffic graph of the monitor window: an hour of one selection's data rates as two filled step
// curves around a zero line (received below, sent above), on an axis of proper age with now at the right
// edge. The vertical scale follows the visible data (linear or logarithmic) and moves there in a short
// animation on the main run loop; the displayed range and the focus keep showing the same data as proper
// time advances. The layout of the drawing is FWMTrafficDiagram's; this view keeps the state and paints.

#include "FWMTrafficDiagram.h"
#include "FWMTrafficGraphWidgets.h"
#include "FWMTrafficViewScaleAnimation.h"

#include "appkit/Event.h"
#include "appkit/View.h"
#include "foundation/Date.h"
#include "foundation/Range.h"

#include <QImage>
#include <QPainterPath>
#include <array>
#include <memory>
#include <optional>
#include <vector>

class FWMDataModel;
class FWMSystemEvent;
namespace NS {
class Button;
class Color;
class Cursor;
class Menu;
class MenuItem;
class Slider;
class TextField;
class TrackingArea;
}

class FWMTrafficView : public NS::View {
    NS_OBJECT(FWMTrafficView, NS::View)
public:
    // Height of the control strip along the bottom (zoom slider, menu button, statistics).
    static constexpr double kControlStripHeight = 28;

    FWMTrafficView();
    explicit FWMTrafficView(const NS::Rect& frame);
    ~FWMTrafficView() override;

    // Direction 0 (received) and 1 (sent): buffers of 16-byte points as the traffic history gives them;
    // nullopt where a direction has no data.
    using DataBuffers = std::array<std::optional<QByteArray>, 2>;
    void setData(const DataBuffers& data);
    const DataBuffers& data() const { return m_data; }

    const NS::Ref<FWMDataModel>& dataModel() const { return m_dataModel; }
    void setDataModel(const NS::Ref<FWMDataModel>& model);
    const std::optional<NS::Date>& lastActivityDate() const { return m_lastActivityDate; }
    void setLastActivityDate(const std::optional<NS::Date>& date) { m_lastActivityDate = date; }

    bool dataIsLogarithmic() const { return m_dataIsLogarithmic; }
    void setDataIsLogarithmic(bool on);
    bool autoZoomOnFocus() const { return m_autoZoomOnFocus; }
    void setAutoZoomOnFocus(bool on);

    // The scaling now in effect, and the one the view is heading for (the running animation's end).
    const FWMTrafficViewScaling& scaling() const { return m_scaling; }
    void setScaling(const FWMTrafficViewScaling& scaling);
    FWMTrafficViewScaling _scalingTargetValue() const;
    void _setScaling(const FWMTrafficViewScaling& scaling, bool animateT, bool animateY);
    void _setDisplayedProperAgeRange(const FWMProperAgeRange& range, bool animateT, bool animateY);
    void _performAutoscaleWithAnimation(bool animate);
    void _autoscale(FWMTrafficViewScaling& scaling) const;
    void _updateDiagramBounds();
    const FWMTrafficViewScaleAnimation* scalingAnimation() const { return m_scalingAnimation.get(); }

    NS::Rect diagramBounds() const { return m_diagramBounds; }
    FWMTrafficDiagram::Mapping mapping() const;
    int32_t baseProperTime() const { return m_baseProperTime; }
    const std::vector<NS::Ref<FWMSystemEvent>>& eventsHistory() const { return m_eventsHistory; }
    const NS::Ref<NS::Slider>& zoomSlider() const { return m_zoomSlider; }

    // The focus: a stretch of the time axis; length below 0 means none. The stable range is the rounded
    // focus that observers see (key "stableFocusRange"), changed only when asked.
    const FWMProperAgeRange& focusRange() const { return m_focusRange; }
    void _setFocusRange(const FWMProperAgeRange& range, bool updateStableRange);
    void _updateStableFocusRange();
    NS::Range stableFocusRange() const { return m_stableFocusRange; }
    QVariant valueForKey(const QString& key) const override;
    bool displayIsLockedToFocus() const { return m_displayIsLockedToFocus; }
    void setDisplayIsLockedToFocus(bool on);
    void _storeTimeRangeParameter(double length);
    // After a pinch or smart magnify: stored unless auto-zoom follows a focus.
    void _storeTimeRangeAfterZoom();
    double _properAgeAtEvent(const NS::Ref<NS::Event>& event) const;
    const FWMProperAgeRange& storedDisplayProperAgeRange() const { return m_storedDisplayProperAgeRange; }

    void _performAutoZoomOnFocus();

    // Mouse and keys: a drag on the diagram makes a focus, a drag on a focus edge moves that edge (the
    // edges may cross), a drag on its body with Command held moves the whole focus; a click without a
    // drag removes it. Escape and deselectAll remove it, selectAll makes the displayed range the focus.
    void _setMouseLocation(const NS::Point& windowPoint);
    void _handleFocusEditing(double oldMouseAge, double newMouseAge);
    void mouseMoved(const NS::Ref<NS::Event>& event) override;
    void mouseDown(const NS::Ref<NS::Event>& event) override;
    void mouseDragged(const NS::Ref<NS::Event>& event) override;
    void mouseUp(const NS::Ref<NS::Event>& event) override;
    void mouseEntered(const NS::Ref<NS::Event>& event) override;
    void mouseExited(const NS::Ref<NS::Event>& event) override;
    void keyDown(const NS::Ref<NS::Event>& event) override;
    void scrollWheel(const NS::Ref<NS::Event>& event) override;
    // A pinch zooms the time axis about the age under the pointer; a smart magnify zooms into the five
    // minutes under the pointer, or back out to the whole hour.
    void magnifyWithEvent(const NS::Ref<NS::Event>& event) override;
    void smartMagnifyWithEvent(const NS::Ref<NS::Event>& event) override;
    void selectAll();
    void deselectAll();
    bool acceptsFirstResponder() override { return true; }
    bool acceptsFirstMouse(const NS::Ref<NS::Event>&) override { return true; }
    bool mouseDownCanMoveWindow() const override { return false; }
    void _setMouseCanMoveFocus(bool on);
    bool ignoreMouseEvents() const { return m_ignoreMouseEvents; }
    void setIgnoreMouseEvents(bool on);
    bool mouseIsInDiagram() const { return m_mouseIsInDiagram; }
    double properAgeAtMouse() const { return m_properAgeAtMouse; }
    bool showEvents() const { return m_showEvents; }
    bool isZoomDraggingActive() const { return m_isZoomDraggingActive; }

    // The pointer is followed over the diagram by a tracking area rebuilt with the diagram's bounds.
    void updateTrackingAreas() override;
    const NS::Ref<NS::TrackingArea>& trackingArea() const { return m_trackingArea; }
    // Cursors over the diagram: none of the system's where the view draws its own cursor line, the
    // left-right resize cursor on the focus edges (and everywhere while a drag goes on), the open or
    // closed hand on the focus body while Command is held.
    void resetCursorRects() override;
    static NS::Ref<NS::Cursor> invisibleCursor();

    // Zones over the diagram where a press grabs the focus's younger edge, older edge or body.
    void _updateCursorRects();
    NS::Rect focusStartCursorRect() const { return m_focusStartCursorRect; }
    NS::Rect focusEndCursorRect() const { return m_focusEndCursorRect; }
    NS::Rect focusBodyCursorRect() const { return m_focusBodyCursorRect; }

    // The statistics of the focus: per direction the bytes inside it (with Option held, the rate), or while
    // a focus is being made or resized its duration.
    void _updateFocusStatistics();
    void _setDisplayAlternativeInfo(bool on);
    bool displayAlternativeInfo() const { return m_displayAlternativeInfo; }
    bool mouseCanMoveFocus() const { return m_mouseCanMoveFocus; }
    // The modifier keys changed (the monitor application tells): Option shows rates, Command lets the mouse
    // move the focus's body.
    void _modifierFlagsDidChange(uint64_t flags);
    // A statistics text: centred, 11 points in `fontColor` with a glow; with small caps the words after
    // the first blank of each pair are 8 points (a number large, its unit small), optionally upper case.
    static NS::Ref<NS::AttributedString> _selectionStatisticsString(const QString& text, const NS::Ref<NS::Color>& fontColor,
                                                                    const NS::Ref<NS::Color>& glowColor, bool useCapsSmallCaps,
                                                                    bool convertSmallCapsToUppercase);
    const NS::Ref<NS::View>& detailInfoView() const { return m_detailInfoView; }
    const NS::Ref<NS::TextField>& detailInfo(int direction) const { return m_detailInfo[direction]; }
    const NS::Ref<NS::TextField>& durationTextField() const { return m_durationTextField; }

    // The zoom slider moved; a time-range command of the action menu (minutes).
    void _actionSliderValueDidChange();
    void _actionSetTimeRange(int minutes);
    // The action menu: auto-zoom on focus, the time ranges (tags: minutes), logarithmic data rates. The
    // menu button pops it up; a right click shows it as the context menu.
    const NS::Ref<NS::Menu>& viewMenu() const { return m_viewMenu; }
    const NS::Ref<NS::Button>& menuButton() const { return m_menuButton; }
    NS::Ref<NS::Menu> menuForEvent(const NS::Ref<NS::Event>& event) override;
    void _showMenuForTrafficView(const NS::ObjectRef& sender);
    void _actionSetAutoZoomOnFocus(const NS::ObjectRef& sender);
    void _actionSetDataLogarithmic(const NS::ObjectRef& sender);
    NS::ActionHandler actionHandler(const QString& action) override;
    void viewDidMoveToWindow() override;
    // The time label of the position cursor.
    const NS::Ref<FWMTrafficViewToolTipView>& cursorToolTipView() const { return m_cursorToolTipView; }

    void setFrame(const NS::Rect& frame) override;
    bool isOpaque() const override { return false; }
    bool isFlipped() const override { return false; }
    void drawRect(const NS::Rect& dirtyRect) override;

    // The drawing steps of the diagram proper, in the current graphics context.
    void _drawDiagramBackground();
    // `transparentTarget`: nothing has been drawn under the ticks yet (the diagram's layer).
    void _drawDiagramTimeTicks(bool transparentTarget = false);
    void _drawDiagramData();
    void _drawDiagramFrame();
    // A fine grain along the diagram's top and bottom edges ("grainedOverlayTop", "grainedOverlayBottom",
    // each at its own height, repeated across the diagram).
    void _drawGrainedOverlay();
    // The overlays: frame and its clip, the control strip, the no-data box, system events (answers whether
    // an event's box was drawn), the position cursor (its time label, and its value boxes unless
    // `timeLabelOnly`) and the cursor line.
    void _drawFrameAndClip();
    void _drawControlBackground();
    void _drawNoDataContent();
    bool _drawSystemEvents();
    void _drawPositionCursor(bool timeLabelOnly);
    void _drawCursor();
    // What the last redraw showed (tests and accessibility): the no-data text, the cursor's time label.
    const QString& noDataText() const { return m_noDataText; }
    const std::optional<NS::Rect>& cursorLabelFrame() const { return m_cursorLabel; }
    bool valueBoxIsLeft() const { return m_valueBoxIsLeft; }

private:
    void commonInit();
    void animationDidEnd(FWMTrafficViewScaleAnimation& animation);
    void layoutZoomSlider();
    void buildViewMenu();
    void connectTargets();
    void showCursorToolTip(const QString& text, const NS::Rect& labelFrame);
    void hideCursorToolTip();
    std::array<FWMTrafficPoints, 2> points() const;

    NS::Ref<NS::Slider> m_zoomSlider;
    NS::Ref<NS::Button> m_menuButton;
    NS::Ref<NS::Menu> m_viewMenu;
    NS::Ref<NS::MenuItem> m_autoZoomItem, m_logarithmicItem;
    NS::Ref<FWMTrafficViewToolTipView> m_cursorToolTipView;
    NS::Ref<NS::TrackingArea> m_trackingArea;
    NS::Ref<NS::View> m_detailInfoView;
    NS::Ref<NS::TextField> m_detailInfo[2];
    NS::Ref<NS::TextField> m_durationTextField;
    bool m_displayAlternativeInfo = false;
    // Pixel buffers of the last redraw, reused while the diagram keeps its size.
    struct DrawingBuffers {
        QImage layer;
        QImage fill[2], coverage[2]; // per direction: their halves differ in height
        std::vector<float> scratch;
    };
    DrawingBuffers m_buffers;
    NS::Ref<FWMDataModel> m_dataModel;
    DataBuffers m_data;
    int32_t m_baseProperTime = 0;
    std::vector<NS::Ref<FWMSystemEvent>> m_eventsHistory;
    std::optional<NS::Date> m_lastActivityDate;
    NS::Rect m_diagramBounds;
    bool m_dataIsLogarithmic = true;
    FWMProperAgeRange m_focusRange{-1, -1};
    NS::Range m_stableFocusRange;
    FWMTrafficViewScaling m_scaling;
    std::unique_ptr<FWMTrafficViewScaleAnimation> m_scalingAnimation;
    bool m_displayIsLockedToFocus = false;
    FWMProperAgeRange m_storedDisplayProperAgeRange;
    bool m_autoZoomOnFocus = true;
    bool m_focusStartFollowsMouse = false;
    bool m_focusEndFollowsMouse = false;
    bool m_mouseIsInDiagram = false;
    double m_mouseX = 0;
    double m_mouseY = 0;
    double m_properAgeAtMouse = 0;
    bool m_showEvents = false;
    bool m_mouseIsDown = false;
    bool m_mouseCanMoveFocus = false;
    bool m_isZoomDraggingActive = false;
    bool m_oldIsZoomDraggingActive = false;
    bool m_ignoreMouseEvents = false;
    NS::Rect m_focusStartCursorRect, m_focusEndCursorRect, m_focusBodyCursorRect;
    bool m_valueBoxIsLeft = true;
    QPainterPath m_cursorClippingPath; // areas the cursor line must not cross
    std::optional<NS::Rect> m_cursorLabel;
    QString m_noDataText;
};
