#include "QVAbbreviationFilter.h"
#include "QVCollectionExtensions.h"
#include "QVMapTable.h"
#include "QVTypedAccessors.h"
#include "foundation/Exception.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Log.h"

#include <gtest/gtest.h>

using namespace QVCollectionExtensions;

namespace {
class Item : public NS::Object {
    NS_OBJECT(Item, NS::Object)
public:
    explicit Item(QString n = {}) : name(std::move(n)) {}
    QString name;
    int sets = 0;
    void setName(const QString& n)
    {
        ++sets;
        name = n;
    }
    QString getName() const { return name; }
};
NS_DEFINE_CLASS(Item, 0)
NS_PROPERTIES(Item, NS::attribute("name", &Item::getName, &Item::setName))

QStringList strings(const QVariantList& list)
{
    QStringList out;
    for (const auto& v : list)
        out << v.toString();
    return out;
}
} // namespace

TEST(QVCollectionExtensions, MoveObjectsFromIndexes)
{
    struct Case {
        NS::IndexSet indexes;
        qsizetype to;
        bool moved;
        QStringList expected;
    } cases[] = {
        {{1, 2}, 1, false, {"a", "b", "c", "d", "e"}},
        {{1, 2}, 2, false, {"a", "b", "c", "d", "e"}},
        {{1, 2}, 3, false, {"a", "b", "c", "d", "e"}},
        {{1, 2}, 0, true, {"b", "c", "a", "d", "e"}},
        {{1, 2}, 5, true, {"a", "d", "e", "b", "c"}},
        {{0, 4}, 2, true, {"b", "a", "e", "c", "d"}},
        {{}, 2, false, {"a", "b", "c", "d", "e"}},
    };
    for (const auto& c : cases) {
        QStringList list{"a", "b", "c", "d", "e"};
        EXPECT_EQ(moveObjectsFromIndexes(list, c.indexes, c.to), c.moved) << c.to;
        EXPECT_EQ(list, c.expected) << c.to;
    }
}

TEST(QVCollectionExtensions, MappingOptions)
{
    const QVariantList list{1, 2, 3, 4};
    auto evenOnly = [](const QVariant& v, qsizetype, bool*) { return v.toInt() % 2 ? QVariant() : QVariant(v.toInt() * 10); };
    EXPECT_EQ(arrayByMappingObjectsWithOptions(list, 3, evenOnly), QVariantList({40, 20}));
    EXPECT_EQ(arrayByMappingObjectsWithOptions(list, 1, evenOnly), QVariantList({20, 40}));
    try {
        arrayByMappingObjects(list, evenOnly);
        FAIL();
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), NS::InvalidArgumentException);
        EXPECT_EQ(e.reason(), "Mapped object must not be nil for object: 1");
    }
    EXPECT_EQ(arrayWithObjectsPassingTest(list, [](const QVariant& v, qsizetype, bool*) { return v.toInt() > 2; }),
              QVariantList({3, 4}));
    EXPECT_TRUE(containsObjectForPredicate(list, [](const QVariant& v) { return v.toInt() == 3; }));
}

TEST(QVCollectionExtensions, SetValuesForKeySetsOnlyDifferences)
{
    auto a = NS::make<Item>("x"), b = NS::make<Item>("y");
    const QVariantList items{NS::wrap(a), NS::wrap(b)};
    setValuesForKey(items, {QString("x"), QString("z")}, "name");
    EXPECT_EQ(a->sets, 0);
    EXPECT_EQ(b->sets, 1);
    EXPECT_EQ(b->name, "z");
    EXPECT_THROW(setValuesForKey(items, {QString("x")}, "name"), NS::Exception);
}

TEST(QVCollectionExtensions, NestedContainersAndSets)
{
    QVariantMap d;
    mutableArrayForKey(d, "list").append(1);
    mutableArrayForKey(d, "list").append(2);
    EXPECT_EQ(d.value("list").toList(), QVariantList({1, 2}));
    mutableDictionaryForKey(d, "sub").insert("k", "v");
    EXPECT_EQ(d.value("sub").toMap().value("k"), "v");

    EXPECT_EQ(setWithCollection({1, 2, 1, 3.0, 3}), QVariantList({1, 2, 3.0}));
    EXPECT_EQ(setByAddingObjectsFromCollection({"a"}, {"b", "a"}), QVariantList({"a", "b"}));
}

