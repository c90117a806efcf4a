// The address and endpoint types through the real archivers: the keyed archive of files and the sequential
// stream of the daemon link, including damaged archives.

#include "FWIPAddressSet.h"
#include "FWRemoteEndpoint.h"
#include "FWRemoteEndpointDNS.h"
#include "foundation/Archiver.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Unarchiver.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

const QList<const NS::ClassInfo*> kModel{&FWDistributedObject::classInfo()};

NS::ObjectRef keyedRoundTrip(const NS::ObjectRef& object, QString* error)
{
    const QByteArray data = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(object), error);
    return NS::unwrapObject(NS::KeyedUnarchiver::unarchivedObjectOfClasses(kModel, data, error));
}

NS::ObjectRef sequentialRoundTrip(const NS::ObjectRef& object, QString* error)
{
    const QByteArray data = NS::Archiver::archivedDataWithRootObject(NS::wrap(object), error);
    return NS::unwrapObject(NS::Unarchiver::unarchivedObjectOfClasses(kModel, data, error));
}

std::vector<NS::ObjectRef> samples()
{
    return {
        FWIPAddress::addressFromDisplayString(QStringLiteral("255.0.0.1")),
        FWIPAddress::addressFromDisplayString(QStringLiteral("2001:db8::ffff:1")),
        FWIPAddressRange::rangeFromDisplayString(QStringLiteral("10.0.0.0/8")),
        FWIPAddressSet::addressSetFromDisplayString(QStringLiteral("10.0.0.1, 192.168.0.0/16, ::1, fe80::/10")),
        FWMutableIPAddressSet::addressSetFromDisplayString(QStringLiteral("127.0.0.1")),
        FWIPAddressSet::addressSet(),
        FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(QStringLiteral("10.0.0.0/24, ::1")),
        FWRemoteEndpoint::remoteEndpointWithHostNames({"b.example.com", "a.example.com"}),
        FWRemoteEndpoint::remoteEndpointWithDomainNames({"example.org"}),
        FWRemoteEndpoint::remoteEndpointMulticast(),
        FWRemoteEndpoint::remoteEndpointAny(),
    };
}

TEST(FWAddressArchives, RoundTripThroughBothArchivers)
{
    using RoundTrip = std::function<NS::ObjectRef(const NS::ObjectRef&, QString*)>;
    for (const RoundTrip& roundTrip : {RoundTrip(keyedRoundTrip), RoundTrip(sequentialRoundTrip)}) {
        for (const NS::ObjectRef& object : samples()) {
            QString error;
            NS::ObjectRef decoded = roundTrip(object, &error);
            ASSERT_TRUE(decoded) << object->description().toStdString() << ": " << error.toStdString();
            EXPECT_EQ(decoded->className(), object->className());
            EXPECT_TRUE(decoded->isEqual(object.get())) << object->description().toStdString();
        }
    }
}

// Writes the fields of an endpoint under its archived class name, with a chosen type.
struct StoredEndpoint : FWDistributedObject {
    NS_OBJECT(StoredEndpoint, FWDistributedObject)
public:
    int type = 9;
    const NS::ClassInfo& classForCoder() const override { return FWRemoteEndpoint::classInfo(); }
    void encodeWithCoder(NS::Coder& coder) const override
    {
        coder.encodeInt32(type);
        coder.encodeObject(QVariant());
    }
};
NS_DEFINE_CLASS(StoredEndpoint, 0)

TEST(FWAddressArchives, TheEndpointVersionTravelsInTheSequentialClassInformation)
{
    // Types 8 and 9 only exist from version 1 on; a current stream keeps them.
    auto stored = NS::make<StoredEndpoint>();
    QString error;
    auto decoded = std::dynamic_pointer_cast<FWRemoteEndpoint>(sequentialRoundTrip(stored, &error));
    ASSERT_TRUE(decoded) << error.toStdString();
    EXPECT_EQ(decoded->type(), 9);
    EXPECT_EQ(decoded->typePriority(), 7);

    stored->type = 13; // beyond the table: the endpoint decodes as nil
    EXPECT_FALSE(sequentialRoundTrip(stored, &error));
}

