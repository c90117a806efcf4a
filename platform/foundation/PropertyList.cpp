#include "foundation/PropertyList.h"
#include "foundation/Date.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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

// --- Structure checks before parsing --------------------------------------------------------------------------
// The parsing library recurses along the nesting and copies every shared object of a binary list once per
// reference, so deep nesting or a few shared arrays referencing each other exhaust the stack or memory. Both
// forms are checked here first.

quint64 readBigEndian(const uchar* p, int size)
{
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

bool checkBinaryStructure(const QByteArray& data, QString* error)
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
    if (objectCount > quint64(PropertyList::MaxElements))
        return fail(QStringLiteral("more than %1 objects").arg(PropertyList::MaxElements));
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

    // Keys must be strings without NUL characters (the library asserts on those).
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
        if (count > (tableOffset - pos) / unit)
            return false;
        for (quint64 i = 0; i < count; ++i) {
            const uchar* c = bytes + pos + i * unit;
            if (c[0] == 0 && (unit == 1 || c[1] == 0))
                return false;
        }
        return true;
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
                if (parent.size > quint64(PropertyList::MaxElements))
                    return fail(QStringLiteral("more than %1 values").arg(PropertyList::MaxElements));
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
        if (current.size > quint64(PropertyList::MaxElements))
            return fail(QStringLiteral("more than %1 values").arg(PropertyList::MaxElements));
    }
    return true;
}

// A lexical pass over XML that counts the nesting of arrays and dictionaries. It skips comments, CDATA,
// processing instructions and declarations; an over-estimate only makes the check stricter.
bool checkXmlStructure(const QByteArray& data, QString* error)
{
    const char* p = data.constData();
    const char* end = p + data.size();
    int level = 0;
    auto startsWith = [&](const char* at, const char* text) {
        size_t n = std::strlen(text);
        return size_t(end - at) >= n && std::memcmp(at, text, n) == 0;
    };
    auto skipPast = [&](const char* from, const char* terminator) -> const char* {
        size_t n = std::strlen(terminator);
        for (const char* q = from; size_t(end - q) >= n; ++q)
            if (std::memcmp(q, terminator, n) == 0)
                return q + n;
        return end;
    };
    while (p < end) {
        const char* lt = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
        if (!lt)
            break;
        if (startsWith(lt, "<!--")) {
            p = skipPast(lt + 4, "-->");
        } else if (startsWith(lt, "<![CDATA[")) {
            p = skipPast(lt + 9, "]]>");
        } else if (startsWith(lt, "<?")) {
            p = skipPast(lt + 2, "?>");
        } else if (startsWith(lt, "<!")) {
            p = skipPast(lt + 2, ">");
        } else {
            const char* gt = static_cast<const char*>(std::memchr(lt, '>', size_t(end - lt)));
            if (!gt)
                break;
            const bool closing = lt[1] == '/';
            const char* name = lt + (closing ? 2 : 1);
            const bool selfClosing = gt[-1] == '/';
            const bool container = startsWith(name, "array") || startsWith(name, "dict");
            if (container && !selfClosing) {
                level += closing ? -1 : 1;
                if (level > PropertyList::MaxDepth) {
                    setError(error, QStringLiteral("malformed XML property list: nested deeper than %1 levels")
                                        .arg(PropertyList::MaxDepth));
                    return false;
                }
            }
            p = gt + 1;
        }
    }
    return true;
}

// --- Conversion from the library's nodes ----------------------------------------------------------------------

// Integers carry a sign flag that the library's accessors do not expose; its XML form shows it.
bool integerIsUnsigned(plist_t node)
{
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    if (!xml)
        return false;
    QByteArray text(xml, int(length));
    plist_to_xml_free(xml);
    int at = text.indexOf("<integer>");
    return at >= 0 && text.size() > at + 9 && text.at(at + 9) != '-';
}

double dateValue(plist_t node)
{
    int32_t sec = 0, usec = 0;
    plist_get_date_val(node, &sec, &usec);
    // The accessor truncates towards zero and answers the fraction without its sign, so a date less than a
    // second before the reference date reads as one after it. The binary form holds the exact value: a
    // one-element array "bplist00" A1 01 33 <big-endian double>.
    if (sec == 0 && usec != 0) {
        PlistPtr array(plist_new_array());
        plist_array_append_item(array.get(), plist_copy(node));
        char* out = nullptr;
        uint32_t length = 0;
        plist_to_bin(array.get(), &out, &length);
        double exact = double(usec) / 1e6;
        if (out && length >= 19 && uchar(out[10]) == 0x33) {
            quint64 bits = readBigEndian(reinterpret_cast<const uchar*>(out) + 11, 8);
            std::memcpy(&exact, &bits, sizeof exact);
        }
        plist_to_bin_free(out);
        return exact;
    }
    const double fraction = std::fabs(double(usec)) / 1e6;
    return sec < 0 ? double(sec) - fraction : double(sec) + fraction;
}

