#include "foundation/KeyedUnarchiver.h"
#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/Null.h"
#include "foundation/PropertyList.h"
#include "foundation/PropertyListReader.h"
#include "foundation/Range.h"
#include "foundation/Set.h"

#include <cmath>
#include <limits>

namespace NS {

namespace {

bool isUID(const QVariant& v) { return v.metaType() == QMetaType::fromType<PropertyListUID>(); }

bool isInteger(const QVariant& v)
{
    const int t = v.metaType().id();
    return t == QMetaType::LongLong || t == QMetaType::ULongLong;
}

bool isScalar(const QVariant& v)
{
    const int t = v.metaType().id();
    return isInteger(v) || t == QMetaType::Double || t == QMetaType::Bool;
}

QString describeType(const QVariant& v)
{
    if (isUID(v))
        return QStringLiteral("object reference");
    switch (v.metaType().id()) {
    case QMetaType::QString:
        return QStringLiteral("string");
    case QMetaType::QByteArray:
        return QStringLiteral("data");
    case QMetaType::Bool:
        return QStringLiteral("boolean");
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return QStringLiteral("integer");
    case QMetaType::Double:
        return QStringLiteral("real");
    case QMetaType::QVariantList:
        return QStringLiteral("array");
    case QMetaType::QVariantMap:
        return QStringLiteral("dictionary");
    default:
        return QString::fromLatin1(v.typeName());
    }
}

// Scope guards for the dictionary stack and the nesting depth.
struct Nesting {
    std::vector<const QVariantMap*>& stack;
    Nesting(std::vector<const QVariantMap*>& s, const QVariantMap* dict) : stack(s) { stack.push_back(dict); }
    ~Nesting() { stack.pop_back(); }
};
struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
};

} // namespace

KeyedUnarchiver::KeyedUnarchiver(const QByteArray& data, QList<const ClassInfo*> allowedClasses, Limits limits)
    : m_allowed(std::move(allowedClasses)), m_limits(limits)
{
    auto invalid = [&](const QString& why) { m_error = QStringLiteral("not a valid keyed archive: %1").arg(why); };
    if (data.size() > m_limits.maxTotalSize) {
        invalid(QStringLiteral("larger than %1 bytes").arg(m_limits.maxTotalSize));
        return;
    }
    QString error;
    const PropertyList::ReadLimits readLimits{m_limits.maxTotalSize, m_limits.maxPropertyListValues};
    QVariant archiver, version, top, objects;
    if (data.startsWith("bplist00")) {
        // A binary list is read one object at a time as the archive's objects are decoded: what it holds is
        // never all converted at once (for a large archive, many times the size of the objects made).
        if (!PropertyList::fitsReadLimits(data, readLimits, &error)) {
            invalid(error);
            return;
        }
        m_parts = std::make_unique<PropertyListReader::BinaryParts>(data, m_limits.maxPropertyListValues);
        const auto entries = m_parts->isValid() ? m_parts->dictionaryReferences(m_parts->top()) : std::nullopt;
        if (!entries) {
            invalid(m_parts->isValid() ? QStringLiteral("the top level is not a dictionary") : m_parts->error());
            return;
        }
        for (const auto& [name, reference] : *entries) {
            QVariant* field = name == QLatin1String("$archiver") ? &archiver
                              : name == QLatin1String("$version") ? &version
                              : name == QLatin1String("$top")     ? &top
                                                                  : nullptr;
            if (field) {
                *field = m_parts->value(reference);
                if (!field->isValid()) {
                    invalid(m_parts->error());
                    return;
                }
            } else if (name == QLatin1String("$objects")) {
                if (auto references = m_parts->arrayReferences(reference)) {
                    m_objectReferences = std::move(*references);
                    objects = QVariantList(); // stands for the list, read object by object
                }
            }
        }
    } else {
        const QVariant plist = PropertyList::read(data, &error, nullptr, readLimits);
        if (!plist.isValid()) {
            invalid(error);
            return;
        }
        if (plist.metaType().id() != QMetaType::QVariantMap) {
            invalid(QStringLiteral("the top level is not a dictionary"));
            return;
        }
        const QVariantMap archive = plist.toMap();
        archiver = archive.value(QStringLiteral("$archiver"));
        version = archive.value(QStringLiteral("$version"));
        top = archive.value(QStringLiteral("$top"));
        objects = archive.value(QStringLiteral("$objects"));
    }
    if (archiver.metaType().id() != QMetaType::QString || archiver.toString() != QLatin1String("NSKeyedArchiver")) {
        invalid(QStringLiteral("missing or unknown $archiver"));
        return;
    }
    if (!isInteger(version) || version.toLongLong() != 100000) {
        invalid(QStringLiteral("unsupported $version"));
        return;
    }
    if (top.metaType().id() != QMetaType::QVariantMap || objects.metaType().id() != QMetaType::QVariantList) {
        invalid(QStringLiteral("missing $top or $objects"));
        return;
    }
    m_top = top.toMap();
    m_objects = objects.toList();
    m_objectCount = m_parts ? qsizetype(m_objectReferences.size()) : m_objects.size();
    if (m_objectCount == 0 || m_objectCount > m_limits.maxObjects) {
        invalid(QStringLiteral("%1 objects (at most %2 allowed)").arg(m_objectCount).arg(m_limits.maxObjects));
        return;
    }
    m_decoded.resize(size_t(m_objectCount));
    m_inProgress.resize(size_t(m_objectCount), false);
    m_classes.resize(size_t(m_objectCount));
    m_valid = true;
}

