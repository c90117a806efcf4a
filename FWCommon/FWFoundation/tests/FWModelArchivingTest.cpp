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
#include "foundation/Values.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/socket.h>

// A network trigger that counts its live instances, so a test can tell whether decoded objects were freed.
class CountedNetworkTrigger : public FWNetworkTrigger {
    NS_OBJECT(CountedNetworkTrigger, FWNetworkTrigger)
public:
    CountedNetworkTrigger() { ++live; }
    ~CountedNetworkTrigger() override { --live; }
    static inline std::atomic<int> live{0};
};
NS_DEFINE_CLASS(CountedNetworkTrigger, 0)

class CountedError : public FWError {
    NS_OBJECT(CountedError, FWError)
public:
    CountedError() { ++live; }
    CountedError(qint64 code, QVariantMap userInfo, QVariantList arguments)
        : FWError(code, std::move(userInfo), std::move(arguments))
    {
        ++live;
    }
    ~CountedError() override { --live; }
    static inline std::atomic<int> live{0};
};
NS_DEFINE_CLASS(CountedError, 0)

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
                EXPECT_FALSE(rule->description().isEmpty());
            }
        }
        for (qsizetype at = 0; at < data->size(); at += 3) {
            QByteArray flipped = *data;
            flipped[at] = char(flipped[at] ^ 0x5a);
            QVariant v = isKeyed ? NS::KeyedUnarchiver::unarchivedObjectOfClasses(modelClasses, flipped, &why)
                                 : NS::Unarchiver::unarchivedObjectOfClasses(modelClasses, flipped, &why);
            if (auto rule = NS::unwrap<FWRule>(v)) { // whatever was stored, the rule is usable
                EXPECT_FALSE(rule->description().isEmpty());
                EXPECT_TRUE(rule->creationDate().isValid());
                (void)rule->comparePriority(sampleRule().get());
            }
        }
    }
}

TEST(ModelArchiving, ValuesOutsideTheEnumerationsTravelAsStored)
{
    // A rule whose action was set outside the enumeration reads back with that action in both codings.
    auto rule = sampleRule();
    rule->setAction(FWRuleFilterAction(9));
    const QByteArray data = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(rule));
    QString why;
    auto keyed = NS::unwrap<FWRule>(NS::KeyedUnarchiver::unarchivedObjectOfClasses(modelClasses, data, &why));
    ASSERT_TRUE(keyed) << qPrintable(why);
    EXPECT_TRUE(keyed->isEqualToRule(rule.get()));
    const QByteArray stream = NS::Archiver::archivedDataWithRootObject(NS::wrap(rule));
    auto sequential = NS::unwrap<FWRule>(NS::Unarchiver::unarchivedObjectOfClasses(modelClasses, stream, &why));
    ASSERT_TRUE(sequential) << qPrintable(why);
    EXPECT_EQ(quint8(sequential->action()), 9);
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

// --- Object graphs that hold themselves ---------------------------------------------------------------------

namespace {

// A trigger whose location's placemark holds the trigger: written from a graph built in memory, whose cycle
// is then broken again.
struct CyclicArchives {
    QByteArray keyed;
    QByteArray sequential;
};

CyclicArchives cyclicTriggerArchives()
{
    auto trigger = NS::make<CountedNetworkTrigger>();
    trigger->setCustomName(QStringLiteral("Office"));
    trigger->setGeographicLocation(FWGeographicLocation::initWithLatitude(
        47.37, 8.54, 408, 65, 10, NS::Date(1000), QVariantMap{{QStringLiteral("owner"), NS::wrap(trigger)}}));
    CyclicArchives archives;
    QString why;
    archives.keyed = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(trigger), &why);
    EXPECT_FALSE(archives.keyed.isEmpty()) << qPrintable(why);
    archives.sequential = NS::Archiver::archivedDataWithRootObject(NS::wrap(trigger));
    EXPECT_FALSE(archives.sequential.isEmpty());
    trigger->setGeographicLocationOrStatus(nullptr);
    return archives;
}

} // namespace

