#pragma once
// A popover: the view of a content view controller in a small arrowed panel beside a rectangle of a view.
// The panel (QVPopoverWindow) is a borderless child window of the anchor's window (non-activating on request)
// whose frame view (QVPopoverView) leaves a 42-point transparent margin around the content, where the frame's
// shadow falls, with the arrow tip 30 points inside the panel's edge touching the anchor. It pops up by
// scaling a snapshot of itself about the arrow tip from 0.01 to 1.15 in 0.2 s and back to 1 in 0.1 s (seven
// times slower with Shift), the real content coming back 0.25 s later; the panel is enlarged meanwhile so the
// overshoot is not clipped. It follows its anchor when the anchor's window resizes or the anchor view moves,
// and fades out in 0.25 s when it closes (at once without `animates`). All timing runs on the process clock.
//
// Detaching turns the panel into a free window without arrow, kept alive by its QVPopoverWindowController,
// which the caller receives; with `canDetachUsingMouseDrag` the panel can be dragged by its background, and
// dragging it detaches it there.
//
// Closing rules (behavior): ApplicationDefined only by the owner; Transient on a mouse-down outside the panel
// (and its nested popovers), on the panel losing key, the anchor window losing main, or the application
// resigning active; Semitransient on the mouse-up of a click outside, 0.1 s later when the click was in the
// anchor's window, and on any right mouse-down. The delegate may refuse every close but `close`.
//
// Errors: showing without a content view controller, or with one whose view is nil, throws
// NSInternalInconsistencyException.

#include "appkit/Panel.h"
#include "appkit/Responder.h"
#include "appkit/View.h"
#include "appkit/ViewController.h"
#include "appkit/Window.h"
#include "appkit/WindowController.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Timer.h"

#include <optional>

namespace NS {
class BezierPath;
class Image;
}
namespace CA {
class Layer;
struct Transform3D;
}

class QVPopover;

inline const QString QVPopoverWillShowNotification = QStringLiteral("QVPopoverWillShowNotification");
inline const QString QVPopoverDidShowNotification = QStringLiteral("QVPopoverDidShowNotification");
inline const QString QVPopoverWillCloseNotification = QStringLiteral("QVPopoverWillCloseNotification");
inline const QString QVPopoverDidCloseNotification = QStringLiteral("QVPopoverDidCloseNotification");
inline const QString QVPopoverWillDetachNotification = QStringLiteral("QVPopoverWillDetachNotification");
inline const QString QVPopoverDidDetachNotification = QStringLiteral("QVPopoverDidDetachNotification");
inline const QString QVPopoverDetachedUsingMouseKey = QStringLiteral("QVPopoverDetachedUsingMouseKey");
inline const QString QVPopoverWindowToDetachKey = QStringLiteral("QVPopoverWindowToDetachKey");
inline const QString QVPopoverDetachedWindowControllerKey = QStringLiteral("QVPopoverDetachedWindowControllerKey");
inline const QString QVPopoverWindowDidEndFadeInAnimation = QStringLiteral("QVPopoverWindowDidEndFadeInAnimation");

enum class QVPopoverBehavior : long { ApplicationDefined = 0, Transient = 1, Semitransient = 2 };
enum class QVPopoverArrowDirection : long { None = 0, Up = 1, Down = 2, Left = 3, Right = 4 };
enum QVRectEdge : unsigned long { QVMinXEdge = 0, QVMinYEdge = 1, QVMaxXEdge = 2, QVMaxYEdge = 3 };

class QVPopoverDelegate {
public:
    virtual ~QVPopoverDelegate() = default;
    virtual std::optional<bool> popoverShouldClose(QVPopover* popover) { (void)popover; return std::nullopt; }
    virtual void popoverWillShow(const NS::Notification& note) { (void)note; }
    virtual void popoverDidShow(const NS::Notification& note) { (void)note; }
    virtual void popoverWillClose(const NS::Notification& note) { (void)note; }
    virtual void popoverDidClose(const NS::Notification& note) { (void)note; }
    virtual void popoverWillDetach(const NS::Notification& note) { (void)note; }
    virtual void popoverDidDetach(const NS::Notification& note) { (void)note; }
};

// The panel's frame view: the content sits 42 points inside its bounds; clicks in that margin reach none of
// its views. The frame (white under a shadow of blur 30, a light gradient, a thin stroke) is rendered once
// per size, arrow and line width into a picture that later draws only composite.
class QVPopoverView : public NS::View {
    NS_OBJECT(QVPopoverView, NS::View)
public:
    static constexpr double Margin = 42;
    static constexpr double ArrowInset = 30;
    using NS::View::View;
    QVPopoverArrowDirection arrowDirection() const { return m_direction; }
    void setArrowDirection(QVPopoverArrowDirection direction);
    NS::View* hitTest(const NS::Point& point) override;
    // The frame outline inset by `inset` beyond the margin: rounded corners of radius 6 and, on the edge of the
    // arrow direction, an arrow 24 wide and 12 high centred on that edge, pointing out.
    NS::Ref<NS::BezierPath> outlineWithInset(double inset) const;
    void drawRect(const NS::Rect& dirtyRect) override;

private:
    QVPopoverArrowDirection m_direction = QVPopoverArrowDirection::None;
    NS::Ref<NS::Image> m_background;
    NS::Size m_backgroundSize{0, 0};
    double m_backgroundLineWidth = 0;
    QVPopoverArrowDirection m_backgroundDirection = QVPopoverArrowDirection::None;
};

