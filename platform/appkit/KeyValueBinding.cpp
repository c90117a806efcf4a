#include "appkit/KeyValueBinding.h"

#include "appkit/ArrayController.h"
#include "appkit/Button.h"
#include "appkit/Control.h"
#include "appkit/ObjectController.h"
#include "appkit/OutlineView.h"
#include "appkit/PopUpButton.h"
#include "appkit/TableColumn.h"
#include "appkit/TreeController.h"
#include "appkit/Window.h"
#include "foundation/Error.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Null.h"
#include "foundation/Number.h"
#include "foundation/Predicate.h"
#include "foundation/ValueTransformer.h"
#include "foundation/Values.h"

#include <QRegularExpression>
#include <map>

namespace NS {

namespace {

bool isPopUpSelectionBinding(const QString& name)
{
    return name == SelectedIndexBinding || name == SelectedTagBinding || name == SelectedObjectBinding ||
           name == SelectedValueBinding;
}

// What a pop-up's selection binding shows of its selected item.
QVariant popUpSelection(const PopUpButton& popUp, const QString& name)
{
    auto item = popUp.selectedItem();
    if (name == SelectedIndexBinding)
        return qlonglong(popUp.indexOfSelectedItem());
    if (!item)
        return {};
    if (name == SelectedTagBinding)
        return qlonglong(item->tag());
    if (name == SelectedObjectBinding)
        return item->representedObject();
    return item->title();
}

void selectInPopUp(PopUpButton& popUp, const QString& name, const QVariant& value)
{
    if (name == SelectedIndexBinding)
        popUp.selectItemAtIndex(isNilOrNull(value) ? -1 : long(longLongValue(value)));
    else if (name == SelectedTagBinding)
        popUp.selectItemWithTag(long(longLongValue(value)));
    else if (name == SelectedObjectBinding)
        popUp.selectItemAtIndex(popUp.indexOfItemWithRepresentedObject(value));
    else
        popUp.selectItemAtIndex(popUp.indexOfItemWithTitle(isNilOrNull(value) ? QString() : describe(value)));
}

std::function<void(const Ref<Error>&, Object*)>& errorPresenter()
{
    static std::function<void(const Ref<Error>&, Object*)> presenter;
    return presenter;
}

class Binding;

// The bindings of one source, kept as an associated object so they live as long as the source.
class BindingSet final : public Object {
    NS_OBJECT(BindingSet, Object)
public:
    std::map<QString, Ref<Binding>> bindings;
};
NS_DEFINE_CLASS(BindingSet, 0)
const char bindingSetKey = 0;

BindingSet* bindingSet(const Object* source, bool create)
{
    auto set = unwrap<BindingSet>(associatedObject(source, &bindingSetKey));
    if (!set && create) {
        set = make<BindingSet>();
        setAssociatedObject(source, &bindingSetKey, wrap(set), AssociationPolicy::Retain);
    }
    return set.get();
}

Ref<ValueTransformer> transformerFor(const QVariantMap& options)
{
    if (auto t = unwrap<ValueTransformer>(options.value(ValueTransformerBindingOption)))
        return t;
    const QString name = options.value(ValueTransformerNameBindingOption).toString();
    return name.isEmpty() ? nullptr : ValueTransformer::valueTransformerForName(name);
}

class Binding final : public Object {
    NS_OBJECT(Binding, Object)
public:
    Binding() = default;
    Binding(Object* source, QString name, const ObjectRef& observed, QString keyPath, QVariantMap options)
        : m_source(source), m_name(std::move(name)), m_observed(observed), m_keyPath(std::move(keyPath)),
          m_options(std::move(options)), m_transformer(transformerFor(m_options))
    {
    }

