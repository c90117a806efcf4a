#include "QVModelObject.h"
#include "QVModelObjectContext.h"
#include "QVModelTestSupport.h"
#include "QVPropertyListRepresentation.h"
#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Null.h"
#include "foundation/Range.h"
#include "foundation/Set.h"

#include <QPointF>
#include <gtest/gtest.h>

namespace {
class Abstract : public QVModelObject {
    NS_OBJECT(Abstract, QVModelObject)
};
NS_DEFINE_CLASS(Abstract, 0)

// A plain object that lists keys for the property-list form.
class Bookmark : public NS::Object, public QVPropertyListRepresentable {
    NS_OBJECT(Bookmark, NS::Object)
public:
    QVariant title, tags, range;
    std::optional<QStringList> keys = QStringList{"title", "tags", "range"};
    std::optional<QStringList> propertyListRepresentationKeys() const override { return keys; }
};
NS_DEFINE_CLASS(Bookmark, 0)
NS_PROPERTIES(Bookmark, NS::attribute("title", &Bookmark::title), NS::attribute("tags", &Bookmark::tags),
              NS::attribute("range", &Bookmark::range))

// Counts the change notifications of one key.
class Watcher : public NS::Object {
    NS_OBJECT(Watcher, NS::Object)
public:
    QStringList seen;
    void observeValueForKeyPath(const QString& keyPath, NS::Object*, const QVariantMap&, void*) override
    {
        seen << keyPath;
    }
};
NS_DEFINE_CLASS(Watcher, 0)
} // namespace

TEST(QVModelObject, EqualityUsesIdentifierAndValuesHashUsesIdentifier)
{
    auto a = TestRule::make("r1", "ssh");
    auto b = TestRule::make("r1", "ssh");
    EXPECT_TRUE(a->isEqual(b.get()));
    b->setEnabled(true);
    EXPECT_FALSE(a->isEqual(b.get()));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(TestRule::make("r2", "ssh").get()));
    EXPECT_FALSE(a->isEqual(nullptr));
}

TEST(QVModelObject, CopyAndDuplicate)
{
    auto rule = TestRule::make("r1", "web");
    rule->setNote("n");
    auto copy = std::dynamic_pointer_cast<TestRule>(rule->copy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, rule);
    EXPECT_TRUE(copy->isEqual(rule.get()));
    auto duplicate = std::dynamic_pointer_cast<TestRule>(rule->duplicate());
    EXPECT_TRUE(QVModelObjectIdentifiers::isTemporaryModelObjectIdentifier(duplicate->modelObjectIdentifier()));
    EXPECT_EQ(duplicate->note(), "n");
    EXPECT_FALSE(duplicate->isEqual(rule.get()));
    EXPECT_TRUE(duplicate->description().contains("name=web, title=WEB, enabled=0, note=n"));
}

TEST(QVModelObject, MergeCopiesOnlyRealDifferences)
{
    auto rule = TestRule::make("r1", "a");
    auto watcher = NS::make<Watcher>();
    rule->addObserver(watcher.get(), "name");
    rule->addObserver(watcher.get(), "title");
    EXPECT_FALSE(rule->mergeValuesForKeysWithObject(TestRule::make("r1", "a")));
    EXPECT_TRUE(watcher->seen.isEmpty());

    // The other's title differs from what setting its name gives; the side effect of setName wins.
    auto other = TestRule::make("r1", "b");
    other->setTitle("Z");
    EXPECT_TRUE(rule->mergeValuesForKeysWithObject(other));
    EXPECT_EQ(rule->name(), "b");
    EXPECT_EQ(rule->title(), "B");
    EXPECT_FALSE(rule->mergeValuesForKeysWithObject(rule));
    rule->removeObserver(watcher.get(), "name");
    rule->removeObserver(watcher.get(), "title");
}

TEST(QVModelObject, AbstractMethodsRaise)
{
    auto object = NS::make<Abstract>();
    try {
        object->propertyKeys();
        FAIL();
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.reason(), "Abstract mtehod +[Abstract propertyKeys] must be implemented in concrete subclass");
    }
    try {
        object->modelObjectIdentifier();
        FAIL();
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.reason(), "Abstract mtehod -[Abstract modelObjectIdentifier] must be implemented in concrete subclass");
    }
}

TEST(QVModelObjectIdentifier, TemporaryIdentifiers)
{
    const QVariant a = QVModelObjectIdentifiers::temporaryModelObjectIdentifier();
    const QVariant b = QVModelObjectIdentifiers::temporaryModelObjectIdentifier();
    EXPECT_FALSE(NS::isEqualValue(a, b));
    EXPECT_EQ(NS::unwrapObject(a)->copy(), NS::unwrapObject(a));
    const QVariant seven = QVModelObjectIdentifiers::temporaryModelObjectIdentifierWithUnsignedInteger(7);
    const QVariant alsoSeven = QVModelObjectIdentifiers::temporaryModelObjectIdentifierWithUnsignedInteger(7);
    EXPECT_TRUE(NS::isEqualValue(seven, alsoSeven));
    EXPECT_EQ(NS::unwrapObject(seven)->hash(), 7u);
    EXPECT_EQ(NS::unwrapObject(QVModelObjectIdentifiers::temporaryModelObjectIdentifierWithUnsignedInteger(42))
                  ->description(),
              "<QVTemporaryIntegerModelObjectIdentifier: 0x2a>");
    EXPECT_TRUE(QVModelObjectIdentifiers::isTemporaryModelObjectIdentifier(seven));
    EXPECT_FALSE(QVModelObjectIdentifiers::isTemporaryModelObjectIdentifier(QString("id")));
    EXPECT_FALSE(QVModelObjectIdentifiers::isTemporaryModelObjectIdentifier(5));
}

