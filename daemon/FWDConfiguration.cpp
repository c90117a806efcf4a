#include "FWDConfiguration.h"

#include "FWDConfigurationEnvironment.h"
#include "FWDUserDefaults.h"

#include "FWCodingSupport.h"
#include "FWProfile.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Null.h"
#include "foundation/PropertyList.h"

NS_DEFINE_CLASS_NAMED(FWDConfiguration, "FWDSettings", 301)
NS_DEFINE_CLASS_NAMED(FWDUserConfiguration, "FWDUserSettings", 300)

namespace {

const QString kVersion = QStringLiteral("version");
const QString kConfigVersion = QStringLiteral("configVersion");
const QString kMultiUserDefaults = QStringLiteral("multiUserDefaults");
const QString kGlobalDefaults = QStringLiteral("globalDefaults");
const QString kActiveProfileID = QStringLiteral("activeProfileID");
const QString kModelObjects = QStringLiteral("modelObjects");
const QString kRuleSet = QStringLiteral("ruleSet");
const QString kUserDefaults = QStringLiteral("userDefaults");

std::optional<quint32> parseUserID(const QString& text)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    if (!ok || value > 0xFFFFFFFFull)
        return std::nullopt;
    return quint32(value);
}

// System programs whose imported rules become rules of the system.
const QStringList& systemProgramPaths()
{
    static const QStringList paths{
        QStringLiteral("/System/Library/PrivateFrameworks/ApplePushService.framework/applepushserviced"),
        QStringLiteral("/usr/sbin/mDNSResponder"),
        QStringLiteral("/usr/libexec/opendirectoryd"),
        QStringLiteral("/usr/sbin/notifyd"),
        QStringLiteral("/usr/libexec/configd"),
        QStringLiteral("/usr/libexec/xpchelper"),
        QStringLiteral("/usr/sbin/awacsd"),
        QStringLiteral("/usr/sbin/racoon"),
        QStringLiteral("/usr/sbin/ntp"),
        QStringLiteral("/usr/sbin/httpd"),
        QStringLiteral("/usr/sbin/netbiosd"),
        QStringLiteral("/usr/sbin/ocspd"),
        QStringLiteral("/usr/local/mysql/bin/mysqld"),
        QStringLiteral("/usr/sbin/distnoted"),
        QStringLiteral("/usr/sbin/cupsd"),
    };
    return paths;
}

} // namespace

FWDConfiguration::FWDConfiguration()
{
    FWDMergeFactoryDefaults(m_globalDefaults, std::nullopt);
}

void FWDConfiguration::requireKeyedCoder(const NS::Coder& coder) const
{
    if (!coder.allowsKeyedCoding())
        throw NS::Exception(QStringLiteral("NSInvalidArchiveOperationException"),
                            QStringLiteral("Only supports NSKeyedArchiver coders"));
}

bool FWDConfiguration::addModelObject(const NS::Ref<FWModelObject>& object)
{
    if (!object || !object->modelObjectID())
        return false;
    m_modelObjects.insert(object->modelObjectID()->baseIdentifier(), object);
    return true;
}

QList<NS::Ref<FWModelObject>> FWDConfiguration::storedObjects() const
{
    return m_modelObjects.values();
}

NS::Ref<FWModelObject> FWDConfiguration::objectForBaseIdentifier(quint64 baseIdentifier) const
{
    return m_modelObjects.value(baseIdentifier);
}

void FWDConfiguration::addObjectWithNewIdentifier(const NS::Ref<FWModelObject>& object)
{
    if (!object)
        return;
    bool logged = false;
    for (;;) {
        FWModelObjectIdentifierRef id = FWModelObjectIdentifier::uniqueModelObjectIdentifier();
        if (!m_modelObjects.contains(id->baseIdentifier())) {
            object->setModelObjectID(id);
            m_modelObjects.insert(id->baseIdentifier(), object);
            return;
        }
        if (!logged) {
            NS::Log(QStringLiteral("fresh identifier %llu is in use already, drawing another"), id->baseIdentifier());
            logged = true;
        }
    }
}

void FWDConfiguration::removeStoredObject(const NS::Ref<FWModelObject>& object)
{
    if (object && object->modelObjectID())
        m_modelObjects.remove(object->modelObjectID()->baseIdentifier());
}

