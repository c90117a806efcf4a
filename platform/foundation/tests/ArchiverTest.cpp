#include "foundation/Archiver.h"
#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/Null.h"
#include "foundation/Object.h"
#include "foundation/PropertyList.h"
#include "foundation/Unarchiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>
#include <utility>

namespace {

constexpr qint64 NotFound = std::numeric_limits<qint64>::max();

class Base : public NS::Object {
    NS_OBJECT(Base, NS::Object)
public:
    qint8 tag = 0;
    void encodeWithCoder(NS::Coder& coder) const override { coder.encodeChar(tag); }
    bool initWithCoder(NS::Coder& coder) override
    {
        tag = coder.decodeChar();
        return true;
    }
};
NS_DEFINE_CLASS(Base, 4)

// Encodes after its base class, as the model classes do, and records the class versions it saw.
class Endpoint : public Base {
    NS_OBJECT(Endpoint, Base)
public:
    // Every live Endpoint, so that the links between them can be dropped after each test (see below).
    Endpoint() { live().insert(this); }
    ~Endpoint() override { live().erase(this); }
    static std::set<Endpoint*>& live()
    {
        static std::set<Endpoint*> all;
        return all;
    }
    quint32 address = 0;
    quint64 wide = 0;
    QVariant extra;
    NS::Ref<Endpoint> peer;
    qint64 seenVersion = -1;
    qint64 seenBaseVersion = -1;

    void encodeWithCoder(NS::Coder& coder) const override
    {
        Base::encodeWithCoder(coder);
        coder.encodeUInt32(address);
        coder.encodeUInt64(wide);
        coder.encodeObject(extra);
        coder.encodeObject(NS::wrap(peer));
    }
    bool initWithCoder(NS::Coder& coder) override
    {
        if (!Base::initWithCoder(coder))
            return false;
        seenVersion = coder.versionForClassName("_FWTestEndpoint");
        seenBaseVersion = coder.versionForClassName("Base");
        address = coder.decodeUInt32();
        wide = coder.decodeUInt64();
        extra = coder.decodeObject();
        peer = NS::unwrap<Endpoint>(coder.decodeObject());
        return true;
    }
};
NS_DEFINE_CLASS_NAMED(Endpoint, "_FWTestEndpoint", 1)

// Endpoints point at each other, on purpose and as damaged archives decode, also inside decodes that fail and
// answer nothing. After each test, whatever its outcome, every link between the endpoints still alive is
// dropped, so that the graphs are freed and a leak checker sees only real leaks.
class UnlinkAfterEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::vector<QVariant> held; // released after the walk: releasing may destroy others
        std::vector<QVariant> values;
        for (Endpoint* n : Endpoint::live()) {
            held.push_back(NS::wrap(std::exchange(n->peer, nullptr)));
            values.push_back(std::exchange(n->extra, QVariant()));
        }
    }
};
[[maybe_unused]] const bool unlinkingAfterEachTest = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new UnlinkAfterEachTest);
    return true;
}();

class Outsider : public NS::Object {
    NS_OBJECT(Outsider, NS::Object)
public:
    void encodeWithCoder(NS::Coder&) const override {}
};
NS_DEFINE_CLASS(Outsider, 0)

