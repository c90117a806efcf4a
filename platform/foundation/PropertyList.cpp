#include "foundation/PropertyList.h"
#include "foundation/Date.h"
#include "foundation/DurableFile.h"
#include "foundation/PropertyListReader.h"
#include "foundation/PropertyListWriter.h"

#include <QFile>
#include <QFileInfo>

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace NS {

namespace {

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// --- Structure check before reading ---------------------------------------------------------------------------
// Consumers walk the values recursively and a binary list can share objects, so a few shared arrays referring
// to each other would expand into an exponential tree. The nesting and the expanded size are bounded here
// before anything is converted.

quint64 readBigEndian(const uchar* p, int size)
{
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

bool checkBinaryStructure(const QByteArray& data, QString* error, qint64 maxElements)
{
    auto fail = [&](const QString& why) {
        setError(error, QStringLiteral("malformed binary property list: %1").arg(why));
        return false;
    };
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const quint64 size = quint64(data.size());
    if (size < 8 + 32)
        return fail(QStringLiteral("too short"));
    const uchar* trailer = bytes + size - 32;
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    const quint64 objectCount = readBigEndian(trailer + 8, 8);
    const quint64 topObject = readBigEndian(trailer + 16, 8);
    const quint64 tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
        return fail(QStringLiteral("bad trailer"));
    if (objectCount == 0 || topObject >= objectCount)
        return fail(QStringLiteral("bad object count"));
    if (objectCount > quint64(maxElements))
        return fail(QStringLiteral("more than %1 objects").arg(maxElements));
    if (tableOffset < 8 || tableOffset > size - 32 || objectCount > (size - 32 - tableOffset) / quint64(offsetSize))
        return fail(QStringLiteral("offset table out of range"));

    auto offsetOf = [&](quint64 index) { return readBigEndian(bytes + tableOffset + index * quint64(offsetSize), offsetSize); };

    // Children of a container: the position of its reference list and the number of references.
    struct Refs {
        quint64 start = 0;
        quint64 count = 0;
        quint64 keys = 0; // the first `keys` references of a dictionary are its keys
    };
    auto refsOf = [&](quint64 index, Refs& refs, bool& ok) -> bool {
        ok = true;
        const quint64 offset = offsetOf(index);
        if (offset < 8 || offset >= tableOffset) {
            ok = false;
            return false;
        }
        const uchar marker = bytes[offset];
        const int type = marker >> 4;
        if (type != 0xA && type != 0xC && type != 0xD)
            return false; // a leaf
        quint64 count = marker & 0xF;
        quint64 pos = offset + 1;
        if (count == 0xF) {
            if (pos >= tableOffset || (bytes[pos] >> 4) != 0x1 || (bytes[pos] & 0xF) > 3) {
                ok = false;
                return false;
            }
            const int n = 1 << (bytes[pos] & 0xF);
            if (pos + 1 + quint64(n) > tableOffset) {
                ok = false;
                return false;
            }
            count = readBigEndian(bytes + pos + 1, n);
            pos += 1 + quint64(n);
        }
        const quint64 perEntry = quint64(refSize) * (type == 0xD ? 2 : 1);
        if (count > (tableOffset - pos) / perEntry) {
            ok = false;
            return false;
        }
        refs.start = pos;
        refs.count = count * (type == 0xD ? 2 : 1);
        refs.keys = type == 0xD ? count : 0;
        return true;
    };

    // Keys must be strings.
    auto checkKey = [&](quint64 index) -> bool {
        const quint64 offset = offsetOf(index);
        if (offset < 8 || offset >= tableOffset)
            return false;
        const uchar marker = bytes[offset];
        const int type = marker >> 4;
        if (type != 0x5 && type != 0x6)
            return false;
        quint64 count = marker & 0xF;
        quint64 pos = offset + 1;
        if (count == 0xF) {
            if (pos >= tableOffset || (bytes[pos] >> 4) != 0x1 || (bytes[pos] & 0xF) > 3)
                return false;
            const int n = 1 << (bytes[pos] & 0xF);
            if (pos + 1 + quint64(n) > tableOffset)
                return false;
            count = readBigEndian(bytes + pos + 1, n);
            pos += 1 + quint64(n);
        }
        const quint64 unit = type == 0x6 ? 2 : 1;
        return count <= (tableOffset - pos) / unit;
    };

    // Iterative depth-first walk with memoised depth and expanded size; a reference back into the current
    // path is a cycle.
    std::vector<uchar> state(objectCount, 0); // 0 new, 1 on the path, 2 done
    std::vector<quint32> depth(objectCount, 0);
    std::vector<quint64> expanded(objectCount, 0);
    struct Frame {
        quint64 index;
        Refs refs;
        quint64 next;
        quint32 depth;
        quint64 size;
    };
    std::vector<Frame> stack;
    auto enter = [&](quint64 index) -> bool {
        Refs refs;
        bool ok = true;
        bool container = refsOf(index, refs, ok);
        if (!ok)
            return fail(QStringLiteral("object %1 out of range").arg(index));
        if (!container) {
            state[index] = 2;
            depth[index] = 1;
            expanded[index] = 1;
            return true;
        }
        if (stack.size() >= size_t(PropertyList::MaxDepth))
            return fail(QStringLiteral("nested deeper than %1 levels").arg(PropertyList::MaxDepth));
        state[index] = 1;
        stack.push_back({index, refs, 0, 0, 1});
        return true;
    };
    if (!enter(topObject))
        return false;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.refs.count) {
            const quint64 index = frame.index;
            state[index] = 2;
            depth[index] = frame.depth + 1;
            expanded[index] = frame.size;
            stack.pop_back();
            if (!stack.empty()) {
                Frame& parent = stack.back();
                parent.depth = std::max(parent.depth, depth[index]);
                parent.size += expanded[index];
                if (parent.size > quint64(maxElements))
                    return fail(QStringLiteral("more than %1 values").arg(maxElements));
            }
            continue;
        }
        const quint64 child = readBigEndian(bytes + frame.refs.start + frame.next * quint64(refSize), refSize);
        const bool isKey = frame.next < frame.refs.keys;
        ++frame.next;
        if (child >= objectCount)
            return fail(QStringLiteral("reference %1 out of range").arg(child));
        if (isKey && !checkKey(child))
            return fail(QStringLiteral("dictionary key %1 is not a valid string").arg(child));
        if (state[child] == 1)
            return fail(QStringLiteral("reference cycle"));
        if (state[child] == 0) {
            if (!enter(child))
                return false;
            if (state[child] == 1)
                continue; // descended; the frame reference above may be stale now
        }
        Frame& current = stack.back();
        if (stack.size() + depth[child] > size_t(PropertyList::MaxDepth))
            return fail(QStringLiteral("nested deeper than %1 levels").arg(PropertyList::MaxDepth));
        current.depth = std::max(current.depth, depth[child]);
        current.size += expanded[child];
        if (current.size > quint64(maxElements))
            return fail(QStringLiteral("more than %1 values").arg(maxElements));
    }
    return true;
}

// --- Conversion to the library's nodes ------------------------------------------------------------------------

plist_t unsignedNode(quint64 v)
{
    if (v <= quint64(std::numeric_limits<qint64>::max()))
        return plist_new_uint(v);
    // The library marks an integer unsigned only when it parses one too large for a signed value.
    QByteArray xml = "<plist><integer>" + QByteArray::number(v) + "</integer></plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
    return node;
}

plist_t toNode(const QVariant& value, int depth, QString* error)
{
    auto fail = [&](const QString& why) -> plist_t {
        setError(error, why);
        return nullptr;
    };
    if (depth > PropertyList::MaxDepth)
        return fail(QStringLiteral("property list nested deeper than %1 levels").arg(PropertyList::MaxDepth));
    const int type = value.metaType().id();
    switch (type) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return unsignedNode(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QString: {
        const QString s = value.toString();
        if (s.contains(QChar(0)))
            return fail(QStringLiteral("a property-list string cannot contain a NUL character"));
        return plist_new_string(s.toUtf8().constData());
    }
    case QMetaType::QByteArray: {
        const QByteArray d = value.toByteArray();
        return plist_new_data(d.constData(), uint64_t(d.size()));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        PlistPtr array(plist_new_array());
        for (const QVariant& item : value.toList()) {
            plist_t node = toNode(item, depth + 1, error);
            if (!node)
                return nullptr;
            plist_array_append_item(array.get(), node);
        }
        return array.release();
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        PlistPtr dict(plist_new_dict());
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it.key().contains(QChar(0)))
                return fail(QStringLiteral("a property-list key cannot contain a NUL character"));
            plist_t node = toNode(it.value(), depth + 1, error);
            if (!node)
                return nullptr;
            plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), node);
        }
        return dict.release();
    }
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<Date>()) {
        double t = 0;
        if (!PropertyListWriter::writtenDate(value, &t, error))
            return nullptr;
        const double whole = std::trunc(t);
        const int32_t usec = int32_t(std::lround((t - whole) * 1e6));
        return plist_new_date(int32_t(whole), usec);
    }
    if (value.metaType() == QMetaType::fromType<PropertyListUID>())
        return plist_new_uid(value.value<PropertyListUID>().value);
    if (!value.isValid())
        return fail(QStringLiteral("nil is not a property-list value"));
    return fail(QStringLiteral("value of type %1 is not a property-list value")
                    .arg(QString::fromLatin1(value.metaType().name())));
}

} // namespace

