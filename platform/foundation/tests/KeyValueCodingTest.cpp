#include "foundation/Exception.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Null.h"

#include <gtest/gtest.h>

namespace {

class Account : public NS::Object {
    NS_OBJECT(Account, NS::Object)
public:
    QString name() const { return m_name; }
    void setName(const QString& name) { setAndNotify("name", m_name, name); }
    NS::Ref<Account> owner() const { return m_owner; }
    void setOwner(const NS::Ref<Account>& owner) { setAndNotify("owner", m_owner, owner); }
    QString title() const { return QStringLiteral("Mr ") + m_name; }

    int balance = 0;
    double rate = 0;
    QVariantList entries;
    QVariantMap settings;

private:
    QString m_name;
    NS::Ref<Account> m_owner;
};
NS_DEFINE_CLASS(Account, 0)
NS_PROPERTIES(Account, NS::attribute("name", &Account::name, &Account::setName),
              NS::toOne("owner", &Account::owner, &Account::setOwner), NS::attribute("balance", &Account::balance),
              NS::attribute("rate", &Account::rate), NS::attribute("title", &Account::title),
              NS::orderedToMany("entries", &Account::entries), NS::attribute("settings", &Account::settings))

// A subclass inherits its superclass's keys and answers unknown keys itself.
class SavingsAccount : public Account {
    NS_OBJECT(SavingsAccount, Account)
public:
    bool locked = false;
    QVariant valueForUndefinedKey(const QString& key) const override { return QStringLiteral("fallback:") + key; }
    void setNilValueForKey(const QString& key) override
    {
        if (key == QLatin1String("balance"))
            balance = -1;
        else
            Account::setNilValueForKey(key);
    }
};
NS_DEFINE_CLASS(SavingsAccount, 0)
NS_PROPERTIES(SavingsAccount, NS::attribute("locked", &SavingsAccount::locked))

NS::Ref<Account> account(const QString& name, int balance = 0)
{
    auto a = NS::make<Account>();
    a->setName(name);
    a->balance = balance;
    return a;
}

TEST(KeyValueCoding, ReadsAndWritesAccessorsAndMembers)
{
    auto a = NS::make<SavingsAccount>();
    a->setValueForKey(QStringLiteral("Ann"), "name");
    a->setValueForKey(12, "balance");
    a->setValueForKey(QStringLiteral("2.5"), "rate"); // strings convert to numbers as the platform does
    a->setValueForKey(true, "locked");
    EXPECT_EQ(a->name(), "Ann");
    EXPECT_EQ(a->balance, 12);
    EXPECT_DOUBLE_EQ(a->rate, 2.5);
    EXPECT_TRUE(a->locked);
    EXPECT_EQ(a->valueForKey("name").toString(), "Ann");
    EXPECT_EQ(a->valueForKey("balance").toInt(), 12);
    EXPECT_EQ(a->valueForKey("title").toString(), "Mr Ann");
    EXPECT_EQ(NS::KeyValueCoding::keys(SavingsAccount::classInfo()).last(), "locked");
    EXPECT_TRUE(NS::KeyValueCoding::keys(SavingsAccount::classInfo()).contains("name"));
}

TEST(KeyValueCoding, UndefinedKeysRaiseThePlatformException)
{
    auto a = account("Ann");
    struct Case {
        std::function<void()> call;
        QString selector;
        QString key;
    };
    const Case cases[] = {
        {[&] { a->valueForKey("missing"); }, "valueForUndefinedKey:", "missing"},
        {[&] { a->setValueForKey(1, "missing"); }, "setValue:forUndefinedKey:", "missing"},
        {[&] { a->setValueForKey(QStringLiteral("x"), "title"); }, "setValue:forUndefinedKey:", "title"}, // read-only
        {[&] { a->valueForKeyPath("owner.missing"); }, "", ""}, // nil owner: nothing to ask
    };
    for (const Case& c : cases) {
        if (c.selector.isEmpty()) {
            EXPECT_NO_THROW(c.call());
            continue;
        }
        try {
            c.call();
            ADD_FAILURE() << "no exception for " << c.selector.toStdString();
        } catch (const NS::Exception& e) {
            EXPECT_EQ(e.name(), NS::UndefinedKeyException);
            const QString expected = QStringLiteral("[<Account 0x%1> %2]: this class is not key value coding-compliant "
                                                    "for the key %3.")
                                         .arg(quintptr(a.get()), 0, 16)
                                         .arg(c.selector, c.key);
            EXPECT_EQ(e.reason(), expected);
            EXPECT_EQ(NS::unwrapObject(e.userInfo().value("NSTargetObjectUserInfoKey")), a);
        }
    }
    auto s = NS::make<SavingsAccount>();
    EXPECT_EQ(s->valueForKey("missing").toString(), "fallback:missing");
}

TEST(KeyValueCoding, NilForScalarsGoesToSetNilValueForKey)
{
    auto a = account("Ann", 5);
    try {
        a->setValueForKey(QVariant(), "balance");
        ADD_FAILURE() << "no exception";
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), NS::InvalidArgumentException);
        EXPECT_TRUE(e.reason().endsWith("setNilValueForKey]: could not set nil as the value for the key balance."));
    }
    EXPECT_EQ(a->balance, 5);
    auto s = NS::make<SavingsAccount>();
    s->setValueForKey(NS::null(), "balance"); // the null marker counts as nil for a scalar
    EXPECT_EQ(s->balance, -1);
    a->setValueForKey(QVariant(), "name"); // an object property takes nil
    EXPECT_TRUE(a->name().isNull());
}

