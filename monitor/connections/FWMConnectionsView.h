#pragma once
// The connection list: a column of 20-point lines drawn with layers. The group controllers never touch
// layers: they own line slots (FWMConnectionLine), each with a model object and a target index, and the view
// collects target changes inside transactions. When the outermost transaction closes, the view computes the
// list's new order once and animates every line from its old place to its new one (0.5 s), growing new lines
// in and shrinking removed ones out. Only lines in and near the visible part (one screenful above and below)
// have a layer; the others are dormant slots.
//
// The user side: the selection (key-value observable under "selection", with set mutations), clicks,
// drags, modifier and arrow keys, hovering, the line events and menus asked of the controller, copying the
// selected lines as text and deleting their connections from the list.

#include "FWMConnectionLineLayer.h"
#include "FWMConnectionsLineCountNotification.h"
#include "FWMSortOrder.h"

#include "appkit/Event.h"
#include "appkit/ScrollView.h"
#include "appkit/View.h"

#include <unordered_map>
#include <vector>

class FWMConnectionsView;
class FWMDataModel;
class FWMSummaryConnection;
namespace NS {
class Menu;
class TrackingArea;
}

// The list's document view: flipped, so that line 0 is at the top of the scrolled document; the menu of a
// click in it is the connections view's.
class FWMFlippedView : public NS::View {
    NS_OBJECT(FWMFlippedView, NS::View)
public:
    using NS::View::View;
    bool isFlipped() const override { return true; }
    bool acceptsFirstMouse(const NS::Ref<NS::Event>&) override { return true; }
    NS::Ref<NS::Menu> menuForEvent(const NS::Ref<NS::Event>& event) override;
    // Clicks go to the view that holds the scroll view.
    void mouseDown(const NS::Ref<NS::Event>& event) override;

private:
    NS::View* listOwner() const; // the first ancestor that is neither a clip view nor a scroll view
};

// The list's dark scroller: a dark knob slot and a light knob.
class FWMScroller : public NS::Scroller {
    NS_OBJECT(FWMScroller, NS::Scroller)
public:
    using NS::Scroller::Scroller;
    void drawKnobSlotInRect(const NS::Rect& slotRect, bool highlight) override;
    void drawKnob() override;
};

enum FWMLineEventType : int {
    FWMLineEventToggle = 0,
    FWMLineEventExpand = 1,
    FWMLineEventCollapse = 2,
    FWMLineEventPeerNamesMenu = 3,
    FWMLineEventContextMenu = 4,
};

// A line slot: a model object and where its line is and is to go in the list (-1: not in the list).
class FWMConnectionLine : public NS::Object, public FWMConnectionSorting {
    NS_OBJECT(FWMConnectionLine, NS::Object)
public:
    FWMConnectionLine() = default;
    explicit FWMConnectionLine(NS::Ref<FWMSummaryConnection> modelObject);
    ~FWMConnectionLine() override;

    const NS::Ref<FWMSummaryConnection>& modelObject() const { return m_modelObject; }
    void setModelObject(const NS::Ref<FWMSummaryConnection>& object) { m_modelObject = object; }
    FWMConnectionLineLayer* connectionLineLayer() const { return m_layer.get(); }
    int32_t lineIndex() const { return m_lineIndex; }
    void setLineIndex(int32_t index) { m_lineIndex = index; }
    int32_t targetLineIndex() const { return m_targetLineIndex; }
    // Stores a changed target and tells the view whether the slot must move.
    void setTargetLineIndex(int32_t index, FWMConnectionsView* view);
    void makeActiveInView(FWMConnectionsView* view);
    void makeDormant();

    std::optional<NS::Date> lastActivityDate() const override;
    int64_t totalTrafficSummary() const override;
    QString displayedProcessName() const override;
    QString displayedPeerName() const override;
    bool isPlaceholder() const override;
    bool isEqual(const NS::Object* other) const override;
    QString description() const override;

private:
    NS::Ref<FWMSummaryConnection> m_modelObject;
    NS::Ref<FWMConnectionLineLayer> m_layer;
    int32_t m_lineIndex = -1;
    int32_t m_targetLineIndex = -1;
};