    void start()
    {
        auto observed = m_observed.lock();
        if (!observed)
            return;
        if (auto ac = dynamic_cast<ArrayController*>(m_source); ac && m_name == ContentArrayBinding) {
            ac->bindContentArray(observed, m_keyPath);
            return;
        }
        observed->addObserver(this, m_keyPath, 0, nullptr);
        m_observing = true;
        if (auto control = dynamic_cast<Control*>(m_source);
            control && (m_name == ValueBinding || m_name == PredicateBinding ||
                        (isPopUpSelectionBinding(m_name) && dynamic_cast<PopUpButton*>(control)))) {
            Weak<Object> weak = self();
            control->addUserChangeHandler([weak](Control& c) {
                if (auto b = std::static_pointer_cast<Binding>(weak.lock()))
                    b->userChanged(c);
            });
        }
        if (m_name != PredicateBinding)
            apply();
    }

    void stop()
    {
        if (auto ac = dynamic_cast<ArrayController*>(m_source); ac && m_name == ContentArrayBinding)
            ac->unbindContentArray();
        if (auto observed = m_observed.lock(); observed && m_observing)
            observed->removeObserver(this, m_keyPath);
        m_observing = false;
        m_source = nullptr;
    }

    ~Binding() override
    {
        if (auto observed = m_observed.lock(); observed && m_observing)
            observed->removeObserver(this, m_keyPath);
    }

    void observeValueForKeyPath(const QString&, Object*, const QVariantMap&, void*) override { apply(); }

    QVariantMap info() const
    {
        return {{ObservedObjectKey, wrap(m_observed.lock())}, {ObservedKeyPathKey, m_keyPath}, {OptionsKey, m_options}};
    }

    // The model's value as the view shows it: markers and nil become their placeholders, then the
    // transformer applies.
    QVariant displayValue() const
    {
        auto observed = m_observed.lock();
        if (!observed)
            return {};
        QVariant v;
        try {
            v = observed->valueForKeyPath(m_keyPath);
        } catch (const Exception& e) {
            logMessage(QStringLiteral("Binding %1 to %2: %3").arg(m_name, m_keyPath, e.reason()));
            return {};
        }
        if (v == noSelectionMarker())
            return m_options.value(NoSelectionPlaceholderBindingOption);
        if (v == multipleValuesMarker())
            return m_options.value(MultipleValuesPlaceholderBindingOption);
        if (v == notApplicableMarker())
            return m_options.value(NotApplicablePlaceholderBindingOption);
        if (m_transformer)
            v = m_transformer->transformedValue(v);
        if (isNilOrNull(v) && m_options.contains(NullPlaceholderBindingOption))
            return m_options.value(NullPlaceholderBindingOption);
        return v;
    }

    bool isMarked() const
    {
        auto observed = m_observed.lock();
        try {
            return observed && isControllerMarker(observed->valueForKeyPath(m_keyPath));
        } catch (const Exception&) {
            return true;
        }
    }

    void apply()
    {
        if (!m_source || m_applying)
            return;
        m_applying = true;
        applyToSource();
        m_applying = false;
    }

    // Writes a value from the view back to the model; false when validation refused it.
    bool writeBack(const QVariant& viewValue)
    {
        auto observed = m_observed.lock();
        if (!observed || m_applying)
            return true;
        QVariant v = viewValue;
        if (m_transformer) {
            if (!m_transformer->allowsReverseTransformation())
                return true;
            v = m_transformer->reverseTransformedValue(v);
        }
        Ref<Error> error;
        if (!validateValueForKeyPath(observed.get(), &v, m_keyPath, &error)) {
            if (auto& presenter = errorPresenter())
                presenter(error, m_source);
            else
                logMessage(QStringLiteral("Binding %1 to %2 refused a value: %3")
                               .arg(m_name, m_keyPath, error ? error->localizedDescription() : QString()));
            apply(); // the view shows the model's value again
            return false;
        }
        m_applying = true;
        try {
            observed->setValueForKeyPath(v, m_keyPath);
        } catch (const Exception& e) {
            logMessage(QStringLiteral("Binding %1 to %2: %3").arg(m_name, m_keyPath, e.reason()));
        }
        m_applying = false;
        return true;
    }

