#include "foundation/IndexSet.h"
#include "foundation/Range.h"

#include <QVariant>
#include <gtest/gtest.h>

namespace {

using NS::IndexSet;
using NS::Range;

TEST(Range, NotFoundIsTheLargestSigned64BitValue)
{
    EXPECT_EQ(NS::NotFound, 9223372036854775807LL);
}

TEST(Range, ArithmeticAndMembership)
{
    Range r = NS::makeRange(3, 4);
    EXPECT_EQ(NS::maxRange(r), 7u);
    EXPECT_FALSE(NS::locationInRange(2, r));
    EXPECT_TRUE(NS::locationInRange(3, r));
    EXPECT_TRUE(NS::locationInRange(6, r));
    EXPECT_FALSE(NS::locationInRange(7, r));
    EXPECT_FALSE(NS::locationInRange(0, NS::makeRange(0, 0)));

    EXPECT_EQ(NS::intersectionRange({3, 4}, {5, 10}), Range({5, 2}));
    EXPECT_EQ(NS::intersectionRange({3, 4}, {7, 1}), Range({0, 0})); // touching, not overlapping
    EXPECT_EQ(NS::unionRange({3, 4}, {10, 2}), Range({3, 9}));
    EXPECT_TRUE(NS::equalRanges({1, 2}, {1, 2}));
    EXPECT_FALSE(NS::equalRanges({1, 2}, {1, 3}));
}

TEST(Range, TextForms)
{
    EXPECT_EQ(NS::stringFromRange({0, 65536}), "{0, 65536}");
    EXPECT_EQ(NS::stringFromRange({quint64(NS::NotFound), 0}), "{9223372036854775807, 0}");

    struct Case {
        const char* text;
        Range expected;
    } cases[] = {
        {"{3, 4}", {3, 4}},
        {"  {12,5}", {12, 5}},
        {"location 7", {7, 0}},
        {"", {0, 0}},
        {"{x, y}", {0, 0}},
        {"{99999999999999999999999, 1}", {~quint64(0), 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NS::rangeFromString(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(Range, TravelsInAVariant)
{
    QVariant v = QVariant::fromValue(Range{5, 6});
    EXPECT_EQ(v.value<Range>(), Range({5, 6}));
    EXPECT_EQ(v, QVariant::fromValue(Range{5, 6}));
}

TEST(IndexSet, AddingMergesTouchingAndOverlappingRanges)
{
    IndexSet s;
    s.addIndex(5);
    s.addIndex(3);
    s.addIndexesInRange({10, 3});
    EXPECT_EQ(s.ranges().size(), 3u);
    s.addIndex(4); // bridges 3 and 5
    s.addIndexesInRange({6, 4}); // touches 5 and 10
    ASSERT_EQ(s.ranges().size(), 1u);
    EXPECT_EQ(s.ranges()[0], Range({3, 10}));
    EXPECT_EQ(s.count(), 10u);
    s.addIndexesInRange({0, 0}); // empty: no change
    EXPECT_EQ(s.count(), 10u);
}

TEST(IndexSet, RemovingSplitsRanges)
{
    IndexSet s(Range{0, 10});
    s.removeIndexesInRange({3, 2});
    s.removeIndex(9);
    EXPECT_EQ(s.indexes(), (std::vector<quint64>{0, 1, 2, 5, 6, 7, 8}));
    s.removeIndexes(IndexSet{0, 1, 2});
    EXPECT_EQ(s, IndexSet(Range{5, 4}));
    s.removeAllIndexes();
    EXPECT_TRUE(s.isEmpty());
}

TEST(IndexSet, LookUpsAnswerNotFoundWhenNothingQualifies)
{
    IndexSet empty;
    EXPECT_EQ(empty.firstIndex(), NS::NotFound);
    EXPECT_EQ(empty.lastIndex(), NS::NotFound);
    EXPECT_EQ(empty.count(), 0u);

    IndexSet s{2, 3, 8};
    EXPECT_EQ(s.firstIndex(), 2);
    EXPECT_EQ(s.lastIndex(), 8);
    EXPECT_EQ(s.indexGreaterThanIndex(3), 8);
    EXPECT_EQ(s.indexGreaterThanIndex(8), NS::NotFound);
    EXPECT_EQ(s.indexGreaterThanOrEqualToIndex(3), 3);
    EXPECT_EQ(s.indexLessThanIndex(8), 3);
    EXPECT_EQ(s.indexLessThanIndex(2), NS::NotFound);
    EXPECT_EQ(s.indexLessThanOrEqualToIndex(100), 8);
    EXPECT_EQ(s.countOfIndexesInRange({3, 10}), 2u);

    EXPECT_TRUE(s.containsIndex(3));
    EXPECT_FALSE(s.containsIndex(4));
    EXPECT_TRUE(s.containsIndexesInRange({2, 2}));
    EXPECT_FALSE(s.containsIndexesInRange({2, 3}));
    EXPECT_FALSE(s.containsIndexesInRange({2, 0}));
    EXPECT_TRUE(s.containsIndexes(IndexSet{2, 8}));
    EXPECT_FALSE(s.containsIndexes(IndexSet{2, 9}));
    EXPECT_TRUE(s.intersectsIndexesInRange({4, 5}));
    EXPECT_FALSE(s.intersectsIndexesInRange({4, 4}));
}

TEST(IndexSet, ShiftingOpensAndClosesGaps)
{
    struct Case {
        IndexSet start;
        quint64 index;
        qint64 delta;
        IndexSet expected;
    } cases[] = {
        {IndexSet{1, 2, 3, 7}, 2, 3, IndexSet{1, 5, 6, 10}},      // a range split by the insertion point
        {IndexSet{1, 2, 3, 7}, 8, 3, IndexSet{1, 2, 3, 7}},       // nothing at or above the index
        {IndexSet{1, 2, 3, 7}, 4, -2, IndexSet{1, 5}},            // 2 and 3 removed, 7 moves down
        {IndexSet{0, 5, 6}, 5, -1, IndexSet{0, 4, 5}},            // the gap [4, 5) is empty
        {IndexSet{0, 1, 4}, 2, -10, IndexSet{2}},                 // clipped at 0
        {IndexSet{2, 3}, 0, 1, IndexSet{3, 4}},
    };
    for (Case& c : cases) {
        IndexSet s = c.start;
        s.shiftIndexesStartingAtIndex(c.index, c.delta);
        EXPECT_EQ(s, c.expected) << c.start.description().toStdString() << " shift at " << c.index << " by "
                                 << c.delta << " gave " << s.description().toStdString();
    }
}

TEST(IndexSet, EnumeratesBothWaysAndStops)
{
    IndexSet s{1, 2, 5, 9};
    std::vector<quint64> forward, backward, firstTwo;
    s.enumerateIndexes([&](quint64 i, bool*) { forward.push_back(i); });
    s.enumerateIndexes([&](quint64 i, bool*) { backward.push_back(i); }, IndexSet::Reverse);
    s.enumerateIndexes([&](quint64 i, bool* stop) {
        firstTwo.push_back(i);
        *stop = firstTwo.size() == 2;
    });
    EXPECT_EQ(forward, (std::vector<quint64>{1, 2, 5, 9}));
    EXPECT_EQ(backward, (std::vector<quint64>{9, 5, 2, 1}));
    EXPECT_EQ(firstTwo, (std::vector<quint64>{1, 2}));

    std::vector<Range> ranges;
    s.enumerateRanges([&](Range r, bool*) { ranges.push_back(r); }, IndexSet::Reverse);
    EXPECT_EQ(ranges, (std::vector<Range>{{9, 1}, {5, 1}, {1, 2}}));

    // Removing from the set while enumerating it (backwards, as deletions do) sees every index once.
    IndexSet shrinking = s;
    int visits = 0;
    shrinking.enumerateIndexes(
        [&](quint64 i, bool*) {
            shrinking.removeIndex(i);
            ++visits;
        },
        IndexSet::Reverse);
    EXPECT_EQ(visits, 4);
    EXPECT_TRUE(shrinking.isEmpty());
}

TEST(IndexSet, ValueSemanticsAndDescription)
{
    IndexSet a{1, 2, 5};
    IndexSet b = a;
    b.addIndex(6);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.count(), 3u);
    EXPECT_EQ(a.description(), "[number of indexes: 3 (in 2 ranges), indexes: (1-2 5)]");
    EXPECT_EQ(IndexSet(4).description(), "[number of indexes: 1 (in 1 range), indexes: (4)]");
    EXPECT_EQ(IndexSet().description(), "[number of indexes: 0 (in 0 ranges), indexes: ()]");
    EXPECT_EQ(QVariant::fromValue(a).value<IndexSet>(), a);
}

} // namespace