TEST(QVModelObjectChange, DeletedObjectsOfAContext)
{
    TestStore store;
    store.contents = {TestRule::make("a", "a"), TestRule::make("b", "b")};
    auto context = QVModelObjectContext::contextWithObjectStore(&store);
    auto change = NS::make<QVModelObjectChange>();
    change->setDeletedObjectIdentifiers({"a", "missing", "b"});
    NS::LogCapture log;
    const auto objects = change->objectsDeletedFromModelObjectContext(*context);
    EXPECT_EQ(objects.size(), 2);
    EXPECT_EQ(log.messages(), QStringList({"Internal Inconsistency: Deleted object with identifier missing not registered "
                                           "in model object context"}));
}

TEST(QVPropertyListRepresentation, ObjectsRoundTrip)
{
    auto bookmark = NS::make<Bookmark>();
    bookmark->title = QString("Home");
    bookmark->tags = NS::wrap(NS::make<NS::Set>(QVariantList{"a", "b", "c"}));
    bookmark->range = QVariant::fromValue(NS::makeRange(5, 10));
    const QVariant plist = QVPropertyListRepresentation::propertyListRepresentation(NS::wrap(bookmark));
    const QVariantMap map = plist.toMap();
    EXPECT_EQ(map.value(QVPropertyListValueClassNameKey), "Bookmark");
    const QVariantMap tags = map.value("properties").toMap().value("tags").toMap();
    EXPECT_EQ(tags.value(QVPropertyListValueClassNameKey), "NSSet");
    EXPECT_EQ(tags.value("objects").toList().size(), 3);

    auto read = NS::unwrap<Bookmark>(QVPropertyListRepresentation::objectFromPropertyListRepresentation(plist));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->title, "Home");
    EXPECT_TRUE(NS::isEqualValue(read->tags, bookmark->tags));
    EXPECT_EQ(read->range.value<NS::Range>(), NS::makeRange(5, 10));

    // A nil value is written as the null object and read back as nil.
    bookmark->title = QVariant();
    const QVariantMap withNull = QVPropertyListRepresentation::propertyListRepresentation(NS::wrap(bookmark)).toMap();
    EXPECT_EQ(withNull.value("properties").toMap().value("title").toMap().value(QVPropertyListValueClassNameKey), "NSNull");
    auto readNull = NS::unwrap<Bookmark>(QVPropertyListRepresentation::objectFromPropertyListRepresentation(withNull));
    EXPECT_FALSE(readNull->title.isValid());

    // Nil keys: no representation; empty keys: the class name only, read back as a fresh instance.
    bookmark->keys = std::nullopt;
    EXPECT_FALSE(QVPropertyListRepresentation::propertyListRepresentation(NS::wrap(bookmark)).isValid());
    bookmark->keys = QStringList();
    const QVariant bare = QVPropertyListRepresentation::propertyListRepresentation(NS::wrap(bookmark));
    EXPECT_EQ(bare.toMap(), QVariantMap({{QVPropertyListValueClassNameKey, "Bookmark"}}));
    EXPECT_TRUE(NS::unwrap<Bookmark>(QVPropertyListRepresentation::objectFromPropertyListRepresentation(bare)));
}

TEST(QVPropertyListRepresentation, ValuesAndFailures)
{
    const QVariantMap nested{{"dates", QVariantList{QVariant::fromValue(NS::Date(10)), QVariant::fromValue(NS::Date(20))}},
                             {"inner", QVariantMap{{"n", 1}, {"d", QByteArray("x")}}}};
    EXPECT_EQ(QVPropertyListRepresentation::propertyListRepresentation(nested), nested);
    EXPECT_EQ(QVPropertyListRepresentation::objectFromPropertyListRepresentation(nested), nested);
    EXPECT_THROW(QVPropertyListRepresentation::propertyListRepresentation(QPointF(1, 2)), NS::Exception);
    EXPECT_FALSE(QVPropertyListRepresentation::objectFromPropertyListRepresentation(
                     QVariantMap{{QVPropertyListValueClassNameKey, "NoSuchClass"}})
                     .isValid());
    EXPECT_FALSE(QVPropertyListRepresentation::objectFromPropertyListRepresentation(
                     QVariantMap{{QVPropertyListValueClassNameKey, "NSValue"}, {"location", 1}})
                     .isValid());
    EXPECT_TRUE(NS::isNull(QVPropertyListRepresentation::objectFromPropertyListRepresentation(
        QVariantMap{{QVPropertyListValueClassNameKey, "NSNull"}})));
    const QVariantMap unknownKey{{QVPropertyListValueClassNameKey, "Bookmark"},
                                 {"properties", QVariantMap{{"nosuchkey", 1}}}};
    EXPECT_THROW(QVPropertyListRepresentation::objectFromPropertyListRepresentation(unknownKey), NS::Exception);
}

TEST(QVPropertyListRepresentation, ModelObjectsUseTheirPropertyKeys)
{
    auto rule = TestRule::make("r1", "dns");
    rule->setEnabled(true);
    const QVariant plist = QVPropertyListRepresentation::propertyListRepresentation(NS::wrap(rule));
    EXPECT_EQ(plist.toMap().value("properties").toMap().keys(), QStringList({"enabled", "name", "note", "tags", "title"}));
    auto read = NS::unwrap<TestRule>(QVPropertyListRepresentation::objectFromPropertyListRepresentation(plist));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name(), "dns");
    EXPECT_TRUE(read->enabled());
    EXPECT_TRUE(QVModelObjectIdentifiers::isTemporaryModelObjectIdentifier(read->modelObjectIdentifier()));
}
