#include "FWMDataModel.h"

#include "FWMiscFoundationFunctions.h"

#include "FWMConnectionSet.h"
#include "FWMConnectionSetPruner.h"
#include "FWMDNSAddress.h"
#include "FWMDNSCache.h"
#include "FWMDNSGroup.h"
#include "FWMDNSName.h"
#include "FWMExecutable.h"
#include "FWMPhysicalConnection.h"
#include "FWMPredicate.h"
#include "FWMProcess.h"
#include "FWMProcessGroup.h"
#include "FWMSummaryConnection.h"
#include "FWMSystemEventsHistory.h"
#include "FWMTrafficHistory.h"

#include "FWError.h"
#include "FWIPAddress.h"
#include "FWModelObjectIdentifier.h"
#include "FWUserDefaults.h"
#include "QVLocalizedString.h"

#include "foundation/Bundle.h"
#include "foundation/Coder.h"
#include "foundation/Error.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Null.h"
#include "foundation/UserDefaults.h"

#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

NS_DEFINE_CLASS(FWMDataModel, 1)

namespace {

// Never destroyed (flushLiveDataModel empties them): the model's objects must not go while the program exits,
// after the statics they use.
NS::Ref<FWMDataModel>& gLiveModel = *new NS::Ref<FWMDataModel>;
NS::Ref<FWMConnectionSet>& gPhysical = *new NS::Ref<FWMConnectionSet>;
FWMDataModel::PreferenceSource gPreferenceSource;
const QString kMaxConnectionsKey = QStringLiteral("MonitorMaxConnectionsInModel");
// The shared preferences the live model observes; nil while it observes none.
NS::Ref<FWUserDefaults> gObservedPreferences;
std::optional<uint32_t> gMonitorUID;
FWMDataModel::UserLookup gUserLookup;

const QStringList kPhysicalKeys = {"socketID", "peer", "protocol", "port", "processGroup"};
const QStringList kLogicalKeys = {"processGroup", "addressGroup", "protocol", "port", "connectDirection"};
const QStringList kPeerKeys = {"processGroup", "addressGroup", "connectDirection"};
const QStringList kAppKeys = {"processGroup"};

template <class T> NS::Ref<T> modelRefOf(QVIndexable* node)
{
    T* object = static_cast<T*>(node);
    return object ? std::static_pointer_cast<T>(object->self()) : nullptr;
}

NS::Ref<FWMSummaryConnection> bothWaysSummary()
{
    auto summary = NS::make<FWMSummaryConnection>();
    summary->setConnectDirection(2);
    return summary;
}

} // namespace

FWMDataModel::FWMDataModel() = default;

NS::Ref<FWMDataModel> FWMDataModel::create()
{
    auto model = NS::make<FWMDataModel>();
    model->buildParts();
    return model;
}

void FWMDataModel::buildParts()
{
    const NS::Ref<NS::Bundle> bundle = NS::Bundle::mainBundle();
    if (bundle) {
        m_creatorShortVersion = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")).toString();
        m_creatorVersion = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString();
    }
    m_DNSCache = NS::make<FWMDNSCache>();
    m_DNSCache->setDataModel(this);
    m_systemEvents = FWMSystemEventsHistory::create(this);
    m_logical = NS::make<FWMConnectionSet>(kLogicalKeys);
    m_logical->setName(QStringLiteral("logical connections"));
    m_statusItem = NS::make<FWMConnectionSet>(QStringList{});
    m_statusItem->setName(QStringLiteral("status item connections"));
    m_statusItem->addConnection(bothWaysSummary());
    m_pruner = std::make_unique<FWMConnectionSetPruner>();
    m_pruner->setInternetAddressPlaceholder(m_DNSCache->placeholderDNSGroupOfType(FWMPlaceholderSummaryInternet));
    m_pruner->setLocalnetAddressPlaceholder(m_DNSCache->placeholderDNSGroupOfType(FWMPlaceholderSummaryLocalnet));
    m_pruner->setLocalhostAddressPlaceholder(m_DNSCache->placeholderDNSGroupOfType(FWMPlaceholderSummaryLocalhost));
    m_pruner->setOtherUsersReductionFactor(0.1f);
    initSummaries();
}