// What the view asks of its controller.
class FWMConnectionsViewControlling {
public:
    virtual ~FWMConnectionsViewControlling() = default;
    // Fills the slot's layer.
    virtual void updateLine(FWMConnectionLine* line) = 0;
    // The menu for a line event (nil for none).
    virtual NS::Ref<NS::Menu> userEvent(const NS::Ref<NS::Event>& event, int type, FWMConnectionLine* line) = 0;
    virtual FWMDataModel* listDataModel() const = 0;
};

class FWMConnectionsView : public NS::View {
    NS_OBJECT(FWMConnectionsView, NS::View)
public:
    struct IndexRange {
        int32_t location = 0, length = 0;
        bool contains(int32_t i) const { return i >= location && i < location + length; }
        friend bool operator==(const IndexRange&, const IndexRange&) = default;
    };

    FWMConnectionsView();
    explicit FWMConnectionsView(const NS::Rect& frame);
    ~FWMConnectionsView() override;

    static int32_t minimumLineCount() { return 3; }
    // The list's scroller is of the small size.
    static constexpr double kScrollerWidth = 11;

    FWMConnectionsViewControlling* controller() const { return m_controller; }
    void setController(FWMConnectionsViewControlling* controller) { m_controller = controller; }
    CA::Layer* listLayer() const { return m_listLayer.get(); }
    int32_t lineCount() const { return int32_t(m_lines.size()); }
    IndexRange visibleIndexRange() const { return m_visible; }
    IndexRange activeIndexRange() const;
    FWMConnectionLine* lineAtIndex(int32_t index) const;
    int8_t displayMode() const { return m_displayMode; }
    void setDisplayMode(int8_t mode);

    // --- transactions and animations ---
    void beginTransaction() { ++m_deferAnimationsCount; }
    void commitTransaction();
    void disableAnimations() { ++m_disableAnimationsCount; }
    void enableAnimations();
    bool animationsAreDisabled() const { return m_disableAnimationsCount > 0; }
    bool transactionIsOpen() const { return m_deferAnimationsCount > 0; }
    void setLine(FWMConnectionLine* line, bool dirty);
    size_t dirtyLineCount() const { return m_dirty.size(); }

    // --- scrolling ---
    // The lines scroll in a scroll view that fills the view but its bottom point; its document view is as
    // high as the lines (three at least) and the list layer follows the clip view's position.
    const NS::Ref<NS::ScrollView>& scrollView() const { return m_scrollView; }
    const NS::Ref<FWMFlippedView>& documentView() const { return m_documentView; }
    double scrollOffset() const; // the clip view's bounds origin y
    void scrollToOffset(double y); // through the clip view, which keeps it inside the document
    void scrollLineToVisible(FWMConnectionLine* line);
    bool scrollerIsShown() const;
    double documentHeight() const;

    // --- selection ---
    std::vector<NS::Ref<FWMConnectionLine>> selection() const; // in no particular order
    QVariantList selectionValue() const; // the key "selection"
    bool isSelected(const FWMConnectionLine* line) const { return m_selection.count(const_cast<FWMConnectionLine*>(line)) != 0; }
    size_t selectionCount() const { return m_selection.size(); }
    enum ChangeMode { Replace = 0, Add = 1, Remove = 2 };
    void changeSelection(ChangeMode mode, const std::vector<NS::Ref<FWMConnectionLine>>& lines);
    void performSelectionWithLine(FWMConnectionLine* line, int mode);
    void selectLineWithIndex(int32_t index, int mode);
    std::vector<NS::Ref<FWMConnectionLine>> linesFromStartLineIndex(int32_t start, int32_t end) const;
    void selectAll();
    void deselectAll();
    FWMConnectionLine* selectionStart() const { return m_selectionStart.lock().get(); }
    FWMConnectionLine* keyboardCursor() const { return m_keyboardCursor.lock().get(); }
    FWMConnectionLine* mouseOverLine() const { return m_mouseOverLine.get(); }
    int mouseOverZone() const { return m_mouseOverZone; }

