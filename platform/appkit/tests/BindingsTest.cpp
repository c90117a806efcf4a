#include "AppKitTestSupport.h"

#include "appkit/ArrayController.h"
#include "appkit/Button.h"
#include "appkit/KeyValueBinding.h"
#include "appkit/TextField.h"
#include "appkit/TreeController.h"
#include "foundation/Error.h"
#include "foundation/KeyValueCoding.h"
#include "appkit/Nib.h"
#include "foundation/Number.h"
#include "foundation/PropertyList.h"
#include "foundation/ValueTransformer.h"
#include "foundation/Values.h"
#include "appkit/KeyCodes.h"

using namespace NS;

namespace {

class Rule : public Object, public KeyValueValidating {
    NS_OBJECT(Rule, Object)
public:
    QString name;
    long action = 0;
    bool enabled = true;
    QVariantList children;

    // Names must not be empty; surrounding blanks are trimmed.
    std::optional<bool> validateValue(QVariant* value, const QString& key, Ref<Error>* error) override
    {
        if (key != u"name")
            return std::nullopt;
        const QString trimmed = value->toString().trimmed();
        if (trimmed.isEmpty()) {
            if (error)
                *error = Error::errorWithDomain(QStringLiteral("RuleErrorDomain"), 1);
            return false;
        }
        *value = trimmed;
        return true;
    }
};
NS_DEFINE_CLASS(Rule, 0)
NS_PROPERTIES(Rule, NS::attribute("name", &Rule::name), NS::attribute("action", &Rule::action),
              NS::attribute("enabled", &Rule::enabled), NS::orderedToMany("children", &Rule::children))

Ref<Rule> rule(const QString& name, long action = 0, bool enabled = true)
{
    auto r = make<Rule>();
    r->name = name;
    r->action = action;
    r->enabled = enabled;
    return r;
}

QStringList namesOf(const QVariantList& list)
{
    QStringList out;
    for (const QVariant& v : list)
        out << unwrap<Rule>(v)->name;
    return out;
}

class Recorder : public Object {
public:
    QStringList keys;
    void observeValueForKeyPath(const QString& keyPath, Object*, const QVariantMap&, void*) override { keys << keyPath; }
};

TEST(ArrayController, SortsFiltersAndKeepsTheSelectionAcrossRearranging)
{
    auto a = rule("alpha", 0), b = rule("Beta", 1), c = rule("gamma", 2, false), d = rule("delta", 1);
    auto controller = make<ArrayController>(QVariantList{wrap(a), wrap(b), wrap(c), wrap(d)});
    EXPECT_EQ(controller->selectionIndexes(), IndexSet(0)); // avoids an empty selection
    controller->setSortDescriptors({SortDescriptor::sortDescriptorWithKey("name", true, "caseInsensitiveCompare:")});
    EXPECT_EQ(namesOf(controller->arrangedObjects()), QStringList({"alpha", "Beta", "delta", "gamma"}));
    controller->setSelectedObjects({wrap(d), wrap(make<Rule>())}); // an object not held is skipped
    EXPECT_EQ(controller->selectionIndexes(), IndexSet(2));

    auto recorder = make<Recorder>();
    controller->addObserver(recorder.get(), QStringLiteral("arrangedObjects"));
    controller->addObserver(recorder.get(), QStringLiteral("selectionIndexes"));
    controller->setFilterPredicate(Predicate::predicateWithFormat(QStringLiteral("action != %d && enabled == YES"), {0}));
    EXPECT_EQ(namesOf(controller->arrangedObjects()), QStringList({"Beta", "delta"}));
    EXPECT_EQ(controller->selectedObjects(), QVariantList{wrap(d)}); // still selected, at its new place
    EXPECT_EQ(controller->selectionIndexes(), IndexSet(1));
    EXPECT_TRUE(recorder->keys.contains("arrangedObjects"));
    EXPECT_TRUE(recorder->keys.contains("selectionIndexes"));

    // The selected object filtered out: the selection falls back to the first arranged object.
    controller->setFilterPredicate(Predicate::predicateWithFormat(QStringLiteral("name BEGINSWITH[c] 'b'")));
    EXPECT_EQ(controller->selectedObjects(), QVariantList{wrap(b)});
    controller->setAvoidsEmptySelection(false);
    controller->setSelectionIndex(NotFound);
    EXPECT_TRUE(controller->selectedObjects().isEmpty());
    controller->setFilterPredicate(nullptr);

    // Automatic rearranging follows changes of the sorted key.
    controller->setAutomaticallyRearrangesObjects(true);
    controller->setSelectedObjects({wrap(a)});
    a->setValueForKey(QStringLiteral("zeta"), QStringLiteral("name"));
    EXPECT_EQ(namesOf(controller->arrangedObjects()), QStringList({"Beta", "delta", "gamma", "zeta"}));
    EXPECT_EQ(controller->selectionIndexes(), IndexSet(3));
    controller->removeObserver(recorder.get(), QStringLiteral("arrangedObjects"));
    controller->removeObserver(recorder.get(), QStringLiteral("selectionIndexes"));
}

TEST(ArrayController, InsertsAndRemovesThroughTheBoundModelArray)
{
    auto owner = rule("owner");
    owner->children = {wrap(rule("one")), wrap(rule("two")), wrap(rule("three"))};
    auto controller = make<ArrayController>();
    controller->setObjectFactory([] { return wrap(rule("new")); });
    NS::bind(controller, ContentArrayBinding, owner, QStringLiteral("children"));
    EXPECT_EQ(namesOf(controller->arrangedObjects()), QStringList({"one", "two", "three"}));
    // The model changing is seen by the controller.
    owner->mutableArrayValueForKey(QStringLiteral("children"))->addObject(wrap(rule("four")));
    EXPECT_EQ(controller->arrangedObjects().size(), 4);
    // The controller's edits reach the model; inserted objects are selected.
    controller->setSelectionIndex(1);
    controller->insert(nullptr);
    EXPECT_EQ(namesOf(owner->children), QStringList({"one", "new", "two", "three", "four"}));
    EXPECT_EQ(namesOf(controller->selectedObjects()), QStringList({"new"}));
    controller->removeSelected(nullptr);
    EXPECT_EQ(namesOf(owner->children), QStringList({"one", "two", "three", "four"}));
    EXPECT_EQ(namesOf(controller->selectedObjects()), QStringList({"two"})); // the next one
    controller->removeObjectsAtArrangedObjectIndexes(IndexSet{0, 3});
    EXPECT_EQ(namesOf(owner->children), QStringList({"two", "three"}));
    EXPECT_TRUE(controller->canRemove());
    NS::unbind(controller.get(), ContentArrayBinding);
    owner->mutableArrayValueForKey(QStringLiteral("children"))->removeAllObjects();
    EXPECT_EQ(controller->arrangedObjects().size(), 2); // no longer following
}

TEST(ArrayController, SelectionProxyAnswersValuesAndMarkers)
{
    auto a = rule("a", 1), b = rule("b", 1), c = rule("c", 2);
    auto controller = make<ArrayController>(QVariantList{wrap(a), wrap(b), wrap(c)});
    auto selection = controller->selection();
    const struct {
        IndexSet indexes;
        const char* key;
        QVariant expected;
    } cases[] = {
        {IndexSet(0), "name", QStringLiteral("a")},
        {IndexSet{0, 1}, "action", qlonglong(1)},
        {IndexSet{0, 2}, "action", multipleValuesMarker()},
        {IndexSet{0, 2}, "noSuchKey", notApplicableMarker()},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.key);
        controller->setSelectionIndexes(tc.indexes);
        EXPECT_TRUE(isEqualValue(controller->valueForKeyPath(QStringLiteral("selection.") + tc.key), tc.expected));
    }
    controller->setAvoidsEmptySelection(false);
    controller->setSelectionIndexes({});
    EXPECT_EQ(controller->valueForKeyPath(QStringLiteral("selection.name")), noSelectionMarker());
    EXPECT_TRUE(isControllerMarker(noSelectionMarker()));
    EXPECT_FALSE(isControllerMarker(QStringLiteral("x")));

