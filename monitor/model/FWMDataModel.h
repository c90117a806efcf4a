#pragma once
// Everything one connections window shows: connections aggregated in four levels, the processes,
// executables and process groups they belong to, the peers' DNS names, the view parameters and a clock of
// its own (proper time: the number of one-second ticks the live model has seen). There is one live model,
// fed by the data source and advanced by the one-second clock, and any number of frozen snapshot models.
//
// The cascade (each set files the connections of the set below it by its discriminating properties):
//   physical (socketID, peer, protocol, port, processGroup)   -- the class's, live model only
//   -> logical (processGroup, addressGroup, protocol, port, connectDirection)
//   -> peer summaries (processGroup, addressGroup, connectDirection)  -- carries the model's filter
//   -> app summaries (processGroup) -> total (one summary, direction 2)
//   physical -> status item (one summary, direction 2; only the filter's loopback and local exclusions)
// Every 300 ticks the logical set is pruned to the maximum number of connections.

#include "FWMAllocationStatistics.h"
#include "FWMModelObject.h"
#include "FWMRunLoopPerformer.h"
#include "QVCollectionIndex.h"

#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class FWMConnectionSet;
class FWMConnectionSetPruner;
class FWMDNSCache;
class FWMExecutable;
class FWMPredicate;
class FWMProcess;
class FWMProcessGroup;
class FWMSystemEventsHistory;
namespace NS {
class Error;
}

inline const QString FWMDataModelTooNewException = QStringLiteral("FWMDataModelTooNewException");
inline const QString FWMDataModelTooOldException = QStringLiteral("FWMDataModelTooOldException");
inline const QString FWMDataModelDidFlushNotification = QStringLiteral("FWMDataModelDidFlushNotification");

class FWMDataModel : public FWMModelObject, public FWMPolling {
    NS_OBJECT(FWMDataModel, FWMModelObject)
public:
    FWMDataModel();
    ~FWMDataModel() override;
    // The empty model's parts (needs the object to be shared already; make() models with create()).
    static NS::Ref<FWMDataModel> create();

    static NS::Ref<FWMDataModel> liveDataModel();
    static NS::Ref<FWMConnectionSet> physicalConnections();
    static void flushLiveDataModel();
    static bool hasLiveDataModel();

    bool isLiveModel() const;
    int32_t properTime() const { return m_properTime; }
    const std::optional<NS::Date>& snapshotDate() const { return m_snapshotDate; }
    void setSnapshotDate(const std::optional<NS::Date>& date) { m_snapshotDate = date; }

    const NS::Ref<FWMDNSCache>& DNSCache() const { return m_DNSCache; }
    const NS::Ref<FWMConnectionSet>& logicalConnections() const { return m_logical; }
    const NS::Ref<FWMConnectionSet>& peerSummaryConnections() const { return m_peerSummaries; }
    const NS::Ref<FWMConnectionSet>& appSummaryConnections() const { return m_appSummaries; }
    const NS::Ref<FWMConnectionSet>& totalSummaryConnections() const { return m_totals; }
    const NS::Ref<FWMConnectionSet>& statusItemConnections() const { return m_statusItem; }
    FWMConnectionSetPruner* pruner() const { return m_pruner.get(); }
    const NS::Ref<FWMSystemEventsHistory>& systemEventsHistory() const { return m_systemEvents; }

    NS::Ref<FWMPredicate> filter() const;
    void setFilter(const NS::Ref<FWMPredicate>& filter);

    QVariant parameterForKey(const QString& key, std::optional<QMetaType::Type> kind = std::nullopt);
    void setParameter(const QVariant& value, const QString& key);
    const QVariantMap& parameters() const { return m_parameters; }

    NS::Ref<FWMProcess> processLookupPID(int32_t pid, bool allowCreation);
    NS::Ref<FWMExecutable> executableLookupPath(const QString& path, const QString& customName, int32_t type,
                                                bool allowCreation);
    NS::Ref<FWMProcessGroup> processGroupLookupUID(uint32_t uid, const NS::Ref<FWMExecutable>& executable,
                                                   const NS::Ref<FWMExecutable>& parentApplication, bool allowCreation);
    static uint32_t UIDGroupForUID(uint32_t uid);
    void _cacheProcess(FWMProcess* process);
    void _uncacheProcess(FWMProcess* process);
    void _cacheExecutable(FWMExecutable* executable);
    void _uncacheExecutable(FWMExecutable* executable);
    void _cacheProcessGroup(FWMProcessGroup* group);
    void _uncacheProcessGroup(FWMProcessGroup* group);

