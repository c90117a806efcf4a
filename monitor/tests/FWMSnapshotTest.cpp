// Snapshots: the model duplicated in one walk (shared objects once, cycles closed), other users'
// connections anonymised when the model respects their privacy, the duplicate archived in the background
// and written atomically, and snapshot files read back equal to the duplicate, with version errors and
// damaged files answered as errors.

#include "FWMConnectionsDocumentSaveContext.h"
#include "FWMDNSAddress.h"
#include "FWMDNSCache.h"
#include "FWMDNSGroup.h"
#include "FWMDNSName.h"
#include "FWMDuplicationContext.h"
#include "FWMExecutable.h"
#include "FWMProcessGroup.h"
#include "FWMSummaryConnection.h"
#include "FWMSystemEventsHistory.h"

#include "MonitorTestSupport.h"

#include "FWError.h"
#include "FWModelObjectIdentifier.h"

#include "foundation/Error.h"
#include "foundation/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <sys/mman.h>

using namespace montest;

namespace {

const QString kPrivacy = QStringLiteral("RespectOtherUsersPrivacy");

class Snapshot : public MonitorFixture {
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        addProcess(100, "/usr/bin/curl");          // the user running the monitor
        addProcess(101, "/usr/sbin/sshd", 0);      // a system process: counts as this user's
        addProcess(200, "/usr/bin/curl", 1002);    // another login user
        daemonNames["17.1.2.3"] = QStringList{"www.example.com"};
        daemonNames["17.9.9.9"] = QStringList{"secret.example.org"};
        daemonNames["17.9.9.10"] = QStringList{"hidden.example.net"};
        model = FWMDataModel::liveDataModel();
        model->setFilter(nullptr);
        model->setParameter(QVariant(), kPrivacy);
    }
    void TearDown() override
    {
        if (model)
            model->setParameter(QVariant(), kPrivacy);
        model.reset();
        MonitorFixture::TearDown();
    }

    // Several users' connections, peers with names, histories with data, a system event.
    void fillModel()
    {
        Report::tcp(1, 100, "17.1.2.3").connected(true).send(*source);
        Report::tcp(1, 100, "17.1.2.3").traffic(FWMTrafficRunningTotals, 300, 20).send(*source);
        Report::tcp(2, 100, "10.0.0.9", 53).traffic(FWMTrafficFinalTotals, 70, 9).send(*source);
        Report::tcp(3, 101, "127.0.0.1", 22).incoming().connected(true).send(*source);
        Report::tcp(4, 200, "17.9.9.9").connected(true).send(*source);
        Report::tcp(4, 200, "17.9.9.9").traffic(FWMTrafficRunningTotals, 1000, 100).send(*source);
        advance(1);
        Report::tcp(5, 200, "17.9.9.10").traffic(FWMTrafficRunningTotals, 50, 5).send(*source);
        Report::tcp(6, 200, "127.0.0.1", 631).traffic(FWMTrafficRunningTotals, 4, 4).send(*source);
        Report::tcp(7, 200, "192.168.1.20", 445).traffic(FWMTrafficRunningTotals, 7, 7).send(*source);
        Report::tcp(1, 100, "17.1.2.3").traffic(FWMTrafficRunningTotals, 360, 20).send(*source);
        advance(1);
        model->systemEventsHistory()->sessionDidResignActive();
        advance(1);
        ASSERT_EQ(model->logicalConnections()->count(), 7u);
    }

    NS::Ref<FWMDataModel> model;
};

NS::Ref<FWMSummaryConnection> logicalTo(const FWMDataModel& m, const QString& peer, int32_t port = -1)
{
    for (const auto& c : m.logicalConnections()->connections()) {
        auto s = std::static_pointer_cast<FWMSummaryConnection>(c);
        if (s->displayedPeerName() == peer && (port < 0 || s->port() == port))
            return s;
    }
    return nullptr;
}

QString dateText(const std::optional<NS::Date>& d)
{
    return d ? QString::number(d->timeIntervalSinceReferenceDate(), 'f', 6) : QStringLiteral("-");
}