    // Writing through the proxy sets every selected object; observers of the path hear of changes.
    controller->setSelectionIndexes(IndexSet{1, 2});
    auto recorder = make<Recorder>();
    controller->addObserver(recorder.get(), QStringLiteral("selection.action"));
    controller->setValueForKeyPath(qlonglong(7), QStringLiteral("selection.action"));
    EXPECT_EQ(b->action, 7);
    EXPECT_EQ(c->action, 7);
    EXPECT_EQ(a->action, 1);
    c->setValueForKey(qlonglong(8), QStringLiteral("action")); // a selected object changes by itself
    EXPECT_GE(recorder->keys.count(QStringLiteral("selection.action")), 2);
    controller->removeObserver(recorder.get(), QStringLiteral("selection.action"));
}

TEST(TreeController, ArrangesNodesAndEditsChildren)
{
    auto root = rule("root");
    root->children = {wrap(rule("b")), wrap(rule("a"))};
    auto other = rule("other");
    auto controller = make<TreeController>();
    controller->setSortDescriptors({SortDescriptor::sortDescriptorWithKey("name", true)});
    controller->setContent(QVariantList{wrap(root), wrap(other)});
    auto top = controller->arrangedObjects();
    ASSERT_EQ(top->childNodes().size(), 2u);
    EXPECT_EQ(unwrap<Rule>(top->childNodes()[1]->representedObject()), root);
    auto rootNode = top->childNodes()[1];
    EXPECT_FALSE(rootNode->isLeaf());
    EXPECT_EQ(unwrap<Rule>(rootNode->childNodes()[0]->representedObject())->name, "a");
    EXPECT_EQ(rootNode->childNodes()[0]->indexPath(), (IndexPath{1, 0}));
    EXPECT_EQ(top->descendantNodeAtIndexPath({1, 1})->representedObject(), root->children[0]);
    EXPECT_FALSE(top->descendantNodeAtIndexPath({1, 5}));

    EXPECT_TRUE(controller->setSelectionIndexPath({1, 1}));
    EXPECT_EQ(namesOf(controller->selectedObjects()), QStringList({"b"}));
    // Inserting below a node edits the model's children; the new object is selected.
    controller->insertObjectAtArrangedObjectIndexPath(wrap(rule("c")), {1, 2});
    EXPECT_EQ(namesOf(root->children), QStringList({"b", "a", "c"}));
    EXPECT_EQ(namesOf(controller->selectedObjects()), QStringList({"c"}));
    // Renaming re-sorts on rearranging, keeping the selection on the object.
    controller->setSelectionIndexPath({1, 0});
    unwrap<Rule>(root->children[1])->name = QStringLiteral("z");
    controller->rearrangeObjects();
    EXPECT_EQ(namesOf(controller->selectedObjects()), QStringList({"z"}));
    EXPECT_EQ(controller->selectionIndexPath(), (IndexPath{1, 2}));
    controller->removeObjectAtArrangedObjectIndexPath({1, 2});
    EXPECT_EQ(namesOf(root->children), QStringList({"b", "c"}));
    EXPECT_TRUE(controller->selectedObjects().isEmpty());
    // A model whose children lead back to an ancestor does not loop.
    root->children.append(wrap(root));
    controller->rearrangeObjects();
    EXPECT_EQ(controller->arrangedObjects()->childNodes().size(), 2u);
}

