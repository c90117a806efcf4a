#pragma once
// The responder chain and target/action.
//
// Actions are named by the platform's selector text ("copy:", "performClose:", "insertNewline:"), which is
// also what interface files and menus store. An object answers an action by returning a handler for its
// name from actionHandler(); bind members with NS::bindAction:
//
//     NS::ActionHandler MyView::actionHandler(const QString& action) {
//         if (action == u"copy:") return NS::bindAction(this, &MyView::copy);
//         return NS::View::actionHandler(action);      // always end with the superclass
//     }
//
// Validation hooks are optional methods: std::nullopt means "does not implement it".
// Any object can take part in target/action by deriving from ActionTarget (delegates and controllers that
// are not responders do; the application finds them by a cross-cast).

#include "foundation/Object.h"

#include <QString>
#include <functional>
#include <optional>

namespace NS {

class Event;
class Menu;
class MenuItem;
class ToolbarItem;
class UndoManager;

// Modal responses.
using ModalResponse = long;
namespace ModalResponseCode {
inline constexpr ModalResponse OK = 1, Cancel = 0, Stop = -1000, Abort = -1001, Continue = -1002;
inline constexpr ModalResponse AlertFirstButton = 1000, AlertSecondButton = 1001, AlertThirdButton = 1002;
}

using ActionHandler = std::function<void(const ObjectRef& sender)>;

template <class T, class C> ActionHandler bindAction(T* target, void (C::*method)(const ObjectRef&))
{
    return [target, method](const ObjectRef& sender) { (target->*method)(sender); };
}
template <class T, class C> ActionHandler bindAction(T* target, void (C::*method)())
{
    return [target, method](const ObjectRef&) { (target->*method)(); };
}

// What validateUserInterfaceItem is asked about: menu items, toolbar items and controls.
class ValidatedUserInterfaceItem {
public:
    virtual ~ValidatedUserInterfaceItem() = default;
    virtual QString action() const = 0;
    virtual long tag() const = 0;
};

class ActionTarget {
public:
    virtual ~ActionTarget() = default;
    virtual ActionHandler actionHandler(const QString& action);
    bool respondsToAction(const QString& action) { return bool(actionHandler(action)); }
    virtual std::optional<bool> validateMenuItem(MenuItem* item);
    virtual std::optional<bool> validateUserInterfaceItem(ValidatedUserInterfaceItem* item);
    virtual std::optional<bool> validateToolbarItem(ToolbarItem* item);
};

// The ActionTarget side of an object, if it has one.
ActionTarget* asActionTarget(const ObjectRef& object);

class Responder : public Object, public ActionTarget {
    NS_OBJECT(Responder, Object)
public:
    Responder();
    ~Responder() override;

    virtual Ref<Responder> nextResponder() const { return m_next.lock(); }
    virtual void setNextResponder(const Ref<Responder>& next) { m_next = next; }

    virtual bool acceptsFirstResponder() { return false; }
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }

    // Event methods: by default each passes the event to the next responder; a key-down that reaches the
    // end of the chain beeps.
    virtual void mouseDown(const Ref<Event>& event);
    virtual void mouseUp(const Ref<Event>& event);
    virtual void mouseDragged(const Ref<Event>& event);
    virtual void mouseMoved(const Ref<Event>& event);
    virtual void mouseEntered(const Ref<Event>& event);
    virtual void mouseExited(const Ref<Event>& event);
    virtual void rightMouseDown(const Ref<Event>& event);
    virtual void rightMouseUp(const Ref<Event>& event);
    virtual void rightMouseDragged(const Ref<Event>& event);
    virtual void otherMouseDown(const Ref<Event>& event);
    virtual void otherMouseUp(const Ref<Event>& event);
    virtual void otherMouseDragged(const Ref<Event>& event);
    virtual void scrollWheel(const Ref<Event>& event);
    // Touchpad gestures: a pinch (magnification: the change of scale, positive when the fingers spread) and
    // a double tap that toggles a zoom.
    virtual void magnifyWithEvent(const Ref<Event>& event);
    virtual void smartMagnifyWithEvent(const Ref<Event>& event);
    virtual void keyDown(const Ref<Event>& event);
    virtual void keyUp(const Ref<Event>& event);
    virtual void flagsChanged(const Ref<Event>& event);
    virtual void cursorUpdate(const Ref<Event>& event);
    virtual bool performKeyEquivalent(const Ref<Event>& event) { (void)event; return false; }
    // Called when an event method reaches the end of the chain; beeps for key-down.
    virtual void noResponderFor(const QString& eventSelector);

    // Key handling helpers: interpretKeyEvents turns key-downs into commands (doCommandBySelector with
    // "insertNewline:", "insertTab:", "cancelOperation:", "moveUp:", "deleteBackward:", ...) or insertText.
    virtual void interpretKeyEvents(const QList<Ref<Event>>& events);
    virtual void insertText(const QString& text);
    // Performs the command on the first responder in the chain that answers it; nobody: nothing happens.
    virtual void doCommandBySelector(const QString& action);
    // Performs the action here or on the first next responder that answers it.
    virtual bool tryToPerform(const QString& action, const ObjectRef& sender);
    // The command a key-down stands for under the standard key bindings; empty for text input.
    static QString commandForKeyEvent(const Event& event);

    virtual Ref<Menu> menu() const { return m_menu; }
    virtual void setMenu(const Ref<Menu>& menu) { m_menu = menu; }
    virtual Ref<Menu> menuForEvent(const Ref<Event>& event);
    virtual Ref<UndoManager> undoManager() const;

private:
    Weak<Responder> m_next;
    Ref<Menu> m_menu;
};

} // namespace NS
