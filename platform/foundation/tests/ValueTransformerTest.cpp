#include "foundation/Exception.h"
#include "foundation/Null.h"
#include "foundation/ValueTransformer.h"

#include <gtest/gtest.h>

namespace {

class Doubler : public NS::ValueTransformer {
    NS_OBJECT(Doubler, NS::ValueTransformer)
public:
    QString transformedValueClass() const override { return QStringLiteral("NSNumber"); }
    QVariant transformedValue(const QVariant& v) const override { return v.toInt() * 2; }
    QVariant reverseTransformedValue(const QVariant& v) const override { return v.toInt() / 2; }
};
NS_DEFINE_CLASS(Doubler, 0)

TEST(ValueTransformer, BuiltInTransformers)
{
    auto negate = NS::ValueTransformer::valueTransformerForName(NS::NegateBooleanTransformerName);
    auto isNil = NS::ValueTransformer::valueTransformerForName("NSIsNil");
    auto isNotNil = NS::ValueTransformer::valueTransformerForName("NSIsNotNil");
    ASSERT_TRUE(negate && isNil && isNotNil);
    struct Case {
        QVariant input;
        bool negated, nil;
    };
    const Case cases[] = {
        {true, false, false}, {false, true, false}, {0, true, false}, {7, false, false},
        {QStringLiteral("YES"), false, false}, {QVariant(), true, true}, {NS::null(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.typeName());
        EXPECT_EQ(negate->transformedValue(c.input), QVariant(c.negated));
        EXPECT_EQ(negate->reverseTransformedValue(c.input), QVariant(c.negated));
        EXPECT_EQ(isNil->transformedValue(c.input), QVariant(c.nil));
        EXPECT_EQ(isNotNil->transformedValue(c.input), QVariant(!c.nil));
    }
    EXPECT_TRUE(negate->allowsReverseTransformation());
    EXPECT_FALSE(isNil->allowsReverseTransformation());
    EXPECT_EQ(isNil->transformedValueClass(), "NSNumber");
    try {
        isNotNil->reverseTransformedValue(true);
        ADD_FAILURE();
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), NS::InvalidArgumentException);
    }
}

TEST(ValueTransformer, RegistryByNameAndByClassName)
{
    EXPECT_EQ(NS::ValueTransformer::valueTransformerForName("FWNoSuchTransformer"), nullptr);
    EXPECT_EQ(NS::ValueTransformer::valueTransformerForName("NSObject"), nullptr); // not a transformer class
    auto byClass = NS::ValueTransformer::valueTransformerForName("Doubler");
    ASSERT_NE(byClass, nullptr);
    EXPECT_EQ(NS::ValueTransformer::valueTransformerForName("Doubler"), byClass); // made once
    EXPECT_EQ(byClass->transformedValue(4).toInt(), 8);

    auto mine = NS::make<Doubler>();
    NS::ValueTransformer::setValueTransformer(mine, "FWTwice");
    EXPECT_EQ(NS::ValueTransformer::valueTransformerForName("FWTwice"), mine);
    EXPECT_TRUE(NS::ValueTransformer::valueTransformerNames().contains("FWTwice"));
    EXPECT_EQ(mine->reverseTransformedValue(8).toInt(), 4);
    NS::ValueTransformer::setValueTransformer(nullptr, "FWTwice");
    EXPECT_EQ(NS::ValueTransformer::valueTransformerForName("FWTwice"), nullptr);

    NS::ValueTransformer plain; // the base passes values through both ways
    EXPECT_EQ(plain.transformedValue(3).toInt(), 3);
    EXPECT_EQ(plain.reverseTransformedValue(3).toInt(), 3);
}

} // namespace
