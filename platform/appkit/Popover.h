#pragma once
// Popovers: a view controller's view shown in a borderless, non-activating panel that points at a rect of a
// view from one of its edges (in the view's own coordinates, so MaxY is below the rect in a flipped view).
// The panel is a child window of the view's window and moves with it; a click on a view in it that takes
// keys gives it the keyboard (never the main window's place), and Esc in it asks the popover to close. Transient popovers close on a
// click anywhere outside them and when the application deactivates; semitransient ones on a click in the
// window they point into; application-defined ones only when asked. The delegate may refuse a close.

#include "appkit/Geometry.h"
#include "appkit/Responder.h"

#include <optional>

namespace NS {

class Notification;
class Panel;
class Popover;
class View;
class ViewController;

enum class PopoverBehavior { ApplicationDefined = 0, Transient = 1, Semitransient = 2 };
enum class PopoverAppearance { Minimal = 0, HUD = 1 };

inline const QString PopoverWillShowNotification = QStringLiteral("NSPopoverWillShowNotification");
inline const QString PopoverDidShowNotification = QStringLiteral("NSPopoverDidShowNotification");
inline const QString PopoverWillCloseNotification = QStringLiteral("NSPopoverWillCloseNotification");
inline const QString PopoverDidCloseNotification = QStringLiteral("NSPopoverDidCloseNotification");
inline const QString PopoverCloseReasonKey = QStringLiteral("NSPopoverCloseReasonKey");
inline const QString PopoverCloseReasonStandard = QStringLiteral("NSPopoverCloseReasonStandard");

class PopoverDelegate {
public:
    virtual ~PopoverDelegate() = default;
    virtual std::optional<bool> popoverShouldClose(Popover* popover) { (void)popover; return std::nullopt; }
    virtual void popoverWillShow(const Notification& note) { (void)note; }
    virtual void popoverDidShow(const Notification& note) { (void)note; }
    virtual void popoverWillClose(const Notification& note) { (void)note; }
    virtual void popoverDidClose(const Notification& note) { (void)note; }
};

class Popover : public Responder {
    NS_OBJECT(Popover, Responder)
public:
    static constexpr double arrowHeight = 13;
    Popover();
    ~Popover() override;

    Ref<ViewController> contentViewController() const { return m_controller; }
    void setContentViewController(const Ref<ViewController>& controller);
    // The content's size; by default the content view's frame size when shown.
    Size contentSize() const;
    void setContentSize(Size size);
    PopoverBehavior behavior() const { return m_behavior; }
    void setBehavior(PopoverBehavior b) { m_behavior = b; }
    bool animates() const { return m_animates; }
    void setAnimates(bool on) { m_animates = on; }
    PopoverAppearance appearance() const { return m_appearance; }
    void setAppearance(PopoverAppearance a) { m_appearance = a; }
    Rect positioningRect() const { return m_rect; }
    bool isShown() const { return m_shown; }
    Ref<PopoverDelegate> delegate() const { return m_delegate.lock(); } // not retained
    void setDelegate(const Ref<PopoverDelegate>& d) { m_delegate = d; }

    // Shows (or moves) the popover against `rect` of `view` (the view's bounds when empty) at `edge`.
    void showRelativeToRect(const Rect& rect, View* view, RectEdge preferredEdge);
    // Asks the delegate first; answers whether it closed.
    bool performClose(const ObjectRef& sender);
    void close();
    // The panel that shows the content (made on first show).
    Ref<Panel> panel() const { return m_panel; }

private:
    void post(const QString& name, bool closing);
    void startMonitoring();
    void stopMonitoring();
    Ref<ViewController> m_controller;
    Size m_contentSize{0, 0};
    PopoverBehavior m_behavior = PopoverBehavior::ApplicationDefined;
    PopoverAppearance m_appearance = PopoverAppearance::Minimal;
    bool m_animates = true, m_shown = false;
    Rect m_rect;
    RectEdge m_edge = RectEdge::MaxY;
    Weak<View> m_view;
    Ref<Panel> m_panel;
    Weak<PopoverDelegate> m_delegate;
    std::uint64_t m_monitor = 0;
    bool m_observing = false;
};

} // namespace NS