KeyedUnarchiver::~KeyedUnarchiver() = default;

QVariant KeyedUnarchiver::entry(quint64 uid) const
{
    if (!m_parts)
        return m_objects.at(qsizetype(uid));
    QVariant value = m_parts->value(m_objectReferences[size_t(uid)]);
    if (!value.isValid())
        raiseMalformed(QStringLiteral("object %1: %2").arg(uid).arg(m_parts->error()));
    return value;
}

QVariant KeyedUnarchiver::unarchivedObjectOfClasses(const QList<const ClassInfo*>& classes, const QByteArray& data,
                                                    QString* error, Limits limits, ClassSubstitution substitution)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return QVariant();
    };
    KeyedUnarchiver unarchiver(data, classes, limits);
    if (!unarchiver.isValid())
        return fail(unarchiver.error());
    unarchiver.setCannotDecodeObjectOfClassName(std::move(substitution));
    if (!unarchiver.containsValueForKey(QStringLiteral("root")))
        return fail(QStringLiteral("the archive has no root object"));
    try {
        QVariant root = unarchiver.decodeObject(QStringLiteral("root"));
        if (!root.isValid())
            return fail(QStringLiteral("the root object decoded to nil"));
        return root;
    } catch (const Exception& e) {
        return fail(e.name() + QStringLiteral(": ") + e.reason());
    } catch (const std::exception& e) {
        return fail(QString::fromLocal8Bit(e.what()));
    }
}

void KeyedUnarchiver::raiseMalformed(const QString& reason) const
{
    Exception::raise(InvalidUnarchiveOperationException, reason);
}

const QVariantMap& KeyedUnarchiver::current() const
{
    if (!m_valid)
        raiseMalformed(m_error);
    return m_stack.empty() ? m_top : *m_stack.back();
}

QVariant KeyedUnarchiver::valueForKey(const QString& key) const { return current().value(key); }

bool KeyedUnarchiver::containsValueForKey(const QString& key) const { return current().contains(key); }

QVariant KeyedUnarchiver::decodeObject(const QString& key)
{
    const QVariant v = valueForKey(key);
    if (!v.isValid())
        return {};
    if (!isUID(v))
        raiseMalformed(QStringLiteral("value for key '%1' is a %2, not an object reference").arg(key, describeType(v)));
    return decodeUID(v.value<PropertyListUID>().value, key);
}

bool KeyedUnarchiver::decodeBool(const QString& key)
{
    const QVariant v = valueForKey(key);
    if (!v.isValid())
        return false;
    if (!isScalar(v))
        raiseMalformed(QStringLiteral("value for key '%1' is a %2, not a boolean").arg(key, describeType(v)));
    return v.metaType().id() == QMetaType::Double ? v.toDouble() != 0.0 : v.toULongLong() != 0;
}

