#pragma once
// Attributed-string helpers: the first run of an attribute, appending plain text, and adding attributes only
// where they are not set.

#include "foundation/AttributedString.h"

namespace QVAttributedStringExtensions {

// The longest range (clipped to `range`) of the first run inside `range` where the attribute has a value,
// and that value in *value; {0, NS::NotFound} and nil when no run has it.
NS::Range firstRangeOfAttribute(const NS::AttributedString& string, const QString& name, NS::Range range,
                                QVariant* value = nullptr);

// Appends plain text with the attributes of the last character.
void appendString(NS::MutableAttributedString& string, const QString& text);
// Appends text with exactly the given attributes.
void appendString(NS::MutableAttributedString& string, const QString& text, const QVariantMap& attributes);
// Adds each attribute within the range only where the run does not have that attribute yet.
void weakAddAttributes(NS::MutableAttributedString& string, const QVariantMap& attributes, NS::Range range);

} // namespace QVAttributedStringExtensions
