#include "FWRule.h"

#include "FWCodingSupport.h"
#include "foundation/Format.h"

#include <algorithm>
#include <unistd.h>

NS_DEFINE_CLASS(FWRule, 0)

namespace {
const QStringList byFlags{QStringLiteral("flags")};
const QStringList byProcessFields{QStringLiteral("processPath"), QStringLiteral("viaProcessPath"),
                                  QStringLiteral("moduleName")};
} // namespace

NS_PROPERTIES(FWRule,
              FWCoding::stringProperty<FWRule>("processPath", &FWRule::processPath, &FWRule::setProcessPath),
              FWCoding::stringProperty<FWRule>("viaProcessPath", &FWRule::viaProcessPath, &FWRule::setViaProcessPath),
              FWCoding::stringProperty<FWRule>("moduleName", &FWRule::moduleName, &FWRule::setModuleName),
              FWCoding::stringProperty<FWRule>("customName", &FWRule::customName, &FWRule::setCustomName),
              NS::toOne("remoteEndpoint", &FWRule::remoteEndpoint, &FWRule::setRemoteEndpoint),
              NS::attribute("portRange", &FWRule::portRange, &FWRule::setPortRange),
              NS::attribute("protocol", &FWRule::protocol, &FWRule::setProtocol),
              NS::attribute("lifetime", &FWRule::lifetime, &FWRule::setLifetime),
              FWCoding::dateProperty<FWRule>("expiryDate", &FWRule::expiryDate, &FWRule::setExpiryDate),
              NS::attribute("origin", &FWRule::origin, &FWRule::setOrigin),
              NS::attribute("action", &FWRule::action, &FWRule::setAction),
              NS::attribute("monitor", &FWRule::monitor, &FWRule::setMonitor),
              FWCoding::stringProperty<FWRule>("customHelpText", &FWRule::customHelpText, &FWRule::setCustomHelpText),
              FWCoding::stringProperty<FWRule>("factoryHelpText", &FWRule::factoryHelpText, &FWRule::setFactoryHelpText),
              NS::attribute("creationDate", &FWRule::creationDate, &FWRule::setCreationDate),
              NS::attribute("modificationDate", &FWRule::modificationDate, &FWRule::setModificationDate),
              NS::toOne("profileModelObjectID", &FWRule::profileModelObjectID, &FWRule::setProfileModelObjectID),
              NS::attribute("direction", &FWRule::direction, &FWRule::setDirection),
              NS::attribute("flags", &FWRule::flags, &FWRule::setFlags),
              NS::attribute("factoryID", &FWRule::factoryID, &FWRule::setFactoryID),
              NS::attribute("protected", &FWRule::isProtected, &FWRule::setProtected).affectedBy(byFlags),
              NS::attribute("approved", &FWRule::isApproved, &FWRule::setApproved).affectedBy(byFlags),
              NS::attribute("hidden", &FWRule::isHidden, &FWRule::setHidden).affectedBy(byFlags),
              NS::attribute("disabled", &FWRule::isDisabled, &FWRule::setDisabled).affectedBy(byFlags),
              NS::attribute("informational", &FWRule::isInformational, &FWRule::setInformational).affectedBy(byFlags),
              NS::attribute("deleted", &FWRule::isDeleted, &FWRule::setDeleted).affectedBy(byFlags),
              NS::attribute("matchesAllApps", &FWRule::matchesAllApps).affectedBy(byProcessFields),
              NS::attribute("suggestionType", &FWRule::suggestionType).affectedBy({QStringLiteral("origin")}))