    // The slot under a point of the view (and its zone), by the layers' presentation frames.
    FWMConnectionLine* lineAtPoint(const NS::Point& pointInView, int* zone = nullptr) const;

    // --- events ---
    void mouseDown(const NS::Ref<NS::Event>& event) override;
    NS::Ref<NS::Menu> menuForEvent(const NS::Ref<NS::Event>& event) override;
    void mouseMoved(const NS::Ref<NS::Event>& event) override;
    void mouseExited(const NS::Ref<NS::Event>& event) override;
    void keyDown(const NS::Ref<NS::Event>& event) override;
    void scrollWheel(const NS::Ref<NS::Event>& event) override;
    NS::View* hitTest(const NS::Point& point) override;
    bool acceptsFirstResponder() override { return true; }
    bool isOpaque() const override { return true; }
    NS::ActionHandler actionHandler(const QString& action) override;
    // Copies the selected lines' text to the general pasteboard (beeps for an empty selection).
    void copy();
    // Removes the selected lines' connections from the list's model.
    void deleteSelection();

    void setFrameSize(const NS::Size& size) override;
    // Mouse entered, exited and moved over the whole view, always.
    void updateTrackingAreas() override;
    // Assistive software reads the lines as a list (FWMAccessibleConnectionsList.h).
    NS::AccessibleView* makeAccessibleElement() override;

    // Scripted events in tests; nil: the application's event queue.
    using NextEvent = std::function<NS::Ref<NS::Event>()>;
    void setNextEventSource(NextEvent source) { m_nextEvent = std::move(source); }
    // Where the peer-names menu pops up; tests record it.
    using MenuPresenter = std::function<void(const NS::Ref<NS::Menu>&, const NS::Point&)>;
    void setMenuPresenter(MenuPresenter presenter) { m_presentMenu = std::move(presenter); }

private:
    friend class FWMConnectionLine;
    void initLayers();
    void initScrollView();
    void setScrollerShown(bool shown);
    void setLineCount(int32_t count);
    void updateListLayer(bool animate);
    void updateActiveLines();
    void performPendingAnimations();
    enum class AnimationType { Insert, Remove, Move };
    void animateRun(const std::vector<FWMConnectionLine*>& run, int32_t referenceIndex, AnimationType type,
                    IndexRange oldActive, IndexRange newActive);
    void positionAnimationEnded(FWMConnectionLine* line, bool finished);
    void setMouseOverLine(FWMConnectionLine* line, int zone);
    FWMConnectionLine* lineForEvent(const NS::Ref<NS::Event>& event, int* zone) const;
    NS::Ref<NS::Event> nextEvent();
    void sendEvent(const NS::Ref<NS::Event>& event, int type, FWMConnectionLine* line);
    QVariantList variantList(const std::vector<NS::Ref<FWMConnectionLine>>& lines) const;

    FWMConnectionsViewControlling* m_controller = nullptr;
    NS::Ref<FWMHiDPILayer> m_rootLayer;
    NS::Ref<FWMHiDPILayer> m_listLayer;
    IndexRange m_visible;
    std::vector<NS::Ref<FWMConnectionLine>> m_lines;
    int m_disableAnimationsCount = 0;
    int m_deferAnimationsCount = 0;
    int m_deferredEnableAnimationsCount = 0;
    bool m_commitQueued = false;
    std::unordered_map<FWMConnectionLine*, NS::Ref<FWMConnectionLine>> m_dirty;
    std::unordered_map<FWMConnectionLine*, NS::Ref<FWMConnectionLine>> m_selection;
    NS::Weak<FWMConnectionLine> m_selectionStart, m_keyboardCursor;
    NS::Ref<FWMConnectionLine> m_mouseOverLine;
    int m_mouseOverZone = 0;
    int8_t m_displayMode = 0;
    NS::Ref<NS::ScrollView> m_scrollView;
    NS::Ref<FWMFlippedView> m_documentView;
    bool m_updatingListLayer = false;
    NS::Ref<NS::TrackingArea> m_trackingArea;
    NextEvent m_nextEvent;
    MenuPresenter m_presentMenu;
};
