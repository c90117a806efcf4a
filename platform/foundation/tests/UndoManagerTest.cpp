#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/UndoManager.h"

#include <gtest/gtest.h>

namespace {

// A target whose setter records its own inverse, the usual undo pattern.
class Counter : public NS::Object {
    NS_OBJECT(Counter, NS::Object)
public:
    explicit Counter(NS::UndoManager* manager = nullptr) : undo(manager) {}
    void setValue(int v)
    {
        if (undo) {
            undo->registerUndoWithTarget(this, &Counter::setValue, QVariant(value));
            if (undo->isUndoing())
                ++undoingCalls;
            if (undo->isRedoing())
                ++redoingCalls;
        }
        value = v;
    }
    NS::UndoManager* undo;
    int value = 0;
    int undoingCalls = 0;
    int redoingCalls = 0;
};
NS_DEFINE_CLASS(Counter, 0)

class UndoManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(1000.0);
        for (const QString& name :
             {NS::UndoManagerCheckpointNotification, NS::UndoManagerWillUndoChangeNotification,
              NS::UndoManagerDidUndoChangeNotification, NS::UndoManagerWillRedoChangeNotification,
              NS::UndoManagerDidRedoChangeNotification, NS::UndoManagerDidOpenUndoGroupNotification,
              NS::UndoManagerWillCloseUndoGroupNotification, NS::UndoManagerDidCloseUndoGroupNotification}) {
            tokens.push_back(NS::NotificationCenter::defaultCenter().addObserver(
                name, manager.get(), [this](const NS::Notification& n) {
                    EXPECT_EQ(n.sender(), manager.get());
                    posted.append(n.name().mid(QStringLiteral("NSUndoManager").size())
                                      .chopped(QStringLiteral("Notification").size()));
                }));
        }
    }
    void TearDown() override
    {
        // The observers point at this fixture; a later test's manager may be made at the same address.
        for (const auto& token : tokens)
            NS::NotificationCenter::defaultCenter().removeObserver(token);
        NS::Clock::useRealTime();
    }

    // One pass of the current thread's loop in `mode` that runs `work`.
    static void pass(const std::function<void()>& work, const QString& mode = NS::DefaultRunLoopMode)
    {
        NS::RunLoop::current()->perform({mode}, work);
        NS::RunLoop::current()->runMode(mode, NS::Date::distantPast());
    }

    NS::Ref<NS::UndoManager> manager = NS::make<NS::UndoManager>();
    std::vector<NS::NotificationCenter::Token> tokens;
    QStringList posted;
};

TEST_F(UndoManagerTest, UndoAndRedoOfAGroupedChangeRestoreBothStates)
{
    Counter a(manager.get()), b(manager.get());
    manager->setGroupsByEvent(false);
    manager->beginUndoGrouping();
    a.setValue(1);
    b.setValue(2);
    manager->setActionName("Change Both");
    manager->endUndoGrouping();
    EXPECT_EQ(posted, (QStringList{"DidOpenUndoGroup", "Checkpoint", "WillCloseUndoGroup", "DidCloseUndoGroup"}));
    EXPECT_TRUE(manager->canUndo());
    EXPECT_FALSE(manager->canRedo());
    EXPECT_EQ(manager->undoActionName(), "Change Both");

    posted.clear();
    manager->undo();
    EXPECT_EQ(a.value, 0);
    EXPECT_EQ(b.value, 0);
    EXPECT_EQ(a.undoingCalls, 1); // the inverse was recorded while undoing
    // No open/close notifications for the group that collects the redo actions.
    EXPECT_EQ(posted, (QStringList{"Checkpoint", "WillUndoChange", "DidUndoChange"}));
    EXPECT_FALSE(manager->canUndo());
    EXPECT_TRUE(manager->canRedo());
    EXPECT_EQ(manager->redoActionName(), "Change Both");

    posted.clear();
    manager->redo();
    EXPECT_EQ(a.value, 1);
    EXPECT_EQ(b.value, 2);
    EXPECT_EQ(a.redoingCalls, 1);
    EXPECT_EQ(posted, (QStringList{"Checkpoint", "WillRedoChange", "DidRedoChange"}));
    EXPECT_EQ(manager->undoActionName(), "Change Both");

    manager->undo();
    EXPECT_EQ(a.value, 0);
    manager->redo();
    EXPECT_EQ(b.value, 2);
    EXPECT_FALSE(manager->isUndoing() || manager->isRedoing());

    // A new change after an undo clears the redo history.
    manager->undo();
    manager->beginUndoGrouping();
    a.setValue(9);
    manager->endUndoGrouping();
    EXPECT_FALSE(manager->canRedo());
}

