#include "foundation/IndexSet.h"

#include <QStringList>
#include <algorithm>

namespace NS {

namespace {
constexpr quint64 Max = std::numeric_limits<quint64>::max();

// The end of a range, clipped so that ranges reaching past the largest index stay representable.
quint64 endOf(Range r) { return r.length > Max - r.location ? Max : r.location + r.length; }
} // namespace

IndexSet::IndexSet(quint64 index) { addIndex(index); }

IndexSet::IndexSet(Range range) { addIndexesInRange(range); }

IndexSet::IndexSet(std::initializer_list<quint64> indexes)
{
    for (quint64 i : indexes)
        addIndex(i);
}

quint64 IndexSet::count() const
{
    quint64 n = 0;
    for (const Range& r : m_ranges)
        n += r.length;
    return n;
}

qint64 IndexSet::firstIndex() const { return m_ranges.empty() ? NotFound : qint64(m_ranges.front().location); }

qint64 IndexSet::lastIndex() const { return m_ranges.empty() ? NotFound : qint64(endOf(m_ranges.back()) - 1); }

qint64 IndexSet::indexGreaterThanOrEqualToIndex(quint64 index) const
{
    for (const Range& r : m_ranges) {
        if (index < r.location)
            return qint64(r.location);
        if (index < endOf(r))
            return qint64(index);
    }
    return NotFound;
}

qint64 IndexSet::indexGreaterThanIndex(quint64 index) const
{
    return index == Max ? NotFound : indexGreaterThanOrEqualToIndex(index + 1);
}

qint64 IndexSet::indexLessThanOrEqualToIndex(quint64 index) const
{
    for (auto it = m_ranges.rbegin(); it != m_ranges.rend(); ++it) {
        if (index >= endOf(*it))
            return qint64(endOf(*it) - 1);
        if (index >= it->location)
            return qint64(index);
    }
    return NotFound;
}

qint64 IndexSet::indexLessThanIndex(quint64 index) const
{
    return index == 0 ? NotFound : indexLessThanOrEqualToIndex(index - 1);
}

quint64 IndexSet::countOfIndexesInRange(Range range) const
{
    quint64 n = 0;
    const quint64 start = range.location, end = endOf(range);
    for (const Range& r : m_ranges) {
        quint64 s = std::max(start, r.location), e = std::min(end, endOf(r));
        if (s < e)
            n += e - s;
    }
    return n;
}

bool IndexSet::containsIndex(quint64 index) const
{
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), index,
                               [](quint64 i, const Range& r) { return i < r.location; });
    if (it == m_ranges.begin())
        return false;
    --it;
    return index < endOf(*it);
}

bool IndexSet::containsIndexesInRange(Range range) const
{
    if (range.length == 0)
        return false;
    for (const Range& r : m_ranges)
        if (range.location >= r.location && endOf(range) <= endOf(r))
            return true;
    return false;
}

bool IndexSet::containsIndexes(const IndexSet& other) const
{
    for (const Range& r : other.m_ranges)
        if (!containsIndexesInRange(r))
            return false;
    return true;
}

bool IndexSet::intersectsIndexesInRange(Range range) const { return countOfIndexesInRange(range) > 0; }

void IndexSet::addIndexesInRange(Range range)
{
    quint64 start = range.location, end = endOf(range);
    if (end <= start)
        return;
    std::vector<Range> result;
    result.reserve(m_ranges.size() + 1);
    bool placed = false;
    for (const Range& r : m_ranges) {
        quint64 rs = r.location, re = endOf(r);
        if (re < start) {
            result.push_back(r);
        } else if (end < rs) {
            if (!placed) {
                result.push_back(Range{start, end - start});
                placed = true;
            }
            result.push_back(r);
        } else { // overlapping or touching: merge
            start = std::min(start, rs);
            end = std::max(end, re);
        }
    }
    if (!placed)
        result.push_back(Range{start, end - start});
    m_ranges.swap(result);
}

void IndexSet::addIndexes(const IndexSet& other)
{
    for (const Range& r : other.m_ranges)
        addIndexesInRange(r);
}

