#pragma once
// Bindings: a property of a view or controller (the binding, "value", "enabled", ...) kept equal to a key
// path of an observed object (usually a controller: "selection.name", "arrangedObjects.@count"), with
// options (a value transformer, placeholders for the controller markers and nil, a display pattern, a
// predicate format). The binding observes the key path; what the user changes in the view goes back to the
// key path through reverse transformation and validation.
//
//   NS::bind(field, NS::ValueBinding, controller, "selection.name",
//            {{NS::ValueTransformerNameBindingOption, "NSNegateBoolean"}});
//
// What each binding does to its source:
//   value            controls: the object value (buttons: the state); written back when the user changes it
//   enabled, hidden  views: the flag (several "enabled2"... are ANDed, "hidden2"... ORed)
//   displayPatternValue1..N  the string value (window/button: the title), from NSDisplayPattern with
//                    "%{value1}@", "%{value2}@" ... replaced by the values
//   selectedIndex, selectedTag, selectedObject, selectedValue
//                    pop-up buttons: the selected item by index, tag, represented object or title; written
//                    back when the user chooses an item (with the mouse or the keyboard)
//   predicate        search fields: the typed text becomes a predicate (NSPredicateFormat, "$value" standing
//                    for the text; empty text: nil) set on the key path
//   contentArray     array controllers: the content follows the model array and edits go back to it
//   any other name   the source's KVC key of that name; sources that change it call bindingValueChanged
// Validation: before a value is written back, an observed object that implements KeyValueValidating may
// change or refuse it; a refusal leaves the model unchanged, puts the model's value back in the view and
// hands the error to the error presenter (logged when none is installed).

#include "foundation/Object.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace NS {

class Error;

inline const QString ValueBinding = QStringLiteral("value");
inline const QString EnabledBinding = QStringLiteral("enabled");
inline const QString HiddenBinding = QStringLiteral("hidden");
inline const QString TitleBinding = QStringLiteral("title");
inline const QString ContentBinding = QStringLiteral("content");
inline const QString ContentArrayBinding = QStringLiteral("contentArray");
inline const QString ContentValuesBinding = QStringLiteral("contentValues");
inline const QString SelectionIndexesBinding = QStringLiteral("selectionIndexes");
inline const QString SelectedIndexBinding = QStringLiteral("selectedIndex");
inline const QString SelectedTagBinding = QStringLiteral("selectedTag");
inline const QString SelectedObjectBinding = QStringLiteral("selectedObject");
inline const QString SelectedValueBinding = QStringLiteral("selectedValue");
inline const QString SortDescriptorsBinding = QStringLiteral("sortDescriptors");
inline const QString PredicateBinding = QStringLiteral("predicate");
inline const QString DisplayPatternValueBinding = QStringLiteral("displayPatternValue");
inline const QString DoubleClickTargetBinding = QStringLiteral("doubleClickTarget");

inline const QString ValueTransformerNameBindingOption = QStringLiteral("NSValueTransformerName");
inline const QString ValueTransformerBindingOption = QStringLiteral("NSValueTransformer");
inline const QString MultipleValuesPlaceholderBindingOption = QStringLiteral("NSMultipleValuesPlaceholder");
inline const QString NoSelectionPlaceholderBindingOption = QStringLiteral("NSNoSelectionPlaceholder");
inline const QString NotApplicablePlaceholderBindingOption = QStringLiteral("NSNotApplicablePlaceholder");
inline const QString NullPlaceholderBindingOption = QStringLiteral("NSNullPlaceholder");
inline const QString DisplayPatternBindingOption = QStringLiteral("NSDisplayPattern");
inline const QString DisplayNameBindingOption = QStringLiteral("NSDisplayName");
inline const QString PredicateFormatBindingOption = QStringLiteral("NSPredicateFormat");
inline const QString SelectorNameBindingOption = QStringLiteral("NSSelectorName");
inline const QString ConditionallySetsEditableBindingOption = QStringLiteral("NSConditionallySetsEditable");
inline const QString ConditionallySetsEnabledBindingOption = QStringLiteral("NSConditionallySetsEnabled");
inline const QString ValidatesImmediatelyBindingOption = QStringLiteral("NSValidatesImmediately");
inline const QString ContinuouslyUpdatesValueBindingOption = QStringLiteral("NSContinuouslyUpdatesValue");

// The keys of infoForBinding.
inline const QString ObservedObjectKey = QStringLiteral("NSObservedObject");
inline const QString ObservedKeyPathKey = QStringLiteral("NSObservedKeyPath");
inline const QString OptionsKey = QStringLiteral("NSOptions");

// validate<Key>:error: of a model object: may replace *value; answers false (and *error) to refuse it.
class KeyValueValidating {
public:
    virtual ~KeyValueValidating() = default;
    virtual std::optional<bool> validateValue(QVariant* value, const QString& key, Ref<Error>* error) = 0;
};

// Validates a value for a key path of an object (true when nobody refuses it).
bool validateValueForKeyPath(Object* object, QVariant* value, const QString& keyPath, Ref<Error>* error);

// Binds (replacing an earlier binding of the same name); the observed object is not retained. Call it as
// NS::bind: with Ref arguments, argument-dependent lookup would otherwise find std::bind.
void bind(const ObjectRef& source, const QString& binding, const ObjectRef& observed, const QString& keyPath,
          const QVariantMap& options = {});
void unbind(Object* source, const QString& binding);
// {NSObservedObject, NSObservedKeyPath, NSOptions}; empty when not bound.
QVariantMap infoForBinding(const Object* source, const QString& binding);
QStringList boundBindings(const Object* source);

// A source changed the value of one of its bindings (a table's selection, a slider's value): write it back.
// Answers false when validation refused it.
bool bindingValueChanged(Object* source, const QString& binding, const QVariant& value);

// Where refused values are reported (a sheet or alert in the programs).
void setBindingErrorPresenter(std::function<void(const Ref<Error>& error, Object* source)> presenter);

} // namespace NS
