#pragma once
// Ranges of unsigned 64-bit positions (location, length), the "not found" marker and their text forms.
// A range may be kept in a QVariant (Q_DECLARE_METATYPE below), as a value object would keep it.

#include <QMetaType>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <limits>

namespace NS {

// The largest signed 64-bit value: what index and range look-ups answer when nothing is found.
inline constexpr qint64 NotFound = std::numeric_limits<qint64>::max();

struct Range {
    quint64 location = 0;
    quint64 length = 0;

    friend constexpr bool operator==(const Range&, const Range&) = default;
};

constexpr Range makeRange(quint64 location, quint64 length) { return Range{location, length}; }
constexpr quint64 maxRange(Range r) { return r.location + r.length; }
constexpr bool locationInRange(quint64 location, Range r)
{
    return location >= r.location && location - r.location < r.length;
}
constexpr bool equalRanges(Range a, Range b) { return a == b; }

// The overlap of two ranges; {0, 0} when they do not overlap.
constexpr Range intersectionRange(Range a, Range b)
{
    quint64 start = a.location > b.location ? a.location : b.location;
    quint64 endA = maxRange(a), endB = maxRange(b);
    quint64 end = endA < endB ? endA : endB;
    if (end <= start)
        return Range{0, 0};
    return Range{start, end - start};
}

// The smallest range that covers both.
constexpr Range unionRange(Range a, Range b)
{
    quint64 start = a.location < b.location ? a.location : b.location;
    quint64 endA = maxRange(a), endB = maxRange(b);
    quint64 end = endA > endB ? endA : endB;
    return Range{start, end - start};
}

// "{location, length}".
QString stringFromRange(Range r);
// Reads the first two unsigned integers in the text, skipping anything else before each; what is missing
// reads as 0 ("{3, 4}" -> {3, 4}, "7" -> {7, 0}, "" -> {0, 0}).
Range rangeFromString(QStringView text);

} // namespace NS

Q_DECLARE_METATYPE(NS::Range)
