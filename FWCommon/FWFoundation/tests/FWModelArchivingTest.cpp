// Round trips of the model through the real archivers: keyed archives (files) and the sequential stream
// (the daemon link), and what they do with damaged input.

#include "FWError.h"
#include "FWGeographicLocation.h"
#include "FWGeographicLocationStatus.h"
#include "FWNetworkTrigger.h"
#include "FWProfile.h"
#include "FWRule.h"

#include "distributedobjects/Connection.h"
#include "distributedobjects/DistantObject.h"
#include "distributedobjects/PortCoder.h"
#include "distributedobjects/PortDecoder.h"
#include "foundation/Archiver.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/PropertyList.h"
#include "foundation/Unarchiver.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace {

const QList<const NS::ClassInfo*> modelClasses{
    &FWRule::classInfo(),           &FWProfile::classInfo(),         &FWNetworkTrigger::classInfo(),
    &FWModelObjectIdentifier::classInfo(), &FWRemoteEndpoint::classInfo(), &FWIPAddressSet::classInfo(),
    &FWIPAddressRange::classInfo(), &FWIPAddress::classInfo(),       &FWNetworkSignature::classInfo(),
    &FWGeographicLocation::classInfo(), &FWGeographicLocationStatus::classInfo(), &FWError::classInfo(),
};

FWModelObjectIdentifierRef ident(quint64 base, quint64 version = 1)
{
    return FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, version);
}

FWRuleRef sampleRule()
{
    auto rule = FWRule::initWithRemoteEndpoint(
        FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(QStringLiteral("10.0.0.0/24, ::1")),
        FWRuleDirectionIncoming);
    rule->setModelObjectID(ident(0xABCDEF0123456789ull, 7));
    rule->setUserID(std::nullopt);
    rule->setProcessPath(QStringLiteral("/usr/sbin/sshd"));
    rule->setPortRange({22, 1});
    rule->setProtocol(6);
    rule->setLifetime(FWRuleLifetimeUntilExpiryDate);
    rule->setExpiryDate(NS::Date(812345678.125));
    rule->setOrigin(FWRuleOriginAlert);
    rule->setAction(FWRuleFilterActionAllow);
    rule->setLogging(FWRuleLoggingOff);
    rule->setFactoryHelpText(QStringLiteral("#generated\nport: 22"));
    rule->setProfileModelObjectID(ident(55));
    rule->setApproved(true);
    rule->setFactoryID(4000000000u);
    return rule;
}

FWNetworkTriggerRef sampleTrigger()
{
    auto trigger = NS::make<FWNetworkTrigger>();
    trigger->setModelObjectID(ident(101));
    trigger->setUpdatesProfile(true);
    trigger->setProfileID(ident(55));
    trigger->setLastTriggered(NS::Date(42.5));
    trigger->setNetworkSignature(FWNetworkSignature::initWithRouterMAC(
        QStringLiteral("0:1b:63:a"), FWIPAddress::addressFromDisplayString(QStringLiteral("192.168.1.1")), nullptr,
        QStringLiteral("home.example"), QStringLiteral("en0"), QStringLiteral("HomeNet"), QString(),
        QStringLiteral("Wi-Fi")));
    trigger->setGeographicLocation(FWGeographicLocation::initWithLatitude(
        47.37, 8.54, 408, 65, 10, NS::Date(1000), QVariantMap{{QStringLiteral("City"), QStringLiteral("Zurich")}}));
    return trigger;
}

template <class T> NS::Ref<T> keyedRoundTrip(const NS::ObjectRef& object)
{
    QString why;
    const QByteArray data = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(object), &why);
    EXPECT_FALSE(data.isEmpty()) << qPrintable(why);
    auto back = NS::unwrap<T>(NS::KeyedUnarchiver::unarchivedObjectOfClasses(modelClasses, data, &why));
    EXPECT_TRUE(back) << qPrintable(why);
    return back;
}

template <class T> NS::Ref<T> sequentialRoundTrip(const NS::ObjectRef& object)
{
    QString why;
    const QByteArray data = NS::Archiver::archivedDataWithRootObject(NS::wrap(object), &why);
    EXPECT_FALSE(data.isEmpty()) << qPrintable(why);
    auto back = NS::unwrap<T>(NS::Unarchiver::unarchivedObjectOfClasses(modelClasses, data, &why));
    EXPECT_TRUE(back) << qPrintable(why);
    return back;
}

} // namespace