namespace {

// The words description() prints for the enumerations; a value without a name prints as nil.
QVariant nameOf(const char* const* names, size_t count, unsigned value)
{
    if (value >= count || !names[value])
        return {};
    return QString::fromLatin1(names[value]);
}

const char* const lifetimeNames[] = {
    "FWRuleLifetimePermanent",  "FWRuleLifetimeUntilQuit",   "FWRuleLifetimeUntilExpiryDate",
    "FWRuleLifetimeUntilLogin", "FWRuleLifetimeUntilLogout", "FWRuleLifetimeUntilRestart",
};
const char* const originNames[] = {
    "FWRuleOriginUnknown",
    "FWRuleOriginFW2Import",
    "FWRuleOriginFactory",
    "FWRuleOriginAlert",
    "FWRuleOriginFWC",
    "FWRuleOriginFWM",
    "FWRuleOriginAutomaticAlert",
    nullptr,
    "FWRuleOriginAutomaticLogin",
    "FWRuleOriginAutomaticSilentMode",
    "FWRuleOriginAutomaticIncoming",
    nullptr,
    "FWRuleOriginInsightDesk",
    nullptr,
    "FWRuleOrigin_PermissiveMode",
    "FWRuleOrigin_OSUpdate",
};
const char* const actionNames[] = {
    "FWRuleFilterActionNone", "FWRuleFilterActionAllow", "FWRuleFilterActionDeny", "FWRuleFilterActionAsk"};
const char* const monitorNames[] = {"FWRuleMonitorActionNone", "FWRuleMonitorActionHide", "FWRuleMonitorActionNotify"};
const char* const loggingNames[] = {"FWRuleLoggingDefault", "FWRuleLoggingOn", "FWRuleLoggingOff"};

constexpr unsigned LifetimeCount = 6;
constexpr unsigned OriginCount = 16;
constexpr unsigned ActionCount = 4;
constexpr unsigned MonitorCount = 3;
constexpr unsigned LoggingCount = 3;

QString lastPathComponent(const QString& path)
{
    if (path.isNull())
        return path;
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == QLatin1Char('/'))
        --end;
    if (end == 1 && path[0] == QLatin1Char('/'))
        return QStringLiteral("/");
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

bool isLoginUserID(quint32 uid) { return uid == 201 || uid >= 500; }

bool skipsProfileStep(quint8 origin)
{
    return origin == 8 || origin == 9 || origin == 10 || origin == 14 || origin == 15;
}

// Among rules that tie on everything else, ask sorts first and deny last. An action outside the enumeration
// has no rank of its own; it ranks below ask, as the weakest.
int actionRank(quint8 action)
{
    static const int ranks[] = {2, 1, 0, 3};
    return action < ActionCount ? ranks[action] : 4;
}

qint32 taskPriorityFor(bool process, bool via, bool module)
{
    if (process)
        return via ? (module ? 1 : 2) : 3;
    if (module)
        return 3;
    return via ? 4 : 5;
}

} // namespace

// --- Initializers -------------------------------------------------------------------------------------------

FWRule::FWRule() : FWRule(FWRemoteEndpoint::remoteEndpointAny(), FWRuleDirectionOutgoing) {}

FWRule::FWRule(FWRemoteEndpointRef remoteEndpoint, qint32 direction)
    : m_userID(quint32(getuid())), m_remoteEndpoint(std::move(remoteEndpoint)), m_direction(direction)
{
    const NS::Date now = NS::Date::now();
    m_creationDate = now;
    m_modificationDate = now;
}

FWRuleRef FWRule::initWithRemoteEndpoint(const FWRemoteEndpointRef& remoteEndpoint, qint32 direction)
{
    return NS::make<FWRule>(remoteEndpoint, direction);
}

FWRuleRef FWRule::ruleWithRemoteEndpoint(const FWRemoteEndpointRef& remoteEndpoint, qint32 direction)
{
    return initWithRemoteEndpoint(remoteEndpoint, direction);
}

FWRuleRef FWRule::initWithProcessPath(const QString& processPath, const QString& viaProcessPath,
                                      const QString& javaBundlePath, quint32 procUID, quint32 parentProcUID,
                                      quint32 sessionUID)
{
    FWRuleRef rule = initWithRemoteEndpoint(nullptr, FWRuleDirectionOutgoing);
    rule->m_processPath = processPath;
    if (!javaBundlePath.isNull()) {
        rule->m_moduleName = processPath;
        rule->m_processPath = javaBundlePath;
    }
    quint32 uid;
    if (viaProcessPath.startsWith(QLatin1String("/private/tmp/")) || viaProcessPath.startsWith(QLatin1String("/tmp/"))) {
        uid = parentProcUID;
    } else {
        rule->m_viaProcessPath = viaProcessPath;
        uid = procUID;
    }
    if (isLoginUserID(uid)) {
        if (uid == 0xFFFFFFFEu || uid == 0xFFFFFFFFu)
            uid = 0;
        if (uid != 0 && uid != sessionUID)
            rule->m_userID = std::nullopt;
        else
            rule->m_userID = uid;
    } else {
        rule->m_userID = 0;
    }
    return rule;
}

// --- Accessors ----------------------------------------------------------------------------------------------