class BindingsTest : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        window = make<Window>(makeRect(100, 100, 300, 100), WindowStyleMaskTitled);
        window->setContentView(make<View>(makeRect(0, 0, 300, 100)));
        field = make<TextField>(makeRect(10, 60, 200, 22));
        field->setEditable(true);
        window->contentView()->addSubview(field);
        window->makeKeyAndOrderFront(nullptr);
        setBindingErrorPresenter([this](const Ref<Error>& e, Object*) { errors.push_back(e); });
    }
    void TearDown() override
    {
        setBindingErrorPresenter({});
        AppKitTest::TearDown();
    }
    // Types into the field and ends editing with Return.
    void typeIntoField(const QString& text)
    {
        window->makeFirstResponder(field); // the field editor takes the focus for the field
        auto editor = field->currentEditor();
        ASSERT_TRUE(editor);
        editor->selectAll(nullptr);
        editor->insertText(text);
        app->sendEvent(key(window, QStringLiteral("\r"), KeyCode::Return));
    }
    Ref<Window> window;
    Ref<TextField> field;
    std::vector<Ref<Error>> errors;
};

TEST_F(BindingsTest, ValueFollowsTheModelAndBackWithValidation)
{
    auto a = rule("alpha"), b = rule("beta");
    auto controller = make<ArrayController>(QVariantList{wrap(a), wrap(b)});
    NS::bind(field, ValueBinding, controller, QStringLiteral("selection.name"),
             {{NoSelectionPlaceholderBindingOption, QStringLiteral("No Selection")},
              {MultipleValuesPlaceholderBindingOption, QStringLiteral("Multiple")}});
    EXPECT_EQ(infoForBinding(field.get(), ValueBinding).value(ObservedKeyPathKey), QStringLiteral("selection.name"));
    EXPECT_EQ(field->stringValue(), "alpha");
    controller->setSelectionIndex(1);
    EXPECT_EQ(field->stringValue(), "beta");
    b->setValueForKey(QStringLiteral("BETA"), QStringLiteral("name"));
    EXPECT_EQ(field->stringValue(), "BETA");
    controller->setSelectionIndexes(IndexSet{0, 1});
    EXPECT_EQ(field->stringValue(), "Multiple");
    controller->setAvoidsEmptySelection(false);
    controller->setSelectionIndexes({});
    EXPECT_EQ(field->stringValue(), "No Selection");

    controller->setSelectionIndex(0);
    typeIntoField(QStringLiteral("  renamed "));
    EXPECT_EQ(a->name, "renamed"); // validated: trimmed
    EXPECT_TRUE(errors.empty());
    typeIntoField(QStringLiteral("   "));
    EXPECT_EQ(a->name, "renamed"); // refused: the model keeps its value, the field shows it again
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->code(), 1);
    EXPECT_EQ(field->stringValue(), "renamed");
    NS::unbind(field.get(), ValueBinding);
    b->setValueForKey(QStringLiteral("x"), QStringLiteral("name"));
    controller->setSelectionIndex(1);
    EXPECT_EQ(field->stringValue(), "renamed");
    EXPECT_TRUE(infoForBinding(field.get(), ValueBinding).isEmpty());
}

