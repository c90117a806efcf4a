#pragma once
// Typed getters for dictionaries read from files and messages: a value of the wrong kind is logged
// ("-[NSDictionary objectForKey:%@] returns %@ instead of expected %@") and refused, never passed on.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace QVTypedAccessors {

// Each answers the value when it is of the kind, else nil (an invalid QVariant).
QVariant arrayForKey(const QVariantMap& dictionary, const QString& key);      // QVariantList / QStringList
QVariant dataForKey(const QVariantMap& dictionary, const QString& key);       // QByteArray
QVariant dateForKey(const QVariantMap& dictionary, const QString& key);       // NS::Date
QVariant dictionaryForKey(const QVariantMap& dictionary, const QString& key); // QVariantMap
QVariant numberForKey(const QVariantMap& dictionary, const QString& key);     // a number
QVariant stringForKey(const QVariantMap& dictionary, const QString& key);     // QString

// Strings and numbers, read leniently; 0 when missing or of another kind (logged).
bool boolForKey(const QVariantMap& dictionary, const QString& key);
qint64 integerForKey(const QVariantMap& dictionary, const QString& key);
double floatForKey(const QVariantMap& dictionary, const QString& key);

// The platform class name of a value, for messages: "NSString", "NSNumber", "NSArray", ...
QString classNameOfValue(const QVariant& value);

} // namespace QVTypedAccessors
