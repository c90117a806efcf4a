// Named blocks of a text replaced one at a time: later blocks move, unchanged characters change nothing,
// and modified() reports one batch of edits once.

#include "FWMKeyedAttributedString.h"

#include <gtest/gtest.h>

namespace {

const QStringList kBlocks{"a", "b", "c"};

QString blockTexts(const FWMKeyedAttributedString& s)
{
    QStringList parts;
    for (const QString& name : s.blocksOrdering())
        parts << QString("%1=[%2]").arg(name, s.stringOfBlock(name));
    return parts.join(' ');
}

TEST(FWMKeyedAttributedStringTest, BlocksTileTheStringInOrderWhateverIsReplaced)
{
    struct Step {
        const char* block;
        const char* text;
        const char* expected;
    };
    // Each step applies to the result of the previous ones.
    const Step steps[] = {
        {"b", "BB", "a=[] b=[BB] c=[]"},
        {"c", "C", "a=[] b=[BB] c=[C]"},
        {"a", "AAAA", "a=[AAAA] b=[BB] c=[C]"},    // a longer first block moves both later ones
        {"b", "", "a=[AAAA] b=[] c=[C]"},         // an empty block keeps its place between its neighbours
        {"a", "A", "a=[A] b=[] c=[C]"},
        {"b", "middle", "a=[A] b=[middle] c=[C]"},
        {"zz", "ignored", "a=[A] b=[middle] c=[C]"}, // not a block
    };
    FWMKeyedAttributedString s(kBlocks, {});
    for (const Step& step : steps) {
        s.replaceBlock(step.block, QString(step.text), QVariantMap{});
        EXPECT_EQ(blockTexts(s), step.expected) << "after " << step.block << " <- " << step.text;
        QString whole;
        for (const QString& name : kBlocks)
            whole += s.stringOfBlock(name);
        EXPECT_EQ(s.attributedString()->string(), whole);
    }
    EXPECT_EQ(s.rangeOfBlock("c"), (NS::Range{7, 1}));

    // An empty attributed text empties its block.
    const NS::AttributedString empty;
    s.replaceBlock("b", &empty);
    EXPECT_EQ(blockTexts(s), "a=[A] b=[] c=[C]");
    EXPECT_TRUE(s.modified());
}

TEST(FWMKeyedAttributedStringTest, SameCharactersWithOtherAttributesChangeNothing)
{
    FWMKeyedAttributedString s(kBlocks, {});
    s.replaceBlock("b", QStringLiteral("text"), QVariantMap{{"k", 1}});
    EXPECT_TRUE(s.modified());

    NS::AttributedString other(QStringLiteral("text"), QVariantMap{{"k", 2}});
    s.replaceBlock("b", &other);
    s.replaceBlock("b", QStringLiteral("text"), QVariantMap{{"k", 3}});
    EXPECT_FALSE(s.modified());
    EXPECT_EQ(s.attributedString()->attributeAtIndex("k", 0).toInt(), 1);
}

TEST(FWMKeyedAttributedStringTest, ModifiedAnswersYesOnceAfterAnyNumberOfReplacements)
{
    FWMKeyedAttributedString s(kBlocks, {});
    EXPECT_FALSE(s.modified());
    s.replaceBlock("a", QStringLiteral("1"), QVariantMap{});
    s.replaceBlock("b", QStringLiteral("2"), QVariantMap{});
    s.replaceBlock("a", QStringLiteral("3"), QVariantMap{});
    EXPECT_TRUE(s.modified());
    EXPECT_FALSE(s.modified());
    s.replaceBlock("a", QString(), QVariantMap{}); // a null text does nothing
    s.replaceBlock("a", static_cast<const NS::AttributedString*>(nullptr));
    EXPECT_FALSE(s.modified());
}

TEST(FWMKeyedAttributedStringTest, GlobalAttributesGoOnlyWhereAsked)
{
    const QVariantMap global{{"g", 7}};
    auto storage = NS::make<NS::MutableAttributedString>(QStringLiteral("old text"));
    FWMKeyedAttributedString s(storage, kBlocks, global);
    EXPECT_EQ(storage->length(), 0u); // the given string is emptied and kept
    EXPECT_EQ(s.attributedString().get(), storage.get());

    NS::AttributedString withOwn(QStringLiteral("xy"), QVariantMap{{"own", 1}});
    s.replaceBlock("a", &withOwn, false);
    s.replaceBlock("b", &withOwn, true);
    s.replaceBlock("c", QStringLiteral("zz"), QVariantMap{{"plain", 2}});
    EXPECT_EQ(storage->string(), "xyxyzz");
    const QVariantMap a = storage->attributesAtIndex(0);
    EXPECT_EQ(a.value("g").toInt(), 7);
    EXPECT_EQ(a.value("own").toInt(), 1);
    const QVariantMap b = storage->attributesAtIndex(2);
    EXPECT_FALSE(b.contains("g"));
    EXPECT_EQ(b.value("own").toInt(), 1);
    const QVariantMap c = storage->attributesAtIndex(4);
    EXPECT_FALSE(c.contains("g"));
    EXPECT_EQ(c.value("plain").toInt(), 2);
}

TEST(FWMKeyedAttributedStringTest, AppendReplacesAttributesOfTheAppendedRangeOnlyWhenGiven)
{
    NS::MutableAttributedString s(QStringLiteral("ab"), QVariantMap{{"x", 1}});
    FWMAppendString(s, QString());
    EXPECT_EQ(s.string(), "ab");
    FWMAppendString(s, QStringLiteral("cd"));
    EXPECT_EQ(s.attributesAtIndex(3).value("x").toInt(), 1);
    FWMAppendString(s, QStringLiteral("ef"), QVariantMap{{"y", 2}});
    EXPECT_EQ(s.string(), "abcdef");
    EXPECT_FALSE(s.attributesAtIndex(5).contains("x"));
    EXPECT_EQ(s.attributesAtIndex(5).value("y").toInt(), 2);
    FWMClearStringAndAttributes(s);
    EXPECT_EQ(s.length(), 0u);
}

} // namespace