std::optional<quint32> FWRule::userID() const { return locked(m_userID); }
void FWRule::setUserID(std::optional<quint32> userID) { setLocked("userID", m_userID, userID); }
QString FWRule::processPath() const { return locked(m_processPath); }
void FWRule::setProcessPath(const QString& v) { setLocked("processPath", m_processPath, v); }
QString FWRule::viaProcessPath() const { return locked(m_viaProcessPath); }
void FWRule::setViaProcessPath(const QString& v) { setLocked("viaProcessPath", m_viaProcessPath, v); }
QString FWRule::moduleName() const { return locked(m_moduleName); }
void FWRule::setModuleName(const QString& v) { setLocked("moduleName", m_moduleName, v); }
QString FWRule::customName() const { return locked(m_customName); }
void FWRule::setCustomName(const QString& v) { setLocked("customName", m_customName, v); }
FWRemoteEndpointRef FWRule::remoteEndpoint() const { return locked(m_remoteEndpoint); }
void FWRule::setRemoteEndpoint(const FWRemoteEndpointRef& v) { setLocked("remoteEndpoint", m_remoteEndpoint, v); }
NS::Range FWRule::portRange() const { return locked(m_portRange); }
void FWRule::setPortRange(NS::Range v) { setLocked("portRange", m_portRange, v); }
void FWRule::setProtocol(quint32 v) { setAndNotify(QStringLiteral("protocol"), m_protocol, v); }
void FWRule::setLifetime(FWRuleLifetime v) { setAndNotify(QStringLiteral("lifetime"), m_lifetime, quint8(v)); }
std::optional<NS::Date> FWRule::expiryDate() const { return locked(m_expiryDate); }
void FWRule::setExpiryDate(const std::optional<NS::Date>& v)
{
    if (v)
        (void)NS::Date::dateWithCheckedTimeInterval(v->timeIntervalSinceReferenceDate(), "expiryDate");
    setLocked("expiryDate", m_expiryDate, v);
}
void FWRule::setOrigin(FWRuleOrigin v) { setAndNotify(QStringLiteral("origin"), m_origin, quint8(v)); }
void FWRule::setAction(FWRuleFilterAction v) { setAndNotify(QStringLiteral("action"), m_action, quint8(v)); }
void FWRule::setMonitor(FWRuleMonitorAction v) { setAndNotify(QStringLiteral("monitor"), m_monitor, quint8(v)); }
QString FWRule::customHelpText() const { return locked(m_customHelpText); }
void FWRule::setCustomHelpText(const QString& v) { setLocked("customHelpText", m_customHelpText, v); }
QString FWRule::factoryHelpText() const { return locked(m_factoryHelpText); }
void FWRule::setFactoryHelpText(const QString& v) { setLocked("factoryHelpText", m_factoryHelpText, v); }
NS::Date FWRule::creationDate() const { return locked(m_creationDate); }
void FWRule::setCreationDate(const NS::Date& v)
{
    (void)NS::Date::dateWithCheckedTimeInterval(v.timeIntervalSinceReferenceDate(), "creationDate");
    setLocked("creationDate", m_creationDate, v);
    setModificationDate(v);
}
NS::Date FWRule::modificationDate() const { return locked(m_modificationDate); }
void FWRule::setModificationDate(const NS::Date& v)
{
    (void)NS::Date::dateWithCheckedTimeInterval(v.timeIntervalSinceReferenceDate(), "modificationDate");
    setLocked("modificationDate", m_modificationDate, v);
}
FWModelObjectIdentifierRef FWRule::profileModelObjectID() const { return locked(m_profileModelObjectID); }
void FWRule::setProfileModelObjectID(const FWModelObjectIdentifierRef& v)
{
    setLocked("profileModelObjectID", m_profileModelObjectID, v);
}
void FWRule::setDirection(qint32 v) { setAndNotify(QStringLiteral("direction"), m_direction, v); }
void FWRule::setFlags(qint32 v) { setAndNotify(QStringLiteral("flags"), m_flags, v); }
void FWRule::setFactoryID(quint32 v) { setAndNotify(QStringLiteral("factoryID"), m_factoryID, v); }

void FWRule::setFlag(qint32 bit, bool on) { setFlags(on ? (m_flags | bit) : (m_flags & ~bit)); }

// --- Derived values -----------------------------------------------------------------------------------------

bool FWRule::matchesAllApps() const
{
    std::lock_guard guard(m_propertyLock);
    return m_processPath.isNull() && m_viaProcessPath.isNull() && m_moduleName.isNull();
}

