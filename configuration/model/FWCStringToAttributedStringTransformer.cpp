#include "FWCStringToAttributedStringTransformer.h"

#include "foundation/Number.h"

NS_DEFINE_CLASS(FWCStringToAttributedStringTransformer, 0)

void FWCStringToAttributedStringTransformer::setPrefix(const NS::Ref<NS::AttributedString>& prefix)
{
    m_prefix = prefix ? std::static_pointer_cast<NS::AttributedString>(prefix->copy()) : nullptr;
}

QVariant FWCStringToAttributedStringTransformer::transformedValue(const QVariant& value) const
{
    QString text;
    bool hasText = false;
    if (NS::holdsObject(value)) {
        if (auto attributed = NS::unwrap<NS::AttributedString>(value)) {
            text = attributed->string();
            hasText = true;
        }
    } else if (NS::isNumber(value)) {
        text = NS::stringValue(value);
        hasText = true;
    } else if (value.typeId() == QMetaType::QString) {
        text = value.toString();
        hasText = true;
    }
    if (!hasText)
        return NS::wrap(NS::make<NS::AttributedString>(QString()));
    auto result = NS::make<NS::MutableAttributedString>(QString());
    if (m_prefix && m_prefix->length() > 0)
        result->appendAttributedString(*m_prefix);
    result->appendAttributedString(NS::AttributedString(text, m_attributes));
    return NS::wrap(std::static_pointer_cast<NS::AttributedString>(result->copy()));
}

QVariant FWCStringToAttributedStringTransformer::reverseTransformedValue(const QVariant& value) const
{
    if (auto attributed = NS::unwrap<NS::AttributedString>(value))
        return attributed->string();
    return QVariant();
}
