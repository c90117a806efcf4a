#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/Null.h"
#include "foundation/Values.h"

#include "testsupport/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

class Tag : public NS::Object {
public:
    explicit Tag(QString name = {}) : name(std::move(name)) {}
    QString name;
    QString description() const override { return QStringLiteral("<Tag %1>").arg(name); }
    bool isEqual(const NS::Object* other) const override
    {
        auto* t = dynamic_cast<const Tag*>(other);
        return t && t->name == name;
    }
    size_t hash() const override { return qHash(name); }
    NS::ObjectRef copy() const override { return std::make_shared<Tag>(name + QStringLiteral("'")); }
};

TEST(Describe, LeafValues)
{
    EXPECT_EQ(NS::describe(QVariant()), "(null)");
    EXPECT_EQ(NS::describe(QStringLiteral("plain text")), "plain text");
    EXPECT_EQ(NS::describe(QVariant(false)), "0");
    EXPECT_EQ(NS::describe(QVariant(2.5)), "2.5");
    EXPECT_EQ(NS::describe(QByteArray::fromHex("0a0b0c0d0e")), "<0a0b0c0d 0e>");
    EXPECT_EQ(NS::describe(QByteArray()), "<>");
    EXPECT_EQ(NS::describe(QVariant::fromValue(NS::Date(60))), "2001-01-01 00:01:00 +0000");
    EXPECT_EQ(NS::describe(NS::wrap(std::make_shared<Tag>("a"))), "<Tag a>");
}

TEST(Describe, CollectionsInTheOldStyleLayout)
{
    EXPECT_EQ(NS::describe(QVariantList{}), "(\n)");
    EXPECT_EQ(NS::describe(QVariantMap{}), "{\n}");
    EXPECT_EQ(NS::describe(QVariantList{1, QStringLiteral("two"), QStringLiteral("three four")}),
              "(\n    1,\n    two,\n    \"three four\"\n)");

    QVariantMap map;
    map["name"] = QStringLiteral("Alice");
    map["path"] = QStringLiteral("/tmp/x");
    map["list"] = QVariantList{1, 2};
    map["empty"] = QString();
    map["inner"] = QVariantMap{{"k", true}};
    map["with space"] = NS::null();
    map["data"] = QByteArray("\x01\x02", 2);
    EXPECT_EQ(NS::describe(map), "{\n"
                                 "    data = <0102>;\n"
                                 "    empty = \"\";\n"
                                 "    inner =     {\n"
                                 "        k = 1;\n"
                                 "    };\n"
                                 "    list =     (\n"
                                 "        1,\n"
                                 "        2\n"
                                 "    );\n"
                                 "    name = Alice;\n"
                                 "    path = \"/tmp/x\";\n"
                                 "    \"with space\" = \"<null>\";\n"
                                 "}");

    // The inner list is wrapped explicitly: a list braced around a single list is a copy of it to some
    // compilers and a one-element list to others.
    EXPECT_EQ(NS::describe(QVariantList{QVariant(QVariantList{QStringLiteral("a")})}), "(\n        (\n        a\n    )\n)");
    // Quoting escapes what would break the layout; characters beyond ASCII are written as \U escapes.
    EXPECT_EQ(NS::describe(QVariantList{QStringLiteral("say \"hi\"\\\n"), QStringLiteral("é"), QStringLiteral("a_b$1")}),
              "(\n    \"say \\\"hi\\\"\\\\\\n\",\n    \"\\U00e9\",\n    a_b$1\n)");
    // Hash-based dictionaries print in key order too.
    QVariantHash hash{{"b", 2}, {"a", 1}};
    EXPECT_EQ(NS::describe(hash), "{\n    a = 1;\n    b = 2;\n}");
}

TEST(Values, EqualityAndHash)
{
    auto a1 = NS::wrap(std::make_shared<Tag>("a"));
    auto a2 = NS::wrap(std::make_shared<Tag>("a"));
    auto b = NS::wrap(std::make_shared<Tag>("b"));
    struct Case {
        QVariant x, y;
        bool equal;
    } cases[] = {
        {QVariant(), QVariant(), true},
        {QVariant(), QVariant(0), false},
        {a1, a2, true}, // objects by isEqual, not identity
        {a1, b, false},
        {QVariant(1), QVariant(1.0), true},
        {QVariant(true), QVariant(1), true},
        {QVariant(1), QVariant(QStringLiteral("1")), false},
        {QVariant(QStringLiteral("x")), QVariant(QStringLiteral("x")), true},
        {QVariant(QVariantList{1, a1}), QVariant(QVariantList{1.0, a2}), true},
        {QVariant(QStringList{"p", "q"}), QVariant(QVariantList{"p", "q"}), true},
        {QVariant(QVariantList{1}), QVariant(QVariantList{1, 2}), false},
        {QVariant(QVariantMap{{"k", a1}}), QVariant(QVariantHash{{"k", a2}}), true},
        {QVariant(QVariantMap{{"k", 1}}), QVariant(QVariantMap{{"k", 2}}), false},
        {QVariant::fromValue(NS::Date(5)), QVariant::fromValue(NS::Date(5)), true},
        {QVariant::fromValue(NS::Date(5)), QVariant(5), false},
        {NS::null(), NS::null(), true},
        {NS::null(), QVariant(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NS::isEqualValue(c.x, c.y), c.equal) << NS::describe(c.x).toStdString() << " vs "
                                                        << NS::describe(c.y).toStdString();
        EXPECT_EQ(NS::isEqualValue(c.y, c.x), c.equal);
        if (c.equal) {
            EXPECT_EQ(NS::hashValue(c.x), NS::hashValue(c.y)) << NS::describe(c.x).toStdString();
        }
    }
}

TEST(Values, CopyAsksObjectsAndKeepsValues)
{
    auto tag = std::make_shared<Tag>("t");
    QVariant copied = NS::copyValue(NS::wrap(tag));
    EXPECT_EQ(NS::unwrap<Tag>(copied)->name, "t'");
    EXPECT_EQ(NS::copyValue(QVariantList{1, 2}), QVariant(QVariantList{1, 2}));
    EXPECT_FALSE(NS::copyValue(QVariant()).isValid());
    // A class without copying raises, as copying it would on the platform.
    EXPECT_THROW(NS::copyValue(NS::wrap(std::make_shared<NS::Object>())), NS::Exception);
}

} // namespace