FWMDataModel::~FWMDataModel()
{
    invalidate();
    // Processes hold themselves while they run: keep each alive through its invalidation, then let go.
    std::vector<NS::Ref<FWMProcess>> processes;
    for (QVIndexable* node : m_processesByPID.allObjects()) {
        auto* process = static_cast<FWMProcess*>(node);
        process->setIndexed(false);
        processes.push_back(std::static_pointer_cast<FWMProcess>(process->self()));
    }
    for (const auto& process : processes)
        process->invalidate();
    processes.clear();
    for (QVIndexable* node : m_executablesByPath.allObjects()) {
        static_cast<FWMExecutable*>(node)->invalidate();
        static_cast<FWMExecutable*>(node)->setIndexed(false);
    }
    for (QVIndexable* node : m_processGroupIndex.allObjects()) {
        static_cast<FWMProcessGroup*>(node)->invalidate();
        static_cast<FWMProcessGroup*>(node)->setIndexed(false);
    }
    if (m_DNSCache)
        m_DNSCache->setDataModel(nullptr);
}

void FWMDataModel::initSummaries()
{
    m_peerSummaries = NS::make<FWMConnectionSet>(kPeerKeys);
    m_peerSummaries->setName(QStringLiteral("peer summary connections"));
    m_appSummaries = NS::make<FWMConnectionSet>(kAppKeys);
    m_appSummaries->setName(QStringLiteral("app summary connections"));
    m_totals = NS::make<FWMConnectionSet>(QStringList{});
    m_totals->setName(QStringLiteral("total summary connections"));
    // The peer level has at most one summary per logical connection, mostly nearly as many.
    if (m_logical)
        m_peerSummaries->reserve(m_logical->count());
    m_peerSummaries->observeDetailSet(m_logical);
    m_appSummaries->observeDetailSet(m_peerSummaries);
    m_totals->observeDetailSet(m_appSummaries);
    if (m_totals->count() == 0)
        m_totals->addConnection(bothWaysSummary());
}

void FWMDataModel::invalidate()
{
    if (m_totals)
        m_totals->observeDetailSet(nullptr);
    if (m_appSummaries)
        m_appSummaries->observeDetailSet(nullptr);
    if (m_peerSummaries)
        m_peerSummaries->observeDetailSet(nullptr);
    if (m_logical)
        m_logical->observeDetailSet(nullptr);
    if (m_statusItem)
        m_statusItem->observeDetailSet(nullptr);
    m_totals.reset();
    m_appSummaries.reset();
    m_peerSummaries.reset();
    m_logical.reset();
    m_statusItem.reset();
    if (m_systemEvents)
        m_systemEvents->invalidate();
}

bool FWMDataModel::hasLiveDataModel()
{
    return gLiveModel != nullptr;
}

bool FWMDataModel::isLiveModel() const
{
    return gLiveModel.get() == this;
}

NS::Ref<FWMDataModel> FWMDataModel::liveDataModel()
{
    if (!gLiveModel) {
        gLiveModel = create();
        FWMRegisterForPolling(gLiveModel.get());
        auto filter = NS::make<FWMPredicate>();
        filter->setExcludeLocalnet(!gLiveModel->parameterForKey(QStringLiteral("ConnectionsViewShowLocalnet")).toBool());
        filter->setExcludeLoopback(!gLiveModel->parameterForKey(QStringLiteral("ConnectionsViewShowLoopback")).toBool());
        gLiveModel->setFilter(filter);
        if (!gPreferenceSource) {
            gObservedPreferences = FWUserDefaults::sharedInstance();
            gObservedPreferences->addObserver(gLiveModel.get(), kMaxConnectionsKey);
        }
    }
    return gLiveModel;
}

NS::Ref<FWMConnectionSet> FWMDataModel::physicalConnections()
{
    if (!gPhysical) {
        NS::Ref<FWMDataModel> live = liveDataModel();
        gPhysical = NS::make<FWMConnectionSet>(kPhysicalKeys);
        gPhysical->setName(QStringLiteral("physical connections"));
        live->m_logical->observeDetailSet(gPhysical);
        live->m_statusItem->observeDetailSet(gPhysical);
    }
    return gPhysical;
}

void FWMDataModel::flushLiveDataModel()
{
    if (gLiveModel && gObservedPreferences) {
        gObservedPreferences->removeObserver(gLiveModel.get(), kMaxConnectionsKey);
        gObservedPreferences.reset();
    }
    if (gLiveModel) {
        FWMUnregisterForPolling(gLiveModel.get());
        gLiveModel->invalidate();
    }
    NS::Ref<FWMDataModel> model = std::move(gLiveModel);
    NS::Ref<FWMConnectionSet> physical = std::move(gPhysical);
    FWMPhysicalConnection::resetClassState();
    physical.reset();
    model.reset();
    NS::NotificationCenter::defaultCenter().post(FWMDataModelDidFlushNotification, nullptr);
}

