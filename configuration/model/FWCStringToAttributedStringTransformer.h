#pragma once
// Plain text to attributed text for bindings that show rich text: the text with `attributes`, preceded by
// `prefix` when it is not empty. A value that is no string gives its attributed string's text, or a number
// its text; anything else an empty attributed string. Reverse: the plain text of an attributed string
// (prefix included), nil for anything else.

#include "foundation/AttributedString.h"
#include "foundation/ValueTransformer.h"

#include <QVariantMap>

class FWCStringToAttributedStringTransformer : public NS::ValueTransformer {
    NS_OBJECT(FWCStringToAttributedStringTransformer, NS::ValueTransformer)
public:
    QString transformedValueClass() const override { return QStringLiteral("NSAttributedString"); }
    bool allowsReverseTransformation() const override { return true; }
    QVariant transformedValue(const QVariant& value) const override;
    QVariant reverseTransformedValue(const QVariant& value) const override;

    QVariantMap attributes() const { return m_attributes; }
    void setAttributes(const QVariantMap& attributes) { m_attributes = attributes; }
    NS::Ref<NS::AttributedString> prefix() const { return m_prefix; }
    void setPrefix(const NS::Ref<NS::AttributedString>& prefix); // keeps a copy

private:
    QVariantMap m_attributes;
    NS::Ref<NS::AttributedString> m_prefix;
};
