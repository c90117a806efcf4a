// The model document (edited state from the context's undo groups, autosave, save and revert through the
// context, clearing the undo history) and the model-object inspector (insert and update sessions in a sheet
// or a modal window, commit and cancel, notifications, observable state).

#include "QVModelDocument.h"
#include "QVModelObjectInspector.h"
#include "QVModelTestSupport.h"

#include "appkit/ArrayController.h"
#include "appkit/Window.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Perform.h"
#include "foundation/RunLoop.h"
#include "foundation/UndoManager.h"

using NS::Ref;

namespace {

class ModelTest : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        store.contents = {TestRule::make("a", "alpha"), TestRule::make("b", "beta")};
    }
    static void pass() { NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast()); }
    TestStore store;
};

// --- QVModelDocument ---------------------------------------------------------------------------------------------

class ModelDocument : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        document = NS::make<QVModelDocument>(&store);
        context = document->modelObjectContext();
    }
    void TearDown() override
    {
        document.reset();
        context.reset();
        pass();
        ModelTest::TearDown();
    }
    Ref<TestRule> rule(const char* identifier) const
    {
        return std::static_pointer_cast<TestRule>(context->objectRegisteredForIdentifier(QString(identifier)));
    }
    Ref<QVModelDocument> document;
    Ref<QVModelObjectContext> context;
};

TEST(QVModelDocumentInit, PlainInitRaises)
{
    try {
        NS::make<QVModelDocument>();
        FAIL() << "no exception";
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), NS::GenericException);
        EXPECT_EQ(e.reason(), QStringLiteral("-[QVModelDocument init] was invoked. The designated initializer "
                                             "-initWithObjectStore: must be used instead."));
    }
}

TEST_F(ModelDocument, EditedStateFollowsTheContextsUndoGroups)
{
    ASSERT_TRUE(context);
    EXPECT_EQ(document->undoManager(), context->undoManager());
    EXPECT_FALSE(document->isDocumentEdited());
    rule("a")->setName(QStringLiteral("changed"));
    pass(); // the pass closes the undo group
    EXPECT_EQ(document->changeCount(), 1);
    document->undoManager()->undo();
    EXPECT_EQ(document->changeCount(), 0);
    EXPECT_EQ(rule("a")->name(), u"alpha");
    document->undoManager()->redo();
    EXPECT_EQ(document->changeCount(), 1);
    EXPECT_EQ(rule("a")->name(), u"changed");
}

TEST_F(ModelDocument, SaveAndRevertGoToTheContext)
{
    rule("a")->setName(QStringLiteral("saved"));
    pass();
    ASSERT_TRUE(document->isDocumentEdited());
    document->saveDocument(nullptr);
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(store.stored("a")->name(), u"saved");

    rule("b")->setName(QStringLiteral("unsaved"));
    pass();
    ASSERT_TRUE(document->isDocumentEdited());
    document->revertDocumentToSaved(nullptr);
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(rule("b")->name(), u"beta");
    EXPECT_FALSE(document->undoManager()->canUndo());
}

TEST_F(ModelDocument, TurningAutosaveOnMarksCleanBeforeSavingAndThenCountsNothing)
{
    rule("a")->setName(QStringLiteral("earlier"));
    pass();
    ASSERT_EQ(document->changeCount(), 1);
    rule("a")->setName(QStringLiteral("pending")); // not processed yet
    store.calls.clear();
    document->setAutosaveChanges(true);
    EXPECT_TRUE(document->autosaveChanges());
    EXPECT_EQ(document->changeCount(), 0);
    EXPECT_TRUE(store.calls.isEmpty()) << "the clean mark comes before the save";
    pass();
    EXPECT_EQ(store.stored("a")->name(), u"pending");

    rule("b")->setName(QStringLiteral("auto"));
    pass();
    document->undoManager()->undo();
    pass();
    document->undoManager()->redo();
    pass();
    EXPECT_FALSE(document->isDocumentEdited()) << "with autosave on, nothing marks the document edited";

    document->setAutosaveChanges(false);
    rule("b")->setName(QStringLiteral("manual"));
    pass();
    EXPECT_TRUE(document->isDocumentEdited());
}

