#pragma once
// Attributed-string helpers: image attachments, the first run of an attribute, appending plain text, and
// adding attributes only where they are not set.

#include "appkit/Image.h"
#include "foundation/AttributedString.h"

namespace QVAttributedStringExtensions {

// A string of one text attachment whose file wrapper is a regular file holding the image's TIFF data, named
// (filename and preferred filename) after the image with ".tiff" appended ("image.tiff" for an unnamed
// image). Nil for a nil image.
NS::Ref<NS::AttributedString> attributedStringWithImage(const NS::Ref<NS::Image>& image);
NS::Ref<NS::MutableAttributedString> mutableAttributedStringWithImage(const NS::Ref<NS::Image>& image);
// Appends such a string; a nil image appends nothing.
void appendImage(NS::MutableAttributedString& string, const NS::Ref<NS::Image>& image);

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
