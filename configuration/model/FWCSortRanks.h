#pragma once
// Ranks for sorting by a key that is costly to compare: each value is compared while ranking, and a sort then
// compares the ranks.

#include <QtGlobal>

#include <algorithm>
#include <vector>

// The rank of each value in the order less gives; values it ranks alike share a rank.
template <class Value, class Less>
std::vector<quint32> FWCRanksOf(const std::vector<Value>& values, Less less)
{
    std::vector<quint32> order(values.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = quint32(i);
    std::sort(order.begin(), order.end(), [&](quint32 a, quint32 b) { return less(values[a], values[b]); });
    std::vector<quint32> ranks(values.size());
    quint32 rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && less(values[order[i - 1]], values[order[i]]))
            ++rank;
        ranks[order[i]] = rank;
    }
    return ranks;
}
