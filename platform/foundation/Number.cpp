#include "foundation/Number.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <locale.h>

namespace NS {

namespace {

enum class Kind { None, Bool, Signed, Unsigned, Double, Float };

struct Num {
    Kind kind = Kind::None;
    qint64 i = 0;  // Bool and Signed
    quint64 u = 0; // Unsigned
    double d = 0;  // Double and Float
};

Num classify(const QVariant& v)
{
    Num n;
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        n.kind = Kind::Bool;
        n.i = v.toBool() ? 1 : 0;
        break;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        n.kind = Kind::Signed;
        n.i = v.toLongLong();
        break;
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Char16:
    case QMetaType::Char32:
        n.kind = Kind::Unsigned;
        n.u = v.toULongLong();
        break;
    case QMetaType::Double:
        n.kind = Kind::Double;
        n.d = v.toDouble();
        break;
    case QMetaType::Float:
        n.kind = Kind::Float;
        n.d = double(v.toFloat());
        break;
    default:
        break;
    }
    return n;
}


template <class T> T saturate(double d)
{
    if (std::isnan(d))
        return 0;
    if (d <= double(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (d >= double(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return T(d);
}

// --- Lenient string parsing ---------------------------------------------------------------------------------

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

qsizetype skipSpace(QStringView t, qsizetype i = 0)
{
    while (i < t.size() && t[i].isSpace())
        ++i;
    return i;
}

struct ParsedInteger {
    bool negative = false;
    quint64 magnitude = 0;
    bool overflow = false; // magnitude exceeded 2^64 - 1
};

ParsedInteger parseInteger(QStringView t)
{
    ParsedInteger p;
    qsizetype i = skipSpace(t);
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        p.negative = t[i] == u'-';
        ++i;
    }
    for (; i < t.size() && isAsciiDigit(t[i]); ++i) {
        quint64 digit = t[i].unicode() - u'0';
        if (p.overflow)
            continue;
        if (p.magnitude > (std::numeric_limits<quint64>::max() - digit) / 10)
            p.overflow = true;
        else
            p.magnitude = p.magnitude * 10 + digit;
    }
    return p;
}

template <class T> T clampedSigned(const ParsedInteger& p)
{
    const quint64 max = quint64(std::numeric_limits<T>::max());
    if (p.negative) {
        if (p.overflow || p.magnitude > max + 1)
            return std::numeric_limits<T>::min();
        return T(0 - qint64(p.magnitude - 1) - 1);
    }
    if (p.overflow || p.magnitude > max)
        return std::numeric_limits<T>::max();
    return T(p.magnitude);
}

locale_t cLocale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

// --- Double text --------------------------------------------------------------------------------------------

// Shortest text that reads back as the same value, in the %g layout: plain digits for decimal exponents
// from -5 to 16, otherwise mantissa and a signed exponent of at least two digits.
template <class F> QString shortestText(F value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0") : QStringLiteral("0");
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool negative = sci[0] == '-';
    if (negative)
        sci.erase(0, 1);
    size_t e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    int exponent = std::atoi(sci.c_str() + e + 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;
    std::string out;
    if (exponent < -4 || exponent >= 17) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp;
    } else if (exponent < 0) {
        out = "0." + std::string(size_t(-exponent - 1), '0') + digits;
    } else if (size_t(exponent) + 1 >= digits.size()) {
        out = digits + std::string(size_t(exponent) + 1 - digits.size(), '0');
    } else {
        out = digits.substr(0, size_t(exponent) + 1) + "." + digits.substr(size_t(exponent) + 1);
    }
    if (negative)
        out.insert(0, 1, '-');
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

// --- Comparison ---------------------------------------------------------------------------------------------

ComparisonResult order(long double a, long double b)
{
    return a < b ? OrderedAscending : (a > b ? OrderedDescending : OrderedSame);
}

ComparisonResult compareNum(const Num& a, const Num& b)
{
    const bool aFloat = a.kind == Kind::Double || a.kind == Kind::Float;
    const bool bFloat = b.kind == Kind::Double || b.kind == Kind::Float;
    if (aFloat || bFloat) {
        auto wide = [](const Num& n) -> long double {
            switch (n.kind) {
            case Kind::Double:
            case Kind::Float:
                return n.d;
            case Kind::Unsigned:
                return (long double)n.u;
            default:
                return (long double)n.i;
            }
        };
        long double x = wide(a), y = wide(b);
        bool xn = std::isnan(x), yn = std::isnan(y);
        if (xn || yn)
            return xn && yn ? OrderedSame : (xn ? OrderedAscending : OrderedDescending);
        return order(x, y);
    }
    if (a.kind == Kind::Unsigned && b.kind == Kind::Unsigned)
        return a.u < b.u ? OrderedAscending : (a.u > b.u ? OrderedDescending : OrderedSame);
    if (a.kind == Kind::Unsigned) {
        if (b.i < 0)
            return OrderedDescending;
        quint64 y = quint64(b.i);
        return a.u < y ? OrderedAscending : (a.u > y ? OrderedDescending : OrderedSame);
    }
    if (b.kind == Kind::Unsigned) {
        ComparisonResult r = compareNum(b, a);
        return ComparisonResult(-int(r));
    }
    return a.i < b.i ? OrderedAscending : (a.i > b.i ? OrderedDescending : OrderedSame);
}

} // namespace

bool isNumber(const QVariant& value) { return classify(value).kind != Kind::None; }

bool isBoolNumber(const QVariant& value) { return value.metaType().id() == QMetaType::Bool; }
bool isString(const QVariant& value) { return value.metaType().id() == QMetaType::QString; }

// --- Accessors on values ------------------------------------------------------------------------------------

bool boolValue(const QVariant& value)
{
    if (isString(value))
        return boolValue(QStringView(value.toString()));
    Num n = classify(value);
    switch (n.kind) {
    case Kind::Bool:
    case Kind::Signed:
        return n.i != 0;
    case Kind::Unsigned:
        return n.u != 0;
    case Kind::Double:
    case Kind::Float:
        return n.d != 0;
    case Kind::None:
        break;
    }
    return false;
}

qint32 intValue(const QVariant& value)
{
    if (isString(value))
        return intValue(QStringView(value.toString()));
    Num n = classify(value);
    switch (n.kind) {
    case Kind::Bool:
    case Kind::Signed:
        return qint32(n.i); // the low 32 bits, as a C cast takes them
    case Kind::Unsigned:
        return qint32(n.u);
    case Kind::Double:
    case Kind::Float:
        return saturate<qint32>(n.d);
    case Kind::None:
        break;
    }
    return 0;
}

qint64 longLongValue(const QVariant& value)
{
    if (isString(value))
        return longLongValue(QStringView(value.toString()));
    Num n = classify(value);
    switch (n.kind) {
    case Kind::Bool:
    case Kind::Signed:
        return n.i;
    case Kind::Unsigned:
        return qint64(n.u);
    case Kind::Double:
    case Kind::Float:
        return saturate<qint64>(n.d);
    case Kind::None:
        break;
    }
    return 0;
}

qint64 integerValue(const QVariant& value) { return longLongValue(value); }

quint64 unsignedLongLongValue(const QVariant& value)
{
    if (isString(value))
        return unsignedLongLongValue(QStringView(value.toString()));
    Num n = classify(value);
    switch (n.kind) {
    case Kind::Bool:
    case Kind::Signed:
        return quint64(n.i);
    case Kind::Unsigned:
        return n.u;
    case Kind::Double:
    case Kind::Float:
        if (n.d < 0)
            return quint64(saturate<qint64>(n.d));
        return saturate<quint64>(n.d);
    case Kind::None:
        break;
    }
    return 0;
}

double doubleValue(const QVariant& value)
{
    if (isString(value))
        return doubleValue(QStringView(value.toString()));
    Num n = classify(value);
    switch (n.kind) {
    case Kind::Bool:
    case Kind::Signed:
        return double(n.i);
    case Kind::Unsigned:
        return double(n.u);
    case Kind::Double:
    case Kind::Float:
        return n.d;
    case Kind::None:
        break;
    }
    return 0;
}

float floatValue(const QVariant& value) { return float(doubleValue(value)); }

QString stringValue(const QVariant& value)
{
    if (isString(value))
        return value.toString();
    Num n = classify(value);
    switch (n.kind) {
    case Kind::Bool:
    case Kind::Signed:
        return QString::number(n.i);
    case Kind::Unsigned:
        return QString::number(n.u);
    case Kind::Double:
        return shortestText(n.d);
    case Kind::Float:
        return shortestText(float(n.d));
    case Kind::None:
        break;
    }
    return QString();
}

// --- Accessors on strings -----------------------------------------------------------------------------------

bool boolValue(QStringView t)
{
    qsizetype i = skipSpace(t);
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
        ++i;
    while (i < t.size() && t[i] == u'0')
        ++i;
    if (i == t.size())
        return false;
    QChar c = t[i];
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

qint32 intValue(QStringView t) { return clampedSigned<qint32>(parseInteger(t)); }

qint64 integerValue(QStringView t) { return clampedSigned<qint64>(parseInteger(t)); }

qint64 longLongValue(QStringView t) { return clampedSigned<qint64>(parseInteger(t)); }

quint64 unsignedLongLongValue(QStringView t)
{
    ParsedInteger p = parseInteger(t);
    quint64 m = p.overflow ? std::numeric_limits<quint64>::max() : p.magnitude;
    return p.negative ? 0 - m : m;
}

double doubleValue(QStringView t)
{
    // Take the longest prefix of the form [sign] digits [. digits] [e [sign] digits] and convert that in the
    // C locale, so neither the user's locale nor "inf"/"nan"/hex forms change the reading.
    qsizetype i = skipSpace(t);
    std::string text;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
        text += char(t[i++].unicode());
    bool digits = false;
    for (; i < t.size() && isAsciiDigit(t[i]); ++i, digits = true)
        text += char(t[i].unicode());
    if (i < t.size() && t[i] == u'.') {
        text += '.';
        for (++i; i < t.size() && isAsciiDigit(t[i]); ++i, digits = true)
            text += char(t[i].unicode());
    }
    if (!digits)
        return 0;
    if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
        qsizetype j = i + 1;
        std::string exp = "e";
        if (j < t.size() && (t[j] == u'+' || t[j] == u'-'))
            exp += char(t[j++].unicode());
        if (j < t.size() && isAsciiDigit(t[j])) {
            for (; j < t.size() && isAsciiDigit(t[j]); ++j)
                exp += char(t[j].unicode());
            text += exp;
        }
    }
    return strtod_l(text.c_str(), nullptr, cLocale());
}

float floatValue(QStringView t) { return float(doubleValue(t)); }

// --- Comparison ---------------------------------------------------------------------------------------------

ComparisonResult compareNumbers(const QVariant& a, const QVariant& b)
{
    Num x = classify(a), y = classify(b);
    if (x.kind == Kind::None)
        x.kind = Kind::Signed;
    if (y.kind == Kind::None)
        y.kind = Kind::Signed;
    return compareNum(x, y);
}

bool isEqualToNumber(const QVariant& a, const QVariant& b)
{
    Num x = classify(a), y = classify(b);
    if (x.kind == Kind::None || y.kind == Kind::None)
        return false;
    return compareNum(x, y) == OrderedSame;
}

size_t hashNumber(const QVariant& value)
{
    Num n = classify(value);
    switch (n.kind) {
    case Kind::None:
        return 0;
    case Kind::Bool:
    case Kind::Signed:
        return std::hash<qint64>()(n.i);
    case Kind::Unsigned:
        return n.u <= quint64(std::numeric_limits<qint64>::max()) ? std::hash<qint64>()(qint64(n.u))
                                                                   : std::hash<quint64>()(n.u);
    case Kind::Double:
    case Kind::Float:
        break;
    }
    double d = n.d;
    if (std::isnan(d))
        return 0x7ff8;
    if (d == std::trunc(d)) { // integral: hash as the integer it equals
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return std::hash<qint64>()(qint64(d));
        if (d >= 0 && d < 18446744073709551616.0)
            return std::hash<quint64>()(quint64(d));
    }
    return std::hash<double>()(d);
}

} // namespace NS