class QVPopoverWindow : public NS::Panel {
    NS_OBJECT(QVPopoverWindow, NS::Panel)
public:
    explicit QVPopoverWindow(unsigned styleMask = 0);

    // The frame of a panel of `size` whose arrow tip touches the anchor (screen coordinates), floored.
    static NS::Rect windowFrameForSize(const NS::Size& size, const NS::Rect& anchor, QVPopoverArrowDirection direction);

    bool canBecomeKeyWindow() const override { return m_canBecomeKey; }
    bool canBecomeMainWindow() const override { return false; }
    void setCanBecomeKeyWindow(bool on) { m_canBecomeKey = on; }
    QVPopoverArrowDirection arrowDirection() const;
    void setArrowDirection(QVPopoverArrowDirection direction);
    QVPopover* popover() const { return m_popover; }
    void setPopover(QVPopover* popover) { m_popover = popover; }
    QVPopoverView* popoverView() const { return m_frameView.get(); }

    void setPopoverContentView(const NS::Ref<NS::View>& view, const NS::Rect& anchor, QVPopoverArrowDirection direction,
                               bool animate);
    void setContentViewSize(const NS::Size& size, const NS::Rect& anchor, bool animate);
    void positionRelativeToRect(const NS::Rect& anchor, QVPopoverArrowDirection direction, bool animate);
    // The content view's only subview becomes `view`, at the origin with its own size, resizing with it.
    void replaceSubviewOfContentViewWithView(const NS::Ref<NS::View>& view);
    // Adds the panel over the parent and runs the pop-up; posts QVPopoverWindowDidEndFadeInAnimation at its end.
    void popupWithParentWindow(const NS::Ref<NS::Window>& parent, bool makeKey);
    bool isAnimating() const { return m_animating; }
    // The snapshot's transform at `scale` for a snapshot of `size`: scaled about its centre, then moved so
    // that the arrow tip (30 points inside the edge of the arrow's side) stays where it is.
    static CA::Transform3D transformForScale(double scale, const NS::Size& size, QVPopoverArrowDirection direction);
    // The layer showing the snapshot during the pop-up; nil otherwise.
    NS::Ref<CA::Layer> animationLayer() const { return m_animationLayer; }

    void scaleAnimationDidStop(bool finished);

private:
    void addAnimationToScale(double scale, double duration);
    void cleanupAndRestoreViews();
    bool m_canBecomeKey = true;
    bool m_animating = false;
    bool m_growing = false, m_slow = false;
    QVPopover* m_popover = nullptr;
    NS::Ref<QVPopoverView> m_frameView;
    NS::Ref<NS::View> m_animationView;
    NS::Ref<CA::Layer> m_animationLayer;
    NS::Ref<NS::Object> m_animationDelegate;
    NS::Rect m_originalWindowFrame, m_originalLayerFrame;
    NS::Weak<NS::Responder> m_originalFirstResponder;
    NS::Ref<NS::Timer> m_stepTimer;
};

// Keeps a popover's panel alive, above all once it has been detached into a free window.
class QVPopoverWindowController : public NS::WindowController {
    NS_OBJECT(QVPopoverWindowController, NS::WindowController)
public:
    QVPopoverWindowController() = default;
    static NS::Ref<QVPopoverWindowController> make(const NS::Ref<QVPopoverWindow>& window,
                                                   const NS::Ref<NS::ViewController>& contentViewController);
    NS::Ref<NS::ViewController> contentViewController() const { return m_contentViewController; }

private:
    NS::Ref<NS::ViewController> m_contentViewController;
};

class QVPopover : public NS::Responder, public NS::WindowDelegate {
    NS_OBJECT(QVPopover, NS::Responder)
public:
    QVPopover();
    ~QVPopover() override;

