#include "FWModelObject.h"
#include "FWModelObjectIdentifier.h"
#include "RecordingCoder.h"

#include "distributedobjects/PortCoder.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

using fwtest::RecordingCoder;

namespace {

// A subclass of the identifier: equality asks for the exact class.
class SubIdentifier : public FWModelObjectIdentifier {
    NS_OBJECT(SubIdentifier, FWModelObjectIdentifier)
public:
    using FWModelObjectIdentifier::FWModelObjectIdentifier;
};
NS_DEFINE_CLASS(SubIdentifier, 0)

// A model object of another class, to check that equality depends on the receiver.
class OtherModelObject : public FWModelObject {
    NS_OBJECT(OtherModelObject, FWModelObject)
};
NS_DEFINE_CLASS(OtherModelObject, 0)

FWModelObjectIdentifierRef objectID(quint64 base, quint64 version)
{
    return FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, version);
}

} // namespace

TEST(FWModelObjectIdentifier, BaseZeroIsNil)
{
    EXPECT_EQ(objectID(0, 0), nullptr);
    EXPECT_EQ(objectID(0, 7), nullptr);
    EXPECT_EQ(FWModelObjectIdentifier::modelObjectIdentifierWithDictionary({}), nullptr);
}

TEST(FWModelObjectIdentifier, UniquedPerPairButEqualityDoesNotNeedIt)
{
    auto a = objectID(42, 3);
    auto b = objectID(42, 3);
    EXPECT_EQ(a.get(), b.get());

    // A plain instance is not uniqued but is equal and hashes alike.
    auto plain = FWModelObjectIdentifier::initWithBaseIdentifier(42, 3);
    EXPECT_NE(plain.get(), a.get());
    EXPECT_TRUE(plain->isEqual(a.get()));
    EXPECT_EQ(plain->hash(), a->hash());
    EXPECT_EQ(a->copy().get(), a.get());
}

TEST(FWModelObjectIdentifier, VersionsDifferAndHashIsBaseTimesTwoPlusVersion)
{
    auto v1 = objectID(1000, 1);
    auto v5 = objectID(1000, 5);
    EXPECT_FALSE(v1->isEqual(v5.get()));
    EXPECT_EQ(v1->hash(), size_t(2001));
    EXPECT_EQ(v5->hash() - v1->hash(), size_t(4));
    // Wrapping arithmetic.
    auto big = objectID(0x8000000000000001ull, 3);
    EXPECT_EQ(big->hash(), size_t(5));
}

TEST(FWModelObjectIdentifier, SubclassWithSameNumbersIsNotEqual)
{
    auto base = objectID(77, 1);
    auto sub = FWModelObjectIdentifier::uniquedIdentifier(NS::make<SubIdentifier>(77, 1));
    EXPECT_NE(sub.get(), base.get()); // uniqued apart
    EXPECT_FALSE(base->isEqual(sub.get()));
    EXPECT_FALSE(sub->isEqual(base.get()));
}

TEST(FWModelObjectIdentifier, DictionaryRepresentationRoundTrip)
{
    auto id = objectID(0xFFFFFFFFFFFFFFF0ull, 9);
    QVariantMap d = id->dictionaryRepresentation();
    EXPECT_EQ(d.value("baseIdentifier").toULongLong(), 0xFFFFFFFFFFFFFFF0ull);
    EXPECT_EQ(d.value("version").metaType().id(), QMetaType::LongLong);
    EXPECT_EQ(FWModelObjectIdentifier::modelObjectIdentifierWithDictionary(d).get(), id.get());

    // Values read leniently as signed 64-bit numbers.
    QVariantMap texts{{"baseIdentifier", QString(" 123abc")}, {"version", QString("-1")}};
    auto fromTexts = FWModelObjectIdentifier::modelObjectIdentifierWithDictionary(texts);
    ASSERT_TRUE(fromTexts);
    EXPECT_EQ(fromTexts->baseIdentifier(), 123u);
    EXPECT_EQ(fromTexts->version(), ~quint64(0));

    FWModelObjectIdentifierRecord record;
    fromTexts->getIdentifier(&record);
    EXPECT_EQ(record.baseIdentifier, 123u);
    EXPECT_EQ(record.version, ~quint64(0));
    EXPECT_TRUE(fromTexts->description().endsWith(" baseIdentifier:123 version:-1")) << qPrintable(fromTexts->description());
}