// Everything a snapshot shows, as text, connections sorted: two models that describe alike look alike.
QStringList describe(FWMDataModel& m)
{
    QStringList lines;
    for (const auto& c : m.logicalConnections()->connections()) {
        auto s = std::static_pointer_cast<FWMSummaryConnection>(c);
        const FWMProcessGroup* group = s->processGroup().get();
        const FWMExecutable* exe = group ? group->executable().get() : nullptr;
        QStringList addresses;
        if (FWMDNSGroup* peer = s->addressGroup())
            for (const auto& a : peer->allDNSAddresses())
                addresses << a->IPAddress()->displayString();
        addresses.sort();
        const FWMTrafficHistory* h = s->trafficHistory();
        const bool executableIndexed = exe && m.executableLookupPath(exe->path(), exe->customName(), 0, false).get() == exe;
        lines << QStringLiteral("%1 uid%2 p%3 :%4 d%5 peer=%6 [%7] %8 rule=%9 rx=%10 tx=%11 cur=%12 tot=%13 blk=%14 "
                                "dates=%15/%16/%17/%18/%19 rates=%20/%21 hist=%22 indexed=%23 set=%24")
                     .arg(group ? group->viaName() : QString())
                     .arg(group ? group->UIDGroup() : 0)
                     .arg(s->protocol())
                     .arg(s->port())
                     .arg(s->connectDirection())
                     .arg(s->displayedPeerName(), addresses.join(','),
                          s->addressGroup() ? s->addressGroup()->placeholderType() : QString(),
                          s->ruleID() ? QString::number(s->ruleID()->baseIdentifier()) : QString())
                     .arg(s->totalTraffic().bytes[0])
                     .arg(s->totalTraffic().bytes[1])
                     .arg(s->currentConnectCount())
                     .arg(s->totalConnectCount())
                     .arg(s->totalBlockedCount())
                     .arg(dateText(s->firstActivityDate()), dateText(s->lastConnectChangeDate()),
                          dateText(s->lastBlockedDate()), dateText(s->lastPacketDates().date[0]),
                          dateText(s->lastPacketDates().date[1]))
                     .arg(double(s->lastDataRates().rate[0]))
                     .arg(double(s->lastDataRates().rate[1]))
                     .arg(h ? QStringLiteral("%1,%2,%3,%4,%5")
                                  .arg(h->baseIndex())
                                  .arg(h->accumulator(0))
                                  .arg(h->accumulator(1))
                                  .arg(h->accumulatingSince().timeIntervalSinceReferenceDate(), 0, 'f', 6)
                                  .arg(QString::fromLatin1(h->encodedData().toHex()))
                            : QStringLiteral("none"))
                     .arg(executableIndexed)
                     .arg(s->connectionSet() == m.logicalConnections().get());
    }
    lines.sort();
    QVariantMap parameters = m.parameters();
    parameters.remove(QStringLiteral("ConnectionsviewShowLastMinutes"));
    parameters.remove(QStringLiteral("ConnectionsWindowSearchString"));
    QStringList events;
    for (const auto& e : m.systemEventsHistory()->allEvents())
        events << QStringLiteral("%1@%2:%3:%4").arg(e->type()).arg(e->properTime()).arg(e->duration()).arg(e->name());
    lines << QStringLiteral("model t=%1 date=%2 params=%3 events=%4 placeholders=%5 addresses=%6 names=%7 apps=%8 total=%9")
                 .arg(m.properTime())
                 .arg(dateText(m.snapshotDate()))
                 .arg(QStringList(parameters.keys()).join(','))
                 .arg(events.join(','))
                 .arg(QStringList(m.DNSCache()->placeholderDNSGroups().keys()).join(','))
                 .arg(m.DNSCache()->addressCount())
                 .arg(m.DNSCache()->nameCount())
                 .arg(m.appSummaryConnections()->count())
                 .arg(m.totalSummaryConnections()->connections().front()->totalTraffic().bytes[0]);
    return lines;
}

