#pragma once
// Interface files ("nibs"): an object graph in a property list (XML or binary), instantiated by NS::Nib.
//
// File format (FWNibVersion 1), a dictionary:
//   FWNibVersion     integer 1
//   objects          dictionary  id -> object description (ids are free text; "$owner" is the File's Owner,
//                                "$application" the shared application, "$firstResponder" a nil target)
//   topLevelObjects  array of ids (in order)
//   connections      array of dictionaries:
//                      {type "outlet",  source id, key "okButton", destination id}        source.setValueForKey
//                      {type "action",  source id (a control or menu item), selector "ok:", destination id}
//                      {type "binding", source id, binding "value", destination id, keyPath "name"}
//                    bindings: the destination's key path (observed, not retained) drives the source's
//                    "value" (a button's state, a field's value), "selectedIndex" (pop-ups), "enabled",
//                    "hidden", "title" or any KVC key; for "value" / "selectedIndex" what the user changes
//                    in the control is written back to the key path. A binding with "options" (a dictionary:
//                    NSValueTransformerName, placeholders, NSDisplayPattern, ...), another binding name
//                    (displayPatternValue1, predicate, contentArray, ...) or a controller or table column as
//                    source is made by the bindings layer (KeyValueBinding.h, NS::bind).
// An object description: "class" (a registered class name: "NSWindow", "NSButton", "FWRulesController"...)
// and its properties. Values are property-list values; a string "@id" refers to another object ("@@..."
// is a literal "@..."); rects, points and sizes are strings "{{x, y}, {w, h}}" / "{x, y}" / "{w, h}";
// typed values are dictionaries with "$type": {"$type" "color", "rgba" "r g b a"} (sRGB, 0..1),
// {"$type" "font", "name" "Helvetica-Bold", "size" 12} (name "system"/"boldSystem" for the system fonts),
// {"$type" "image", "name" "NSApplicationIcon"}.
// Properties the loader knows by class (others go to setValueForKey, i.e. the class's KVC property table):
//   views     frame, autoresizingMask, hidden, toolTip, identifier, subviews (array of refs), nextKeyView
//   controls  + action, target, tag, enabled, font, alignment (0 left, 1 right, 2 centre), stringValue,
//             objectValue, title, state, placeholderString, buttonType, bezelStyle, items (pop-up titles)
//   windows   contentRect, styleMask, title, contentView, initialFirstResponder, minSize, maxSize, level,
//             releasedWhenClosed, frameAutosaveName
//   menus     title, items (array of refs), autoenablesItems
//   menu items title, action, target, keyEquivalent, keyEquivalentModifierMask, tag, state, enabled, hidden,
//             separator (true makes a separator item), submenu, representedObject, indentationLevel, toolTip
// Text-valued properties (title, stringValue, placeholderString, toolTip, label, paletteLabel...) are the
// localizable texts; the load hook (setLoadHook) receives the top-level objects with the nib's name as the
// strings table and its bundle, so localization can walk them.
//
// Loading: every object is made by name from the class registry, properties are set, outlets and actions
// connected, bindings made, and then awakeFromNib runs on every object that implements NibAwaking (in the
// order of the "objects" keys, the owner last). Malformed files, unknown classes and unknown keys fail the
// load with lastError() set and no top-level objects (outlets of the owner set before the failing step stay
// set, as on the platform).

#include "foundation/Object.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <map>

namespace NS {

class Bundle;

// Objects that want to finish setting themselves up after a nib made and connected them.
class NibAwaking {
public:
    virtual ~NibAwaking() = default;
    virtual void awakeFromNib() = 0;
};

class Nib final : public Object {
    NS_OBJECT(Nib, Object)
public:
    // The nib "<name>.nib" among the bundle's resources (main bundle when nil); nil when not found or unreadable.
    static Ref<Nib> nibNamed(const QString& name, const Ref<Bundle>& bundle = nullptr);
    Nib(const QByteArray& data, const QString& name = {}, const Ref<Bundle>& bundle = nullptr);

    QString name() const { return m_name; }
    Ref<Bundle> bundle() const { return m_bundle; }
    bool isValid() const { return m_root.isValid(); }

    // Makes the object graph with `owner` as File's Owner. Answers false (and lastError) on failure.
    bool instantiateWithOwner(const ObjectRef& owner, QList<ObjectRef>* topLevelObjects);
    QString lastError() const { return m_error; }
    // The objects of the last successful instantiation by id ("$owner" included).
    const std::map<QString, ObjectRef>& objectsById() const { return m_objects; }

    // The property keys whose string values are interface texts (what localization translates).
    static const QStringList& localizableKeys();

    using LoadHook = std::function<void(const QList<ObjectRef>& topLevelObjects, const QString& table,
                                        const Ref<Bundle>& bundle)>;
    static void setLoadHook(LoadHook hook);

    // Makes WindowController's nib-name loading use nibs (the owner is the controller; its "window" outlet
    // names the window). Done once by any Nib use; callable explicitly at start-up.
    static void installWindowControllerLoader();

private:
    QString m_name;
    Ref<Bundle> m_bundle;
    QVariant m_root;
    QString m_error;
    std::map<QString, ObjectRef> m_objects;
};

} // namespace NS