    NS::ObjectRef delegate() const { return m_delegate.lock(); }
    void setDelegate(const NS::ObjectRef& delegate) { m_delegate = delegate; }
    QVPopoverBehavior behavior() const { return m_behavior; }
    void setBehavior(QVPopoverBehavior behavior) { m_behavior = behavior; }
    bool animates() const { return m_animates; }
    void setAnimates(bool on) { m_animates = on; }
    bool ignoreNextMouseUp() const { return m_ignoreNextMouseUp; }
    void setIgnoreNextMouseUp(bool on) { m_ignoreNextMouseUp = on; }
    void setMakePopoverWindowKeyWindow(bool on) { m_makeKey = on; }
    bool canDetachUsingMouseDrag() const { return m_canDetachUsingMouseDrag; }
    void setCanDetachUsingMouseDrag(bool on) { m_canDetachUsingMouseDrag = on; }
    // Takes effect at the next show: the panel is made as a non-activating panel.
    bool isPopoverWindowNonactivating() const { return m_nonactivating; }
    void setPopoverWindowNonactivating(bool on) { m_nonactivating = on; }
    void setPopoverWindowCanBecomeKeyWindow(bool on);
    NS::Ref<NS::ViewController> contentViewController() const { return m_contentViewController; }
    void setContentViewController(const NS::Ref<NS::ViewController>& controller);

    static QVPopoverArrowDirection arrowDirectionForEdge(unsigned long edge);
    // Shows the popover, or moves a shown one (no second will-show). A zero rect anchors on the view's bounds.
    void showRelativeToRect(const NS::Rect& rect, const NS::Ref<NS::View>& view, unsigned long preferredEdge);
    void performClose(const NS::ObjectRef& sender);
    // Closes nested popovers first, then this one, without asking the delegate.
    void close();
    void cancelOperation(const NS::ObjectRef& sender);
    NS::ActionHandler actionHandler(const QString& action) override;

    // Turns the panel into a free window without arrow and answers the controller that keeps it alive (nil
    // when not shown). With an offset the window moves that far away from the anchor, or, relative to the
    // parent window, to that distance beyond the parent's edge on the side away from the anchor.
    NS::Ref<QVPopoverWindowController> detach() { return detachWithOffset(0, false); }
    NS::Ref<QVPopoverWindowController> detachWithOffset(double offset, bool relativeToParentWindow)
    {
        return detachWithOffset(offset, relativeToParentWindow, false);
    }
    NS::Ref<QVPopoverWindowController> windowController() const { return m_windowController; }

    bool isShown() const { return m_shown; }
    bool isCurrentlyAnimating() const { return m_closing; }
    NS::Ref<QVPopoverWindow> popoverWindow() const { return m_window; }
    // The frame view's size (content plus margins); zero without a panel.
    NS::Size contentSize() const;
    // Deferred while the panel pops up (the last size wins, applied after did-show).
    void setContentSize(const NS::Size& size);
    NS::Rect positioningRectRelativeToScreen() const;

    // Vanishes in a puff: the panel shrinks to the picture's size about its centre and shows the picture fading
    // under a sprite animation of the image "poof" (5 frames), then closes without fading (animates stays off).
    void hidePopoverWithPoofAnimationUsingContentImage(const NS::Ref<NS::Image>& picture);

    // The mouse-click rule, for each left or right mouse event the application takes.
    void willProcessMouseClick(const NS::Ref<NS::Event>& event);

private:
    void send(const QString& name, void (QVPopoverDelegate::*method)(const NS::Notification&), const QVariantMap& info = {});
    NS::Ref<QVPopoverWindowController> detachWithOffset(double offset, bool relativeToParentWindow, bool usingMouseDrag);
    void panelDidMove();
    void makePopoverWindow();
    void observe();
    void stopObserving();
    void closeWithAnimation(bool animate, bool sendDidClose);
    void windowDidEndFadeIn();
    bool mouseInPositioningView(const NS::Ref<NS::Event>& event) const;
    QVPopover* rootPopover();
    NS::Window* firstNonPopoverWindowParent() const;
    std::vector<QVPopover*> childPopovers() const;
    void windowDidResignKeyOrMain(const NS::Notification& note);

    NS::Weak<NS::Object> m_delegate;
    NS::Ref<QVPopoverWindow> m_window;
    NS::Ref<QVPopoverWindowController> m_windowController;
    QVPopoverBehavior m_behavior = QVPopoverBehavior::ApplicationDefined;
    NS::Ref<NS::ViewController> m_contentViewController;
    NS::Ref<NS::View> m_positioningView;
    NS::Ref<NS::Window> m_positioningWindow;
    NS::Rect m_positioningRect;
    unsigned long m_preferredEdge = 0;
    bool m_makeKey = true, m_canBecomeKey = true, m_animates = true;
    bool m_canDetachUsingMouseDrag = false, m_nonactivating = false;
    bool m_shown = false, m_closing = false;
    bool m_leftMouseDownWasInControlView = false;
    std::optional<NS::Size> m_delayedContentSize;
    NS::Rect m_rootParentFrame;
    NS::Window* m_windowOfMouseDown = nullptr;
    bool m_rootParentWasMain = false;
    bool m_ignoreNextMouseUp = false;
    NS::Ref<NS::Object> m_selfWhileShown;
    std::vector<NS::NotificationCenter::Token> m_observations;
    std::uint64_t m_clickObserver = 0;
};
