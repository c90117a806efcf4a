#include "foundation/Archiver.h"
#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/PropertyList.h"
#include "foundation/Set.h"
#include "foundation/Unarchiver.h"
#include "foundation/Values.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// A value object: equal by its name, so that sets treat two instances of one name as one element.
class Tag : public NS::Object {
    NS_OBJECT(Tag, NS::Object)
public:
    QString name;
    static NS::Ref<Tag> named(const QString& n)
    {
        auto tag = NS::make<Tag>();
        tag->name = n;
        return tag;
    }
    bool isEqual(const NS::Object* other) const override
    {
        auto tag = dynamic_cast<const Tag*>(other);
        return tag && tag->name == name;
    }
    size_t hash() const override { return qHash(name); }
    QString description() const override { return name; }
    void encodeWithCoder(NS::Coder& coder) const override
    {
        if (coder.allowsKeyedCoding())
            coder.encodeObject(name, "name");
        else
            coder.encodeObject(name);
    }
    bool initWithCoder(NS::Coder& coder) override
    {
        name = (coder.allowsKeyedCoding() ? coder.decodeObject("name") : coder.decodeObject()).toString();
        return true;
    }
};
NS_DEFINE_CLASS(Tag, 0)

class Other : public NS::Object {
    NS_OBJECT(Other, NS::Object)
public:
    void encodeWithCoder(NS::Coder&) const override {}
};
NS_DEFINE_CLASS(Other, 0)

TEST(Set, MembershipFollowsValueEquality)
{
    auto first = Tag::named("a");
    const NS::Set set({1, QStringLiteral("x"), NS::wrap(first), 1.0, qint64(1), QStringLiteral("x"),
                       NS::wrap(Tag::named("a")), QVariantList{1, 2}, QVariantList{1, 2}});
    EXPECT_EQ(set.count(), 4);
    // Numbers by value, strings by text, objects by isEqual, collections element-wise.
    EXPECT_TRUE(set.containsObject(1.0));
    EXPECT_TRUE(set.containsObject(QVariant::fromValue<quint64>(1)));
    EXPECT_FALSE(set.containsObject(QStringLiteral("1")));
    EXPECT_TRUE(set.containsObject(NS::wrap(Tag::named("a"))));
    EXPECT_FALSE(set.containsObject(NS::wrap(Tag::named("b"))));
    EXPECT_TRUE(set.containsObject(QVariantList{1, 2}));
    EXPECT_FALSE(set.containsObject(QVariant()));
    // The first of equal elements is the member, and elements keep the order they were first given in.
    EXPECT_EQ(NS::unwrapObject(set.member(NS::wrap(Tag::named("a")))).get(), first.get());
    EXPECT_FALSE(set.member(QStringLiteral("y")).isValid());
    EXPECT_EQ(set.allObjects().first(), QVariant(1));
    EXPECT_EQ(set.anyObject(), QVariant(1));
    EXPECT_FALSE(NS::Set().anyObject().isValid());

    EXPECT_THROW(NS::Set({1, QVariant()}), NS::Exception);
}

TEST(Set, AddingEqualityAndCopy)
{
    auto set = NS::Set::setWithArray({"a", "b"});
    auto more = set->setByAddingObject("c");
    EXPECT_EQ(set->count(), 2);
    EXPECT_EQ(more->count(), 3);
    EXPECT_EQ(set->setByAddingObject("a").get(), set.get()); // already a member: the set itself
    EXPECT_THROW(set->setByAddingObject(QVariant()), NS::Exception);

    auto reordered = NS::Set::setWithArray({"c", "b", "a", "b"});
    EXPECT_TRUE(more->isEqualToSet(reordered.get()));
    EXPECT_TRUE(NS::isEqualValue(NS::wrap(more), NS::wrap(reordered)));
    EXPECT_EQ(NS::hashValue(NS::wrap(more)), NS::hashValue(NS::wrap(reordered)));
    EXPECT_FALSE(set->isEqualToSet(more.get()));
    EXPECT_FALSE(set->isEqualToSet(NS::Set::setWithArray({"a", "x"}).get()));
    EXPECT_FALSE(set->isEqualToSet(nullptr));
    EXPECT_FALSE(set->isEqual(Tag::named("a").get()));
    EXPECT_EQ(set->copy().get(), set.get());
}

TEST(Set, DescriptionInThePlatformLayout)
{
    EXPECT_EQ(NS::Set::setWithArray({"a", "b c", 3})->description(), "{(\n    a,\n    \"b c\",\n    3\n)}");
    EXPECT_EQ(NS::Set().description(), "{(\n)}");
    EXPECT_EQ(NS::describe(NS::wrap(NS::Set::setWithArray({QVariant(QVariantList{1})}))), "{(\n        (\n        1\n    )\n)}");
}

