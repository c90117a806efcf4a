#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Null.h"
#include "foundation/Object.h"
#include "foundation/PropertyList.h"
#include "foundation/Values.h"

#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <vector>
#include <utility>

namespace {

// A model-like class: scalars by key, a reference that may form cycles, and a property-list payload.
class Node : public NS::Object {
    NS_OBJECT(Node, NS::Object)
public:
    // Every live Node, so that the links between them can be dropped after each test (see below).
    Node() { live().insert(this); }
    ~Node() override { live().erase(this); }
    static std::set<Node*>& live()
    {
        static std::set<Node*> all;
        return all;
    }
    QString name;
    qint32 count = 0;
    qint64 big = 0;
    bool flag = false;
    double ratio = 0;
    QByteArray blob;
    NS::Ref<Node> next;
    NS::Ref<Node> child;
    QVariant payload;

    void encodeWithCoder(NS::Coder& coder) const override
    {
        coder.encodeObject(name, "name");
        coder.encodeInt32(count, "count");
        coder.encodeInt64(big, "big");
        coder.encodeBool(flag, "flag");
        coder.encodeDouble(ratio, "ratio");
        coder.encodeBytes(blob, "blob");
        coder.encodeObject(NS::wrap(next), "next");
        coder.encodeObject(NS::wrap(child), "child");
        if (payload.isValid())
            coder.encodeObject(payload, "payload");
    }
    bool initWithCoder(NS::Coder& coder) override
    {
        name = coder.decodeObject("name").toString();
        count = coder.decodeInt32("count");
        big = coder.decodeInt64("big");
        flag = coder.decodeBool("flag");
        ratio = coder.decodeDouble("ratio");
        blob = coder.decodeBytes("blob");
        next = coder.decodeObjectOfClass<Node>("next");
        child = coder.decodeObjectOfClass<Node>("child");
        payload = coder.decodeObject("payload");
        return true;
    }
};
NS_DEFINE_CLASS_NAMED(Node, "_FWTestNode", 2)

// Nodes point at each other, on purpose and as damaged archives decode, also inside decodes that fail and
// answer nothing. After each test, whatever its outcome, every link between the nodes still alive is
// dropped, so that the graphs are freed and a leak checker sees only real leaks.
class UnlinkAfterEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::vector<QVariant> held; // released after the walk: releasing may destroy others
        std::vector<QVariant> values;
        for (Node* n : Node::live()) {
            held.push_back(NS::wrap(std::exchange(n->next, nullptr)));
            held.push_back(NS::wrap(std::exchange(n->child, nullptr)));
            values.push_back(std::exchange(n->payload, QVariant()));
        }
    }
};
[[maybe_unused]] const bool unlinkingAfterEachTest = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new UnlinkAfterEachTest);
    return true;
}();

class SpecialNode : public Node {
    NS_OBJECT(SpecialNode, Node)
};
NS_DEFINE_CLASS(SpecialNode, 0)

class Secret : public NS::Object {
    NS_OBJECT(Secret, NS::Object)
public:
    void encodeWithCoder(NS::Coder&) const override {}
};
NS_DEFINE_CLASS(Secret, 0)

// Answers nil from initWithCoder when asked to.
class Refusing : public NS::Object {
    NS_OBJECT(Refusing, NS::Object)
public:
    void encodeWithCoder(NS::Coder& coder) const override { coder.encodeBool(true, "refuse"); }
    bool initWithCoder(NS::Coder& coder) override { return !coder.decodeBool("refuse"); }
};
NS_DEFINE_CLASS(Refusing, 0)

// Uniques itself on decoding, as identifiers do.
class Unique : public NS::Object {
    NS_OBJECT(Unique, NS::Object)
public:
    static inline NS::Ref<Unique> shared;
    void encodeWithCoder(NS::Coder&) const override {}
    NS::ObjectRef awakeAfterUsingCoder(NS::Coder&) override { return shared; }
};
NS_DEFINE_CLASS(Unique, 0)

// Reads "count" as an int32 and catches what the decoder raises, as the model classes do.
class Careful : public NS::Object {
    NS_OBJECT(Careful, NS::Object)
public:
    QString caught;
    void encodeWithCoder(NS::Coder& coder) const override { coder.encodeObject(QString("text"), "count"); }
    bool initWithCoder(NS::Coder& coder) override
    {
        try {
            coder.decodeInt32("count");
        } catch (const NS::Exception& e) {
            caught = e.name();
        }
        return true;
    }
};
NS_DEFINE_CLASS(Careful, 0)