TEST_F(UndoManagerTest, GroupsByEventOneGroupPerRunLoopPass)
{
    Counter c(manager.get());
    pass([&] {
        c.setValue(1);
        c.setValue(2);
        EXPECT_EQ(manager->groupingLevel(), 1);
    });
    EXPECT_EQ(manager->groupingLevel(), 0); // closed by the end of the pass
    pass([&] { c.setValue(3); });

    // A pass in a mode the manager does not watch leaves the group open until a default-mode pass ends.
    pass([&] { c.setValue(4); }, NS::ModalPanelRunLoopMode);
    EXPECT_EQ(manager->groupingLevel(), 1);
    pass([] {});
    EXPECT_EQ(manager->groupingLevel(), 0);

    manager->undo();
    EXPECT_EQ(c.value, 3);
    manager->undo();
    EXPECT_EQ(c.value, 2);
    manager->undo();
    EXPECT_EQ(c.value, 0); // both changes of the first pass at once
    EXPECT_FALSE(manager->canUndo());

    // Watching the modal-panel mode too closes groups there.
    manager->setRunLoopModes({NS::DefaultRunLoopMode, NS::ModalPanelRunLoopMode});
    pass([&] { c.setValue(7); }, NS::ModalPanelRunLoopMode);
    EXPECT_EQ(manager->groupingLevel(), 0);

    // undo() closes a group that event grouping opened and undoes it.
    c.setValue(8);
    EXPECT_EQ(manager->groupingLevel(), 1);
    EXPECT_TRUE(manager->canUndo());
    manager->undo();
    EXPECT_EQ(c.value, 7);
}

TEST_F(UndoManagerTest, NestedGroupsAndLevelsOfUndo)
{
    Counter c(manager.get());
    manager->setGroupsByEvent(false);
    manager->beginUndoGrouping();
    c.setValue(1);
    manager->beginUndoGrouping();
    c.setValue(2);
    manager->endUndoGrouping();
    EXPECT_THROW(manager->undo(), NS::Exception); // an explicit group is still open
    manager->endUndoGrouping();
    EXPECT_THROW(manager->endUndoGrouping(), NS::Exception);
    manager->undo();
    EXPECT_EQ(c.value, 0);

    manager->setLevelsOfUndo(2);
    for (int v = 10; v <= 13; ++v) {
        manager->beginUndoGrouping();
        c.setValue(v);
        manager->endUndoGrouping();
    }
    manager->undo();
    manager->undo();
    EXPECT_EQ(c.value, 11);
    EXPECT_FALSE(manager->canUndo()); // older groups were dropped

    EXPECT_THROW(c.setValue(1), NS::Exception); // no group open and no event grouping
}

TEST_F(UndoManagerTest, RemoveAllActionsWithTargetKeepsOtherTargets)
{
    Counter a(manager.get()), b(manager.get());
    manager->setGroupsByEvent(false);
    manager->beginUndoGrouping();
    a.setValue(1);
    b.setValue(1);
    manager->endUndoGrouping();
    manager->beginUndoGrouping();
    a.setValue(2);
    manager->endUndoGrouping();
    manager->removeAllActionsWithTarget(&a);
    EXPECT_TRUE(manager->canUndo());
    manager->undo(); // the group of a alone is gone entirely
    EXPECT_EQ(a.value, 2);
    EXPECT_EQ(b.value, 0);
    EXPECT_FALSE(manager->canUndo());

    manager->removeAllActions();
    EXPECT_FALSE(manager->canRedo());
}

TEST_F(UndoManagerTest, RegistrationDisablingNests)
{
    Counter c(manager.get());
    manager->disableUndoRegistration();
    manager->disableUndoRegistration();
    manager->enableUndoRegistration();
    EXPECT_FALSE(manager->isUndoRegistrationEnabled());
    c.setValue(1);
    manager->enableUndoRegistration();
    EXPECT_TRUE(manager->isUndoRegistrationEnabled());
    EXPECT_FALSE(manager->canUndo());
    EXPECT_THROW(manager->enableUndoRegistration(), NS::Exception);
    c.setValue(2);
    EXPECT_TRUE(manager->canUndo());
    manager->disableUndoRegistration();
    manager->removeAllActions(); // also enables registration again
    EXPECT_TRUE(manager->isUndoRegistrationEnabled());
}

TEST_F(UndoManagerTest, TargetsAreNotRetainedAndGoneTargetsAreSkipped)
{
    auto kept = NS::make<Counter>(manager.get());
    std::weak_ptr<Counter> watch;
    manager->setGroupsByEvent(false);
    manager->beginUndoGrouping();
    {
        auto gone = NS::make<Counter>(manager.get());
        watch = gone;
        gone->setValue(5);
    }
    kept->setValue(5);
    int handlerRuns = 0;
    manager->registerUndoWithTarget(kept.get(), [&](Counter* target) { handlerRuns += target == kept.get(); });
    manager->endUndoGrouping();
    EXPECT_TRUE(watch.expired());
    manager->undo();
    EXPECT_EQ(kept->value, 0);
    EXPECT_EQ(handlerRuns, 1);
}

} // namespace
