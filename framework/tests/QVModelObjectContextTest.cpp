#include "QVModelObjectContext.h"
#include "QVModelTestSupport.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/UndoManager.h"

#include <gtest/gtest.h>

namespace {
using Objects = QVModelObjectContext::Objects;

QStringList names(const QVariant& list)
{
    QStringList out;
    for (const QVariant& v : list.toList())
        out << NS::unwrap<QVModelObject>(v)->valueForKey("name").toString();
    out.sort();
    return out;
}

class HasChangesWatcher : public NS::Object {
    NS_OBJECT(HasChangesWatcher, NS::Object)
public:
    int notifications = 0;
    void observeValueForKeyPath(const QString&, NS::Object*, const QVariantMap&, void*) override { ++notifications; }
};
NS_DEFINE_CLASS(HasChangesWatcher, 0)
} // namespace

class QVModelObjectContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(1000.0);
        store.contents = {TestRule::make("a", "alpha"), TestRule::make("b", "beta"), TestRule::make("c", "gamma")};
        token = NS::NotificationCenter::defaultCenter().addObserver(
            QVModelObjectContextObjectsDidChangeNotification, nullptr,
            [this](const NS::Notification& n) { posted.append(n.userInfo()); });
        refusedToken = NS::NotificationCenter::defaultCenter().addObserver(
            QVModelObjectContextRefusedToDeleteUnregisteredObjectsNotification, nullptr,
            [this](const NS::Notification& n) { refused.append(n.userInfo()); });
        context = QVModelObjectContext::contextWithObjectStore(&store);
    }
    void TearDown() override
    {
        NS::NotificationCenter::defaultCenter().removeObserver(token);
        NS::NotificationCenter::defaultCenter().removeObserver(refusedToken);
        context.reset();
        pass(); // lets a pending processing request go
        NS::Clock::useRealTime();
    }
    static void pass() { NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast()); }
    NS::Ref<TestRule> rule(const char* identifier)
    {
        return std::static_pointer_cast<TestRule>(context->objectRegisteredForIdentifier(QString(identifier)));
    }
    static QVariant changedValue(const QVariantMap& info, const char* key, const NS::Ref<TestRule>& object)
    {
        auto table = NS::unwrap<QVMapTable>(info.value(key));
        return table ? table->objectForKey(object.get()) : QVariant();
    }

    TestStore store;
    NS::Ref<QVModelObjectContext> context;
    NS::NotificationCenter::Token token, refusedToken;
    QList<QVariantMap> posted;
    QList<QVariantMap> refused;
};

TEST_F(QVModelObjectContextTest, CreationRegistersTheStoreWithoutChanges)
{
    EXPECT_EQ(context->countOfRegisteredObjects(), 3);
    pass();
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(context->undoManager()->canUndo());
    EXPECT_EQ(rule("b")->name(), "beta");
}

TEST_F(QVModelObjectContextTest, UpdatesArePostedOncePerPassWithSnapshotAndKeys)
{
    auto a = rule("a");
    a->setEnabled(true);
    a->setName("alpha2");
    EXPECT_TRUE(context->hasChanges());
    EXPECT_TRUE(posted.isEmpty()); // not inside the pass that made the change
    pass();
    ASSERT_EQ(posted.size(), 1);
    const QVariantMap info = posted.first();
    EXPECT_FALSE(info.value("includesChangesDueToUndoOperation").toBool());
    auto snapshot = NS::unwrap<TestRule>(changedValue(info, "updatedObjects", a));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->name(), "alpha");
    EXPECT_FALSE(snapshot->enabled());
    EXPECT_EQ(changedValue(info, "updatedKeys", a).toStringList(), QStringList({"name", "title", "enabled"}));
    EXPECT_FALSE(info.contains("insertedObjects"));
    EXPECT_EQ(a->undoHooks, 3);

    // The unsaved record keeps the earliest values across passes.
    a->setEnabled(false);
    pass();
    EXPECT_EQ(context->updatedKeys()->objectForKey(a.get()).toStringList(), QStringList({"name", "title"}));
}