NS::Ref<FWMPredicate> FWMDataModel::filter() const
{
    return m_peerSummaries ? m_peerSummaries->filter() : nullptr;
}

void FWMDataModel::setFilter(const NS::Ref<FWMPredicate>& filter)
{
    if (m_peerSummaries)
        m_peerSummaries->setFilter(filter);
    auto status = NS::make<FWMPredicate>();
    status->setExcludeLocalnet(filter && filter->excludeLocalnet());
    status->setExcludeLoopback(filter && filter->excludeLoopback());
    if (m_statusItem)
        m_statusItem->setFilter(status);
}

QVariant FWMDataModel::parameterForKey(const QString& key, std::optional<QMetaType::Type> kind)
{
    QVariant value;
    if (isLiveModel()) {
        value = NS::UserDefaults::standardUserDefaults()->objectForKey(key);
        if (value.isValid())
            m_parameters.insert(key, value);
    } else {
        value = m_parameters.value(key);
    }
    if (kind && value.isValid() && !(value.typeId() == int(*kind) || (value.canConvert(QMetaType(*kind)) && *kind != QMetaType::QString)))
        return {};
    return value;
}

void FWMDataModel::setParameter(const QVariant& value, const QString& key)
{
    if (m_parameters.contains(key) && value.isValid() && m_parameters.value(key) == value)
        return;
    if (!value.isValid() && !m_parameters.contains(key) && !isLiveModel())
        return;
    if (value.isValid())
        m_parameters.insert(key, value);
    else
        m_parameters.remove(key);
    if (isLiveModel()) {
        auto defaults = NS::UserDefaults::standardUserDefaults();
        if (value.isValid())
            defaults->setObject(value, key);
        else
            defaults->removeObject(key);
    }
}

NS::Ref<FWMProcess> FWMDataModel::processLookupPID(int32_t pid, bool allowCreation)
{
    NS::Ref<FWMProcess> process =
        modelRefOf<FWMProcess>(m_processesByPID.objectWithPropertyValues({QVariant::fromValue<qlonglong>(pid)}));
    if (process || !allowCreation)
        return process;
    process = NS::make<FWMProcess>();
    process->initWithPID(pid, this); // indexes itself before it reads its facts
    return process;
}

NS::Ref<FWMExecutable> FWMDataModel::executableLookupPath(const QString& path, const QString& customName, int32_t type,
                                                          bool allowCreation)
{
    NS::Ref<FWMExecutable> executable = modelRefOf<FWMExecutable>(m_executablesByPath.objectWithPropertyValues(
        {path, customName.isEmpty() ? QVariant() : QVariant(customName)}));
    if (executable || !allowCreation)
        return executable;
    executable = NS::make<FWMExecutable>(path, customName, type, this);
    _cacheExecutable(executable.get());
    return executable;
}

uint32_t FWMDataModel::UIDGroupForUID(uint32_t uid)
{
    if (!FWUserIDIsSystemAccount(uid) && uid != monitorUserID())
        return uid;
    return 0;
}

NS::Ref<FWMProcessGroup> FWMDataModel::processGroupLookupUID(uint32_t uid, const NS::Ref<FWMExecutable>& executable,
                                                             const NS::Ref<FWMExecutable>& parentApplication,
                                                             bool allowCreation)
{
    const uint32_t uidGroup = UIDGroupForUID(uid);
    NS::Ref<FWMProcessGroup> group = modelRefOf<FWMProcessGroup>(m_processGroupIndex.objectWithPropertyValues(
        {QVariant::fromValue<qulonglong>(uidGroup), QVIndexable::identity(executable.get()),
         QVIndexable::identity(parentApplication.get())}));
    if (group || !allowCreation)
        return group;
    group = NS::make<FWMProcessGroup>(uidGroup, executable, parentApplication, this);
    _cacheProcessGroup(group.get());
    return group;
}

void FWMDataModel::_cacheProcess(FWMProcess* process)
{
    if (process && !process->isIndexed()) {
        m_processesByPID.addObject(process);
        process->setIndexed(true);
    }
}

void FWMDataModel::_uncacheProcess(FWMProcess* process)
{
    if (process && process->isIndexed()) {
        m_processesByPID.removeObject(process);
        process->setIndexed(false);
    }
}

