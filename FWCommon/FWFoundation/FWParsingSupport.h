#pragma once
// Helpers the address classes share when they parse what users type.

#include "FWError.h"

#include <QString>

namespace FWParsing {

// Hands the caller the parse error with `code`, when it asked for one.
inline void setParseError(NS::Ref<FWError>* error, int code)
{
    if (error)
        *error = FWError::errorWithCode(code);
}

// White space as users type it: Unicode space separators and the tab (line breaks stay and fail the parse).
inline QString withoutWhiteSpace(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        if (c.category() == QChar::Separator_Space || c == QLatin1Char('\t'))
            continue;
        result.append(c);
    }
    return result;
}

} // namespace FWParsing
