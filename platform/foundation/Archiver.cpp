#include "foundation/Archiver.h"
#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/Null.h"
#include "foundation/Set.h"

#include <QtEndian>
#include <cstring>

namespace NS {

namespace {

[[noreturn]] void raiseArchive(const QString& reason)
{
    Exception::raise(InvalidArchiveOperationException, reason);
}

struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d)
    {
        if (++depth > Archiver::MaxEncodingDepth) {
            --depth;
            raiseArchive(QStringLiteral("object graph nested deeper than %1 levels").arg(Archiver::MaxEncodingDepth));
        }
    }
    ~DepthGuard() { --depth; }
};

} // namespace

Archiver::Archiver() = default;
Archiver::~Archiver() = default;

QByteArray Archiver::archivedDataWithRootObject(const QVariant& root, QString* error)
{
    try {
        Archiver archiver;
        archiver.encodeObject(root);
        return archiver.archiverData();
    } catch (const Exception& e) {
        if (error)
            *error = e.name() + QStringLiteral(": ") + e.reason();
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    }
    return {};
}

// --- Primitives -----------------------------------------------------------------------------------------------

void Archiver::writeByte(quint8 value) { m_data.append(char(value)); }

void Archiver::writeRaw(const void* bytes, qsizetype length) { m_data.append(static_cast<const char*>(bytes), length); }

void Archiver::writeUInt32(quint32 value)
{
    const quint32 le = qToLittleEndian(value);
    writeRaw(&le, sizeof le);
}

void Archiver::writeUInt64(quint64 value)
{
    const quint64 le = qToLittleEndian(value);
    writeRaw(&le, sizeof le);
}

void Archiver::writeString(const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    writeUInt32(quint32(utf8.size()));
    writeRaw(utf8.constData(), utf8.size());
}

// --- Typed values ---------------------------------------------------------------------------------------------

void Archiver::encodeChar(qint8 value)
{
    writeByte('c');
    writeByte(quint8(value));
}

void Archiver::encodeInt32(qint32 value)
{
    writeByte('i');
    writeUInt32(quint32(value));
}

void Archiver::encodeUInt32(quint32 value)
{
    writeByte('I');
    writeUInt32(value);
}

void Archiver::encodeInt64(qint64 value)
{
    writeByte('q');
    writeUInt64(quint64(value));
}

void Archiver::encodeUInt64(quint64 value)
{
    writeByte('Q');
    writeUInt64(value);
}

void Archiver::encodeDouble(double value)
{
    writeByte('d');
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    writeUInt64(bits);
}

void Archiver::encodeData(const QByteArray& value)
{
    if (quint64(value.size()) > 0xffffffffu)
        raiseArchive(QStringLiteral("data of %1 bytes is too large to encode").arg(value.size()));
    writeByte('D');
    writeUInt32(quint32(value.size()));
    writeRaw(value.constData(), value.size());
}

void Archiver::encodeObject(const QVariant& value)
{
    writeByte('@');
    writeValue(value);
}

// Object values: a kind byte, then the value.
//   '0' nil, 'N' the null marker, 's' string, 'b' bool, 'q' int64, 'Q' uint64, 'd' double, 'D' data, 'T' date (double seconds),
//   'A' array (u32 count, values), 'M' dictionary (u32 count, string key + value each), 'O' object reference.
void Archiver::writeValue(const QVariant& value)
{
    if (!value.isValid()) {
        writeByte('0');
        return;
    }
    if (isNull(value)) {
        writeByte('N');
        return;
    }
    if (holdsObject(value)) {
        ObjectRef object = unwrapObject(value);
        writeByte('O');
        // A set is a collection and travels by value, like arrays: subclasses do not get to send it by
        // reference (its elements still go through encodeObjectReference).
        if (dynamic_cast<const Set*>(object.get()))
            Archiver::encodeObjectReference(object);
        else
            encodeObjectReference(object);
        return;
    }
    auto writeDouble = [this](double d) {
        quint64 bits;
        std::memcpy(&bits, &d, sizeof bits);
        writeUInt64(bits);
    };
    switch (value.metaType().id()) {
    case QMetaType::QString:
        writeByte('s');
        writeString(value.toString());
        return;
    case QMetaType::Bool:
        writeByte('b');
        writeByte(value.toBool() ? 1 : 0);
        return;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
    case QMetaType::Long:
    case QMetaType::LongLong:
        writeByte('q');
        writeUInt64(quint64(value.toLongLong()));
        return;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        writeByte('Q');
        writeUInt64(value.toULongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        writeByte('d');
        writeDouble(value.toDouble());
        return;
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        writeByte('D');
        writeUInt32(quint32(data.size()));
        writeRaw(data.constData(), data.size());
        return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        DepthGuard depth(m_depth);
        const QVariantList list = value.toList();
        writeByte('A');
        writeUInt32(quint32(list.size()));
        for (const QVariant& item : list)
            writeValue(item);
        return;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        DepthGuard depth(m_depth);
        const QVariantMap map = value.toMap();
        writeByte('M');
        writeUInt32(quint32(map.size()));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            writeString(it.key());
            writeValue(it.value());
        }
        return;
    }
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<Date>()) {
        writeByte('T');
        writeDouble(value.value<Date>().timeIntervalSinceReferenceDate());
        return;
    }
    raiseArchive(QStringLiteral("cannot encode a value of type %1").arg(QString::fromLatin1(value.typeName())));
}

// --- Objects --------------------------------------------------------------------------------------------------
// After the 'O' kind: 'z' nil, 'r' + u32 index of an object written before, or 'n' + class + the object's
// encoding + 'E'. Objects are numbered in the order their 'n' records start.

void Archiver::encodeObjectReference(const ObjectRef& original)
{
    if (!original) {
        writeByte('z');
        return;
    }
    if (auto it = m_objectIndexes.constFind(original.get()); it != m_objectIndexes.cend()) {
        writeByte('r');
        writeUInt32(it.value());
        return;
    }
    ObjectRef object = original->replacementObjectForCoder(*this);
    if (!object) {
        writeByte('z');
        return;
    }
    if (auto it = m_objectIndexes.constFind(object.get()); it != m_objectIndexes.cend()) {
        m_objectIndexes.insert(original.get(), it.value());
        m_keepAlive.push_back(original);
        writeByte('r');
        writeUInt32(it.value());
        return;
    }
    if (object != original) {
        // Later encodings of the original find the replacement's record.
        m_objectIndexes.insert(original.get(), m_nextObject);
        m_keepAlive.push_back(original);
    }
    encodeObjectInline(object);
}

void Archiver::encodeObjectInline(const ObjectRef& object)
{
    DepthGuard depth(m_depth);
    const quint32 number = m_nextObject++;
    m_objectIndexes.insert(object.get(), number);
    m_keepAlive.push_back(object);
    writeByte('n');
    writeClass(&object->classForCoder());
    object->encodeWithCoder(*this);
    writeByte('E');
}

// A class: 'k' + u32 index of a class written before, or 'K' + name + int32 version + its superclass (a class,
// or '0' after the root class).
void Archiver::writeClass(const ClassInfo* cls)
{
    if (!cls) {
        writeByte('0');
        return;
    }
    if (auto it = m_classIndexes.constFind(cls->name); it != m_classIndexes.cend()) {
        writeByte('k');
        writeUInt32(it.value());
        return;
    }
    const quint32 index = quint32(m_classIndexes.size());
    m_classIndexes.insert(cls->name, index);
    writeByte('K');
    writeString(cls->name);
    writeUInt32(quint32(qint32(cls->version)));
    writeClass(cls->superclass);
}

} // namespace NS