TEST_F(BindingsTest, TransformersFlagsPatternsAndPredicates)
{
    auto a = rule("alpha", 2, false);
    auto controller = make<ArrayController>(QVariantList{wrap(a), wrap(rule("beta", 3))});
    auto check = Button::checkboxWithTitle(QStringLiteral("Disabled"), nullptr, QString());
    window->contentView()->addSubview(check);
    // A negated flag, both ways.
    NS::bind(check, ValueBinding, controller, QStringLiteral("selection.enabled"),
             {{ValueTransformerNameBindingOption, NegateBooleanTransformerName}});
    EXPECT_EQ(check->state(), ControlStateValueOn);
    check->performClick(nullptr);
    EXPECT_TRUE(a->enabled);
    // enabled and hidden bindings; several enabled bindings must all hold.
    NS::bind(field, EnabledBinding, controller, QStringLiteral("selection.enabled"));
    NS::bind(field, EnabledBinding + u'2', controller, QStringLiteral("canRemove"));
    EXPECT_TRUE(field->isEnabled());
    a->setValueForKey(false, QStringLiteral("enabled"));
    EXPECT_EQ(controller->valueForKeyPath(QStringLiteral("selection.enabled")), QVariant(false));
    EXPECT_FALSE(field->isEnabled());
    NS::bind(check, HiddenBinding, controller, QStringLiteral("selection.action"),
             {{ValueTransformerNameBindingOption, IsNilTransformerName}});
    EXPECT_FALSE(check->isHidden());
    // A display pattern joins several values.
    auto label = make<TextField>(makeRect(0, 0, 200, 20));
    NS::bind(label, DisplayPatternValueBinding + u'1', controller, QStringLiteral("arrangedObjects.@count"),
             {{DisplayPatternBindingOption, QStringLiteral("%{value1}@ rules, first %{value2}@")}});
    NS::bind(label, DisplayPatternValueBinding + u'2', controller, QStringLiteral("selection.name"));
    EXPECT_EQ(label->stringValue(), "2 rules, first alpha");
    controller->setSelectionIndex(1);
    EXPECT_EQ(label->stringValue(), "2 rules, first beta");
    // A predicate binding turns typed text into the controller's filter.
    NS::bind(field, PredicateBinding, controller, QStringLiteral("filterPredicate"),
             {{PredicateFormatBindingOption, QStringLiteral("name contains[cd] $value")},
              {DisplayNameBindingOption, QStringLiteral("Name")}});
    NS::unbind(field.get(), EnabledBinding);
    NS::unbind(field.get(), EnabledBinding + u'2');
    field->setEnabled(true);
    typeIntoField(QStringLiteral("ALP"));
    EXPECT_EQ(namesOf(controller->arrangedObjects()), QStringList({"alpha"}));
    typeIntoField(QString());
    EXPECT_EQ(controller->arrangedObjects().size(), 2);
}