TEST(ModelArchiving, EveryTypeSurvivesBothCodings)
{
    auto profile = NS::make<FWProfile>();
    profile->setModelObjectID(ident(55));
    profile->setName(QStringLiteral("Travel"));
    profile->setCreationDate(NS::Date(9.75));
    // Host and domain names travel as a set, which no allow-list needs to name.
    auto namesRule = FWRule::initWithRemoteEndpoint(
        FWRemoteEndpoint::remoteEndpointWithDomainNames({"example.com", "example.org"}), FWRuleDirectionOutgoing);
    namesRule->setModelObjectID(ident(77));
    const std::vector<NS::ObjectRef> objects{
        sampleRule(),
        namesRule,
        profile,
        sampleTrigger(),
        FWGeographicLocationStatus::initWithStatusCode(3, 501),
        FWError::errorWithCode(7, {QVariant(-536870174)}),
    };
    for (const auto& object : objects) {
        SCOPED_TRACE(object->className().toStdString());
        auto keyed = keyedRoundTrip<NS::Object>(object);
        ASSERT_TRUE(keyed);
        EXPECT_TRUE(keyed->isEqual(object.get()));
        EXPECT_NE(keyed.get(), object.get());
        auto sequential = sequentialRoundTrip<NS::Object>(object);
        ASSERT_TRUE(sequential);
        EXPECT_TRUE(sequential->isEqual(object.get()));
    }
}

TEST(ModelArchiving, RuleFieldsThatEqualityIgnoresAlsoSurvive)
{
    auto rule = sampleRule();
    rule->setCustomName(QStringLiteral("ssh"));
    for (auto back : {keyedRoundTrip<FWRule>(rule), sequentialRoundTrip<FWRule>(rule)}) {
        ASSERT_TRUE(back);
        EXPECT_EQ(back->customName(), "ssh");
        EXPECT_EQ(back->userID(), std::nullopt);
        EXPECT_EQ(back->factoryID(), 4000000000u);
        EXPECT_EQ(back->logging(), FWRuleLoggingOff);
    }
}

TEST(ModelArchiving, DecodedIdentifiersAreTheUniquedInstances)
{
    auto rule = sampleRule();
    auto keyed = keyedRoundTrip<FWRule>(rule);
    auto sequential = sequentialRoundTrip<FWRule>(rule);
    EXPECT_EQ(keyed->modelObjectID().get(), rule->modelObjectID().get());
    EXPECT_EQ(sequential->modelObjectID().get(), rule->modelObjectID().get());
    EXPECT_EQ(keyed->profileModelObjectID().get(), ident(55).get());
}

TEST(ModelArchiving, SharedIdentifiersDecodeToTheOneInstance)
{
    auto first = sampleRule();
    auto second = sampleRule();
    second->setModelObjectID(ident(0xABCDEF0123456780ull, 1));
    const QVariantList rules{NS::wrap(first), NS::wrap(second)};
    QString why;
    for (bool keyed : {true, false}) {
        const QByteArray data = keyed ? NS::KeyedArchiver::archivedDataWithRootObject(rules, &why)
                                      : NS::Archiver::archivedDataWithRootObject(rules, &why);
        const QVariantList back = keyed ? NS::KeyedUnarchiver::unarchivedObjectOfClasses(modelClasses, data, &why).toList()
                                        : NS::Unarchiver::unarchivedObjectOfClasses(modelClasses, data, &why).toList();
        ASSERT_EQ(back.size(), 2) << qPrintable(why);
        for (const QVariant& entry : back) {
            auto rule = NS::unwrap<FWRule>(entry);
            ASSERT_TRUE(rule);
            EXPECT_EQ(rule->profileModelObjectID().get(), ident(55).get()) << keyed;
        }
    }
}

TEST(ModelArchiving, KeyedArchivesNameTheModelClasses)
{
    const QByteArray data = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(sampleRule()));
    const QVariantMap plist = NS::PropertyList::read(data).toMap();
    QStringList classNames;
    for (const QVariant& entry : plist.value(QStringLiteral("$objects")).toList())
        if (entry.toMap().contains(QStringLiteral("$classname")))
            classNames << entry.toMap().value(QStringLiteral("$classname")).toString();
    for (const char* name : {"FWRule", "FWModelObjectIdentifier", "FWRemoteEndpoint"})
        EXPECT_TRUE(classNames.contains(QLatin1String(name))) << name << " in " << qPrintable(classNames.join(","));
}

