#include "foundation/Exception.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/KeyValueObserving.h"
#include "foundation/Null.h"
#include "foundation/Values.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

class Person : public NS::Object {
    NS_OBJECT(Person, NS::Object)
public:
    QString firstName() const { return m_first; }
    void setFirstName(const QString& v) { setAndNotify("firstName", m_first, v); }
    QString lastName() const { return m_last; }
    void setLastName(const QString& v) { setAndNotify("lastName", m_last, v); }
    QString fullName() const { return m_first + QLatin1Char(' ') + m_last; }
    NS::Ref<Person> partner() const { return m_partner; }
    void setPartner(const NS::Ref<Person>& v) { setAndNotify("partner", m_partner, v); }
    QString partnerLabel() const { return m_partner ? QStringLiteral("with ") + m_partner->firstName() : QString(); }

    // Manual notification for "status": the setter stays silent; the class notifies where it chooses.
    int status() const { return m_status; }
    void setStatus(int v) { setAndNotify("status", m_status, v); }
    bool automaticallyNotifiesObserversForKey(const QString& key) const override
    {
        return key != QLatin1String("status") && NS::Object::automaticallyNotifiesObserversForKey(key);
    }

    int age = 0;
    QVariantList children; // ordered, stored: KVC notifies with indexes
    QVariantList tags;     // unordered, stored

private:
    QString m_first, m_last;
    NS::Ref<Person> m_partner;
    int m_status = 0;
};
NS_DEFINE_CLASS(Person, 0)
NS_PROPERTIES(Person, NS::attribute("firstName", &Person::firstName, &Person::setFirstName),
              NS::attribute("lastName", &Person::lastName, &Person::setLastName),
              NS::attribute("fullName", &Person::fullName).affectedBy({"firstName", "lastName"}),
              NS::toOne("partner", &Person::partner, &Person::setPartner),
              NS::attribute("partnerLabel", &Person::partnerLabel).affectedBy({"partner.firstName"}),
              NS::attribute("status", &Person::status, &Person::setStatus), NS::attribute("age", &Person::age),
              NS::orderedToMany("children", &Person::children), NS::unorderedToMany("tags", &Person::tags))

NS::Ref<Person> person(const QString& first, const QString& last = {})
{
    auto p = NS::make<Person>();
    p->setFirstName(first);
    p->setLastName(last);
    return p;
}

struct Note {
    QString keyPath;
    NS::Object* object;
    QVariantMap change;
    void* context;
};

class Recorder : public NS::Object {
    NS_OBJECT(Recorder, NS::Object)
public:
    std::vector<Note> notes;
    std::function<void(const Note&)> onNote;
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change,
                                void* context) override
    {
        notes.push_back({keyPath, object, change, context});
        if (onNote)
            onNote(notes.back());
    }
    const QVariantMap& last() const { return notes.back().change; }
};
NS_DEFINE_CLASS(Recorder, 0)

constexpr unsigned NewOld = NS::KeyValueObservingOptionNew | NS::KeyValueObservingOptionOld;
int contextA, contextB;

TEST(KeyValueObserving, SettingThroughSettersAndKVCReportsOldAndNew)
{
    auto p = person("Ann", "Lee");
    auto r = NS::make<Recorder>();
    p->addObserver(r.get(), "firstName", NewOld, &contextA);
    p->addObserver(r.get(), "age", NewOld, &contextB);
    p->setFirstName("Bo");                     // the class's setter
    p->setValueForKey(QStringLiteral("Cy"), "firstName"); // KVC through the setter: one notification
    p->setValueForKey(41, "age");              // KVC on a stored member
    ASSERT_EQ(r->notes.size(), 3u);
    EXPECT_EQ(r->notes[0].keyPath, "firstName");
    EXPECT_EQ(r->notes[0].object, p.get());
    EXPECT_EQ(r->notes[0].context, &contextA);
    EXPECT_EQ(NS::changeKind(r->notes[0].change), NS::KeyValueChange::Setting);
    EXPECT_EQ(r->notes[0].change.value("old").toString(), "Ann");
    EXPECT_EQ(r->notes[0].change.value("new").toString(), "Bo");
    EXPECT_EQ(r->notes[1].change.value("new").toString(), "Cy");
    EXPECT_EQ(r->notes[2].context, &contextB);
    EXPECT_EQ(r->notes[2].change.value("old").toInt(), 0);
    EXPECT_EQ(r->notes[2].change.value("new").toInt(), 41);
    EXPECT_FALSE(r->notes[2].change.contains("indexes"));

    // nil reads as the null marker; without options only the kind is reported.
    auto q = NS::make<Recorder>();
    p->addObserver(q.get(), "partner", NewOld);
    p->addObserver(q.get(), "lastName", 0);
    p->setPartner(person("Dee"));
    EXPECT_TRUE(NS::isNull(q->last().value("old")));
    p->setLastName("Ray");
    EXPECT_EQ(q->last(), (QVariantMap{{"kind", 1}}));
    p->removeObserver(q.get(), "partner");
    p->removeObserver(q.get(), "lastName");
    p->removeObserver(r.get(), "firstName");
    p->removeObserver(r.get(), "age");
    p->setFirstName("Ed");
    EXPECT_EQ(r->notes.size(), 3u);
}