qint32 KeyedUnarchiver::decodeInt32(const QString& key)
{
    const QVariant v = valueForKey(key);
    if (!v.isValid())
        return 0;
    if (!isScalar(v))
        raiseMalformed(QStringLiteral("value for key '%1' is a %2, not a number").arg(key, describeType(v)));
    double asDouble = v.toDouble();
    bool fits = v.metaType().id() == QMetaType::ULongLong
                    ? v.toULongLong() <= quint64(std::numeric_limits<qint32>::max())
                    : (asDouble >= double(std::numeric_limits<qint32>::min()) &&
                       asDouble <= double(std::numeric_limits<qint32>::max()));
    if (!fits)
        Exception::raise(RangeException,
                         QStringLiteral("value (%1) for key (%2) too large to fit in 32-bit integer")
                             .arg(v.toString(), key));
    return v.metaType().id() == QMetaType::Double ? qint32(asDouble) : qint32(v.toLongLong());
}

qint64 KeyedUnarchiver::decodeInt64(const QString& key)
{
    const QVariant v = valueForKey(key);
    if (!v.isValid())
        return 0;
    if (!isScalar(v))
        raiseMalformed(QStringLiteral("value for key '%1' is a %2, not a number").arg(key, describeType(v)));
    if (v.metaType().id() == QMetaType::Double) {
        const double d = v.toDouble();
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            Exception::raise(RangeException,
                             QStringLiteral("value (%1) for key (%2) too large to fit in 64-bit integer").arg(d).arg(key));
        return qint64(d);
    }
    return qint64(v.toULongLong()); // unsigned values keep their bits
}

double KeyedUnarchiver::decodeDouble(const QString& key)
{
    const QVariant v = valueForKey(key);
    if (!v.isValid())
        return 0.0;
    if (!isScalar(v))
        raiseMalformed(QStringLiteral("value for key '%1' is a %2, not a number").arg(key, describeType(v)));
    if (v.metaType().id() == QMetaType::ULongLong)
        return double(v.toULongLong());
    return v.toDouble();
}

QByteArray KeyedUnarchiver::decodeBytes(const QString& key)
{
    const QVariant v = valueForKey(key);
    if (!v.isValid())
        return {};
    if (v.metaType().id() != QMetaType::QByteArray)
        raiseMalformed(QStringLiteral("value for key '%1' is a %2, not data").arg(key, describeType(v)));
    return v.toByteArray();
}

QVariant KeyedUnarchiver::decodeUID(quint64 uid, const QString& key)
{
    if (uid >= quint64(m_objectCount))
        raiseMalformed(QStringLiteral("object reference %1 for key '%2' is out of range").arg(uid).arg(key));
    if (uid == 0)
        return {};
    const size_t index = size_t(uid);
    if (m_decoded[index])
        return *m_decoded[index];
    if (m_inProgress[index])
        raiseMalformed(QStringLiteral("collection for key '%1' contains itself").arg(key));

    const QVariant entry = this->entry(uid);
    switch (entry.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        m_decoded[index] = entry; // read once, shared by every object that names it
        return entry;
    case QMetaType::QVariantMap:
        break;
    default:
        if (entry.metaType() == QMetaType::fromType<Date>()) {
            m_decoded[index] = entry;
            return entry;
        }
        raiseMalformed(QStringLiteral("object %1 for key '%2' is a %3").arg(uid).arg(key, describeType(entry)));
    }
    if (m_depth >= m_limits.maxDepth)
        raiseMalformed(QStringLiteral("archive nested deeper than %1 levels").arg(m_limits.maxDepth));
    const QVariantMap dict = entry.toMap();
    Depth depth(m_depth);
    m_inProgress[index] = true;
    try {
        QVariant result = decodeEntry(uid, dict, key);
        m_inProgress[index] = false;
        m_decoded[index] = result;
        return result;
    } catch (...) {
        m_inProgress[index] = false;
        throw;
    }
}

