#include "appkit/ObjectController.h"

#include "foundation/Exception.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Null.h"
#include "foundation/Values.h"

#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(ObjectController, "NSObjectController", 0)
NS_DEFINE_CLASS_NAMED(SelectionProxy, "NSControllerSelectionProxy", 0)

namespace {

class ControllerMarker final : public Object {
    NS_OBJECT(ControllerMarker, Object)
public:
    explicit ControllerMarker(QString name = {}) : m_name(std::move(name)) {}
    QString description() const override { return m_name; }

private:
    QString m_name;
};
NS_DEFINE_CLASS_NAMED(ControllerMarker, "NSControllerMarker", 0)

const QVariant& marker(int which)
{
    static const QVariant markers[3] = {wrap(make<ControllerMarker>(QStringLiteral("NSNoSelectionMarker"))),
                                        wrap(make<ControllerMarker>(QStringLiteral("NSMultipleValuesMarker"))),
                                        wrap(make<ControllerMarker>(QStringLiteral("NSNotApplicableMarker")))};
    return markers[which];
}

} // namespace

QVariant noSelectionMarker() { return marker(0); }
QVariant multipleValuesMarker() { return marker(1); }
QVariant notApplicableMarker() { return marker(2); }
bool isControllerMarker(const QVariant& value) { return bool(unwrap<ControllerMarker>(value)); }

// --- ObjectController -----------------------------------------------------------------------------------------

ObjectController::ObjectController() = default;

ObjectController::ObjectController(const QVariant& content) : m_content(content) {}

ObjectController::~ObjectController()
{
    if (m_selection)
        m_selection->detach();
}

void ObjectController::setContent(const QVariant& content)
{
    changeSelection([&] { setAndNotify(QStringLiteral("content"), m_content, content); });
}

QVariant ObjectController::newObject() const
{
    if (m_factory)
        return m_factory();
    if (m_objectClassName == u"NSMutableDictionary" || m_objectClassName == u"NSDictionary")
        return QVariantMap();
    if (auto o = ClassRegistry::instantiate(m_objectClassName))
        return wrap(o);
    return QVariantMap();
}

void ObjectController::prepareContent()
{
    if (!m_content.isValid())
        setContent(newObject());
}

void ObjectController::setEditable(bool on)
{
    changeValue(QStringLiteral("isEditable"), [&] { m_editable = on; });
}

bool ObjectController::canRemove() const { return m_editable && !selectedObjects().isEmpty(); }

QVariantList ObjectController::selectedObjects() const
{
    if (isNilOrNull(m_content))
        return {};
    return {m_content};
}

Ref<SelectionProxy> ObjectController::selection() const
{
    if (!m_selection) {
        m_selection = make<SelectionProxy>(const_cast<ObjectController*>(this));
        m_selection->selectionDidChange(); // observe the objects selected now
    }
    return m_selection;
}

void ObjectController::addObject(const QVariant& object) { setContent(object); }

void ObjectController::removeObject(const QVariant& object)
{
    if (isEqualValue(object, m_content))
        setContent(QVariant());
}

void ObjectController::add(const ObjectRef& sender)
{
    (void)sender;
    if (canAdd() && commitEditing())
        addObject(newObject());
}

void ObjectController::remove(const ObjectRef& sender)
{
    (void)sender;
    if (!canRemove() || !commitEditing())
        return;
    for (const QVariant& o : selectedObjects())
        removeObject(o);
}

void ObjectController::objectDidBeginEditing(Editor* editor)
{
    if (editor && std::find(m_editors.begin(), m_editors.end(), editor) == m_editors.end())
        m_editors.push_back(editor);
}

void ObjectController::objectDidEndEditing(Editor* editor)
{
    m_editors.erase(std::remove(m_editors.begin(), m_editors.end(), editor), m_editors.end());
}

bool ObjectController::commitEditing()
{
    const auto editors = m_editors;
    for (Editor* e : editors)
        if (!e->commitEditing())
            return false;
    return true;
}