// Refers back to its owner without pulling it into an archive: the owner is a conditional reference.
class BackReference : public NS::Object {
    NS_OBJECT(BackReference, NS::Object)
public:
    NS::Weak<Node> owner;
    NS::Ref<Node> decodedOwner;
    void encodeWithCoder(NS::Coder& coder) const override
    {
        coder.encodeConditionalObject(NS::wrap(owner.lock()), "owner");
    }
    bool initWithCoder(NS::Coder& coder) override
    {
        decodedOwner = coder.decodeObjectOfClass<Node>("owner");
        return true;
    }
};
NS_DEFINE_CLASS(BackReference, 0)

const QList<const NS::ClassInfo*> kNodeClasses{&Node::classInfo()};

QVariantMap archivePlist(const QByteArray& data)
{
    QString error;
    QVariant v = NS::PropertyList::read(data, &error);
    EXPECT_TRUE(v.isValid()) << error.toStdString();
    return v.toMap();
}

QByteArray writeArchive(const QVariantMap& archive)
{
    return NS::PropertyList::write(archive, NS::PropertyList::Format::Binary);
}

QVariant uid(quint64 v) { return QVariant::fromValue(NS::PropertyListUID{v}); }

QVariantMap sampleNodeArchive(const QString& className, const QVariantMap& extraKeys = {})
{
    QVariantMap object{{"$class", uid(2)}};
    for (auto it = extraKeys.cbegin(); it != extraKeys.cend(); ++it)
        object[it.key()] = it.value();
    return {{"$archiver", "NSKeyedArchiver"},
            {"$version", qint64(100000)},
            {"$top", QVariantMap{{"root", uid(1)}}},
            {"$objects", QVariantList{"$null", object,
                                      QVariantMap{{"$classname", className},
                                                  {"$classes", QStringList{className, "NSObject"}}}}}};
}

TEST(KeyedArchiver, GraphWithCycleAndSharedObjectDecodesToTheSameGraph)
{
    auto a = NS::make<Node>();
    auto b = NS::make<SpecialNode>();
    auto shared = NS::make<Node>();
    a->name = QString::fromUtf8("ä-node");
    a->count = -5;
    a->big = std::numeric_limits<qint64>::min();
    a->flag = true;
    a->ratio = 0.1;
    a->blob = QByteArray("\x00\x01\x02", 3);
    a->next = b;
    b->next = a; // cycle
    a->child = shared;
    b->child = shared;
    shared->name = "shared";
    shared->payload = QVariantMap{
        {"list", QVariantList{qint64(1), 2.5, QString("three"), NS::null()}},
        {"date", QVariant::fromValue(NS::Date(-1234.5))},
        {"uint64", std::numeric_limits<quint64>::max()},
        {"empty", QVariantList{}},
        {"data", QByteArray("bytes")},
        {"flag", false},
    };

    QString error;
    const QByteArray data = NS::KeyedArchiver::archivedDataWithRootObject(
        QVariantList{NS::wrap(a), NS::wrap(b), NS::wrap(shared)}, &error);
    ASSERT_FALSE(data.isEmpty()) << error.toStdString();
    a->next.reset(); // break the cycle of the originals

    QVariant root = NS::KeyedUnarchiver::unarchivedObjectOfClasses(kNodeClasses, data, &error);
    ASSERT_TRUE(root.isValid()) << error.toStdString();
    QVariantList list = root.toList();
    ASSERT_EQ(list.size(), 3);
    auto a2 = NS::unwrap<Node>(list[0]);
    auto b2 = NS::unwrap<SpecialNode>(list[1]);
    auto shared2 = NS::unwrap<Node>(list[2]);
    ASSERT_TRUE(a2 && b2 && shared2);
    EXPECT_EQ(a2->next.get(), b2.get());
    EXPECT_EQ(b2->next.get(), a2.get());
    EXPECT_EQ(a2->child.get(), shared2.get());
    EXPECT_EQ(b2->child.get(), shared2.get());
    EXPECT_EQ(a2->name, QString::fromUtf8("ä-node"));
    EXPECT_EQ(a2->count, -5);
    EXPECT_EQ(a2->big, std::numeric_limits<qint64>::min());
    EXPECT_TRUE(a2->flag);
    EXPECT_EQ(a2->ratio, 0.1);
    EXPECT_EQ(a2->blob, QByteArray("\x00\x01\x02", 3));
    QVariantMap payload = shared2->payload.toMap();
    EXPECT_EQ(payload["uint64"], QVariant(std::numeric_limits<quint64>::max()));
    EXPECT_EQ(payload["date"].value<NS::Date>(), NS::Date(-1234.5));
    EXPECT_EQ(payload["empty"], QVariant(QVariantList{}));
    EXPECT_EQ(payload["data"], QVariant(QByteArray("bytes")));
    EXPECT_EQ(payload["flag"], QVariant(false));
    QVariantList inner = payload["list"].toList();
    ASSERT_EQ(inner.size(), 4);
    EXPECT_EQ(inner[0], QVariant(qint64(1)));
    EXPECT_EQ(inner[1], QVariant(2.5));
    EXPECT_EQ(inner[2], QVariant(QString("three")));
    EXPECT_TRUE(NS::isNull(inner[3]));
    EXPECT_EQ(NS::unwrapObject(inner[3]).get(), NS::unwrapObject(NS::null()).get());
    b2->next.reset();
}

