#include "FWCodingSupport.h"

#include "foundation/Log.h"
#include "foundation/PropertyList.h"

#include <QMetaType>
#include <limits>

namespace FWCoding {

void raiseBadArchive(const QString& reason)
{
    NS::Exception::raise(NS::InvalidUnarchiveOperationException, reason);
}

namespace {
[[noreturn]] void raiseWrongType(const char* field, const char* expected, const QVariant& value)
{
    NS::ObjectRef object = NS::unwrapObject(value);
    raiseBadArchive(QStringLiteral("%1: expected %2, found %3")
                        .arg(QLatin1String(field), QLatin1String(expected),
                             object ? object->className() : QString::fromLatin1(value.typeName())));
}
} // namespace

QVariant fromString(const QString& string)
{
    return string.isNull() ? QVariant() : QVariant(string);
}

QString toString(const QVariant& value, const char* field)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (value.metaType().id() != QMetaType::QString)
        raiseWrongType(field, "a string", value);
    QString s = value.toString();
    return s.isNull() ? QString(QLatin1String("")) : s;
}

QVariant fromDate(const std::optional<NS::Date>& date)
{
    return date ? QVariant::fromValue(*date) : QVariant();
}

std::optional<NS::Date> toDate(const QVariant& value, const char* field)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    if (value.metaType() != QMetaType::fromType<NS::Date>())
        raiseWrongType(field, "a date", value);
    return value.value<NS::Date>();
}

std::optional<QVariantMap> toDictionary(const QVariant& value, const char* field)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    if (value.metaType().id() != QMetaType::QVariantMap)
        raiseWrongType(field, "a dictionary", value);
    return value.toMap();
}

std::optional<QVariantMap> toPropertyListDictionary(const QVariant& value, const char* field)
{
    std::optional<QVariantMap> dictionary = toDictionary(value, field);
    if (dictionary && !NS::isPropertyList(value))
        raiseBadArchive(QStringLiteral("%1: the dictionary holds a value that is not a property-list value")
                            .arg(QLatin1String(field)));
    return dictionary;
}

QVariantList toPropertyListArray(const QVariant& value, const char* field)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (value.metaType().id() != QMetaType::QVariantList)
        raiseWrongType(field, "an array", value);
    if (!NS::isPropertyList(value))
        raiseBadArchive(QStringLiteral("%1: the array holds a value that is not a property-list value")
                            .arg(QLatin1String(field)));
    return value.toList();
}

std::optional<qint64> toInteger(const QVariant& value, const char* field)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // The bit pattern, as a signed 64-bit read of an unsigned number answers it.
        return qint64(value.toULongLong());
    default:
        raiseWrongType(field, "an integer number", value);
    }
}

std::optional<quint32> toUInt32(const QVariant& value, const char* field)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    const int type = value.metaType().id();
    if (type == QMetaType::ULong || type == QMetaType::ULongLong) {
        quint64 u = value.toULongLong();
        if (u > std::numeric_limits<quint32>::max())
            raiseBadArchive(QStringLiteral("%1: %2 is not a 32-bit unsigned number").arg(QLatin1String(field)).arg(u));
        return quint32(u);
    }
    std::optional<qint64> n = toInteger(value, field);
    if (*n < 0 || *n > qint64(std::numeric_limits<quint32>::max()))
        raiseBadArchive(QStringLiteral("%1: %2 is not a 32-bit unsigned number").arg(QLatin1String(field)).arg(*n));
    return quint32(*n);
}

void logLine(const QString& line)
{
    NS::logMessage(line);
}

void logException(const char* where, const std::exception& exception)
{
    const auto* ns = dynamic_cast<const NS::Exception*>(&exception);
    QString text = ns ? QStringLiteral("%1: %2").arg(ns->name(), ns->reason()) : QString::fromUtf8(exception.what());
    logLine(QStringLiteral("%1: %2").arg(QLatin1String(where), text));
}

} // namespace FWCoding