TEST(KeyValueObserving, InitialAndPriorOptions)
{
    auto p = person("Ann");
    auto r = NS::make<Recorder>();
    p->addObserver(r.get(), "firstName",
                   NS::KeyValueObservingOptionInitial | NS::KeyValueObservingOptionNew |
                       NS::KeyValueObservingOptionOld | NS::KeyValueObservingOptionPrior);
    ASSERT_EQ(r->notes.size(), 1u); // at once, with the current value and no old value
    EXPECT_EQ(r->last(), (QVariantMap{{"kind", 1}, {"new", "Ann"}}));
    p->setFirstName("Bo");
    ASSERT_EQ(r->notes.size(), 3u);
    EXPECT_EQ(r->notes[1].change, (QVariantMap{{"kind", 1}, {"old", "Ann"}, {"notificationIsPrior", true}}));
    EXPECT_EQ(r->notes[2].change, (QVariantMap{{"kind", 1}, {"old", "Ann"}, {"new", "Bo"}}));
    p->removeObserver(r.get(), "firstName");
}

TEST(KeyValueObserving, OrderedToManyChangesCarryKindIndexesAndObjects)
{
    auto p = NS::make<Person>();
    p->children = {"a", "b", "c"};
    auto r = NS::make<Recorder>();
    p->addObserver(r.get(), "children", NewOld | NS::KeyValueObservingOptionPrior);
    auto proxy = p->mutableArrayValueForKey("children");
    proxy->insertObjects({"x", "y"}, NS::IndexSet{1, 3});
    proxy->removeObjectsAtIndexes(NS::IndexSet{0, 4});
    proxy->replaceObjectAtIndex(1, "z");
    EXPECT_EQ(p->children, (QVariantList{"x", "z", "y"}));

    struct Expected {
        NS::KeyValueChange kind;
        NS::IndexSet indexes;
        QVariant oldObjects, newObjects;
    };
    const Expected expected[] = {
        {NS::KeyValueChange::Insertion, NS::IndexSet{1, 3}, {}, QVariantList{"x", "y"}},
        {NS::KeyValueChange::Removal, NS::IndexSet{0, 4}, QVariantList{"a", "c"}, {}},
        {NS::KeyValueChange::Replacement, NS::IndexSet{1}, QVariantList{"b"}, QVariantList{"z"}},
    };
    ASSERT_EQ(r->notes.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QVariantMap& prior = r->notes[2 * i].change;
        const QVariantMap& after = r->notes[2 * i + 1].change;
        EXPECT_TRUE(prior.value("notificationIsPrior").toBool());
        EXPECT_FALSE(prior.contains("new"));
        EXPECT_FALSE(after.contains("notificationIsPrior"));
        for (const QVariantMap* change : {&prior, &after}) {
            EXPECT_EQ(NS::changeKind(*change), expected[i].kind);
            EXPECT_EQ(NS::changeIndexes(*change), expected[i].indexes);
            EXPECT_EQ(change->value("old"), expected[i].oldObjects);
        }
        EXPECT_EQ(after.value("new"), expected[i].newObjects);
    }
    p->removeObserver(r.get(), "children");
}