TEST(KeyedArchiver, WritesThePlatformLayoutAsABinaryPropertyList)
{
    auto first = NS::make<Node>();
    auto second = NS::make<Node>();
    first->name = "same";
    second->name = "same";
    first->next = second;
    const QByteArray data = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(first));
    ASSERT_TRUE(data.startsWith("bplist00"));

    QVariantMap archive = archivePlist(data);
    EXPECT_EQ(archive["$archiver"], QVariant(QString("NSKeyedArchiver")));
    EXPECT_EQ(archive["$version"], QVariant(qint64(100000)));
    QVariantMap top = archive["$top"].toMap();
    ASSERT_TRUE(top["root"].canConvert<NS::PropertyListUID>());
    QVariantList objects = archive["$objects"].toList();
    ASSERT_FALSE(objects.isEmpty());
    EXPECT_EQ(objects[0], QVariant(QString("$null")));
    QVariantMap root = objects[qsizetype(top["root"].value<NS::PropertyListUID>().value)].toMap();
    EXPECT_EQ(root["count"], QVariant(qint64(0)));
    EXPECT_EQ(root["flag"], QVariant(false));

    int classEntries = 0, sameStrings = 0;
    for (const QVariant& entry : objects) {
        QVariantMap map = entry.toMap();
        if (map.contains("$classname")) {
            ++classEntries;
            EXPECT_EQ(map["$classname"], QVariant(QString("_FWTestNode")));
            EXPECT_EQ(map["$classes"], QVariant(QVariantList{"_FWTestNode", "NSObject"}));
        }
        if (entry == QVariant(QString("same")))
            ++sameStrings;
    }
    EXPECT_EQ(classEntries, 1); // one class dictionary shared by both nodes
    EXPECT_EQ(sameStrings, 1);  // equal strings are stored once

    // The platform's converter reads it.
    const QString plistutil = QStandardPaths::findExecutable("plistutil");
    if (plistutil.isEmpty())
        GTEST_SKIP() << "plistutil (libplist-utils) is not installed";
    QTemporaryDir dir;
    QFile file(dir.filePath("archive.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();
    QProcess process;
    process.start(plistutil, {"-i", file.fileName(), "-o", dir.filePath("archive.xml")});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    QFile xml(dir.filePath("archive.xml"));
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
    const QByteArray text = xml.readAll();
    EXPECT_TRUE(text.contains("<key>$archiver</key>"));
    EXPECT_TRUE(text.contains("<string>NSKeyedArchiver</string>"));
    EXPECT_TRUE(text.contains("CF$UID"));
    EXPECT_TRUE(text.contains("<string>_FWTestNode</string>"));

    // The XML form decodes too.
    QString error;
    auto fromXml = NS::KeyedUnarchiver::unarchivedObjectOfClass<Node>(text, &error);
    ASSERT_TRUE(fromXml) << error.toStdString();
    EXPECT_EQ(fromXml->name, "same");
    ASSERT_TRUE(fromXml->next);
    EXPECT_EQ(fromXml->next->name, "same");
}

// The archive is written entry by entry as it is encoded: references 4 bytes wide while it is written, and
// the narrowest width that holds the entries once a small archive is finished. Either way it reads back.
TEST(KeyedArchiver, ReferencesAreAsWideAsTheArchiveNeeds)
{
    auto refSizeOf = [](const QByteArray& data) { return int(uchar(data[data.size() - 32 + 7])); };
    auto small = NS::make<Node>();
    small->name = "small";
    const QByteArray smallData = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(small));
    EXPECT_EQ(refSizeOf(smallData), 1);
    QString error;
    auto smallBack = NS::KeyedUnarchiver::unarchivedObjectOfClass<Node>(smallData, &error);
    ASSERT_TRUE(smallBack) << error.toStdString();
    EXPECT_EQ(smallBack->name, "small");

    // More than 65,536 entries: distinct strings in an array.
    QVariantList strings;
    for (int i = 0; i < 70000; ++i)
        strings.append(QStringLiteral("entry %1").arg(i));
    auto large = NS::make<Node>();
    large->payload = strings;
    const QByteArray largeData = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(large));
    EXPECT_EQ(refSizeOf(largeData), 4);
    auto largeBack = NS::KeyedUnarchiver::unarchivedObjectOfClass<Node>(largeData, &error);
    ASSERT_TRUE(largeBack) << error.toStdString();
    EXPECT_EQ(largeBack->payload.toList(), strings);
}