QByteArray archiveOf(const FWMDataModel& m)
{
    QString error;
    QByteArray data = FWMConnectionsDocumentSaveContext::archiveDataModel(m, &error);
    EXPECT_FALSE(data.isEmpty()) << error.toStdString();
    return data;
}

// --- the duplication context -------------------------------------------------------------------------------

TEST_F(Snapshot, SharedObjectsAreDuplicatedOnceAndCyclesCloseOnTheDuplicate)
{
    fillModel();
    auto mine = logicalTo(*model, "www.example.com");
    auto mineToo = logicalTo(*model, "10.0.0.9");
    ASSERT_TRUE(mine && mineToo);
    ASSERT_EQ(mine->processGroup(), mineToo->processGroup());

    FWMDuplicationContext context;
    auto a = context.duplicateOf(mine);
    auto b = context.duplicateOf(mineToo);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, mine);
    EXPECT_EQ(context.duplicateOf(mine), a);
    // One process group (and executable) shared by both copies, itself a copy.
    EXPECT_EQ(a->processGroup(), b->processGroup());
    EXPECT_NE(a->processGroup(), mine->processGroup());
    EXPECT_EQ(a->processGroup()->executable()->path(), "/usr/bin/curl");
    // The peer graph is cyclic (group -> address -> group, name -> group): the copies point at each other.
    FWMDNSGroup* group = a->addressGroup();
    ASSERT_TRUE(group);
    EXPECT_NE(group, mine->addressGroup());
    ASSERT_EQ(group->allDNSAddresses().size(), 1u);
    EXPECT_EQ(group->allDNSAddresses()[0]->DNSGroup(), group);
    ASSERT_TRUE(a->peerName());
    EXPECT_EQ(a->peerName()->DNSGroup(), group);
    EXPECT_EQ(group->primaryDNSName(), a->peerName());
    EXPECT_EQ(group->DNSCache(), context.conditionalDuplicateOfObject(model->DNSCache().get()).get());
    // A member's group leads to the model, and the model to its logical set, whose copy files the member.
    auto modelCopy = std::static_pointer_cast<FWMDataModel>(context.conditionalDuplicateOfObject(model.get()));
    ASSERT_TRUE(modelCopy);
    EXPECT_EQ(a->connectionSet(), modelCopy->logicalConnections().get());
    EXPECT_EQ(a->processGroup()->dataModel(), modelCopy.get());
    EXPECT_TRUE(a->details().empty());
}

TEST_F(Snapshot, AConditionalDuplicateNeverCreatesOne)
{
    fillModel();
    auto mine = logicalTo(*model, "www.example.com");
    FWMDuplicationContext context;
    EXPECT_FALSE(context.conditionalDuplicateOfObject(mine.get()));
    EXPECT_FALSE(context.conditionalDuplicateOfObject(nullptr));
    EXPECT_EQ(context.count(), 0u);
    auto copy = context.duplicateOf(mine);
    EXPECT_EQ(context.conditionalDuplicateOfObject(mine.get()), copy);
    // Objects that are values, not model objects, cannot be duplicated.
    const FWIPAddress* address = mine->addressGroup()->primaryDNSAddress()->IPAddress().get();
    QString name;
    EXPECT_TRUE(raisedReason([&] { context.duplicateOfObject(address); }, &name).endsWith("cannot be duplicated"));
    EXPECT_EQ(name, NS::InvalidArgumentException);
}

// --- duplicating the model ---------------------------------------------------------------------------------

