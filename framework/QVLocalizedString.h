#pragma once
// The one look-up of user-visible texts: a key in a strings table of a bundle. A missing key, or a table
// text "<#not-yet-localized#>", yields the key itself. When the user default LogMissingLocalizations is set
// ("all", a table name, or "Localizable"), every missing key of a matching table is printed once per process
// to standard output as a ready-to-paste strings-table line.

#include "foundation/Object.h"

#include <QString>
#include <QVariantMap>

namespace NS {
class Bundle;
}

// The localized text of key in table of bundle. A null table means "Localizable", a nil bundle the main
// bundle. A null key answers a null string.
// A key without a text (or with the placeholder text) is a text the program lacks: it goes into the record of
// missing resources (NS::missingResources()). A caller that only asks whether there is a text, and has its own
// answer when there is none, passes `found` (set to whether the table had a text); its misses are not recorded.
QString QVLocalizedString(const QString& key, const QString& table = QString(),
                          const NS::Ref<NS::Bundle>& bundle = nullptr, bool* found = nullptr);
QString QVLocalizedStringFromTable(const QString& key, const QString& table);
// A program's own table of texts, searched when a key is missing from "Localizable" (which the framework
// and the model fill for every program); empty: none.
void QVSetProgramLocalizationTable(const QString& table);
QString QVLocalizedStringForKey(const QString& key);

// Replaces the value under key by its localized text. false (and no change) when there is no value or it is
// the null marker; true otherwise, also when the text stays the same.
bool QVLocalizeDictionaryValue(QVariantMap& dictionary, const QString& key, const QString& table = QString(),
                               const NS::Ref<NS::Bundle>& bundle = nullptr);

// The first of the main bundle's preferred localizations, or its development localization when there is none.
QString QVPreferredLocalization();
// True when the main bundle's first preferred localization is "en" or "English", or when there is none.
// Computed once per process.
bool QVPreferredLocalizationIsEnglish();