QVariantMap& FWDConfiguration::userDefaultsForUserID(quint32 userID)
{
    auto it = m_multiUserDefaults.find(userID);
    if (it == m_multiUserDefaults.end()) {
        QVariantMap defaults;
        FWDMergeFactoryDefaults(defaults, userID);
        it = m_multiUserDefaults.insert(userID, defaults);
    }
    return it.value();
}

void FWDConfiguration::replaceUserDefaults(quint32 userID, const QVariantMap& defaults)
{
    QVariantMap d = defaults;
    FWDMergeFactoryDefaults(d, userID);
    m_multiUserDefaults.insert(userID, d);
}

NS::Ref<FWDConfiguration> FWDConfiguration::snapshotOfStore(const FWDConfigurationStore& store,
                                                            const FWModelObjectIdentifierRef& activeProfileID,
                                                            const QMap<quint32, QVariantMap>& multiUserDefaults)
{
    auto snapshot = NS::make<FWDConfiguration>();
    snapshot->m_configVersion = store.configVersion();
    snapshot->m_multiUserDefaults = multiUserDefaults;
    snapshot->m_globalDefaults = const_cast<FWDConfigurationStore&>(store).globalDefaults();
    if (activeProfileID) {
        auto profile = std::dynamic_pointer_cast<FWProfile>(store.objectForBaseIdentifier(activeProfileID->baseIdentifier()));
        if (profile && !profile->isHidden())
            snapshot->m_activeProfileID = activeProfileID;
    }
    for (const NS::Ref<FWModelObject>& object : store.storedObjects()) {
        if (FWDIsTransient(object.get()))
            continue;
        snapshot->addModelObject(std::static_pointer_cast<FWModelObject>(object->copy()));
    }
    return snapshot;
}

NS::Ref<FWDConfiguration> FWDConfiguration::copyForArchiving() const
{
    return snapshotOfStore(*this, m_activeProfileID, m_multiUserDefaults);
}

QString FWDConfiguration::problemWithStoredRule(const FWRule* rule)
{
    if (rule->direction() != FWRuleDirectionIncoming && rule->direction() != FWRuleDirectionOutgoing)
        return QStringLiteral("direction %1").arg(rule->direction());
    const NS::Range ports = rule->portRange();
    if (ports.length == 0 || ports.location > 65535 || ports.location + ports.length > 65536)
        return QStringLiteral("port range {%1, %2}").arg(ports.location).arg(ports.length);
    if (rule->protocol() > 255)
        return QStringLiteral("protocol %1").arg(rule->protocol());
    if (rule->action() > FWRuleFilterActionAsk)
        return QStringLiteral("action %1").arg(rule->action());
    if (rule->monitor() > FWRuleMonitorActionNotify)
        return QStringLiteral("monitor action %1").arg(rule->monitor());
    if (rule->lifetime() > FWRuleLifetimeUntilRestart)
        return QStringLiteral("lifetime %1").arg(rule->lifetime());
    if (rule->logging() > FWRuleLoggingOff)
        return QStringLiteral("logging %1").arg(rule->logging());
    if (!rule->remoteEndpoint())
        return QStringLiteral("no remote endpoint");
    return QString();
}

void FWDConfiguration::encodeObjects(NS::Coder& coder) const
{
    QVariantMap objects;
    for (auto it = m_modelObjects.cbegin(); it != m_modelObjects.cend(); ++it)
        objects.insert(QString::number(it.key()), NS::wrap(it.value()));
    coder.encodeObject(objects, kModelObjects);
}

namespace {
thread_local bool t_strictDecoding = false;
} // namespace

FWDConfiguration::StrictDecoding::StrictDecoding() : m_previous(t_strictDecoding) { t_strictDecoding = true; }
FWDConfiguration::StrictDecoding::~StrictDecoding() { t_strictDecoding = m_previous; }
bool FWDConfiguration::StrictDecoding::isActive() { return t_strictDecoding; }

