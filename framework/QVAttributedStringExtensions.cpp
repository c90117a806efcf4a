#include "QVAttributedStringExtensions.h"

namespace QVAttributedStringExtensions {

NS::Range firstRangeOfAttribute(const NS::AttributedString& string, const QString& name, NS::Range range,
                                QVariant* value)
{
    for (quint64 location = range.location; location < NS::maxRange(range);) {
        NS::Range effective;
        const QVariant found = string.attributeAtIndex(name, location, &effective, range);
        if (found.isValid()) {
            if (value)
                *value = found;
            return effective;
        }
        if (NS::maxRange(effective) <= location)
            break;
        location = NS::maxRange(effective);
    }
    if (value)
        *value = QVariant();
    return NS::makeRange(0, quint64(NS::NotFound));
}

void appendString(NS::MutableAttributedString& string, const QString& text)
{
    string.replaceCharactersInRange(NS::makeRange(string.length(), 0), text);
}

void appendString(NS::MutableAttributedString& string, const QString& text, const QVariantMap& attributes)
{
    const quint64 start = string.length();
    string.replaceCharactersInRange(NS::makeRange(start, 0), text);
    if (!text.isEmpty())
        string.setAttributes(attributes, NS::makeRange(start, quint64(text.size())));
}

void weakAddAttributes(NS::MutableAttributedString& string, const QVariantMap& attributes, NS::Range range)
{
    if (range.length == 0 || attributes.isEmpty())
        return;
    string.beginEditing();
    for (quint64 location = range.location; location < NS::maxRange(range);) {
        NS::Range effective;
        const QVariantMap present = string.attributesAtIndex(location, &effective, range);
        QVariantMap missing;
        for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it)
            if (!present.contains(it.key()))
                missing.insert(it.key(), it.value());
        if (!missing.isEmpty())
            string.addAttributes(missing, effective);
        if (NS::maxRange(effective) <= location)
            break;
        location = NS::maxRange(effective);
    }
    string.endEditing();
}

} // namespace QVAttributedStringExtensions
