#include "foundation/PropertyListWriter.h"
#include "foundation/Date.h"
#include "foundation/PropertyList.h"
#include "foundation/PropertyListReader.h"

#include <QHash>

#include <algorithm>
#include <bit>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace NS::PropertyListWriter {

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

int bytesFor(quint64 v)
{
    if (v <= 0xff)
        return 1;
    if (v <= 0xffff)
        return 2;
    if (v <= 0xffffffffu)
        return 4;
    return 8;
}

void appendBigEndian(QByteArray& out, quint64 v, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.append(char((v >> (8 * i)) & 0xff));
}

// An integer object: unsigned in 1, 2 or 4 bytes, signed in 8, and above the signed range in 16.
void appendInteger(QByteArray& out, quint64 v, bool negative)
{
    if (negative) {
        out.append(char(0x13));
        appendBigEndian(out, v, 8);
        return;
    }
    if (v > quint64(std::numeric_limits<qint64>::max())) {
        out.append(char(0x14));
        appendBigEndian(out, 0, 8);
        appendBigEndian(out, v, 8);
        return;
    }
    const int size = bytesFor(v);
    out.append(char(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
    appendBigEndian(out, v, size);
}

// A marker with its count: in the low nibble below 15, else 0xF and an integer object after it.
void appendMarker(QByteArray& out, int type, quint64 count)
{
    if (count < 15) {
        out.append(char((type << 4) | int(count)));
        return;
    }
    out.append(char((type << 4) | 0xF));
    appendInteger(out, count, false);
}

void appendDouble(QByteArray& out, int marker, double d)
{
    quint64 bits;
    std::memcpy(&bits, &d, sizeof bits);
    out.append(char(marker));
    appendBigEndian(out, bits, 8);
}

class BinaryWriter {
public:
    explicit BinaryWriter(QString* error) : m_error(error) {}

    QByteArray write(const QVariant& root)
    {
        if (flatten(root, 0) == Failed)
            return {};
        return serialise();
    }

private:
    static constexpr quint64 Failed = ~quint64(0);

    enum class Kind : quint8 { Leaf, Array, Dictionary };
    // One entry of the object table: a leaf's encoded bytes in m_leafBytes, or a container's references in
    // m_refs (a dictionary's keys, then its values).
    struct Entry {
        Kind kind;
        quint64 begin;
        quint64 count; // leaf: bytes; array: elements; dictionary: pairs
    };

    quint64 fail(const QString& why)
    {
        setError(m_error, why);
        return Failed;
    }

    // Leaves are encoded straight onto the end of m_leafBytes from `start` on; the encoding is kept when it is
    // new, else taken back and the index of its first occurrence answered. The table is open-addressed on the
    // hash of the encoded bytes and holds entry indices plus one (0: free).
    quint64 leafFrom(qsizetype start)
    {
        const QByteArrayView encoded(m_leafBytes.constData() + start, m_leafBytes.size() - start);
        if (m_slots.size() < 2 * (m_leafCount + 1))
            rehash(std::bit_ceil(std::max<size_t>(1024, 4 * (m_leafCount + 1))));
        const size_t mask = m_slots.size() - 1;
        for (size_t i = size_t(qHash(encoded)) & mask;; i = (i + 1) & mask) {
            const quint64 slot = m_slots[i];
            if (slot == 0) {
                const quint64 index = m_entries.size();
                m_entries.push_back({Kind::Leaf, quint64(start), quint64(encoded.size())});
                m_slots[i] = index + 1;
                ++m_leafCount;
                return index;
            }
            const Entry& e = m_entries[slot - 1];
            if (e.count == quint64(encoded.size()) &&
                std::memcmp(m_leafBytes.constData() + e.begin, encoded.data(), size_t(e.count)) == 0) {
                m_leafBytes.truncate(start);
                return slot - 1;
            }
        }
    }

    void rehash(size_t size)
    {
        std::vector<quint64> table(size, 0);
        const size_t mask = size - 1;
        for (quint64 slot : m_slots) {
            if (slot == 0)
                continue;
            const Entry& e = m_entries[slot - 1];
            size_t i = size_t(qHash(QByteArrayView(m_leafBytes.constData() + e.begin, qsizetype(e.count)))) & mask;
            while (table[i] != 0)
                i = (i + 1) & mask;
            table[i] = slot;
        }
        m_slots.swap(table);
    }

    quint64 stringLeaf(const QString& s, const char* what)
    {
        if (s.contains(QChar(0)))
            return fail(QStringLiteral("a property-list %1 cannot contain a NUL character").arg(QLatin1String(what)));
        bool ascii = true;
        for (QChar c : s)
            if (c.unicode() >= 0x80) {
                ascii = false;
                break;
            }
        const qsizetype start = m_leafBytes.size();
        appendMarker(m_leafBytes, ascii ? 0x5 : 0x6, quint64(s.size()));
        if (ascii) {
            for (QChar c : s)
                m_leafBytes.append(char(c.unicode()));
        } else {
            for (QChar c : s)
                appendBigEndian(m_leafBytes, c.unicode(), 2);
        }
        return leafFrom(start);
    }

    // A container's references are gathered on m_pending while its children are laid out, then moved to
    // m_refs in one piece.
    quint64 closeContainer(quint64 index, size_t pendingStart)
    {
        m_entries[index].begin = m_refs.size();
        m_refs.insert(m_refs.end(), m_pending.begin() + qptrdiff(pendingStart), m_pending.end());
        m_pending.resize(pendingStart);
        return index;
    }

    quint64 flatten(const QVariant& value, int depth)
    {
        if (depth > PropertyList::MaxDepth)
            return fail(QStringLiteral("property list nested deeper than %1 levels").arg(PropertyList::MaxDepth));
        const qsizetype start = m_leafBytes.size();
        switch (value.metaType().id()) {
        case QMetaType::Bool:
            m_leafBytes.append(char(value.toBool() ? 0x09 : 0x08));
            return leafFrom(start);
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::SChar:
        case QMetaType::Char:
        case QMetaType::Long:
        case QMetaType::LongLong: {
            const qint64 v = value.toLongLong();
            appendInteger(m_leafBytes, quint64(v), v < 0);
            return leafFrom(start);
        }
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::UChar:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            appendInteger(m_leafBytes, value.toULongLong(), false);
            return leafFrom(start);
        case QMetaType::Double:
        case QMetaType::Float:
            appendDouble(m_leafBytes, 0x23, value.toDouble());
            return leafFrom(start);
        case QMetaType::QString:
            return stringLeaf(value.toString(), "string");
        case QMetaType::QByteArray: {
            const QByteArray d = value.toByteArray();
            appendMarker(m_leafBytes, 0x4, quint64(d.size()));
            m_leafBytes.append(d);
            return leafFrom(start);
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            const QVariantList list = value.toList();
            const quint64 index = m_entries.size();
            m_entries.push_back({Kind::Array, 0, quint64(list.size())});
            const size_t pending = m_pending.size();
            for (const QVariant& item : list) {
                const quint64 child = flatten(item, depth + 1);
                if (child == Failed)
                    return Failed;
                m_pending.push_back(child);
            }
            return closeContainer(index, pending);
        }
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash: {
            const QVariantMap map = value.toMap();
            const quint64 index = m_entries.size();
            m_entries.push_back({Kind::Dictionary, 0, quint64(map.size())});
            // Keys first, then the values in the same order.
            const size_t pending = m_pending.size();
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                const quint64 key = stringLeaf(it.key(), "key");
                if (key == Failed)
                    return Failed;
                m_pending.push_back(key);
            }
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                const quint64 child = flatten(it.value(), depth + 1);
                if (child == Failed)
                    return Failed;
                m_pending.push_back(child);
            }
            return closeContainer(index, pending);
        }
        default:
            break;
        }
        if (value.metaType() == QMetaType::fromType<Date>()) {
            double t = 0;
            if (!writtenDate(value, &t, m_error))
                return Failed;
            appendDouble(m_leafBytes, 0x33, t);
            return leafFrom(start);
        }
        if (value.metaType() == QMetaType::fromType<PropertyListUID>()) {
            const quint64 uid = value.value<PropertyListUID>().value;
            const int size = bytesFor(uid);
            m_leafBytes.append(char(0x80 | (size - 1)));
            appendBigEndian(m_leafBytes, uid, size);
            return leafFrom(start);
        }
        if (!value.isValid())
            return fail(QStringLiteral("nil is not a property-list value"));
        return fail(QStringLiteral("value of type %1 is not a property-list value")
                        .arg(QString::fromLatin1(value.metaType().name())));
    }

    QByteArray serialise()
    {
        const quint64 count = m_entries.size();
        const int refSize = bytesFor(count - 1);
        QByteArray out;
        out.reserve(qsizetype(8 + m_leafBytes.size() + m_refs.size() * quint64(refSize) + count * 10 + 32));
        out.append("bplist00", 8);
        std::vector<quint64> offsets;
        offsets.reserve(count);
        for (const Entry& e : m_entries) {
            offsets.push_back(quint64(out.size()));
            if (e.kind == Kind::Leaf) {
                out.append(m_leafBytes.constData() + e.begin, qsizetype(e.count));
                continue;
            }
            appendMarker(out, e.kind == Kind::Array ? 0xA : 0xD, e.count);
            const quint64 refs = e.kind == Kind::Array ? e.count : 2 * e.count;
            for (quint64 i = 0; i < refs; ++i)
                appendBigEndian(out, m_refs[e.begin + i], refSize);
        }
        const quint64 tableOffset = quint64(out.size());
        const int offsetSize = bytesFor(offsets.empty() ? 0 : offsets.back());
        for (quint64 offset : offsets)
            appendBigEndian(out, offset, offsetSize);
        out.append(QByteArray(6, '\0'));
        out.append(char(offsetSize));
        out.append(char(refSize));
        appendBigEndian(out, count, 8);
        appendBigEndian(out, 0, 8); // the root is the first object
        appendBigEndian(out, tableOffset, 8);
        return out;
    }

    QString* m_error;
    std::vector<Entry> m_entries;
    std::vector<quint64> m_refs;
    std::vector<quint64> m_pending;
    QByteArray m_leafBytes;
    std::vector<quint64> m_slots; // the leaf table, a power of two in size
    size_t m_leafCount = 0;
};

} // namespace

QByteArray writeBinary(const QVariant& plist, QString* error)
{
    return BinaryWriter(error).write(plist);
}

bool writtenDate(const QVariant& value, double* seconds, QString* error)
{
    const Date date = value.value<Date>();
    double t = date.timeIntervalSinceReferenceDate();
    // The distant dates are written as the limits and read back as themselves.
    if (date == Date::distantFuture())
        t = PropertyListReader::HighestWrittenDate;
    else if (date == Date::distantPast())
        t = PropertyListReader::LowestWrittenDate;
    if (!std::isfinite(t) || t < PropertyListReader::LowestWrittenDate || t > PropertyListReader::HighestWrittenDate) {
        setError(error, QStringLiteral("date %1 is outside the range a property list can hold").arg(t));
        return false;
    }
    *seconds = t;
    return true;
}

} // namespace NS::PropertyListWriter
