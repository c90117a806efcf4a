#pragma once
// The undo manager: a stack of undo groups and a stack of redo groups. Each group holds actions (a callable
// with the identity of its target) and nested groups. Actions registered while undoing form the group that
// goes onto the redo stack, and actions registered while redoing go back onto the undo stack.
//
// Grouping by event (on by default): the first registration with no group open opens one, and a run-loop
// observer of the registering thread's loop closes it before the loop waits or when a run of the loop ends,
// in the manager's run-loop modes (default: the default mode). So every pass of the loop is one group.
//
// Targets are not retained: an action whose target object (held by a Ref) has gone is skipped. Remove a
// target's actions with removeAllActionsWithTarget before destroying a target that is not held by a Ref.
//
// Notifications (default center, object: the manager): checkpoint, will/did undo, will/did redo, did open,
// will close and did close group. The groups that collect actions during undo and redo post no open/close
// notifications, so that a listener counting closed groups as changes done does not count an undo as one.

#include "foundation/Object.h"
#include "foundation/Selector.h"

#include <QStringList>
#include <cstdint>
#include <vector>

namespace NS {

class RunLoop;

inline const QString UndoManagerCheckpointNotification = QStringLiteral("NSUndoManagerCheckpointNotification");
inline const QString UndoManagerWillUndoChangeNotification = QStringLiteral("NSUndoManagerWillUndoChangeNotification");
inline const QString UndoManagerDidUndoChangeNotification = QStringLiteral("NSUndoManagerDidUndoChangeNotification");
inline const QString UndoManagerWillRedoChangeNotification = QStringLiteral("NSUndoManagerWillRedoChangeNotification");
inline const QString UndoManagerDidRedoChangeNotification = QStringLiteral("NSUndoManagerDidRedoChangeNotification");
inline const QString UndoManagerDidOpenUndoGroupNotification = QStringLiteral("NSUndoManagerDidOpenUndoGroupNotification");
inline const QString UndoManagerWillCloseUndoGroupNotification =
    QStringLiteral("NSUndoManagerWillCloseUndoGroupNotification");
inline const QString UndoManagerDidCloseUndoGroupNotification = QStringLiteral("NSUndoManagerDidCloseUndoGroupNotification");

class UndoManager : public Object {
    NS_OBJECT(UndoManager, Object)
public:
    UndoManager();
    ~UndoManager() override;

    // --- registration ---
    // Records `method` sent to `target` with `argument` (objects unwrapped for a Ref<T> parameter).
    template <class T, class M>
        requires std::is_member_function_pointer_v<M>
    void registerUndoWithTarget(T* target, M method, const QVariant& argument = {})
    {
        registerAction(detail::targetIdentity(target), weakTarget(target), nonRetainingAction(target, method), argument);
    }
    // Records a callable that receives the target.
    template <class T, class F>
        requires std::is_invocable_v<F, T*>
    void registerUndoWithTarget(T* target, F handler)
    {
        registerAction(detail::targetIdentity(target), weakTarget(target),
                       [target, handler = std::move(handler)](const QVariant&) mutable { handler(target); });
    }
    bool isUndoRegistrationEnabled() const { return m_disableCount == 0; }
    void disableUndoRegistration(); // nests
    void enableUndoRegistration();  // NSInternalInconsistencyException without a matching disable

    // --- grouping ---
    bool groupsByEvent() const { return m_groupsByEvent; }
    void setGroupsByEvent(bool value);
    QStringList runLoopModes() const { return m_modes; }
    void setRunLoopModes(const QStringList& modes);
    void beginUndoGrouping();
    void endUndoGrouping(); // NSInternalInconsistencyException with no group open
    int groupingLevel() const { return int(m_open.size()); }
    int levelsOfUndo() const { return m_levels; }
    void setLevelsOfUndo(int levels); // 0: unlimited; older groups beyond the limit are dropped

    // --- undo and redo ---
    bool canUndo() const;
    bool canRedo(); // posts a checkpoint first
    // Closes the group opened by event grouping, then undoes the last group. Raises
    // NSInternalInconsistencyException when explicit groups are still open.
    void undo();
    void undoNestedGroup();
    void redo();
    bool isUndoing() const { return m_state == State::Undoing; }
    bool isRedoing() const { return m_state == State::Redoing; }

    QString undoActionName() const;
    QString redoActionName() const;
    void setActionName(const QString& name); // names the open group (or the last one when none is open)

    void removeAllActions(); // also re-enables registration
    template <class T> void removeAllActionsWithTarget(T* target) { removeActionsWithTarget(detail::targetIdentity(target)); }

    struct Group;

private:
    enum class State { Normal, Undoing, Redoing };
    using Action = std::function<void(const QVariant&)>;

    template <class T> static Weak<Object> weakTarget(T* target)
    {
        if constexpr (std::is_base_of_v<Object, T>)
            return target ? target->weak_from_this() : Weak<Object>();
        else
            return {};
    }
    template <class T, class C> static Action nonRetainingAction(T* target, void (C::*method)())
    {
        return [target, method](const QVariant&) { (target->*method)(); };
    }
    template <class T, class C, class A> static Action nonRetainingAction(T* target, void (C::*method)(A))
    {
        return [target, method](const QVariant& argument) {
            (target->*method)(detail::ArgumentFrom<std::remove_cvref_t<A>>::from(argument));
        };
    }
    void registerAction(const void* target, Weak<Object> weak, Action action, QVariant argument = {});
    void removeActionsWithTarget(const void* target);
    void openGroup(bool notify);
    std::shared_ptr<Group> closeGroup(bool notify);
    void pushGroup(std::vector<std::shared_ptr<Group>>& stack, std::shared_ptr<Group> group);
    void runGroup(const std::shared_ptr<Group>& group, bool redoing);
    void installObserver();
    void removeRunLoopObserver();
    void endOfPass();
    void post(const QString& name);

    std::vector<std::shared_ptr<Group>> m_undoStack;
    std::vector<std::shared_ptr<Group>> m_redoStack;
    std::vector<std::shared_ptr<Group>> m_open;
    int m_disableCount = 0;
    int m_levels = 0;
    bool m_groupsByEvent = true;
    bool m_autoGroupOpen = false;
    State m_state = State::Normal;
    QStringList m_modes;
    RunLoop* m_observedLoop = nullptr;
    std::uint64_t m_observer = 0;
};

} // namespace NS