TEST(KeyValueCoding, KeyPathsThroughToOneDictionariesAndArrays)
{
    auto boss = account("Bea", 100);
    auto a = account("Ann", 10);
    a->setOwner(boss);
    a->settings = QVariantMap{{"colour", "red"}, {"inner", QVariantMap{{"depth", 2}}}};
    a->entries = {NS::wrap(account("x", 1)), NS::wrap(account("y", 4)), NS::wrap(account("z", 7))};

    EXPECT_EQ(a->valueForKeyPath("owner.name").toString(), "Bea");
    EXPECT_EQ(a->valueForKeyPath("settings.colour").toString(), "red");
    EXPECT_EQ(a->valueForKeyPath("settings.inner.depth").toInt(), 2);
    EXPECT_EQ(a->valueForKeyPath("settings.@count").toInt(), 2);
    EXPECT_FALSE(a->valueForKeyPath("settings.absent").isValid());
    EXPECT_EQ(a->valueForKeyPath("entries.name"), QVariant(QVariantList{"x", "y", "z"}));
    EXPECT_EQ(a->valueForKeyPath("entries.@count").toInt(), 3);
    EXPECT_DOUBLE_EQ(a->valueForKeyPath("entries.@sum.balance").toDouble(), 12);
    EXPECT_DOUBLE_EQ(a->valueForKeyPath("entries.@avg.balance").toDouble(), 4);
    EXPECT_EQ(a->valueForKeyPath("entries.@max.balance").toInt(), 7);
    EXPECT_EQ(a->valueForKeyPath("entries.@min.name").toString(), "x");
    EXPECT_FALSE(account("loner")->valueForKeyPath("owner.name").isValid()); // nil on the way answers nil

    // An array answers each element's value, nil as the null marker; setting applies to every element.
    QVariant list = QVariantList{NS::wrap(account("p")), NS::wrap(NS::make<Account>())};
    const QVariantList owners = NS::valueForKey(list, "owner").toList();
    ASSERT_EQ(owners.size(), 2);
    EXPECT_TRUE(NS::isNull(owners[0]) && NS::isNull(owners[1]));
    NS::setValueForKey(list, 3, "balance");
    for (const QVariant& e : list.toList())
        EXPECT_EQ(NS::unwrap<Account>(e)->balance, 3);

    a->setValueForKeyPath(QStringLiteral("Bo"), "owner.name");
    EXPECT_EQ(boss->name(), "Bo");
    a->setValueForKeyPath(QStringLiteral("blue"), "settings.colour"); // a dictionary value is stored back
    EXPECT_EQ(a->settings.value("colour").toString(), "blue");
    EXPECT_THROW(NS::valueForKey(QVariant(42), "x"), NS::Exception);
}

TEST(KeyValueCoding, DictionariesOfValuesTranslateNilAndNull)
{
    auto a = account("Ann", 3);
    const QVariantMap values = a->dictionaryWithValuesForKeys({"name", "owner", "balance"});
    EXPECT_EQ(values.value("name").toString(), "Ann");
    EXPECT_TRUE(NS::isNull(values.value("owner")));
    a->setOwner(account("Bea"));
    a->setValuesForKeysWithDictionary({{"owner", NS::null()}, {"name", "Cy"}});
    EXPECT_EQ(a->owner(), nullptr);
    EXPECT_EQ(a->name(), "Cy");
}