void IndexSet::removeIndexesInRange(Range range)
{
    if (range.length == 0)
        return;
    const quint64 start = range.location, end = endOf(range);
    std::vector<Range> result;
    result.reserve(m_ranges.size() + 1);
    for (const Range& r : m_ranges) {
        quint64 rs = r.location, re = endOf(r);
        if (re <= start || end <= rs) {
            result.push_back(r);
            continue;
        }
        if (rs < start)
            result.push_back(Range{rs, start - rs});
        if (end < re)
            result.push_back(Range{end, re - end});
    }
    m_ranges.swap(result);
}

void IndexSet::removeIndexes(const IndexSet& other)
{
    for (const Range& r : other.m_ranges)
        removeIndexesInRange(r);
}

void IndexSet::shiftIndexesStartingAtIndex(quint64 index, qint64 delta)
{
    if (delta == 0 || m_ranges.empty())
        return;
    if (delta < 0) {
        quint64 down = delta == std::numeric_limits<qint64>::min() ? quint64(1) << 63 : quint64(-delta);
        quint64 gapStart = down > index ? 0 : index - down;
        removeIndexesInRange(Range{gapStart, index - gapStart});
        down = index - gapStart; // what actually closes
        IndexSet shifted;
        for (const Range& r : m_ranges) {
            if (endOf(r) <= index) {
                shifted.addIndexesInRange(r);
            } else if (r.location >= index) {
                shifted.addIndexesInRange(Range{r.location - down, r.length});
            } else {
                shifted.addIndexesInRange(Range{r.location, index - r.location});
                shifted.addIndexesInRange(Range{index - down, endOf(r) - index});
            }
        }
        *this = std::move(shifted);
        return;
    }
    const quint64 up = quint64(delta);
    IndexSet shifted;
    for (const Range& r : m_ranges) {
        auto moved = [&](quint64 from, quint64 to) { // [from, to) moved up, clipped at the largest index
            if (from > Max - up)
                return;
            quint64 s = from + up;
            quint64 e = to > Max - up ? Max : to + up;
            shifted.addIndexesInRange(Range{s, e - s});
        };
        if (endOf(r) <= index) {
            shifted.addIndexesInRange(r);
        } else if (r.location >= index) {
            moved(r.location, endOf(r));
        } else {
            shifted.addIndexesInRange(Range{r.location, index - r.location});
            moved(index, endOf(r));
        }
    }
    *this = std::move(shifted);
}

void IndexSet::enumerateRanges(const std::function<void(Range, bool*)>& block, EnumerationOptions options) const
{
    const std::vector<Range> snapshot = m_ranges; // the block may change the set it came from
    bool stop = false;
    if (options & Reverse) {
        for (auto it = snapshot.rbegin(); it != snapshot.rend() && !stop; ++it)
            block(*it, &stop);
    } else {
        for (auto it = snapshot.begin(); it != snapshot.end() && !stop; ++it)
            block(*it, &stop);
    }
}

void IndexSet::enumerateIndexes(const std::function<void(quint64, bool*)>& block, EnumerationOptions options) const
{
    const std::vector<Range> snapshot = m_ranges;
    bool stop = false;
    if (options & Reverse) {
        for (auto it = snapshot.rbegin(); it != snapshot.rend() && !stop; ++it)
            for (quint64 i = endOf(*it); i > it->location && !stop; --i)
                block(i - 1, &stop);
    } else {
        for (auto it = snapshot.begin(); it != snapshot.end() && !stop; ++it)
            for (quint64 i = it->location; i < endOf(*it) && !stop; ++i)
                block(i, &stop);
    }
}

std::vector<quint64> IndexSet::indexes() const
{
    std::vector<quint64> out;
    enumerateIndexes([&](quint64 i, bool*) { out.push_back(i); });
    return out;
}

QString IndexSet::description() const
{
    QStringList parts;
    for (const Range& r : m_ranges) {
        if (r.length == 1)
            parts << QString::number(r.location);
        else
            parts << QStringLiteral("%1-%2").arg(r.location).arg(endOf(r) - 1);
    }
    return QStringLiteral("[number of indexes: %1 (in %2 range%3), indexes: (%4)]")
        .arg(count())
        .arg(m_ranges.size())
        .arg(m_ranges.size() == 1 ? QString() : QStringLiteral("s"))
        .arg(parts.join(QLatin1Char(' ')));
}

} // namespace NS
