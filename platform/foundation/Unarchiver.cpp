#include "foundation/Unarchiver.h"
#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/Null.h"
#include "foundation/Set.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <limits>

namespace NS {

namespace {

struct DepthGuard {
    int& depth;
    const bool counts;
    DepthGuard(int& d, bool c) : depth(d), counts(c) { depth += counts ? 1 : 0; }
    ~DepthGuard() { depth -= counts ? 1 : 0; }
};

double doubleFromBits(quint64 bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

QString tagName(quint8 tag)
{
    if (tag >= 0x20 && tag < 0x7f)
        return QStringLiteral("'%1'").arg(QChar(tag));
    return QStringLiteral("0x%1").arg(tag, 2, 16, QLatin1Char('0'));
}

} // namespace

Unarchiver::Unarchiver(const QByteArray& data, Limits limits) : m_data(data), m_limits(limits) {}

Unarchiver::~Unarchiver() = default;

QVariant Unarchiver::unarchiveObjectWithData(const QByteArray& data, QString* error)
{
    if (error)
        error->clear();
    try {
        Unarchiver unarchiver(data);
        return unarchiver.decodeObject();
    } catch (const Exception& e) {
        if (error)
            *error = e.name() + QStringLiteral(": ") + e.reason();
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    }
    return {};
}

QVariant Unarchiver::unarchivedObjectOfClasses(const QList<const ClassInfo*>& classes, const QByteArray& data,
                                               QString* error)
{
    if (error)
        error->clear();
    try {
        Unarchiver unarchiver(data);
        unarchiver.setAllowedClasses(classes);
        return unarchiver.decodeObject();
    } catch (const Exception& e) {
        if (error)
            *error = e.name() + QStringLiteral(": ") + e.reason();
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    }
    return {};
}

void Unarchiver::raiseMalformed(const QString& reason) const
{
    Exception::raise(InvalidUnarchiveOperationException, reason);
}

// --- Primitives -----------------------------------------------------------------------------------------------

quint8 Unarchiver::readByte()
{
    if (m_data.size() > m_limits.maxTotalSize)
        raiseMalformed(QStringLiteral("stream larger than %1 bytes").arg(m_limits.maxTotalSize));
    if (m_pos >= m_data.size())
        raiseMalformed(QStringLiteral("unexpected end of stream at byte %1").arg(m_pos));
    return quint8(m_data.at(m_pos++));
}

quint8 Unarchiver::peekByte() const
{
    if (m_pos >= m_data.size())
        raiseMalformed(QStringLiteral("unexpected end of stream at byte %1").arg(m_pos));
    return quint8(m_data.at(m_pos));
}

QByteArray Unarchiver::readRaw(qsizetype length)
{
    if (length < 0 || length > m_data.size() - m_pos)
        raiseMalformed(QStringLiteral("%1 bytes asked at byte %2, %3 left").arg(length).arg(m_pos).arg(m_data.size() - m_pos));
    QByteArray out = m_data.mid(m_pos, length);
    m_pos += length;
    return out;
}

quint32 Unarchiver::readUInt32()
{
    const QByteArray raw = readRaw(4);
    return qFromLittleEndian<quint32>(raw.constData());
}

quint64 Unarchiver::readUInt64()
{
    const QByteArray raw = readRaw(8);
    return qFromLittleEndian<quint64>(raw.constData());
}

QString Unarchiver::readString()
{
    const quint32 length = readUInt32();
    return QString::fromUtf8(readRaw(qsizetype(length)));
}

void Unarchiver::expectTag(char tag, const char* what)
{
    const qsizetype at = m_pos;
    const quint8 found = readByte();
    if (found != quint8(tag))
        raiseMalformed(QStringLiteral("expected %1 (%2) at byte %3, found %4")
                           .arg(QString::fromLatin1(what), tagName(quint8(tag)))
                           .arg(at)
                           .arg(tagName(found)));
}

// --- Typed values ---------------------------------------------------------------------------------------------

qint8 Unarchiver::decodeChar()
{
    expectTag('c', "char");
    return qint8(readByte());
}

qint32 Unarchiver::decodeInt32()
{
    expectTag('i', "int32");
    return qint32(readUInt32());
}

quint32 Unarchiver::decodeUInt32()
{
    expectTag('I', "uint32");
    return readUInt32();
}

qint64 Unarchiver::decodeInt64()
{
    expectTag('q', "int64");
    return qint64(readUInt64());
}

quint64 Unarchiver::decodeUInt64()
{
    expectTag('Q', "uint64");
    return readUInt64();
}

double Unarchiver::decodeDouble()
{
    expectTag('d', "double");
    return doubleFromBits(readUInt64());
}

QByteArray Unarchiver::decodeData()
{
    expectTag('D', "data");
    const quint32 length = readUInt32();
    return readRaw(qsizetype(length));
}

QVariant Unarchiver::decodeObject()
{
    expectTag('@', "object");
    return readValue();
}

qint64 Unarchiver::versionForClassName(const QString& className) const
{
    return m_versions.value(className, std::numeric_limits<qint64>::max());
}

QVariant Unarchiver::readValue()
{
    const qsizetype at = m_pos;
    const quint8 kind = readByte();
    if (++m_values > m_limits.maxObjects)
        raiseMalformed(QStringLiteral("more than %1 values").arg(m_limits.maxObjects));
    // Collections and objects nest; the encoder limits them the same way.
    if (kind == 'A' || kind == 'M' || kind == 'O') {
        if (m_depth >= m_limits.maxDepth)
            raiseMalformed(QStringLiteral("stream nested deeper than %1 levels").arg(m_limits.maxDepth));
    }
    DepthGuard depth(m_depth, kind == 'A' || kind == 'M' || kind == 'O');
    switch (kind) {
    case '0':
        return {};
    case 'N':
        return null();
    case 's':
        return readString();
    case 'b': {
        const quint8 b = readByte();
        if (b > 1)
            raiseMalformed(QStringLiteral("malformed boolean at byte %1").arg(at));
        return QVariant(b == 1);
    }
    case 'q':
        return QVariant::fromValue(qint64(readUInt64()));
    case 'Q':
        return QVariant::fromValue(readUInt64());
    case 'd':
        return QVariant(doubleFromBits(readUInt64()));
    case 'D': {
        const quint32 length = readUInt32();
        return readRaw(qsizetype(length));
    }
    case 'T': {
        const double t = doubleFromBits(readUInt64());
        if (!Date::isValidTimeInterval(t))
            raiseMalformed(QStringLiteral("date %1 out of range at byte %2").arg(t).arg(at));
        return QVariant::fromValue(Date(t));
    }
    case 'A': {
        const quint32 count = readUInt32();
        if (qsizetype(count) > m_data.size() - m_pos) // every value takes at least one byte
            raiseMalformed(QStringLiteral("array of %1 values at byte %2 exceeds the stream").arg(count).arg(at));
        QVariantList list;
        list.reserve(qsizetype(std::min<quint32>(count, 4096)));
        for (quint32 i = 0; i < count; ++i)
            list.append(readValue());
        return list;
    }
    case 'M': {
        const quint32 count = readUInt32();
        if (qsizetype(count) > (m_data.size() - m_pos) / 5) // a key length and a value kind at least
            raiseMalformed(QStringLiteral("dictionary of %1 values at byte %2 exceeds the stream").arg(count).arg(at));
        QVariantMap map;
        for (quint32 i = 0; i < count; ++i) {
            const QString key = readString();
            map.insert(key, readValue());
        }
        return map;
    }
    case 'O':
        return wrap(decodeObjectReference());
    default:
        raiseMalformed(QStringLiteral("unknown value kind %1 at byte %2").arg(tagName(kind)).arg(at));
    }
}

// --- Objects --------------------------------------------------------------------------------------------------

ObjectRef Unarchiver::decodeObjectReference()
{
    const qsizetype at = m_pos;
    const quint8 mark = readByte();
    switch (mark) {
    case 'z':
        return {};
    case 'r': {
        const quint32 index = readUInt32();
        if (index >= m_objects.size())
            raiseMalformed(QStringLiteral("object reference %1 at byte %2 is out of range").arg(index).arg(at));
        return m_objects[index];
    }
    case 'n':
        return decodeObjectInline();
    default:
        raiseMalformed(QStringLiteral("malformed object reference %1 at byte %2").arg(tagName(mark)).arg(at));
    }
}

bool Unarchiver::isAllowed(const ClassInfo& cls) const
{
    // The null marker and sets (collections, like arrays) are always allowed; their elements are checked.
    if (!m_allowed || cls.isSubclassOf(Null::classInfo()) || cls.isSubclassOf(Set::classInfo()))
        return true;
    for (const ClassInfo* allowed : *m_allowed)
        if (allowed && cls.isSubclassOf(*allowed))
            return true;
    return false;
}

ObjectRef Unarchiver::decodeObjectInline()
{
    const qsizetype at = m_pos;
    const ClassInfo* cls = readClass(0);
    if (!cls)
        raiseMalformed(QStringLiteral("object without a class at byte %1").arg(at));
    if (!isAllowed(*cls))
        raiseMalformed(QStringLiteral("object of class %1 at byte %2 is not allowed here").arg(cls->name).arg(at));
    if (qsizetype(m_objects.size()) >= m_limits.maxObjects)
        raiseMalformed(QStringLiteral("more than %1 objects").arg(m_limits.maxObjects));
    ObjectRef object = cls->factory ? cls->factory() : ObjectRef();
    if (!object)
        raiseMalformed(QStringLiteral("class %1 cannot be instantiated").arg(cls->name));

    // Registered before initWithCoder, so that back references (cycles) resolve to it.
    const size_t index = m_objects.size();
    m_objects.push_back(object);
    const bool ok = object->initWithCoder(*this);
    expectTag('E', "the end of an object");
    if (!ok) {
        m_objects[index] = nullptr;
        return {};
    }
    ObjectRef result = object->awakeAfterUsingCoder(*this);
    m_objects[index] = result;
    return result;
}

// Answers the class to instantiate; raises for a class the registry does not know. Superclasses only record
// their versions: they need not be known here.
const ClassInfo* Unarchiver::readClass(int chainDepth)
{
    const qsizetype at = m_pos;
    const quint8 mark = readByte();
    switch (mark) {
    case '0':
        return nullptr;
    case 'k': {
        const quint32 index = readUInt32();
        if (index >= m_classes.size())
            raiseMalformed(QStringLiteral("class reference %1 at byte %2 is out of range").arg(index).arg(at));
        if (!m_classes[index] && chainDepth == 0)
            raiseMalformed(QStringLiteral("cannot decode an object of a class this program does not know (byte %1)").arg(at));
        return m_classes[index];
    }
    case 'K': {
        if (chainDepth >= m_limits.maxDepth)
            raiseMalformed(QStringLiteral("class chain longer than %1 at byte %2").arg(m_limits.maxDepth).arg(at));
        const QString name = readString();
        const qint32 version = qint32(readUInt32());
        if (m_versions.contains(name))
            raiseMalformed(QStringLiteral("class %1 described twice at byte %2").arg(name).arg(at));
        const ClassInfo* cls = ClassRegistry::classNamed(name);
        m_classes.push_back(cls);
        m_versions.insert(name, version);
        readClass(chainDepth + 1); // the superclass chain, for versionForClassName
        if (!cls && chainDepth == 0)
            raiseMalformed(QStringLiteral("cannot decode an object of class %1: the class is not known").arg(name));
        return cls;
    }
    default:
        raiseMalformed(QStringLiteral("malformed class record %1 at byte %2").arg(tagName(mark)).arg(at));
    }
}

} // namespace NS