TEST(ModelArchiving, APlacemarkHoldingItsTriggerIsRefusedAndFreed)
{
    const QList<const NS::ClassInfo*> classes = modelClasses;
    const CyclicArchives archives = cyclicTriggerArchives();
    ASSERT_EQ(CountedNetworkTrigger::live.load(), 0);
    for (int i = 0; i < 200; ++i) {
        QString why;
        EXPECT_FALSE(NS::KeyedUnarchiver::unarchivedObjectOfClasses(classes, archives.keyed, &why).isValid());
        EXPECT_TRUE(why.contains(QLatin1String("placemark"))) << qPrintable(why);
        EXPECT_FALSE(NS::Unarchiver::unarchivedObjectOfClasses(classes, archives.sequential, &why).isValid());
        EXPECT_EQ(CountedNetworkTrigger::live.load(), 0) << "decode " << i << " kept its objects alive";
    }

    // The same graph over the daemon link.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto sender = NS::Connection::connectionWithSocket(fds[0]);
    auto receiver = NS::Connection::connectionWithSocket(fds[1]);
    ASSERT_TRUE(sender && receiver);
    {
        auto trigger = NS::make<CountedNetworkTrigger>();
        trigger->setGeographicLocation(FWGeographicLocation::initWithLatitude(
            1, 2, 3, 4, 5, std::nullopt, QVariantMap{{QStringLiteral("owner"), NS::wrap(trigger)}}));
        NS::PortCoder coder(*sender);
        coder.encodeObject(NS::wrap(trigger));
        trigger->setGeographicLocationOrStatus(nullptr);
        for (int i = 0; i < 50; ++i) {
            NS::PortDecoder decoder(*receiver, coder.archiverData());
            EXPECT_ANY_THROW((void)decoder.decodeObject());
        }
    }
    EXPECT_EQ(CountedNetworkTrigger::live.load(), 0);
    sender->invalidate();
    receiver->invalidate();

    // A placemark of property-list values still travels, nested as deep as it likes.
    auto trigger = NS::make<FWNetworkTrigger>();
    const QVariantMap placemark{{QStringLiteral("lines"), QVariantList{QStringLiteral("Main St 1"), 8001}},
                                {QStringLiteral("at"), QVariant::fromValue(NS::Date(5))}};
    trigger->setGeographicLocation(FWGeographicLocation::initWithLatitude(1, 2, 3, 4, 5, std::nullopt, placemark));
    QString why;
    auto back = NS::unwrap<FWNetworkTrigger>(NS::KeyedUnarchiver::unarchivedObjectOfClasses(
        classes, NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(trigger)), &why));
    ASSERT_TRUE(back) << qPrintable(why);
    ASSERT_TRUE(back->geographicLocation());
    EXPECT_TRUE(NS::isEqualValue(QVariant(*back->geographicLocation()->placemark()), QVariant(placemark)));
}

