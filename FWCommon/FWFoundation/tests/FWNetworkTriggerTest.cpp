#include "FWGeographicLocation.h"
#include "FWGeographicLocationStatus.h"
#include "FWNetworkSignature.h"
#include "FWNetworkTrigger.h"
#include "RecordingCoder.h"

#include "foundation/Clock.h"
#include "foundation/KeyValueObserving.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

using fwtest::RecordingCoder;

namespace {

NS::Ref<FWIPAddress> ip(const char* text) { return FWIPAddress::addressFromDisplayString(QString::fromLatin1(text)); }

FWNetworkSignatureRef signature(const QString& mac, const QString& domain, const QString& interface,
                                const QString& ssid, const QString& interfaceName = QStringLiteral("Wi-Fi"),
                                const QString& bssid = QString())
{
    return FWNetworkSignature::initWithRouterMAC(mac, ip("192.168.1.1"), ip("fe80::1"), domain, interface, ssid,
                                                 bssid, interfaceName);
}

FWNetworkSignatureRef home()
{
    return signature(QStringLiteral("0:1B:63:A"), QStringLiteral("home.example"), QStringLiteral("en0"),
                     QStringLiteral("HomeNet"));
}

FWGeographicLocationRef location(const std::optional<QVariantMap>& placemark = std::nullopt)
{
    return FWGeographicLocation::initWithLatitude(47.37, 8.54, 408, 65, 10, NS::Date(1000), placemark);
}

} // namespace

// --- Network signature --------------------------------------------------------------------------------------

TEST(FWNetworkSignature, NormalizesTheRouterMACAddress)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"0:1B:63:A", "00:1b:63:0a"}, {"", "00"},           {"AB:cd:ef:01:23:45", "ab:cd:ef:01:23:45"},
        {"1x9:zz", "01:00"},          {"123:fff", "123:fff"}, {"::", "00:00:00"},
        {"FFFFFFFFFFFF", "ffffffff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWNetworkSignature::normalizedMACAddress(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
    EXPECT_EQ(FWNetworkSignature::normalizedMACAddress(QString()), "");
    EXPECT_EQ(home()->routerMAC(), "00:1b:63:0a");
    EXPECT_FALSE(signature(QString(), {}, {}, {})->routerMAC().isNull());
}

TEST(FWNetworkSignature, MatchScores)
{
    auto s = home();
    EXPECT_EQ(s->accuracyOfMatchWithNetworkSignature(s.get(), true), 1.0f);
    auto copy = home();
    EXPECT_EQ(copy->accuracyOfMatchWithNetworkSignature(s.get()), 1.0f); // exactly, without the domain
    EXPECT_EQ(copy->accuracyOfMatchWithNetworkSignature(s.get(), true), 1.0f);

    // Same router and interface, another SSID: below the firing threshold.
    auto otherSSID = signature(QStringLiteral("0:1B:63:A"), QStringLiteral("home.example"), QStringLiteral("en0"),
                               QStringLiteral("Guest"));
    EXPECT_FLOAT_EQ(otherSSID->accuracyOfMatchWithNetworkSignature(s.get()), 2.1f / 3.0f);
    EXPECT_LT(otherSSID->accuracyOfMatchWithNetworkSignature(s.get()), 0.999f);
    EXPECT_FLOAT_EQ(otherSSID->accuracyOfMatchWithNetworkSignature(s.get(), true), 3.1f / 4.0f);
    EXPECT_LT(otherSSID->accuracyOfMatchWithNetworkSignature(s.get(), true), 1.0f);

    // Without MAC addresses both sides agree on the empty string.
    auto a = signature(QString(), {}, QStringLiteral("en1"), {});
    auto b = signature(QString(), {}, QStringLiteral("en2"), QStringLiteral("x"));
    EXPECT_FLOAT_EQ(a->accuracyOfMatchWithNetworkSignature(b.get()), 1.1f / 3.0f);
    // Another router: domain (both nil), interface and SSID (both nil) still agree.
    auto c = signature(QStringLiteral("1"), {}, QStringLiteral("en1"), {});
    EXPECT_FLOAT_EQ(a->accuracyOfMatchWithNetworkSignature(c.get(), true), 2.9f / 4.0f);
    EXPECT_FLOAT_EQ(s->accuracyOfMatchWithNetworkSignature(nullptr), 0.0f);
}