TEST_F(ModelDocument, AContextThatOutlivesItsDocumentNeverReachesTheStoreAgain)
{
    // A change still pending when the document ends: the context lives on (a rule or an observer keeps it),
    // the store ended with the document. The next pass must not write to it.
    context->setAutosaveChanges(true);
    rule("a")->setName(QStringLiteral("pending"));
    store.calls.clear();
    document.reset();
    pass();
    context->save();
    context->rollback();
    EXPECT_TRUE(store.calls.isEmpty()) << store.calls.join(u' ').toStdString();
}

TEST_F(ModelDocument, ClearUndoHistoryOnlyWithSomethingToUndoOrRedo)
{
    EXPECT_FALSE(document->validateUserInterfaceItem(QStringLiteral("clearUndoHistory:")));
    EXPECT_FALSE(document->actionHandler(QStringLiteral("clearUndoHistory:")));
    rule("a")->setName(QStringLiteral("x"));
    pass();
    EXPECT_TRUE(document->validateUserInterfaceItem(QStringLiteral("clearUndoHistory:")));
    document->undoManager()->undo();
    EXPECT_TRUE(document->validateUserInterfaceItem(QStringLiteral("clearUndoHistory:"))) << "redo is left";
    auto handler = document->actionHandler(QStringLiteral("clearUndoHistory:"));
    ASSERT_TRUE(handler);
    handler(nullptr);
    EXPECT_FALSE(document->undoManager()->canUndo());
    EXPECT_FALSE(document->validateUserInterfaceItem(QStringLiteral("clearUndoHistory:")));
    EXPECT_TRUE(document->validateUserInterfaceItem(QStringLiteral("saveDocument:"))) << "others: the platform's";
}

// --- QVModelObjectInspector -------------------------------------------------------------------------------------

class StateRecorder : public NS::Object {
public:
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap&, void*) override
    {
        heard.append(keyPath + (object->valueForKey(keyPath).toBool() ? QStringLiteral("=YES") : QStringLiteral("=NO")));
    }
    QStringList heard;
};

class Inspector : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        context = QVModelObjectContext::contextWithObjectStore(&store);
        parent = NS::make<NS::Window>(NS::makeRect(0, 0, 400, 300), unsigned(NS::WindowStyleMaskTitled));
        auto panel = NS::make<NS::Window>(NS::makeRect(0, 0, 200, 100), unsigned(NS::WindowStyleMaskTitled));
        inspector = NS::make<QVModelObjectInspector>(panel);
        controller = NS::make<NS::ArrayController>();
        inspector->setArrayController(controller);
        auto& center = NS::NotificationCenter::defaultCenter();
        center.addObserver(this, QVModelObjectInspectorDidInsertObjectsNotification, inspector.get(),
                           [this](const NS::Notification& n) {
                               inserted.append(n.userInfo().value("objects").toList());
                               for (const QVariant& v : inserted.last())
                                   registeredWhenPosted.append(
                                       bool(context->memberOfRegisteredObjects(NS::unwrap<QVModelObject>(v))));
                           });
        center.addObserver(this, QVModelObjectInspectorDidUpdateObjectsNotification, inspector.get(),
                           [this](const NS::Notification& n) { updated.append(n.userInfo().value("updatedObjects").toList()); });
    }
    void TearDown() override
    {
        NS::NotificationCenter::defaultCenter().removeObserver(this);
        inspector.reset();
        context.reset();
        pass();
        ModelTest::TearDown();
    }
    Ref<TestRule> rule(const char* identifier) const
    {
        return std::static_pointer_cast<TestRule>(context->objectRegisteredForIdentifier(QString(identifier)));
    }
    Ref<TestRule> edited(qsizetype i) const { return NS::unwrap<TestRule>(controller->contentArray().value(i)); }

    Ref<QVModelObjectContext> context;
    Ref<NS::Window> parent;
    Ref<QVModelObjectInspector> inspector;
    Ref<NS::ArrayController> controller;
    QList<QVariantList> inserted, updated;
    QList<bool> registeredWhenPosted;
};