// Keyed archives written by a stand-in class under the archived name of the real one, with damaged fields.
struct DamagedRange : FWDistributedObject {
    NS_OBJECT(DamagedRange, FWDistributedObject)
public:
    QString first, last;
    const NS::ClassInfo& classForCoder() const override { return FWIPAddressRange::classInfo(); }
    void encodeWithCoder(NS::Coder& coder) const override
    {
        coder.encodeObject(NS::wrap(FWIPAddress::addressFromDisplayString(first)), QStringLiteral("firstAddress"));
        coder.encodeObject(NS::wrap(FWIPAddress::addressFromDisplayString(last)), QStringLiteral("lastAddress"));
    }
};
NS_DEFINE_CLASS(DamagedRange, 0)

TEST(FWAddressArchives, DamagedKeyedArchivesAreRefusedWithAnError)
{
    const struct {
        const char *first, *last;
    } cases[] = {{"10.0.0.1", "::1"}, {"10.0.0.1", "bogus"}};
    for (const auto& c : cases) {
        auto damaged = NS::make<DamagedRange>();
        damaged->first = QString::fromLatin1(c.first);
        damaged->last = QString::fromLatin1(c.last);
        QString error;
        EXPECT_FALSE(keyedRoundTrip(damaged, &error)) << c.first << " " << c.last;
        EXPECT_FALSE(error.isEmpty());
    }
    // Ends stored in the wrong order are put in order.
    auto swapped = NS::make<DamagedRange>();
    swapped->first = QStringLiteral("10.0.0.9");
    swapped->last = QStringLiteral("10.0.0.1");
    QString error;
    auto range = std::dynamic_pointer_cast<FWIPAddressRange>(keyedRoundTrip(swapped, &error));
    ASSERT_TRUE(range) << qPrintable(error);
    EXPECT_EQ(range->displayString(), "10.0.0.1-10.0.0.9");
}

TEST(FWAddressArchives, RandomlyDamagedArchivesNeverCrash)
{
    // Flip, drop and duplicate bytes of real archives: each decode must answer an object or nil with an error.
    std::mt19937 random(1214);
    int refused = 0, decodedObjects = 0;
    for (const NS::ObjectRef& object : samples()) {
        const QByteArray archives[] = {NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(object)),
                                       NS::Archiver::archivedDataWithRootObject(NS::wrap(object))};
        for (int kind = 0; kind < 2; ++kind) {
            for (int round = 0; round < 150; ++round) {
                QByteArray data = archives[kind];
                const int edits = 1 + int(random() % 4);
                for (int e = 0; e < edits && !data.isEmpty(); ++e) {
                    const qsizetype at = qsizetype(random() % quint32(data.size()));
                    switch (random() % 3) {
                    case 0: data[at] = char(random()); break;
                    case 1: data.remove(at, 1 + qsizetype(random() % 8)); break;
                    default: data.insert(at, data.mid(at, 4)); break;
                    }
                }
                QString error;
                const QVariant decoded = kind == 0 ? NS::KeyedUnarchiver::unarchivedObjectOfClasses(kModel, data, &error)
                                                   : NS::Unarchiver::unarchivedObjectOfClasses(kModel, data, &error);
                const char* archiver = kind == 0 ? "keyed" : "sequential";
                if (!error.isEmpty()) {
                    ++refused;
                    EXPECT_FALSE(decoded.isValid()) << archiver << ": an error answers no object: " << error.toStdString();
                } else if (kind == 0) {
                    // The sequential format has a nil value of its own; a keyed archive without a root is an error.
                    EXPECT_TRUE(decoded.isValid()) << archiver << ": nil without an error";
                }
                if (NS::ObjectRef result = NS::unwrapObject(decoded)) {
                    ++decodedObjects;
                    EXPECT_TRUE(std::dynamic_pointer_cast<FWDistributedObject>(result))
                        << archiver << ": a class outside the allowed ones: " << result->className().toStdString();
                    (void)result->description();
                    (void)result->hash();
                    if (auto set = std::dynamic_pointer_cast<FWIPAddressSet>(result))
                        (void)set->numberOfAddresses();
                }
            }
        }
    }
    // Both outcomes occur, so the checks above were reached on both paths.
    EXPECT_GT(refused, 0);
    EXPECT_GT(decodedObjects, 0);
}

} // namespace
