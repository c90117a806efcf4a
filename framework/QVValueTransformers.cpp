#include "QVValueTransformers.h"

#include "QVMapTable.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Number.h"
#include "foundation/Paths.h"

#include <mutex>

NS_DEFINE_CLASS(QVAbbreviatedPathTransformer, 0)
NS_DEFINE_CLASS(QVFilenameTransformer, 0)
NS_DEFINE_CLASS(QVIntegerTestTransformer, 0)
NS_DEFINE_CLASS(QVIsZeroTransformer, 0)
NS_DEFINE_CLASS(QVIsNotZeroTransformer, 0)
NS_DEFINE_CLASS(QVIsOneTransformer, 0)
NS_DEFINE_CLASS(QVIsNotOneTransformer, 0)
NS_DEFINE_CLASS(QVIsEmptyTransformer, 0)
NS_DEFINE_CLASS(QVIsNotEmptyTransformer, 0)
NS_DEFINE_CLASS(QVIntValueTransformer, 0)
NS_DEFINE_CLASS(QVEmptyStringTransformer, 0)

// Defined with the colour transformer, which needs the drawing layer.
void QVRegisterEnabledTextColorTransformer();

void QVRegisterValueTransformers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        using NS::ValueTransformer;
        ValueTransformer::setValueTransformer(NS::make<QVAbbreviatedPathTransformer>(), "QVAbbreviatedPath");
        ValueTransformer::setValueTransformer(NS::make<QVFilenameTransformer>(), "QVFilename");
        ValueTransformer::setValueTransformer(NS::make<QVIsZeroTransformer>(), "QVIsZero");
        ValueTransformer::setValueTransformer(NS::make<QVIsNotZeroTransformer>(), "QVIsNotZero");
        ValueTransformer::setValueTransformer(NS::make<QVIsOneTransformer>(), "QVIsOne");
        ValueTransformer::setValueTransformer(NS::make<QVIsNotOneTransformer>(), "QVIsNotOne");
        ValueTransformer::setValueTransformer(NS::make<QVIsEmptyTransformer>(), "QVIsEmpty");
        ValueTransformer::setValueTransformer(NS::make<QVIsNotEmptyTransformer>(), "QVIsNotEmpty");
        ValueTransformer::setValueTransformer(NS::make<QVIntValueTransformer>(), "QVIntValue");
        ValueTransformer::setValueTransformer(NS::make<QVEmptyStringTransformer>(), "QVEmptyString");
        QVRegisterEnabledTextColorTransformer();
    });
}

// Every program that links the framework references this symbol (the library's link options), so this object
// file, and with it the registration below, is part of the program even when its code names no transformer.
extern "C" const bool QVValueTransformersLinked = (QVRegisterValueTransformers(), true);

namespace {

QString lastPathComponent(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    if (path == QLatin1String("/"))
        return path;
    return path.mid(path.lastIndexOf(u'/') + 1);
}
} // namespace

QVariant QVAbbreviatedPathTransformer::transformedValue(const QVariant& value) const
{
    if (!value.isValid())
        return {};
    return NS::Paths::abbreviateWithTilde(NS::stringValue(value));
}

QVariant QVAbbreviatedPathTransformer::reverseTransformedValue(const QVariant& value) const
{
    if (!value.isValid())
        return {};
    return NS::Paths::expandTilde(NS::stringValue(value));
}

QVariant QVFilenameTransformer::transformedValue(const QVariant& value) const
{
    if (!value.isValid())
        return {};
    return lastPathComponent(NS::stringValue(value));
}

QVariant QVIntegerTestTransformer::transformedValue(const QVariant& value) const
{
    return (NS::intValue(value) == m_reference) != m_negate;
}

bool QVIsEmptyTransformer::isEmptyValue(const QVariant& value)
{
    if (!value.isValid())
        return true;
    switch (value.typeId()) {
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return value.toList().isEmpty();
    case QMetaType::QVariantMap:
        return value.toMap().isEmpty();
    case QMetaType::QVariantHash:
        return value.toHash().isEmpty();
    case QMetaType::QString:
        return value.toString().isEmpty();
    case QMetaType::QByteArray:
        return value.toByteArray().isEmpty();
    default:
        break;
    }
    if (auto object = NS::unwrapObject(value)) {
        if (auto table = std::dynamic_pointer_cast<QVMapTable>(object))
            return table->count() == 0;
        if (auto array = std::dynamic_pointer_cast<NS::MutableArrayProxy>(object))
            return array->count() == 0;
        if (auto set = std::dynamic_pointer_cast<NS::MutableSetProxy>(object))
            return set->count() == 0;
    }
    return false;
}

QVariant QVIsEmptyTransformer::transformedValue(const QVariant& value) const { return isEmptyValue(value); }

QVariant QVIsNotEmptyTransformer::transformedValue(const QVariant& value) const
{
    return !QVIsEmptyTransformer::isEmptyValue(value);
}

QVariant QVIntValueTransformer::transformedValue(const QVariant& value) const { return NS::intValue(value); }

QVariant QVEmptyStringTransformer::transformedValue(const QVariant& value) const
{
    const bool hasLength = value.typeId() == QMetaType::QString     ? !value.toString().isEmpty()
                           : value.typeId() == QMetaType::QByteArray ? !value.toByteArray().isEmpty()
                                                                     : value.isValid();
    return hasLength ? value : QVariant(QStringLiteral(""));
}
