#pragma once
// A set of unsigned indexes kept as sorted, disjoint ranges: selections of rows, moves of array elements.
// A value class: copies are independent, and "mutable" and "immutable" differ only in constness. Look-ups
// that find nothing answer NotFound.

#include "foundation/Range.h"

#include <QMetaType>
#include <QString>
#include <functional>
#include <initializer_list>
#include <vector>

namespace NS {

class IndexSet {
public:
    enum EnumerationOptions : unsigned { Forward = 0, Reverse = 2 };

    IndexSet() = default;
    explicit IndexSet(quint64 index);
    explicit IndexSet(Range range); // an empty range gives the empty set
    IndexSet(std::initializer_list<quint64> indexes);
    static IndexSet indexSetWithIndexesInRange(Range range) { return IndexSet(range); }

    quint64 count() const;
    bool isEmpty() const { return m_ranges.empty(); }
    qint64 firstIndex() const; // NotFound when empty
    qint64 lastIndex() const;  // NotFound when empty
    qint64 indexGreaterThanIndex(quint64 index) const;
    qint64 indexGreaterThanOrEqualToIndex(quint64 index) const;
    qint64 indexLessThanIndex(quint64 index) const;
    qint64 indexLessThanOrEqualToIndex(quint64 index) const;
    quint64 countOfIndexesInRange(Range range) const;

    bool containsIndex(quint64 index) const;
    bool containsIndexesInRange(Range range) const; // all of them; false for an empty range
    bool containsIndexes(const IndexSet& other) const;
    bool intersectsIndexesInRange(Range range) const;

    void addIndex(quint64 index) { addIndexesInRange(Range{index, 1}); }
    void addIndexesInRange(Range range);
    void addIndexes(const IndexSet& other);
    void removeIndex(quint64 index) { removeIndexesInRange(Range{index, 1}); }
    void removeIndexesInRange(Range range);
    void removeIndexes(const IndexSet& other);
    void removeAllIndexes() { m_ranges.clear(); }

    // Moves every index at or above `index` by `delta`. A negative delta first removes the indexes in
    // [index + delta, index) (clipped at 0), closing the gap; a positive delta opens a gap at `index`.
    void shiftIndexesStartingAtIndex(quint64 index, qint64 delta);

    // Calls block for each index in ascending order (descending with Reverse) until it sets *stop.
    void enumerateIndexes(const std::function<void(quint64 index, bool* stop)>& block,
                          EnumerationOptions options = Forward) const;
    void enumerateRanges(const std::function<void(Range range, bool* stop)>& block,
                         EnumerationOptions options = Forward) const;
    const std::vector<Range>& ranges() const { return m_ranges; }
    std::vector<quint64> indexes() const; // all indexes, ascending

    // "[number of indexes: 3 (in 2 ranges), indexes: (1-2 5)]", after the class name.
    QString description() const;

    friend bool operator==(const IndexSet&, const IndexSet&) = default;

private:
    std::vector<Range> m_ranges; // sorted, disjoint and not touching, none empty
};

} // namespace NS

Q_DECLARE_METATYPE(NS::IndexSet)
