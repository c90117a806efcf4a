#pragma once
// What accessibility clients (the AT-SPI bridge, through Qt's accessibility) see of a window's views. Our
// views are drawn inside the window's one widget, so each view that is an element of its own gets an
// interface of ours: an AccessibleView, made on first use by the view's makeAccessibleElement() and kept
// until the view goes. A view that makes none (a plain container, a clip view) is left out and its subviews
// stand in its place; a hidden view is left out with its subviews. The window's interface (made by the
// accessibility gate's factory for its widget) has the top elements of its view tree as its children after
// its Qt child widgets (the menu bar).
//
// Every call of a client asks the accessibility gate (AccessibilityGate.h) first: while it is closed an
// element is an ignored one (invisible, without name, parent, children, value or actions) and asking it to
// act does nothing, so switching the gate takes effect at once.
//
// A view class gives itself an element by overriding View::makeAccessibleElement() to answer
// `new MyElement(this)`, where MyElement derives from AccessibleView (or from an element of the controls in
// AccessibleControls.h) and overrides the protected hooks: role, name, value, state, actions, the parts
// that are no views (segments, tabs, cells, rows) and further interfaces (value, text, table) through
// extraInterface. The hooks are only called while the gate is open and the view is alive, so they need not
// ask. An action goes through the control's own route for a person's input (performClick, the same methods
// a click or key calls) and does nothing while the control is disabled.

#include "appkit/Geometry.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <functional>
#include <vector>

namespace NS {

class View;
class Window;

class AccessibleView : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit AccessibleView(View* view);
    ~AccessibleView() override;
    AccessibleView(const AccessibleView&) = delete;
    AccessibleView& operator=(const AccessibleView&) = delete;

    // The view; nil once it is gone.
    View* view() const { return m_view; }

    // --- QAccessibleInterface: each asks the gate first, then the hooks ---
    bool isValid() const final { return m_view != nullptr; }
    QObject* object() const final { return nullptr; }
    QWindow* window() const final;
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const final;
    QAccessibleInterface* focusChild() const final;
    QAccessibleInterface* childAt(int x, int y) const final;
    QAccessibleInterface* parent() const final;
    QAccessibleInterface* child(int index) const final;
    int childCount() const final;
    int indexOfChild(const QAccessibleInterface* child) const final;
    QString text(QAccessible::Text t) const final;
    void setText(QAccessible::Text t, const QString& text) final;
    QRect rect() const final;
    QAccessible::Role role() const final;
    QAccessible::State state() const final;
    void* interface_cast(QAccessible::InterfaceType type) final;

    // --- QAccessibleActionInterface ---
    QStringList actionNames() const final;
    QString localizedActionDescription(const QString& name) const final;
    void doAction(const QString& name) final;
    QStringList keyBindingsForAction(const QString& name) const final;

    // Whether a client may be answered now: the gate is open and the view alive. Extra interfaces ask it
    // on every call.
    bool isLive() const;
    // A rectangle of the view (its own coordinates) in the screen's coordinates as Qt counts them.
    QRect screenRect(const Rect& rectInView) const;
    // What has the keyboard focus while the view has it: its focused part, else the element itself.
    QAccessibleInterface* focusedElement() const;

protected:
    // --- hooks for subclasses ---
    virtual QAccessible::Role accessibleRole() const { return QAccessible::Client; }
    // The name a screen reader speaks; the base: the view's tool tip.
    virtual QString accessibleName() const;
    // A longer description; the base: the tool tip when it is not already the name.
    virtual QString accessibleDescription() const;
    virtual QString accessibleValue() const { return {}; }
    virtual void setAccessibleValue(const QString& value) { (void)value; }
    // The base: focusable and focused as the view takes the keys, disabled as a control is.
    virtual QAccessible::State accessibleState() const;
    virtual QStringList accessibleActions() const { return {}; }
    virtual void performAccessibleAction(const QString& name) { (void)name; }
    virtual QStringList accessibleKeyBindings(const QString& name) const { (void)name; return {}; }
    // Further interfaces (value, text, editable text, table); nil: none.
    virtual void* extraInterface(QAccessible::InterfaceType type) { (void)type; return nullptr; }

    // Parts of the view that are no views (segments, tabs, cells): they come before the elements of the
    // subviews among the children. Indices run from 0 to accessiblePartCount() - 1.
    virtual int accessiblePartCount() const { return 0; }
    virtual QAccessible::Role partRole(int index) const { (void)index; return QAccessible::Client; }
    virtual QString partName(int index) const { (void)index; return {}; }
    virtual QString partDescription(int index) const { (void)index; return {}; }
    virtual Rect partRect(int index) const; // in the view's coordinates; the base: the view's bounds
    virtual QAccessible::State partState(int index) const;
    virtual QStringList partActions(int index) const { (void)index; return {}; }
    virtual void performPartAction(int index, const QString& name) { (void)index, (void)name; }
    // Further interfaces of a part (a table cell's); nil: none. Like the element's own, each of their methods
    // asks isLive() first.
    virtual void* partInterface(int index, QAccessible::InterfaceType type) { (void)index, (void)type; return nullptr; }
    // The element of a part (made on first use, one per index).
    QAccessibleInterface* part(int index) const;
    // The part that has the keyboard focus while the view has it (a radio group's focused button); -1: none.
    virtual int focusedPart() const { return -1; }

    // The children: the parts, then the elements of the visible subviews (each subview without an element
    // of its own stands in for its subviews).
    std::vector<QAccessibleInterface*> children() const;

private:
    friend class AccessibleViewPart;
    View* m_view;
    mutable std::vector<QAccessible::Id> m_parts;
};

// The element of `view` (made on first use); nil when the view makes none.
QAccessibleInterface* accessibleElement(View* view);

namespace detail {
// The elements of the visible subviews of `view` that stand first under it (see AccessibleView).
std::vector<QAccessibleInterface*> accessibleSubviewElements(const View* view);
// The element of the window's first responder (the control whose field editor has the keys, for an edited
// field), or nil.
QAccessibleInterface* focusedAccessibleElement(const Window* window);
// The element of the nearest view at or above `view` that has one; nil when none does.
QAccessibleInterface* nearestAccessibleElement(const View* view);
// The interface of the window as a whole (that of its widget); nil before it is first shown.
QAccessibleInterface* accessibleWindowElement(const Window* window);
// The state of an element while the gate is closed.
QAccessible::State ignoredAccessibleState();

// Tell clients of a change while the gate is open: the window's focus moved; the value of a control in a
// window (a check box's checked state) changed, by the person or by the program. Told on elements that a
// client was given, or on any while the bridge is active.
void accessibleFocusDidChange(const Window* window);
void accessibleValueDidChange(View* view);
// The rows or items selected in a table, an outline or a list changed.
void accessibleSelectionDidChange(View* view);
// Where those events go: to Qt's accessibility (which passes them on only while a client listens), or, while
// set, to `observer` instead (tests: the offscreen platform has no client to listen). Empty: Qt again.
void setAccessibleEventObserver(std::function<void(QAccessibleEvent*)> observer);
// Called as a view goes: its element and parts go with it.
void forgetAccessibleElement(View* view);
} // namespace detail

} // namespace NS
