#pragma once
// Internal to PropertyList: the readers of the two forms. Each answers the value the format defines or an
// invalid QVariant and *error; neither trusts its input (see PropertyList.h for the limits and the mapping).
//
// Binary ("bplist00"): integers of 1, 2 and 4 bytes are unsigned, of 8 bytes signed, of 16 bytes the 128-bit
// value when it fits 64 bits; reals of 4 or 8 bytes; dates as the stored double; ASCII strings (bytes below
// 0x80, NUL included) and UTF-16 strings (well-formed surrogate pairs only); data; UIDs; arrays and sets (read
// as arrays); dictionaries with string keys. Shared objects are converted once.
//
// XML: any encoding the XML declaration or a byte-order mark names (UTF-8 by default); <integer> in decimal
// or with a "0x" prefix, an optional sign and surrounding white space (leading zeros stay decimal);
// <real> in C notation including "inf" and "nan"; <date> as YYYY-MM-DDTHH:MM:SS[.fraction]Z (UTC); <data>
// base64 with white space; <true/>, <false/>, <string>, <array>, <dict> whose every <key> has a value. A
// <plist> root holds one value; a bare value is read too. A dictionary {"CF$UID": n} reads as a UID.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace NS::PropertyListReader {

QVariant readBinary(const QByteArray& data, QString* error, qint64 maxElements);
QVariant readXml(const QByteArray& data, QString* error);

class BinaryReader;

// A binary property list converted part by part, for a reader that takes a large list one object at a time
// and must never hold all of it converted (a keyed archive's objects). Each value() is converted whole with
// the checks of readBinary; together the parts may convert at most as many values as the file holds
// references (plus one per object), so shared parts cannot make the work grow beyond the file. Check the
// list's structure and size with PropertyList::fitsReadLimits first.
class BinaryParts {
public:
    BinaryParts(const QByteArray& data, qint64 maxElements);
    ~BinaryParts();
    bool isValid() const { return m_valid; } // the trailer is usable
    QString error() const { return m_error; } // of the last failure
    quint64 top() const;
    quint64 objectCount() const;
    QVariant value(quint64 reference); // invalid, with error(), when it does not convert
    // The element references of an array; nullopt when the object is not a well-formed array.
    std::optional<std::vector<quint64>> arrayReferences(quint64 reference);
    // A dictionary's keys with their values' references; nullopt when it is not a well-formed dictionary.
    std::optional<std::vector<std::pair<QString, quint64>>> dictionaryReferences(quint64 reference);

private:
    QByteArray m_data;
    QString m_error;
    bool m_valid = false;
    std::unique_ptr<BinaryReader> m_reader;
};

// The writer's library holds a date's seconds in 32 bits (1933 to 2069 around the reference date); the format
// itself holds far more. The distant past and the distant future, which programs store as "never", are
// written as the limits and read back as the distant dates; other dates beyond the limits are refused.
inline constexpr double LowestWrittenDate = -2147483648.0;
inline constexpr double HighestWrittenDate = 2147483647.0;
double widenWrittenLimit(double timeInterval);

} // namespace NS::PropertyListReader