    QString name() const { return m_name; }

private:
    void userChanged(Control& control)
    {
        if (m_name == PredicateBinding) {
            const QString text = control.stringValue();
            Ref<Predicate> p;
            if (!text.isEmpty()) {
                QString format = m_options.value(PredicateFormatBindingOption).toString();
                // "$value" stands for the typed text; each use is one argument.
                const qsizetype uses = format.count(QStringLiteral("$value"));
                format.replace(QStringLiteral("$value"), QStringLiteral("%@"));
                QVariantList args;
                for (qsizetype i = 0; i < uses; ++i)
                    args.append(text);
                QString why;
                p = Predicate::parse(format, args, &why);
                if (!p)
                    logMessage(QStringLiteral("Binding predicate: %1").arg(why));
            }
            if (auto observed = m_observed.lock())
                observed->setValueForKeyPath(wrap(p), m_keyPath);
            return;
        }
        if (auto popUp = dynamic_cast<PopUpButton*>(&control); popUp && isPopUpSelectionBinding(m_name)) {
            writeBack(popUpSelection(*popUp, m_name));
            return;
        }
        if (auto button = dynamic_cast<Button*>(&control))
            writeBack(qlonglong(button->state()));
        else
            writeBack(control.objectValue());
    }

    void applyToSource();