TEST_F(QVModelObjectContextTest, EqualValuesAndChangesBackRecordNothing)
{
    auto watcher = NS::make<HasChangesWatcher>();
    context->addObserver(watcher.get(), "hasChanges");
    auto b = rule("b");
    b->setName("beta");
    pass();
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(watcher->notifications, 0);

    b->setEnabled(true);
    b->setEnabled(false);
    pass();
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(context->undoManager()->canUndo()); // both steps are still undoable
    context->removeObserver(watcher.get(), "hasChanges");
}

TEST_F(QVModelObjectContextTest, UndoAndRedoOneStepPerPass)
{
    auto c = rule("c");
    c->setName("first");
    c->setEnabled(true);
    pass();
    c->setName("second");
    pass();
    posted.clear();

    context->undoManager()->undo();
    EXPECT_EQ(c->name(), "first");
    EXPECT_TRUE(c->enabled());
    pass();
    ASSERT_EQ(posted.size(), 1);
    EXPECT_TRUE(posted.first().value("includesChangesDueToUndoOperation").toBool());

    context->undoManager()->undo();
    EXPECT_EQ(c->name(), "gamma");
    EXPECT_FALSE(c->enabled());
    pass();
    EXPECT_FALSE(context->hasChanges()); // back to the saved values

    context->undoManager()->redo();
    EXPECT_EQ(c->name(), "first");
    EXPECT_TRUE(c->enabled());
    pass();
    EXPECT_TRUE(posted.last().value("includesChangesDueToUndoOperation").toBool());
    c->setNote("ordinary");
    pass();
    EXPECT_FALSE(posted.last().value("includesChangesDueToUndoOperation").toBool());
    EXPECT_EQ(c->undoHooks, 5); // name, title, enabled, name, title: not for undo, redo or the excluded note
}

TEST_F(QVModelObjectContextTest, ExcludedKeysAreSavedButNotUndoable)
{
    auto a = rule("a");
    a->setNote("remember");
    pass();
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(changedValue(posted.first(), "updatedKeys", a).toStringList(), QStringList({"note"}));
    EXPECT_FALSE(context->undoManager()->canUndo());
    context->save();
    EXPECT_EQ(store.calls, QStringList({"insert ", "update alpha", "delete "}));
    EXPECT_EQ(store.stored("a")->note(), "remember");
}

TEST_F(QVModelObjectContextTest, InsertAndDeleteCancel)
{
    auto fresh = TestRule::make("n", "new");
    context->insertObjects({fresh});
    context->deleteObjects({fresh});
    pass();
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_FALSE(context->hasChanges());

    // A property change of an inserted object is part of the insert.
    auto other = TestRule::make("m", "more");
    context->insertObjects({other});
    pass();
    other->setEnabled(true);
    pass();
    ASSERT_EQ(posted.size(), 2);
    EXPECT_EQ(names(posted[0].value("insertedObjects")), QStringList({"more"}));
    EXPECT_TRUE(posted[1].contains("updatedObjects")); // an update since the last notification...
    EXPECT_EQ(context->updatedObjects()->count(), 0);   // ...but not since the last save
    context->save();
    EXPECT_EQ(store.calls, QStringList({"insert more", "update ", "delete "}));
    EXPECT_TRUE(store.stored("m")->enabled());
}

TEST_F(QVModelObjectContextTest, UndoOfInsertAndDelete)
{
    auto fresh = TestRule::make("n", "new");
    context->insertObjects({fresh});
    pass();
    context->deleteObjects({rule("a")});
    pass();
    EXPECT_EQ(names(posted.last().value("deletedObjects")), QStringList({"alpha"}));
    EXPECT_EQ(fresh->heardDeletes, QStringList({"alpha"}));

    context->undoManager()->undo();
    EXPECT_TRUE(rule("a"));
    pass();
    EXPECT_EQ(names(posted.last().value("insertedObjects")), QStringList({"alpha"}));
    context->undoManager()->undo();
    EXPECT_FALSE(context->objectRegisteredForIdentifier("n"));
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(fresh->heardDeletes, QStringList({"alpha"})); // undoing an insert sends no deletion hooks
}

