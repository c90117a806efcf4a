#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/Predicate.h"
#include "foundation/SortDescriptor.h"

#include <gtest/gtest.h>

namespace {

class Item : public NS::Object {
    NS_OBJECT(Item, NS::Object)
public:
    QString ruleName;
    QString processName;
    int action = 0;
    bool enabled = true;
    QVariant profile; // a string, or nil
    NS::Date creationDate;
    QVariantList tags;
};
NS_DEFINE_CLASS(Item, 0)
NS_PROPERTIES(Item, NS::attribute("ruleName", &Item::ruleName), NS::attribute("processName", &Item::processName),
              NS::attribute("action", &Item::action), NS::attribute("enabled", &Item::enabled),
              NS::attribute("profile", &Item::profile), NS::attribute("creationDate", &Item::creationDate),
              NS::attribute("tags", &Item::tags))

NS::Ref<Item> item(const QString& name, int action = 0, bool enabled = true, QVariant profile = {})
{
    auto i = NS::make<Item>();
    i->ruleName = name;
    i->processName = name;
    i->action = action;
    i->enabled = enabled;
    i->profile = std::move(profile);
    i->creationDate = NS::Date(1000);
    i->tags = {QStringLiteral("web"), QStringLiteral("mail")};
    return i;
}

struct EvalCase {
    const char* format;
    QVariantList args;
    bool expected;
};

TEST(Predicate, ParsesAndEvaluatesFormats)
{
    // The object: "Café Browser", action 1, enabled, profile "Home", created at 1000.
    auto object = item(QStringLiteral("Café Browser"), 1, true, QStringLiteral("Home"));
    const EvalCase cases[] = {
        {"action != %d", {3}, true},
        {"action != %d", {1}, false},
        {"action == 1 && enabled == YES", {}, true},
        {"action = 1 AND enabled == NO", {}, false},
        {"action != %d && creationDate >= %@", {3, QVariant::fromValue(NS::Date(999))}, true},
        {"action != %d && creationDate >= %@", {3, QVariant::fromValue(NS::Date(1001))}, false},
        {"action != %d && (profile == %@ || profile == nil)", {3, QStringLiteral("Home")}, true},
        {"action != %d && (profile == %@ || profile == nil)", {3, QStringLiteral("Work")}, false},
        {"profile != nil", {}, true},
        {"ruleName contains[cd] %@", {QStringLiteral("CAFE")}, true},  // case and diacritics ignored
        {"ruleName contains[c] %@", {QStringLiteral("CAFE")}, false},  // diacritics count
        {"ruleName contains[d] %@", {QStringLiteral("cafe")}, false},  // case counts
        {"ruleName contains[d] %@", {QStringLiteral("Cafe")}, true},
        {"ruleName contains %@", {QStringLiteral("Café")}, true},
        {"processName == %@", {QStringLiteral("café browser")}, false}, // exact, case-sensitive
        {"processName ==[c] %@", {QStringLiteral("café browser")}, true},
        {"ruleName BEGINSWITH 'Caf'", {}, true},
        {"ruleName ENDSWITH[c] \"BROWSER\"", {}, true},
        {"ruleName LIKE 'Caf? *'", {}, true},
        {"ruleName MATCHES 'C.*r'", {}, true},
        {"action IN {0, 1}", {}, true},
        {"action BETWEEN {2, 5}", {}, false},
        {"ANY tags == 'mail'", {}, true},
        {"ALL tags == 'mail'", {}, false},
        {"tags CONTAINS 'web'", {}, true},
        {"NOT enabled == YES", {}, false},
        {"!(action > 1) OR FALSEPREDICATE", {}, true},
        {"%K == %@", {QStringLiteral("ruleName"), QStringLiteral("Café Browser")}, true},
        {"TRUEPREDICATE", {}, true},
        {"missingKey == 1", {}, false}, // an unknown key does not hold, and does not raise
        {"action >= 1.0 && action <= 1", {}, true},
        {"ruleName contains[cd] %@ || processName contains[cd] %@", {QStringLiteral("zzz"), QStringLiteral("BROW")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        QString error;
        auto p = NS::Predicate::parse(QString::fromUtf8(c.format), c.args, &error);
        ASSERT_TRUE(p) << error.toStdString();
        EXPECT_EQ(p->evaluateWithObject(object), c.expected);
        // The printed format parses back to a predicate that decides the same way.
        auto again = NS::Predicate::parse(p->predicateFormat(), {}, &error);
        ASSERT_TRUE(again) << p->predicateFormat().toStdString() << ": " << error.toStdString();
        EXPECT_EQ(again->evaluateWithObject(object), c.expected) << p->predicateFormat().toStdString();
    }
}

TEST(Predicate, RefusesMalformedFormats)
{
    const struct {
        const char* format;
        QVariantList args;
    } cases[] = {
        {"", {}},
        {"action", {}},
        {"action ==", {}},
        {"== 1", {}},
        {"action == %d", {}},            // too few arguments
        {"action == 1 &&", {}},
        {"(action == 1", {}},
        {"action == 1)", {}},
        {"name contains[x] 'a'", {}},    // unknown option
        {"name contains[c 'a'", {}},
        {"name == 'unterminated", {}},
        {"name == %", {}},
        {"name == %q", {1}},
        {"%K == 1", {5}},                // %K needs a key text
        {"a..b == 1", {}},
        {"AND == 1", {}},
        {"action == {1, 2", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        QString error;
        EXPECT_FALSE(NS::Predicate::parse(QString::fromUtf8(c.format), c.args, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_THROW(NS::Predicate::predicateWithFormat(QString::fromUtf8(c.format), c.args), NS::Exception);
    }
    // Deep nesting is refused instead of exhausting the stack.
    QString deep = QString(100000, u'(') + QStringLiteral("a == 1") + QString(100000, u')');
    QString error;
    EXPECT_FALSE(NS::Predicate::parse(deep, {}, &error));
    EXPECT_FALSE(NS::Predicate::parse(QString(100000, u'!') + QStringLiteral("a == 1"), {}, &error));
}

TEST(Predicate, CompoundsAndFiltering)
{
    auto on = NS::Predicate::predicateWithFormat(QStringLiteral("enabled == YES"));
    auto allow = NS::Predicate::predicateWithFormat(QStringLiteral("action == 0"));
    const QVariantList items{NS::wrap(item("a", 0, true)), NS::wrap(item("b", 1, true)), NS::wrap(item("c", 0, false))};

    EXPECT_EQ(NS::filteredArrayUsingPredicate(items, NS::CompoundPredicate::andPredicateWithSubpredicates({on, allow})).size(), 1);
    EXPECT_EQ(NS::filteredArrayUsingPredicate(items, NS::CompoundPredicate::orPredicateWithSubpredicates({on, allow})).size(), 3);
    EXPECT_EQ(NS::filteredArrayUsingPredicate(items, NS::CompoundPredicate::notPredicateWithSubpredicate(on)).size(), 1);
    EXPECT_EQ(NS::filteredArrayUsingPredicate(items, NS::CompoundPredicate::andPredicateWithSubpredicates({})).size(), 3);
    EXPECT_EQ(NS::filteredArrayUsingPredicate(items, NS::CompoundPredicate::orPredicateWithSubpredicates({})).size(), 0);
    EXPECT_EQ(NS::filteredArrayUsingPredicate(items, nullptr).size(), 3);
    // Equal formats are equal predicates.
    EXPECT_TRUE(NS::isEqual(NS::Predicate::predicateWithFormat(QStringLiteral("a == 1 AND b == 2")),
                            NS::Predicate::predicateWithFormat(QStringLiteral("a = 1 && b == 2"))));
}

TEST(SortDescriptor, SortsStablyByKeysAndDirections)
{
    QVariantList items;
    const char* names[] = {"b10", "a", "B2", "a", "c"};
    const int actions[] = {0, 1, 0, 2, 0};
    for (int i = 0; i < 5; ++i)
        items.append(NS::wrap(item(QString::fromLatin1(names[i]), actions[i])));
    auto namesOf = [](const QVariantList& list) {
        QStringList out;
        for (const auto& v : list)
            out << NS::unwrap<Item>(v)->ruleName + QString::number(NS::unwrap<Item>(v)->action);
        return out.join(u' ');
    };
    using NS::SortDescriptor;
    EXPECT_EQ(namesOf(NS::sortedArrayUsingDescriptors(items, {SortDescriptor::sortDescriptorWithKey("ruleName", true)})),
              "B20 a1 a2 b100 c0");
    EXPECT_EQ(namesOf(NS::sortedArrayUsingDescriptors(
                  items, {SortDescriptor::sortDescriptorWithKey("ruleName", true, "caseInsensitiveCompare:")})),
              "a1 a2 b100 B20 c0");
    EXPECT_EQ(namesOf(NS::sortedArrayUsingDescriptors(
                  items, {SortDescriptor::sortDescriptorWithKey("ruleName", true, "localizedStandardCompare:")})),
              "a1 a2 B20 b100 c0");
    EXPECT_EQ(namesOf(NS::sortedArrayUsingDescriptors(items, {SortDescriptor::sortDescriptorWithKey("action", false),
                                                               SortDescriptor::sortDescriptorWithKey("ruleName", true)})),
              "a2 a1 B20 b100 c0");
    // A registered comparison that is no ordering at all still sorts without misbehaving.
    SortDescriptor::registerComparator("chaos:", [n = 0](const QVariant&, const QVariant&) mutable {
        return NS::ComparisonResult((n++ % 3) - 1);
    });
    QVariantList many;
    for (int i = 0; i < 500; ++i)
        many.append(i);
    EXPECT_EQ(NS::sortedArrayUsingDescriptors(many, {SortDescriptor::sortDescriptorWithKey("self", true, "chaos:")}).size(), 500);
    SortDescriptor::registerComparator("chaos:", {});
}

TEST(SortDescriptor, ArchivesForDefaults)
{
    const NS::SortDescriptorList list{NS::SortDescriptor::sortDescriptorWithKey("name", true, "localizedCaseInsensitiveCompare:"),
                                      NS::SortDescriptor::sortDescriptorWithKey("creationDate", false)};
    const QByteArray data = NS::archivedSortDescriptors(list);
    ASSERT_FALSE(data.isEmpty());
    const auto back = NS::unarchivedSortDescriptors(data);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(NS::isEqual(back[0], list[0]));
    EXPECT_TRUE(NS::isEqual(back[1], list[1]));
    EXPECT_FALSE(back[1]->ascending());

    QString error;
    EXPECT_TRUE(NS::unarchivedSortDescriptors(QByteArray("not an archive"), &error).empty());
    EXPECT_FALSE(error.isEmpty());
    // An archive of something else, or of a descriptor without key, gives no descriptors.
    EXPECT_TRUE(NS::unarchivedSortDescriptors(NS::KeyedArchiver::archivedDataWithRootObject(QStringLiteral("x"))).empty());
    EXPECT_TRUE(NS::unarchivedSortDescriptors(NS::archivedSortDescriptors({NS::make<NS::SortDescriptor>()})).empty());
}

} // namespace
