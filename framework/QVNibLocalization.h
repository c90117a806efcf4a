#pragma once
// Localization of interface objects. Interface files hold their texts as keys; localizing an object replaces
// every visible text it holds (titles, labels, tool tips, placeholders, binding placeholders...) by its
// translation from a strings table, and passes on to the objects it contains (subviews, cells, menu items,
// table columns, tab items, toolbar items, a window's content view and toolbar).
//
// A text is replaced only when it is neither null nor empty and its translation differs; a text without a
// translation stays as it is. Segment labels and tool tips are always set to their look-up.
//
// Once automatic localization is switched on, every nib that NS::Nib instantiates has its top-level objects
// localized (menus first, then the rest, each in file order) with the strings table named after the nib and
// the nib's bundle; a nib made from data without a name uses the default table.
//
// A class of our own changes what localizing does to it by implementing QVLocalizing; from there it may call
// QVLocalizeAsPlatform to get what its platform class would have done.

#include "foundation/Object.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace NS {
class Bundle;
class View;
}

class QVLocalizing {
public:
    virtual ~QVLocalizing() = default;
    virtual void localizeWithTable(const QString& table, const NS::Ref<NS::Bundle>& bundle) = 0;
};

// Localizes the object and what it contains. A null table means the default table, a nil bundle the main
// bundle. Objects of classes without texts are left alone; a nil object does nothing.
void QVLocalize(NS::Object* object, const QString& table = QString(), const NS::Ref<NS::Bundle>& bundle = nullptr);
void QVLocalize(const QList<NS::ObjectRef>& objects, const QString& table = QString(),
                const NS::Ref<NS::Bundle>& bundle = nullptr);
// What localizing does to the object's platform class, ignoring the object's own QVLocalizing.
void QVLocalizeAsPlatform(NS::Object* object, const QString& table, const NS::Ref<NS::Bundle>& bundle);
// What localizing does at the control level: the subviews, the tool tip and the cell (no bindings).
void QVLocalizeControlLevel(NS::View* view, const QString& table, const NS::Ref<NS::Bundle>& bundle);

// The text localized by the rule above: the translation when it differs, else the text unchanged.
QString QVLocalizedText(const QString& text, const QString& table, const NS::Ref<NS::Bundle>& bundle);

// Localizes the listed options of one binding of the object and binds it again with them (same observed
// object and key path) when any listed option had a value. false when the object has no such binding.
bool QVLocalizeBinding(NS::Object* object, const QString& binding, const QString& table,
                       const NS::Ref<NS::Bundle>& bundle, const QStringList& optionKeys);

// Localizes the top-level objects of a loaded nib: every menu first, then the other objects, in order.
void QVLocalizeTopLevelObjects(const QList<NS::ObjectRef>& objects, const QString& table,
                               const NS::Ref<NS::Bundle>& bundle);

// Switches automatic localization of loaded nibs on for the rest of the process (a second call changes
// nothing). Every program that links the framework has it switched on at start-up, before its main function
// runs (the framework's link options see to it); tests that reset the localization state call it again.
void QVEnableAutomaticNibLocalization();
bool QVAutomaticNibLocalizationEnabled();

// The bundle that holds the nib at `path`: the bundle at the part before the last "/Contents/Resources/"
// when there is one and a bundle can be made there; otherwise the main bundle.
NS::Ref<NS::Bundle> QVBundleForNibPath(const QString& path);

// Loads the nib `name` (a trailing ".nib" is dropped) from the bundle that holds the owner's class (the main
// bundle without owner), with the owner as File's Owner, and localizes its top-level objects with the table
// named after the nib. false when the nib is missing or fails to load.
bool QVLoadLocalizedNibNamed(const QString& name, const NS::ObjectRef& owner,
                             QList<NS::ObjectRef>* topLevelObjects = nullptr);
