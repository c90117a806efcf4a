// Attributed strings: runs over UTF-16 ranges, effective and longest effective ranges, editing.

#include "foundation/AttributedString.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

using namespace NS;

namespace {

class Tag : public Object {
public:
    explicit Tag(int v) : value(v) {}
    bool isEqual(const Object* other) const override
    {
        auto* o = dynamic_cast<const Tag*>(other);
        return o && o->value == value;
    }
    int value;
};

const QString kBold = QStringLiteral("bold");
const QString kColor = QStringLiteral("color");

// "aaBBBcc": bold over 2..5.
Ref<MutableAttributedString> sample()
{
    auto s = make<MutableAttributedString>(QStringLiteral("aaBBBcc"), QVariantMap{{kColor, 1}});
    s->addAttribute(kBold, true, Range{2, 3});
    return s;
}

TEST(AttributedString, RunsAndEffectiveRanges)
{
    auto s = sample();
    ASSERT_EQ(s->runs().size(), 3u);
    Range r;
    EXPECT_EQ(s->attributesAtIndex(3, &r), (QVariantMap{{kColor, 1}, {kBold, true}}));
    EXPECT_EQ(r, (Range{2, 3}));
    EXPECT_EQ(s->attributesAtIndex(6, &r), (QVariantMap{{kColor, 1}}));
    EXPECT_EQ(r, (Range{5, 2}));
    // One attribute's longest range crosses runs that differ in others.
    EXPECT_EQ(s->attributeAtIndex(kColor, 3, &r, Range{0, 7}).toInt(), 1);
    EXPECT_EQ(r, (Range{0, 7}));
    EXPECT_EQ(s->attributeAtIndex(kColor, 3, &r, Range{1, 4}).toInt(), 1);
    EXPECT_EQ(r, (Range{1, 4}));
    EXPECT_FALSE(s->attributeAtIndex(kBold, 0, &r, Range{0, 7}).isValid());
    EXPECT_EQ(r, (Range{0, 2}));
    // Removing the difference merges the runs.
    s->removeAttribute(kBold, Range{0, 7});
    EXPECT_EQ(s->runs().size(), 1u);
}

TEST(AttributedString, UTF16Ranges)
{
    // U+1F600 is two UTF-16 units; ranges count units.
    auto s = make<MutableAttributedString>(QStringLiteral("a\U0001F600b"));
    EXPECT_EQ(s->length(), 4u);
    s->addAttribute(kBold, true, Range{1, 2});
    EXPECT_EQ(s->attributedSubstringFromRange(Range{1, 2})->string(), QStringLiteral("\U0001F600"));
    Range r;
    s->attributesAtIndex(2, &r);
    EXPECT_EQ(r, (Range{1, 2}));
}

TEST(AttributedString, EditingKeepsAttributesInPlace)
{
    auto s = sample();
    // Replacing takes the attributes of the first replaced character.
    s->replaceCharactersInRange(Range{2, 3}, QStringLiteral("XY"));
    EXPECT_EQ(s->string(), QStringLiteral("aaXYcc"));
    EXPECT_TRUE(s->attributeAtIndex(kBold, 3).toBool());
    EXPECT_FALSE(s->attributeAtIndex(kBold, 4).isValid());
    // Inserting takes the attributes of the character before.
    s->replaceCharactersInRange(Range{4, 0}, QStringLiteral("Z"));
    EXPECT_TRUE(s->attributeAtIndex(kBold, 4).toBool());
    s->replaceCharactersInRange(Range{0, 0}, QStringLiteral(">"));
    EXPECT_FALSE(s->attributeAtIndex(kBold, 0).isValid());
    // Attributed pieces keep theirs.
    s->appendAttributedString(AttributedString(QStringLiteral("!"), {{kColor, 2}}));
    EXPECT_EQ(s->attributeAtIndex(kColor, s->length() - 1).toInt(), 2);
    s->insertAttributedString(AttributedString(QStringLiteral("__")), 1);
    EXPECT_EQ(s->string(), QStringLiteral(">__aaXYZcc!"));
    EXPECT_TRUE(s->attributesAtIndex(1).isEmpty());
    s->deleteCharactersInRange(Range{1, 2});
    EXPECT_EQ(s->string(), QStringLiteral(">aaXYZcc!"));
    s->setAttributes({{kColor, 3}}, Range{0, s->length()});
    EXPECT_EQ(s->runs().size(), 1u);
    // Appending a string to itself.
    s->appendAttributedString(*s);
    EXPECT_EQ(s->string(), QStringLiteral(">aaXYZcc!>aaXYZcc!"));
    // An empty string takes no attributes from nowhere.
    auto empty = make<MutableAttributedString>();
    empty->replaceCharactersInRange(Range{0, 0}, QStringLiteral("x"));
    EXPECT_TRUE(empty->attributesAtIndex(0).isEmpty());
}

TEST(AttributedString, OutOfBoundsRaisesRangeException)
{
    auto s = sample();
    auto expectRange = [](const std::function<void()>& f) {
        try {
            f();
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.name(), RangeException);
        }
    };
    expectRange([&] { s->attributesAtIndex(7); });
    expectRange([&] { s->attributedSubstringFromRange(Range{5, 3}); });
    expectRange([&] { s->addAttribute(kBold, true, Range{~0ull, 2}); }); // overflowing ranges too
    expectRange([&] { s->replaceCharactersInRange(Range{8, 0}, QStringLiteral("x")); });
    EXPECT_EQ(s->string(), QStringLiteral("aaBBBcc"));
    try {
        s->addAttribute(kBold, QVariant(), Range{0, 1});
        ADD_FAILURE() << "nil value accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), InvalidArgumentException);
    }
}

TEST(AttributedString, EqualityCopiesAndEnumeration)
{
    auto s = sample();
    auto copy = std::dynamic_pointer_cast<AttributedString>(s->copy());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isEqual(s.get()));
    EXPECT_EQ(copy->copy(), copy); // immutable copies are the object itself
    s->addAttribute(kColor, 9, Range{0, 1});
    EXPECT_FALSE(copy->isEqual(s.get()));
    // Object values compare by isEqual.
    auto n1 = make<Tag>(5), n2 = make<Tag>(5);
    AttributedString x(QStringLiteral("x"), {{kColor, wrap(n1)}}), y(QStringLiteral("x"), {{kColor, wrap(n2)}});
    EXPECT_TRUE(x.isEqualToAttributedString(y));

    std::vector<Range> runs;
    copy->enumerateAttribute(kBold, Range{1, 6}, 0, [&](const QVariant&, Range r, bool*) { runs.push_back(r); });
    EXPECT_EQ(runs, (std::vector<Range>{{1, 1}, {2, 3}, {5, 2}}));
    runs.clear();
    copy->enumerateAttributesInRange(Range{0, 7}, AttributedStringEnumerationReverse, [&](const QVariantMap&, Range r, bool* stop) {
        runs.push_back(r);
        *stop = runs.size() == 2;
    });
    EXPECT_EQ(runs, (std::vector<Range>{{5, 2}, {2, 3}}));
}

} // namespace