TEST(KeyValueObserving, SetMutationsReportTheObjectsActuallyChanged)
{
    auto p = NS::make<Person>();
    p->tags = {"a", "b"};
    auto r = NS::make<Recorder>();
    p->addObserver(r.get(), "tags", NewOld);
    auto set = p->mutableSetValueForKey("tags");
    set->addObjects({"b", "c"});
    set->removeObjects({"a", "q"});
    set->intersectObjects({"c"});
    set->setObjects({"c", "d"});
    ASSERT_EQ(r->notes.size(), 4u);
    EXPECT_EQ(r->notes[0].change, (QVariantMap{{"kind", 2}, {"new", QVariantList{"c"}}}));
    EXPECT_EQ(r->notes[1].change, (QVariantMap{{"kind", 3}, {"old", QVariantList{"a"}}}));
    EXPECT_EQ(r->notes[2].change, (QVariantMap{{"kind", 3}, {"old", QVariantList{"b"}}}));
    EXPECT_EQ(r->notes[3].change, (QVariantMap{{"kind", 4}, {"old", QVariantList{}}, {"new", QVariantList{"d"}}}));
    p->removeObserver(r.get(), "tags");
}

// A value equal to any token with the same text; every token has the same hash, so only equality can tell
// them apart.
class Token : public NS::Object {
    NS_OBJECT(Token, NS::Object)
public:
    QString text;
    bool isEqual(const NS::Object* other) const override
    {
        auto token = dynamic_cast<const Token*>(other);
        return token && token->text == text;
    }
    size_t hash() const override { return 7; }
};
NS_DEFINE_CLASS(Token, 0)

QVariant token(int n)
{
    auto t = NS::make<Token>();
    t->text = QString::number(n);
    return NS::wrap(t);
}

// What a reported list holds, as text: tokens by their text, numbers by value.
QStringList texts(const QVariant& list)
{
    QStringList out;
    for (const QVariant& v : list.toList())
        out << (NS::unwrap<Token>(v) ? NS::unwrap<Token>(v)->text : QStringLiteral("#") + v.toString());
    return out;
}

TEST(KeyValueObserving, SetMutationsOfManyObjectsReportEachChangedObjectOnceInOrder)
{
    // Present: tokens 0, 2, ..., 198 and the number 1.
    auto p = NS::make<Person>();
    for (int i = 0; i < 200; i += 2)
        p->tags.append(token(i));
    p->tags.append(1);
    auto r = NS::make<Recorder>();
    p->addObserver(r.get(), "tags", NewOld);
    auto set = p->mutableSetValueForKey("tags");

    // Added: fresh tokens 299 down to 0, each twice, and numbers equal by value to what is there or not.
    QVariantList adding;
    for (int i = 299; i >= 0; --i)
        adding << token(i) << token(i);
    adding << 1.0 << 2.5 << 2.5;
    QStringList expectedNew;
    for (int i = 299; i >= 0; --i)
        if (i >= 200 || i % 2)
            expectedNew << QString::number(i);
    expectedNew << "#2.5";
    set->addObjects(adding);

    // Removed, in the collection's order: every token below 100 that is a multiple of 3, and 2.5.
    QVariantList removing;
    for (int i = 99; i >= 0; i -= 3)
        removing << token(i - i % 3) << token(i - i % 3);
    removing << 2.5 << token(1000);
    QStringList before = texts(p->valueForKey("tags"));
    QStringList expectedRemoved;
    for (const QString& t : before)
        if (t == "#2.5" || (!t.startsWith('#') && t.toInt() < 100 && t.toInt() % 3 == 0))
            expectedRemoved << t;
    set->removeObjects(removing);

    // Kept by an intersection: tokens from 250 on, named by fresh equal tokens with duplicates.
    QVariantList keeping;
    for (int i = 250; i < 300; ++i)
        keeping << token(i) << token(i);
    before = texts(p->valueForKey("tags"));
    QStringList expectedIntersected;
    for (const QString& t : before)
        if (t.startsWith('#') || t.toInt() < 250)
            expectedIntersected << t;
    set->intersectObjects(keeping);

    // Replaced: tokens 280-299 stay, 250-279 go, 400-409 come (each given twice).
    QVariantList replacing;
    for (int i = 409; i >= 400; --i)
        replacing << token(i) << token(i);
    for (int i = 280; i < 300; ++i)
        replacing << token(i);
    before = texts(p->valueForKey("tags"));
    QStringList expectedReplacedOld;
    for (const QString& t : before)
        if (t.toInt() < 280)
            expectedReplacedOld << t;
    QStringList expectedReplacedNew;
    for (int i = 409; i >= 400; --i)
        expectedReplacedNew << QString::number(i);
    set->setObjects(replacing);

    ASSERT_EQ(r->notes.size(), 4u);
    const struct {
        NS::KeyValueChange kind;
        QStringList oldObjects, newObjects;
    } expected[] = {
        {NS::KeyValueChange::Insertion, {}, expectedNew},
        {NS::KeyValueChange::Removal, expectedRemoved, {}},
        {NS::KeyValueChange::Removal, expectedIntersected, {}},
        {NS::KeyValueChange::Replacement, expectedReplacedOld, expectedReplacedNew},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QVariantMap& change = r->notes[i].change;
        EXPECT_EQ(NS::changeKind(change), expected[i].kind);
        EXPECT_FALSE(change.contains("indexes"));
        EXPECT_EQ(texts(change.value("old")), expected[i].oldObjects);
        EXPECT_EQ(texts(change.value("new")), expected[i].newObjects);
    }
    EXPECT_EQ(texts(p->valueForKey("tags")).size(), 30);
    p->removeObserver(r.get(), "tags");
}