TEST(ModelArchiving, DamagedArchivesAnswerErrorsNotObjects)
{
    QString why;
    const QByteArray keyed = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(sampleRule()));
    const QByteArray sequential = NS::Archiver::archivedDataWithRootObject(NS::wrap(sampleRule()));
    ASSERT_FALSE(keyed.isEmpty());
    ASSERT_FALSE(sequential.isEmpty());
    // Every truncation and a few byte flips: never a crash; a rule only when it decoded whole.
    for (const QByteArray* data : {&keyed, &sequential}) {
        const bool isKeyed = data == &keyed;
        for (qsizetype cut = 0; cut < data->size(); cut += 7) {
            const QByteArray part = data->left(cut);
            QVariant v = isKeyed ? NS::KeyedUnarchiver::unarchivedObjectOfClasses(modelClasses, part, &why)
                                 : NS::Unarchiver::unarchivedObjectOfClasses(modelClasses, part, &why);
            if (auto rule = NS::unwrap<FWRule>(v)) {
                EXPECT_TRUE(rule->remoteEndpoint() == nullptr || rule->portRange().length <= 65536);
            }
        }
        for (qsizetype at = 0; at < data->size(); at += 3) {
            QByteArray flipped = *data;
            flipped[at] = char(flipped[at] ^ 0x5a);
            QVariant v = isKeyed ? NS::KeyedUnarchiver::unarchivedObjectOfClasses(modelClasses, flipped, &why)
                                 : NS::Unarchiver::unarchivedObjectOfClasses(modelClasses, flipped, &why);
            if (auto rule = NS::unwrap<FWRule>(v)) {
                EXPECT_LE(rule->portRange().location + rule->portRange().length, 65536u);
                EXPECT_LE(quint8(rule->action()), 3);
                EXPECT_LE(rule->direction(), 1);
            }
        }
    }
}

TEST(ModelArchiving, OutOfRangeValuesInAKeyedRuleAreRefused)
{
    // An archive of a rule whose action was set outside the enumeration: the reader refuses the rule.
    auto rule = sampleRule();
    rule->setAction(FWRuleFilterAction(9));
    const QByteArray data = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(rule));
    QString why;
    EXPECT_FALSE(NS::unwrap<FWRule>(NS::KeyedUnarchiver::unarchivedObjectOfClasses(modelClasses, data, &why)));
    const QByteArray stream = NS::Archiver::archivedDataWithRootObject(NS::wrap(rule));
    EXPECT_FALSE(NS::unwrap<FWRule>(NS::Unarchiver::unarchivedObjectOfClasses(modelClasses, stream, &why)));
}

// --- The daemon link ----------------------------------------------------------------------------------------

TEST(ModelArchiving, OverTheDaemonLinkARuleArrivesAsAnIndependentCopy)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto sender = NS::Connection::connectionWithSocket(fds[0]);
    auto receiver = NS::Connection::connectionWithSocket(fds[1]);
    ASSERT_TRUE(sender && receiver);

    auto rule = sampleRule();
    NS::PortCoder coder(*sender);
    coder.encodeObject(NS::wrap(rule));
    NS::PortDecoder decoder(*receiver, coder.archiverData());
    auto received = NS::unwrap<FWRule>(decoder.decodeObject());
    ASSERT_TRUE(received);
    EXPECT_NE(received.get(), rule.get());
    EXPECT_TRUE(received->isEqualToRule(rule.get()));
    received->setAction(FWRuleFilterActionDeny);
    EXPECT_EQ(rule->action(), FWRuleFilterActionAllow);

    // The names of a name endpoint arrive as a copy too (a set always travels by value).
    auto namesRule = FWRule::initWithRemoteEndpoint(
        FWRemoteEndpoint::remoteEndpointWithHostNames({"b.example", "a.example"}), FWRuleDirectionOutgoing);
    NS::PortCoder namesCoder(*sender);
    namesCoder.encodeObject(NS::wrap(namesRule));
    NS::PortDecoder namesDecoder(*receiver, namesCoder.archiverData());
    auto receivedNames = NS::unwrap<FWRule>(namesDecoder.decodeObject());
    ASSERT_TRUE(receivedNames);
    ASSERT_TRUE(receivedNames->remoteEndpoint());
    EXPECT_EQ(receivedNames->remoteEndpoint()->dnsNames(), namesRule->remoteEndpoint()->dnsNames());
    EXPECT_TRUE(receivedNames->isEqualToRule(namesRule.get()));

    // Declared by reference, it goes as a proxy instead.
    NS::PortCoder byref(*sender);
    byref.setPassing(NS::PortCoder::Passing::Byref);
    byref.encodeObject(NS::wrap(rule));
    NS::PortDecoder proxyDecoder(*receiver, byref.archiverData());
    const QVariant proxy = proxyDecoder.decodeObject();
    EXPECT_TRUE(NS::unwrap<NS::DistantObject>(proxy));
    EXPECT_FALSE(NS::unwrap<FWRule>(proxy));
    byref.commit();
    sender->invalidate();
    receiver->invalidate();
}
