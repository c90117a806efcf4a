#pragma once
// Property lists in XML and binary ("bplist00") form, read to and written from QVariant trees.
//
// Value mapping: QVariantMap = dictionary (string keys), QVariantList = array, QString = string,
// QByteArray = data, NS::Date = date, qint64 = integer (quint64 for values above INT64_MAX), double = real,
// bool = boolean, NS::PropertyListUID = the UID references of keyed archives (in XML a dictionary
// {"CF$UID": n}, which reads back as the UID). On write,
// int/uint/qlonglong/qulonglong/float, QVariantHash and QStringList are accepted as well. Dates carry
// microseconds and must lie within about 68 years of 2001 (the range of the underlying library); outside it
// the write answers an error. Input is untrusted: malformed, truncated, too deeply nested or over-large data
// answers an error, never a crash.

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace NS {

// An object reference inside a keyed archive ("CF$UID").
struct PropertyListUID {
    quint64 value = 0;
    friend bool operator==(const PropertyListUID&, const PropertyListUID&) = default;
};

class PropertyList {
public:
    enum class Format { XML, Binary };

    // Limits applied to untrusted input.
    static constexpr qsizetype MaxInputSize = 64 * 1024 * 1024; // bytes
    static constexpr int MaxDepth = 512;                         // nesting of arrays/dictionaries
    static constexpr qint64 MaxElements = 4'000'000;              // values after resolving shared references

    // An invalid QVariant and *error set on failure; *format tells which form the data had.
    static QVariant read(const QByteArray& data, QString* error = nullptr, Format* format = nullptr);
    // Empty data and *error set on failure (a value that is no property list, e.g. an NS::Object).
    static QByteArray write(const QVariant& plist, Format format, QString* error = nullptr);

    static QVariant readFile(const QString& path, QString* error = nullptr);
    // Atomic: writes a temporary file beside the target and renames it into place.
    static bool writeFile(const QString& path, const QVariant& plist, Format format, QString* error = nullptr);

    // True when value (recursively) consists only of property-list types.
    static bool isPropertyList(const QVariant& value);
};

} // namespace NS

Q_DECLARE_METATYPE(NS::PropertyListUID)
