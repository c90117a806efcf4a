#include "QVTypedAccessors.h"

#include "foundation/Date.h"
#include "foundation/Log.h"
#include "foundation/Null.h"
#include "foundation/Number.h"
#include "foundation/Range.h"

namespace QVTypedAccessors {

QString classNameOfValue(const QVariant& value)
{
    if (!value.isValid())
        return QStringLiteral("nil");
    if (NS::holdsObject(value)) {
        auto object = NS::unwrapObject(value);
        return object ? object->className() : QStringLiteral("nil");
    }
    if (NS::isNumber(value))
        return QStringLiteral("NSNumber");
    switch (value.typeId()) {
    case QMetaType::QString:
        return QStringLiteral("NSString");
    case QMetaType::QByteArray:
        return QStringLiteral("NSData");
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return QStringLiteral("NSArray");
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return QStringLiteral("NSDictionary");
    default:
        break;
    }
    if (value.canView<NS::Date>() || value.metaType() == QMetaType::fromType<NS::Date>())
        return QStringLiteral("NSDate");
    if (value.metaType() == QMetaType::fromType<NS::Range>())
        return QStringLiteral("NSValue");
    return QString::fromLatin1(value.typeName());
}

namespace {
QVariant typed(const QVariantMap& dictionary, const QString& key, const char* expected,
               bool (*accepts)(const QVariant&))
{
    const QVariant value = dictionary.value(key);
    if (!value.isValid())
        return {};
    if (accepts(value))
        return value;
    NS::Log("-[NSDictionary objectForKey:%@] returns %@ instead of expected %s", key, classNameOfValue(value), expected);
    return {};
}

QVariant scalar(const QVariantMap& dictionary, const QString& key)
{
    const QVariant value = dictionary.value(key);
    if (!value.isValid())
        return {};
    if (NS::isNumber(value) || value.typeId() == QMetaType::QString)
        return value;
    NS::Log("-[NSDictionary objectForKey:%@] returns %@ instead of expected NSString or NSNumber", key,
            classNameOfValue(value));
    return {};
}
} // namespace

QVariant arrayForKey(const QVariantMap& d, const QString& key)
{
    return typed(d, key, "NSArray", [](const QVariant& v) {
        return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
    });
}
QVariant dataForKey(const QVariantMap& d, const QString& key)
{
    return typed(d, key, "NSData", [](const QVariant& v) { return v.typeId() == QMetaType::QByteArray; });
}
QVariant dateForKey(const QVariantMap& d, const QString& key)
{
    return typed(d, key, "NSDate", [](const QVariant& v) { return v.metaType() == QMetaType::fromType<NS::Date>(); });
}
QVariant dictionaryForKey(const QVariantMap& d, const QString& key)
{
    return typed(d, key, "NSDictionary", [](const QVariant& v) { return v.typeId() == QMetaType::QVariantMap; });
}
QVariant numberForKey(const QVariantMap& d, const QString& key)
{
    return typed(d, key, "NSNumber", [](const QVariant& v) { return NS::isNumber(v); });
}
QVariant stringForKey(const QVariantMap& d, const QString& key)
{
    return typed(d, key, "NSString", [](const QVariant& v) { return v.typeId() == QMetaType::QString; });
}

bool boolForKey(const QVariantMap& d, const QString& key) { return NS::boolValue(scalar(d, key)); }
qint64 integerForKey(const QVariantMap& d, const QString& key) { return NS::integerValue(scalar(d, key)); }
double floatForKey(const QVariantMap& d, const QString& key) { return NS::doubleValue(scalar(d, key)); }

} // namespace QVTypedAccessors