TEST(KeyedArchiver, MissingKeysReadAsZeroAndContainsValueForKeyTellsThem)
{
    NS::KeyedArchiver archiver;
    archiver.encodeInt32(7, "present");
    archiver.encodeObject(QVariant(), "nilObject");
    const QByteArray data = archiver.finishEncoding();

    NS::KeyedUnarchiver unarchiver(data);
    ASSERT_TRUE(unarchiver.isValid()) << unarchiver.error().toStdString();
    EXPECT_TRUE(unarchiver.containsValueForKey("present"));
    EXPECT_TRUE(unarchiver.containsValueForKey("nilObject"));
    EXPECT_FALSE(unarchiver.containsValueForKey("absent"));
    EXPECT_EQ(unarchiver.decodeInt32("present"), 7);
    EXPECT_EQ(unarchiver.decodeInt64("present"), 7);
    EXPECT_EQ(unarchiver.decodeDouble("present"), 7.0);
    EXPECT_FALSE(unarchiver.decodeObject("nilObject").isValid());
    EXPECT_EQ(unarchiver.decodeInt32("absent"), 0);
    EXPECT_EQ(unarchiver.decodeInt64("absent"), 0);
    EXPECT_FALSE(unarchiver.decodeBool("absent"));
    EXPECT_EQ(unarchiver.decodeDouble("absent"), 0.0);
    EXPECT_TRUE(unarchiver.decodeBytes("absent").isEmpty());
    EXPECT_FALSE(unarchiver.decodeObject("absent").isValid());
    EXPECT_FALSE(unarchiver.decodeObjectOfClass<Node>("absent"));
}

TEST(KeyedArchiver, DecodingHooks)
{
    // initWithCoder answering false gives nil; awakeAfterUsingCoder replaces; replacementObjectForCoder is
    // honoured through classForCoder of the replacement.
    auto holder = NS::make<Node>();
    holder->payload = QVariantList{NS::wrap(NS::make<Unique>())};
    Unique::shared = NS::make<Unique>();
    NS::KeyedArchiver archiver;
    archiver.encodeObject(NS::wrap(NS::make<Refusing>()), "refusing");
    archiver.encodeObject(NS::wrap(holder), "holder");
    const QByteArray data = archiver.finishEncoding();

    NS::KeyedUnarchiver unarchiver(data, {&Node::classInfo(), &Refusing::classInfo(), &Unique::classInfo()});
    EXPECT_FALSE(unarchiver.decodeObject("refusing").isValid());
    auto decoded = unarchiver.decodeObjectOfClass<Node>("holder");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(NS::unwrapObject(decoded->payload.toList().value(0)).get(), Unique::shared.get());
    Unique::shared.reset();

    // A wrong class under a key raises from decodeObjectOfClass.
    EXPECT_THROW(unarchiver.decodeObjectOfClass<Refusing>("holder"), NS::Exception);
}