void FWDConfiguration::decodeObjects(NS::Coder& coder)
{
    // Each entry with its key (none in a "ruleSet").
    QList<std::pair<QString, QVariant>> candidates;
    if (m_version > 299) {
        const std::optional<QVariantMap> objects = FWCoding::toDictionary(coder.decodeObject(kModelObjects), "modelObjects");
        if (objects)
            for (auto it = objects->cbegin(); it != objects->cend(); ++it)
                candidates.append({it.key(), it.value()});
    } else {
        const QVariant ruleSet = coder.decodeObject(kRuleSet);
        if (ruleSet.metaType().id() == QMetaType::QVariantList)
            for (const QVariant& value : ruleSet.toList())
                candidates.append({QString(), value});
        else if (ruleSet.isValid())
            FWCoding::raiseBadArchive(QStringLiteral("ruleSet: expected an array"));
    }
    const bool strict = StrictDecoding::isActive();
    qsizetype index = 0;
    // A restore refuses the archive with the reason; the daemon's own files go on without the entry.
    auto refuse = [&](const QString& what) {
        FWCoding::raiseBadArchive(QStringLiteral("stored object %1 of %2 %3").arg(index).arg(candidates.size()).arg(what));
    };
    for (const auto& [key, value] : candidates) {
        ++index;
        NS::Ref<FWModelObject> object = NS::unwrap<FWModelObject>(value);
        if (!object) {
            if (!NS::isNilOrNull(value) || m_version > 299) {
                if (strict)
                    refuse(QStringLiteral("cannot be read (it is damaged or no model object)"));
                NS::Log(QStringLiteral("skipping a stored entry that is no model object: %@"), value);
            }
            continue;
        }
        if (object->isMemberOfClass(FWModelObject::classInfo())) { // the placeholder of a class this daemon does not know
            if (strict)
                refuse(QStringLiteral("is of a kind this version does not know"));
            continue;
        }
        if (auto rule = std::dynamic_pointer_cast<FWRule>(object)) {
            const QString problem = problemWithStoredRule(rule.get());
            if (!problem.isEmpty()) {
                if (strict)
                    refuse(QStringLiteral("is a rule with its %1 out of range").arg(problem));
                NS::Log(QStringLiteral("skipping stored rule %@: %@ out of range"), rule->modelObjectID() ? rule->modelObjectID()->description() : QStringLiteral("(no identifier)"), problem);
                continue;
            }
        }
        if (strict) {
            const FWModelObjectIdentifierRef identifier = object->modelObjectID();
            if (!identifier)
                refuse(QStringLiteral("has no identifier"));
            // Keys are the identifiers: another key, or one identifier twice, means entries were lost.
            if (!key.isNull() && key != QString::number(identifier->baseIdentifier()))
                refuse(QStringLiteral("is not stored under its own identifier"));
            if (m_modelObjects.contains(identifier->baseIdentifier()))
                refuse(QStringLiteral("has the identifier of another one"));
        }
        if (!addModelObject(object))
            NS::Log(QStringLiteral("skipping a stored object without identifier: %@"), object->description());
    }
}

void FWDConfiguration::encodeWithCoder(NS::Coder& coder) const
{
    requireKeyedCoder(coder);
    coder.encodeInt32(FormatVersion, kVersion);
    coder.encodeInt32(m_configVersion, kConfigVersion);
    QVariantMap users;
    for (auto it = m_multiUserDefaults.cbegin(); it != m_multiUserDefaults.cend(); ++it)
        users.insert(QString::number(it.key()), it.value());
    coder.encodeObject(users, kMultiUserDefaults);
    coder.encodeObject(m_globalDefaults, kGlobalDefaults);
    if (m_activeProfileID)
        coder.encodeObject(NS::wrap(m_activeProfileID), kActiveProfileID);
    encodeObjects(coder);
}

bool FWDConfiguration::initWithCoder(NS::Coder& coder)
{
    requireKeyedCoder(coder);
    m_version = coder.decodeInt32(kVersion);
    m_configVersion = coder.decodeInt32(kConfigVersion);
    m_multiUserDefaults.clear();
    if (auto users = FWCoding::toDictionary(coder.decodeObject(kMultiUserDefaults), "multiUserDefaults")) {
        for (auto it = users->cbegin(); it != users->cend(); ++it) {
            const std::optional<quint32> uid = parseUserID(it.key());
            const std::optional<QVariantMap> defaults = FWCoding::toPropertyListDictionary(it.value(), "multiUserDefaults");
            if (!uid || !defaults) {
                if (StrictDecoding::isActive())
                    FWCoding::raiseBadArchive(QStringLiteral("the stored preferences of \"%1\" cannot be read").arg(it.key()));
                NS::Log(QStringLiteral("skipping the stored preferences of \"%@\""), it.key());
                continue;
            }
            QVariantMap d = *defaults;
            FWDUserDefaults::_portLegacyKeysInDefaults(d);
            // Older files gave system accounts the monitor; they get the factory value now.
            if (m_version <= 300 && *uid <= 499 && *uid != 201)
                d.remove(FWDMonitorEnabled);
            m_multiUserDefaults.insert(*uid, d);
        }
    }
    m_globalDefaults = FWCoding::toPropertyListDictionary(coder.decodeObject(kGlobalDefaults), "globalDefaults")
                           .value_or(QVariantMap());
    FWDUserDefaults::_portLegacyKeysInDefaults(m_globalDefaults);
    m_activeProfileID = FWCoding::toObject<FWModelObjectIdentifier>(coder.decodeObject(kActiveProfileID), "activeProfileID");
    m_modelObjects.clear();
    decodeObjects(coder);
    FWDMergeFactoryDefaults(m_globalDefaults, std::nullopt);
    if (m_version <= 299)
        cleanUpImportedSettings();
    return true;
}