TEST_F(QVModelObjectContextTest, RefusedDeletesAndDuplicates)
{
    auto stranger = TestRule::make("x", "stranger");
    context->deleteObjects({stranger, rule("b")});
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(names(refused.first().value("unregisteredObjects")), QStringList({"stranger"}));
    EXPECT_EQ(rule("a")->heardDeletes, QStringList({"stranger", "beta"}));
    EXPECT_FALSE(rule("b"));

    NS::LogCapture log;
    auto original = rule("a");
    context->insertObjects({TestRule::make("a", "impostor"), TestRule::make("d", "delta")});
    EXPECT_EQ(log.messages(),
              QStringList({"Internal error: -[QVModelObjectContext addRegisteredObjects:] invoked with duplicate identifier a"}));
    EXPECT_EQ(rule("a"), original);
    EXPECT_TRUE(rule("d"));
}

TEST_F(QVModelObjectContextTest, NoProcessingOutsideTheDefaultMode)
{
    rule("a")->setEnabled(true);
    NS::RunLoop::current()->runMode(NS::ModalPanelRunLoopMode, NS::Date::distantPast());
    EXPECT_TRUE(posted.isEmpty());
    pass();
    EXPECT_EQ(posted.size(), 1);
}

TEST_F(QVModelObjectContextTest, SaveWithTwoPhaseInsertsAndNewIdentifiers)
{
    store.assignIdentifiers = true;
    auto ready = TestRule::make(QVariant(), "ready");
    auto waiting = TestRule::make(QVariant(), "waiting");
    waiting->readyToWrite = false;
    const QVariant temporary = waiting->modelObjectIdentifier();
    context->insertObjects({ready, waiting});
    rule("b")->setEnabled(true);
    context->deleteObjects({rule("c")});
    pass();
    context->save();
    EXPECT_EQ(store.calls, QStringList({"insert ready,waiting", "update beta,waiting", "delete gamma"}));
    EXPECT_EQ(waiting->writeHooks, 2);
    EXPECT_EQ(ready->writeHooks, 1);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(context->objectRegisteredForIdentifier(temporary));
    EXPECT_EQ(context->objectRegisteredForIdentifier(waiting->modelObjectIdentifier()), waiting);
    EXPECT_TRUE(waiting->modelObjectIdentifier().toString().startsWith("stored-"));
    EXPECT_FALSE(store.stored("c"));
}

TEST(QVModelObjectContextStores, SaveObjectsStoreAndReadOnlyStore)
{
    NS::Clock::useVirtualTime(1000.0);
    TestStore whole(QVModelObjectStore::SaveObjects | QVModelObjectStore::InsertObjects);
    whole.contents = {TestRule::make("a", "alpha"), TestRule::make("b", "beta")};
    auto context = QVModelObjectContext::contextWithObjectStore(&whole);
    auto a = std::static_pointer_cast<TestRule>(context->objectRegisteredForIdentifier("a"));
    a->setEnabled(true);
    context->save();
    EXPECT_EQ(whole.calls, QStringList({"save alpha,beta"}));
    EXPECT_EQ(a->writeHooks, 0);

    TestStore readOnly(QVModelObjectStore::InsertObjects | QVModelObjectStore::UpdateObjects);
    readOnly.contents = {TestRule::make("a", "alpha")};
    auto second = QVModelObjectContext::contextWithObjectStore(&readOnly);
    std::static_pointer_cast<TestRule>(second->objectRegisteredForIdentifier("a"))->setEnabled(true);
    EXPECT_TRUE(second->hasChanges());
    second->save();
    EXPECT_TRUE(readOnly.calls.isEmpty());
    EXPECT_FALSE(second->hasChanges());
    context.reset();
    second.reset();
    NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    NS::Clock::useRealTime();
}

TEST_F(QVModelObjectContextTest, AutosaveWritesAfterEachPostingPass)
{
    context->setAutosaveChanges(true);
    pass();
    store.calls.clear();
    rule("a")->setEnabled(true);
    pass();
    EXPECT_EQ(store.calls, QStringList({"insert ", "update alpha", "delete "}));
    EXPECT_TRUE(store.stored("a")->enabled());
    EXPECT_FALSE(context->hasChanges());
}