TEST_F(Snapshot, TheDuplicateIsAFrozenCopyDatedNow)
{
    fillModel();
    const NS::Date takenAt = NS::Date::now();
    NS::Ref<FWMDataModel> copy = model->snapshotDuplicate();
    EXPECT_FALSE(copy->isLiveModel());
    ASSERT_TRUE(copy->snapshotDate());
    EXPECT_EQ(*copy->snapshotDate(), takenAt);
    EXPECT_EQ(copy->properTime(), model->properTime());
    EXPECT_EQ(copy->logicalConnections()->count(), 7u);
    EXPECT_EQ(copy->appSummaryConnections()->count(), 3u);
    EXPECT_EQ(copy->totalSummaryConnections()->connections().front()->totalTraffic(),
              model->totalSummaryConnections()->connections().front()->totalTraffic());
    ASSERT_EQ(copy->systemEventsHistory()->allEvents().size(), 1u);
    EXPECT_EQ(copy->systemEventsHistory()->dataModel(), copy.get());
    // Executables and groups are in the copy's indexes, and its DNS cache knows the copied peers.
    EXPECT_TRUE(copy->executableLookupPath("/usr/bin/curl", {}, 0, false));
    EXPECT_NE(copy->executableLookupPath("/usr/bin/curl", {}, 0, false), model->executableLookupPath("/usr/bin/curl", {}, 0, false));
    EXPECT_TRUE(copy->DNSCache()->lookupDNSNameFromString("www.example.com"));
    EXPECT_EQ(copy->DNSCache()->addressCount(), model->DNSCache()->addressCount());
    QStringList copied = describe(*copy), original = describe(*model);
    copied.removeLast(); // the model lines differ in the snapshot date
    original.removeLast();
    EXPECT_EQ(copied, original);

    // The live model goes on; the copy's histories keep their ages.
    auto web = logicalTo(*copy, "www.example.com");
    ASSERT_TRUE(web && web->trafficHistory());
    EXPECT_FALSE(web->trafficHistory()->isLiveRecording());
    const uint64_t newest = web->trafficHistory()->valueAtAge(0, 1);
    EXPECT_EQ(newest, 60u);
    Report::tcp(1, 100, "17.1.2.3").traffic(FWMTrafficRunningTotals, 400, 20).send(*source);
    advance(3);
    EXPECT_EQ(web->trafficHistory()->valueAtAge(0, 1), newest);
    EXPECT_EQ(web->totalTraffic().bytes[0], 360);
    EXPECT_EQ(logicalTo(*model, "www.example.com")->totalTraffic().bytes[0], 400);
}

// --- other users' privacy ----------------------------------------------------------------------------------

TEST_F(Snapshot, OtherUsersConnectionsBecomeAnonymousTotalsWhenPrivacyIsRespected)
{
    fillModel();
    model->setParameter(true, kPrivacy);
    NS::Ref<FWMDataModel> copy = model->snapshotDuplicate();

    // This user's and system connections stay as they were.
    for (const char* peer : {"www.example.com", "10.0.0.9", "127.0.0.1"})
        EXPECT_TRUE(logicalTo(*copy, peer)) << peer;
    // The other user's two Internet connections are one total, the local-network one another; the
    // loopback one is gone, and no peer of theirs is left.
    std::vector<NS::Ref<FWMSummaryConnection>> others;
    for (const auto& c : copy->logicalConnections()->connections())
        if (c->processGroup()->UIDGroup() == 1002)
            others.push_back(std::static_pointer_cast<FWMSummaryConnection>(c));
    ASSERT_EQ(others.size(), 2u);
    std::sort(others.begin(), others.end(), [](const auto& x, const auto& y) {
        return x->addressGroup()->placeholderType() < y->addressGroup()->placeholderType();
    });
    const struct {
        QString placeholder;
        FWMDataAmounts traffic;
    } expected[] = {{FWMPlaceholderAnonymousLocalnet, {{7, 7}}}, {FWMPlaceholderAnonymousInternet, {{1050, 105}}}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(others[i]->addressGroup()->placeholderType(), expected[i].placeholder);
        EXPECT_EQ(others[i]->addressGroup(), copy->DNSCache()->placeholderDNSGroupOfType(expected[i].placeholder).get());
        EXPECT_EQ(others[i]->protocol(), 6);
        EXPECT_EQ(others[i]->port(), 0);
        EXPECT_EQ(others[i]->totalTraffic(), expected[i].traffic);
        EXPECT_TRUE(others[i]->details().empty());
        EXPECT_EQ(others[i]->connectionSet(), copy->logicalConnections().get());
    }
    EXPECT_EQ(others[1]->totalConnectCount(), 1);
    ASSERT_TRUE(others[1]->trafficHistory());
    EXPECT_EQ(others[1]->trafficHistory()->valueAtAge(0, 2), 1000u);
    EXPECT_EQ(copy->logicalConnections()->count(), 5u);
    EXPECT_FALSE(copy->DNSCache()->lookupDNSNameFromString("secret.example.org"));
    EXPECT_FALSE(copy->DNSCache()->lookupDNSAddressFromIPAddress(FWIPAddress::addressFromDisplayString("17.9.9.9")));

    // Nor does a file saved from it hold any.
    const QByteArray archive = archiveOf(*copy);
    for (const char* secret : {"secret.example.org", "hidden.example.net"})
        EXPECT_FALSE(archive.contains(secret)) << secret;
    NS::Ref<NS::Error> error;
    auto reopened = FWMDataModel::modelWithSnapshotData(archive, QUrl::fromLocalFile("/tmp/x.nms"), &error);
    ASSERT_TRUE(reopened);
    EXPECT_FALSE(reopened->DNSCache()->lookupDNSAddressFromIPAddress(FWIPAddress::addressFromDisplayString("17.9.9.9")));
    EXPECT_FALSE(reopened->DNSCache()->lookupDNSAddressFromIPAddress(FWIPAddress::addressFromDisplayString("192.168.1.20")));
    EXPECT_EQ(describe(*reopened), describe(*copy));
}