TEST(KeyValueObserving, ManualNotificationWhenAutomaticIsOff)
{
    auto p = NS::make<Person>();
    auto r = NS::make<Recorder>();
    p->addObserver(r.get(), "status", NewOld);
    p->setStatus(3);
    EXPECT_TRUE(r->notes.empty());
    p->setValueForKey(4, "status"); // KVC goes through the same silent setter
    EXPECT_TRUE(r->notes.empty());
    p->willChangeValueForKey("status");
    p->setStatus(5);
    p->didChangeValueForKey("status");
    ASSERT_EQ(r->notes.size(), 1u);
    EXPECT_EQ(r->last().value("old").toInt(), 4);
    EXPECT_EQ(r->last().value("new").toInt(), 5);

    // Nested will/did pairs of one key match up innermost first.
    p->willChangeValueForKey("status");
    p->setStatus(6);
    p->willChangeValueForKey("status");
    p->setStatus(7);
    p->didChangeValueForKey("status");
    p->didChangeValueForKey("status");
    ASSERT_EQ(r->notes.size(), 3u);
    EXPECT_EQ(r->notes[1].change.value("old").toInt(), 6);
    EXPECT_EQ(r->notes[2].change.value("old").toInt(), 5);
    p->removeObserver(r.get(), "status");
}

TEST(KeyValueObserving, DependentKeyNotifiesWhenAnAffectingKeyChanges)
{
    auto p = person("Ann", "Lee");
    auto r = NS::make<Recorder>();
    p->addObserver(r.get(), "fullName", NewOld);
    p->setFirstName("Bo");
    p->setValueForKey(QStringLiteral("Ray"), "lastName");
    ASSERT_EQ(r->notes.size(), 2u);
    EXPECT_EQ(r->notes[0].keyPath, "fullName");
    EXPECT_EQ(r->notes[0].change, (QVariantMap{{"kind", 1}, {"old", "Ann Lee"}, {"new", "Bo Lee"}}));
    EXPECT_EQ(r->notes[1].change.value("new").toString(), "Bo Ray");

    // An affecting key path through a to-one relationship follows the related object when it is replaced.
    p->addObserver(r.get(), "partnerLabel", NS::KeyValueObservingOptionNew);
    auto first = person("Cy");
    auto second = person("Di");
    p->setPartner(first);
    first->setFirstName("Cyd");
    p->setPartner(second);
    first->setFirstName("gone");
    second->setFirstName("Dot");
    ASSERT_EQ(r->notes.size(), 6u);
    EXPECT_EQ(r->notes[2].change.value("new").toString(), "with Cy");
    EXPECT_EQ(r->notes[3].change.value("new").toString(), "with Cyd");
    EXPECT_EQ(r->notes[4].change.value("new").toString(), "with Di");
    EXPECT_EQ(r->notes[5].change.value("new").toString(), "with Dot");
    p->removeObserver(r.get(), "fullName");
    p->removeObserver(r.get(), "partnerLabel");
}