TEST_F(QVModelObjectContextTest, RefreshAppliesChangedNewAndGoneInOneNotification)
{
    store.stored("a")->setName("alpha from store");
    store.contents.removeIf([](const auto& r) { return r->modelObjectIdentifier() == "c"; });
    store.contents.append(TestRule::make("d", "delta"));
    auto a = rule("a");
    auto c = rule("c");
    const int readsBefore = rule("b")->readHooks;
    context->refreshRegisteredObjects();
    ASSERT_EQ(posted.size(), 1);
    const QVariantMap info = posted.first();
    EXPECT_EQ(names(info.value("insertedObjects")), QStringList({"delta"}));
    EXPECT_EQ(names(info.value("deletedObjects")), QStringList({"gamma"}));
    EXPECT_EQ(changedValue(info, "updatedKeys", a).toStringList(), QStringList({"name", "title"}));
    EXPECT_EQ(a->name(), "alpha from store");
    EXPECT_EQ(rule("b")->readHooks, readsBefore + 1);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(context->undoManager()->canUndo());
    EXPECT_FALSE(rule("c"));
    EXPECT_EQ(c->heardDeletes, QStringList({"gamma"}));
}

TEST_F(QVModelObjectContextTest, RefreshWithPendingChangesLogs)
{
    rule("a")->setEnabled(true);
    NS::LogCapture log;
    context->refreshRegisteredObjects();
    EXPECT_TRUE(log.contains("Internal error: -[QVModelObjectContext refreshRegisteredObjects:] invoked while there are "
                             "unprocessed changes"));
    EXPECT_TRUE(context->hasChanges()); // the unsaved changes stay
}

TEST_F(QVModelObjectContextTest, RollbackRestoresTheStore)
{
    rule("a")->setEnabled(true);
    context->deleteObjects({rule("b")});
    context->insertObjects({TestRule::make("n", "new")});
    pass();
    context->rollback();
    EXPECT_EQ(context->countOfRegisteredObjects(), 3);
    EXPECT_FALSE(rule("a")->enabled());
    EXPECT_TRUE(rule("b"));
    EXPECT_FALSE(rule("n"));
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(context->undoManager()->canUndo());
    pass();
    context->save(); // nothing to delete from the store
    EXPECT_EQ(store.calls, QStringList({"insert ", "update ", "delete "}));
    EXPECT_EQ(store.contents.size(), 3);
}

TEST_F(QVModelObjectContextTest, EnumeratorsAndMembership)
{
    int count = 0;
    auto all = context->enumeratorOfRegisteredObjects();
    while (all->nextObject().isValid())
        ++count;
    EXPECT_EQ(count, 3);
    auto filtered = context->enumeratorOfRegisteredObjectsOfClass(
        &TestRule::classInfo(), [](const NS::Ref<QVModelObject>& o) { return o->valueForKey("name") == "beta"; });
    EXPECT_EQ(NS::unwrap<TestRule>(filtered->nextObject()), rule("b"));
    EXPECT_FALSE(filtered->nextObject().isValid());
    EXPECT_EQ(context->memberOfRegisteredObjects(TestRule::make("c", "other")), rule("c"));
    EXPECT_FALSE(context->enumeratorOfRegisteredObjectsOfClass(&QVMapTable::classInfo())->nextObject().isValid());
}

TEST_F(QVModelObjectContextTest, CollectionChangesAreUndoableButNoUpdates)
{
    auto a = rule("a");
    a->mutableArrayValueForKey("tags")->insertObject("web", 0);
    a->mutableArrayValueForKey("tags")->insertObject("mail", 1);
    pass();
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(a->undoHooks, 0);
    EXPECT_EQ(a->tags(), QVariantList({"web", "mail"}));
    context->undoManager()->undo();
    EXPECT_TRUE(a->tags().isEmpty());
    context->undoManager()->redo();
    EXPECT_EQ(a->tags(), QVariantList({"web", "mail"}));

    // Replacing the whole value is a setting: an update with the tags key.
    pass();
    a->setTags({"dns"});
    pass();
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(changedValue(posted.first(), "updatedKeys", a).toStringList(), QStringList({"tags"}));
    context->undoManager()->undo();
    EXPECT_EQ(a->tags(), QVariantList({"web", "mail"}));
}