QVariant PropertyList::read(const QByteArray& data, QString* error, Format* format, ReadLimits limits)
{
    if (data.isEmpty()) {
        setError(error, QStringLiteral("empty property list"));
        return {};
    }
    if (data.size() > limits.maxInputSize) {
        setError(error, QStringLiteral("property list larger than %1 bytes").arg(limits.maxInputSize));
        return {};
    }
    if (data.startsWith("bplist")) {
        if (format)
            *format = Format::Binary;
        if (!data.startsWith("bplist00")) {
            setError(error, QStringLiteral("unsupported binary property list version"));
            return {};
        }
        if (!checkBinaryStructure(data, error, limits.maxElements))
            return {};
        return PropertyListReader::readBinary(data, error, limits.maxElements);
    }
    if (format)
        *format = Format::XML;
    return PropertyListReader::readXml(data, error);
}

bool PropertyList::fitsReadLimits(const QByteArray& data, ReadLimits limits, QString* error)
{
    if (data.size() > limits.maxInputSize) {
        setError(error, QStringLiteral("property list larger than %1 bytes").arg(limits.maxInputSize));
        return false;
    }
    if (data.startsWith("bplist00"))
        return checkBinaryStructure(data, error, limits.maxElements);
    return read(data, error, nullptr, limits).isValid(); // the XML reader counts as it converts
}