void ObjectController::discardEditing()
{
    const auto editors = m_editors;
    for (Editor* e : editors)
        e->discardEditing();
}

QStringList ObjectController::selectionKeys() const
{
    return {QStringLiteral("selection"), QStringLiteral("selectedObjects"), QStringLiteral("canRemove")};
}

void ObjectController::changeSelection(const std::function<void()>& change)
{
    const QStringList keys = selectionKeys();
    const bool notify = hasObservers();
    if (m_selection)
        m_selection->selectionWillChange();
    if (notify)
        for (const QString& k : keys)
            willChangeValueForKey(k);
    change();
    if (m_selection)
        m_selection->selectionDidChange();
    if (notify)
        for (auto it = keys.rbegin(); it != keys.rend(); ++it)
            didChangeValueForKey(*it);
}

NS_PROPERTIES(ObjectController,
              NS::attribute("content", &ObjectController::content, &ObjectController::setContent),
              NS::attribute("selectedObjects", &ObjectController::selectedObjects),
              NS::toOne("selection", &ObjectController::selection),
              NS::attribute("canAdd", &ObjectController::canAdd), NS::attribute("canRemove", &ObjectController::canRemove),
              NS::attribute("isEditable", &ObjectController::isEditable, &ObjectController::setEditable))

// --- SelectionProxy -------------------------------------------------------------------------------------------

SelectionProxy::~SelectionProxy() { observeSelected(false); }

void SelectionProxy::detach()
{
    observeSelected(false);
    m_controller = nullptr;
}

QVariant SelectionProxy::valueForKey(const QString& key) const
{
    if (!m_controller)
        return noSelectionMarker();
    if (!m_keys.contains(key)) {
        m_keys.append(key);
        auto self = const_cast<SelectionProxy*>(this);
        for (const auto& o : m_observed)
            o->addObserver(self, key, 0, nullptr);
    }
    const QVariantList selected = m_controller->selectedObjects();
    if (selected.isEmpty())
        return noSelectionMarker();
    QVariant shared;
    bool first = true;
    for (const QVariant& o : selected) {
        QVariant v;
        try {
            v = NS::valueForKey(o, key);
        } catch (const Exception&) {
            return notApplicableMarker();
        }
        if (first) {
            shared = v;
            first = false;
        } else if (!isEqualValue(shared, v)) {
            return multipleValuesMarker();
        }
    }
    return shared;
}

void SelectionProxy::setValueForKey(const QVariant& value, const QString& key)
{
    if (!m_controller)
        return;
    for (QVariant o : m_controller->selectedObjects())
        NS::setValueForKey(o, value, key);
}

void SelectionProxy::observeValueForKeyPath(const QString& keyPath, Object* object, const QVariantMap& change, void* context)
{
    (void)object, (void)change, (void)context;
    // A selected object changed a key: the shared value may have changed.
    willChangeValueForKey(keyPath);
    didChangeValueForKey(keyPath);
}

void SelectionProxy::observeSelected(bool on)
{
    if (!on) {
        const QStringList keys = m_keys;
        for (const auto& o : m_observed)
            for (const QString& k : keys)
                o->removeObserver(this, k);
        m_observed.clear();
        return;
    }
    if (!m_controller)
        return;
    for (const QVariant& v : m_controller->selectedObjects())
        if (auto o = unwrapObject(v)) {
            if (std::find(m_observed.begin(), m_observed.end(), o) != m_observed.end())
                continue;
            m_observed.push_back(o);
            const QStringList keys = m_keys;
            for (const QString& k : keys)
                o->addObserver(this, k, 0, nullptr);
        }
}

void SelectionProxy::selectionWillChange()
{
    const QStringList keys = m_keys;
    if (hasObservers())
        for (const QString& k : keys)
            willChangeValueForKey(k);
    observeSelected(false);
}

void SelectionProxy::selectionDidChange()
{
    const QStringList keys = m_keys;
    observeSelected(true);
    if (hasObservers())
        for (const QString& k : keys)
            didChangeValueForKey(k);
}

} // namespace NS