TEST(KeyedArchiver, AllowListAndUnknownClasses)
{
    auto special = NS::make<SpecialNode>();
    special->name = "allowed as a subclass";
    QString error;
    auto decoded = NS::KeyedUnarchiver::unarchivedObjectOfClass<Node>(
        NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(special)), &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    EXPECT_TRUE(decoded->isKindOfClass(SpecialNode::classInfo()));

    // Property-list values need no allow-list.
    QVariant plist = NS::KeyedUnarchiver::unarchivedObjectOfClasses(
        {}, NS::KeyedArchiver::archivedDataWithRootObject(QVariantMap{{"k", QVariantList{1, "x"}}}), &error);
    EXPECT_EQ(plist.toMap()["k"].toList().size(), 2) << error.toStdString();

    // A registered class outside the allow-list, nested inside an allowed one.
    auto holder = NS::make<Node>();
    holder->payload = NS::wrap(NS::make<Secret>());
    EXPECT_FALSE(NS::KeyedUnarchiver::unarchivedObjectOfClasses(
                     kNodeClasses, NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(holder)), &error)
                     .isValid());
    EXPECT_TRUE(error.contains("Secret")) << error.toStdString();
    EXPECT_TRUE(error.contains("NSInvalidUnarchiveOperationException")) << error.toStdString();

    // An unknown class name fails, unless the handler substitutes an allowed class.
    const QByteArray unknown = writeArchive(sampleNodeArchive("_FWOldNode", {{"count", qint64(3)}}));
    EXPECT_FALSE(NS::KeyedUnarchiver::unarchivedObjectOfClasses(kNodeClasses, unknown, &error).isValid());
    EXPECT_TRUE(error.contains("_FWOldNode")) << error.toStdString();
    QStringList seen;
    QVariant substituted = NS::KeyedUnarchiver::unarchivedObjectOfClasses(
        kNodeClasses, unknown, &error, {}, [&](const QString& name, const QStringList& classNames) {
            seen = classNames;
            return name == "_FWOldNode" ? &Node::classInfo() : nullptr;
        });
    ASSERT_TRUE(NS::unwrap<Node>(substituted)) << error.toStdString();
    EXPECT_EQ(NS::unwrap<Node>(substituted)->count, 3);
    EXPECT_EQ(seen, (QStringList{"_FWOldNode", "NSObject"}));
    // A substitute outside the allow-list is still refused.
    EXPECT_FALSE(NS::KeyedUnarchiver::unarchivedObjectOfClasses(
                     kNodeClasses, unknown, &error, {}, [](const QString&, const QStringList&) {
                         return &Secret::classInfo();
                     })
                     .isValid());
}