TEST(KeyValueObserving, KeyPathObservationMovesWithTheIntermediateObject)
{
    auto p = person("Ann");
    auto a = person("Bo");
    auto b = person("Cy");
    auto r = NS::make<Recorder>();
    p->setPartner(a);
    p->addObserver(r.get(), "partner.firstName", NewOld, &contextA);
    a->setFirstName("Bob");
    p->setPartner(b);
    a->setFirstName("ignored"); // no longer on the path
    b->setFirstName("Cyd");
    p->setPartner(nullptr);
    b->setFirstName("ignored too");
    ASSERT_EQ(r->notes.size(), 4u);
    EXPECT_EQ(r->notes[0].change, (QVariantMap{{"kind", 1}, {"old", "Bo"}, {"new", "Bob"}}));
    EXPECT_EQ(r->notes[1].change, (QVariantMap{{"kind", 1}, {"old", "Bob"}, {"new", "Cy"}}));
    EXPECT_EQ(r->notes[2].change, (QVariantMap{{"kind", 1}, {"old", "Cy"}, {"new", "Cyd"}}));
    EXPECT_TRUE(NS::isNull(r->notes[3].change.value("new")));
    EXPECT_EQ(r->notes[3].object, p.get());
    EXPECT_EQ(r->notes[3].keyPath, "partner.firstName");
    p->removeObserver(r.get(), "partner.firstName", &contextA);
    p->setPartner(a);
    a->setFirstName("after removal");
    EXPECT_EQ(r->notes.size(), 4u);
    EXPECT_FALSE(a->hasObservers());

    // "@count" at the end of a path reports settings of the count.
    p->addObserver(r.get(), "children.@count", NS::KeyValueObservingOptionNew);
    p->mutableArrayValueForKey("children")->addObject("kid");
    EXPECT_EQ(r->last(), (QVariantMap{{"kind", 1}, {"new", qint64(1)}}));
    p->removeObserver(r.get(), "children.@count");
}

TEST(KeyValueObserving, RemovingWhatIsNotRegisteredRaisesRangeException)
{
    auto p = person("Ann");
    auto r = NS::make<Recorder>();
    p->addObserver(r.get(), "firstName", 0, &contextA);
    p->addObserver(r.get(), "firstName", 0, &contextB);
    EXPECT_THROW(p->removeObserver(r.get(), "lastName"), NS::Exception);
    try {
        p->removeObserver(r.get(), "firstName", &p); // wrong context
        ADD_FAILURE();
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), NS::RangeException);
        EXPECT_EQ(e.reason(), QStringLiteral("Cannot remove an observer <Recorder 0x%1> for the key path \"firstName\" "
                                             "from <Person 0x%2> because it is not registered as an observer.")
                                  .arg(quintptr(r.get()), 0, 16)
                                  .arg(quintptr(p.get()), 0, 16));
    }
    p->removeObserver(r.get(), "firstName", &contextA); // the matching context goes, the other stays
    p->setFirstName("Bo");
    ASSERT_EQ(r->notes.size(), 1u);
    EXPECT_EQ(r->notes[0].context, &contextB);
    p->removeObserver(r.get(), "firstName");
    EXPECT_THROW(p->removeObserver(r.get(), "firstName"), NS::Exception);
    EXPECT_FALSE(p->hasObservers());
}

TEST(KeyValueObserving, RemovalDuringDeliveryAndDeadParticipantsAreSafe)
{
    auto p = person("Ann");
    auto first = NS::make<Recorder>();
    auto second = NS::make<Recorder>();
    p->addObserver(first.get(), "firstName");
    p->addObserver(second.get(), "firstName");
    first->onNote = [&](const Note&) {
        p->removeObserver(first.get(), "firstName");
        p->removeObserver(second.get(), "firstName");
    };
    p->setFirstName("Bo");
    EXPECT_EQ(first->notes.size(), 1u);
    EXPECT_TRUE(second->notes.empty()); // removed before its turn
    p->setFirstName("Cy");
    EXPECT_EQ(first->notes.size(), 1u);

    // An observer that has gone is not called; an observed object or a path object that goes takes its
    // registrations with it.
    {
        auto gone = NS::make<Recorder>();
        p->addObserver(gone.get(), "lastName");
    }
    p->setLastName("Lee");
    auto r = NS::make<Recorder>();
    {
        auto mid = person("Mid");
        auto temp = person("Temp");
        temp->setPartner(mid);
        temp->addObserver(r.get(), "partner.firstName");
        mid->setFirstName("changed");
    }
    EXPECT_EQ(r->notes.size(), 1u);
}