TEST(QVCollectionExtensions, HashTablesFromAnyCollection)
{
    auto a = NS::make<Item>("a"), b = NS::make<Item>("b"), c = NS::make<Item>("c"), d = NS::make<Item>("d");
    NS::HashTable table;
    addObjectsFromCollection(table, QVariantList{NS::wrap(a), NS::wrap(b), NS::wrap(a)});
    addObjectsFromCollection(table, *NS::Set::setWithArray({NS::wrap(b), NS::wrap(c)}));
    addObjectsFromCollection(table, QList<NS::Ref<Item>>{d});
    EXPECT_EQ(table.allObjects(), (QList<NS::ObjectRef>{a, b, c, d}));

    NS::HashTable copy;
    addObjectsFromCollection(copy, table);
    EXPECT_EQ(copy.count(), 4);
    removeObjectsInCollection(copy, std::vector<NS::Ref<Item>>{a, c});
    removeObjectsInCollection(copy, *NS::Set::setWithArray({NS::wrap(d)}));
    EXPECT_EQ(copy.allObjects(), QList<NS::ObjectRef>{b});
    removeObjectsInCollection(table, table); // the table itself is walked as a snapshot
    EXPECT_EQ(table.count(), 0);

    // Only objects go into a hash table; a value refuses the whole call.
    EXPECT_THROW(addObjectsFromCollection(table, QVariantList{NS::wrap(a), QString("text")}), NS::Exception);
    EXPECT_EQ(table.count(), 0);
    EXPECT_THROW(removeObjectsInCollection(copy, QVariantList{NS::wrap(b), 5}), NS::Exception);
    EXPECT_EQ(copy.count(), 1);

    // The table's own rules apply: a weak table keeps nothing alive.
    auto weak = NS::HashTable::weakObjectsHashTable();
    addObjectsFromCollection(*weak, QVariantList{NS::wrap(NS::make<Item>("gone")), NS::wrap(a)});
    EXPECT_EQ(weak->allObjects(), QList<NS::ObjectRef>{a});
}

TEST(QVCollectionExtensions, MapTableComparesKeysByIdentity)
{
    auto table = QVMapTable::objectPointersToStrongObjectsMapTable();
    auto a = NS::make<Item>("same"), b = NS::make<Item>("same");
    table->setObject(1, a);
    table->setObject(2, b);
    EXPECT_EQ(table->count(), 2);
    EXPECT_EQ(table->objectForKey(a.get()), 1);
    table->removeObjectForKey(a.get());
    EXPECT_FALSE(table->objectForKey(a.get()).isValid());
}

TEST(QVTypedAccessors, WrongKindsAreLoggedAndRefused)
{
    NS::LogCapture log;
    const QVariantMap d{{"n", QString("12")}, {"list", QVariantList{1}}, {"s", QString("text")}, {"num", 7}};
    EXPECT_EQ(QVTypedAccessors::integerForKey(d, "n"), 12);
    EXPECT_TRUE(log.messages().isEmpty());
    EXPECT_EQ(QVTypedAccessors::integerForKey(d, "list"), 0);
    EXPECT_EQ(log.messages(),
              QStringList({"-[NSDictionary objectForKey:list] returns NSArray instead of expected NSString or NSNumber"}));
    log.clear();
    EXPECT_EQ(QVTypedAccessors::stringForKey(d, "s"), "text");
    EXPECT_FALSE(QVTypedAccessors::stringForKey(d, "num").isValid());
    EXPECT_EQ(log.messages(), QStringList({"-[NSDictionary objectForKey:num] returns NSNumber instead of expected NSString"}));
    log.clear();
    EXPECT_FALSE(QVTypedAccessors::arrayForKey(d, "missing").isValid());
    EXPECT_EQ(QVTypedAccessors::floatForKey(d, "missing"), 0.0);
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST(QVAbbreviationFilter, ScoresAndOrder)
{
    struct Case {
        QString abbreviation, text;
        std::optional<double> score;
    } cases[] = {
        {"ab", "ab", 0}, {"ab", "abx", 1}, {"ab", "axb", 3}, {"ab", "xab", 3}, {"ab", "ba", std::nullopt},
        {"RB", "rule builder", 18}, {"RB", "rarely blocked", 24}, {"rbx", "ruleb", std::nullopt},
        {"abcd", "abc", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVAbbreviationFilter::score(c.abbreviation, c.text), c.score) << c.text.toStdString();

    const QVariantList list{"rarely blocked", "nothing", "rule builder", "rb"};
    EXPECT_EQ(strings(QVAbbreviationFilter::filteredArrayUsingAbbreviation(list, "RB")),
              QStringList({"rb", "rule builder", "rarely blocked"}));
    EXPECT_EQ(QVAbbreviationFilter::filteredArrayUsingAbbreviation(list, ""), list);
}

TEST(QVAbbreviationFilter, KeyDelegateAndIdentity)
{
    struct Boost : QVAbbreviationRankingDelegate {
        std::optional<double> rankingAdjustmentForObject(const QVariant& object, void* context) override
        {
            EXPECT_EQ(context, reinterpret_cast<void*>(this));
            return NS::unwrap<Item>(object)->name == "axxxb" ? 100.0 : 1.0;
        }
    } boost;
    auto a = NS::make<Item>("ab"), b = NS::make<Item>("axxxb");
    const QVariantList list{NS::wrap(a), NS::wrap(b), NS::wrap(a)};
    auto plain = QVAbbreviationFilter::filteredArrayUsingAbbreviation(list, "ab", "name");
    ASSERT_EQ(plain.size(), 2);
    EXPECT_EQ(NS::unwrap<Item>(plain[0]), a);
    auto boosted = QVAbbreviationFilter::filteredArrayUsingAbbreviation(list, "ab", "name", &boost, &boost);
    ASSERT_EQ(boosted.size(), 2);
    EXPECT_EQ(NS::unwrap<Item>(boosted[0]), b);
}