TEST(FWNetworkSignature, EqualityAndHashIgnoreTheInterfaceName)
{
    auto wifi = home();
    auto vpn = signature(QStringLiteral("00:1b:63:0a"), QStringLiteral("home.example"), QStringLiteral("en0"),
                         QStringLiteral("HomeNet"), QStringLiteral("VPN"));
    EXPECT_TRUE(wifi->isEqual(vpn.get()));
    EXPECT_EQ(wifi->hash(), vpn->hash());
    EXPECT_EQ(wifi->copy().get(), wifi.get());

    auto otherBSSID = signature(QStringLiteral("00:1b:63:0a"), QStringLiteral("home.example"), QStringLiteral("en0"),
                                QStringLiteral("HomeNet"), QStringLiteral("Wi-Fi"), QStringLiteral("aa:bb"));
    EXPECT_FALSE(wifi->isEqual(otherBSSID.get()));
    auto noDomain = signature(QStringLiteral("00:1b:63:0a"), QString(), QStringLiteral("en0"), QStringLiteral("HomeNet"));
    auto emptyDomain = signature(QStringLiteral("00:1b:63:0a"), QStringLiteral(""), QStringLiteral("en0"),
                                 QStringLiteral("HomeNet"));
    EXPECT_FALSE(noDomain->isEqual(emptyDomain.get()));
    EXPECT_FALSE(wifi->isEqual(nullptr));

    EXPECT_EQ(wifi->interfaceImageName(), "Wi-Fi");
    EXPECT_EQ(vpn->interfaceImageName(), "VPN");
    EXPECT_TRUE(signature({}, {}, {}, {}, QStringLiteral("Token Ring"))->interfaceImageName().isNull());
}

TEST(FWNetworkSignature, CodesEightObjects)
{
    auto s = home();
    RecordingCoder keyed = fwtest::encodeWith(*s, true);
    EXPECT_EQ(keyed.layout(), "routerMAC:@ routerIP4:@ routerIP6:@ domainName:@ networkInterface:@ wifiSSID:@ "
                              "wifiBSSID:@ interfaceName:@");
    auto back = fwtest::decodeWith<FWNetworkSignature>(keyed);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(s.get()));
    EXPECT_EQ(back->interfaceName(), "Wi-Fi");

    // Decoded values are taken as they are: the MAC address is not normalized again.
    keyed.set("routerMAC", '@', QStringLiteral("AA:B"));
    EXPECT_EQ(fwtest::decodeWith<FWNetworkSignature>(keyed)->routerMAC(), "AA:B");

    RecordingCoder seq = fwtest::encodeWith(*s, false);
    EXPECT_EQ(seq.layout(), "@ @ @ @ @ @ @ @");
    EXPECT_TRUE(fwtest::decodeWith<FWNetworkSignature>(seq)->isEqual(s.get()));

    for (const char* key : {"routerIP4", "wifiSSID"}) {
        RecordingCoder bad = fwtest::encodeWith(*s, true);
        bad.set(key, '@', 12);
        EXPECT_EQ(fwtest::decodeWith<FWNetworkSignature>(bad), nullptr) << key;
    }
}

// --- Locations and statuses ---------------------------------------------------------------------------------