qint32 FWRule::suggestionType() const
{
    static const qint32 types[] = {5, 4, 1, 3, 2, 6, 0, 0, 0, 1}; // origins 6 to 15
    const quint8 origin = m_origin;
    return origin >= 6 && origin <= 15 ? types[origin - 6] : 0;
}

QString FWRule::suggestionFilterName(qint32 suggestionType)
{
    static const char* const names[] = {nullptr,
                                        "suggestedLogin",
                                        "suggestedIncoming",
                                        "suggestedSilentMode",
                                        "suggestedFullScreenApp",
                                        "suggestedAlertTimeout",
                                        "suggestedExpiredTemporary"};
    if (suggestionType <= 0 || suggestionType > 6)
        return QString();
    return QString::fromLatin1(names[suggestionType]);
}

qint32 FWRule::_taskPriority() const
{
    std::lock_guard guard(m_propertyLock);
    return taskPriorityFor(!m_processPath.isNull(), !m_viaProcessPath.isNull(), !m_moduleName.isNull());
}

// --- Comparison and copying ---------------------------------------------------------------------------------

bool FWRule::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    if (!other || !other->isKindOfClass(objectClassInfo()))
        return false;
    return isEqualToRule(static_cast<const FWRule*>(other));
}

bool FWRule::isEqualToRule(const FWRule* other) const
{
    if (other == this)
        return true;
    if (!other)
        return false;
    if (!isEqualToModelObject(other))
        return false;
    if (m_flags != other->m_flags || m_direction != other->m_direction)
        return false;
    const NS::Range mine = portRange(), theirs = other->portRange();
    if (mine.location != theirs.location || mine.length != theirs.length)
        return false;
    if (m_protocol != other->m_protocol || m_lifetime != other->m_lifetime || m_origin != other->m_origin ||
        m_action != other->m_action || m_monitor != other->m_monitor || m_logging != other->m_logging)
        return false;
    if (!NS::isEqual(profileModelObjectID(), other->profileModelObjectID()) || expiryDate() != other->expiryDate())
        return false;
    if (!FWCoding::sameString(processPath(), other->processPath()) ||
        !FWCoding::sameString(viaProcessPath(), other->viaProcessPath()) ||
        !FWCoding::sameString(moduleName(), other->moduleName()))
        return false;
    const FWRemoteEndpointRef endpoint = remoteEndpoint(), otherEndpoint = other->remoteEndpoint();
    if (endpoint != otherEndpoint && !(endpoint && otherEndpoint && endpoint->isEqualToRemoteEndpoint(otherEndpoint.get())))
        return false;
    if (!FWCoding::sameString(customHelpText(), other->customHelpText()) ||
        !FWCoding::sameString(factoryHelpText(), other->factoryHelpText()))
        return false;
    if (creationDate() != other->creationDate() || modificationDate() != other->modificationDate())
        return false;
    return m_factoryID == other->m_factoryID;
}

NS::ObjectRef FWRule::copy() const
{
    auto copied = std::static_pointer_cast<FWRule>(FWModelObject::copy());
    std::lock_guard guard(m_propertyLock);
    copied->m_userID = m_userID;
    copied->m_processPath = m_processPath;
    copied->m_viaProcessPath = m_viaProcessPath;
    copied->m_moduleName = m_moduleName;
    copied->m_customName = m_customName;
    copied->m_remoteEndpoint =
        m_remoteEndpoint ? std::static_pointer_cast<FWRemoteEndpoint>(m_remoteEndpoint->copy()) : nullptr;
    copied->m_portRange = m_portRange;
    copied->m_protocol = m_protocol;
    copied->m_lifetime = m_lifetime;
    copied->m_expiryDate = m_expiryDate;
    copied->m_origin = m_origin;
    copied->m_action = m_action;
    copied->m_monitor = m_monitor;
    copied->m_logging = m_logging;
    copied->m_customHelpText = m_customHelpText;
    copied->m_factoryHelpText = m_factoryHelpText;
    copied->m_creationDate = m_creationDate;
    copied->m_modificationDate = m_modificationDate;
    copied->m_profileModelObjectID = m_profileModelObjectID; // identifiers copy to themselves
    copied->m_direction = m_direction;
    copied->m_flags = m_flags;
    copied->m_factoryID = m_factoryID;
    return copied;
}