void FWDConfiguration::cleanUpImportedSettings()
{
    removeObjectsOfUserID(4294967295u, false, false);
    cleanUpImportedRules(this);
}

void FWDConfiguration::cleanUpImportedRules(FWDConfigurationStore* target)
{
    if (!target)
        target = this;
    for (const NS::Ref<FWModelObject>& object : storedObjects()) {
        auto rule = std::dynamic_pointer_cast<FWRule>(object);
        if (rule && (rule->isProtected() || rule->isHidden() || rule->lifetime() != FWRuleLifetimePermanent))
            removeStoredObject(rule);
    }
    for (const FWRuleRef& rule : storedRules()) {
        if (!systemProgramPaths().contains(rule->processPath()))
            continue;
        removeStoredObject(rule);
        if (FWRuleRef existing = target->ruleEquivalentTo(rule.get(), 11, true, false)) {
            const std::optional<quint32> owner = existing->userID();
            if (owner && *owner != 0 && existing->origin() == FWRuleOriginFW2Import)
                existing->setUserID(0u);
        } else {
            rule->setUserID(0u);
            target->addObjectWithNewIdentifier(rule);
        }
    }
}

// --- FWDUserConfiguration ---------------------------------------------------------------------------------

FWDUserConfiguration::FWDUserConfiguration()
{
    m_version = UserFormatVersion;
}

void FWDUserConfiguration::_setUserDefaults(const QVariantMap& defaults)
{
    m_userDefaults = defaults;
    if (m_userID)
        FWDMergeFactoryDefaults(m_userDefaults, m_userID);
}

NS::Ref<FWDUserConfiguration> FWDUserConfiguration::initWithSettings(const FWDConfiguration& settings,
                                                                     std::optional<quint32> userID)
{
    if (!userID) {
        NS::Log(QStringLiteral("no user configuration without a user id"));
        return {};
    }
    auto part = NS::make<FWDUserConfiguration>();
    part->m_userID = userID;
    part->m_configVersion = settings.configVersion();
    for (const NS::Ref<FWModelObject>& object : settings.storedObjects()) {
        const std::optional<quint32> owner = object->userID();
        if (!owner || *owner != *userID || FWDIsTransient(object.get()))
            continue;
        if (auto rule = std::dynamic_pointer_cast<FWRule>(object); rule && rule->profileModelObjectID())
            continue;
        part->addModelObject(std::static_pointer_cast<FWModelObject>(object->copy()));
    }
    part->_setUserDefaults(settings.multiUserDefaults().value(*userID));
    return part;
}

void FWDUserConfiguration::encodeWithCoder(NS::Coder& coder) const
{
    requireKeyedCoder(coder);
    coder.encodeInt32(UserFormatVersion, kVersion);
    coder.encodeInt32(m_configVersion, kConfigVersion);
    coder.encodeObject(m_userDefaults, kUserDefaults);
    encodeObjects(coder);
}

bool FWDUserConfiguration::initWithCoder(NS::Coder& coder)
{
    requireKeyedCoder(coder);
    m_version = coder.decodeInt32(kVersion);
    m_configVersion = coder.decodeInt32(kConfigVersion);
    _setUserDefaults(FWCoding::toPropertyListDictionary(coder.decodeObject(kUserDefaults), "userDefaults").value_or(QVariantMap()));
    m_modelObjects.clear();
    decodeObjects(coder);
    if (m_version <= 299) {
        const auto& get = FWDConfigurationEnvironment::shared().sharedStore;
        FWDConfigurationStore* live = get ? get() : nullptr;
        cleanUpImportedRules(live ? live : this);
    }
    return true;
}