TEST(FWGeographicLocation, EqualityOfValues)
{
    const QVariantMap place{{QStringLiteral("City"), QStringLiteral("Zurich")}};
    auto a = location(place);
    EXPECT_TRUE(a->isEqual(a->locationByUpdatingPlacemark(place).get()));
    EXPECT_FALSE(a->isEqual(a->locationByUpdatingPlacemark(QVariantMap{{QStringLiteral("City"), QStringLiteral("Bern")}}).get()));
    EXPECT_FALSE(a->isEqual(a->locationByUpdatingPlacemark(std::nullopt).get()));
    auto nan = FWGeographicLocation::initWithLatitude(std::nan(""), 0, 0, 0, 0, std::nullopt, std::nullopt);
    EXPECT_FALSE(nan->isEqual(FWGeographicLocation::initWithLatitude(std::nan(""), 0, 0, 0, 0, std::nullopt, std::nullopt).get()));
    EXPECT_EQ(a->copy().get(), a.get());
    EXPECT_TRUE(a->description().contains(QLatin1String("lat=47.370000 long=8.540000 alt=408.000000 accuracy=65.000000/10.000000")))
        << qPrintable(a->description());
}

TEST(FWGeographicLocation, CodesNumbersThenObjects)
{
    auto a = location(QVariantMap{{QStringLiteral("Country"), QStringLiteral("CH")}});
    RecordingCoder keyed = fwtest::encodeWith(*a, true);
    EXPECT_EQ(keyed.layout(), "latitude:d longitude:d altitude:d horizontalAccuracy:d verticalAccuracy:d "
                              "timestamp:@ placemark:@");
    EXPECT_TRUE(fwtest::decodeWith<FWGeographicLocation>(keyed)->isEqual(a.get()));
    RecordingCoder seq = fwtest::encodeWith(*a, false);
    EXPECT_EQ(seq.layout(), "d d d d d @ @");
    EXPECT_TRUE(fwtest::decodeWith<FWGeographicLocation>(seq)->isEqual(a.get()));
    // Errors are not caught: they reach the caller.
    keyed.set("placemark", '@', QStringLiteral("not a dictionary"));
    EXPECT_THROW(fwtest::decodeWith<FWGeographicLocation>(keyed), NS::Exception);
}

TEST(FWGeographicLocationStatus, FactoriesAndRequester)
{
    NS::Clock::useVirtualTime(5000);
    auto direct = FWGeographicLocationStatus::statusWithCode(3);
    EXPECT_EQ(direct->updateRequesterUserID(), 0);
    EXPECT_EQ(direct->updateRequestDate(), NS::Date(5000));
    auto requested = FWGeographicLocationStatus::updateRequestedStatus();
    EXPECT_EQ(requested->statusCode(), 3);
    EXPECT_EQ(requested->updateRequesterUserID(), qint32(getuid()));

    // A requester given with another code is ignored.
    auto failed = FWGeographicLocationStatus::initWithStatusCode(9, 501);
    EXPECT_EQ(failed->updateRequesterUserID(), 0);
    EXPECT_FALSE(failed->updateRequestDate());

    auto withUser = FWGeographicLocationStatus::initWithStatusCode(3, 501);
    NS::Clock::advance(10);
    auto updating = withUser->statusBySettingCode(4);
    EXPECT_EQ(updating->updateRequesterUserID(), 501);
    EXPECT_EQ(updating->updateRequestDate(), NS::Date(5010));
    auto done = updating->statusBySettingCode(9);
    EXPECT_EQ(done->updateRequesterUserID(), 0);
    EXPECT_FALSE(done->updateRequestDate());
    NS::Clock::useRealTime();

    const std::pair<NS::Ref<FWGeographicLocationStatus>, qint32> factories[] = {
        {FWGeographicLocationStatus::unknownStatus(), 0},
        {FWGeographicLocationStatus::availableStatus(), 1},
        {FWGeographicLocationStatus::notYetUpdatedStatus(), 2},
        {FWGeographicLocationStatus::isUpdatingStatus(), 4},
        {FWGeographicLocationStatus::featureDisabledStatus(), 5},
        {FWGeographicLocationStatus::locationServicesDisabledStatus(), 6},
        {FWGeographicLocationStatus::locationServicesDeniedStatus(), 7},
        {FWGeographicLocationStatus::updateTimeoutStatus(), 8},
        {FWGeographicLocationStatus::updateFailedStatus(), 9},
    };
    for (const auto& [status, code] : factories)
        EXPECT_EQ(status->statusCode(), code);
    EXPECT_EQ(FWGeographicLocationStatus::isUpdatingStatus()->updateRequesterUserID(), 0);
    EXPECT_TRUE(FWGeographicLocationStatus::isUpdatingStatus()->updateRequestDate());
}