TEST_F(Inspector, UpdateSessionEditsCopiesAndMergesChangedOnesOnCommit)
{
    auto a = rule("a"), b = rule("b");
    inspector->runModalForWindow(parent, {a, b});
    EXPECT_TRUE(inspector->isRunning());
    EXPECT_TRUE(inspector->isRunningUpdateSession());
    EXPECT_EQ(parent->attachedSheet(), inspector->window());
    ASSERT_EQ(controller->contentArray().size(), 2);
    EXPECT_NE(edited(0).get(), a.get()) << "an update session edits copies";
    EXPECT_EQ(controller->selectionIndexes().count(), 2u);

    edited(1)->setName(QStringLiteral("BETA2"));
    EXPECT_EQ(b->name(), u"beta") << "the original is untouched until the commit";
    inspector->commit(nullptr);

    EXPECT_EQ(b->name(), u"BETA2");
    ASSERT_EQ(updated.size(), 1);
    ASSERT_EQ(updated[0].size(), 1);
    EXPECT_EQ(NS::unwrap<TestRule>(updated[0][0]), b);
    EXPECT_TRUE(context->hasChanges()) << "the merge reaches the context as an ordinary change";
    EXPECT_FALSE(inspector->isRunning());
    EXPECT_FALSE(parent->attachedSheet());
    EXPECT_TRUE(controller->contentArray().isEmpty());
}

TEST_F(Inspector, UpdateSessionWithoutChangesOrCancelledPostsNothing)
{
    for (bool cancelAfterEditing : {false, true}) {
        inspector->runModalForWindow(parent, {rule("a")});
        if (cancelAfterEditing) {
            edited(0)->setName(QStringLiteral("dropped"));
            inspector->cancel(nullptr);
        } else {
            inspector->commit(nullptr);
        }
        EXPECT_EQ(rule("a")->name(), u"alpha") << cancelAfterEditing;
        EXPECT_TRUE(updated.isEmpty()) << cancelAfterEditing;
        EXPECT_FALSE(inspector->isRunning());
    }
    EXPECT_FALSE(context->hasChanges());
}

TEST_F(Inspector, InsertSessionInsertsOnCommitAndNotOnCancel)
{
    auto fresh = TestRule::make(QVariant(), QStringLiteral("new"));
    inspector->runModalForWindow(parent, {fresh}, context);
    EXPECT_FALSE(inspector->isRunningUpdateSession());
    EXPECT_EQ(edited(0), fresh) << "an insert session edits the objects themselves";
    inspector->cancel(nullptr);
    EXPECT_FALSE(context->memberOfRegisteredObjects(fresh));
    EXPECT_TRUE(inserted.isEmpty());
    EXPECT_TRUE(inspector->isRunningUpdateSession()) << "idle again";

    inspector->runModalForWindow(parent, {fresh}, context);
    inspector->commit(nullptr);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(NS::unwrap<TestRule>(inserted[0].value(0)), fresh);
    EXPECT_EQ(registeredWhenPosted, QList<bool>{true}) << "posted after the objects are registered";
    EXPECT_TRUE(context->memberOfRegisteredObjects(fresh));
}

TEST_F(Inspector, ObservableStateAndTheModalWindow)
{
    auto recorder = NS::make<StateRecorder>();
    inspector->addObserver(recorder.get(), QStringLiteral("isRunning"));
    inspector->addObserver(recorder.get(), QStringLiteral("isRunningUpdateSession"));
    bool runningWhileModal = false, modalWindowWhileRunning = false;
    // A commit from inside the modal session ends it.
    NS::RunLoop::main()->perform(
        {NS::ModalPanelRunLoopMode}, [&] {
            runningWhileModal = inspector->isRunning();
            modalWindowWhileRunning = app->modalWindow() == inspector->window().get();
            inspector->commit(nullptr);
        });
    auto fresh = TestRule::make(QVariant(), QStringLiteral("modal"));
    inspector->runModalForWindow(nullptr, {fresh}, context);
    EXPECT_TRUE(runningWhileModal);
    EXPECT_TRUE(modalWindowWhileRunning);
    EXPECT_FALSE(inspector->isRunning());
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(recorder->heard, (QStringList{"isRunningUpdateSession=NO", "isRunning=YES", "isRunningUpdateSession=YES",
                                            "isRunning=NO"}));
    inspector->removeObserver(recorder.get(), QStringLiteral("isRunning"));
    inspector->removeObserver(recorder.get(), QStringLiteral("isRunningUpdateSession"));
}

TEST_F(Inspector, SecondSessionWhileOneRunsIsRefused)
{
    inspector->runModalForWindow(parent, {rule("a")});
    EXPECT_THROW(inspector->runModalForWindow(parent, {rule("b")}), NS::Exception);
    edited(0)->setName(QStringLiteral("kept"));
    inspector->commit(nullptr);
    EXPECT_EQ(rule("a")->name(), u"kept") << "the first session's originals were not replaced";
}

} // namespace