void FWMDataModel::_cacheExecutable(FWMExecutable* executable)
{
    if (executable && !executable->isIndexed()) {
        m_executablesByPath.addObject(executable);
        executable->setIndexed(true);
    }
}

void FWMDataModel::_uncacheExecutable(FWMExecutable* executable)
{
    if (executable && executable->isIndexed()) {
        m_executablesByPath.removeObject(executable);
        executable->setIndexed(false);
    }
}

void FWMDataModel::_cacheProcessGroup(FWMProcessGroup* group)
{
    if (group && !group->isIndexed()) {
        m_processGroupIndex.addObject(group);
        group->setIndexed(true);
    }
}

void FWMDataModel::_uncacheProcessGroup(FWMProcessGroup* group)
{
    if (group && group->isIndexed()) {
        m_processGroupIndex.removeObject(group);
        group->setIndexed(false);
    }
}

void FWMDataModel::setUserLookup(UserLookup lookup)
{
    gUserLookup = std::move(lookup);
}

QString FWMDataModel::userNameForUID(uint32_t uid, int format)
{
    auto it = m_userNames.find(uid);
    if (it == m_userNames.end()) {
        std::pair<QString, QString> names;
        if (gUserLookup) {
            if (auto found = gUserLookup(uid))
                names = *found;
        } else {
            struct passwd entry;
            struct passwd* result = nullptr;
            char buffer[4096];
            if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &result) == 0 && result) {
                names.first = QString::fromLocal8Bit(result->pw_gecos ? result->pw_gecos : "").section(QLatin1Char(','), 0, 0);
                names.second = QString::fromLocal8Bit(result->pw_name ? result->pw_name : "");
            }
        }
        it = m_userNames.insert(uid, names);
    }
    const QString& full = it->first;
    const QString& shortName = it->second;
    QString answer;
    if (format == 0)
        answer = shortName;
    else if (format == 1)
        answer = full;
    else if (format == 2)
        answer = !full.isEmpty() && !shortName.isEmpty() ? QStringLiteral("%1 (%2)").arg(full, shortName)
                                                          : (!full.isEmpty() ? full : shortName);
    return answer.isEmpty() ? QStringLiteral("(UID %1)").arg(int32_t(uid)) : answer;
}

void FWMDataModel::poll(const NS::Date& date)
{
    NS::ObjectRef keep = self();
    ++m_properTime;
    FWMTrafficHistory::poll(date);
    fwmNotifyObservers(&date);
    if (m_properTime % 300 == 0)
        pruneConnections();
}

void FWMDataModel::setSharedPreferenceSource(PreferenceSource source)
{
    gPreferenceSource = std::move(source);
}

QVariant FWMDataModel::sharedPreference(const QString& key)
{
    if (gPreferenceSource)
        return gPreferenceSource(key);
    return FWUserDefaults::sharedInstance()->objectForKey(key);
}

int32_t FWMDataModel::maxConnectionsFromPreference()
{
    const qint64 value = sharedPreference(QStringLiteral("MonitorMaxConnectionsInModel")).toLongLong();
    return value < 1000 ? 50000 : int32_t(std::min<qint64>(value, 0x7fffffff));
}

void FWMDataModel::pruneConnections()
{
    if (!m_logical || !m_pruner)
        return;
    m_pruner->setMaxNumberOfConnections(maxConnectionsFromPreference());
    m_pruner->setRespectPrivacyOfOtherUsers(sharedPreference(QStringLiteral("RespectOtherUsersPrivacy")).toBool());
    m_pruner->pruneConnectionsFromSet(m_logical.get());
}

void FWMDataModel::maxConnectionsPreferenceDidChange()
{
    if (m_pruner && maxConnectionsFromPreference() < m_pruner->maxNumberOfConnections())
        pruneConnections();
}

void FWMDataModel::observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap&, void*)
{
    if (keyPath == kMaxConnectionsKey && object == gObservedPreferences.get() && isLiveModel())
        maxConnectionsPreferenceDidChange();
}

uint32_t FWMDataModel::monitorUserID()
{
    if (!gMonitorUID)
        gMonitorUID = uint32_t(getuid());
    return *gMonitorUID;
}

void FWMDataModel::setMonitorUserID(std::optional<uint32_t> uid)
{
    gMonitorUID = uid;
}