TEST(Archiver, TypedValuesRoundTripInOrder)
{
    NS::Archiver archiver;
    archiver.encodeChar(-128);
    archiver.encodeChar(1);
    archiver.encodeInt32(std::numeric_limits<qint32>::min());
    archiver.encodeUInt32(std::numeric_limits<quint32>::max());
    archiver.encodeInt64(std::numeric_limits<qint64>::min());
    archiver.encodeUInt64(std::numeric_limits<quint64>::max());
    archiver.encodeDouble(-0.1);
    archiver.encodeDouble(std::numeric_limits<double>::infinity());
    archiver.encodeData(QByteArray("\x00\xff", 2));
    archiver.encodeData(QByteArray());
    archiver.encodeObject(QVariant());
    const QVariantMap plist{
        {"string", QString::fromUtf8("Grüße 🚀")},
        {"numbers", QVariantList{qint64(-1), std::numeric_limits<quint64>::max(), 2.5, true}},
        {"date", QVariant::fromValue(NS::Date(-12.25))},
        {"data", QByteArray("d")},
        {"null", NS::null()},
        {"empty", QVariantMap{}},
    };
    archiver.encodeObject(plist);

    NS::Unarchiver unarchiver(archiver.archiverData());
    EXPECT_EQ(unarchiver.decodeChar(), -128);
    EXPECT_EQ(unarchiver.decodeChar(), 1);
    EXPECT_EQ(unarchiver.decodeInt32(), std::numeric_limits<qint32>::min());
    EXPECT_EQ(unarchiver.decodeUInt32(), std::numeric_limits<quint32>::max());
    EXPECT_EQ(unarchiver.decodeInt64(), std::numeric_limits<qint64>::min());
    EXPECT_EQ(unarchiver.decodeUInt64(), std::numeric_limits<quint64>::max());
    EXPECT_EQ(unarchiver.decodeDouble(), -0.1);
    EXPECT_EQ(unarchiver.decodeDouble(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(unarchiver.decodeData(), QByteArray("\x00\xff", 2));
    EXPECT_EQ(unarchiver.decodeData(), QByteArray());
    EXPECT_FALSE(unarchiver.decodeObject().isValid());
    QVariantMap back = unarchiver.decodeObject().toMap();
    EXPECT_EQ(back["string"], plist["string"]);
    EXPECT_EQ(back["numbers"], plist["numbers"]);
    EXPECT_EQ(back["date"].value<NS::Date>(), NS::Date(-12.25));
    EXPECT_EQ(back["data"], plist["data"]);
    EXPECT_EQ(NS::unwrapObject(back["null"]).get(), NS::unwrapObject(NS::null()).get());
    EXPECT_EQ(back["empty"], QVariant(QVariantMap{}));
    EXPECT_TRUE(unarchiver.isAtEnd());
    EXPECT_THROW(unarchiver.decodeInt32(), NS::Exception); // nothing left
}

TEST(Archiver, ObjectGraphWithCycleSharedObjectsAndClassVersions)
{
    auto a = NS::make<Endpoint>();
    auto b = NS::make<Endpoint>();
    a->tag = 7;
    a->address = 0xC0A80001;
    a->wide = 0xFFFF000000000001ull;
    a->extra = QVariantList{NS::wrap(b), QString("x")}; // b shared: also a's peer
    a->peer = b;
    b->peer = a; // cycle
    QString error;
    const QByteArray data = NS::Archiver::archivedDataWithRootObject(QVariantList{NS::wrap(a), NS::wrap(b)}, &error);
    ASSERT_FALSE(data.isEmpty()) << error.toStdString();
    a->peer.reset();

    QVariantList list = NS::Unarchiver::unarchiveObjectWithData(data, &error).toList();
    ASSERT_EQ(list.size(), 2) << error.toStdString();
    auto a2 = NS::unwrap<Endpoint>(list[0]);
    auto b2 = NS::unwrap<Endpoint>(list[1]);
    ASSERT_TRUE(a2 && b2);
    EXPECT_EQ(a2->tag, 7);
    EXPECT_EQ(a2->address, 0xC0A80001u);
    EXPECT_EQ(a2->wide, 0xFFFF000000000001ull);
    EXPECT_EQ(a2->peer.get(), b2.get());
    EXPECT_EQ(b2->peer.get(), a2.get());
    EXPECT_EQ(NS::unwrapObject(a2->extra.toList().value(0)).get(), b2.get());
    EXPECT_EQ(a2->seenVersion, 1);
    EXPECT_EQ(a2->seenBaseVersion, 4);

    NS::Unarchiver unarchiver(data);
    EXPECT_EQ(unarchiver.versionForClassName("_FWTestEndpoint"), NotFound); // nothing read yet
    unarchiver.decodeObject();
    EXPECT_EQ(unarchiver.versionForClassName("_FWTestEndpoint"), 1);
    EXPECT_EQ(unarchiver.versionForClassName("NSObject"), 0);
    EXPECT_EQ(unarchiver.versionForClassName("Unrelated"), NotFound);
    b2->peer.reset();

    // Each class is described once per stream.
    EXPECT_EQ(data.count("_FWTestEndpoint"), 1);
}

TEST(Archiver, TypeMismatchRaises)
{
    NS::Archiver archiver;
    archiver.encodeInt32(5);
    archiver.encodeObject(QString("s"));
    NS::Unarchiver unarchiver(archiver.archiverData());
    try {
        unarchiver.decodeInt64();
        FAIL() << "no exception";
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), NS::InvalidUnarchiveOperationException);
        EXPECT_TRUE(e.reason().contains("int64")) << e.reason().toStdString();
    }
    // The keyed calls are not part of a sequential coder.
    EXPECT_THROW(unarchiver.decodeInt32("key"), NS::Exception);
}

