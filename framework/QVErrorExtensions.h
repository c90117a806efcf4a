#pragma once
// Errors whose texts come from a strings table.

#include "foundation/Error.h"

#include <QString>

namespace QVErrorExtensions {

// An error of the Cocoa error domain with code 0. Its user info holds the localized description (the text of
// descriptionKey in table, see QVLocalizedStringFromTable) when descriptionKey is not null, and the localized
// recovery suggestion when recoverySuggestionKey is not null; a null key leaves its entry out.
NS::Ref<NS::Error> localizedErrorWithDescription(const QString& descriptionKey, const QString& recoverySuggestionKey,
                                                 const QString& table);

} // namespace QVErrorExtensions