FWRule::PriorityView FWRule::priorityView() const
{
    std::lock_guard guard(m_propertyLock);
    return PriorityView{m_direction,
                        m_profileModelObjectID != nullptr,
                        m_origin,
                        !m_userID ? 2 : (*m_userID == 0 ? 1 : 0),
                        m_remoteEndpoint ? std::optional(m_remoteEndpoint->specificityKey()) : std::nullopt,
                        m_portRange.length,
                        m_protocol,
                        taskPriorityFor(!m_processPath.isNull(), !m_viaProcessPath.isNull(), !m_moduleName.isNull()),
                        m_action};
}

namespace {

using PriorityView = FWRule::PriorityView;

int compareViews(const PriorityView& a, const PriorityView& b)
{
    // 1. Direction: outgoing rules first.
    if (a.direction != b.direction)
        return a.direction == FWRuleDirectionIncoming ? 1 : -1;
    // 2. Profile: global rules first, unless an automatic origin makes membership irrelevant.
    if (!skipsProfileStep(a.origin) && !skipsProfileStep(b.origin) && a.inProfile != b.inProfile)
        return a.inProfile ? 1 : -1;
    // 3. Owner, first pass: one user before the system.
    if (a.userScope != b.userScope && a.userScope != 2 && b.userScope != 2)
        return a.userScope == 1 ? 1 : -1;
    // 4. Remote endpoint: the less specific first. A rule without an endpoint yields 0 here.
    if (a.endpoint) {
        const int byEndpoint = b.endpoint ? int(FWRemoteEndpoint::compareSpecificity(*a.endpoint, *b.endpoint))
                                          : int(NS::OrderedDescending);
        if (byEndpoint != 0)
            return byEndpoint < 0 ? -1 : 1;
    }
    // 5. Ports: the wider range first.
    if (a.portLength != b.portLength)
        return a.portLength < b.portLength ? 1 : -1;
    // 6. Protocol: any protocol first.
    if ((a.protocol == 0) != (b.protocol == 0))
        return a.protocol == 0 ? -1 : 1;
    // 7. Process: the less specific first.
    if (a.taskPriority != b.taskPriority)
        return a.taskPriority < b.taskPriority ? 1 : -1;
    // 8. Owner, second pass: all users first.
    if (a.userScope != b.userScope && (a.userScope == 2 || b.userScope == 2))
        return a.userScope == 2 ? -1 : 1;
    // 9. Action: ask, none, allow, deny.
    if (a.action == b.action)
        return 0;
    return actionRank(a.action) < actionRank(b.action) ? 1 : -1;
}

// Sorts by precedence: each rule is read once, then its view is compared. Stable merge sort only, because
// the comparison is not a strict weak ordering.
template <class Container> void sortByViews(Container& rules, std::vector<bool>* ranksAbovePrevious = nullptr)
{
    std::vector<std::pair<PriorityView, FWRuleRef>> entries;
    entries.reserve(size_t(rules.size()));
    for (const FWRuleRef& rule : rules)
        entries.emplace_back(rule->priorityView(), rule);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return compareViews(a.first, b.first) < 0; });
    if (ranksAbovePrevious) {
        ranksAbovePrevious->assign(entries.size(), false);
        for (size_t i = 1; i < entries.size(); ++i)
            (*ranksAbovePrevious)[i] = compareViews(entries[i - 1].first, entries[i].first) != 0;
    }
    auto out = rules.begin();
    for (auto& entry : entries)
        *out++ = std::move(entry.second);
}

} // namespace

int FWRule::comparePriority(const FWRule* other) const
{
    if (!other)
        return 1; // a missing rule reads as all zeros; never reached by the sorts
    return compareViews(priorityView(), other->priorityView());
}

int FWRule::comparePriorityViews(const PriorityView& a, const PriorityView& b) { return compareViews(a, b); }

void FWRule::sortRulesByPriority(std::vector<FWRuleRef>& rules) { sortByViews(rules); }

void FWRule::sortRulesByPriority(QList<FWRuleRef>& rules) { sortByViews(rules); }

void FWRule::sortRulesByPriority(QList<FWRuleRef>& rules, std::vector<bool>* ranksAbovePrevious)
{
    sortByViews(rules, ranksAbovePrevious);
}

