#include "foundation/Format.h"

#include "foundation/Date.h"
#include "foundation/IndexSet.h"
#include "foundation/Number.h"
#include "foundation/Range.h"
#include "foundation/Values.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace NS::detail {

FormatArg formatArg(const Date& d) { return fromValue(QVariant::fromValue(d)); }
FormatArg formatArg(const Range& r) { return fromValue(QVariant::fromValue(r)); }
FormatArg formatArg(const IndexSet& s) { return fromValue(QVariant::fromValue(s)); }

namespace {

// Field widths and precisions beyond this are cut: a format read from a file must not make a huge string.
constexpr int MaxField = 65536;

using Kind = FormatArg::Kind;

struct Spec {
    QString flags;   // any of "-+ #0'"
    int width = -1;  // -1: none
    int precision = -1;
    QString length;  // "", "hh", "h", "l", "ll", "q", "L", "z", "t", "j"
    QChar conversion;
};

const FormatArg* argAt(const FormatArg* args, size_t count, size_t index)
{
    return index < count ? &args[index] : nullptr;
}

// An integer as 64 bits; `isUnsigned` tells how the argument was typed.
quint64 integerBits(const FormatArg* a, bool* isUnsigned = nullptr)
{
    bool unsignedArg = false;
    quint64 bits = 0;
    if (a) {
        switch (a->kind) {
        case Kind::Signed:
            bits = quint64(a->i);
            break;
        case Kind::Unsigned:
            bits = a->u;
            unsignedArg = true;
            break;
        case Kind::Double:
            bits = std::isnan(a->d) ? 0 : quint64(qint64(std::clamp(a->d, -9.2233720368547758e18, 9.2233720368547748e18)));
            break;
        case Kind::Pointer:
        case Kind::Object:
            bits = quint64(quintptr(a->pointer));
            unsignedArg = true;
            break;
        case Kind::CString:
            bits = quint64(longLongValue(QString::fromUtf8(a->cstring.data(), qsizetype(a->cstring.size()))));
            break;
        case Kind::Value:
            if (holdsObject(a->value)) {
                bits = quint64(quintptr(unwrapObject(a->value).get()));
                unsignedArg = true;
            } else {
                int id = a->value.metaType().id();
                unsignedArg = id == QMetaType::ULongLong || id == QMetaType::UInt || id == QMetaType::ULong;
                bits = unsignedArg ? unsignedLongLongValue(a->value) : quint64(longLongValue(a->value));
            }
            break;
        case Kind::Missing:
            break;
        }
    }
    if (isUnsigned)
        *isUnsigned = unsignedArg;
    return bits;
}

double doubleOf(const FormatArg* a)
{
    if (!a)
        return 0;
    switch (a->kind) {
    case Kind::Double:
        return a->d;
    case Kind::Signed:
        return double(a->i);
    case Kind::Unsigned:
        return double(a->u);
    case Kind::CString:
        return doubleValue(QString::fromUtf8(a->cstring.data(), qsizetype(a->cstring.size())));
    case Kind::Value:
        return doubleValue(a->value);
    default:
        return 0;
    }
}

// The text %@ prints.
QString objectText(const FormatArg* a)
{
    if (!a)
        return QStringLiteral("(null)");
    switch (a->kind) {
    case Kind::Missing:
        return QStringLiteral("(null)");
    case Kind::Value:
        return describe(a->value);
    case Kind::Object:
        return a->object ? a->object->description() : QStringLiteral("(null)");
    case Kind::CString:
        if (a->nullCString)
            return QStringLiteral("(null)");
        return QString::fromUtf8(a->cstring.data(), qsizetype(a->cstring.size()));
    case Kind::Signed:
        return QString::number(a->i);
    case Kind::Unsigned:
        return QString::number(a->u);
    case Kind::Double:
        return stringValue(QVariant(a->d));
    case Kind::Pointer:
        return a->pointer ? QStringLiteral("0x%1").arg(quintptr(a->pointer), 0, 16) : QStringLiteral("(null)");
    }
    return QString();
}

// The text %s and %S print.
QString stringText(const FormatArg* a)
{
    if (!a)
        return QStringLiteral("(null)");
    if (a->kind == Kind::Value && a->value.metaType().id() == QMetaType::QString)
        return a->value.toString();
    return objectText(a);
}

// Applies width, "-" and precision to a text conversion.
QString pad(QString text, const Spec& spec, bool truncate)
{
    if (truncate && spec.precision >= 0 && text.size() > spec.precision)
        text.truncate(spec.precision);
    if (spec.width > text.size()) {
        QString fill(spec.width - text.size(), QLatin1Char(' '));
        text = spec.flags.contains(QLatin1Char('-')) ? text + fill : fill + text;
    }
    return text;
}

// One number through the C library, with a conversion built only from validated pieces.
template <class T> QString cFormat(const Spec& spec, const char* length, char conversion, T value)
{
    std::string f = "%";
    for (QChar c : spec.flags)
        if (c != QLatin1Char('\'')) // grouping needs a locale; the platform ignores it in the C locale too
            f += char(c.unicode());
    if (spec.width >= 0)
        f += std::to_string(spec.width);
    if (spec.precision >= 0)
        f += "." + std::to_string(spec.precision);
    f += length;
    f += conversion;
    std::string buf(64, '\0');
    int n = std::snprintf(buf.data(), buf.size(), f.c_str(), value);
    if (n < 0)
        return QString();
    if (size_t(n) >= buf.size()) {
        buf.resize(size_t(n) + 1);
        std::snprintf(buf.data(), buf.size(), f.c_str(), value);
    }
    return QString::fromLatin1(buf.data(), n);
}

QString integerText(const Spec& spec, const FormatArg* a)
{
    const char16_t conv = spec.conversion.unicode();
    const bool isSigned = conv == u'd' || conv == u'i' || conv == u'D';
    int bits = 32;
    if (spec.length == QLatin1String("hh"))
        bits = 8;
    else if (spec.length == QLatin1String("h"))
        bits = 16;
    else if (!spec.length.isEmpty())
        bits = 64;
    if (conv == u'D' || conv == u'U' || conv == u'O')
        bits = 64;
    quint64 v = integerBits(a);
    if (bits < 64) {
        const quint64 mask = (quint64(1) << bits) - 1;
        v &= mask;
        if (isSigned && (v >> (bits - 1)) & 1)
            v |= ~mask; // sign-extend
    }
    char c = 'd';
    switch (conv) {
    case u'u':
    case u'U':
        c = 'u';
        break;
    case u'o':
    case u'O':
        c = 'o';
        break;
    case u'x':
        c = 'x';
        break;
    case u'X':
        c = 'X';
        break;
    default:
        break;
    }
    if (isSigned)
        return cFormat(spec, "ll", 'd', (long long)(qint64(v)));
    return cFormat(spec, "ll", c, (unsigned long long)v);
}

QString pointerText(const Spec& spec, const FormatArg* a)
{
    quint64 v = integerBits(a);
    return pad(QStringLiteral("0x") + QString::number(v, 16), spec, false);
}

// Reads a decimal number at format[i], advancing i; -1 when there is none. Large values are capped.
int readNumber(QStringView format, qsizetype& i)
{
    if (i >= format.size() || format[i] < u'0' || format[i] > u'9')
        return -1;
    qint64 n = 0;
    for (; i < format.size() && format[i] >= u'0' && format[i] <= u'9'; ++i)
        n = std::min<qint64>(n * 10 + (format[i].unicode() - u'0'), qint64(std::numeric_limits<int>::max()));
    return int(n);
}

// Reads "n$" at format[i]: the 1-based argument position, or 0 when the text there is no position.
int readPosition(QStringView format, qsizetype& i)
{
    qsizetype j = i;
    int n = readNumber(format, j);
    if (n > 0 && j < format.size() && format[j] == u'$') {
        i = j + 1;
        return n;
    }
    return 0;
}

} // namespace

