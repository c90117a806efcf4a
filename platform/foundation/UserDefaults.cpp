#include "foundation/UserDefaults.h"
#include "foundation/Bundle.h"
#include "foundation/DurableFile.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Null.h"
#include "foundation/Number.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace NS {

namespace {

std::mutex& standardMutex()
{
    static std::mutex m;
    return m;
}
Ref<UserDefaults>& standardInstance()
{
    static Ref<UserDefaults> instance;
    return instance;
}
QString& domainOverride()
{
    static QString name;
    return name;
}
QString programDomain() // caller holds standardMutex()
{
    if (!domainOverride().isEmpty())
        return domainOverride();
    if (Ref<Bundle> main = Bundle::mainBundle()) {
        const QString identifier = main->bundleIdentifier();
        if (!identifier.isEmpty())
            return identifier;
    }
    return QString::fromLocal8Bit(program_invocation_short_name);
}

bool isValidDomainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

std::atomic<bool>& argumentsLocked()
{
    static std::atomic<bool> locked{false};
    return locked;
}

QStringList commandLine()
{
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList args;
    for (const QByteArray& part : file.readAll().split('\0'))
        args.append(QString::fromLocal8Bit(part));
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    return args;
}


} // namespace

NS_DEFINE_CLASS(UserDefaults, 0)

// --- shared instance and names --------------------------------------------------------------------------------

Ref<UserDefaults> UserDefaults::standardUserDefaults()
{
    std::lock_guard guard(standardMutex());
    Ref<UserDefaults>& instance = standardInstance();
    if (!instance)
        instance = make<UserDefaults>(programDomain());
    return instance;
}

void UserDefaults::resetStandardUserDefaults()
{
    Ref<UserDefaults> old;
    {
        std::lock_guard guard(standardMutex());
        old = std::move(standardInstance());
    }
    if (old)
        old->synchronize();
}

QString UserDefaults::defaultDomainName()
{
    std::lock_guard guard(standardMutex());
    return programDomain();
}

void UserDefaults::setDefaultDomainName(const QString& name)
{
    std::lock_guard guard(standardMutex());
    domainOverride() = name;
}

QString UserDefaults::pathForPersistentDomain(const QString& domainName)
{
    if (!isValidDomainName(domainName))
        return {};
    const QString file = domainName == GlobalDomain ? QStringLiteral(".GlobalPreferences") : domainName;
    return Paths::homeDirectory() + QStringLiteral("/Library/Preferences/") + file + QStringLiteral(".plist");
}

QVariantMap UserDefaults::argumentDomainFromArguments(const QStringList& arguments)
{
    QVariantMap domain;
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg.size() < 2 || !arg.startsWith(QLatin1Char('-')))
            continue;
        const QString& text = arguments[i + 1];
        QVariant value = PropertyList::read(text.toUtf8());
        domain.insert(arg.mid(1), value.isValid() ? value : QVariant(text));
        ++i;
    }
    return domain;
}

void UserDefaults::lockArgumentDomain() { argumentsLocked().store(true); }

bool UserDefaults::argumentDomainIsLocked() { return argumentsLocked().load(); }

// --- construction ---------------------------------------------------------------------------------------------

UserDefaults::UserDefaults() : UserDefaults(defaultDomainName()) {}

UserDefaults::UserDefaults(const QString& suiteName, bool withArguments) : m_domain(suiteName)
{
    if (!isValidDomainName(m_domain))
        Log(QStringLiteral("UserDefaults: the domain name \"%@\" cannot be stored; its values are kept in memory"),
            m_domain);
    m_volatile.insert(ArgumentDomain, withArguments && !argumentDomainIsLocked()
                                          ? argumentDomainFromArguments(commandLine())
                                          : QVariantMap());
    m_volatile.insert(RegistrationDomain, QVariantMap());
}

UserDefaults::~UserDefaults() = default;

// --- domains --------------------------------------------------------------------------------------------------