TEST(KeyValueObserving, NotificationsArriveOnTheChangingThread)
{
    auto p = person("Ann");
    auto r = NS::make<Recorder>();
    std::thread::id seen;
    r->onNote = [&](const Note&) { seen = std::this_thread::get_id(); };
    p->addObserver(r.get(), "firstName");
    std::thread::id worker;
    std::thread t([&] {
        worker = std::this_thread::get_id();
        p->setFirstName("Bo");
    });
    t.join();
    EXPECT_EQ(seen, worker);
    p->removeObserver(r.get(), "firstName");
}

TEST(KeyValueObserving, UnhandledNotificationRaises)
{
    auto p = person("Ann");
    auto plain = NS::make<Person>(); // does not override observeValueForKeyPath
    p->addObserver(plain.get(), "firstName");
    try {
        p->setFirstName("Bo");
        ADD_FAILURE();
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), NS::InternalInconsistencyException);
        EXPECT_TRUE(e.reason().contains("An -observeValueForKeyPath:ofObject:change:context: message was received but "
                                        "not handled."));
    }
    p->removeObserver(plain.get(), "firstName");
}

// --- key groups ------------------------------------------------------------------------------------------------

// Plain keys, keys affected by others (fullName), a key affected through another object (partnerLabel) and
// to-many keys, each with a context.
QList<NS::KeyGroup::Key> groupKeys()
{
    return {{"firstName", &contextA}, {"fullName", &contextB}, {"partner", &contextA}, {"partnerLabel", &contextB},
            {"children", &contextA},  {"tags", &contextB},     {"age", &contextA}};
}

// Every kind of change the keys above can see, with a partner to follow.
void changeEverything(Person& p)
{
    p.setFirstName("Bo");
    p.setValueForKey(QStringLiteral("Ray"), "lastName"); // only a key that affects one
    auto partner = person("Cy");
    p.setPartner(partner);
    partner->setFirstName("Cyd"); // through the other object
    p.setPartner(person("Di"));
    partner->setFirstName("gone");
    auto children = p.mutableArrayValueForKey("children");
    children->insertObjects({"x", "y"}, NS::IndexSet{0, 1});
    children->removeObjectsAtIndexes(NS::IndexSet{0});
    children->replaceObjectAtIndex(0, "z");
    auto tags = p.mutableSetValueForKey("tags");
    tags->addObjects({"a", "b"});
    tags->removeObjects({"a"});
    tags->setObjects({"c"});
    p.setValueForKey(41, "age");
    p.setStatus(3); // not observed
}

// A reported value, with persons by their first name (the two runs have persons of their own).
QVariant comparable(const QVariant& value)
{
    if (auto p = NS::unwrap<Person>(value))
        return QStringLiteral("person ") + p->firstName();
    return value;
}

QString summary(const std::vector<Note>& notes)
{
    QStringList out;
    for (const Note& n : notes)
        out << n.keyPath + QLatin1Char(':') + QString::number(n.change.value("kind").toInt());
    return out.join(QLatin1Char(' '));
}

void expectSameNotes(const std::vector<Note>& group, const std::vector<Note>& perKey)
{
    ASSERT_EQ(summary(group), summary(perKey));
    for (size_t i = 0; i < group.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(group[i].keyPath, perKey[i].keyPath);
        EXPECT_EQ(group[i].object, perKey[i].object);
        EXPECT_EQ(group[i].context, perKey[i].context);
        EXPECT_EQ(group[i].change.keys(), perKey[i].change.keys());
        EXPECT_EQ(NS::changeKind(group[i].change), NS::changeKind(perKey[i].change));
        EXPECT_EQ(NS::changeIndexes(group[i].change), NS::changeIndexes(perKey[i].change));
        for (const QString& key : {NS::KeyValueChangeOldKey, NS::KeyValueChangeNewKey})
            EXPECT_TRUE(NS::isEqualValue(comparable(group[i].change.value(key)), comparable(perKey[i].change.value(key))))
                << key.toStdString();
    }
}