QString FWRule::description() const
{
    // Read everything under the lock, format outside it (the inherited description takes the lock too).
    std::unique_lock guard(m_propertyLock);
    const qint32 flags = m_flags;
    const qint32 direction = m_direction;
    const std::optional<quint32> owner = m_userID;
    const QString processName = lastPathComponent(m_processPath);
    const QString viaName = lastPathComponent(m_viaProcessPath);
    const NS::Range ports = m_portRange;
    const std::optional<NS::Date> expiry = m_expiryDate;
    const FWRemoteEndpointRef endpoint = m_remoteEndpoint;
    const FWModelObjectIdentifierRef profile = m_profileModelObjectID;
    guard.unlock();

    QString flagWords;
    if (flags & ProtectedFlag)
        flagWords += QLatin1String("FWRuleIsProtected, ");
    if (flags & ApprovedFlag)
        flagWords += QLatin1String("FWRuleIsApproved, ");
    if (flags & HiddenFlag)
        flagWords += QLatin1String("FWRuleIsHidden, ");
    if (flags & DisabledFlag)
        flagWords += QLatin1String("FWRuleIsDisabled, ");
    if (flags & InformationalFlag)
        flagWords += QLatin1String("FWRuleIsInformational, ");
    QVariant directionName;
    if (direction == FWRuleDirectionIncoming)
        directionName = QStringLiteral("FWRuleDirectionIncoming");
    else if (direction == FWRuleDirectionOutgoing)
        directionName = QStringLiteral("FWRuleDirectionOutgoing");
    else
        directionName = QStringLiteral("FWRuleDirection !!INVALID!!");
    return NS::format("%@, userID:%@ processPath:%@, viaProcessPath:%@, portRange:%ld-%ld, protocol:%d, %@, %@, "
                      "%@, %@, %@, %@, %@, %@, factoryID:%d REP:%@ profile:%@",
                      FWModelObject::description(), owner ? QVariant::fromValue<qint64>(*owner) : QVariant(),
                      FWCoding::fromString(processName), FWCoding::fromString(viaName), qint64(ports.location),
                      qint64(ports.location + ports.length - 1), m_protocol,
                      nameOf(lifetimeNames, LifetimeCount, m_lifetime), FWCoding::fromDate(expiry), flagWords,
                      directionName, nameOf(originNames, OriginCount, m_origin),
                      nameOf(actionNames, ActionCount, m_action), nameOf(monitorNames, MonitorCount, m_monitor),
                      nameOf(loggingNames, LoggingCount, m_logging), m_factoryID, NS::wrap(endpoint),
                      NS::wrap(profile));
}

// --- Coding -------------------------------------------------------------------------------------------------

void FWRule::encodeWithCoder(NS::Coder& coder) const
{
    try {
        FWModelObject::encodeWithCoder(coder);
        encodeFields(coder);
    } catch (const std::exception& e) {
        FWCoding::logException("-[FWRule encodeWithCoder:]", e);
        throw;
    }
}