TEST(KeyedArchiver, WrongTypesRaiseInsideDecodingAndAnswerErrorsAtTheTop)
{
    // Inside initWithCoder the model class can catch what the decoder raises.
    QString error;
    auto careful = NS::KeyedUnarchiver::unarchivedObjectOfClass<Careful>(
        NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(NS::make<Careful>())), &error);
    ASSERT_TRUE(careful) << error.toStdString();
    EXPECT_EQ(careful->caught, NS::InvalidUnarchiveOperationException);

    struct Case {
        const char* name;
        QVariantMap keys;
        const char* expected;
    } cases[] = {
        {"string where an int is expected", {{"count", "seven"}}, "not a number"},
        {"int32 out of range", {{"count", qint64(1) << 40}}, "32-bit"},
        {"data where a bool is expected", {{"flag", QByteArray("x")}}, "not a boolean"},
        {"string where data is expected", {{"blob", "x"}}, "not data"},
        {"number where an object is expected", {{"name", qint64(3)}}, "not an object reference"},
        {"reference out of range", {{"name", uid(99)}}, "out of range"},
        {"reference to a class entry", {{"child", uid(2)}}, "class"},
        {"object of the wrong class", {{"payload", uid(1)}, {"child", uid(1)}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVariant v = NS::KeyedUnarchiver::unarchivedObjectOfClasses(
            kNodeClasses, writeArchive(sampleNodeArchive("_FWTestNode", c.keys)), &error);
        if (QString(c.name) == "object of the wrong class") {
            // A node whose child is itself is fine: cycles resolve.
            auto node = NS::unwrap<Node>(v);
            ASSERT_TRUE(node) << error.toStdString();
            EXPECT_EQ(node->child.get(), node.get());
            node->child.reset();
            continue;
        }
        EXPECT_FALSE(v.isValid());
        EXPECT_TRUE(error.contains(c.expected)) << error.toStdString();
    }
}

TEST(KeyedArchiver, MalformedArchivesAnswerErrors)
{
    const QVariantMap good = sampleNodeArchive("_FWTestNode");
    auto with = [&](const QString& key, const QVariant& value) {
        QVariantMap m = good;
        m[key] = value;
        return writeArchive(m);
    };
    QVariantList selfArray{"$null", QVariantMap{{"$class", uid(2)}, {"NS.objects", QVariantList{uid(1)}}},
                           QVariantMap{{"$classname", "NSArray"}, {"$classes", QStringList{"NSArray", "NSObject"}}}};
    QVariantList badClass{"$null", QVariantMap{{"$class", uid(2)}}, QVariantMap{{"$classes", "NSArray"}}};
    QVariantList strayUID{"$null", uid(1)};
    struct Case {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"not a property list", QByteArray("garbage")},
        {"xml without archive keys", NS::PropertyList::write(QVariantMap{{"a", 1}}, NS::PropertyList::Format::XML)},
        {"wrong archiver", with("$archiver", "Other")},
        {"wrong version", with("$version", qint64(5))},
        {"objects not an array", with("$objects", "x")},
        {"top not a dictionary", with("$top", QVariantList{})},
        {"root out of range", with("$top", QVariantMap{{"root", uid(7)}})},
        {"root not a reference", with("$top", QVariantMap{{"root", qint64(1)}})},
        {"array containing itself", with("$objects", selfArray)},
        {"class entry without a name", with("$objects", badClass)},
        {"object entry that is a UID", with("$objects", strayUID)},
        {"no root", with("$top", QVariantMap{})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(NS::KeyedUnarchiver::unarchivedObjectOfClasses(kNodeClasses, c.data, &error).isValid());
        EXPECT_FALSE(error.isEmpty());
    }
}

// A binary archive is read object by object as it is decoded, never converted whole; it decodes to what the
// same archive written as XML (read whole) decodes to, and an object that does not convert is refused when
// the decoding reaches it, as a whole read refuses it.
TEST(KeyedArchiver, BinaryArchivesReadObjectByObjectDecodeAsWhenReadWhole)
{
    auto shared = NS::make<Node>();
    shared->name = QStringLiteral("shared \u00e9t\u00e9");
    auto head = NS::make<Node>();
    auto tail = head;
    for (int i = 0; i < 40; ++i) {
        tail->name = QStringLiteral("node-%1").arg(i % 7); // repeated texts are stored once
        tail->count = i;
        tail->big = qint64(1) << (i % 60);
        tail->flag = i % 2;
        tail->ratio = i / 3.0;
        tail->blob = QByteArray(i % 5, char('a' + i % 26));
        tail->child = shared;
        tail->payload = QVariantMap{{"list", QVariantList{i, "x", 2.5}}, {"when", i}};
        tail->next = NS::make<Node>();
        tail = tail->next;
    }
    tail->next = head; // a cycle
    QString error;
    const QByteArray binary = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(head), &error);
    ASSERT_TRUE(binary.startsWith("bplist00")) << error.toStdString();
    const QByteArray xml =
        NS::PropertyList::write(NS::PropertyList::read(binary, &error), NS::PropertyList::Format::XML, &error);
    ASSERT_FALSE(xml.isEmpty()) << error.toStdString();

    auto fromBinary = NS::unwrap<Node>(NS::KeyedUnarchiver::unarchivedObjectOfClasses(kNodeClasses, binary, &error));
    ASSERT_TRUE(fromBinary) << error.toStdString();
    auto fromXml = NS::unwrap<Node>(NS::KeyedUnarchiver::unarchivedObjectOfClasses(kNodeClasses, xml, &error));
    ASSERT_TRUE(fromXml) << error.toStdString();
    auto a = fromBinary;
    auto b = fromXml;
    for (int i = 0; i <= 40; ++i, a = a->next, b = b->next) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->name, b->name);
        EXPECT_EQ(a->count, b->count);
        EXPECT_EQ(a->big, b->big);
        EXPECT_EQ(a->flag, b->flag);
        EXPECT_EQ(a->ratio, b->ratio);
        EXPECT_EQ(a->blob, b->blob);
        EXPECT_TRUE(NS::isEqualValue(a->payload, b->payload));
        EXPECT_EQ(a->child != nullptr, b->child != nullptr);
        if (a->child)
            EXPECT_EQ(a->child, fromBinary->child) << "a shared object is decoded once";
    }
    EXPECT_EQ(a, fromBinary) << "the cycle closes";
    EXPECT_EQ(fromBinary->child->name, shared->name);

    // A text the decoding reaches that holds a byte no ASCII string may hold: refused, as a whole read does.
    QByteArray damaged = binary;
    const qsizetype at = damaged.indexOf("node-3");
    ASSERT_GE(at, 0);
    damaged[at] = char(0x80);
    EXPECT_FALSE(NS::KeyedUnarchiver::unarchivedObjectOfClasses(kNodeClasses, damaged, &error).isValid());
    EXPECT_TRUE(error.contains("0x80")) << error.toStdString();
    EXPECT_FALSE(NS::PropertyList::read(damaged, &error).isValid());
}

