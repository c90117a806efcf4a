#include "foundation/KeyedArchiver.h"
#include "foundation/Range.h"
#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/PropertyList.h"
#include "foundation/PropertyListWriter.h"
#include "foundation/Set.h"

#include <limits>

namespace NS {

namespace {

QVariant uidValue(quint64 uid) { return QVariant::fromValue(PropertyListUID{uid}); }

// An entry of $objects whose dictionary is not written yet.
constexpr quint32 kPendingEntry = PropertyListWriter::StreamWriter::Failed;

[[noreturn]] void raiseKeyedArchive(const QString& reason)
{
    Exception::raise(InvalidArchiveOperationException, reason);
}

} // namespace

KeyedArchiver::KeyedArchiver() : m_writer(std::make_unique<PropertyListWriter::StreamWriter>())
{
    appendEntry(QStringLiteral("$null"));
    m_stack.emplace_back();
    m_owners.push_back(-1);
}

KeyedArchiver::~KeyedArchiver() = default;

QByteArray KeyedArchiver::archivedDataWithRootObject(const QVariant& root, QString* error)
{
    try {
        KeyedArchiver archiver;
        archiver.encodeObject(root, QStringLiteral("root"));
        QByteArray data = archiver.finishEncoding();
        if (data.isEmpty() && error)
            *error = QStringLiteral("the archive could not be written");
        return data;
    } catch (const Exception& e) {
        if (error)
            *error = e.name() + QStringLiteral(": ") + e.reason();
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    }
    return {};
}

QByteArray KeyedArchiver::finishEncoding()
{
    if (m_finished)
        raiseKeyedArchive(QStringLiteral("finishEncoding called twice"));
    m_finished = true;
    // Conditional references to objects that were encoded after all now point to them; the others stay nil.
    for (const Conditional& c : m_conditionals) {
        auto it = m_objectUIDs.constFind(c.object.get());
        if (it == m_objectUIDs.cend())
            continue;
        if (c.owner < 0)
            m_stack.front().insert(c.key, uidValue(it.value()));
        else
            m_deferred[c.owner].insert(c.key, uidValue(it.value()));
    }
    m_conditionals.clear();
    for (auto it = m_deferred.cbegin(); it != m_deferred.cend(); ++it)
        m_entries[size_t(it.key())] = written(m_writer->value(it.value()));
    m_deferred.clear();
    for (quint32 entry : m_entries)
        if (entry == kPendingEntry)
            raiseKeyedArchive(QStringLiteral("an object of the archive was never completed"));
    // {"$archiver", "$objects", "$top", "$version"}, the keys in their sorted order.
    const std::vector<quint32> keys = {
        written(m_writer->string(QStringLiteral("$archiver"))), written(m_writer->string(QStringLiteral("$objects"))),
        written(m_writer->string(QStringLiteral("$top"))), written(m_writer->string(QStringLiteral("$version")))};
    const std::vector<quint32> values = {written(m_writer->string(QStringLiteral("NSKeyedArchiver"))),
                                         written(m_writer->array(m_entries)),
                                         written(m_writer->value(m_stack.front())),
                                         written(m_writer->value(qint64(100000)))};
    std::vector<quint32>().swap(m_entries);
    QByteArray data = m_writer->finish(written(m_writer->dictionary(keys, values)));
    if (data.isEmpty())
        raiseKeyedArchive(QStringLiteral("cannot write the archive: %1").arg(m_writer->error()));
    return data;
}

quint32 KeyedArchiver::written(quint32 object)
{
    if (object == PropertyListWriter::StreamWriter::Failed)
        raiseKeyedArchive(QStringLiteral("cannot write the archive: %1").arg(m_writer->error()));
    return object;
}

void KeyedArchiver::setValue(const QString& key, const QVariant& value)
{
    if (m_finished)
        raiseKeyedArchive(QStringLiteral("encoding after finishEncoding"));
    m_stack.back().insert(key, value);
}

void KeyedArchiver::encodeObject(const QVariant& value, const QString& key)
{
    if (m_finished)
        raiseKeyedArchive(QStringLiteral("encoding after finishEncoding"));
    setValue(key, uidValue(encodeValue(value)));
}

void KeyedArchiver::encodeConditionalObject(const QVariant& value, const QString& key)
{
    if (m_finished)
        raiseKeyedArchive(QStringLiteral("encoding after finishEncoding"));
    if (!value.isValid()) {
        setValue(key, uidValue(0));
        return;
    }
    const ObjectRef object = unwrapObject(value);
    if (!object)
        raiseKeyedArchive(QStringLiteral("a conditional reference must be an object (key '%1')").arg(key));
    if (auto it = m_objectUIDs.constFind(object.get()); it != m_objectUIDs.cend()) {
        setValue(key, uidValue(it.value()));
        return;
    }
    setValue(key, uidValue(0));
    m_conditionals.push_back({m_owners.back(), key, object});
    m_conditionalOwners.insert(m_owners.back());
}

void KeyedArchiver::encodeBool(bool value, const QString& key) { setValue(key, value); }
void KeyedArchiver::encodeInt32(qint32 value, const QString& key) { setValue(key, qint64(value)); }
void KeyedArchiver::encodeInt64(qint64 value, const QString& key) { setValue(key, value); }
void KeyedArchiver::encodeDouble(double value, const QString& key) { setValue(key, value); }
void KeyedArchiver::encodeBytes(const QByteArray& value, const QString& key) { setValue(key, value); }

quint64 KeyedArchiver::appendEntry(const QVariant& entry)
{
    m_entries.push_back(written(m_writer->value(entry)));
    return quint64(m_entries.size() - 1);
}

quint64 KeyedArchiver::reserveEntry()
{
    m_entries.push_back(kPendingEntry);
    return quint64(m_entries.size() - 1);
}

void KeyedArchiver::setEntry(quint64 uid, const QVariantMap& dict)
{
    if (m_conditionalOwners.contains(qint64(uid)))
        m_deferred.insert(qint64(uid), dict); // its conditional references are decided at the end
    else
        m_entries[size_t(uid)] = written(m_writer->value(dict));
}

quint64 KeyedArchiver::classUID(const QString& name, const QStringList& chain)
{
    auto it = m_classUIDs.constFind(name);
    if (it != m_classUIDs.cend())
        return it.value();
    QVariantMap info;
    info[QStringLiteral("$classname")] = name;
    info[QStringLiteral("$classes")] = chain;
    quint64 uid = appendEntry(info);
    m_classUIDs.insert(name, uid);
    return uid;
}

// Reserves the entry first so that nested values come after their container, as the platform lays them out.
quint64 KeyedArchiver::encodeContainer(const QString& className, const std::function<void(QVariantMap&)>& fill)
{
    if (m_stack.size() > size_t(MaxEncodingDepth))
        raiseKeyedArchive(QStringLiteral("object graph nested deeper than %1 levels").arg(MaxEncodingDepth));
    const quint64 uid = reserveEntry();
    m_stack.emplace_back(); // counts the nesting; the collection's own keys go to `dict`
    m_owners.push_back(qint64(uid));
    QVariantMap dict;
    try {
        fill(dict);
    } catch (...) {
        m_stack.pop_back();
        m_owners.pop_back();
        throw;
    }
    m_stack.pop_back();
    m_owners.pop_back();
    dict[QStringLiteral("$class")] = uidValue(classUID(className, {className, QStringLiteral("NSObject")}));
    setEntry(uid, dict);
    return uid;
}

quint64 KeyedArchiver::encodeValue(const QVariant& value)
{
    if (!value.isValid())
        return 0;
    if (holdsObject(value))
        return encodeObjectValue(unwrapObject(value));

    switch (value.metaType().id()) {
    case QMetaType::QString: {
        const QString s = value.toString();
        auto it = m_stringUIDs.constFind(s);
        if (it != m_stringUIDs.cend())
            return it.value();
        quint64 uid = appendEntry(s);
        m_stringUIDs.insert(s, uid);
        return uid;
    }
    case QMetaType::Bool:
        return appendEntry(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return appendEntry(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const quint64 v = value.toULongLong();
        return appendEntry(v > quint64(std::numeric_limits<qint64>::max()) ? QVariant::fromValue(v)
                                                                            : QVariant::fromValue(qint64(v)));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return appendEntry(value.toDouble());
    case QMetaType::QByteArray:
        return appendEntry(value.toByteArray());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        return encodeContainer(QStringLiteral("NSArray"), [&](QVariantMap& dict) {
            QVariantList refs;
            refs.reserve(list.size());
            for (const QVariant& item : list) {
                if (!item.isValid())
                    raiseKeyedArchive(QStringLiteral("an array cannot hold nil"));
                refs.append(uidValue(encodeValue(item)));
            }
            dict[QStringLiteral("NS.objects")] = refs;
        });
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        const QVariantMap map = value.toMap();
        return encodeContainer(QStringLiteral("NSDictionary"), [&](QVariantMap& dict) {
            QVariantList keys, objects;
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                if (!it.value().isValid())
                    raiseKeyedArchive(QStringLiteral("a dictionary cannot hold nil (key '%1')").arg(it.key()));
                keys.append(uidValue(encodeValue(it.key())));
                objects.append(uidValue(encodeValue(it.value())));
            }
            dict[QStringLiteral("NS.keys")] = keys;
            dict[QStringLiteral("NS.objects")] = objects;
        });
    }
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<Date>()) {
        const double t = value.value<Date>().timeIntervalSinceReferenceDate();
        return encodeContainer(QStringLiteral("NSDate"),
                               [&](QVariantMap& dict) { dict[QStringLiteral("NS.time")] = t; });
    }
    if (value.metaType() == QMetaType::fromType<Range>()) {
        // The platform's range value: "NS.special" 4 and the two numbers as objects.
        const Range range = value.value<Range>();
        return encodeContainer(QStringLiteral("NSValue"), [&](QVariantMap& dict) {
            dict[QStringLiteral("NS.special")] = qint64(4);
            dict[QStringLiteral("NS.rangeval.location")] = uidValue(encodeValue(QVariant::fromValue(range.location)));
            dict[QStringLiteral("NS.rangeval.length")] = uidValue(encodeValue(QVariant::fromValue(range.length)));
        });
    }
    raiseKeyedArchive(QStringLiteral("cannot archive a value of type %1").arg(QString::fromLatin1(value.typeName())));
}

quint64 KeyedArchiver::encodeObjectValue(const ObjectRef& given)
{
    if (!given)
        return 0;
    if (auto it = m_objectUIDs.constFind(given.get()); it != m_objectUIDs.cend())
        return it.value();
    const ObjectRef original = m_willEncode ? m_willEncode(given) : given;
    if (!original)
        return 0;
    if (original != given) {
        if (auto it = m_objectUIDs.constFind(original.get()); it != m_objectUIDs.cend())
            return it.value();
    }
    ObjectRef object = original->replacementObjectForCoder(*this);
    if (!object)
        return 0;
    if (object != original) {
        if (auto it = m_objectUIDs.constFind(object.get()); it != m_objectUIDs.cend()) {
            m_objectUIDs.insert(original.get(), it.value());
            m_keepAlive.push_back(original);
            return it.value();
        }
    }
    if (m_stack.size() > size_t(MaxEncodingDepth))
        raiseKeyedArchive(QStringLiteral("object graph nested deeper than %1 levels").arg(MaxEncodingDepth));

    // Registered before its keys are encoded, so that a reference back to it (a cycle) finds it.
    const quint64 uid = reserveEntry();
    m_objectUIDs.insert(object.get(), uid);
    m_keepAlive.push_back(object);
    if (original != object) {
        m_objectUIDs.insert(original.get(), uid);
        m_keepAlive.push_back(original);
    }

    const ClassInfo& cls = object->classForCoder();
    m_stack.emplace_back();
    m_owners.push_back(qint64(uid));
    QVariantMap dict;
    try {
        if (const auto* set = dynamic_cast<const Set*>(object.get())) {
            // A set is a collection: its elements as an inline list of references, as arrays have them.
            QVariantList refs;
            const QVariantList objects = set->allObjects();
            refs.reserve(objects.size());
            for (const QVariant& item : objects)
                refs.append(uidValue(encodeValue(item)));
            m_stack.back()[QStringLiteral("NS.objects")] = refs;
        } else {
            object->encodeWithCoder(*this);
        }
    } catch (...) {
        m_stack.pop_back();
        m_owners.pop_back();
        throw;
    }
    dict = std::move(m_stack.back());
    m_stack.pop_back();
    m_owners.pop_back();

    QStringList chain;
    for (const ClassInfo* c = &cls; c; c = c->superclass)
        chain << c->name;
    dict[QStringLiteral("$class")] = uidValue(classUID(cls.name, chain));
    setEntry(uid, dict);
    return uid;
}

} // namespace NS