void FWRule::encodeFields(NS::Coder& coder) const
{
    std::unique_lock guard(m_propertyLock);
    const QVariant owner = m_userID ? QVariant::fromValue<qint64>(*m_userID) : QVariant();
    const QVariant processPath = FWCoding::fromString(m_processPath);
    const QVariant viaProcessPath = FWCoding::fromString(m_viaProcessPath);
    const QVariant moduleName = FWCoding::fromString(m_moduleName);
    const QVariant customName = FWCoding::fromString(m_customName);
    const QVariant endpoint = NS::wrap(m_remoteEndpoint);
    const NS::Range ports = m_portRange;
    const std::optional<NS::Date> expiry = m_expiryDate;
    const QVariant customHelpText = FWCoding::fromString(m_customHelpText);
    const QVariant factoryHelpText = FWCoding::fromString(m_factoryHelpText);
    const double created = m_creationDate.timeIntervalSinceReferenceDate();
    const double modified = m_modificationDate.timeIntervalSinceReferenceDate();
    const QVariant profile = NS::wrap(m_profileModelObjectID);
    guard.unlock(); // the coder may call back into objects; never hold the lock while it runs

    if (coder.allowsKeyedCoding()) {
        coder.encodeInt32(FormatVersion, QStringLiteral("version"));
        coder.encodeObject(owner, QStringLiteral("userID"));
        coder.encodeObject(processPath, QStringLiteral("processPath"));
        coder.encodeObject(viaProcessPath, QStringLiteral("viaProcessPath"));
        coder.encodeObject(moduleName, QStringLiteral("moduleName"));
        coder.encodeObject(customName, QStringLiteral("customName"));
        coder.encodeObject(endpoint, QStringLiteral("remoteEndpoint"));
        coder.encodeInt32(qint32(ports.location), QStringLiteral("portRangeLocation"));
        coder.encodeInt32(qint32(ports.length), QStringLiteral("portRangeLength"));
        coder.encodeInt32(qint32(m_protocol), QStringLiteral("protocol"));
        coder.encodeInt32(m_lifetime, QStringLiteral("lifetime"));
        if (expiry)
            coder.encodeDouble(expiry->timeIntervalSinceReferenceDate(), QStringLiteral("expiryDateInterval"));
        coder.encodeInt32(m_origin, QStringLiteral("origin"));
        coder.encodeInt32(m_action, QStringLiteral("action"));
        coder.encodeInt32(m_monitor, QStringLiteral("monitor"));
        coder.encodeInt32(m_logging, QStringLiteral("logging"));
        coder.encodeObject(customHelpText, QStringLiteral("customHelpText"));
        coder.encodeObject(factoryHelpText, QStringLiteral("factoryHelpText"));
        coder.encodeDouble(created, QStringLiteral("creationDateInterval"));
        coder.encodeDouble(modified, QStringLiteral("modificationDateInterval"));
        coder.encodeObject(profile, QStringLiteral("profileModelObjectID"));
        coder.encodeInt32(m_flags, QStringLiteral("flags"));
        coder.encodeInt32(m_direction, QStringLiteral("direction"));
        coder.encodeInt32(qint32(m_factoryID), QStringLiteral("factoryID"));
    } else {
        coder.encodeInt32(FormatVersion);
        coder.encodeObject(owner);
        coder.encodeObject(processPath);
        coder.encodeObject(viaProcessPath);
        coder.encodeObject(moduleName);
        coder.encodeObject(customName);
        coder.encodeObject(endpoint);
        coder.encodeInt32(qint32(ports.location));
        coder.encodeInt32(qint32(ports.length));
        coder.encodeInt32(qint32(m_protocol));
        coder.encodeInt32(m_lifetime);
        coder.encodeDouble(expiry ? expiry->timeIntervalSinceReferenceDate() : 0.0);
        coder.encodeInt32(m_origin);
        coder.encodeInt32(m_action);
        coder.encodeInt32(m_monitor);
        coder.encodeInt32(m_logging);
        coder.encodeObject(customHelpText);
        coder.encodeObject(factoryHelpText);
        coder.encodeDouble(created);
        coder.encodeDouble(modified);
        coder.encodeObject(profile);
        coder.encodeInt32(m_flags);
        coder.encodeInt32(m_direction);
        coder.encodeInt32(qint32(m_factoryID));
    }
}

bool FWRule::initWithCoder(NS::Coder& coder)
{
    if (!FWModelObject::initWithCoder(coder))
        return false;
    try {
        decodeFields(coder);
        return true;
    } catch (const std::exception& e) {
        FWCoding::logException("-[FWRule initWithCoder:]", e);
        return false;
    }
}

namespace {
// A stored one-byte field keeps the low 8 bits of the integer read; a value outside its enumeration is kept
// and prints as a missing name (every use of these fields is bounded).
quint8 lowByte(qint32 value) { return quint8(quint32(value) & 0xFF); }

// Ports are stored as signed 32-bit numbers and widen to the range's unsigned 64-bit fields as they are.
NS::Range storedPorts(qint32 location, qint32 length)
{
    return NS::Range{quint64(qint64(location)), quint64(qint64(length))};
}

std::optional<NS::Date> storedExpiry(double interval)
{
    if (interval == 0.0)
        return std::nullopt;
    return NS::Date::dateWithCheckedTimeInterval(interval, "expiryDateInterval");
}
} // namespace