void FWMDataModel::initWithPrototype(const NS::Object& object, FWMDuplicationContext& context)
{
    FWMModelObject::initWithPrototype(object, context);
    const auto& prototype = static_cast<const FWMDataModel&>(object);
    m_snapshotDate = prototype.m_snapshotDate ? prototype.m_snapshotDate : std::optional<NS::Date>(NS::Date::now());
    m_creatorShortVersion = prototype.m_creatorShortVersion;
    m_creatorVersion = prototype.m_creatorVersion;
    m_parameters = prototype.m_parameters;
    m_userNames = prototype.m_userNames;
    m_properTime = prototype.m_properTime;
    m_DNSCache = context.duplicateOf(prototype.m_DNSCache);
    m_systemEvents = context.duplicateOf(prototype.m_systemEvents);
    m_logical = context.duplicateOf(prototype.m_logical);
    m_pruner = std::make_unique<FWMConnectionSetPruner>();
}

NS::Ref<FWMDataModel> FWMDataModel::snapshotDuplicate() const
{
    NS::Ref<FWMDataModel> copy;
    {
        FWMDuplicationContext context;
        // A logical connection brings about a history, a peer group, an address and a name.
        context.reserve(64 + (m_logical ? 6 * m_logical->count() : 0));
        copy = context.duplicateOf(this);
    }
    if (!copy->m_logical)
        copy->m_logical = NS::make<FWMConnectionSet>(kLogicalKeys);
    copy->initSummaries();
    return copy;
}

QList<const NS::ClassInfo*> FWMDataModel::snapshotClasses()
{
    return {&FWMDataModel::classInfo(),      &FWMConnectionSet::classInfo(),       &FWMSummaryConnection::classInfo(),
            &FWMTrafficHistory::classInfo(), &FWMDNSCache::classInfo(),            &FWMDNSGroup::classInfo(),
            &FWMDNSAddress::classInfo(),     &FWMDNSName::classInfo(),             &FWMProcessGroup::classInfo(),
            &FWMExecutable::classInfo(),     &FWMSystemEventsHistory::classInfo(), &FWMSystemEvent::classInfo(),
            &FWIPAddress::classInfo(),       &FWModelObjectIdentifier::classInfo()};
}

NS::Ref<FWMDataModel> FWMDataModel::modelWithSnapshotData(const QByteArray& data, const QUrl& fileURL,
                                                          NS::Ref<NS::Error>* error)
{
    auto unreadable = [&](const QString& why) -> NS::Ref<FWMDataModel> {
        NS::Log(QStringLiteral("Cannot read snapshot %1: %2").arg(fileURL.toDisplayString(), why));
        if (error) {
            // The person hears which file and why, not an error number.
            const QString name = fileURL.isLocalFile() ? QFileInfo(fileURL.toLocalFile()).fileName() : fileURL.toDisplayString();
            *error = NS::Error::errorWithDomain(
                NS::CocoaErrorDomain, 256,
                {{NS::URLErrorKey, fileURL},
                 {NS::FilePathErrorKey, fileURL.toLocalFile()},
                 {NS::LocalizedDescriptionKey, NS::format(QVLocalizedString(QStringLiteral("The snapshot “%@” cannot be opened.")), name)},
                 {NS::LocalizedFailureReasonErrorKey,
                  NS::format(QVLocalizedString(QStringLiteral("The file is damaged or is no snapshot of the network monitor (%@).")), why)}});
        }
        return nullptr;
    };
    if (data.size() > MaxSnapshotFileSize)
        return unreadable(QStringLiteral("the file holds %1 bytes, more than the %2 a snapshot may have")
                              .arg(data.size())
                              .arg(MaxSnapshotFileSize));
    NS::KeyedUnarchiver::Limits limits;
    limits.maxTotalSize = MaxSnapshotFileSize;
    limits.maxObjects = MaxSnapshotObjects;
    limits.maxPropertyListValues = MaxSnapshotValues;
    NS::KeyedUnarchiver unarchiver(data, snapshotClasses(), limits);
    if (!unarchiver.isValid())
        return unreadable(unarchiver.error());
    try {
        if (!unarchiver.containsValueForKey(QStringLiteral("root")))
            return unreadable(QStringLiteral("the archive has no root object"));
        const QVariant root = unarchiver.decodeObject(QStringLiteral("root"));
        auto model = NS::unwrap<FWMDataModel>(root);
        if (!model)
            return unreadable(QStringLiteral("the root object is no data model"));
        return model;
    } catch (const NS::Exception& e) {
        if (e.name() == FWMDataModelTooOldException || e.name() == FWMDataModelTooNewException) {
            if (error)
                *error = FWError::errorWithCode(e.name() == FWMDataModelTooOldException ? 5 : 6);
            return nullptr;
        }
        return unreadable(e.name() + QStringLiteral(": ") + e.reason());
    } catch (const std::exception& e) {
        return unreadable(QString::fromLocal8Bit(e.what()));
    }
}