UserDefaults::Domain& UserDefaults::persistent(const QString& name) const
{
    Domain& domain = m_persistent[name];
    if (domain.loaded)
        return domain;
    domain.loaded = true;
    domain.values.clear();
    const QString path = pathForPersistentDomain(name);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return domain;
    QString error;
    QVariant value = PropertyList::readFile(path, &error);
    if (value.metaType().id() == QMetaType::QVariantMap) {
        domain.values = value.toMap();
        return domain;
    }
    if (error.isEmpty())
        error = QStringLiteral("not a dictionary");
    // The damaged file is kept beside its place, as the daemon keeps configuration files it cannot decode,
    // so that nothing the user had is lost; the domain starts empty in a new file.
    const QString kept = keepFileAside(path, QStringLiteral("invalid"));
    if (kept.isEmpty()) {
        Log(QStringLiteral("UserDefaults: the preferences file %@ is damaged (%@) and cannot be kept aside (%@); its "
                           "values are kept in memory"),
            path, error, QString::fromLocal8Bit(std::strerror(errno)));
        domain.damaged = true;
        return domain;
    }
    Log(QStringLiteral("UserDefaults: the preferences file %@ is damaged (%@); it is kept as %@ and replaced by an "
                       "empty one"),
        path, error, kept);
    domain.values.clear();
    domain.dirty = true;
    writeDomain(name, domain);
    return domain;
}

bool UserDefaults::writeDomain(const QString& name, Domain& domain) const
{
    const QString path = pathForPersistentDomain(name);
    if (path.isEmpty())
        return false;
    QString error;
    if (domain.damaged) {
        error = QStringLiteral("the damaged file there could not be kept aside");
    } else if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        error = QStringLiteral("cannot make the folder");
    } else if (PropertyList::writeFile(path, domain.values, PropertyList::Format::Binary, &error)) {
        domain.dirty = false;
        return true;
    }
    Log(QStringLiteral("UserDefaults: cannot write the preferences file %@: %@"), path, error);
    domain.dirty = true;
    return false;
}

QStringList UserDefaults::searchList() const
{
    // Locked, the argument domain leaves the list: what an object made before the lock read stays unread.
    QStringList list;
    if (!argumentDomainIsLocked())
        list.append(ArgumentDomain);
    list.append(m_domain);
    for (const QString& suite : m_suites)
        if (!list.contains(suite))
            list.append(suite);
    if (!list.contains(GlobalDomain))
        list.append(GlobalDomain);
    list.append(RegistrationDomain);
    return list;
}

void UserDefaults::addSuiteNamed(const QString& suiteName)
{
    std::lock_guard guard(m_mutex);
    if (!m_suites.contains(suiteName) && suiteName != m_domain)
        m_suites.append(suiteName);
}

void UserDefaults::removeSuiteNamed(const QString& suiteName)
{
    std::lock_guard guard(m_mutex);
    m_suites.removeAll(suiteName);
}

QVariantMap UserDefaults::persistentDomainForName(const QString& domainName) const
{
    if (!isValidDomainName(domainName)) {
        Log(QStringLiteral("UserDefaults: refused the domain name \"%@\""), domainName);
        return {};
    }
    std::lock_guard guard(m_mutex);
    if (m_persistent.contains(domainName))
        return persistent(domainName).values;
    // Another program's domain: read fresh, not cached.
    const QString path = pathForPersistentDomain(domainName);
    if (!QFileInfo::exists(path))
        return {};
    QString error;
    QVariant value = PropertyList::readFile(path, &error);
    if (value.metaType().id() != QMetaType::QVariantMap) {
        Log(QStringLiteral("UserDefaults: the preferences file %@ is damaged (%@)"), path,
            error.isEmpty() ? QStringLiteral("not a dictionary") : error);
        return {};
    }
    return value.toMap();
}

