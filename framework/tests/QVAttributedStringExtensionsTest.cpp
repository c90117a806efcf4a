#include "QVAttributedStringExtensions.h"

#include <gtest/gtest.h>

using namespace QVAttributedStringExtensions;

TEST(QVAttributedStringExtensions, FirstRangeOfAttribute)
{
    NS::MutableAttributedString s("aaaabbbbcccc");
    s.addAttribute("link", "x", NS::makeRange(4, 6));
    QVariant value;
    EXPECT_EQ(firstRangeOfAttribute(s, "link", NS::makeRange(0, 12), &value), NS::makeRange(4, 6));
    EXPECT_EQ(value, "x");
    EXPECT_EQ(firstRangeOfAttribute(s, "link", NS::makeRange(5, 3), &value), NS::makeRange(5, 3));
    EXPECT_EQ(firstRangeOfAttribute(s, "link", NS::makeRange(10, 2), &value), NS::makeRange(0, quint64(NS::NotFound)));
    EXPECT_FALSE(value.isValid());
    EXPECT_EQ(firstRangeOfAttribute(s, "font", NS::makeRange(0, 12)), NS::makeRange(0, quint64(NS::NotFound)));
}

TEST(QVAttributedStringExtensions, AppendAndWeakAdd)
{
    NS::MutableAttributedString s("ab", {{"font", "bold"}});
    appendString(s, "c");
    EXPECT_EQ(s.attributesAtIndex(2), QVariantMap({{"font", "bold"}}));
    appendString(s, "de", {{"color", "red"}});
    EXPECT_EQ(s.string(), "abcde");
    EXPECT_EQ(s.attributesAtIndex(4), QVariantMap({{"color", "red"}}));

    // Half the text has a font already: it keeps it, the other half gets the new one.
    weakAddAttributes(s, {{"font", "plain"}, {"underline", 1}}, NS::makeRange(0, 5));
    EXPECT_EQ(s.attributesAtIndex(0), QVariantMap({{"font", "bold"}, {"underline", 1}}));
    EXPECT_EQ(s.attributesAtIndex(3), QVariantMap({{"color", "red"}, {"font", "plain"}, {"underline", 1}}));
    const NS::Ref<NS::AttributedString> before = std::static_pointer_cast<NS::AttributedString>(s.copy());
    weakAddAttributes(s, {{"x", 1}}, NS::makeRange(2, 0));
    EXPECT_TRUE(s.isEqualToAttributedString(*before));
}