TEST(FWModelObjectIdentifier, UniqueIdentifiersFromTimeAndCounter)
{
    NS::Clock::useVirtualTime(1000.0);
    auto first = FWModelObjectIdentifier::uniqueModelObjectIdentifier();
    auto second = FWModelObjectIdentifier::uniqueModelObjectIdentifier();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->version(), 1u);
    const quint64 ticks = quint64(1000.0 * 125000.0);
    EXPECT_EQ(first->baseIdentifier() >> 16, ticks);
    EXPECT_EQ(second->baseIdentifier() >> 16, ticks);
    EXPECT_EQ(quint16(second->baseIdentifier() - first->baseIdentifier()), 1u); // low 16 bits differ

    // The counter wraps: the 65,537th identifier within one tick repeats the first base.
    for (int i = 2; i < 65536; ++i)
        FWModelObjectIdentifier::uniqueModelObjectIdentifier();
    auto again = FWModelObjectIdentifier::uniqueModelObjectIdentifier();
    EXPECT_EQ(again->baseIdentifier(), first->baseIdentifier());
    EXPECT_EQ(again.get(), first.get());
    NS::Clock::useRealTime();
}

TEST(FWModelObjectIdentifier, UniquingIsThreadSafe)
{
    constexpr int threads = 8;
    std::vector<std::vector<FWModelObjectIdentifierRef>> seen(threads);
    std::latch start(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (quint64 i = 1; i <= 2000; ++i)
                seen[size_t(t)].push_back(objectID(900000 + i, 1));
        });
    for (auto& th : pool)
        th.join();
    for (int t = 1; t < threads; ++t)
        for (size_t i = 0; i < seen[0].size(); ++i)
            ASSERT_EQ(seen[size_t(t)][i].get(), seen[0][i].get());
}

TEST(FWModelObjectIdentifier, UnusedIdentifiersAreReleased)
{
    NS::Weak<FWModelObjectIdentifier> weak;
    {
        auto id = objectID(555555, 2);
        weak = id;
    }
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(objectID(555555, 2)); // made again on demand
}

TEST(FWModelObjectIdentifier, CodesBothWaysAndDecodesToTheUniquedInstance)
{
    auto id = objectID(0x1234567890ull, 4);
    RecordingCoder keyed = fwtest::encodeWith(*id, true);
    EXPECT_EQ(keyed.layout(), "baseIdentifier:q version:q");
    EXPECT_EQ(fwtest::decodeWith<FWModelObjectIdentifier>(keyed).get(), id.get());

    RecordingCoder seq = fwtest::encodeWith(*id, false);
    EXPECT_EQ(seq.layout(), "Q Q");
    EXPECT_EQ(fwtest::decodeWith<FWModelObjectIdentifier>(seq).get(), id.get());

    // Version with the top bit set survives the signed keyed form.
    auto high = objectID(3, 0x8000000000000000ull);
    RecordingCoder k2 = fwtest::encodeWith(*high, true);
    EXPECT_EQ(fwtest::decodeWith<FWModelObjectIdentifier>(k2).get(), high.get());
}

TEST(FWModelObjectIdentifier, DecodingErrorsAreRaisedAgain)
{
    RecordingCoder seq(false);
    seq.encodeUInt64(5); // version missing
    EXPECT_THROW(fwtest::decodeWith<FWModelObjectIdentifier>(seq), NS::Exception);

    RecordingCoder keyed(true);
    keyed.encodeDouble(1.5, "baseIdentifier");
    EXPECT_THROW(fwtest::decodeWith<FWModelObjectIdentifier>(keyed), NS::Exception);
}

TEST(FWModelObject, InitHasNoIdentifierAndTwoSuchObjectsAreEqual)
{
    auto a = NS::make<FWModelObject>();
    auto b = NS::make<FWModelObject>();
    EXPECT_EQ(a->modelObjectID(), nullptr);
    EXPECT_TRUE(a->isEqualToModelObject(b.get()));
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_FALSE(a->isEqual(nullptr));
    EXPECT_EQ(a->hash(), 0u);
}