bool UserDefaults::setPersistentDomain(const QVariantMap& domain, const QString& domainName)
{
    if (!isValidDomainName(domainName)) {
        Log(QStringLiteral("UserDefaults: refused the domain name \"%@\""), domainName);
        return false;
    }
    if (!PropertyList::isPropertyList(domain))
        throw Exception(InvalidArgumentException,
                        QStringLiteral("Attempt to set a non-property-list object as the persistent domain %1")
                            .arg(domainName));
    QStringList keys;
    {
        std::lock_guard guard(m_mutex);
        if (searchList().contains(domainName)) {
            keys = persistent(domainName).values.keys();
            for (const QString& k : domain.keys())
                if (!keys.contains(k))
                    keys.append(k);
        }
    }
    return changed(keys, [&] {
        Domain& d = m_persistent[domainName];
        d.loaded = true;
        d.values = domain;
        return writeDomain(domainName, d);
    });
}

bool UserDefaults::removePersistentDomainForName(const QString& domainName)
{
    if (!isValidDomainName(domainName)) {
        Log(QStringLiteral("UserDefaults: refused the domain name \"%@\""), domainName);
        return false;
    }
    QStringList keys;
    {
        std::lock_guard guard(m_mutex);
        if (searchList().contains(domainName))
            keys = persistent(domainName).values.keys();
    }
    return changed(keys, [&] {
        Domain& d = m_persistent[domainName];
        d.loaded = true;
        d.values.clear();
        d.dirty = false;
        const QString path = pathForPersistentDomain(domainName);
        if (QFile::exists(path) && !QFile::remove(path)) {
            Log(QStringLiteral("UserDefaults: cannot remove the preferences file %@"), path);
            return false;
        }
        return true;
    });
}

QStringList UserDefaults::persistentDomainNames() const
{
    QDir dir(Paths::homeDirectory() + QStringLiteral("/Library/Preferences"));
    QStringList names;
    for (const QString& file : dir.entryList({QStringLiteral("*.plist")}, QDir::Files | QDir::Hidden)) {
        const QString name = file.chopped(6);
        names.append(name == QLatin1String(".GlobalPreferences") ? GlobalDomain : name);
    }
    return names;
}

QVariantMap UserDefaults::volatileDomainForName(const QString& domainName) const
{
    if (domainName == ArgumentDomain && argumentDomainIsLocked())
        return {};
    std::lock_guard guard(m_mutex);
    return m_volatile.value(domainName);
}

void UserDefaults::setVolatileDomain(const QVariantMap& domain, const QString& domainName)
{
    if (domainName == ArgumentDomain && argumentDomainIsLocked()) {
        Log(QStringLiteral("UserDefaults: the argument domain is locked in this program; its new values are ignored"));
        return;
    }
    std::lock_guard guard(m_mutex);
    m_volatile.insert(domainName, domain);
}

void UserDefaults::removeVolatileDomainForName(const QString& domainName)
{
    std::lock_guard guard(m_mutex);
    if (domainName == ArgumentDomain || domainName == RegistrationDomain)
        m_volatile.insert(domainName, QVariantMap());
    else
        m_volatile.remove(domainName);
}

// --- reading --------------------------------------------------------------------------------------------------

QVariant UserDefaults::objectForKey(const QString& key) const
{
    std::lock_guard guard(m_mutex);
    for (const QString& name : searchList()) {
        const QVariantMap* values = nullptr;
        auto v = m_volatile.constFind(name);
        if (v != m_volatile.constEnd())
            values = &*v;
        else if (isValidDomainName(name))
            values = &persistent(name).values;
        else
            values = &m_persistent[name].values; // kept in memory only
        auto it = values->constFind(key);
        if (it != values->constEnd())
            return *it;
    }
    return {};
}

QString UserDefaults::stringForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    if (isString(v))
        return v.toString();
    if (isNumber(v))
        return stringValue(v);
    return {};
}

bool UserDefaults::boolForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return (isNumber(v) || isString(v)) && boolValue(v);
}

qint64 UserDefaults::integerForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return isNumber(v) || isString(v) ? integerValue(v) : 0;
}

float UserDefaults::floatForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return isNumber(v) || isString(v) ? floatValue(v) : 0.0f;
}

