#pragma once
// Localization conveniences: a key localized as a string, and per-class strings tables. A class names its
// table once (usually next to its registration); subclasses inherit the table of their nearest superclass
// that names one; the base answers the default table.

#include "QVLocalizedString.h"

#include "foundation/Object.h"

namespace QVLocalization {

// The receiver being the key.
QString localizedString(const QString& key);
QString localizedStringFromTable(const QString& key, const QString& table);
QString localizedStringFromTable(const QString& key, const QString& table, const NS::Ref<NS::Bundle>& bundle);

// The strings table of a class: the one registered for it or its nearest superclass; a null string (the
// default table) when none is.
QString localizationTable(const NS::ClassInfo& cls);
// Names the strings table of a class. Answers true, so it can initialise a static registration.
bool setLocalizationTable(const NS::ClassInfo& cls, const QString& table);

// The key localized in the class's table of the bundle that holds the class's code.
QString localizeString(const NS::ClassInfo& cls, const QString& string);
// The same for the object's class.
QString localizeString(const NS::Object& object, const QString& string);

} // namespace QVLocalization