// A to-many key with indexed and set mutators of its own.
class Folder : public NS::Object {
    NS_OBJECT(Folder, NS::Object)
public:
    QList<NS::Ref<Account>> items() const { return m_items; }
    void setItems(const QList<NS::Ref<Account>>& items) { setAndNotify("items", m_items, items); }
    void insertItems(const QList<NS::Ref<Account>>& objects, const NS::IndexSet& at)
    {
        ++indexedCalls;
        changeOrdered(NS::KeyValueChange::Insertion, at, "items", [&] {
            qsizetype i = 0;
            for (quint64 index : at.indexes())
                m_items.insert(qsizetype(index), objects[i++]);
        });
    }
    void removeItems(const NS::IndexSet& at)
    {
        ++indexedCalls;
        changeOrdered(NS::KeyValueChange::Removal, at, "items", [&] {
            auto all = at.indexes();
            for (auto it = all.rbegin(); it != all.rend(); ++it)
                m_items.removeAt(qsizetype(*it));
        });
    }
    QVariantList members; // an unordered key stored as a member
    int indexedCalls = 0;

private:
    QList<NS::Ref<Account>> m_items;
};
NS_DEFINE_CLASS(Folder, 0)
NS_PROPERTIES(Folder,
              NS::orderedToMany("items", &Folder::items, &Folder::setItems)
                  .insert(&Folder::insertItems)
                  .remove(&Folder::removeItems),
              NS::unorderedToMany("members", &Folder::members))

class KindRecorder : public NS::Object {
public:
    QList<int> kinds;
    void observeValueForKeyPath(const QString&, NS::Object*, const QVariantMap& change, void*) override
    {
        kinds.append(change.value("kind").toInt());
    }
};

TEST(KeyValueCoding, ArrayProxyUsesIndexedMutatorsOrTheWholeValue)
{
    auto f = NS::make<Folder>();
    auto recorder = NS::make<KindRecorder>();
    f->addObserver(recorder.get(), "items");
    auto proxy = f->mutableArrayValueForKey("items");
    proxy->addObject(NS::wrap(account("a")));
    proxy->insertObject(NS::wrap(account("b")), 0);
    proxy->insertObjects({NS::wrap(account("c")), NS::wrap(account("d"))}, NS::IndexSet{1, 3});
    EXPECT_EQ(f->valueForKeyPath("items.name"), QVariant(QVariantList{"b", "c", "a", "d"}));
    proxy->removeObjectsAtIndexes(NS::IndexSet{0, 2});
    EXPECT_EQ(f->valueForKeyPath("items.name"), QVariant(QVariantList{"c", "d"}));
    EXPECT_EQ(f->indexedCalls, 4);
    proxy->replaceObjectAtIndex(1, NS::wrap(account("e"))); // no replace mutator: the setter takes the array
    EXPECT_EQ(f->valueForKeyPath("items.name"), QVariant(QVariantList{"c", "e"}));
    EXPECT_EQ(proxy->count(), 2);
    // Indexed mutators notify insertions and removals; the setter fallback notifies a setting.
    EXPECT_EQ(recorder->kinds, (QList<int>{2, 2, 2, 3, 1}));
    f->removeObserver(recorder.get(), "items");

    EXPECT_THROW(proxy->removeObjectAtIndex(2), NS::Exception);
    EXPECT_THROW(proxy->insertObject(NS::wrap(account("x")), 5), NS::Exception);
    EXPECT_THROW(proxy->insertObjects({NS::wrap(account("x"))}, NS::IndexSet{0, 1}), NS::Exception);
    EXPECT_THROW(proxy->objectAtIndex(9), NS::Exception);
    EXPECT_EQ(proxy->count(), 2);

    // A proxy by key path works on the object at the end of the path.
    auto a = account("a");
    a->setOwner(account("boss"));
    auto entries = a->mutableArrayValueForKeyPath("owner.entries");
    ASSERT_NE(entries, nullptr);
    entries->addObject(5);
    EXPECT_EQ(a->owner()->entries, (QVariantList{5}));
    EXPECT_EQ(account("loner")->mutableArrayValueForKeyPath("owner.entries"), nullptr);
}

TEST(KeyValueCoding, SetProxyAddsRemovesAndIntersectsByEquality)
{
    auto f = NS::make<Folder>();
    auto set = f->mutableSetValueForKey("members");
    set->addObjects({1, 2, 3});
    set->addObject(2); // already there
    EXPECT_EQ(set->count(), 3);
    set->removeObject(1);
    EXPECT_FALSE(set->containsObject(1));
    set->intersectObjects({3, 4});
    EXPECT_EQ(f->members, (QVariantList{3}));
    set->removeAllObjects();
    EXPECT_TRUE(f->members.isEmpty());
}

} // namespace