const KeyedUnarchiver::ClassEntry& KeyedUnarchiver::classEntry(const QVariant& classRef)
{
    if (!isUID(classRef))
        raiseMalformed(QStringLiteral("object without a class reference"));
    const quint64 uid = classRef.value<PropertyListUID>().value;
    if (uid == 0 || uid >= quint64(m_objectCount))
        raiseMalformed(QStringLiteral("class reference %1 is out of range").arg(uid));
    auto& cached = m_classes[size_t(uid)];
    if (cached)
        return *cached;
    const QVariant entry = this->entry(uid);
    if (entry.metaType().id() != QMetaType::QVariantMap)
        raiseMalformed(QStringLiteral("class entry %1 is not a dictionary").arg(uid));
    const QVariantMap info = entry.toMap();
    const QVariant name = info.value(QStringLiteral("$classname"));
    if (name.metaType().id() != QMetaType::QString || name.toString().isEmpty())
        raiseMalformed(QStringLiteral("class entry %1 has no class name").arg(uid));
    ClassEntry result{name.toString(), {}};
    const QVariant classes = info.value(QStringLiteral("$classes"));
    if (classes.isValid()) {
        if (classes.metaType().id() != QMetaType::QVariantList)
            raiseMalformed(QStringLiteral("class entry %1 has a malformed class list").arg(uid));
        for (const QVariant& c : classes.toList()) {
            if (c.metaType().id() != QMetaType::QString)
                raiseMalformed(QStringLiteral("class entry %1 has a malformed class list").arg(uid));
            result.classNames << c.toString();
        }
    }
    if (result.classNames.isEmpty())
        result.classNames << result.name;
    cached = std::move(result);
    return *cached;
}

QVariantList KeyedUnarchiver::uidList(const QVariantMap& dict, const QString& name, const QString& className) const
{
    const QVariant v = dict.value(name);
    if (v.metaType().id() != QMetaType::QVariantList)
        raiseMalformed(QStringLiteral("%1 without a valid '%2' list").arg(className, name));
    const QVariantList list = v.toList();
    for (const QVariant& item : list)
        if (!isUID(item))
            raiseMalformed(QStringLiteral("%1 '%2' holds a %3, not an object reference")
                               .arg(className, name, describeType(item)));
    return list;
}

QVariant KeyedUnarchiver::decodeEntry(quint64 uid, const QVariantMap& dict, const QString& key)
{
    const ClassEntry& cls = classEntry(dict.value(QStringLiteral("$class")));
    const QString name = cls.name;

    if (name == QLatin1String("NSArray") || name == QLatin1String("NSMutableArray")) {
        QVariantList result;
        for (const QVariant& ref : uidList(dict, QStringLiteral("NS.objects"), name)) {
            QVariant item = decodeUID(ref.value<PropertyListUID>().value, key);
            if (!item.isValid())
                raiseMalformed(QStringLiteral("array for key '%1' holds nil").arg(key));
            result.append(item);
        }
        return result;
    }
    if (name == QLatin1String("NSSet") || name == QLatin1String("NSMutableSet")) {
        QVariantList items;
        for (const QVariant& ref : uidList(dict, QStringLiteral("NS.objects"), name)) {
            QVariant item = decodeUID(ref.value<PropertyListUID>().value, key);
            if (!item.isValid())
                raiseMalformed(QStringLiteral("set for key '%1' holds nil").arg(key));
            items.append(item);
        }
        return wrap(make<Set>(items));
    }
    if (name == QLatin1String("NSDictionary") || name == QLatin1String("NSMutableDictionary")) {
        const QVariantList keys = uidList(dict, QStringLiteral("NS.keys"), name);
        const QVariantList objects = uidList(dict, QStringLiteral("NS.objects"), name);
        if (keys.size() != objects.size())
            raiseMalformed(QStringLiteral("dictionary for key '%1' has %2 keys and %3 values")
                               .arg(key).arg(keys.size()).arg(objects.size()));
        QVariantMap result;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QVariant k = decodeUID(keys[i].value<PropertyListUID>().value, key);
            if (k.metaType().id() != QMetaType::QString)
                raiseMalformed(QStringLiteral("dictionary for key '%1' has a key that is not a string").arg(key));
            const QVariant v = decodeUID(objects[i].value<PropertyListUID>().value, key);
            if (!v.isValid())
                raiseMalformed(QStringLiteral("dictionary for key '%1' holds nil").arg(key));
            result.insert(k.toString(), v);
        }
        return result;
    }
    if (name == QLatin1String("NSDate")) {
        const QVariant t = dict.value(QStringLiteral("NS.time"));
        if (!isScalar(t) || t.metaType().id() == QMetaType::Bool)
            raiseMalformed(QStringLiteral("date for key '%1' without a valid time").arg(key));
        const double seconds = t.metaType().id() == QMetaType::ULongLong ? double(t.toULongLong()) : t.toDouble();
        if (!Date::isValidTimeInterval(seconds))
            raiseMalformed(QStringLiteral("date for key '%1' is out of range (%2)").arg(key).arg(seconds));
        return QVariant::fromValue(Date(seconds));
    }
    if (name == QLatin1String("NSString") || name == QLatin1String("NSMutableString")) {
        const QVariant s = dict.value(QStringLiteral("NS.string"));
        if (s.metaType().id() != QMetaType::QString)
            raiseMalformed(QStringLiteral("string for key '%1' without text").arg(key));
        return s;
    }
    if (name == QLatin1String("NSData") || name == QLatin1String("NSMutableData")) {
        // The platform stores the bytes of mutable data under "NS.data", as an inline data value or as a
        // reference to one; ours are under "NS.bytes".
        QVariant d = dict.value(QStringLiteral("NS.bytes"));
        if (!d.isValid())
            d = dict.value(QStringLiteral("NS.data"));
        if (isUID(d))
            d = decodeUID(d.value<PropertyListUID>().value, key);
        if (d.metaType().id() != QMetaType::QByteArray)
            raiseMalformed(QStringLiteral("data for key '%1' without bytes").arg(key));
        return d;
    }
    if (name == QLatin1String("NSValue")) {
        // Only the range form: "NS.special" 4, the location and length as numbers (references to integer
        // entries, or inline integers).
        const QVariant special = dict.value(QStringLiteral("NS.special"));
        if (!isInteger(special) || special.toLongLong() != 4)
            raiseMalformed(QStringLiteral("value for key '%1' is not a range value").arg(key));
        auto field = [&](const char* name) -> quint64 {
            QVariant v = dict.value(QLatin1String(name));
            if (isUID(v))
                v = decodeUID(v.value<PropertyListUID>().value, key);
            if (!isInteger(v) || (v.metaType().id() == QMetaType::LongLong && v.toLongLong() < 0))
                raiseMalformed(QStringLiteral("range value for key '%1' without a valid %2").arg(key, QLatin1String(name)));
            return v.toULongLong();
        };
        return QVariant::fromValue(Range{field("NS.rangeval.location"), field("NS.rangeval.length")});
    }
    return decodeInstance(uid, cls, dict, key);
}