TEST(FWGeographicLocationStatus, EqualityHashAndCopy)
{
    auto a = FWGeographicLocationStatus::initWithStatusCode(3, 501);
    auto copied = std::static_pointer_cast<FWGeographicLocationStatus>(a->copy());
    EXPECT_NE(copied.get(), a.get());
    EXPECT_TRUE(copied->isEqual(a.get()));
    EXPECT_EQ(copied->hash(), a->hash());
    EXPECT_FALSE(FWGeographicLocationStatus::statusWithCode(5)->isEqual(FWGeographicLocationStatus::statusWithCode(6).get()));
    EXPECT_EQ(FWGeographicLocationStatus::statusWithCode(5)->hash(), 5u);
    EXPECT_TRUE(a->description().contains(QLatin1String("statusCode: 3, updateRequesterUserID: 501, updateRequestDate: ")));
}

TEST(FWGeographicLocationStatus, CodingGivesEveryStatusARequestDate)
{
    auto notYet = FWGeographicLocationStatus::notYetUpdatedStatus();
    RecordingCoder keyed = fwtest::encodeWith(*notYet, true);
    EXPECT_EQ(keyed.layout(), "statusCode:i updateRequesterUserID:i updateRequestDate:d");
    auto back = fwtest::decodeWith<FWGeographicLocationStatus>(keyed);
    EXPECT_EQ(back->statusCode(), 2);
    EXPECT_EQ(back->updateRequestDate(), NS::Date(0));
    EXPECT_FALSE(back->isEqual(notYet.get()));

    RecordingCoder seq = fwtest::encodeWith(*FWGeographicLocationStatus::initWithStatusCode(4, 7), false);
    EXPECT_EQ(seq.layout(), "i i d");
    EXPECT_EQ(fwtest::decodeWith<FWGeographicLocationStatus>(seq)->updateRequesterUserID(), 7);

    // A broken stream: logged, the status keeps what it read. A code outside the table is kept as stored; a
    // request date that is no date is refused.
    RecordingCoder shortStream(false);
    shortStream.encodeInt32(8);
    auto partial = fwtest::decodeWith<FWGeographicLocationStatus>(shortStream);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->statusCode(), 8);
    for (qint32 code : {-1, 10, 1000}) {
        RecordingCoder stored = fwtest::encodeWith(*notYet, true);
        stored.set("statusCode", 'i', code);
        auto kept = fwtest::decodeWith<FWGeographicLocationStatus>(stored);
        ASSERT_TRUE(kept) << code;
        EXPECT_EQ(kept->statusCode(), code);
        EXPECT_FALSE(kept->description().isEmpty());
    }
    for (double date : {std::nan(""), HUGE_VAL, -1e300}) {
        RecordingCoder bad = fwtest::encodeWith(*notYet, true);
        bad.set("updateRequestDate", 'd', date);
        EXPECT_EQ(fwtest::decodeWith<FWGeographicLocationStatus>(bad), nullptr) << date;
    }
}

// --- Triggers -----------------------------------------------------------------------------------------------

