#include "QVValueTransformers.h"
#include "appkit/Color.h"
#include "foundation/Paths.h"

#include <gtest/gtest.h>

namespace {
QVariant forward(const char* name, const QVariant& value)
{
    auto t = NS::ValueTransformer::valueTransformerForName(name);
    EXPECT_TRUE(t) << name;
    return t ? t->transformedValue(value) : QVariant();
}
} // namespace

TEST(QVValueTransformers, RegisteredByName)
{
    QVRegisterValueTransformers();
    struct Case {
        const char* name;
        QVariant value;
        QVariant expected;
    } cases[] = {
        {"QVIsZero", QVariant(), true},
        {"QVIsOne", QVariant(), false},
        {"QVIsNotZero", QString("12abc"), true},
        {"QVIsOne", true, true},
        {"QVIsNotOne", 1.0, false},
        {"QVIsEmpty", QVariant(), true},
        {"QVIsEmpty", QVariantList(), true},
        {"QVIsEmpty", QString(""), true},
        {"QVIsEmpty", 0, false},
        {"QVIsNotEmpty", QVariantMap{{"a", 1}}, true},
        {"QVIntValue", QString("12"), 12},
        {"QVEmptyString", QVariant(), QString("")},
        {"QVEmptyString", QString("x"), QString("x")},
        {"QVFilename", QString("/a/b/c.txt"), QString("c.txt")},
        {"QVFilename", QString("/a/b/"), QString("b")},
    };
    for (const auto& c : cases) {
        const QVariant result = forward(c.name, c.value);
        EXPECT_EQ(result, c.expected) << c.name << " " << c.value.toString().toStdString();
        if (c.expected.typeId() == QMetaType::Bool) {
            EXPECT_EQ(result.typeId(), QMetaType::Bool) << c.name;
        }
    }
    auto intValue = NS::ValueTransformer::valueTransformerForName("QVIntValue");
    EXPECT_EQ(intValue->reverseTransformedValue(QString("12")), 12);
    EXPECT_FALSE(NS::ValueTransformer::valueTransformerForName("QVIsZero")->allowsReverseTransformation());
    EXPECT_EQ(NS::ValueTransformer::valueTransformerForName("QVIsEmpty")->transformedValueClass(), "NSObject");
}

TEST(QVValueTransformers, AbbreviatedPathBothWays)
{
    auto t = NS::ValueTransformer::valueTransformerForName("QVAbbreviatedPath");
    ASSERT_TRUE(t);
    const QString home = NS::Paths::homeDirectory();
    ASSERT_FALSE(home.isEmpty());
    EXPECT_EQ(t->transformedValue(home + "/Documents/x"), "~/Documents/x");
    EXPECT_EQ(t->reverseTransformedValue(QString("~/Documents/x")), home + "/Documents/x");
    EXPECT_EQ(t->transformedValue(QString("/etc/hosts")), "/etc/hosts");
}

TEST(QVValueTransformers, EnabledTextColor)
{
    QVRegisterValueTransformers();
    auto t = NS::ValueTransformer::valueTransformerForName("QVEnabledTextColor");
    ASSERT_TRUE(t);
    EXPECT_EQ(NS::unwrapObject(t->transformedValue(true)), NS::unwrapObject(NS::wrap(NS::Color::controlTextColor())));
    EXPECT_TRUE(NS::unwrapObject(t->transformedValue(QVariant()))->isEqual(NS::Color::disabledControlTextColor().get()));
    EXPECT_FALSE(t->allowsReverseTransformation());
}