QByteArray PropertyList::write(const QVariant& plist, Format format, QString* error)
{
    if (format == Format::Binary)
        return PropertyListWriter::writeBinary(plist, error);
    PlistPtr root(toNode(plist, 0, error));
    if (!root)
        return {};
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &out, &length);
    if (!out || length == 0) {
        plist_to_xml_free(out);
        setError(error, QStringLiteral("could not serialise the property list"));
        return {};
    }
    QByteArray result(out, qsizetype(length));
    plist_to_xml_free(out);
    return result;
}

QVariant PropertyList::readFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
        return {};
    }
    if (file.size() > MaxInputSize) {
        setError(error, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(MaxInputSize));
        return {};
    }
    const QByteArray data = file.read(MaxInputSize + 1);
    QString why;
    QVariant result = read(data, &why);
    if (!result.isValid())
        setError(error, QStringLiteral("%1: %2").arg(path, why));
    return result;
}

bool PropertyList::writeFile(const QString& path, const QVariant& plist, Format format, QString* error)
{
    const QByteArray data = write(plist, format, error);
    if (data.isEmpty())
        return false;
    QString why;
    if (!DurableFile::writeFile(path, data, &why)) {
        setError(error, why);
        return false;
    }
    return true;
}

bool PropertyList::isPropertyList(const QVariant& value) { return NS::isPropertyList(value); }

bool isPropertyList(const QVariant& value)
{
    struct Check {
        static bool run(const QVariant& v, int depth)
        {
            if (depth > PropertyList::MaxDepth)
                return false;
            switch (v.metaType().id()) {
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::Short:
            case QMetaType::SChar:
            case QMetaType::Char:
            case QMetaType::Long:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::UShort:
            case QMetaType::UChar:
            case QMetaType::ULong:
            case QMetaType::ULongLong:
            case QMetaType::Double:
            case QMetaType::Float:
            case QMetaType::QString:
            case QMetaType::QByteArray:
            case QMetaType::QStringList:
                return true;
            case QMetaType::QVariantList:
                for (const QVariant& item : v.toList())
                    if (!run(item, depth + 1))
                        return false;
                return true;
            case QMetaType::QVariantMap:
            case QMetaType::QVariantHash:
                for (const QVariant& item : v.toMap())
                    if (!run(item, depth + 1))
                        return false;
                return true;
            default:
                return v.metaType() == QMetaType::fromType<Date>() && v.value<Date>().isValid();
            }
        }
    };
    return Check::run(value, 0);
}

} // namespace NS
