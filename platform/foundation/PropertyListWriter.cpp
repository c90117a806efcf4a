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

int widthFor(quint64 v)
{
    if (v <= 0xff)
        return 1;
    if (v <= 0xffff)
        return 2;
    if (v <= 0xffffffffu)
        return 4;
    return 8;
}

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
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
    const int size = widthFor(v);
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

// Appends a string's binary form (ASCII in bytes, else UTF-16); false and *error when it holds a NUL.
bool appendString(QByteArray& out, const QString& s, const char* what, QString* error)
{
    if (s.contains(QChar(0))) {
        setError(error, QStringLiteral("a property-list %1 cannot contain a NUL character").arg(QLatin1String(what)));
        return false;
    }
    bool ascii = true;
    for (QChar c : s)
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    appendMarker(out, ascii ? 0x5 : 0x6, quint64(s.size()));
    if (ascii) {
        for (QChar c : s)
            out.append(char(c.unicode()));
    } else {
        for (QChar c : s)
            appendBigEndian(out, c.unicode(), 2);
    }
    return true;
}

void appendUID(QByteArray& out, quint64 uid)
{
    const int size = widthFor(uid);
    out.append(char(0x80 | (size - 1)));
    appendBigEndian(out, uid, size);
}

// Appends the binary form of a leaf value (boolean, number, string, data, date, UID): 1 when it is one, 0 when
// it is not (nothing appended: a container, or no property-list value), -1 when it cannot be written (*error).
int appendLeaf(QByteArray& out, const QVariant& value, QString* error)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        out.append(char(value.toBool() ? 0x09 : 0x08));
        return 1;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
    case QMetaType::Long:
    case QMetaType::LongLong: {
        const qint64 v = value.toLongLong();
        appendInteger(out, quint64(v), v < 0);
        return 1;
    }
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        appendInteger(out, value.toULongLong(), false);
        return 1;
    case QMetaType::Double:
    case QMetaType::Float:
        appendDouble(out, 0x23, value.toDouble());
        return 1;
    case QMetaType::QString:
        return appendString(out, value.toString(), "string", error) ? 1 : -1;
    case QMetaType::QByteArray: {
        const QByteArray d = value.toByteArray();
        appendMarker(out, 0x4, quint64(d.size()));
        out.append(d);
        return 1;
    }
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<Date>()) {
        double t = 0;
        if (!writtenDate(value, &t, error))
            return -1;
        appendDouble(out, 0x33, t);
        return 1;
    }
    if (value.metaType() == QMetaType::fromType<PropertyListUID>()) {
        appendUID(out, value.value<PropertyListUID>().value);
        return 1;
    }
    return 0;
}

