#pragma once
// Helpers the model classes share when they code themselves: typed reads of object values that refuse the
// wrong kind of value (an archive is untrusted input), nil-aware strings and dates, and the log line written
// when a coder raises.
//
// Conventions of the model: a nil string is a null QString, a nil date an empty optional, a nil object an
// empty Ref. Strings, numbers, dates and dictionaries travel as QVariants; model objects as wrapped refs.

#include "foundation/Coder.h"
#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Object.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <exception>
#include <optional>

namespace FWCoding {

// Raises NSInvalidUnarchiveOperationException with the reason.
[[noreturn]] void raiseBadArchive(const QString& reason);

// Nil-aware conversions to and from coded values. The readers raise when the value has the wrong type.
QVariant fromString(const QString& string); // a null string becomes nil
QString toString(const QVariant& value, const char* field);
QVariant fromDate(const std::optional<NS::Date>& date);
std::optional<NS::Date> toDate(const QVariant& value, const char* field);
std::optional<QVariantMap> toDictionary(const QVariant& value, const char* field);
// A dictionary that must be a property list all the way down (NS::isPropertyList); anything else raises.
std::optional<QVariantMap> toPropertyListDictionary(const QVariant& value, const char* field);
// An array that must be a property list all the way down; nil reads as an empty array.
QVariantList toPropertyListArray(const QVariant& value, const char* field);
// An integer number (any signed or unsigned integer type, or a boolean); doubles and texts are refused.
std::optional<qint64> toInteger(const QVariant& value, const char* field);
// An unsigned 32-bit number (a user id); other numbers and types are refused.
std::optional<quint32> toUInt32(const QVariant& value, const char* field);

template <class T> NS::Ref<T> toObject(const QVariant& value, const char* field)
{
    if (!value.isValid() || value.isNull())
        return {};
    NS::Ref<T> object = NS::unwrap<T>(value);
    if (!object) {
        NS::ObjectRef other = NS::unwrapObject(value);
        raiseBadArchive(QStringLiteral("%1: expected %2, found %3")
                            .arg(QLatin1String(field), T::classInfo().name,
                                 other ? other->className() : QString::fromLatin1(value.typeName())));
    }
    return object;
}

// Nil-aware string equality: both nil, or both non-nil and equal (an empty string is not nil).
inline bool sameString(const QString& a, const QString& b)
{
    return a.isNull() == b.isNull() && a == b;
}

// Key-value coding entries for the model's nil-able values, so that nil reads as nil (an invalid QVariant):
// strings (a null QString), optional dates and optional user ids. The setters notify observers themselves.
template <class C>
NS::PropertyDescriptor stringProperty(const char* key, QString (C::*get)() const, void (C::*set)(const QString&))
{
    NS::PropertyDescriptor d;
    d.key = QString::fromLatin1(key);
    d.get = [get](const NS::Object& o) { return fromString((static_cast<const C&>(o).*get)()); };
    d.set = [set](NS::Object& o, const QVariant& v) {
        (static_cast<C&>(o).*set)(v.isValid() && v.metaType().id() == QMetaType::QString ? v.toString() : QString());
    };
    return d;
}
template <class C>
NS::PropertyDescriptor dateProperty(const char* key, std::optional<NS::Date> (C::*get)() const,
                                    void (C::*set)(const std::optional<NS::Date>&))
{
    NS::PropertyDescriptor d;
    d.key = QString::fromLatin1(key);
    d.get = [get](const NS::Object& o) { return fromDate((static_cast<const C&>(o).*get)()); };
    d.set = [set](NS::Object& o, const QVariant& v) {
        (static_cast<C&>(o).*set)(v.metaType() == QMetaType::fromType<NS::Date>() ? std::optional<NS::Date>(v.value<NS::Date>())
                                                                                : std::nullopt);
    };
    return d;
}
template <class C>
NS::PropertyDescriptor userIDProperty(const char* key, std::optional<quint32> (C::*get)() const,
                                      void (C::*set)(std::optional<quint32>))
{
    NS::PropertyDescriptor d;
    d.key = QString::fromLatin1(key);
    d.get = [get](const NS::Object& o) {
        const std::optional<quint32> uid = (static_cast<const C&>(o).*get)();
        return uid ? QVariant::fromValue<qint64>(*uid) : QVariant();
    };
    if (set)
        d.set = [set](NS::Object& o, const QVariant& v) {
            (static_cast<C&>(o).*set)(v.isValid() && !v.isNull() ? std::optional<quint32>(quint32(v.toLongLong()))
                                                                 : std::nullopt);
        };
    return d;
}

// One log line for an exception caught while coding: "<where>: <description>".
void logException(const char* where, const std::exception& exception);
void logLine(const QString& line);

} // namespace FWCoding
