#pragma once
// Views: a rectangle of a window with its own coordinate system (bounds; y up, or y down when isFlipped),
// subviews drawn over it, events through the responder chain.
//
// Subclassing: override drawRect(dirtyRect) to draw with the current graphics context (Color::set,
// BezierPath, Image, attributed strings); override mouseDown/keyDown/... for events and acceptsFirstResponder
// to take keys; call setNeedsDisplay(true) when the look changes. Make views with NS::make<MyView>(frame).
// A view belongs to one window at a time (window() is not retained) and is retained by its superview.

#include "appkit/Geometry.h"
#include "appkit/Responder.h"

#include <QString>
#include <functional>
#include <vector>

class QPainter;
class QTransform;

namespace CA {
class Layer;
}

namespace NS {

class AccessibleView;
class BitmapImageRep;
class Cursor;
class GraphicsContext;
class TrackingArea;
class Window;

enum AutoresizingMask : unsigned {
    ViewNotSizable = 0,
    ViewMinXMargin = 1,
    ViewWidthSizable = 2,
    ViewMaxXMargin = 4,
    ViewMinYMargin = 8,
    ViewHeightSizable = 16,
    ViewMaxYMargin = 32,
};

enum class WindowOrderingMode { Below = -1, Out = 0, Above = 1 };

inline const QString ViewFrameDidChangeNotification = QStringLiteral("NSViewFrameDidChangeNotification");
inline const QString ViewBoundsDidChangeNotification = QStringLiteral("NSViewBoundsDidChangeNotification");

class View : public Responder {
    NS_OBJECT(View, Responder)
public:
    View();
    explicit View(const Rect& frame);
    ~View() override;

    // --- geometry ---
    Rect frame() const { return m_frame; }
    virtual void setFrame(const Rect& frame);
    void setFrameOrigin(const Point& origin);
    virtual void setFrameSize(const Size& size);
    Rect bounds() const { return m_bounds; }
    virtual void setBounds(const Rect& bounds);
    void setBoundsOrigin(const Point& origin);
    void setBoundsSize(const Size& size);
    virtual bool isFlipped() const { return false; }
    // The part of the bounds not clipped by ancestors (in own coordinates); zero when not in a window.
    Rect visibleRect() const;

    bool autoresizesSubviews() const { return m_autoresizesSubviews; }
    void setAutoresizesSubviews(bool on) { m_autoresizesSubviews = on; }
    unsigned autoresizingMask() const { return m_autoresizingMask; }
    void setAutoresizingMask(unsigned mask) { m_autoresizingMask = mask; }
    // Called after the frame size changed (when autoresizesSubviews): each subview adjusts by its mask.
    virtual void resizeSubviewsWithOldSize(const Size& oldSize);
    virtual void resizeWithOldSuperviewSize(const Size& oldSize);
    bool postsFrameChangedNotifications() const { return m_postsFrame; }
    void setPostsFrameChangedNotifications(bool on) { m_postsFrame = on; }
    bool postsBoundsChangedNotifications() const { return m_postsBounds; }
    void setPostsBoundsChangedNotifications(bool on) { m_postsBounds = on; }

    // Conversions between this view and another view of the same window; nil: the window's base space.
    Point convertPointFromView(const Point& p, const View* view) const;
    Point convertPointToView(const Point& p, const View* view) const;
    Rect convertRectFromView(const Rect& r, const View* view) const;
    Rect convertRectToView(const Rect& r, const View* view) const;
    Size convertSizeFromView(const Size& s, const View* view) const;
    Size convertSizeToView(const Size& s, const View* view) const;
    // Rounds a rect outward to whole device pixels at the window's backing scale.
    Rect backingAlignedRect(const Rect& r) const;
    Rect centerScanRect(const Rect& r) const { return backingAlignedRect(r); }
    // Own coordinates → superview coordinates (Qt row-vector convention).
    QTransform transformToSuperview() const;
    // Own coordinates → window base coordinates.
    QTransform transformToBase() const;

