#include "foundation/UndoManager.h"
#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

#include <algorithm>

namespace NS {

struct UndoManager::Group {
    struct Item {
        const void* target = nullptr;
        Weak<Object> weakTarget;
        bool tracked = false; // the target lived in a Ref when registered
        Action action;
        QVariant argument;
        std::shared_ptr<Group> group; // a nested group instead of an action
    };
    std::vector<Item> items;
    QString actionName;

    bool isEmpty() const { return items.empty(); }
    void removeTarget(const void* target)
    {
        std::vector<Item> kept;
        for (Item& item : items) {
            if (item.group) {
                item.group->removeTarget(target);
                if (item.group->isEmpty())
                    continue;
            } else if (item.target == target) {
                continue;
            }
            kept.push_back(std::move(item));
        }
        items.swap(kept);
    }
};

NS_DEFINE_CLASS(UndoManager, 0)

UndoManager::UndoManager() : m_modes{DefaultRunLoopMode} {}

UndoManager::~UndoManager() { removeRunLoopObserver(); }

void UndoManager::post(const QString& name)
{
    if (ObjectRef self = weak_from_this().lock())
        NotificationCenter::defaultCenter().post(name, self);
    else
        NotificationCenter::defaultCenter().post(name, static_cast<const Object*>(this));
}

// --- registration ---------------------------------------------------------------------------------------------

void UndoManager::registerAction(const void* target, Weak<Object> weak, Action action, QVariant argument)
{
    if (m_disableCount > 0)
        return;
    if (m_open.empty()) {
        if (!m_groupsByEvent)
            throw Exception(InternalInconsistencyException,
                            QStringLiteral("undo: %1 is in invalid state, must begin a group before registering undo")
                                .arg(description()));
        beginUndoGrouping();
        m_autoGroupOpen = true;
        installObserver();
    }
    if (m_state == State::Normal)
        m_redoStack.clear(); // a new change makes the redo history meaningless
    Group::Item item;
    item.target = target;
    item.tracked = !weak.expired();
    item.weakTarget = std::move(weak);
    item.action = std::move(action);
    item.argument = std::move(argument);
    m_open.back()->items.push_back(std::move(item));
}

void UndoManager::disableUndoRegistration() { ++m_disableCount; }

void UndoManager::enableUndoRegistration()
{
    if (m_disableCount == 0)
        throw Exception(InternalInconsistencyException,
                        QStringLiteral("-[NSUndoManager enableUndoRegistration]: invalid state, enableUndoRegistration "
                                       "without disableUndoRegistration"));
    --m_disableCount;
}

// --- grouping -------------------------------------------------------------------------------------------------

void UndoManager::setGroupsByEvent(bool value)
{
    m_groupsByEvent = value;
    if (!value)
        removeRunLoopObserver();
}

void UndoManager::setRunLoopModes(const QStringList& modes)
{
    m_modes = modes;
    removeRunLoopObserver();
    if (m_autoGroupOpen)
        installObserver();
}

void UndoManager::installObserver()
{
    if (m_observer || !m_groupsByEvent)
        return;
    m_observedLoop = RunLoop::current();
    m_observer = m_observedLoop->addObserver(RunLoopActivity::BeforeWaiting | RunLoopActivity::Exit, m_modes,
                                             [this](RunLoopActivity) { endOfPass(); });
}

void UndoManager::removeRunLoopObserver()
{
    if (m_observer && m_observedLoop)
        m_observedLoop->removeObserver(m_observer);
    m_observer = 0;
    m_observedLoop = nullptr;
}

void UndoManager::endOfPass()
{
    if (m_autoGroupOpen && m_open.size() == 1 && m_state == State::Normal)
        endUndoGrouping();
}

void UndoManager::openGroup(bool notify)
{
    if (notify && !m_open.empty())
        post(UndoManagerCheckpointNotification);
    m_open.push_back(std::make_shared<Group>());
    if (notify)
        post(UndoManagerDidOpenUndoGroupNotification);
}

std::shared_ptr<UndoManager::Group> UndoManager::closeGroup(bool notify)
{
    if (notify) {
        post(UndoManagerCheckpointNotification);
        post(UndoManagerWillCloseUndoGroupNotification);
    }
    std::shared_ptr<Group> group = std::move(m_open.back());
    m_open.pop_back();
    if (m_open.empty())
        m_autoGroupOpen = false;
    return group;
}

void UndoManager::beginUndoGrouping() { openGroup(true); }

void UndoManager::endUndoGrouping()
{
    if (m_open.empty())
        throw Exception(InternalInconsistencyException,
                        QStringLiteral("-[NSUndoManager endUndoGrouping]: endUndoGrouping called with no matching "
                                       "begin"));
    std::shared_ptr<Group> group = closeGroup(true);
    if (!group->isEmpty()) {
        if (!m_open.empty()) {
            Group::Item item;
            item.group = group;
            m_open.back()->items.push_back(std::move(item));
            if (m_open.back()->actionName.isEmpty())
                m_open.back()->actionName = group->actionName;
        } else {
            pushGroup(m_state == State::Undoing ? m_redoStack : m_undoStack, group);
        }
    }
    post(UndoManagerDidCloseUndoGroupNotification);
}

void UndoManager::pushGroup(std::vector<std::shared_ptr<Group>>& stack, std::shared_ptr<Group> group)
{
    stack.push_back(std::move(group));
    if (m_levels > 0 && int(stack.size()) > m_levels)
        stack.erase(stack.begin(), stack.end() - m_levels);
}

void UndoManager::setLevelsOfUndo(int levels)
{
    m_levels = std::max(0, levels);
    if (m_levels > 0) {
        for (auto* stack : {&m_undoStack, &m_redoStack})
            if (int(stack->size()) > m_levels)
                stack->erase(stack->begin(), stack->end() - m_levels);
    }
}

// --- undo and redo --------------------------------------------------------------------------------------------

bool UndoManager::canUndo() const
{
    if (!m_undoStack.empty())
        return true;
    return m_open.size() == 1 && m_autoGroupOpen && !m_open.back()->isEmpty();
}

bool UndoManager::canRedo()
{
    post(UndoManagerCheckpointNotification);
    return !m_redoStack.empty();
}

void UndoManager::runGroup(const std::shared_ptr<Group>& group, bool redoing)
{
    // The collecting group is pushed onto the other stack when the run ends, even when an action throws.
    struct Collect {
        UndoManager* self;
        State previous;
        bool redoing;
        QString name;
        ~Collect()
        {
            std::shared_ptr<Group> collected = std::move(self->m_open.back());
            self->m_open.pop_back();
            if (collected->actionName.isEmpty())
                collected->actionName = name;
            if (!collected->isEmpty())
                self->pushGroup(redoing ? self->m_undoStack : self->m_redoStack, collected);
            self->m_state = previous;
        }
    } collect{this, m_state, redoing, group->actionName};
    m_state = redoing ? State::Redoing : State::Undoing;
    m_open.push_back(std::make_shared<Group>());

    std::function<void(const Group&)> run = [&](const Group& g) {
        for (auto it = g.items.rbegin(); it != g.items.rend(); ++it) {
            if (it->group) {
                run(*it->group);
                continue;
            }
            ObjectRef keep;
            if (it->tracked) {
                keep = it->weakTarget.lock();
                if (!keep)
                    continue; // the target has gone
            }
            it->action(it->argument);
        }
    };
    run(*group);
}

void UndoManager::undo()
{
    if (m_open.size() == 1 && m_autoGroupOpen)
        endUndoGrouping();
    if (!m_open.empty())
        throw Exception(InternalInconsistencyException,
                        QStringLiteral("undo: %1 is in invalid state, undo was called with too many nested undo groups")
                            .arg(description()));
    undoNestedGroup();
}

void UndoManager::undoNestedGroup()
{
    post(UndoManagerCheckpointNotification);
    if (m_undoStack.empty())
        return;
    std::shared_ptr<Group> group = std::move(m_undoStack.back());
    m_undoStack.pop_back();
    post(UndoManagerWillUndoChangeNotification);
    runGroup(group, false);
    post(UndoManagerDidUndoChangeNotification);
}

void UndoManager::redo()
{
    if (m_state == State::Undoing)
        throw Exception(InternalInconsistencyException,
                        QStringLiteral("redo: %1 is in invalid state, redo was called while undoing").arg(description()));
    post(UndoManagerCheckpointNotification);
    if (m_redoStack.empty())
        return;
    std::shared_ptr<Group> group = std::move(m_redoStack.back());
    m_redoStack.pop_back();
    post(UndoManagerWillRedoChangeNotification);
    runGroup(group, true);
    post(UndoManagerDidRedoChangeNotification);
}

QString UndoManager::undoActionName() const
{
    if (m_open.size() == 1 && m_autoGroupOpen && !m_open.back()->isEmpty())
        return m_open.back()->actionName;
    return m_undoStack.empty() ? QString() : m_undoStack.back()->actionName;
}

QString UndoManager::redoActionName() const { return m_redoStack.empty() ? QString() : m_redoStack.back()->actionName; }

void UndoManager::setActionName(const QString& name)
{
    if (!m_open.empty())
        m_open.back()->actionName = name;
    else if (!m_undoStack.empty())
        m_undoStack.back()->actionName = name;
}

void UndoManager::removeAllActions()
{
    m_undoStack.clear();
    m_redoStack.clear();
    for (auto& g : m_open)
        g->items.clear();
    m_disableCount = 0;
}

void UndoManager::removeActionsWithTarget(const void* target)
{
    for (auto* stack : {&m_undoStack, &m_redoStack}) {
        for (auto& g : *stack)
            g->removeTarget(target);
        stack->erase(std::remove_if(stack->begin(), stack->end(), [](const auto& g) { return g->isEmpty(); }),
                     stack->end());
    }
    for (auto& g : m_open)
        g->removeTarget(target);
}

} // namespace NS