TEST_F(Snapshot, WithoutPrivacyEveryConnectionIsCopied)
{
    fillModel();
    model->setParameter(false, kPrivacy);
    NS::Ref<FWMDataModel> copy = model->snapshotDuplicate();
    EXPECT_EQ(copy->logicalConnections()->count(), 7u);
    auto secret = logicalTo(*copy, "secret.example.org");
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->processGroup()->UIDGroup(), 1002u);
    EXPECT_EQ(secret->port(), 443);
}

// --- the snapshot file -------------------------------------------------------------------------------------

class SnapshotFile : public Snapshot {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

TEST_F(SnapshotFile, ASavedSnapshotReopensEqualToTheDuplicate)
{
    fillModel();
    auto context = FWMConnectionsDocumentSaveContext::contextWithDataModel(*model);
    context->beginArchivingInBackground();
    const QUrl url = QUrl::fromLocalFile(path("Snapshot 1.nms"));
    NS::Ref<NS::Error> error;
    ASSERT_TRUE(FWMConnectionsDocumentSaveContext::writeArchivedDataToURL(context.get(), url, &error))
        << (error ? error->localizedDescription().toStdString() : "");
    QFile file(url.toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    EXPECT_EQ(data.left(8), "bplist00");

    auto reopened = FWMDataModel::modelWithSnapshotData(data, url, &error);
    ASSERT_TRUE(reopened) << (error ? error->localizedDescription().toStdString() : "");
    EXPECT_FALSE(reopened->isLiveModel());
    EXPECT_EQ(describe(*reopened), describe(*context->copyOfDataModel()));
    EXPECT_EQ(reopened->logicalConnections()->count(), 7u);
    EXPECT_EQ(reopened->parameters().value("ConnectionsWindowSearchString"), QString());
    context.reset();
    runPass(); // the background task lets go of the context on the main thread
}

// The back references of the peer graph and of the model are written as references to the objects the
// archive holds, never as nil.
TEST_F(SnapshotFile, BackReferencesPointAtTheArchivedObjects)
{
    fillModel();
    const QVariantMap archive = NS::PropertyList::read(archiveOf(*model->snapshotDuplicate())).toMap();
    const QVariantList objects = archive["$objects"].toList();
    auto classOf = [&](const QVariant& ref) {
        const quint64 uid = ref.value<NS::PropertyListUID>().value;
        if (uid == 0 || uid >= quint64(objects.size()))
            return QString("nil");
        const quint64 cls = objects[qsizetype(uid)].toMap()["$class"].value<NS::PropertyListUID>().value;
        return objects[qsizetype(cls)].toMap()["$classname"].toString();
    };
    const quint64 root = archive["$top"].toMap()["root"].value<NS::PropertyListUID>().value;
    QMap<QString, int> seen;
    for (const QVariant& entry : objects) {
        const QVariantMap dict = entry.toMap();
        if (!dict.contains("$class"))
            continue;
        const QString cls = classOf(QVariant::fromValue(NS::PropertyListUID{quint64(objects.indexOf(entry))}));
        const struct {
            const char* cls;
            const char* key;
            const char* target;
        } refs[] = {{"FWMDNSName", "DNSGroup", "FWMDNSGroup"},     {"FWMDNSAddress", "DNSGroup", "FWMDNSGroup"},
                    {"FWMDNSCache", "_dataModel", "FWMDataModel"}, {"FWMExecutable", "dataModel", "FWMDataModel"},
                    {"FWMProcessGroup", "dataModel", "FWMDataModel"}, {"FWMSummaryConnection", "connectionSet", "FWMConnectionSet"}};
        for (const auto& r : refs) {
            if (cls != r.cls)
                continue;
            ++seen[r.cls];
            EXPECT_EQ(classOf(dict[r.key]), r.target) << r.cls << "." << r.key;
            if (QString(r.target) == "FWMDataModel")
                EXPECT_EQ(dict[r.key].value<NS::PropertyListUID>().value, root);
        }
    }
    for (const char* cls : {"FWMDNSName", "FWMDNSAddress", "FWMDNSCache", "FWMExecutable", "FWMProcessGroup", "FWMSummaryConnection"})
        EXPECT_GT(seen[cls], 0) << cls;
}

TEST_F(SnapshotFile, VersionAndFormatErrors)
{
    const QByteArray good = archiveOf(*FWMDataModel::create());
    auto withVersion = [&](std::optional<int> version) {
        QVariantMap plist = NS::PropertyList::read(good).toMap();
        QVariantList objects = plist["$objects"].toList();
        for (QVariant& o : objects) {
            QVariantMap dict = o.toMap();
            if (dict.contains("dataModelVersion")) {
                if (version)
                    dict["dataModelVersion"] = *version;
                else
                    dict.remove("dataModelVersion");
                o = dict;
            }
        }
        plist["$objects"] = objects;
        return NS::PropertyList::write(plist, NS::PropertyList::Format::Binary);
    };
    const QUrl url = QUrl::fromLocalFile("/snapshots/old.nms");
    const struct {
        const char* what;
        QByteArray data;
        QString domain;
        qint64 code;
    } cases[] = {
        {"newer", withVersion(2), FWError::Domain, 6},
        {"older", withVersion(0), FWError::Domain, 5},
        {"unversioned", withVersion(std::nullopt), FWError::Domain, 5},
        {"no archive", QByteArray("just some text"), NS::CocoaErrorDomain, 256},
        {"property list without an archive", NS::PropertyList::write(QVariantMap{{"root", 1}}, NS::PropertyList::Format::Binary),
         NS::CocoaErrorDomain, 256},
        {"empty", QByteArray(), NS::CocoaErrorDomain, 256},
    };
    for (const auto& c : cases) {
        NS::Ref<NS::Error> error;
        EXPECT_FALSE(FWMDataModel::modelWithSnapshotData(c.data, url, &error)) << c.what;
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->domain(), c.domain) << c.what;
        EXPECT_EQ(error->code(), c.code) << c.what;
        if (c.domain == NS::CocoaErrorDomain)
            EXPECT_EQ(error->userInfo().value(NS::URLErrorKey).toUrl(), url) << c.what;
    }
    NS::Ref<NS::Error> error;
    EXPECT_TRUE(FWMDataModel::modelWithSnapshotData(withVersion(1), url, &error));
}

TEST_F(SnapshotFile, TruncatedAndCorruptedFilesAnswerErrorsNeverCrash)
{
    fillModel();
    const QByteArray good = archiveOf(*model->snapshotDuplicate());
    const QUrl url = QUrl::fromLocalFile("/snapshots/damaged.nms");
    int refused = 0;
    for (qsizetype length = 0; length < good.size(); length += std::max<qsizetype>(1, good.size() / 97)) {
        NS::Ref<NS::Error> error;
        auto back = FWMDataModel::modelWithSnapshotData(good.left(length), url, &error);
        EXPECT_FALSE(back) << length;
        EXPECT_TRUE(error && error->code() == 256) << length;
        ++refused;
    }
    EXPECT_GT(refused, 90);
    // Bytes changed anywhere: an error or a model, never a crash (the sanitizer lane checks the rest).
    for (qsizetype at = 8; at < good.size(); at += 37) {
        QByteArray bad = good;
        bad[at] = char(bad[at] ^ 0x5a);
        NS::Ref<NS::Error> error;
        auto back = FWMDataModel::modelWithSnapshotData(bad, url, &error);
        EXPECT_TRUE(back || error) << at;
    }
}

// The bound on a snapshot's size is checked before anything is read: the bytes past the header are never
// touched (here they are not even backed by memory).
TEST_F(SnapshotFile, AFileAboveTheSizeBoundIsRefusedUnread)
{
    static_assert(FWMDataModel::MaxSnapshotFileSize >= qsizetype(1) << 30);
    const size_t size = size_t(FWMDataModel::MaxSnapshotFileSize) + 1;
    void* memory = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    const QUrl url = QUrl::fromLocalFile("/snapshots/huge.nms");
    NS::Ref<NS::Error> error;
    EXPECT_FALSE(FWMDataModel::modelWithSnapshotData(QByteArray::fromRawData(static_cast<const char*>(memory), qsizetype(size)),
                                                     url, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 256);
    EXPECT_EQ(error->userInfo().value(NS::URLErrorKey).toUrl(), url);
    ::munmap(memory, size);
}

TEST_F(SnapshotFile, ACancelledSaveWritesNothing)
{
    fillModel();
    auto context = FWMConnectionsDocumentSaveContext::contextWithDataModel(*model);
    context->cancelArchiving();
    context->beginArchivingInBackground();
    const QUrl url = QUrl::fromLocalFile(path("cancelled.nms"));
    NS::Ref<NS::Error> error;
    EXPECT_TRUE(FWMConnectionsDocumentSaveContext::writeArchivedDataToURL(context.get(), url, &error));
    EXPECT_TRUE(context->didCancel());
    EXPECT_FALSE(QFile::exists(url.toLocalFile()));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    context.reset();
    runPass();
}

TEST_F(SnapshotFile, WritingWithoutAnArchiveOrToAMissingFolderFails)
{
    const QUrl url = QUrl::fromLocalFile(path("none.nms"));
    NS::Ref<NS::Error> error;
    EXPECT_FALSE(FWMConnectionsDocumentSaveContext::writeArchivedDataToURL(nullptr, url, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NS::CocoaErrorDomain);
    EXPECT_EQ(error->code(), 512);
    EXPECT_EQ(error->userInfo().value(NS::URLErrorKey).toUrl(), url);

    fillModel();
    auto context = FWMConnectionsDocumentSaveContext::contextWithDataModel(*model);
    context->beginArchivingInBackground();
    const QUrl nowhere = QUrl::fromLocalFile(path("missing/folder/x.nms"));
    error.reset();
    EXPECT_FALSE(FWMConnectionsDocumentSaveContext::writeArchivedDataToURL(context.get(), nowhere, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 512);
    EXPECT_FALSE(QFile::exists(nowhere.toLocalFile()));
    context.reset();
    runPass();
}

} // namespace