    Object* m_source = nullptr;
    QString m_name;
    Weak<Object> m_observed;
    QString m_keyPath;
    QVariantMap m_options;
    Ref<ValueTransformer> m_transformer;
    bool m_observing = false, m_applying = false;
};
NS_DEFINE_CLASS(Binding, 0)

// Combines the numbered bindings of a source ("enabled", "enabled2", ...).
bool combinedFlag(Object* source, const QString& base, bool any)
{
    BindingSet* set = bindingSet(source, false);
    bool result = !any;
    for (const auto& [name, b] : set->bindings)
        if (name == base || (name.startsWith(base) && name.mid(base.size()).toInt() > 1)) {
            const bool v = boolValue(b->displayValue()) && !(base == EnabledBinding && b->isMarked());
            result = any ? (result || v) : (result && v);
        }
    return result;
}

QString displayPattern(Object* source)
{
    BindingSet* set = bindingSet(source, false);
    auto first = set->bindings.find(DisplayPatternValueBinding + u'1');
    QString pattern = first != set->bindings.end()
                          ? first->second->info().value(OptionsKey).toMap().value(DisplayPatternBindingOption).toString()
                          : QString();
    if (pattern.isEmpty())
        pattern = QStringLiteral("%{value1}@");
    static const QRegularExpression slot(QStringLiteral("%\\{value(\\d+)\\}@"));
    QString out;
    qsizetype last = 0;
    for (auto it = slot.globalMatch(pattern); it.hasNext();) {
        const auto m = it.next();
        out += pattern.mid(last, m.capturedStart() - last);
        auto b = set->bindings.find(DisplayPatternValueBinding + m.captured(1));
        if (b != set->bindings.end()) {
            const QVariant v = b->second->displayValue();
            out += isNilOrNull(v) ? QString() : describe(v);
        }
        last = m.capturedEnd();
    }
    return out + pattern.mid(last);
}

void Binding::applyToSource()
{
    Object* source = m_source;
    auto control = dynamic_cast<Control*>(source);
    auto view = dynamic_cast<View*>(source);
    if (m_name == PredicateBinding)
        return; // the view only writes the predicate; a filter set elsewhere leaves the typed text alone
    if (auto column = dynamic_cast<TableColumn*>(source)) {
        // A column shows the arranged objects of its controller: the table reads them row by row.
        if (m_name != ValueBinding)
            return;
        auto observed = m_observed.lock();
        if (auto outline = dynamic_cast<OutlineView*>(column->tableView())) {
            if (auto tc = std::dynamic_pointer_cast<TreeController>(observed))
                outline->setContentTreeController(tc);
            outline->reloadData();
        } else if (auto table = column->tableView()) {
            if (auto ac = std::dynamic_pointer_cast<ArrayController>(observed))
                table->setContentController(ac);
            table->reloadData();
        }
        return;
    }
    if (m_name.startsWith(EnabledBinding) && control) {
        control->setEnabled(combinedFlag(source, EnabledBinding, false));
    } else if (m_name.startsWith(HiddenBinding) && view) {
        view->setHidden(combinedFlag(source, HiddenBinding, true));
    } else if (m_name.startsWith(DisplayPatternValueBinding)) {
        const QString text = displayPattern(source);
        if (auto button = dynamic_cast<Button*>(source))
            button->setTitle(text);
        else if (auto window = dynamic_cast<Window*>(source))
            window->setTitle(text);
        else if (control)
            control->setStringValue(text);
    } else if (auto popUp = dynamic_cast<PopUpButton*>(source); popUp && isPopUpSelectionBinding(m_name)) {
        selectInPopUp(*popUp, m_name, displayValue());
    } else if (m_name == ValueBinding && dynamic_cast<Button*>(source)) {
        static_cast<Button*>(source)->setState(ControlStateValue(longLongValue(displayValue())));
        if (m_options.value(ConditionallySetsEnabledBindingOption).toBool())
            control->setEnabled(!isMarked());
    } else if (m_name == ValueBinding && control) {
        const QVariant v = displayValue();
        control->setObjectValue(isNilOrNull(v) ? QVariant(QString()) : v);
        if (m_options.value(ConditionallySetsEditableBindingOption).toBool())
            control->cell()->setEditable(!isMarked());
    } else {
        try {
            source->setValueForKey(displayValue(), m_name);
        } catch (const Exception& e) {
            logMessage(QStringLiteral("Binding %1 to %2: %3").arg(m_name, m_keyPath, e.reason()));
        }
    }
}

} // namespace

bool validateValueForKeyPath(Object* object, QVariant* value, const QString& keyPath, Ref<Error>* error)
{
    if (!object)
        return true;
    const qsizetype dot = keyPath.lastIndexOf(u'.');
    QVariant owner = wrap(object->self());
    const QString key = dot < 0 ? keyPath : keyPath.mid(dot + 1);
    try {
        if (dot >= 0)
            owner = object->valueForKeyPath(keyPath.left(dot));
    } catch (const Exception&) {
        return true;
    }
    // Through a controller's selection the value is validated by every selected object.
    QVariantList targets;
    if (auto proxy = unwrap<SelectionProxy>(owner)) {
        auto controller = dynamic_cast<ObjectController*>(object);
        if (controller)
            targets = controller->selectedObjects();
    } else {
        targets = {owner};
    }
    for (const QVariant& t : targets)
        if (auto v = dynamic_cast<KeyValueValidating*>(unwrapObject(t).get()))
            if (auto ok = v->validateValue(value, key, error); ok && !*ok)
                return false;
    return true;
}

void bind(const ObjectRef& source, const QString& binding, const ObjectRef& observed, const QString& keyPath,
          const QVariantMap& options)
{
    if (!source)
        return;
    unbind(source.get(), binding);
    auto b = make<Binding>(source.get(), binding, observed, keyPath, options);
    bindingSet(source.get(), true)->bindings[binding] = b;
    b->start();
}

void unbind(Object* source, const QString& binding)
{
    BindingSet* set = source ? bindingSet(source, false) : nullptr;
    if (!set)
        return;
    auto it = set->bindings.find(binding);
    if (it == set->bindings.end())
        return;
    it->second->stop();
    set->bindings.erase(it);
}

QVariantMap infoForBinding(const Object* source, const QString& binding)
{
    BindingSet* set = source ? bindingSet(source, false) : nullptr;
    if (!set)
        return {};
    auto it = set->bindings.find(binding);
    return it == set->bindings.end() ? QVariantMap() : it->second->info();
}

QStringList boundBindings(const Object* source)
{
    QStringList out;
    if (BindingSet* set = source ? bindingSet(source, false) : nullptr)
        for (const auto& [name, b] : set->bindings)
            out << name;
    return out;
}

bool bindingValueChanged(Object* source, const QString& binding, const QVariant& value)
{
    BindingSet* set = source ? bindingSet(source, false) : nullptr;
    if (!set)
        return true;
    auto it = set->bindings.find(binding);
    return it == set->bindings.end() || it->second->writeBack(value);
}

void setBindingErrorPresenter(std::function<void(const Ref<Error>& error, Object* source)> presenter)
{
    errorPresenter() = std::move(presenter);
}

} // namespace NS