    // 0 short name, 1 full name, 2 "full (short)"; "(UID %d)" when the form does not exist.
    QString userNameForUID(uint32_t uid, int format);

    void poll(const NS::Date& date) override;
    void pruneConnections();
    // The shared preference changed: a lower maximum prunes at once. The live model observes the shared
    // preferences for it (not while a preference source stands in for them).
    void maxConnectionsPreferenceDidChange();
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change,
                                void* context) override;
    void initSummaries();
    void invalidate();

    // A frozen copy for a snapshot, made in one walk of the object graph: dated now unless this model has
    // a snapshot date, with copies of the parameters, user names and proper time and duplicates of the DNS
    // cache, system events and logical connections (other users' connections anonymised when the
    // parameter "RespectOtherUsersPrivacy" is on). The summary levels are left to the caller
    // (initSummaries); snapshotDuplicate() builds them.
    void initWithPrototype(const NS::Object& prototype, FWMDuplicationContext& context) override;
    NS::Ref<FWMDataModel> snapshotDuplicate() const;

    // The model of a snapshot file (a keyed archive with the model under "root"). A file of a newer format
    // answers nil and FWError 6, an older or unversioned one FWError 5, anything else that is no snapshot
    // NSCocoaErrorDomain 256 with the file's URL under NSURL. Only the model's own classes are decoded.
    static NS::Ref<FWMDataModel> modelWithSnapshotData(const QByteArray& data, const QUrl& fileURL,
                                                       NS::Ref<NS::Error>* error);
    // Bounds of a snapshot file read, far above the file of the largest model kept by default (50,000
    // connections in about 80 MB), and archived objects and property-list values in proportion. Only snapshot
    // reads take these; every other property list keeps the reader's default limits.
    static constexpr qsizetype MaxSnapshotFileSize = qsizetype(1) << 30;
    static constexpr qsizetype MaxSnapshotObjects = 32'000'000;
    static constexpr qint64 MaxSnapshotValues = 64'000'000;
    static QList<const NS::ClassInfo*> snapshotClasses();

    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

    // Where shared preferences ("MonitorMaxConnectionsInModel", "RespectOtherUsersPrivacy") are read; by
    // default the daemon's shared preferences. A source set here replaces them, reads and changes alike.
    using PreferenceSource = std::function<QVariant(const QString& key)>;
    static void setSharedPreferenceSource(PreferenceSource source);
    static QVariant sharedPreference(const QString& key);
    // The user running the monitor (read once; tests may set it).
    static uint32_t monitorUserID();
    static void setMonitorUserID(std::optional<uint32_t> uid);
    // The user database (tests may replace it): full name and short name of a uid, or nullopt.
    using UserLookup = std::function<std::optional<std::pair<QString, QString>>(uint32_t uid)>;
    static void setUserLookup(UserLookup lookup);
    static int32_t maxConnectionsFromPreference();

private:
    void buildParts();
    QVCollectionIndex m_processesByPID{QStringList{QStringLiteral("pid")}};
    QVCollectionIndex m_executablesByPath{QStringList{QStringLiteral("path"), QStringLiteral("customName")}};
    QVCollectionIndex m_processGroupIndex{
        QStringList{QStringLiteral("UIDGroup"), QStringLiteral("executable"), QStringLiteral("parentApplication")}};

    QString m_creatorShortVersion;
    QString m_creatorVersion;
    std::optional<NS::Date> m_snapshotDate;
    QVariantMap m_parameters;
    QMap<uint32_t, std::pair<QString, QString>> m_userNames; // empty string: no such form
    NS::Ref<FWMDNSCache> m_DNSCache;
    NS::Ref<FWMConnectionSet> m_logical;
    NS::Ref<FWMConnectionSet> m_statusItem;
    NS::Ref<FWMConnectionSet> m_peerSummaries;
    NS::Ref<FWMConnectionSet> m_appSummaries;
    NS::Ref<FWMConnectionSet> m_totals;
    NS::Ref<FWMSystemEventsHistory> m_systemEvents;
    std::unique_ptr<FWMConnectionSetPruner> m_pruner;
    int32_t m_properTime = 0;
    FWMInstanceCounter<FWMDataModel> m_instanceCounter; // the allocation statistics
};