TEST(KeyedArchiver, LimitsBoundDepthObjectsAndSize)
{
    // A chain of arrays, each holding the next: nested far deeper than the decoder allows.
    QVariantList objects{"$null"};
    const int chain = 5000;
    for (int i = 1; i <= chain; ++i)
        objects.append(QVariantMap{{"$class", uid(chain + 1)},
                                   {"NS.objects", i < chain ? QVariantList{uid(quint64(i) + 1)} : QVariantList{}}});
    objects.append(QVariantMap{{"$classname", "NSArray"}, {"$classes", QStringList{"NSArray", "NSObject"}}});
    QVariantMap bomb = sampleNodeArchive("_FWTestNode");
    bomb["$objects"] = objects;
    QString error;
    EXPECT_FALSE(NS::KeyedUnarchiver::unarchivedObjectOfClasses({}, writeArchive(bomb), &error).isValid());
    EXPECT_TRUE(error.contains("deeper")) << error.toStdString();

    // A linked list of nodes within the default limits decodes; tighter limits refuse it.
    auto head = NS::make<Node>();
    auto tail = head;
    for (int i = 0; i < 50; ++i) {
        tail->next = NS::make<Node>();
        tail = tail->next;
    }
    const QByteArray data = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(head), &error);
    ASSERT_FALSE(data.isEmpty()) << error.toStdString();
    EXPECT_TRUE(NS::KeyedUnarchiver::unarchivedObjectOfClasses(kNodeClasses, data, &error).isValid());
    NS::KeyedUnarchiver::Limits shallow;
    shallow.maxDepth = 10;
    EXPECT_FALSE(NS::KeyedUnarchiver::unarchivedObjectOfClasses(kNodeClasses, data, &error, shallow).isValid());
    NS::KeyedUnarchiver::Limits few;
    few.maxObjects = 20;
    EXPECT_FALSE(NS::KeyedUnarchiver::unarchivedObjectOfClasses(kNodeClasses, data, &error, few).isValid());
    NS::KeyedUnarchiver::Limits small;
    small.maxTotalSize = 100;
    EXPECT_FALSE(NS::KeyedUnarchiver::unarchivedObjectOfClasses(kNodeClasses, data, &error, small).isValid());
    EXPECT_TRUE(error.contains("larger")) << error.toStdString();

    // The archiver refuses to write what the unarchiver would refuse to read.
    for (int i = 0; i < 300; ++i) {
        tail->next = NS::make<Node>();
        tail = tail->next;
    }
    EXPECT_TRUE(NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(head), &error).isEmpty());
    EXPECT_TRUE(error.contains("deeper")) << error.toStdString();
}

TEST(KeyedArchiver, ValuesThatCannotBeArchivedAnswerErrors)
{
    QString error;
    EXPECT_TRUE(NS::KeyedArchiver::archivedDataWithRootObject(QVariant::fromValue(QPoint(1, 2)), &error).isEmpty());
    EXPECT_TRUE(error.contains("NSInvalidArchiveOperationException")) << error.toStdString();
    EXPECT_TRUE(NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(NS::make<NS::Object>()), &error).isEmpty());
    EXPECT_TRUE(NS::KeyedArchiver::archivedDataWithRootObject(QVariantList{QVariant()}, &error).isEmpty());

    // The deepest nesting the archiver writes decodes (with a string at the bottom); one more level is refused.
    QVariant deep = QString("bottom");
    for (int i = 0; i < NS::KeyedArchiver::MaxEncodingDepth; ++i)
        deep = QVariantList{deep};
    QVariant back = NS::KeyedUnarchiver::unarchivedObjectOfClasses(
        {}, NS::KeyedArchiver::archivedDataWithRootObject(deep, &error), &error);
    EXPECT_EQ(back, deep) << error.toStdString();
    EXPECT_TRUE(NS::KeyedArchiver::archivedDataWithRootObject(QVariantList{deep}, &error).isEmpty());
}