QVariant fromNode(plist_t node, int depth, QString* error)
{
    if (!node) {
        setError(error, QStringLiteral("malformed property list: missing value"));
        return {};
    }
    if (depth > PropertyList::MaxDepth) {
        setError(error, QStringLiteral("malformed property list: nested deeper than %1 levels").arg(PropertyList::MaxDepth));
        return {};
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return QVariant(v != 0);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        if (v > uint64_t(std::numeric_limits<qint64>::max()) && integerIsUnsigned(node))
            return QVariant::fromValue(quint64(v));
        return QVariant::fromValue(qint64(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return QVariant(v);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        return QVariant(QString::fromUtf8(s ? s : "", s ? qsizetype(length) : 0));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* d = plist_get_data_ptr(node, &length);
        return QVariant(QByteArray(d ? d : "", d ? qsizetype(length) : 0));
    }
    case PLIST_DATE:
        return QVariant::fromValue(Date(dateValue(node)));
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return QVariant::fromValue(PropertyListUID{v});
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        list.reserve(qsizetype(n));
        for (uint32_t i = 0; i < n; ++i) {
            QVariant item = fromNode(plist_array_get_item(node, i), depth + 1, error);
            if (!item.isValid())
                return {};
            list.append(item);
        }
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        if (!it) {
            setError(error, QStringLiteral("malformed property list: unreadable dictionary"));
            return {};
        }
        bool ok = true;
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            QVariant item = fromNode(value, depth + 1, error);
            QString keyText = QString::fromUtf8(key ? key : "");
            std::free(key);
            if (!item.isValid()) {
                ok = false;
                break;
            }
            map.insert(keyText, item);
        }
        std::free(it);
        if (!ok)
            return {};
        // The XML form writes a UID as {"CF$UID": n}; read it back as the UID it stands for.
        if (map.size() == 1) {
            const QVariant uid = map.value(QStringLiteral("CF$UID"));
            if (uid.metaType().id() == QMetaType::LongLong && uid.toLongLong() >= 0 &&
                uid.toLongLong() <= std::numeric_limits<quint32>::max())
                return QVariant::fromValue(PropertyListUID{quint64(uid.toLongLong())});
        }
        return map;
    }
    default:
        setError(error, QStringLiteral("malformed property list: value of unknown type"));
        return {};
    }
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
        const double t = value.value<Date>().timeIntervalSinceReferenceDate();
        if (!std::isfinite(t) || t <= double(std::numeric_limits<int32_t>::min()) ||
            t >= double(std::numeric_limits<int32_t>::max()))
            return fail(QStringLiteral("date %1 is outside the range a property list can hold").arg(t));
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

QVariant PropertyList::read(const QByteArray& data, QString* error, Format* format)
{
    if (data.isEmpty()) {
        setError(error, QStringLiteral("empty property list"));
        return {};
    }
    if (data.size() > MaxInputSize) {
        setError(error, QStringLiteral("property list larger than %1 bytes").arg(MaxInputSize));
        return {};
    }
    plist_t root = nullptr;
    if (data.startsWith("bplist")) {
        if (!data.startsWith("bplist00")) {
            setError(error, QStringLiteral("unsupported binary property list version"));
            return {};
        }
        if (!checkBinaryStructure(data, error))
            return {};
        plist_from_bin(data.constData(), uint32_t(data.size()), &root);
        if (format)
            *format = Format::Binary;
    } else {
        if (!checkXmlStructure(data, error))
            return {};
        plist_from_xml(data.constData(), uint32_t(data.size()), &root);
        if (format)
            *format = Format::XML;
    }
    if (!root) {
        setError(error, QStringLiteral("malformed property list"));
        return {};
    }
    PlistPtr guard(root);
    return fromNode(root, 0, error);
}

QByteArray PropertyList::write(const QVariant& plist, Format format, QString* error)
{
    PlistPtr root(toNode(plist, 0, error));
    if (!root)
        return {};
    char* out = nullptr;
    uint32_t length = 0;
    if (format == Format::Binary)
        plist_to_bin(root.get(), &out, &length);
    else
        plist_to_xml(root.get(), &out, &length);
    auto release = [&] { format == Format::Binary ? plist_to_bin_free(out) : plist_to_xml_free(out); };
    if (!out || length == 0) {
        release();
        setError(error, QStringLiteral("could not serialise the property list"));
        return {};
    }
    QByteArray result(out, qsizetype(length));
    release();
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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    if (file.write(data) != data.size() || !file.commit()) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

bool PropertyList::isPropertyList(const QVariant& value)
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
                return v.metaType() == QMetaType::fromType<Date>();
            }
        }
    };
    return Check::run(value, 0);
}

} // namespace NS