TEST(FWNetworkTrigger, LocationOrStatus)
{
    FWNetworkTrigger trigger;
    EXPECT_EQ(trigger.geographicLocationStatus()->statusCode(), 2);
    EXPECT_EQ(trigger.geographicLocation(), nullptr);
    EXPECT_EQ(trigger.userScope(), 2);

    trigger.setGeographicLocation(location());
    EXPECT_EQ(trigger.geographicLocationStatus()->statusCode(), 1);
    EXPECT_TRUE(trigger.geographicLocation());

    trigger.setGeographicLocationStatus(FWGeographicLocationStatus::updateFailedStatus());
    EXPECT_EQ(trigger.geographicLocation(), nullptr);
    EXPECT_EQ(trigger.geographicLocationStatus()->statusCode(), 9);

    EXPECT_THROW(trigger.setGeographicLocationStatus(FWGeographicLocationStatus::availableStatus()), NS::Exception);
    EXPECT_EQ(trigger.geographicLocationStatus()->statusCode(), 9); // nothing stored
    EXPECT_THROW(trigger.setGeographicLocationOrStatus(home()), NS::Exception);
}

TEST(FWNetworkTrigger, Names)
{
    struct Case {
        const char* interfaceName;
        const char* ssid;
        const char* domain;
        const char* expected;
    } cases[] = {
        {"VPN", "Net", "corp.example", "VPN: corp.example"},
        {"VPN", nullptr, nullptr, "VPN: (null)"},
        {"Wi-Fi", "HomeNet", nullptr, "Wi-Fi: HomeNet"},
        {"Ethernet", "", nullptr, "Ethernet"},
        {nullptr, "HomeNet", nullptr, "<unknown>"},
        {"", "HomeNet", nullptr, "<unknown>"},
    };
    auto text = [](const char* s) { return s ? QString::fromUtf8(s) : QString(); };
    for (const auto& c : cases) {
        FWNetworkTrigger trigger;
        trigger.setNetworkSignature(signature({}, text(c.domain), QStringLiteral("en0"), text(c.ssid), text(c.interfaceName)));
        EXPECT_EQ(trigger.defaultName(), QString::fromUtf8(c.expected));
        trigger.setCustomName(QStringLiteral(""));
        EXPECT_EQ(trigger.displayName(), QString::fromUtf8(c.expected));
        trigger.setCustomName(QStringLiteral("Office"));
        EXPECT_EQ(trigger.displayName(), "Office");
    }
    EXPECT_EQ(FWNetworkTrigger().defaultName(), "<unknown>");
}

TEST(FWNetworkTrigger, EqualityIgnoresTheProfile)
{
    auto a = NS::make<FWNetworkTrigger>();
    a->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(5, 1));
    a->setNetworkSignature(home());
    a->setUpdatesProfile(true);
    a->setLastTriggered(NS::Date(100));
    a->setGeographicLocation(location());
    auto b = std::static_pointer_cast<FWNetworkTrigger>(a->copy());
    EXPECT_TRUE(b->isEqual(a.get()));
    b->setProfileID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(6, 1));
    EXPECT_TRUE(b->isEqual(a.get()));
    b->setLastTriggered(std::nullopt);
    EXPECT_FALSE(b->isEqual(a.get()));
    auto c = std::static_pointer_cast<FWNetworkTrigger>(a->copy());
    c->setCustomName(QStringLiteral("x"));
    EXPECT_FALSE(c->isEqual(a.get()));
    auto d = std::static_pointer_cast<FWNetworkTrigger>(a->copy());
    d->setGeographicLocationStatus(FWGeographicLocationStatus::updateTimeoutStatus());
    EXPECT_FALSE(d->isEqual(a.get()));
    // A plain trigger is not equal to a network trigger by the network trigger's equality.
    FWTrigger plain;
    plain.setModelObjectID(a->modelObjectID());
    EXPECT_FALSE(a->isEqual(&plain));
}

namespace {
struct Recorder : NS::Object {
    QStringList keys;
    void observeValueForKeyPath(const QString& keyPath, NS::Object*, const QVariantMap&, void*) override
    {
        keys << keyPath;
    }
};
} // namespace