// Why a value that is neither a leaf nor a container cannot be written.
QString notAPropertyListValue(const QVariant& value)
{
    if (!value.isValid())
        return QStringLiteral("nil is not a property-list value");
    return QStringLiteral("value of type %1 is not a property-list value").arg(QString::fromLatin1(value.metaType().name()));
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
        const qsizetype start = m_leafBytes.size();
        return appendString(m_leafBytes, s, what, m_error) ? leafFrom(start) : Failed;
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
        if (const int leaf = appendLeaf(m_leafBytes, value, m_error))
            return leaf > 0 ? leafFrom(start) : Failed;
        switch (value.metaType().id()) {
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
        return fail(notAPropertyListValue(value));
    }

    QByteArray serialise()
    {
        const quint64 count = m_entries.size();
        const int refSize = widthFor(count - 1);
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
        const int offsetSize = widthFor(offsets.empty() ? 0 : offsets.back());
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

// The count of a container written at `pos` (its marker's low nibble, or the integer object after it) and
// where its references start.
quint64 containerCount(const QByteArray& bytes, qsizetype pos, qsizetype* refsStart)
{
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    const int nibble = b[pos] & 0xF;
    if (nibble != 0xF) {
        *refsStart = pos + 1;
        return quint64(nibble);
    }
    const int size = 1 << (b[pos + 1] & 0xF);
    quint64 n = 0;
    for (int i = 0; i < size; ++i)
        n = (n << 8) | b[pos + 2 + i];
    *refsStart = pos + 2 + size;
    return n;
}

quint64 readBigEndian(const QByteArray& bytes, qsizetype pos, int size)
{
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | b[pos + i];
    return v;
}

} // namespace

StreamWriter::StreamWriter() { m_out.append("bplist00", 8); }

StreamWriter::~StreamWriter() = default;

StreamWriter::Ref StreamWriter::fail(const QString& why)
{
    if (m_error.isEmpty())
        m_error = why;
    return Failed;
}

void StreamWriter::rehash(size_t size)
{
    std::vector<quint32> table(size, 0);
    const size_t mask = size - 1;
    for (quint32 slot : m_slots) {
        if (slot == 0)
            continue;
        const quint32 object = slot - 1;
        const qsizetype begin = qsizetype(m_offsets[object]);
        const qsizetype end = object + 1 < m_offsets.size() ? qsizetype(m_offsets[object + 1]) : m_out.size();
        size_t i = size_t(qHash(QByteArrayView(m_out.constData() + begin, end - begin))) & mask;
        while (table[i] != 0)
            i = (i + 1) & mask;
        table[i] = slot;
    }
    m_slots.swap(table);
}

// The leaf just appended from `start` on: kept when it is new, else taken back for its first occurrence. A
// leaf's first bytes say how long it is, so a stored leaf that begins with the same bytes is the same leaf.
StreamWriter::Ref StreamWriter::leafFrom(qsizetype start)
{
    if (m_offsets.size() >= size_t(Failed - 1) || quint64(m_out.size()) > 0xFFFFFFFFull)
        return fail(QStringLiteral("property list too large to write"));
    const QByteArrayView encoded(m_out.constData() + start, m_out.size() - start);
    if (m_slots.size() < 2 * (m_leafCount + 1))
        rehash(std::bit_ceil(std::max<size_t>(1024, 4 * (m_leafCount + 1))));
    const size_t mask = m_slots.size() - 1;
    for (size_t i = size_t(qHash(encoded)) & mask;; i = (i + 1) & mask) {
        const quint32 slot = m_slots[i];
        if (slot == 0) {
            const Ref object = Ref(m_offsets.size());
            m_offsets.push_back(quint32(start));
            m_containers.push_back(false);
            m_slots[i] = object + 1;
            ++m_leafCount;
            return object;
        }
        const qsizetype at = qsizetype(m_offsets[slot - 1]);
        if (at + encoded.size() <= start &&
            std::memcmp(m_out.constData() + at, encoded.data(), size_t(encoded.size())) == 0) {
            m_out.truncate(start);
            return slot - 1;
        }
    }
}

StreamWriter::Ref StreamWriter::string(const QString& s)
{
    const qsizetype start = m_out.size();
    return appendString(m_out, s, "string", &m_error) ? leafFrom(start) : Failed;
}

StreamWriter::Ref StreamWriter::uid(quint64 value)
{
    const qsizetype start = m_out.size();
    appendUID(m_out, value);
    return leafFrom(start);
}

StreamWriter::Ref StreamWriter::container(int type, const std::vector<Ref>& first, const std::vector<Ref>* second)
{
    const Ref object = Ref(m_offsets.size());
    if (object >= Failed - 1 || quint64(m_out.size()) > 0xFFFFFFFFull)
        return fail(QStringLiteral("property list too large to write"));
    for (const std::vector<Ref>* refs : {&first, second})
        if (refs)
            for (Ref r : *refs)
                if (r >= object)
                    return fail(QStringLiteral("a container refers to an object not written before it"));
    m_offsets.push_back(quint32(m_out.size()));
    m_containers.push_back(true);
    appendMarker(m_out, type, quint64(first.size()));
    for (const std::vector<Ref>* refs : {&first, second})
        if (refs)
            for (Ref r : *refs)
                appendBigEndian(m_out, r, 4);
    return object;
}

StreamWriter::Ref StreamWriter::array(const std::vector<Ref>& items) { return container(0xA, items, nullptr); }

StreamWriter::Ref StreamWriter::dictionary(const std::vector<Ref>& keys, const std::vector<Ref>& values)
{
    if (keys.size() != values.size())
        return fail(QStringLiteral("a dictionary needs as many values as keys"));
    return container(0xD, keys, &values);
}

StreamWriter::Ref StreamWriter::value(const QVariant& v)
{
    // The values the archiver hands over are shallow (references, numbers, lists of references); deeper ones
    // are written with a bound on their depth all the same.
    struct Walk {
        StreamWriter& w;
        Ref operator()(const QVariant& value, int depth)
        {
            if (depth > PropertyList::MaxDepth)
                return w.fail(QStringLiteral("property list nested deeper than %1 levels").arg(PropertyList::MaxDepth));
            const qsizetype start = w.m_out.size();
            if (const int leaf = appendLeaf(w.m_out, value, &w.m_error))
                return leaf > 0 ? w.leafFrom(start) : Failed;
            switch (value.metaType().id()) {
            case QMetaType::QVariantList:
            case QMetaType::QStringList: {
                const QVariantList list = value.toList();
                std::vector<Ref> refs;
                refs.reserve(size_t(list.size()));
                for (const QVariant& item : list) {
                    const Ref r = (*this)(item, depth + 1);
                    if (r == Failed)
                        return Failed;
                    refs.push_back(r);
                }
                return w.array(refs);
            }
            case QMetaType::QVariantMap:
            case QMetaType::QVariantHash: {
                const QVariantMap map = value.toMap();
                std::vector<Ref> keys, values;
                keys.reserve(size_t(map.size()));
                values.reserve(size_t(map.size()));
                for (auto it = map.cbegin(); it != map.cend(); ++it) {
                    const Ref k = w.string(it.key());
                    const Ref r = k == Failed ? Failed : (*this)(it.value(), depth + 1);
                    if (r == Failed)
                        return Failed;
                    keys.push_back(k);
                    values.push_back(r);
                }
                return w.dictionary(keys, values);
            }
            default:
                break;
            }
            return w.fail(notAPropertyListValue(value));
        }
    };
    return Walk{*this}(v, 0);
}

// The output again with references `refSize` bytes wide (fewer objects than that width holds); the offsets
// become the new ones.
QByteArray StreamWriter::narrowed(int refSize)
{
    QByteArray out;
    out.reserve(m_out.size());
    out.append("bplist00", 8);
    std::vector<quint32> offsets;
    offsets.reserve(m_offsets.size());
    for (size_t i = 0; i < m_offsets.size(); ++i) {
        const qsizetype begin = qsizetype(m_offsets[i]);
        const qsizetype end = i + 1 < m_offsets.size() ? qsizetype(m_offsets[i + 1]) : m_out.size();
        offsets.push_back(quint32(out.size()));
        if (!m_containers[i]) {
            out.append(m_out.constData() + begin, end - begin);
            continue;
        }
        qsizetype refs = 0;
        containerCount(m_out, begin, &refs);
        out.append(m_out.constData() + begin, refs - begin);
        for (qsizetype at = refs; at < end; at += 4)
            appendBigEndian(out, readBigEndian(m_out, at, 4), refSize);
    }
    m_offsets.swap(offsets);
    return out;
}

QByteArray StreamWriter::finish(Ref root)
{
    if (root == Failed || root >= m_offsets.size())
        fail(QStringLiteral("the property list has no root"));
    if (!m_error.isEmpty())
        return {};
    const quint64 count = m_offsets.size();
    const int refSize = widthFor(count - 1) < 4 ? widthFor(count - 1) : 4;
    QByteArray out = refSize < 4 ? narrowed(refSize) : std::move(m_out);
    m_out.clear();
    const quint64 tableOffset = quint64(out.size());
    const int offsetSize = widthFor(m_offsets.empty() ? 0 : m_offsets.back());
    out.reserve(out.size() + qsizetype(count) * offsetSize + 32);
    for (quint32 offset : m_offsets)
        appendBigEndian(out, offset, offsetSize);
    out.append(QByteArray(6, '\0'));
    out.append(char(offsetSize));
    out.append(char(refSize));
    appendBigEndian(out, count, 8);
    appendBigEndian(out, root, 8);
    appendBigEndian(out, tableOffset, 8);
    m_offsets.clear();
    m_containers.clear();
    m_slots.clear();
    return out;
}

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