    // --- hierarchy ---
    View* superview() const { return m_superview; }
    const std::vector<Ref<View>>& subviews() const { return m_subviews; }
    void addSubview(const Ref<View>& view);
    void addSubview(const Ref<View>& view, WindowOrderingMode place, const View* relativeTo);
    void removeFromSuperview();
    void removeFromSuperviewWithoutNeedingDisplay() { removeFromSuperview(); }
    void replaceSubview(const Ref<View>& oldView, const Ref<View>& newView);
    void setSubviews(const std::vector<Ref<View>>& views);
    bool isDescendantOf(const View* view) const; // true for the view itself
    View* ancestorSharedWithView(const View* view) const;
    Window* window() const { return m_window; }
    Ref<Window> windowRef() const;
    virtual void viewWillMoveToWindow(Window* window) { (void)window; }
    virtual void viewDidMoveToWindow() {}
    virtual void viewWillMoveToSuperview(View* superview) { (void)superview; }
    virtual void viewDidMoveToSuperview() {}
    virtual void didAddSubview(View* subview) { (void)subview; }
    virtual void willRemoveSubview(View* subview) { (void)subview; }
    // Live resize brackets: a container may re-lay itself out when they are sent (nothing by default).
    virtual void viewWillStartLiveResize() {}
    virtual void viewDidEndLiveResize() {}
    // Sent to every view of a window whose backing scale changed.
    virtual void viewDidChangeBackingProperties() {}
    // Sent when the view, or an ancestor, is hidden or shown again (not to descendants hidden themselves).
    virtual void viewDidHide() {}
    virtual void viewDidUnhide() {}

    virtual long tag() const { return -1; }
    View* viewWithTag(long tag) const; // this view or a descendant, breadth first
    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& id) { m_identifier = id; }
    QString toolTip() const { return m_toolTip; }
    void setToolTip(const QString& tip) { m_toolTip = tip; }
    // The name assistive software reads for the view where what it shows does not say what it does (a
    // "?" button, a group of choices without a title); empty: the name its element finds itself.
    QString accessibilityLabel() const { return m_accessibilityLabel; }
    void setAccessibilityLabel(const QString& label) { m_accessibilityLabel = label; }

    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    bool isHiddenOrHasHiddenAncestor() const;
    double alphaValue() const { return m_alpha; }
    void setAlphaValue(double alpha);

    // --- hit testing and mouse ---
    // The deepest visible descendant (or this view) containing `point`, which is in the superview's
    // coordinates; nil when outside.
    virtual View* hitTest(const Point& point);
    bool mouseInRect(const Point& point, const Rect& rect) const { return NSMouseInRect(point, rect, isFlipped()); }
    virtual bool acceptsFirstMouse(const Ref<Event>& event) { (void)event; return false; }
    virtual bool mouseDownCanMoveWindow() const { return !isOpaque(); }
    virtual bool shouldDelayWindowOrderingForEvent(const Ref<Event>& event) { (void)event; return false; }
    // Whether a click on this view makes a panel that becomes key only if needed key: by default a view that
    // takes the keyboard; a view whose keys its owner routes to it may say so itself.
    virtual bool needsPanelToBecomeKey() const { return acceptsFirstResponderConst(); }
    // Offers the key equivalent to the subviews (front to back); answers whether one took it.
    bool performKeyEquivalent(const Ref<Event>& event) override;
    // A right click shows menuForEvent through the context-menu presenter (installed by the menu layer).
    void rightMouseDown(const Ref<Event>& event) override;
    static void setContextMenuPresenter(std::function<void(const Ref<Menu>&, const Ref<Event>&, View*)> presenter);

    // --- drawing ---
    virtual void drawRect(const Rect& dirtyRect) { (void)dirtyRect; }
    virtual bool isOpaque() const { return false; }
    bool needsDisplay() const { return m_needsDisplay; }
    void setNeedsDisplay(bool flag);
    virtual void setNeedsDisplayInRect(const Rect& rect);
    // Draws now (the whole view / what needs it), into the window's backing store.
    void display();
    void displayIfNeeded();
    void displayRect(const Rect& rect);
    // Snapshot of a rect of the view (and its subviews) at the window's backing scale.
    Ref<BitmapImageRep> bitmapImageRepForCachingDisplayInRect(const Rect& rect) const;
    void cacheDisplayInRect(const Rect& rect, const Ref<BitmapImageRep>& rep) const;
    // Draws the view and its subviews through `context`, whose painter's transform maps this view's
    // superview space (or the window base space for a root view) to device pixels. `dirtyDevice` limits
    // what is drawn, in device pixels.
    void drawHierarchy(GraphicsContext& context, const QRectF& dirtyDevice);

