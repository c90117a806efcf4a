#include "foundation/Exception.h"
#include "foundation/HashTable.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Equal by name.
class Token : public NS::Object {
    NS_OBJECT(Token, NS::Object)
public:
    QString name;
    static NS::Ref<Token> named(const QString& n)
    {
        auto token = NS::make<Token>();
        token->name = n;
        return token;
    }
    bool isEqual(const NS::Object* other) const override
    {
        auto token = dynamic_cast<const Token*>(other);
        return token && token->name == name;
    }
    size_t hash() const override { return qHash(name); }
    QString description() const override { return name; }
};
NS_DEFINE_CLASS(Token, 0)

QStringList names(const QList<NS::ObjectRef>& objects)
{
    QStringList out;
    for (const auto& object : objects)
        out << object->description();
    return out;
}

TEST(HashTable, ObjectPersonalityComparesByIsEqual)
{
    auto table = NS::make<NS::HashTable>();
    EXPECT_EQ(table->options(), 0u);
    auto a = Token::named("a");
    table->addObject(a);
    table->addObject(Token::named("b"));
    table->addObject(Token::named("a")); // an equal member is present: it stays
    table->addObject(nullptr);
    EXPECT_EQ(table->count(), 2);
    EXPECT_EQ(names(table->allObjects()), (QStringList{"a", "b"}));
    EXPECT_EQ(table->member(Token::named("a")).get(), a.get());
    EXPECT_TRUE(table->containsObject(Token::named("b")));
    EXPECT_FALSE(table->containsObject(Token::named("c")));
    EXPECT_FALSE(table->member(nullptr));

    table->removeObject(Token::named("a")); // any equal object removes the member
    EXPECT_FALSE(table->containsObject(a));
    table->removeObject(Token::named("zzz"));
    EXPECT_EQ(table->count(), 1);
    EXPECT_EQ(table->description(), "NSHashTable {\n[0] b\n}");
    table->removeAllObjects();
    EXPECT_EQ(table->count(), 0);
    EXPECT_FALSE(table->anyObject());
}

TEST(HashTable, ObjectPointerPersonalityComparesByIdentity)
{
    auto table = NS::HashTable::hashTableWithOptions(NS::HashTable::ObjectPointerPersonality);
    EXPECT_TRUE(table->comparesByIdentity());
    auto first = Token::named("a");
    auto second = Token::named("a");
    table->addObject(first);
    table->addObject(second);
    table->addObject(first);
    EXPECT_EQ(table->count(), 2);
    EXPECT_FALSE(table->containsObject(Token::named("a")));
    table->removeObject(Token::named("a"));
    EXPECT_EQ(table->count(), 2);
    table->removeObject(first);
    EXPECT_EQ(table->allObjects(), QList<NS::ObjectRef>{second});
}

TEST(HashTable, WeakMembersAreNotKeptAliveAndDropOut)
{
    for (unsigned memory : {unsigned(NS::HashTable::WeakMemory), unsigned(NS::HashTable::ZeroingWeakMemory)}) {
        for (unsigned personality : {unsigned(NS::HashTable::ObjectPersonality),
                                     unsigned(NS::HashTable::ObjectPointerPersonality)}) {
            auto table = NS::HashTable::hashTableWithOptions(memory | personality);
            EXPECT_TRUE(table->holdsWeakReferences());
            auto kept = Token::named("kept");
            auto gone = Token::named("gone");
            NS::Weak<Token> watch = gone;
            table->addObject(kept);
            table->addObject(gone);
            EXPECT_EQ(table->count(), 2);
            gone.reset();
            EXPECT_TRUE(watch.expired()); // the table did not retain it
            EXPECT_EQ(table->count(), 1);
            EXPECT_EQ(names(table->allObjects()), QStringList{"kept"});
            EXPECT_FALSE(table->containsObject(Token::named("gone")));
            std::vector<NS::ObjectRef> visited(table->begin(), table->end());
            EXPECT_EQ(visited, std::vector<NS::ObjectRef>{kept});

            // A new object (perhaps at the gone one's address) is a new member.
            auto again = Token::named("gone");
            table->addObject(again);
            EXPECT_EQ(table->member(again).get(), again.get());
            EXPECT_EQ(table->count(), 2);
        }
    }
    EXPECT_EQ(NS::HashTable::weakObjectsHashTable()->options(), unsigned(NS::HashTable::WeakMemory));
}

TEST(HashTable, DroppingGoneMembersKeepsTheLiveOnesFindable)
{
    // Many members that are gone at once make the table drop their entries along the way; the live members
    // stay findable and removable, and keep their order.
    auto table = NS::HashTable::weakObjectsHashTable();
    std::vector<NS::Ref<Token>> kept;
    for (int i = 0; i < 2000; ++i) {
        table->addObject(Token::named(QString::number(i)));
        if (i % 500 == 0) {
            kept.push_back(Token::named(QStringLiteral("kept%1").arg(i)));
            table->addObject(kept.back());
        }
    }
    EXPECT_EQ(table->count(), 4);
    EXPECT_EQ(names(table->allObjects()), (QStringList{"kept0", "kept500", "kept1000", "kept1500"}));
    for (const auto& token : kept)
        EXPECT_EQ(table->member(Token::named(token->name)).get(), token.get());
    table->removeObject(Token::named("kept500"));
    EXPECT_EQ(names(table->allObjects()), (QStringList{"kept0", "kept1000", "kept1500"}));
}

TEST(HashTable, EnumerationVisitsLiveMembersAndRefusesChanges)
{
    auto table = NS::make<NS::HashTable>();
    std::vector<NS::Ref<Token>> tokens;
    for (const char* n : {"a", "b", "c"}) {
        tokens.push_back(Token::named(n));
        table->addObject(tokens.back());
    }
    QStringList seen;
    for (const NS::ObjectRef& object : *table)
        seen << object->description();
    EXPECT_EQ(seen, (QStringList{"a", "b", "c"}));

    // Changing the table inside a loop over it raises at the next step, after the change.
    auto change = [&] {
        for (const NS::ObjectRef& object : *table)
            table->removeObject(object);
    };
    try {
        change();
        ADD_FAILURE() << "no exception";
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), NS::GenericException);
        EXPECT_TRUE(e.reason().contains("was mutated while being enumerated")) << e.reason().toStdString();
    }
    EXPECT_EQ(table->count(), 2);

    // A snapshot may be walked while the table changes.
    for (const NS::ObjectRef& object : table->allObjects())
        table->removeObject(object);
    EXPECT_EQ(table->count(), 0);
}

} // namespace