TEST(ModelArchiving, AnErrorHoldingItselfIsRefusedAndFreed)
{
    // An archive of an error whose user info, or whose arguments, hold the error itself: the references to a
    // value are pointed back at the error in the archive's object table.
    auto error = NS::make<CountedError>(7, QVariantMap{{QStringLiteral("k"), QStringLiteral("marker")}},
                                        QVariantList{QStringLiteral("marker")});
    QString why;
    const QByteArray plain = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(error), &why);
    ASSERT_FALSE(plain.isEmpty()) << qPrintable(why);
    error.reset();
    ASSERT_EQ(CountedError::live.load(), 0);

    const QVariantMap archive = NS::PropertyList::read(plain).toMap();
    const QVariantList objects = archive.value(QStringLiteral("$objects")).toList();
    const qsizetype marker = objects.indexOf(QVariant(QStringLiteral("marker")));
    ASSERT_GT(marker, 0);
    qsizetype self = -1;
    for (qsizetype i = 0; i < objects.size(); ++i)
        if (objects[i].toMap().contains(QStringLiteral("NSCode")))
            self = i;
    ASSERT_GT(self, 0);
    // Points every collection's reference to the marker at the error: for the user info (a dictionary with
    // keys) or for the arguments (an array).
    auto pointedBack = [&](bool userInfo) {
        QVariantList changed = objects;
        for (QVariant& entry : changed) {
            QVariantMap dict = entry.toMap();
            if (!dict.contains(QStringLiteral("NS.objects")) || dict.contains(QStringLiteral("NS.keys")) != userInfo)
                continue;
            QVariantList refs = dict.value(QStringLiteral("NS.objects")).toList();
            for (QVariant& ref : refs)
                if (ref.value<NS::PropertyListUID>().value == quint64(marker))
                    ref = QVariant::fromValue(NS::PropertyListUID{quint64(self)});
            dict[QStringLiteral("NS.objects")] = refs;
            entry = dict;
        }
        QVariantMap result = archive;
        result[QStringLiteral("$objects")] = changed;
        return NS::PropertyList::write(result, NS::PropertyList::Format::Binary);
    };
    for (bool userInfo : {true, false}) {
        const QByteArray cyclic = pointedBack(userInfo);
        ASSERT_FALSE(cyclic.isEmpty());
        for (int i = 0; i < 100; ++i)
            EXPECT_FALSE(NS::KeyedUnarchiver::unarchivedObjectOfClasses(modelClasses, cyclic, &why).isValid());
        EXPECT_EQ(CountedError::live.load(), 0) << (userInfo ? "user info" : "arguments");
    }
    // The untouched archive still reads.
    EXPECT_TRUE(NS::unwrap<FWError>(NS::KeyedUnarchiver::unarchivedObjectOfClasses(modelClasses, plain, &why)));
    EXPECT_EQ(CountedError::live.load(), 0);
}

TEST(ModelArchiving, ARuleWhosePortsAreARangeValueReads)
{
    // An older file: the rule's ports as a range value under "portRange" instead of first port and length.
    auto rule = sampleRule();
    const QByteArray data = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(rule));
    QVariantMap archive = NS::PropertyList::read(data).toMap();
    QVariantList objects = archive.value(QStringLiteral("$objects")).toList();
    auto uid = [](qsizetype n) { return QVariant::fromValue(NS::PropertyListUID{quint64(n)}); };
    const qsizetype valueClass = objects.size();
    objects.append(QVariantMap{{QStringLiteral("$classname"), QStringLiteral("NSValue")},
                               {QStringLiteral("$classes"), QVariantList{QStringLiteral("NSValue"), QStringLiteral("NSObject")}}});
    objects.append(QVariant::fromValue<qint64>(8000));
    objects.append(QVariant::fromValue<qint64>(10));
    const qsizetype value = objects.size();
    objects.append(QVariantMap{{QStringLiteral("NS.special"), QVariant::fromValue<qint64>(4)},
                               {QStringLiteral("NS.rangeval.location"), uid(valueClass + 1)},
                               {QStringLiteral("NS.rangeval.length"), uid(valueClass + 2)},
                               {QStringLiteral("$class"), uid(valueClass)}});
    bool found = false;
    for (QVariant& entry : objects) {
        QVariantMap dict = entry.toMap();
        if (!dict.contains(QStringLiteral("portRangeLocation")))
            continue;
        found = true;
        dict.remove(QStringLiteral("portRangeLocation"));
        dict.remove(QStringLiteral("portRangeLength"));
        dict.insert(QStringLiteral("portRange"), uid(value));
        entry = dict;
    }
    ASSERT_TRUE(found);
    archive[QStringLiteral("$objects")] = objects;
    const QByteArray older = NS::PropertyList::write(archive, NS::PropertyList::Format::Binary);
    QString why;
    auto back = NS::unwrap<FWRule>(NS::KeyedUnarchiver::unarchivedObjectOfClasses(modelClasses, older, &why));
    ASSERT_TRUE(back) << qPrintable(why);
    EXPECT_EQ(back->portRange(), (NS::Range{8000, 10}));
    EXPECT_EQ(back->action(), rule->action());
}