TEST(FWNetworkTrigger, LocationKeysFollowTheStoredObject)
{
    auto trigger = NS::make<FWNetworkTrigger>();
    auto observer = NS::make<Recorder>();
    trigger->addObserver(observer.get(), QStringLiteral("geographicLocation"), NS::KeyValueObservingOptionNew);
    trigger->addObserver(observer.get(), QStringLiteral("geographicLocationStatus"), NS::KeyValueObservingOptionNew);
    trigger->setGeographicLocation(location());
    trigger->setGeographicLocationStatus(FWGeographicLocationStatus::updateFailedStatus());
    EXPECT_EQ(observer->keys.count(QStringLiteral("geographicLocation")), 2);
    EXPECT_EQ(observer->keys.count(QStringLiteral("geographicLocationStatus")), 2);
    trigger->removeObserver(observer.get(), QStringLiteral("geographicLocation"));
    trigger->removeObserver(observer.get(), QStringLiteral("geographicLocationStatus"));
}

TEST(FWNetworkTrigger, CodingAndOlderKeys)
{
    auto trigger = NS::make<FWNetworkTrigger>();
    trigger->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(5, 1));
    trigger->setUpdatesProfile(true);
    trigger->setProfileID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(6, 2));
    trigger->setLastTriggered(NS::Date(100));
    trigger->setNetworkSignature(home());
    trigger->setCustomName(QStringLiteral("Home"));
    trigger->setGeographicLocation(location());

    RecordingCoder keyed = fwtest::encodeWith(*trigger, true);
    EXPECT_EQ(keyed.layout(), "modelObjectID:@ updatesProfile:B profileID:@ lastTriggered:@ networkSignature:@ "
                              "customName:@ geographicLocationOrStatus:@");
    auto back = fwtest::decodeWith<FWNetworkTrigger>(keyed);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(trigger.get()));
    EXPECT_EQ(back->profileID()->baseIdentifier(), 6u);

    RecordingCoder seq = fwtest::encodeWith(*trigger, false);
    EXPECT_EQ(seq.layout(), "@ c @ @ @ @ @");
    EXPECT_TRUE(fwtest::decodeWith<FWNetworkTrigger>(seq)->isEqual(trigger.get()));

    // Older archives.
    RecordingCoder older = keyed;
    older.remove("geographicLocationOrStatus");
    older.set("geographicLocation", '@', NS::wrap(location()));
    EXPECT_TRUE(fwtest::decodeWith<FWNetworkTrigger>(older)->geographicLocation());
    RecordingCoder oldest = keyed;
    oldest.remove("geographicLocationOrStatus");
    oldest.set("geographicLocationStatus", '@', NS::wrap(FWGeographicLocationStatus::featureDisabledStatus()));
    EXPECT_EQ(fwtest::decodeWith<FWNetworkTrigger>(oldest)->geographicLocationStatus()->statusCode(), 5);

    // A stored "available" status has no location behind it: it reads as nothing stored.
    RecordingCoder available = keyed;
    available.set("geographicLocationOrStatus", '@', NS::wrap(FWGeographicLocationStatus::availableStatus()));
    auto noLocation = fwtest::decodeWith<FWNetworkTrigger>(available);
    ASSERT_TRUE(noLocation);
    EXPECT_FALSE(noLocation->geographicLocationOrStatus());
    EXPECT_EQ(noLocation->geographicLocationStatus()->statusCode(), 2);

    // Refused: another kind of object, a wrong signature type.
    const std::pair<const char*, QVariant> bad[] = {
        {"geographicLocationOrStatus", NS::wrap(home())},
        {"networkSignature", QStringLiteral("en0")},
        {"profileID", NS::wrap(location())},
    };
    for (const auto& [key, value] : bad) {
        RecordingCoder coder = keyed;
        coder.set(QString::fromLatin1(key), '@', value);
        EXPECT_THROW(fwtest::decodeWith<FWNetworkTrigger>(coder), NS::Exception) << key;
    }
}