// The class name of an archive entry.
QString classNameOf(const QVariantList& objects, const QVariant& entry)
{
    const QVariant cls = entry.toMap().value("$class");
    if (cls.metaType() != QMetaType::fromType<NS::PropertyListUID>())
        return {};
    return objects.value(qsizetype(cls.value<NS::PropertyListUID>().value)).toMap().value("$classname").toString();
}

TEST(Set, KeyedArchiveInThePlatformLayout)
{
    auto set = NS::Set::setWithArray({"a", 7, NS::wrap(Tag::named("t"))});
    const QByteArray data = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(set));
    ASSERT_FALSE(data.isEmpty());
    const QVariantMap archive = NS::PropertyList::read(data).toMap();
    const QVariantList objects = archive.value("$objects").toList();
    const quint64 root = archive.value("$top").toMap().value("root").value<NS::PropertyListUID>().value;
    const QVariantMap entry = objects.value(qsizetype(root)).toMap();
    EXPECT_EQ(classNameOf(objects, entry), "NSSet");
    const QVariant cls = objects.value(qsizetype(entry.value("$class").value<NS::PropertyListUID>().value));
    EXPECT_EQ(cls.toMap().value("$classes").toStringList(), (QStringList{"NSSet", "NSObject"}));
    const QVariantList refs = entry.value("NS.objects").toList();
    ASSERT_EQ(refs.size(), 3);
    for (const QVariant& ref : refs)
        EXPECT_EQ(ref.metaType(), QMetaType::fromType<NS::PropertyListUID>());
    EXPECT_EQ(objects.value(qsizetype(refs[0].value<NS::PropertyListUID>().value)), QVariant("a"));

    // Sets are always allowed, as arrays are; their elements must be allowed classes.
    QString error;
    auto back = NS::unwrap<NS::Set>(NS::KeyedUnarchiver::unarchivedObjectOfClasses({&Tag::classInfo()}, data, &error));
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_TRUE(back->isEqualToSet(set.get()));
    EXPECT_FALSE(NS::KeyedUnarchiver::unarchivedObjectOfClasses({}, data, &error).isValid());
    EXPECT_TRUE(error.contains("Tag")) << error.toStdString();
}

TEST(Set, KeyedArchiveSharesOneSetAndReadsMutableSets)
{
    auto set = NS::Set::setWithArray({"x"});
    const QByteArray data = NS::KeyedArchiver::archivedDataWithRootObject(QVariantList{NS::wrap(set), NS::wrap(set)});
    const QVariantList back = NS::KeyedUnarchiver::unarchivedObjectOfClasses({}, data).toList();
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(NS::unwrapObject(back[0]).get(), NS::unwrapObject(back[1]).get());

    // The platform's mutable sets have the same layout.
    QVariantMap archive = NS::PropertyList::read(data).toMap();
    QVariantList objects = archive.value("$objects").toList();
    for (QVariant& entry : objects) {
        QVariantMap map = entry.toMap();
        if (map.value("$classname") == "NSSet") {
            map["$classname"] = "NSMutableSet";
            map["$classes"] = QStringList{"NSMutableSet", "NSSet", "NSObject"};
            entry = map;
        }
    }
    archive["$objects"] = objects;
    const QByteArray mutableData = NS::PropertyList::write(archive, NS::PropertyList::Format::Binary);
    QString error;
    const QVariantList read = NS::KeyedUnarchiver::unarchivedObjectOfClasses({}, mutableData, &error).toList();
    ASSERT_EQ(read.size(), 2) << error.toStdString();
    ASSERT_TRUE(NS::unwrap<NS::Set>(read[0]));
    EXPECT_TRUE(NS::unwrap<NS::Set>(read[0])->isEqualToSet(set.get()));
}

TEST(Set, MalformedKeyedSetsAreRefused)
{
    const QByteArray data = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(NS::Set::setWithArray({"a", "b"})));
    const QVariantMap archive = NS::PropertyList::read(data).toMap();
    const quint64 root = archive.value("$top").toMap().value("root").value<NS::PropertyListUID>().value;
    const struct {
        const char* what;
        QVariant objects; // the new "NS.objects"; invalid: removed
    } cases[] = {
        {"no element list", QVariant()},
        {"a list of strings", QVariantList{"a"}},
        {"a reference out of range", QVariantList{QVariant::fromValue(NS::PropertyListUID{999})}},
        {"a nil element", QVariantList{QVariant::fromValue(NS::PropertyListUID{0})}},
        {"itself as an element", QVariantList{QVariant::fromValue(NS::PropertyListUID{root})}},
    };
    for (const auto& c : cases) {
        QVariantMap damaged = archive;
        QVariantList objects = damaged.value("$objects").toList();
        QVariantMap entry = objects[qsizetype(root)].toMap();
        if (c.objects.isValid())
            entry["NS.objects"] = c.objects;
        else
            entry.remove("NS.objects");
        objects[qsizetype(root)] = entry;
        damaged["$objects"] = objects;
        QString error;
        EXPECT_FALSE(NS::KeyedUnarchiver::unarchivedObjectOfClasses(
                         {}, NS::PropertyList::write(damaged, NS::PropertyList::Format::Binary), &error)
                         .isValid())
            << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }

    // Equal elements in an archive collapse into one.
    QVariantMap duplicated = archive;
    QVariantList objects = duplicated.value("$objects").toList();
    QVariantMap entry = objects[qsizetype(root)].toMap();
    const QVariantList refs = entry.value("NS.objects").toList();
    entry["NS.objects"] = QVariantList{refs[0], refs[0], refs[1]};
    objects[qsizetype(root)] = entry;
    duplicated["$objects"] = objects;
    auto read = NS::unwrap<NS::Set>(NS::KeyedUnarchiver::unarchivedObjectOfClasses(
        {}, NS::PropertyList::write(duplicated, NS::PropertyList::Format::Binary)));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->count(), 2);
}

