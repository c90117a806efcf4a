// The hash index over property values and the non-retaining array: look-ups by key, order among equal
// keys, the growth of the table, removal, and the array's bounds and identity removal.

#include "QVCollectionIndex.h"
#include "QVNonRetainingArray.h"

#include "MonitorTestSupport.h"

#include "foundation/Log.h"

#include <memory>
#include <vector>

using namespace montest;

namespace {

struct Item : QVIndexable {
    QString name;
    qlonglong number = 0;
    Item(QString n, qlonglong v) : name(std::move(n)), number(v) {}
    QVariant indexValueForKey(const QString& key) const override
    {
        if (key == "name")
            return name.isNull() ? QVariant() : QVariant(name);
        if (key == "number")
            return number;
        return {};
    }
};

TEST(CollectionIndex, FindsByEveryKeyAndTheNewestAmongEquals)
{
    QVCollectionIndex index({"name", "number"});
    Item a("a", 1), b("b", 1), a2("a", 2), again("a", 1), unnamed(QString(), 1);
    for (Item* item : {&a, &b, &a2, &again, &unnamed})
        index.addObject(item);
    EXPECT_EQ(index.objectWithPropertyValues({"a", 1}), &again); // the one added last
    EXPECT_EQ(index.objectsWithPropertyValues({"a", 1}).size(), 2u);
    EXPECT_EQ(index.objectWithPropertyValues({"a", 2}), &a2);
    EXPECT_EQ(index.objectWithPropertyValues({"b", 2}), nullptr);
    EXPECT_EQ(index.objectWithPropertyValues({QVariant(), 1}), &unnamed); // none matches none
    Item prototype("b", 1);
    EXPECT_EQ(index.objectWithPropertiesFromPrototype(&prototype), &b);

    EXPECT_TRUE(index.removeObject(&again));
    EXPECT_EQ(index.objectWithPropertyValues({"a", 1}), &a);
    EXPECT_EQ(index.count(), 4);
}

TEST(CollectionIndex, WithoutPropertiesEveryObjectMatches)
{
    QVCollectionIndex index(QStringList{});
    Item a("a", 1), b("b", 2);
    index.addObject(&a);
    EXPECT_EQ(index.objectWithPropertyValues({}), &a);
    index.addObject(&b);
    EXPECT_EQ(index.objectWithPropertyValues({"anything"}), &b);
    EXPECT_EQ(index.objectsWithPropertiesFromPrototype(&a).size(), 2u);
}

TEST(CollectionIndex, TheTableDoublesBeforeItGetsHalfFullAndKeepsEveryObject)
{
    QVCollectionIndex index({"number"});
    std::vector<std::unique_ptr<Item>> items;
    for (int i = 0; i < 128; ++i) {
        items.push_back(std::make_unique<Item>("x", i));
        index.addObject(items.back().get());
    }
    EXPECT_EQ(index.bucketCount(), 256);
    items.push_back(std::make_unique<Item>("x", 128));
    index.addObject(items.back().get()); // 2 x 128 + 2 > 256
    EXPECT_EQ(index.bucketCount(), 512);
    for (int i = 0; i < 5000 - 129; ++i) {
        items.push_back(std::make_unique<Item>("x", 129 + i));
        index.addObject(items.back().get());
    }
    for (const auto& item : items)
        ASSERT_EQ(index.objectWithPropertyValues({item->number}), item.get()) << item->number;
    EXPECT_EQ(index.allObjects().size(), items.size());
}

TEST(CollectionIndex, ReservingMakesRoomOnceAndFillingItDoesNotGrowTheTable)
{
    QVCollectionIndex index({"number"});
    index.reserve(1000); // 2 x 1000 + 2 buckets at least, a power of two
    EXPECT_EQ(index.bucketCount(), 2048);
    index.reserve(10); // never shrinks
    EXPECT_EQ(index.bucketCount(), 2048);
    std::vector<std::unique_ptr<Item>> items;
    for (int i = 0; i < 1000; ++i) {
        items.push_back(std::make_unique<Item>("x", i));
        index.addObject(items.back().get());
    }
    EXPECT_EQ(index.bucketCount(), 2048);
    for (const auto& item : items)
        ASSERT_EQ(index.objectWithPropertyValues({item->number}), item.get()) << item->number;
    EXPECT_TRUE(index.removeObject(items[500].get()));
    EXPECT_EQ(index.objectWithPropertyValues({qlonglong(500)}), nullptr);
    EXPECT_EQ(index.count(), 999);
}

TEST(CollectionIndex, RemovingAnObjectWhoseKeyChangedRemovesNothingAndSaysSo)
{
    QVCollectionIndex index({"number"});
    Item a("a", 1);
    index.addObject(&a);
    a.number = 2; // changed while indexed: its node is in the bucket of the old key
    NS::LogCapture log;
    EXPECT_FALSE(index.removeObject(&a));
    EXPECT_EQ(index.count(), 1);
    ASSERT_GE(log.messages().size(), 2);
    EXPECT_TRUE(log.messages()[0].startsWith("QVCollectionIndex: failed to remove object:"));
    EXPECT_TRUE(log.messages()[1].startsWith("object hash broken at index="));
    a.number = 1;
    EXPECT_TRUE(index.removeObject(&a));
}

TEST(NonRetainingArray, BoundsAreCheckedWithThePlatformsTexts)
{
    QVNonRetainingArray<Item> array(2);
    Item a("a", 1), b("b", 2);
    array.addObject(&a);
    const struct {
        const char* what;
        std::function<void()> call;
        const char* reason;
    } cases[] = {
        {"read past the end", [&] { array.objectAtIndex(1); }, "-[QVNonRetainingArray objectAtIndex:] index out of bounds (1 >= 1)"},
        {"insert past the end", [&] { array.insertObject(&b, 2); }, "-[QVNonRetainingArray insertObject:atIndex:] index out of bounds (2 > 1)"},
        {"remove past the end", [&] { array.removeObjectAtIndex(5); }, "-[QVNonRetainingArray removeObjectAtIndex:] index out of bounds (5 >= 1)"},
        {"replace past the end", [&] { array.replaceObjectAtIndex(1, &b); }, "-[QVNonRetainingArray replaceObjectAtIndex:withObject:] index out of bounds (1 >= 1)"},
    };
    for (const auto& c : cases) {
        QString name;
        EXPECT_EQ(raisedReason(c.call, &name), c.reason) << c.what;
        EXPECT_EQ(name, NS::InvalidArgumentException) << c.what;
    }
    array.insertObject(&b, 1); // at the end is allowed
    EXPECT_EQ(array.objectAtIndex(1), &b);
    array.removeLastObject();
    array.removeLastObject();
    EXPECT_EQ(raisedReason([&] { array.removeLastObject(); }), "-[QVNonRetainingArray removeLastObject] count is 0");
}

TEST(NonRetainingArray, GrowsByDoublingAndRemovesOnlyTheFirstIdenticalElement)
{
    QVNonRetainingArray<Item> array(2);
    Item a("a", 1), b("b", 2);
    for (Item* i : {&a, &b, &a, &b, &a})
        array.addObject(i);
    EXPECT_EQ(array.capacity(), 8u);
    array.removeObjectIdenticalTo(&a);
    ASSERT_EQ(array.count(), 4u);
    EXPECT_EQ(array.objectAtIndex(0), &b);
    EXPECT_EQ(array.objectAtIndex(1), &a);
    std::vector<Item*> more(20, &b);
    array.addObjectsFromArray(more);
    EXPECT_EQ(array.count(), 24u);
    EXPECT_EQ(array.capacity(), 32u);

    QVNonRetainingArray<Item> empty(0); // grows from no room at all
    empty.addObject(&a);
    EXPECT_EQ(empty.objectAtIndex(0), &a);
}

} // namespace
