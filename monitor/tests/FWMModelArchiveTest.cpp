// The model in a snapshot archive: a live model written with its keys and read back with its connections,
// totals, histories, peers and processes; the version guard; and the two view parameters a reopened
// snapshot resets.

#include "FWMDNSAddress.h"
#include "FWMDNSCache.h"
#include "FWMDNSGroup.h"
#include "FWMDNSName.h"
#include "FWMExecutable.h"
#include "FWMProcessGroup.h"
#include "FWMSummaryConnection.h"
#include "FWMSystemEventsHistory.h"

#include "MonitorTestSupport.h"

#include "FWIPAddress.h"
#include "FWModelObjectIdentifier.h"

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/PropertyList.h"

using namespace montest;

namespace {

QList<const NS::ClassInfo*> snapshotClasses()
{
    return {&FWMDataModel::classInfo(),        &FWMConnectionSet::classInfo(), &FWMSummaryConnection::classInfo(),
            &FWMTrafficHistory::classInfo(),   &FWMDNSCache::classInfo(),      &FWMDNSGroup::classInfo(),
            &FWMDNSAddress::classInfo(),       &FWMDNSName::classInfo(),       &FWMProcessGroup::classInfo(),
            &FWMExecutable::classInfo(),       &FWIPAddress::classInfo(),      &FWModelObjectIdentifier::classInfo(),
            &FWMSystemEventsHistory::classInfo(), &FWMSystemEvent::classInfo()};
}

// The archive with the model's "dataModelVersion" replaced.
QByteArray archiveWithVersion(const QByteArray& archive, int version)
{
    QVariantMap plist = NS::PropertyList::read(archive).toMap();
    QVariantList objects = plist["$objects"].toList();
    for (QVariant& o : objects) {
        QVariantMap dict = o.toMap();
        if (dict.contains("dataModelVersion")) {
            dict["dataModelVersion"] = version;
            o = dict;
        }
    }
    plist["$objects"] = objects;
    return NS::PropertyList::write(plist, NS::PropertyList::Format::Binary);
}

class ModelArchive : public MonitorFixture {};

TEST_F(ModelArchive, ASnapshotReadsBackWithItsConnectionsTotalsAndHistories)
{
    addProcess(100, "/usr/bin/curl");
    daemonNames["17.1.2.3"] = QStringList{"www.example.com"};
    auto model = FWMDataModel::liveDataModel();
    model->setFilter(nullptr);
    Report r = Report::tcp(1, 100, "17.1.2.3").connected(true);
    r.update.ruleBaseIdentifier = 9;
    r.update.ruleVersion = 2;
    r.send(*source);
    Report::tcp(1, 100, "17.1.2.3").traffic(FWMTrafficRunningTotals, 300, 20).send(*source);
    advance(1);
    Report::tcp(2, 100, "10.0.0.9", 53).traffic(FWMTrafficFinalTotals, 70, 9).send(*source);
    advance(1);
    model->setSnapshotDate(NS::Date::now());

    QString error;
    const QByteArray archive = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(model), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    auto back = NS::unwrap<FWMDataModel>(NS::KeyedUnarchiver::unarchivedObjectOfClasses(snapshotClasses(), archive, &error));
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_FALSE(back->isLiveModel());
    EXPECT_EQ(back->properTime(), model->properTime());
    EXPECT_EQ(back->snapshotDate(), model->snapshotDate());
    ASSERT_EQ(back->logicalConnections()->count(), 2u);
    ASSERT_EQ(back->appSummaryConnections()->count(), 1u);
    EXPECT_EQ(back->totalSummaryConnections()->connections()[0]->totalTraffic(), (FWMDataAmounts{{370, 29}}));
    NS::Ref<FWMSummaryConnection> web;
    for (const auto& c : back->logicalConnections()->connections())
        if (c->port() == 443)
            web = std::static_pointer_cast<FWMSummaryConnection>(c);
    ASSERT_TRUE(web);
    EXPECT_EQ(web->displayedPeerName(), "www.example.com");
    EXPECT_EQ(web->processGroup()->executable()->path(), "/usr/bin/curl");
    EXPECT_EQ(web->ruleID()->baseIdentifier(), 9u);
    EXPECT_EQ(web->totalTraffic(), (FWMDataAmounts{{300, 20}}));
    EXPECT_EQ(web->totalConnectCount(), 1);
    EXPECT_FALSE(web->shouldDisplayAsBlocked());
    ASSERT_TRUE(web->trafficHistory());
    EXPECT_FALSE(web->trafficHistory()->isLiveRecording());
    EXPECT_EQ(web->trafficHistory()->valueAtAge(0, 1), 300u); // ages stay relative to the snapshot
    advance(5);
    EXPECT_EQ(web->trafficHistory()->valueAtAge(0, 1), 300u);
    EXPECT_EQ(back->parameters().value("ConnectionsviewShowLastMinutes").toDouble(), 0.0);
    EXPECT_EQ(back->parameters().value("ConnectionsWindowSearchString").toString(), "");
}

TEST_F(ModelArchive, VersionsOtherThanOneAreRefused)
{
    auto model = FWMDataModel::create();
    QString error;
    const QByteArray archive = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(model), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const struct {
        int version;
        const char* reason;
    } cases[] = {{2, "model version is 2, max allowed is 1"}, {0, "model version is 0, min allowed is 1"}};
    for (const auto& c : cases) {
        error.clear();
        auto back = NS::KeyedUnarchiver::unarchivedObjectOfClasses(snapshotClasses(), archiveWithVersion(archive, c.version), &error);
        EXPECT_FALSE(NS::unwrap<FWMDataModel>(back)) << c.version;
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
    }
    EXPECT_TRUE(NS::unwrap<FWMDataModel>(NS::KeyedUnarchiver::unarchivedObjectOfClasses(snapshotClasses(), archiveWithVersion(archive, 1), &error)));
}

// The user names a snapshot knew travel with it: the reopened model answers them without asking this
// computer's user database, which may not know those users. A table that is no table is left out.
TEST_F(ModelArchive, TheUserNamesTravelWithTheSnapshot)
{
    int lookups = 0;
    FWMDataModel::setUserLookup([&](uint32_t uid) -> std::optional<std::pair<QString, QString>> {
        ++lookups;
        if (uid == 501)
            return std::pair<QString, QString>{"Ada Lovelace", "ada"};
        if (uid == 502)
            return std::pair<QString, QString>{QString(), "bob"};
        return std::nullopt;
    });
    auto model = FWMDataModel::create();
    EXPECT_EQ(model->userNameForUID(501, 2), "Ada Lovelace (ada)");
    EXPECT_EQ(model->userNameForUID(502, 1), "(UID 502)");
    EXPECT_EQ(model->userNameForUID(503, 0), "(UID 503)");
    QString error;
    QByteArray archive = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(model), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();

    // Another computer: a user database that knows nobody.
    FWMDataModel::setUserLookup([&](uint32_t) -> std::optional<std::pair<QString, QString>> {
        ++lookups;
        return std::pair<QString, QString>{"Someone Else", "else"};
    });
    lookups = 0;
    auto back = NS::unwrap<FWMDataModel>(NS::KeyedUnarchiver::unarchivedObjectOfClasses(snapshotClasses(), archive, &error));
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ(back->userNameForUID(501, 2), "Ada Lovelace (ada)");
    EXPECT_EQ(back->userNameForUID(502, 2), "bob");
    EXPECT_EQ(back->userNameForUID(502, 1), "(UID 502)");
    EXPECT_EQ(back->userNameForUID(503, 0), "(UID 503)");
    EXPECT_EQ(lookups, 0);

    // A damaged archive: a string where the table was. The names come from the user database again.
    QVariantMap plist = NS::PropertyList::read(archive).toMap();
    QVariantList objects = plist["$objects"].toList();
    bool replaced = false;
    for (qsizetype i = 0; i < objects.size() && !replaced; ++i) {
        QVariantMap dict = objects[i].toMap();
        if (dict.contains("uidToNameCache")) {
            objects.append(QStringLiteral("not a table"));
            dict["uidToNameCache"] = QVariant::fromValue(NS::PropertyListUID{quint64(objects.size() - 1)});
            objects[i] = dict;
            replaced = true;
        }
    }
    ASSERT_TRUE(replaced);
    plist["$objects"] = objects;
    archive = NS::PropertyList::write(plist, NS::PropertyList::Format::Binary);
    back = NS::unwrap<FWMDataModel>(NS::KeyedUnarchiver::unarchivedObjectOfClasses(snapshotClasses(), archive, &error));
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ(back->userNameForUID(501, 0), "else");
    FWMDataModel::setUserLookup(nullptr);
}

} // namespace