TEST(KeyedArchiver, TruncatedAndCorruptedArchivesNeverCrash)
{
    auto a = NS::make<Node>();
    a->name = "fuzz";
    a->child = NS::make<SpecialNode>();
    a->child->next = a;
    a->payload = QVariantMap{{"list", QVariantList{1, 2.5, "s", QVariant::fromValue(NS::Date(3))}}};
    const QByteArray valid = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(a));
    a->child->next.reset();
    ASSERT_FALSE(valid.isEmpty());
    for (qsizetype cut = 0; cut < valid.size(); ++cut) {
        QString error;
        EXPECT_FALSE(NS::KeyedUnarchiver::unarchivedObjectOfClasses(kNodeClasses, valid.left(cut), &error).isValid());
        EXPECT_FALSE(error.isEmpty());
    }
    std::mt19937 random(42);
    for (int round = 0; round < 3000; ++round) {
        QByteArray broken = valid;
        const int flips = 1 + int(random() % 3);
        for (int i = 0; i < flips; ++i)
            broken[qsizetype(random() % quint32(broken.size()))] = char(random() & 0xff);
        QString error;
        QVariant v = NS::KeyedUnarchiver::unarchivedObjectOfClasses(kNodeClasses, broken, &error);
        if (auto node = NS::unwrap<Node>(v)) { // break any decoded cycle
            if (node->child)
                node->child->next.reset();
            node->next.reset();
        } else if (!v.isValid()) {
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

} // namespace

namespace {

TEST(KeyedArchiver, ConditionalReferencesPointOnlyAtObjectsTheArchiveHolds)
{
    const QList<const NS::ClassInfo*> classes{&Node::classInfo(), &BackReference::classInfo()};
    auto decodeArray = [&](const QVariantList& root) {
        QString error;
        const QByteArray data = NS::KeyedArchiver::archivedDataWithRootObject(root, &error);
        EXPECT_FALSE(data.isEmpty()) << error.toStdString();
        return NS::KeyedUnarchiver::unarchivedObjectOfClasses(classes, data, &error).toList();
    };
    auto owner = NS::make<Node>();
    owner->name = "the owner node";
    auto back = NS::make<BackReference>();
    back->owner = owner;

    // Met while its owner is being encoded (a cycle): the reference closes on the owner.
    owner->payload = NS::wrap(back);
    QVariantList decoded = decodeArray({NS::wrap(owner)});
    ASSERT_EQ(decoded.size(), 1);
    auto ownerBack = NS::unwrap<Node>(decoded[0]);
    ASSERT_TRUE(ownerBack);
    auto backBack = NS::unwrap<BackReference>(ownerBack->payload);
    ASSERT_TRUE(backBack);
    EXPECT_EQ(backBack->decodedOwner, ownerBack);
    backBack->decodedOwner.reset();
    owner->payload = QVariant();

    // The owner is encoded only after the reference: resolved when the archive is finished.
    decoded = decodeArray({NS::wrap(back), NS::wrap(owner)});
    ASSERT_EQ(decoded.size(), 2);
    EXPECT_EQ(NS::unwrap<BackReference>(decoded[0])->decodedOwner, NS::unwrap<Node>(decoded[1]));
    EXPECT_EQ(NS::unwrap<Node>(decoded[1])->name, "the owner node");

    // An owner the archive never holds reads as nil, and nothing of it is written.
    QString error;
    const QByteArray alone = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(back), &error);
    EXPECT_FALSE(alone.contains("the owner node")) << "the owner was written";
    auto aloneBack = NS::KeyedUnarchiver::unarchivedObjectOfClass<BackReference>(alone, &error);
    ASSERT_TRUE(aloneBack) << error.toStdString();
    EXPECT_FALSE(aloneBack->decodedOwner);
}

TEST(KeyedArchiver, TheWillEncodeHookCanStoreNilInPlaceOfObjects)
{
    auto root = NS::make<Node>();
    root->name = "root";
    root->child = NS::make<Node>();
    root->child->name = "dropped";
    root->next = NS::make<Node>();
    root->next->name = "kept";
    NS::KeyedArchiver archiver;
    archiver.setWillEncodeObject([](const NS::ObjectRef& object) {
        auto node = std::dynamic_pointer_cast<Node>(object);
        return node && node->name == "dropped" ? NS::ObjectRef() : object;
    });
    archiver.encodeObject(NS::wrap(root), "root");
    const QByteArray data = archiver.finishEncoding();
    QString error;
    auto back = NS::KeyedUnarchiver::unarchivedObjectOfClass<Node>(data, &error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_FALSE(back->child);
    ASSERT_TRUE(back->next);
    EXPECT_EQ(back->next->name, "kept");
    EXPECT_FALSE(data.contains("dropped"));
}

} // namespace