void FWRule::decodeFields(NS::Coder& coder)
{
    if (coder.allowsKeyedCoding()) {
        (void)coder.decodeInt32(QStringLiteral("version")); // read, not checked
        m_userID = FWCoding::toUInt32(coder.decodeObject(QStringLiteral("userID")), "userID");
        m_processPath = FWCoding::toString(coder.decodeObject(QStringLiteral("processPath")), "processPath");
        m_viaProcessPath = FWCoding::toString(coder.decodeObject(QStringLiteral("viaProcessPath")), "viaProcessPath");
        m_moduleName = FWCoding::toString(coder.decodeObject(QStringLiteral("moduleName")), "moduleName");
        m_customName = FWCoding::toString(coder.decodeObject(QStringLiteral("customName")), "customName");
        m_remoteEndpoint =
            FWCoding::toObject<FWRemoteEndpoint>(coder.decodeObject(QStringLiteral("remoteEndpoint")), "remoteEndpoint");

        // The port range of older files: a range value, or the first port under "portRangeStart".
        const QVariant range = coder.decodeObject(QStringLiteral("portRange"));
        if (range.isValid()) {
            if (range.metaType() != QMetaType::fromType<NS::Range>())
                FWCoding::raiseBadArchive(QStringLiteral("portRange: expected a range, found %1")
                                              .arg(QString::fromLatin1(range.typeName())));
            m_portRange = range.value<NS::Range>();
        } else {
            const QString startKey = coder.containsValueForKey(QStringLiteral("portRangeStart"))
                                         ? QStringLiteral("portRangeStart")
                                         : QStringLiteral("portRangeLocation");
            m_portRange = storedPorts(coder.decodeInt32(startKey), coder.decodeInt32(QStringLiteral("portRangeLength")));
        }
        m_protocol = quint32(coder.decodeInt32(QStringLiteral("protocol")));
        m_lifetime = lowByte(coder.decodeInt32(QStringLiteral("lifetime")));
        m_expiryDate = storedExpiry(coder.decodeDouble(QStringLiteral("expiryDateInterval")));
        m_origin = lowByte(coder.decodeInt32(QStringLiteral("origin")));
        m_action = lowByte(coder.decodeInt32(QStringLiteral("action")));
        m_monitor = lowByte(coder.decodeInt32(QStringLiteral("monitor")));
        m_logging = lowByte(coder.decodeInt32(QStringLiteral("logging")));
        m_customHelpText = FWCoding::toString(coder.decodeObject(QStringLiteral("customHelpText")), "customHelpText");
        m_factoryHelpText = FWCoding::toString(coder.decodeObject(QStringLiteral("factoryHelpText")), "factoryHelpText");
        m_creationDate = NS::Date::dateWithCheckedTimeInterval(coder.decodeDouble(QStringLiteral("creationDateInterval")),
                                                               "creationDateInterval");
        m_modificationDate = NS::Date::dateWithCheckedTimeInterval(
            coder.decodeDouble(QStringLiteral("modificationDateInterval")), "modificationDateInterval");
        m_profileModelObjectID = FWCoding::toObject<FWModelObjectIdentifier>(
            coder.decodeObject(QStringLiteral("profileModelObjectID")), "profileModelObjectID");
        m_flags = coder.decodeInt32(QStringLiteral("flags"));
        m_direction = coder.decodeInt32(QStringLiteral("direction"));
        m_factoryID = quint32(coder.decodeInt32(QStringLiteral("factoryID")));
    } else {
        (void)coder.decodeInt32(); // the version, ignored
        m_userID = FWCoding::toUInt32(coder.decodeObject(), "userID");
        m_processPath = FWCoding::toString(coder.decodeObject(), "processPath");
        m_viaProcessPath = FWCoding::toString(coder.decodeObject(), "viaProcessPath");
        m_moduleName = FWCoding::toString(coder.decodeObject(), "moduleName");
        m_customName = FWCoding::toString(coder.decodeObject(), "customName");
        m_remoteEndpoint = FWCoding::toObject<FWRemoteEndpoint>(coder.decodeObject(), "remoteEndpoint");
        const qint32 first = coder.decodeInt32();
        const qint32 count = coder.decodeInt32();
        m_portRange = storedPorts(first, count);
        m_protocol = quint32(coder.decodeInt32());
        m_lifetime = lowByte(coder.decodeInt32());
        m_expiryDate = storedExpiry(coder.decodeDouble());
        m_origin = lowByte(coder.decodeInt32());
        m_action = lowByte(coder.decodeInt32());
        m_monitor = lowByte(coder.decodeInt32());
        m_logging = lowByte(coder.decodeInt32());
        m_customHelpText = FWCoding::toString(coder.decodeObject(), "customHelpText");
        m_factoryHelpText = FWCoding::toString(coder.decodeObject(), "factoryHelpText");
        m_creationDate = NS::Date::dateWithCheckedTimeInterval(coder.decodeDouble(), "creationDateInterval");
        m_modificationDate = NS::Date::dateWithCheckedTimeInterval(coder.decodeDouble(), "modificationDateInterval");
        m_profileModelObjectID = FWCoding::toObject<FWModelObjectIdentifier>(coder.decodeObject(), "profileModelObjectID");
        m_flags = coder.decodeInt32();
        m_direction = coder.decodeInt32();
        m_factoryID = quint32(coder.decodeInt32());
    }
}