void FWMDataModel::encodeWithCoder(NS::Coder& coder) const
{
    coder.encodeInt32(1, QStringLiteral("dataModelVersion"));
    coder.encodeObject(QVariant::fromValue(m_snapshotDate ? *m_snapshotDate : NS::Date::now()), QStringLiteral("snapshotDate"));
    coder.encodeObject(m_creatorShortVersion, QStringLiteral("creatorBundleShortVersionString"));
    coder.encodeObject(m_creatorVersion, QStringLiteral("creatorBundleVersion"));
    coder.encodeObject(m_parameters, QStringLiteral("parameters"));
    coder.encodeObject(NS::wrap(m_DNSCache), QStringLiteral("DNSCache"));
    coder.encodeObject(NS::wrap(m_logical), QStringLiteral("logicalConnections"));
    coder.encodeInt32(m_properTime, QStringLiteral("properTime"));
    coder.encodeObject(NS::wrap(m_systemEvents), QStringLiteral("systemEventsHistory"));
    // The user names as they were when the snapshot was taken: another computer knows other users.
    if (!m_userNames.isEmpty()) {
        QVariantMap names;
        const auto form = [](const QString& name) { return name.isEmpty() ? NS::null() : QVariant(name); };
        for (auto it = m_userNames.cbegin(); it != m_userNames.cend(); ++it)
            names.insert(QString::number(it.key()), QVariantList{form(it->first), form(it->second)});
        coder.encodeObject(names, QStringLiteral("uidToNameCache"));
    }
}

bool FWMDataModel::initWithCoder(NS::Coder& coder)
{
    const int32_t version = coder.decodeInt32(QStringLiteral("dataModelVersion"));
    if (version > 1)
        NS::Exception::raise(FWMDataModelTooNewException,
                             QStringLiteral("model version is %1, max allowed is %2").arg(version).arg(1));
    if (version < 1)
        NS::Exception::raise(FWMDataModelTooOldException,
                             QStringLiteral("model version is %1, min allowed is %2").arg(version).arg(1));
    const QVariant date = coder.decodeObject(QStringLiteral("snapshotDate"));
    if (date.canConvert<NS::Date>() && date.value<NS::Date>().isValid())
        m_snapshotDate = date.value<NS::Date>();
    m_creatorShortVersion = coder.decodeObject(QStringLiteral("creatorBundleShortVersionString")).toString();
    m_creatorVersion = coder.decodeObject(QStringLiteral("creatorBundleVersion")).toString();
    m_parameters = coder.decodeObject(QStringLiteral("parameters")).toMap();
    m_DNSCache = coder.decodeObjectOfClass<FWMDNSCache>(QStringLiteral("DNSCache"));
    if (!m_DNSCache)
        m_DNSCache = NS::make<FWMDNSCache>();
    m_DNSCache->setDataModel(this);
    m_logical = coder.decodeObjectOfClass<FWMConnectionSet>(QStringLiteral("logicalConnections"));
    if (!m_logical)
        return false;
    m_properTime = coder.decodeInt32(QStringLiteral("properTime"));
    m_systemEvents = coder.decodeObjectOfClass<FWMSystemEventsHistory>(QStringLiteral("systemEventsHistory"));
    // Entries that are not a user id with two names (each a string or the null marker) are left out.
    const QVariantMap names = coder.decodeObject(QStringLiteral("uidToNameCache")).toMap();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        bool ok = false;
        const uint32_t uid = it.key().toUInt(&ok);
        const QVariantList pair = it->typeId() == QMetaType::QVariantList ? it->toList() : QVariantList();
        const auto form = [](const QVariant& v, bool* valid) {
            if (NS::isNull(v))
                return QString();
            if (v.typeId() != QMetaType::QString)
                *valid = false;
            return v.toString();
        };
        bool valid = ok && pair.size() == 2;
        if (!valid)
            continue;
        const QString full = form(pair[0], &valid), shortName = form(pair[1], &valid);
        if (valid)
            m_userNames.insert(uid, {full, shortName});
    }
    m_parameters.insert(QStringLiteral("ConnectionsviewShowLastMinutes"), 0.0);
    m_parameters.insert(QStringLiteral("ConnectionsWindowSearchString"), QString());
    m_pruner = std::make_unique<FWMConnectionSetPruner>();
    initSummaries();
    return true;
}