double UserDefaults::doubleForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return isNumber(v) || isString(v) ? doubleValue(v) : 0.0;
}

QVariantList UserDefaults::arrayForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return v.metaType().id() == QMetaType::QVariantList ? v.toList() : QVariantList();
}

QVariantMap UserDefaults::dictionaryForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return v.metaType().id() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QByteArray UserDefaults::dataForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return v.metaType().id() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

QStringList UserDefaults::stringArrayForKey(const QString& key) const
{
    QStringList out;
    for (const QVariant& e : arrayForKey(key)) {
        if (!isString(e))
            return {};
        out.append(e.toString());
    }
    return out;
}

QVariantMap UserDefaults::dictionaryRepresentation() const
{
    std::lock_guard guard(m_mutex);
    QVariantMap merged;
    const QStringList list = searchList();
    for (auto name = list.rbegin(); name != list.rend(); ++name) {
        const QVariantMap values = m_volatile.contains(*name) ? m_volatile.value(*name)
                                   : isValidDomainName(*name) ? persistent(*name).values
                                                              : m_persistent[*name].values;
        for (auto it = values.begin(); it != values.end(); ++it)
            merged.insert(it.key(), it.value());
    }
    return merged;
}

// --- writing --------------------------------------------------------------------------------------------------

bool UserDefaults::changed(const QStringList& keys, const std::function<bool()>& change)
{
    for (const QString& key : keys)
        if (hasObservers() && automaticallyNotifiesObserversForKey(key))
            willChangeValueForKey(key);
    bool result;
    {
        std::lock_guard guard(m_mutex);
        result = change();
    }
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
        if (hasObservers() && automaticallyNotifiesObserversForKey(*key))
            didChangeValueForKey(*key);
    if (ObjectRef self = weak_from_this().lock())
        NotificationCenter::defaultCenter().post(UserDefaultsDidChangeNotification, self);
    else
        NotificationCenter::defaultCenter().post(UserDefaultsDidChangeNotification, static_cast<const Object*>(this));
    return result;
}

bool UserDefaults::setObject(const QVariant& value, const QString& key)
{
    if (!value.isValid())
        return removeObject(key);
    if (!PropertyList::isPropertyList(value))
        throw Exception(InvalidArgumentException,
                        QStringLiteral("Attempt to insert non-property list object %1 for key %2")
                            .arg(QString::fromLatin1(value.typeName()), key));
    return changed({key}, [&] {
        const bool stored = isValidDomainName(m_domain);
        Domain& d = stored ? persistent(m_domain) : m_persistent[m_domain];
        d.values.insert(key, value);
        return stored ? writeDomain(m_domain, d) : true;
    });
}

bool UserDefaults::removeObject(const QString& key)
{
    return changed({key}, [&] {
        const bool stored = isValidDomainName(m_domain);
        Domain& d = stored ? persistent(m_domain) : m_persistent[m_domain];
        if (!d.values.remove(key))
            return true;
        return stored ? writeDomain(m_domain, d) : true;
    });
}

void UserDefaults::registerDefaults(const QVariantMap& registrationDictionary)
{
    changed(registrationDictionary.keys(), [&] {
        QVariantMap& reg = m_volatile[RegistrationDomain];
        for (auto it = registrationDictionary.begin(); it != registrationDictionary.end(); ++it)
            reg.insert(it.key(), it.value());
        return true;
    });
}

bool UserDefaults::synchronize()
{
    std::lock_guard guard(m_mutex);
    bool ok = true;
    for (auto it = m_persistent.begin(); it != m_persistent.end(); ++it) {
        if (!isValidDomainName(it.key()))
            continue;
        if (it->dirty)
            ok &= writeDomain(it.key(), *it);
        else
            it->loaded = false; // read again on next use
    }
    return ok;
}

// --- key-value coding -----------------------------------------------------------------------------------------

QVariant UserDefaults::valueForKey(const QString& key) const { return objectForKey(key); }

void UserDefaults::setValueForKey(const QVariant& value, const QString& key) { setObject(value, key); }

} // namespace NS