TEST(Archiver, AllowListAndUnknownClasses)
{
    QString error;
    const QByteArray data = NS::Archiver::archivedDataWithRootObject(NS::wrap(NS::make<Outsider>()));
    EXPECT_TRUE(NS::Unarchiver::unarchiveObjectWithData(data, &error).isValid()) << error.toStdString();
    EXPECT_FALSE(NS::Unarchiver::unarchivedObjectOfClasses({&Base::classInfo()}, data, &error).isValid());
    EXPECT_TRUE(error.contains("Outsider")) << error.toStdString();
    // A subclass of an allowed class is allowed.
    EXPECT_TRUE(NS::unwrap<Endpoint>(NS::Unarchiver::unarchivedObjectOfClasses(
        {&Base::classInfo()}, NS::Archiver::archivedDataWithRootObject(NS::wrap(NS::make<Endpoint>())), &error)));

    // A class name this program does not know.
    QByteArray unknown = data;
    unknown.replace("Outsider", "Outsidex");
    EXPECT_FALSE(NS::Unarchiver::unarchiveObjectWithData(unknown, &error).isValid());
    EXPECT_TRUE(error.contains("Outsidex")) << error.toStdString();
}

// A coder in the manner of a port coder: endpoints listed as "by reference" travel as a number and come back as
// the local object of that number.
class ProxyArchiver : public NS::Archiver {
public:
    std::map<const NS::Object*, quint32> exported;

protected:
    void encodeObjectReference(const NS::ObjectRef& object) override
    {
        auto it = exported.find(object.get());
        if (it == exported.end())
            return NS::Archiver::encodeObjectReference(object);
        writeByte('p');
        writeUInt32(it->second);
    }
};

class ProxyUnarchiver : public NS::Unarchiver {
public:
    using NS::Unarchiver::Unarchiver;
    std::map<quint32, NS::ObjectRef> proxies;

protected:
    NS::ObjectRef decodeObjectReference() override
    {
        if (peekByte() != 'p')
            return NS::Unarchiver::decodeObjectReference();
        readByte();
        const quint32 number = readUInt32();
        auto it = proxies.find(number);
        if (it == proxies.end())
            raiseMalformed("unknown proxy");
        return it->second;
    }
};

TEST(Archiver, SubclassesReplaceObjectReferences)
{
    auto local = NS::make<Endpoint>();
    auto remote = NS::make<Endpoint>();
    remote->address = 99;
    ProxyArchiver archiver;
    archiver.exported[local.get()] = 12;
    archiver.encodeObject(QVariantList{NS::wrap(local), NS::wrap(remote)});

    auto proxy = NS::make<Outsider>();
    ProxyUnarchiver unarchiver(archiver.archiverData());
    unarchiver.proxies[12] = proxy;
    QVariantList list = unarchiver.decodeObject().toList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(NS::unwrapObject(list[0]).get(), proxy.get());
    ASSERT_TRUE(NS::unwrap<Endpoint>(list[1]));
    EXPECT_EQ(NS::unwrap<Endpoint>(list[1])->address, 99u);
}