TEST(KeyValueObserving, AKeyGroupDeliversWhatOneObservationPerKeyDelivers)
{
    const unsigned optionSets[] = {NewOld, NewOld | NS::KeyValueObservingOptionPrior,
                                   NS::KeyValueObservingOptionInitial | NS::KeyValueObservingOptionNew, 0};
    for (unsigned options : optionSets) {
        SCOPED_TRACE(options);
        auto grouped = person("Ann", "Lee");
        auto single = person("Ann", "Lee");
        auto byGroup = NS::make<Recorder>();
        auto byKey = NS::make<Recorder>();
        const auto group = NS::KeyGroup::make(*grouped, groupKeys());
        NS::addKeyGroupObserver(*grouped, byGroup.get(), group, options);
        for (const NS::KeyGroup::Key& k : groupKeys())
            single->addObserver(byKey.get(), k.key, options, k.context);
        changeEverything(*grouped);
        changeEverything(*single);
        // The same notes, but for the object they came from.
        for (Note& note : byKey->notes)
            note.object = note.object == single.get() ? grouped.get() : nullptr;
        expectSameNotes(byGroup->notes, byKey->notes);
        EXPECT_GT(byGroup->notes.size(), 14u);

        // Removed, it hears nothing more, also through the other object, and leaves no registration.
        NS::removeKeyGroupObserver(*grouped, byGroup.get(), *group);
        const size_t heard = byGroup->notes.size();
        changeEverything(*grouped);
        EXPECT_EQ(byGroup->notes.size(), heard);
        EXPECT_FALSE(grouped->hasObservers());
        EXPECT_FALSE(grouped->partner()->hasObservers());
        for (const NS::KeyGroup::Key& k : groupKeys())
            single->removeObserver(byKey.get(), k.key, k.context);
    }
}

TEST(KeyValueObserving, AKeyGroupServesManyObjectsAndGoesSafely)
{
    auto a = person("Ann");
    auto b = person("Bo");
    const auto group = NS::KeyGroup::make(*a, {{"firstName", &contextA}, {"fullName", &contextB}});
    auto r = NS::make<Recorder>();
    NS::addKeyGroupObserver(*a, r.get(), group, NewOld);
    NS::addKeyGroupObserver(*b, r.get(), group, NewOld);
    b->setLastName("Lee");
    ASSERT_EQ(r->notes.size(), 1u);
    EXPECT_EQ(r->notes[0].object, b.get());
    EXPECT_EQ(r->notes[0].keyPath, "fullName");
    EXPECT_EQ(r->notes[0].change, (QVariantMap{{"kind", 1}, {"old", "Bo "}, {"new", "Bo Lee"}}));

    // Removing what is not registered: another observer, a group never added, twice.
    auto other = NS::make<Recorder>();
    const auto unused = NS::KeyGroup::make(*a, {{"firstName", &contextA}});
    EXPECT_THROW(NS::removeKeyGroupObserver(*a, other.get(), *group), NS::Exception);
    try {
        NS::removeKeyGroupObserver(*a, r.get(), *unused);
        ADD_FAILURE();
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), NS::RangeException);
    }
    NS::removeKeyGroupObserver(*b, r.get(), *group);
    EXPECT_THROW(NS::removeKeyGroupObserver(*b, r.get(), *group), NS::Exception);

    // An observer that removes itself during a change hears nothing more of that change.
    r->notes.clear();
    r->onNote = [&](const Note&) { NS::removeKeyGroupObserver(*a, r.get(), *group); };
    a->setFirstName("Cy"); // would tell firstName and fullName
    EXPECT_EQ(r->notes.size(), 1u);
    r->onNote = nullptr;

    // An observer that has gone is not called; an observed object that goes takes its group with it.
    {
        auto gone = NS::make<Recorder>();
        NS::addKeyGroupObserver(*a, gone.get(), group, NewOld);
    }
    a->setFirstName("Di");
    {
        auto temp = person("Temp");
        NS::addKeyGroupObserver(*temp, r.get(), group, NewOld);
    }
    EXPECT_EQ(r->notes.size(), 1u);
}

} // namespace
