#include "FWDArchiveComposition.h"

#include "foundation/PropertyListWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

namespace {

quint64 readBigEndian(const uchar* p, int size)
{
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

quint64 saturatingAdd(quint64 a, quint64 b)
{
    return a > std::numeric_limits<quint64>::max() - b ? std::numeric_limits<quint64>::max() : a + b;
}

// A short ASCII string leaf as the writer stores it.
QByteArray asciiLeaf(const char* text)
{
    const QByteArray s(text);
    return char(0x50 | s.size()) + s;
}

// The objects of a binary property list, checked for what the walks below read. Lists beyond 4 GB are
// refused (far beyond any configuration), so that a configuration file's millions of objects cost a few
// bytes each here.
struct Objects {
    const uchar* bytes = nullptr;
    int refSize = 0;
    quint64 count = 0;
    quint64 top = 0;
    quint64 table = 0;
    std::vector<quint32> offset;
    std::vector<quint32> length;  // up to the next object (the writer lays them out one after the other);
                                  // only when asked for
    std::vector<uchar> header;    // containers: the bytes of their marker and count, before the references
    std::vector<quint32> refCount; // 0 for a leaf; keys and values for a dictionary
    std::vector<uchar> type;       // the marker's upper half

    bool parse(const QByteArray& data, bool withLengths)
    {
        bytes = reinterpret_cast<const uchar*>(data.constData());
        const quint64 size = quint64(data.size());
        if (size < 8 + 32 || !data.startsWith("bplist00"))
            return false;
        const uchar* trailer = bytes + size - 32;
        const int offsetSize = trailer[6];
        refSize = trailer[7];
        count = readBigEndian(trailer + 8, 8);
        top = readBigEndian(trailer + 16, 8);
        table = readBigEndian(trailer + 24, 8);
        if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || top >= count)
            return false;
        if (table < 8 || table > size - 32 || count > (size - 32 - table) / quint64(offsetSize)
            || table > std::numeric_limits<quint32>::max())
            return false;
        offset.resize(count);
        header.assign(count, 0);
        refCount.assign(count, 0);
        type.resize(count);
        for (quint64 i = 0; i < count; ++i) {
            const quint64 at = readBigEndian(bytes + table + i * quint64(offsetSize), offsetSize);
            if (at < 8 || at >= table)
                return false;
            offset[i] = quint32(at);
            const uchar marker = bytes[offset[i]];
            type[i] = marker >> 4;
            if (type[i] != 0xA && type[i] != 0xC && type[i] != 0xD)
                continue;
            quint64 n = marker & 0xF;
            quint64 pos = offset[i] + 1;
            if (n == 0xF) {
                if (pos >= table || (bytes[pos] >> 4) != 0x1 || (bytes[pos] & 0xF) > 3)
                    return false;
                const int w = 1 << (bytes[pos] & 0xF);
                if (pos + 1 + quint64(w) > table)
                    return false;
                n = readBigEndian(bytes + pos + 1, w);
                pos += 1 + quint64(w);
            }
            const quint64 perEntry = type[i] == 0xD ? 2 : 1;
            if (n > (table - pos) / (perEntry * quint64(refSize)) || n * perEntry > std::numeric_limits<quint32>::max())
                return false;
            header[i] = uchar(pos - offset[i]);
            refCount[i] = quint32(n * perEntry);
        }
        if (!withLengths)
            return true;
        std::vector<quint64> order(count);
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](quint64 a, quint64 b) { return offset[a] < offset[b]; });
        length.assign(count, 0);
        for (quint64 k = 0; k < count; ++k)
            length[order[k]] = quint32((k + 1 < count ? offset[order[k + 1]] : table) - offset[order[k]]);
        for (quint64 i = 0; i < count; ++i)
            if (quint64(refCount[i]) * quint64(refSize) > length[i])
                return false; // references that overlap the next object
        return true;
    }

    // The child reference i of a container (checked against the count by the caller).
    quint64 child(quint64 object, quint32 i) const
    {
        return readBigEndian(bytes + offset[object] + header[object] + quint64(i) * quint64(refSize), refSize);
    }
    bool isString(quint64 object) const { return type[object] == 0x5 || type[object] == 0x6; }
    // A string leaf's bytes, marker included (empty when it does not fit before the offset table).
    QByteArray stringLeaf(quint64 object) const
    {
        const quint64 start = offset[object];
        quint64 n = bytes[start] & 0xF;
        quint64 pos = start + 1;
        if (n == 0xF) {
            if (pos >= table || (bytes[pos] >> 4) != 0x1 || (bytes[pos] & 0xF) > 3)
                return {};
            const int w = 1 << (bytes[pos] & 0xF);
            if (pos + 1 + quint64(w) > table)
                return {};
            n = readBigEndian(bytes + pos + 1, w);
            pos += 1 + quint64(w);
        }
        const quint64 unit = type[object] == 0x6 ? 2 : 1;
        if (n > (table - pos) / unit)
            return {};
        return QByteArray(reinterpret_cast<const char*>(bytes + start), qsizetype(pos + n * unit - start));
    }
    // Whether a string leaf is these bytes (marker included), read in place.
    bool isLeaf(quint64 object, const QByteArray& encoded) const
    {
        return quint64(encoded.size()) <= table - offset[object]
            && std::memcmp(bytes + offset[object], encoded.constData(), size_t(encoded.size())) == 0;
    }
    // The value under a key of a dictionary, or `count` when it has none.
    quint64 valueForKey(quint64 dictionary, const QByteArray& key) const
    {
        if (type[dictionary] != 0xD)
            return count;
        const quint32 n = refCount[dictionary] / 2;
        for (quint32 i = 0; i < n; ++i) {
            const quint64 k = child(dictionary, i);
            if (k < count && isLeaf(k, key)) {
                const quint64 v = child(dictionary, n + i);
                return v < count ? v : count;
            }
        }
        return count;
    }
};

} // namespace