TEST(Archiver, MalformedStreamsRaiseAndNeverCrash)
{
    auto a = NS::make<Endpoint>();
    a->extra = QVariantMap{{"k", QVariantList{1, "two", QVariant::fromValue(NS::Date(3))}}};
    a->peer = NS::make<Endpoint>();
    a->peer->peer = a;
    const QByteArray valid = NS::Archiver::archivedDataWithRootObject(NS::wrap(a));
    a->peer->peer.reset();
    ASSERT_FALSE(valid.isEmpty());

    auto bytes = [](std::initializer_list<int> list) {
        QByteArray out;
        for (int b : list)
            out.append(char(b));
        return out;
    };
    struct Case {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray()},
        {"wrong tag", bytes({'i', 0, 0, 0, 0})},
        {"unknown value kind", bytes({'@', 'x'})},
        {"string longer than the stream", bytes({'@', 's', 0xff, 0xff, 0xff, 0x7f, 'a'})},
        {"array count beyond the stream", bytes({'@', 'A', 0xff, 0xff, 0xff, 0xff})},
        {"dictionary count beyond the stream", bytes({'@', 'M', 0x00, 0x00, 0x00, 0x10, 0, 0, 0, 0, '0'})},
        {"back reference out of range", bytes({'@', 'O', 'r', 5, 0, 0, 0})},
        {"class reference out of range", bytes({'@', 'O', 'n', 'k', 3, 0, 0, 0})},
        {"bad boolean", bytes({'@', 'b', 7})},
        {"object without end mark", valid.left(valid.size() - 1) + "X"},
        {"depth bomb", QByteArray("@") + QByteArray("A\x01\x00\x00\x00", 5).repeated(100000) + "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(NS::Unarchiver::unarchiveObjectWithData(c.data, &error).isValid());
        EXPECT_TRUE(error.startsWith(NS::InvalidUnarchiveOperationException)) << error.toStdString();
    }

    // Limits on the number of values and on the stream size.
    const QByteArray many = NS::Archiver::archivedDataWithRootObject(QVariantList(10, QVariant(1)));
    NS::Unarchiver::Limits few;
    few.maxObjects = 5;
    NS::Unarchiver bounded(many, few);
    EXPECT_THROW(bounded.decodeObject(), NS::Exception);
    NS::Unarchiver::Limits small;
    small.maxTotalSize = 16;
    NS::Unarchiver tooLarge(many, small);
    EXPECT_THROW(tooLarge.decodeObject(), NS::Exception);
    EXPECT_EQ(NS::Unarchiver(many).decodeObject().toList().size(), 10);

    for (qsizetype cut = 0; cut < valid.size(); ++cut) {
        QString error;
        EXPECT_FALSE(NS::Unarchiver::unarchiveObjectWithData(valid.left(cut), &error).isValid());
        EXPECT_FALSE(error.isEmpty());
    }
    std::mt19937 random(7);
    for (int round = 0; round < 5000; ++round) {
        QByteArray broken = valid;
        broken[qsizetype(random() % quint32(broken.size()))] = char(random() & 0xff);
        QString error;
        QVariant v = NS::Unarchiver::unarchiveObjectWithData(broken, &error);
        if (auto e = NS::unwrap<Endpoint>(v); e && e->peer)
            e->peer->peer.reset();
    }
}

TEST(Archiver, ValuesThatCannotBeEncodedRaise)
{
    QString error;
    EXPECT_TRUE(NS::Archiver::archivedDataWithRootObject(QVariant::fromValue(NS::PropertyListUID{1}), &error).isEmpty());
    EXPECT_TRUE(error.contains("NSInvalidArchiveOperationException")) << error.toStdString();
    // The deepest nesting the encoder writes decodes (with a string at the bottom); one more level is refused.
    QVariant deep = QString("bottom");
    for (int i = 0; i < NS::Archiver::MaxEncodingDepth; ++i)
        deep = QVariantList{deep};
    QVariant back = NS::Unarchiver::unarchiveObjectWithData(NS::Archiver::archivedDataWithRootObject(deep, &error), &error);
    EXPECT_EQ(back, deep) << error.toStdString();
    EXPECT_TRUE(NS::Archiver::archivedDataWithRootObject(QVariantList{deep}, &error).isEmpty());
}

} // namespace
