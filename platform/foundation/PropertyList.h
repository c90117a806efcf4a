#pragma once
// Property lists in XML and binary ("bplist00") form, read to and written from QVariant trees.
//
// Value mapping: QVariantMap = dictionary (string keys), QVariantList = array, QString = string,
// QByteArray = data, NS::Date = date, qint64 = integer (quint64 for values above INT64_MAX), double = real,
// bool = boolean, NS::PropertyListUID = the UID references of keyed archives (in XML a dictionary
// {"CF$UID": n}, which reads back as the UID). On write,
// int/uint/qlonglong/qulonglong/float, QVariantHash and QStringList are accepted as well.
//
// Reading gives the value the format defines or an error, never something else (details in
// PropertyListReader.h): XML in any declared encoding or with a byte-order mark, integers in decimal (leading
// zeros included) or hexadecimal, strings with NUL characters, dates as stored. Malformed, truncated, too
// deeply nested or over-large input, text that is not validly encoded, a key without a value and a date that
// is not a valid NS::Date answer an error, never a crash. The binary form is written by our own writer in time
// linear in the size of the tree (PropertyListWriter.h), the XML form through libplist. Dates must lie within
// about 68 years of 2001 in both forms (XML holds whole seconds); outside it the write answers an error, as it
// does for strings with NUL characters.

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace NS {

// An object reference inside a keyed archive ("CF$UID").
struct PropertyListUID {
    quint64 value = 0;
    friend bool operator==(const PropertyListUID&, const PropertyListUID&) = default;
};

// Limits applied to untrusted input; larger input answers an error naming the limit. The values are bounded
// apart from the size, because shared references expand a small file into many values. A reader that expects
// larger files of its own (a network-monitor snapshot of 50,000 connections is about 80 MB) raises the limits
// for its reads only; every other reader keeps these.
struct PropertyListReadLimits {
    qsizetype maxInputSize = 64 * 1024 * 1024; // bytes
    qint64 maxElements = 4'000'000;             // values after resolving shared references
};

class PropertyList {
public:
    enum class Format { XML, Binary };

    // Limits applied to untrusted input (see PropertyListReadLimits).
    using ReadLimits = PropertyListReadLimits;
    static constexpr qsizetype MaxInputSize = ReadLimits{}.maxInputSize;
    static constexpr int MaxDepth = 512; // nesting of arrays/dictionaries
    static constexpr qint64 MaxElements = ReadLimits{}.maxElements;

    // An invalid QVariant and *error set on failure; *format tells which form the data had.
    static QVariant read(const QByteArray& data, QString* error = nullptr, Format* format = nullptr,
                         ReadLimits limits = {});
    // Whether read() with these limits would accept the data's size and number of values, answered with the
    // reader's own count and without converting anything: a writer that must only write what its reader
    // takes checks its output with this before the output replaces anything. *error names the limit.
    static bool fitsReadLimits(const QByteArray& data, ReadLimits limits, QString* error = nullptr);
    // Empty data and *error set on failure (a value that is no property list, e.g. an NS::Object).
    static QByteArray write(const QVariant& plist, Format format, QString* error = nullptr);

    static QVariant readFile(const QString& path, QString* error = nullptr);
    // Atomic: writes a temporary file beside the target and renames it into place.
    static bool writeFile(const QString& path, const QVariant& plist, Format format, QString* error = nullptr);

    // True when value (recursively) consists only of property-list types; see NS::isPropertyList.
    static bool isPropertyList(const QVariant& value);
};

// True when value consists only of property-list values all the way down (strings, numbers, booleans, data,
// valid dates, arrays and string-keyed dictionaries of them), nested at most PropertyList::MaxDepth levels.
// Decoders of values that must be property lists check them with this: it keeps objects, and with them
// reference cycles back into a decoded object graph, out of such values.
bool isPropertyList(const QVariant& value);

} // namespace NS

Q_DECLARE_METATYPE(NS::PropertyListUID)