QString formatWithArgs(QStringView format, const FormatArg* args, size_t count)
{
    QString out;
    out.reserve(format.size() + 16);
    size_t next = 0; // the next sequential argument
    const qsizetype n = format.size();
    qsizetype i = 0;
    while (i < n) {
        QChar ch = format[i];
        if (ch != u'%') {
            qsizetype start = i;
            while (i < n && format[i] != u'%')
                ++i;
            out += format.mid(start, i - start);
            continue;
        }
        const qsizetype start = i++;
        if (i >= n) {
            out += QLatin1Char('%');
            break;
        }
        if (format[i] == u'%') {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        Spec spec;
        size_t argIndex = 0;
        bool positional = false;
        if (int pos = readPosition(format, i)) {
            argIndex = size_t(pos - 1);
            positional = true;
        }
        while (i < n && QStringView(u"-+ #0'").contains(format[i]))
            spec.flags += format[i++];
        // Width.
        if (i < n && format[i] == u'*') {
            ++i;
            size_t widthArg = next;
            if (int pos = readPosition(format, i))
                widthArg = size_t(pos - 1);
            else
                ++next;
            qint64 w = qint64(integerBits(argAt(args, count, widthArg)));
            w = qint32(w);
            if (w < 0) {
                spec.flags += QLatin1Char('-');
                w = -w;
            }
            spec.width = int(std::min<qint64>(w, MaxField));
        } else {
            int w = readNumber(format, i);
            spec.width = w < 0 ? -1 : std::min(w, MaxField);
        }
        // Precision.
        if (i < n && format[i] == u'.') {
            ++i;
            if (i < n && format[i] == u'*') {
                ++i;
                size_t precisionArg = next;
                if (int pos = readPosition(format, i))
                    precisionArg = size_t(pos - 1);
                else
                    ++next;
                qint64 p = qint32(integerBits(argAt(args, count, precisionArg)));
                spec.precision = p < 0 ? -1 : int(std::min<qint64>(p, MaxField));
            } else {
                int p = readNumber(format, i);
                spec.precision = p < 0 ? 0 : std::min(p, MaxField);
            }
        }
        // Length.
        static const char16_t* const lengths[] = {u"hh", u"ll", u"h", u"l", u"q", u"L", u"z", u"t", u"j"};
        for (const char16_t* l : lengths) {
            QStringView lv(l);
            if (format.mid(i).startsWith(lv)) {
                spec.length = lv.toString();
                i += lv.size();
                break;
            }
        }
        if (i >= n) { // an incomplete conversion at the end is copied as it stands
            out += format.mid(start);
            break;
        }
        spec.conversion = format[i++];
        if (!positional)
            argIndex = next;
        auto takeArg = [&]() -> const FormatArg* {
            if (!positional)
                ++next;
            return argAt(args, count, argIndex);
        };

        switch (spec.conversion.unicode()) {
        case u'@':
            out += pad(objectText(takeArg()), spec, true);
            break;
        case u'd':
        case u'i':
        case u'D':
        case u'u':
        case u'U':
        case u'o':
        case u'O':
        case u'x':
        case u'X': {
            const FormatArg* a = takeArg();
            if (a)
                out += integerText(spec, a);
            break;
        }
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
        case u'a':
        case u'A': {
            const FormatArg* a = takeArg();
            if (a)
                out += cFormat(spec, "", char(spec.conversion.unicode()), doubleOf(a));
            break;
        }
        case u'c': {
            const FormatArg* a = takeArg();
            if (!a)
                break;
            quint64 v = integerBits(a);
            QString text;
            if (spec.length == QLatin1String("l")) { // a wide character: a code point
                const char32_t codePoint = char32_t(v);
                if (codePoint <= 0x10FFFF)
                    text = QString::fromUcs4(&codePoint, 1);
            } else
                text = QChar(char16_t(uchar(v)));
            out += pad(text, spec, false);
            break;
        }
        case u'C': {
            const FormatArg* a = takeArg();
            if (!a)
                break;
            QChar c;
            if (a->kind == Kind::Value && a->value.metaType().id() == QMetaType::QString) {
                const QString s = a->value.toString();
                c = s.isEmpty() ? QChar() : s[0];
            } else {
                c = QChar(char16_t(integerBits(a)));
            }
            out += pad(QString(c), spec, false);
            break;
        }
        case u's':
        case u'S':
            out += pad(stringText(takeArg()), spec, true);
            break;
        case u'p': {
            const FormatArg* a = takeArg();
            if (a)
                out += pointerText(spec, a);
            break;
        }
        case u'n': // never writes through an argument
            takeArg();
            break;
        default: // unknown: copy the conversion as it stands, consuming nothing
            out += format.mid(start, i - start);
            break;
        }
    }
    return out;
}

} // namespace NS::detail