TEST_F(BindingsTest, NibBindingsWithOptionsAndControllersUseTheBindingsLayer)
{
    auto owner = rule("owner");
    owner->children = {wrap(rule("one", 0, false)), wrap(rule("two"))};
    auto connection = [](const char* source, const char* binding, const char* destination, const char* keyPath,
                         const QVariantMap& options = {}) {
        QVariantMap c{{QStringLiteral("type"), QStringLiteral("binding")}, {QStringLiteral("source"), QString::fromLatin1(source)},
                      {QStringLiteral("binding"), QString::fromLatin1(binding)},
                      {QStringLiteral("destination"), QString::fromLatin1(destination)},
                      {QStringLiteral("keyPath"), QString::fromLatin1(keyPath)}};
        if (!options.isEmpty())
            c.insert(QStringLiteral("options"), options);
        return QVariant(c);
    };
    const QVariantMap nib{
        {QStringLiteral("FWNibVersion"), 1},
        {QStringLiteral("objects"),
         QVariantMap{{QStringLiteral("rules"), QVariantMap{{QStringLiteral("class"), QStringLiteral("NSArrayController")}}},
                     {QStringLiteral("check"), QVariantMap{{QStringLiteral("class"), QStringLiteral("NSButton")},
                                                           {QStringLiteral("buttonType"), 3}}},
                     {QStringLiteral("label"), QVariantMap{{QStringLiteral("class"), QStringLiteral("NSTextField")}}}}},
        {QStringLiteral("topLevelObjects"), QVariantList{QStringLiteral("rules"), QStringLiteral("check"), QStringLiteral("label")}},
        {QStringLiteral("connections"),
         QVariantList{connection("rules", "contentArray", "$owner", "children"),
                      connection("check", "value", "rules", "selection.enabled",
                                 {{ValueTransformerNameBindingOption, NegateBooleanTransformerName}}),
                      connection("label", "displayPatternValue1", "rules", "arrangedObjects.@count",
                                 {{DisplayPatternBindingOption, QStringLiteral("%{value1}@ rules")}})}}};
    auto loaded = make<Nib>(PropertyList::write(nib, PropertyList::Format::XML), QStringLiteral("Bindings"));
    QList<ObjectRef> top;
    ASSERT_TRUE(loaded->instantiateWithOwner(owner, &top)) << loaded->lastError().toStdString();
    auto controller = std::dynamic_pointer_cast<ArrayController>(top.value(0));
    auto check = std::dynamic_pointer_cast<Button>(top.value(1));
    auto label = std::dynamic_pointer_cast<TextField>(top.value(2));
    ASSERT_TRUE(controller && check && label);
    EXPECT_EQ(controller->arrangedObjects().size(), 2);
    EXPECT_EQ(check->state(), ControlStateValueOn); // the first rule is off: negated, on
    EXPECT_EQ(label->stringValue(), "2 rules");
    EXPECT_EQ(infoForBinding(check.get(), ValueBinding).value(OptionsKey).toMap().value(ValueTransformerNameBindingOption),
              NegateBooleanTransformerName);
    owner->mutableArrayValueForKey(QStringLiteral("children"))->addObject(wrap(rule("three")));
    EXPECT_EQ(label->stringValue(), "3 rules");
}

} // namespace
