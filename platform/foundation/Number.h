#pragma once
// Number semantics on QVariant values. A number is a QVariant holding bool, an integer type (signed or
// unsigned, up to 64 bits) or a floating-point type. The accessors also read strings, with the platform's
// lenient rules: leading white space is skipped, an optional sign is taken, reading stops at the first
// character that does not fit, and text without digits reads as 0. Anything else (nil, null, data,
// objects, collections) reads as 0 / false / "".
//
// Numbers keep their kind: a bool prints as 0 or 1, an integer as its decimal digits, a double in its
// shortest exact form ("0.1", "3", "1e+20").

#include <QString>
#include <QStringView>
#include <QVariant>

namespace NS {

enum ComparisonResult : int { OrderedAscending = -1, OrderedSame = 0, OrderedDescending = 1 };

// True for a QVariant holding bool, an integer or a floating-point value (not a string).
bool isNumber(const QVariant& value);
// True for a number made from a bool.
bool isBoolNumber(const QVariant& value);
// True for a QVariant holding a string.
bool isString(const QVariant& value);

// --- Accessors (numbers and strings) ----------------------------------------------------------------------
// Numbers convert as C casts do, except that doubles out of an integer type's range saturate; strings parse
// leniently and clamp at the type's limits.
bool boolValue(const QVariant& value);
qint32 intValue(const QVariant& value);
qint64 integerValue(const QVariant& value);
qint64 longLongValue(const QVariant& value);
quint64 unsignedLongLongValue(const QVariant& value);
double doubleValue(const QVariant& value);
float floatValue(const QVariant& value);
QString stringValue(const QVariant& value); // numbers as text; strings as they are

// --- The same on strings ------------------------------------------------------------------------------------
// boolValue: true when, after white space, an optional sign and leading zeros, the text starts with "Y",
// "y", "T", "t" or a digit 1-9.
bool boolValue(QStringView text);
qint32 intValue(QStringView text);     // clamps to INT32_MIN..INT32_MAX
qint64 integerValue(QStringView text); // clamps to INT64_MIN..INT64_MAX
qint64 longLongValue(QStringView text);
quint64 unsignedLongLongValue(QStringView text); // a minus sign negates modulo 2^64
double doubleValue(QStringView text);            // decimal with optional fraction and exponent
float floatValue(QStringView text);
// QString overloads, so that a QString argument is not ambiguous between QVariant and QStringView.
inline bool boolValue(const QString& text) { return boolValue(QStringView(text)); }
inline qint32 intValue(const QString& text) { return intValue(QStringView(text)); }
inline qint64 integerValue(const QString& text) { return integerValue(QStringView(text)); }
inline qint64 longLongValue(const QString& text) { return longLongValue(QStringView(text)); }
inline quint64 unsignedLongLongValue(const QString& text) { return unsignedLongLongValue(QStringView(text)); }
inline double doubleValue(const QString& text) { return doubleValue(QStringView(text)); }
inline float floatValue(const QString& text) { return floatValue(QStringView(text)); }

// --- Comparison ---------------------------------------------------------------------------------------------
// Numeric comparison across kinds (5 == 5.0 == true-as-1; unsigned values above INT64_MAX compare exactly).
// NaN is equal to itself and smaller than every other number. Non-numbers compare as 0.
ComparisonResult compareNumbers(const QVariant& a, const QVariant& b);
// Both must be numbers (a string is never equal to a number).
bool isEqualToNumber(const QVariant& a, const QVariant& b);
// Equal numbers hash alike, whatever their kind.
size_t hashNumber(const QVariant& value);

} // namespace NS