    // --- layers (the layer tree comes from the Core Animation layer) ---
    bool wantsLayer() const { return m_wantsLayer; }
    virtual void setWantsLayer(bool on);
    Ref<CA::Layer> layer() const { return m_layer; }
    virtual void setLayer(const Ref<CA::Layer>& layer);
    virtual Ref<CA::Layer> makeBackingLayer();
    struct LayerHooks {
        std::function<Ref<CA::Layer>(View&)> makeBackingLayer; // the default backing layer
        // Draws the view's layer tree and calls `drawContent` (the view's drawRect) at the depth where the
        // view's own drawing goes; a backing layer takes it as its content, over its background and under its
        // border and sublayers. A hook that does not call it leaves the view's drawing out.
        std::function<void(View&, GraphicsContext&, const std::function<void()>& drawContent)> drawLayer;
    };
    static void setLayerHooks(LayerHooks hooks);

    // --- key-view loop ---
    View* nextKeyView() const;
    void setNextKeyView(View* next);
    View* previousKeyView() const;
    View* nextValidKeyView() const;
    View* previousValidKeyView() const;
    // Takes the keyboard focus when it accepts it, is in a window and is drawn (neither hidden nor fully
    // transparent, itself or an ancestor): a view a person cannot see is never reached by Tab.
    virtual bool canBecomeKeyView();
    bool isHiddenOrTransparentForAPerson() const;
    // The part of the view the keyboard focus ring marks while it is the key window's first responder (its
    // coordinates); empty: no ring (the base), or the view draws its own, as an edited text field does.
    virtual Rect focusRingMaskBounds() const { return ZeroRect; }

    // --- tracking areas and cursor rects ---
    void addTrackingArea(const Ref<TrackingArea>& area);
    void removeTrackingArea(const Ref<TrackingArea>& area);
    const std::vector<Ref<TrackingArea>>& trackingAreas() const { return m_trackingAreas; }
    // Called when the visible rect may have changed (frame, bounds, window); areas are rebuilt here.
    virtual void updateTrackingAreas() {}
    virtual void resetCursorRects() {}
    void addCursorRect(const Rect& rect, const Ref<Cursor>& cursor);
    void removeCursorRect(const Rect& rect, const Ref<Cursor>& cursor);
    void discardCursorRects();
    struct CursorRect {
        Rect rect;
        Ref<Cursor> cursor;
    };
    const std::vector<CursorRect>& cursorRects() const { return m_cursorRects; }

    // --- accessibility (AccessibleView.h) ---
    // The element accessibility clients see for this view, made once on first use; nil (the base): the view
    // is left out and its subviews stand in its place.
    virtual AccessibleView* makeAccessibleElement() { return nullptr; }

    ActionHandler actionHandler(const QString& action) override;
    // A view's controller sits between the view and its superview in the responder chain.
    Ref<Responder> nextResponder() const override;
    void setControllerResponder(const Ref<Responder>& controller) { m_controller = controller; }

protected:
    bool acceptsFirstResponderConst() const { return const_cast<View*>(this)->acceptsFirstResponder(); }

private:
    friend class Window;
    void setWindowRecursive(Window* window);
    void frameChanged(const Size& oldSize, bool moved);
    void updateTrackingAreasRecursive();
    void markDirtyInWindow(const Rect& rect);
    void clearNeedsDisplayRecursive();

    Rect m_frame, m_bounds;
    View* m_superview = nullptr;
    Window* m_window = nullptr;
    std::vector<Ref<View>> m_subviews;
    unsigned m_autoresizingMask = ViewNotSizable;
    bool m_autoresizesSubviews = true;
    bool m_hidden = false;
    bool m_needsDisplay = true;
    bool m_postsFrame = true, m_postsBounds = true;
    bool m_wantsLayer = false;
    double m_alpha = 1.0;
    QString m_identifier, m_toolTip, m_accessibilityLabel;
    Ref<CA::Layer> m_layer;
    Weak<View> m_nextKeyView;
    Weak<View> m_previousKeyView;
    Weak<Responder> m_controller;
    std::vector<Ref<TrackingArea>> m_trackingAreas;
    std::vector<CursorRect> m_cursorRects;
};

} // namespace NS