bool KeyedUnarchiver::isAllowed(const ClassInfo& cls) const
{
    if (cls.isSubclassOf(Null::classInfo()))
        return true;
    for (const ClassInfo* allowed : m_allowed)
        if (allowed && cls.isSubclassOf(*allowed))
            return true;
    return false;
}

QVariant KeyedUnarchiver::decodeInstance(quint64 uid, const ClassEntry& entry, const QVariantMap& dict,
                                         const QString& key)
{
    const ClassInfo* cls = ClassRegistry::classNamed(entry.name);
    if (!cls && m_substitution)
        cls = m_substitution(entry.name, entry.classNames);
    if (!cls)
        raiseMalformed(QStringLiteral("cannot decode object of class (%1) for key (%2); the class is not known")
                           .arg(entry.name, key));
    if (!isAllowed(*cls)) {
        QStringList names;
        for (const ClassInfo* allowed : m_allowed)
            if (allowed)
                names << allowed->name;
        raiseMalformed(QStringLiteral("value for key '%1' was of unexpected class '%2'. Allowed classes are '{(%3)}'.")
                           .arg(key, cls->name, names.join(QStringLiteral(", "))));
    }
    if (++m_instances > m_limits.maxObjects)
        raiseMalformed(QStringLiteral("more than %1 objects").arg(m_limits.maxObjects));
    ObjectRef object = cls->factory ? cls->factory() : ObjectRef();
    if (!object)
        raiseMalformed(QStringLiteral("class %1 cannot be instantiated").arg(cls->name));

    // Registered before initWithCoder, so that references back to it (cycles) resolve to it.
    m_decoded[size_t(uid)] = wrap(object);
    bool ok = false;
    {
        Nesting nesting(m_stack, &dict);
        try {
            ok = object->initWithCoder(*this);
        } catch (...) {
            m_decoded[size_t(uid)].reset();
            throw;
        }
    }
    if (!ok) {
        m_decoded[size_t(uid)] = QVariant();
        return {};
    }
    const QVariant result = wrap(object->awakeAfterUsingCoder(*this));
    m_decoded[size_t(uid)] = result;
    return result;
}

} // namespace NS
