#pragma once
// Controllers that mediate between model objects and views (the bindings layer's "controller" half).
//
// ObjectController holds one content object; its `selection` is a proxy (SelectionProxy) that answers, for a
// key, the value shared by every selected object, or a marker: noSelectionMarker() when nothing is selected,
// multipleValuesMarker() when the selected objects differ, notApplicableMarker() when a selected object has no
// such key. Setting a value on the proxy sets it on every selected object. The proxy notifies its observers
// (key paths "selection.<key>" of the controller) when a selected object's value changes or the selection
// changes.
//
// Observable keys (KVO through the controller's property table): "content", "selection", "selectedObjects",
// "canAdd", "canRemove", "isEditable"; ArrayController adds "arrangedObjects", "selectionIndexes",
// "selectionIndex", "sortDescriptors", "filterPredicate".
//
// Editors (views that edit a bound value) register with objectDidBeginEditing / objectDidEndEditing;
// commitEditing asks each to commit, discardEditing to drop its change.

#include "foundation/Object.h"

#include <QVariant>
#include <functional>
#include <vector>

namespace NS {

class SelectionProxy;

// The controller markers: one object each, compared by identity.
QVariant noSelectionMarker();
QVariant multipleValuesMarker();
QVariant notApplicableMarker();
bool isControllerMarker(const QVariant& value);

// What an editor does when its controller commits or discards editing.
class Editor {
public:
    virtual ~Editor() = default;
    virtual bool commitEditing() = 0;
    virtual void discardEditing() = 0;
};

class ObjectController : public Object {
    NS_OBJECT(ObjectController, Object)
public:
    ObjectController();
    explicit ObjectController(const QVariant& content);
    ~ObjectController() override;

    QVariant content() const { return m_content; }
    virtual void setContent(const QVariant& content);

    // The class made by newObject (a registered class name); default "NSMutableDictionary", which makes an
    // empty dictionary.
    QString objectClassName() const { return m_objectClassName; }
    void setObjectClassName(const QString& name) { m_objectClassName = name; }
    // Makes a new content object: the factory when one is set, else an object of objectClassName.
    virtual QVariant newObject() const;
    void setObjectFactory(std::function<QVariant()> factory) { m_factory = std::move(factory); }
    bool automaticallyPreparesContent() const { return m_preparesContent; }
    void setAutomaticallyPreparesContent(bool on) { m_preparesContent = on; }
    void prepareContent();

    bool isEditable() const { return m_editable; }
    void setEditable(bool on);
    virtual bool canAdd() const { return m_editable; }
    virtual bool canRemove() const;

    // The selected objects (for an object controller: the content when there is one).
    virtual QVariantList selectedObjects() const;
    Ref<SelectionProxy> selection() const;

    // Actions ("add:", "remove:").
    virtual void addObject(const QVariant& object);
    virtual void removeObject(const QVariant& object);
    void add(const ObjectRef& sender);
    void remove(const ObjectRef& sender);

    // Editing of bound values.
    void objectDidBeginEditing(Editor* editor);
    void objectDidEndEditing(Editor* editor);
    bool commitEditing();
    void discardEditing();
    bool isEditing() const { return !m_editors.empty(); }

protected:
    // Sends the will/did notifications of the selection keys around `change`.
    void changeSelection(const std::function<void()>& change);
    virtual QStringList selectionKeys() const;

private:
    QVariant m_content;
    QString m_objectClassName = QStringLiteral("NSMutableDictionary");
    std::function<QVariant()> m_factory;
    bool m_preparesContent = false, m_editable = true;
    mutable Ref<SelectionProxy> m_selection;
    std::vector<Editor*> m_editors;
};

// The controller's `selection`. valueForKey answers the shared value or a marker; setValueForKey writes
// every selected object.
class SelectionProxy final : public Object {
    NS_OBJECT(SelectionProxy, Object)
public:
    explicit SelectionProxy(ObjectController* controller = nullptr) : m_controller(controller) {}
    ~SelectionProxy() override;

    QVariant valueForKey(const QString& key) const override;
    void setValueForKey(const QVariant& value, const QString& key) override;
    void observeValueForKeyPath(const QString& keyPath, Object* object, const QVariantMap& change, void* context) override;

    // The controller's selection changed: observe the new selected objects and tell observers.
    void selectionWillChange();
    void selectionDidChange();
    void detach();

private:
    void observeSelected(bool on);
    ObjectController* m_controller;
    mutable QStringList m_keys;         // keys asked for: observed on the selected objects
    std::vector<ObjectRef> m_observed;   // selected objects observed for m_keys
};

} // namespace NS