TEST(Set, SequentialCodingRoundTripAllowedWhateverTheAllowList)
{
    auto set = NS::Set::setWithArray({"a", 2, NS::wrap(Tag::named("t")), QVariantList{1}});
    const QByteArray data = NS::Archiver::archivedDataWithRootObject(NS::wrap(set));
    ASSERT_FALSE(data.isEmpty());
    EXPECT_TRUE(data.contains("NSSet"));
    QString error;
    auto back = NS::unwrap<NS::Set>(NS::Unarchiver::unarchivedObjectOfClasses({&Tag::classInfo()}, data, &error));
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_TRUE(back->isEqualToSet(set.get()));
    EXPECT_EQ(back->count(), 4);
    // The elements are still checked.
    EXPECT_FALSE(NS::Unarchiver::unarchivedObjectOfClasses({&Other::classInfo()}, data, &error).isValid());
    EXPECT_TRUE(error.contains("Tag")) << error.toStdString();

    // A stream cut inside the set, or one that promises more elements than it holds, raises.
    for (qsizetype length = data.size() - 1; length > 0; --length) {
        error.clear();
        NS::Unarchiver::unarchiveObjectWithData(data.left(length), &error);
        EXPECT_FALSE(error.isEmpty()) << length;
    }
    QByteArray promising = NS::Archiver::archivedDataWithRootObject(NS::wrap(NS::Set::setWithArray({"z"})));
    const qsizetype count = promising.indexOf(QByteArray("I\x01\x00\x00\x00", 5));
    ASSERT_GT(count, 0);
    promising.replace(count, 5, QByteArray("I\xff\xff\xff\x7f", 5));
    EXPECT_FALSE(NS::Unarchiver::unarchiveObjectWithData(promising, &error).isValid());
    EXPECT_FALSE(error.isEmpty());
}

// A keyed coder other than the archiver: values by key in a map.
class MapCoder : public NS::Coder {
public:
    QVariantMap values;
    bool allowsKeyedCoding() const override { return true; }
    void encodeObject(const QVariant& value, const QString& key) override { values.insert(key, value); }
    QVariant decodeObject(const QString& key) override { return values.value(key); }
};

TEST(Set, OtherKeyedCodersGetTheElementsAsOneArray)
{
    MapCoder coder;
    NS::Set::setWithArray({"a", 1})->encodeWithCoder(coder);
    EXPECT_EQ(coder.values, (QVariantMap{{"NS.objects", QVariantList{"a", 1}}}));
    NS::Set back;
    ASSERT_TRUE(back.initWithCoder(coder));
    EXPECT_EQ(back.allObjects(), (QVariantList{"a", 1}));

    coder.values = {{"NS.objects", "a"}};
    EXPECT_THROW(back.initWithCoder(coder), NS::Exception);
    coder.values = {{"NS.objects", QVariantList{"a", QVariant()}}};
    EXPECT_THROW(back.initWithCoder(coder), NS::Exception);
}

// A coder in the manner of the port coder: listed objects travel as a number instead of a copy.
class ReferencingArchiver : public NS::Archiver {
public:
    std::map<const NS::Object*, quint32> exported;
    std::vector<const NS::Object*> asked;

protected:
    void encodeObjectReference(const NS::ObjectRef& object) override
    {
        asked.push_back(object.get());
        auto it = exported.find(object.get());
        if (it == exported.end())
            return NS::Archiver::encodeObjectReference(object);
        writeByte('p');
        writeUInt32(it->second);
    }
};

TEST(Set, ASetTravelsByCopyItsElementsByTheCodersRules)
{
    auto tag = Tag::named("t");
    auto set = NS::Set::setWithArray({NS::wrap(tag)});
    ReferencingArchiver archiver;
    archiver.exported[set.get()] = 1;
    archiver.exported[tag.get()] = 2;
    archiver.encodeObject(NS::wrap(set));
    // The set itself is never offered to the hook; its element is.
    EXPECT_EQ(archiver.asked, std::vector<const NS::Object*>{tag.get()});
    EXPECT_TRUE(archiver.archiverData().contains("NSSet"));
}

} // namespace
