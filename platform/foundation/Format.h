#pragma once
// printf-style formatting with the platform's conventions, type-safe:
//
//   NS::format("%@ has %lu rules (%d%%)", name, count, percent)
//
// Conversions: %@ (any value: what NS::describe prints; objects by description(), nil as "(null)"),
// %d %i %u %o %x %X with the length modifiers hh h l ll q z t j L (no modifier: the 32-bit int of C, so an
// argument is cut to the width the format names, as C would read it), %f %F %e %E %g %G %a %A (%lf alike),
// %c (one byte, Latin-1), %C (one UTF-16 unit), %s (UTF-8 text: const char*, std::string, QByteArray, or
// a QString), %S (UTF-16 text), %p (a pointer, or an integer printed the same way: 42 reads as 0x2a;
// nil prints 0x0), %%. Flags - + blank # 0 ', field width and precision (also * and .*), and positional
// arguments (%2$@) work as in C.
//
// Never crashes on a mismatch: a missing argument prints "(null)" for %@ %s %S and nothing for the other
// conversions; a number given for %@ prints as a number, a numeric string given for %d reads leniently,
// an unknown conversion is copied as it stands.

#include "foundation/Object.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace NS {

class Date;
class IndexSet;
struct Range;

namespace detail {

struct FormatArg {
    enum class Kind { Missing, Signed, Unsigned, Double, Pointer, Object, CString, Value };
    Kind kind = Kind::Missing;
    qint64 i = 0;
    quint64 u = 0;
    double d = 0;
    const void* pointer = nullptr;  // Pointer; the object for Object
    const Object* object = nullptr; // Object (may be null: nil)
    std::string_view cstring;       // CString (UTF-8)
    bool nullCString = false;
    QVariant value; // Value: strings, numbers, dates, collections, wrapped objects
};

inline FormatArg fromValue(QVariant v)
{
    FormatArg a;
    a.kind = FormatArg::Kind::Value;
    a.value = std::move(v);
    return a;
}

inline FormatArg formatArg(const QString& s) { return fromValue(QVariant(s)); }
inline FormatArg formatArg(QStringView s) { return fromValue(QVariant(s.toString())); }
inline FormatArg formatArg(QLatin1StringView s) { return fromValue(QVariant(QString(s))); }
inline FormatArg formatArg(const QVariant& v) { return fromValue(v); }
inline FormatArg formatArg(const QStringList& v) { return fromValue(QVariant(v)); }
inline FormatArg formatArg(const QVariantList& v) { return fromValue(QVariant(v)); }
inline FormatArg formatArg(const QVariantMap& v) { return fromValue(QVariant(v)); }
inline FormatArg formatArg(const QVariantHash& v) { return fromValue(QVariant(v)); }
FormatArg formatArg(const Date& d);
FormatArg formatArg(const Range& r);
FormatArg formatArg(const IndexSet& s);
inline FormatArg formatArg(QChar c)
{
    FormatArg a;
    a.kind = FormatArg::Kind::Unsigned;
    a.u = c.unicode();
    return a;
}
inline FormatArg formatArg(std::nullptr_t)
{
    FormatArg a;
    a.kind = FormatArg::Kind::Pointer;
    return a;
}
inline FormatArg formatArg(const QByteArray& bytes)
{
    FormatArg a;
    a.kind = FormatArg::Kind::CString;
    a.cstring = std::string_view(bytes.constData(), size_t(bytes.size()));
    return a;
}
inline FormatArg formatArg(const std::string& s)
{
    FormatArg a;
    a.kind = FormatArg::Kind::CString;
    a.cstring = s;
    return a;
}
inline FormatArg formatArg(std::string_view s)
{
    FormatArg a;
    a.kind = FormatArg::Kind::CString;
    a.cstring = s;
    return a;
}

template <class T> FormatArg formatArg(const std::shared_ptr<T>& object)
{
    FormatArg a;
    if constexpr (std::is_base_of_v<Object, T>) {
        a.kind = FormatArg::Kind::Object;
        a.object = object.get();
        a.pointer = object.get();
    } else {
        a.kind = FormatArg::Kind::Pointer;
        a.pointer = object.get();
    }
    return a;
}

template <class T> FormatArg formatArg(const std::weak_ptr<T>& object) { return formatArg(object.lock()); }

template <class T> FormatArg formatArg(T* p)
{
    FormatArg a;
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, char16_t>) {
        if (p)
            return fromValue(QVariant(QString::fromUtf16(p)));
        a.kind = FormatArg::Kind::CString;
        a.nullCString = true;
    } else if constexpr (std::is_same_v<U, char>) {
        a.kind = FormatArg::Kind::CString;
        if (p)
            a.cstring = std::string_view(p);
        else
            a.nullCString = true;
    } else if constexpr (std::is_base_of_v<Object, U>) {
        a.kind = FormatArg::Kind::Object;
        a.object = p;
        a.pointer = p;
    } else {
        a.kind = FormatArg::Kind::Pointer;
        a.pointer = static_cast<const void*>(p);
    }
    return a;
}

template <class T>
    requires(std::is_arithmetic_v<T> || std::is_enum_v<T>)
FormatArg formatArg(T v)
{
    FormatArg a;
    if constexpr (std::is_enum_v<T>) {
        return formatArg(std::underlying_type_t<T>(v));
    } else if constexpr (std::is_same_v<T, bool>) {
        a.kind = FormatArg::Kind::Signed; // promoted to int, as C does
        a.i = v ? 1 : 0;
    } else if constexpr (std::is_floating_point_v<T>) {
        a.kind = FormatArg::Kind::Double;
        a.d = double(v);
    } else if constexpr (std::is_signed_v<T>) {
        a.kind = FormatArg::Kind::Signed;
        a.i = qint64(v);
    } else {
        a.kind = FormatArg::Kind::Unsigned;
        a.u = quint64(v);
    }
    return a;
}

QString formatWithArgs(QStringView format, const FormatArg* args, size_t count);

} // namespace detail

template <class... Args> QString format(QStringView fmt, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0) {
        return detail::formatWithArgs(fmt, nullptr, 0);
    } else {
        const detail::FormatArg list[] = {detail::formatArg(args)...};
        return detail::formatWithArgs(fmt, list, sizeof...(Args));
    }
}

template <class... Args> QString format(const QString& fmt, const Args&... args)
{
    return format(QStringView(fmt), args...);
}

template <class... Args> QString format(const char* fmt, const Args&... args)
{
    return format(QString::fromUtf8(fmt), args...);
}

// Raises `name` with a reason formatted by format(): raise(InvalidArgumentException, "bad index %lu", i).
template <class... Args> [[noreturn]] void raise(const QString& name, const QString& fmt, const Args&... args);

} // namespace NS

#include "foundation/Exception.h"

template <class... Args> [[noreturn]] void NS::raise(const QString& name, const QString& fmt, const Args&... args)
{
    Exception::raise(name, format(fmt, args...));
}