TEST(FWModelObject, EqualityByIdentifierDependsOnReceiverClass)
{
    auto plain = FWModelObject::initWithModelObjectID(objectID(10, 1));
    auto other = NS::make<OtherModelObject>();
    other->setModelObjectID(objectID(10, 1));
    EXPECT_TRUE(plain->isEqual(other.get()));  // OtherModelObject is a kind of FWModelObject
    EXPECT_FALSE(other->isEqual(plain.get())); // but not the other way round
    EXPECT_EQ(plain->hash(), objectID(10, 1)->hash());

    other->setModelObjectID(objectID(10, 2));
    EXPECT_FALSE(plain->isEqual(other.get()));
}

TEST(FWModelObject, OwnerInterfaceOfAClassWithoutOwner)
{
    auto object = NS::make<FWModelObject>();
    EXPECT_EQ(object->userID(), std::nullopt);
    EXPECT_EQ(object->userScope(), 2);
    EXPECT_NO_THROW(object->setUserID(std::nullopt));
    try {
        object->setUserID(501);
        FAIL() << "expected an exception";
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), "Abstract implementation called");
        EXPECT_EQ(e.reason(), "class:FWModelObject uid:501");
    }
}

TEST(FWModelObject, CopyIsANewObjectOfTheSameClassWithTheIdentifier)
{
    auto other = NS::make<OtherModelObject>();
    other->setModelObjectID(objectID(99, 1));
    auto copied = std::dynamic_pointer_cast<OtherModelObject>(other->copy());
    ASSERT_TRUE(copied);
    EXPECT_NE(copied.get(), other.get());
    EXPECT_EQ(copied->modelObjectID().get(), other->modelObjectID().get());
    EXPECT_TRUE(copied->description().contains(" modelObjectID:")) << qPrintable(copied->description());
}

TEST(FWModelObject, CodesTheIdentifierBothWays)
{
    auto object = FWModelObject::initWithModelObjectID(objectID(31, 2));
    RecordingCoder keyed = fwtest::encodeWith(*object, true);
    EXPECT_EQ(keyed.layout(), "modelObjectID:@");
    auto back = fwtest::decodeWith<FWModelObject>(keyed);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->modelObjectID().get(), object->modelObjectID().get());

    RecordingCoder seq = fwtest::encodeWith(*object, false);
    EXPECT_EQ(seq.layout(), "@");
    EXPECT_TRUE(fwtest::decodeWith<FWModelObject>(seq)->isEqual(object.get()));

    // A nil identifier codes as nil.
    RecordingCoder empty = fwtest::encodeWith(FWModelObject(), true);
    EXPECT_EQ(fwtest::decodeWith<FWModelObject>(empty)->modelObjectID(), nullptr);
}

TEST(FWModelObject, WrongIdentifierTypeDecodesToNil)
{
    RecordingCoder keyed(true);
    keyed.encodeObject(QString("not an identifier"), "modelObjectID");
    EXPECT_EQ(fwtest::decodeWith<FWModelObject>(keyed), nullptr);

    RecordingCoder other(true);
    other.encodeObject(NS::wrap(NS::make<FWModelObject>()), "modelObjectID");
    EXPECT_EQ(fwtest::decodeWith<FWModelObject>(other), nullptr);

    RecordingCoder seq(false);
    seq.encodeInt32(3);
    EXPECT_EQ(fwtest::decodeWith<FWModelObject>(seq), nullptr);
}

TEST(FWDistributedObject, TravelsByCopyUnlessByReferenceIsAsked)
{
    auto object = FWModelObject::initWithModelObjectID(objectID(8, 1));
    RecordingCoder byCopy(false);
    EXPECT_EQ(object->replacementObjectForCoder(byCopy).get(), object.get());
    // A copy decoded on the other side is independent of the sender's object.
    object->encodeWithCoder(byCopy);
    auto received = fwtest::decodeWith<FWModelObject>(byCopy);
    received->setModelObjectID(objectID(8, 2));
    EXPECT_EQ(object->modelObjectID()->version(), 1u);
}

TEST(FWDistributedObject, ModelClassesAreRegisteredToTravelByCopy)
{
    EXPECT_TRUE(NS::PortCoder::passesByCopy(FWModelObjectIdentifier::classInfo()));
    EXPECT_TRUE(NS::PortCoder::passesByCopy(OtherModelObject::classInfo()));
    EXPECT_FALSE(NS::PortCoder::passesByCopy(NS::Object::classInfo()));
}