std::optional<FWDArchiveComposition> FWDArchiveComposition::ofBinaryPropertyList(const QByteArray& data,
                                                                                 std::optional<Joining> joining,
                                                                                 Vocabulary* vocabulary)
{
    Objects o;
    if (!o.parse(data, joining.has_value()))
        return std::nullopt;
    const quint64 count = o.count;

    // The values a reader counts from the top object, shared ones as often as they are referenced:
    // depth first, each object's count kept once it is known; a reference back into the path is a cycle.
    // Counts beyond 32 bits are held at their largest: far beyond any limit.
    std::vector<quint32> expanded(count, 0);
    std::vector<uchar> state(count, 0); // 0 new, 1 on the path, 2 done
    struct Frame {
        quint64 index;
        quint32 next;
        quint64 sum;
    };
    std::vector<Frame> stack{{o.top, 0, 1}};
    state[o.top] = 1;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == o.refCount[frame.index]) {
            expanded[frame.index] = quint32(std::min<quint64>(frame.sum, std::numeric_limits<quint32>::max()));
            state[frame.index] = 2;
            const quint64 done = expanded[frame.index];
            stack.pop_back();
            if (!stack.empty())
                stack.back().sum = saturatingAdd(stack.back().sum, done);
            continue;
        }
        const quint64 child = o.child(frame.index, frame.next);
        ++frame.next;
        if (child >= count || state[child] == 1)
            return std::nullopt;
        if (state[child] == 2) {
            frame.sum = saturatingAdd(frame.sum, expanded[child]);
            continue;
        }
        if (o.refCount[child] == 0) {
            state[child] = 2;
            expanded[child] = 1;
            frame.sum = saturatingAdd(frame.sum, 1);
            continue;
        }
        state[child] = 1;
        stack.push_back({child, 0, 1});
    }

    // Keys, and the class entries of a keyed archive ({"$classname": name, "$classes": [names]}).
    std::vector<bool> isKey(count, false);
    for (quint64 i = 0; i < count; ++i)
        if (o.type[i] == 0xD)
            for (quint32 k = 0; k < o.refCount[i] / 2; ++k)
                if (const quint64 key = o.child(i, k); key < count)
                    isKey[key] = true;
    const QByteArray classNameKey = asciiLeaf("$classname");
    const QByteArray classesKey = asciiLeaf("$classes");
    auto classNameOf = [&](quint64 entry) -> quint64 {
        const quint64 name = o.valueForKey(entry, classNameKey);
        return name < count && o.isString(name) ? name : count;
    };
    if (vocabulary) {
        for (quint64 i = 0; i < count; ++i) {
            if (isKey[i] && o.isString(i))
                vocabulary->strings.insert(o.stringLeaf(i));
            const quint64 name = classNameOf(i);
            if (name == count)
                continue;
            vocabulary->classes.insert(o.stringLeaf(name));
            vocabulary->strings.insert(o.stringLeaf(name));
            const quint64 chain = o.valueForKey(i, classesKey);
            if (chain < count && o.type[chain] == 0xA)
                for (quint32 k = 0; k < o.refCount[chain]; ++k)
                    if (const quint64 s = o.child(chain, k); s < count && o.isString(s))
                        vocabulary->strings.insert(o.stringLeaf(s));
        }
    }

    FWDArchiveComposition c;
    c.values = expanded[o.top];
    if (!joining) {
        for (quint64 i = 0; i < count; ++i)
            c.references += o.refCount[i];
        const quint64 laidOut = o.table - 8;
        if (c.references > laidOut / quint64(o.refSize))
            return std::nullopt;
        c.objects = count;
        c.body = laidOut - c.references * quint64(o.refSize);
        return c;
    }

    // A part joining a larger archive: what that archive holds already is left out, the references of the
    // archive's object list to left-out class entries and the UIDs naming them included.
    std::vector<bool> left(count, false);
    quint64 leftReferences = 0;
    if (const FWDArchiveComposition::Vocabulary* known = joining->known) {
        // Equal leaves are stored once: a string the archive holds adds nothing.
        for (quint64 i = 0; i < count; ++i)
            if (o.isString(i) && known->strings.contains(o.stringLeaf(i)))
                left[i] = true;
        QSet<quint64> leftPositions; // of entries in $objects
        const quint64 list = o.valueForKey(o.top, asciiLeaf("$objects"));
        if (list < count && o.type[list] == 0xA) {
            for (quint32 p = 0; p < o.refCount[list]; ++p) {
                const quint64 entry = o.child(list, p);
                if (entry >= count)
                    continue;
                const quint64 name = classNameOf(entry);
                if (name == count || !known->classes.contains(o.stringLeaf(name)))
                    continue;
                // A class the archive has an entry for: the entry (one per class) and its list of names.
                left[entry] = true;
                const quint64 chain = o.valueForKey(entry, classesKey);
                if (chain < count && o.type[chain] == 0xA)
                    left[chain] = true;
                leftPositions.insert(p);
                ++leftReferences;
            }
        }
        for (quint64 i = 0; i < count; ++i)
            if (o.type[i] == 0x8) {
                const int width = (o.bytes[o.offset[i]] & 0xF) + 1;
                if (width <= 8 && o.length[i] >= quint64(1 + width)
                    && leftPositions.contains(readBigEndian(o.bytes + o.offset[i] + 1, width)))
                    left[i] = true;
            }
    }
    for (quint64 i = 0; i < count; ++i) {
        if (left[i])
            continue;
        ++c.objects;
        c.references += o.refCount[i];
        const quint64 own = o.length[i] - quint64(o.refCount[i]) * quint64(o.refSize);
        if (o.type[i] == 0x8) {
            ++c.archiveReferences;
            c.body += 1; // the marker; the payload counts at the archive's width
        } else {
            c.body += own;
        }
    }
    c.references -= std::min(c.references, leftReferences);
    return c;
}

std::optional<FWDArchiveComposition::Measured> FWDArchiveComposition::Measured::of(const QByteArray& archive)
{
    Measured measured;
    const std::optional<FWDArchiveComposition> c =
        FWDArchiveComposition::ofBinaryPropertyList(archive, std::nullopt, &measured.vocabulary);
    if (!c)
        return std::nullopt;
    measured.composition = *c;
    return measured;
}

quint64 FWDArchiveComposition::propertyListBytes() const
{
    const int refSize = NS::PropertyListWriter::widthFor(objects > 0 ? objects - 1 : 0);
    const quint64 beforeTable = 8 + body + archiveReferences * quint64(refSize) + references * quint64(refSize);
    return beforeTable + objects * quint64(NS::PropertyListWriter::widthFor(beforeTable)) + 32;
}

FWDArchiveComposition& FWDArchiveComposition::operator+=(const FWDArchiveComposition& other)
{
    objects = saturatingAdd(objects, other.objects);
    references = saturatingAdd(references, other.references);
    body = saturatingAdd(body, other.body);
    values = saturatingAdd(values, other.values);
    archiveReferences = saturatingAdd(archiveReferences, other.archiveReferences);
    return *this;
}
