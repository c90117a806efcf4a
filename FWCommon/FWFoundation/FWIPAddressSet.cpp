#include "FWIPAddressSet.h"

#include "FWCodingSupport.h"
#include "FWError.h"
#include "FWParsingSupport.h"

#include <QStringList>

NS_DEFINE_CLASS(FWIPAddressSet, 0)
NS_DEFINE_CLASS(FWMutableIPAddressSet, 0)

namespace {

using FWParsing::setParseError;
using FWParsing::withoutWhiteSpace;

constexpr double kLargeRange = 1125899906842624.0; // 2^50

} // namespace

// --- Construction -------------------------------------------------------------------------------------------

template <class T> NS::Ref<T> FWIPAddressSet::withRanges(const RangeList& ranges)
{
    auto set = NS::make<T>();
    for (const auto& range : ranges)
        set->addRange(range);
    return set;
}

template <class T> NS::Ref<T> FWIPAddressSet::fromDisplayString(const QString& text, NS::Ref<FWError>* error)
{
    if (text.isEmpty()) {
        setParseError(error, 4);
        return {};
    }
    RangeList ranges;
    for (const QString& item : withoutWhiteSpace(text).split(QLatin1Char(','))) {
        NS::Ref<FWIPAddressRange> range = FWIPAddressRange::rangeFromDisplayString(item, error);
        if (!range)
            return {};
        ranges.append(range);
    }
    return withRanges<T>(ranges);
}

NS::Ref<FWIPAddressSet> FWIPAddressSet::addressSet() { return NS::make<FWIPAddressSet>(); }

NS::Ref<FWIPAddressSet> FWIPAddressSet::addressSetWithAddressesInRange(const NS::Ref<FWIPAddressRange>& range)
{
    return withRanges<FWIPAddressSet>({range});
}

NS::Ref<FWIPAddressSet> FWIPAddressSet::addressSetWithAddress(const NS::Ref<FWIPAddress>& address)
{
    return withRanges<FWIPAddressSet>({FWIPAddressRange::rangeWithAddress(address)});
}

NS::Ref<FWIPAddressSet> FWIPAddressSet::addressSetFromDisplayString(const QString& text, NS::Ref<FWError>* error)
{
    return fromDisplayString<FWIPAddressSet>(text, error);
}

NS::Ref<FWMutableIPAddressSet> FWMutableIPAddressSet::addressSet() { return NS::make<FWMutableIPAddressSet>(); }

NS::Ref<FWMutableIPAddressSet>
FWMutableIPAddressSet::addressSetWithAddressesInRange(const NS::Ref<FWIPAddressRange>& range)
{
    return withRanges<FWMutableIPAddressSet>({range});
}

NS::Ref<FWMutableIPAddressSet> FWMutableIPAddressSet::addressSetWithAddress(const NS::Ref<FWIPAddress>& address)
{
    return withRanges<FWMutableIPAddressSet>({FWIPAddressRange::rangeWithAddress(address)});
}

NS::Ref<FWMutableIPAddressSet> FWMutableIPAddressSet::addressSetFromDisplayString(const QString& text,
                                                                                 NS::Ref<FWError>* error)
{
    return fromDisplayString<FWMutableIPAddressSet>(text, error);
}

// --- Well-known sets (function-local statics: made once, even when several threads ask at once) -------------

namespace {

NS::Ref<FWIPAddressSet> fromRangeTexts(std::initializer_list<const char*> texts)
{
    auto set = NS::make<FWMutableIPAddressSet>();
    for (const char* text : texts)
        set->addAddressesInRange(FWIPAddressRange::rangeFromDisplayString(QString::fromLatin1(text)));
    return std::static_pointer_cast<FWIPAddressSet>(set->copy());
}

} // namespace

NS::Ref<FWIPAddressSet> FWIPAddressSet::multicastIPv4Addresses()
{
    static const NS::Ref<FWIPAddressSet> set = fromRangeTexts({"224.0.0.0-239.255.255.255"});
    return set;
}

NS::Ref<FWIPAddressSet> FWIPAddressSet::multicastIPv6Addresses()
{
    static const NS::Ref<FWIPAddressSet> set = fromRangeTexts({"ff01::-ff01:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                                                               "ff02::-ff02:ffff:ffff:ffff:ffff:ffff:ffff:ffff"});
    return set;
}

NS::Ref<FWIPAddressSet> FWIPAddressSet::multicastAddresses()
{
    static const NS::Ref<FWIPAddressSet> set = [] {
        auto all = NS::make<FWMutableIPAddressSet>();
        all->addAddressesFromSet(multicastIPv4Addresses().get());
        all->addAddressesFromSet(multicastIPv6Addresses().get());
        return std::static_pointer_cast<FWIPAddressSet>(all->copy());
    }();
    return set;
}

NS::Ref<FWIPAddressSet> FWIPAddressSet::bonjourAddresses()
{
    static const NS::Ref<FWIPAddressSet> set =
        fromRangeTexts({"169.254.0.0-169.254.255.255", "fe80::-febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff"});
    return set;
}

NS::Ref<FWIPAddressSet> FWIPAddressSet::loopbackAddresses()
{
    static const NS::Ref<FWIPAddressSet> set = addressSetFromDisplayString(QStringLiteral("127.0.0.1, ::1"));
    return set;
}

NS::Ref<FWIPAddressSet> FWIPAddressSet::zeroAddresses()
{
    static const NS::Ref<FWIPAddressSet> set = fromRangeTexts({"0.0.0.0", "::"});
    return set;
}

NS::Ref<FWIPAddressSet> FWIPAddressSet::loopbackAddressesAndZeroAddresses()
{
    static const NS::Ref<FWIPAddressSet> set = [] {
        auto all = std::static_pointer_cast<FWMutableIPAddressSet>(loopbackAddresses()->mutableCopy());
        all->addAddressesFromSet(zeroAddresses().get());
        return std::static_pointer_cast<FWIPAddressSet>(all->copy());
    }();
    return set;
}

NS::Ref<FWIPAddressSet> FWIPAddressSet::anyAddressesWithoutLoopbackAndZeroAddresses()
{
    static const NS::Ref<FWIPAddressSet> set = [] {
        auto all = NS::make<FWMutableIPAddressSet>();
        all->addAddressesInRange(FWIPAddressRange::fullIPv4AddressRange());
        all->addAddressesInRange(FWIPAddressRange::fullIPv6AddressRange());
        all->removeAddressesInSet(loopbackAddressesAndZeroAddresses().get());
        return std::static_pointer_cast<FWIPAddressSet>(all->copy());
    }();
    return set;
}

// --- Queries ------------------------------------------------------------------------------------------------

double FWIPAddressSet::numberOfAddresses() const
{
    const double cached = m_numberOfAddresses.load(std::memory_order_relaxed);
    if (cached >= 0)
        return cached;
    double small = 0, large = 0;
    for (const auto& range : m_ranges) {
        const double n = range->numberOfAddresses();
        (n < kLargeRange ? small : large) += n;
    }
    const double total = large + small;
    m_numberOfAddresses.store(total, std::memory_order_relaxed);
    return total;
}

QString FWIPAddressSet::displayString() const
{
    QStringList parts;
    parts.reserve(m_ranges.size());
    for (const auto& range : m_ranges)
        parts.append(range->displayString());
    return parts.join(QStringLiteral(", "));
}

QString FWIPAddressSet::description() const
{
    return QStringLiteral("<%1:0x%2 ranges:%3>")
        .arg(className())
        .arg(quintptr(this), 0, 16)
        .arg(displayString());
}

bool FWIPAddressSet::containsAddress(const FWIPAddress* address) const
{
    // The list is sorted and disjoint, so only the range starting at or just before the address can hold
    // it: a binary search gives the same answer as a scan, in logarithmic time.
    if (!address || m_ranges.isEmpty())
        return false;
    qsizetype position = 0;
    if (_binarySearchForAddress(address, &position))
        return true;
    return position > 0 && m_ranges[position - 1]->containsAddress(address);
}

bool FWIPAddressSet::isEqualToSet(const FWIPAddressSet* other) const
{
    if (other == this)
        return true;
    if (!other || other->m_ranges.size() != m_ranges.size())
        return false;
    for (qsizetype i = 0; i < m_ranges.size(); ++i)
        if (!m_ranges[i]->isEqualToRange(other->m_ranges[i].get()))
            return false;
    return true;
}

bool FWIPAddressSet::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    if (!other || !other->isKindOfClass(FWIPAddressSet::classInfo()))
        return false;
    return isEqualToSet(static_cast<const FWIPAddressSet*>(other));
}

size_t FWIPAddressSet::hash() const
{
    uint64_t h = 0;
    for (const auto& range : m_ranges) {
        h += range->hash();
        h ^= h << 8;
    }
    return size_t(h);
}

void FWIPAddressSet::_setAddressRanges(const RangeList& ranges)
{
    m_ranges = ranges;
    resetCount();
}

NS::ObjectRef FWIPAddressSet::copy() const
{
    if (isMemberOfClass(FWIPAddressSet::classInfo()))
        return std::const_pointer_cast<NS::Object>(self());
    auto set = NS::make<FWIPAddressSet>();
    set->_setAddressRanges(m_ranges);
    return set;
}

NS::ObjectRef FWIPAddressSet::mutableCopy() const
{
    auto set = NS::make<FWMutableIPAddressSet>();
    set->_setAddressRanges(m_ranges);
    return set;
}

// --- The normalizing operations ---------------------------------------------------------------------------

bool FWIPAddressSet::_binarySearchForAddress(const FWIPAddress* address, qsizetype* position) const
{
    qsizetype lo = 0, hi = m_ranges.size();
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        const NS::ComparisonResult order = address->compare(m_ranges[mid]->firstAddress().get());
        if (order == NS::OrderedAscending) {
            hi = mid;
        } else if (order == NS::OrderedSame) {
            *position = mid;
            return true;
        } else {
            lo = mid + 1;
        }
    }
    *position = lo;
    return false;
}

NS::Range FWIPAddressSet::_findRangesIntersectingWithRange(const FWIPAddressRange* range, qsizetype index,
                                                           bool considerAdjacent) const
{
    const qsizetype count = m_ranges.size();
    qsizetype j = index > 0 ? index - 1 : 0;
    quint64 location = quint64(NS::NotFound);
    quint64 length = 0;
    if (j >= count)
        return NS::makeRange(location, 0);
    for (; j < count; ++j) {
        const FWIPAddressRange* other = m_ranges[j].get();
        if (other->family() != range->family()) {
            // Families never interleave in the sorted list: past the index, a range of the other family
            // means no range of this one follows.
            if (j >= index)
                break;
            continue;
        }
        if (range->intersectsRange(other) || (considerAdjacent && range->isAdjacentToRange(other))) {
            if (location == quint64(NS::NotFound))
                location = quint64(j);
            ++length;
        } else if (j >= index) {
            break;
        }
    }
    return NS::makeRange(location, length);
}

bool FWIPAddressSet::addRange(const NS::Ref<FWIPAddressRange>& range)
{
    if (!range)
        return false;
    if (m_ranges.isEmpty()) {
        m_ranges.append(range);
        resetCount();
        return true;
    }
    qsizetype position = 0;
    _binarySearchForAddress(range->firstAddress().get(), &position);
    const NS::Range touching = _findRangesIntersectingWithRange(range.get(), position, true);
    if (touching.location == quint64(NS::NotFound)) {
        m_ranges.insert(position, range);
    } else {
        const qsizetype location = qsizetype(touching.location);
        if (touching.length == 1 && range->isSubrangeOfRange(m_ranges[location].get()))
            return false;
        NS::Ref<FWIPAddressRange> merged = range;
        for (quint64 i = 0; i < touching.length; ++i) {
            merged = merged->unionRange(m_ranges[location].get());
            m_ranges.removeAt(location);
        }
        m_ranges.insert(location, merged);
    }
    resetCount();
    return true;
}

void FWIPAddressSet::_adjustRangesAtIndex(qsizetype index, const FWIPAddressRange* range)
{
    if (index < 0 || index >= m_ranges.size())
        return;
    const NS::Ref<FWIPAddressRange> existing = m_ranges[index];
    if (existing->family() != range->family() || !existing->intersectsRange(range))
        return;
    if (range->isExcludingSubrangeOfRange(existing.get())) {
        m_ranges[index] = FWIPAddressRange::rangeWithFirstAddress(existing->firstAddress(),
                                                                  range->firstAddress()->previousAddress());
        m_ranges.insert(index + 1, FWIPAddressRange::rangeWithFirstAddress(range->lastAddress()->nextAddress(),
                                                                           existing->lastAddress()));
        return;
    }
    NS::Ref<FWIPAddressRange> rest = existing->rangeBySubtractingRange(range);
    if (rest)
        m_ranges[index] = rest;
    else
        m_ranges.removeAt(index);
}

void FWIPAddressSet::removeRange(const FWIPAddressRange* range)
{
    if (!range || m_ranges.isEmpty())
        return;
    qsizetype p1 = 0, p2 = 0;
    _binarySearchForAddress(range->firstAddress().get(), &p1);
    const bool found = _binarySearchForAddress(range->lastAddress().get(), &p2);
    if (p1 > 0)
        _adjustRangesAtIndex(p1 - 1, range);
    if (p2 == p1) {
        _adjustRangesAtIndex(p1, range);
    } else {
        const qsizetype e = found ? p2 : p2 - 1;
        _adjustRangesAtIndex(e, range);
        m_ranges.remove(p1, e - p1); // every one of them lies wholly inside the removed range
    }
    resetCount();
}

bool FWMutableIPAddressSet::addAddress(const NS::Ref<FWIPAddress>& address)
{
    if (!address || containsAddress(address.get()))
        return false;
    return addRange(FWIPAddressRange::rangeWithAddress(address));
}

bool FWMutableIPAddressSet::addAddressesFromSet(const FWIPAddressSet* set)
{
    if (!set)
        return false;
    bool added = false;
    const RangeList ranges = set->addressRanges(); // the set may be the receiver itself
    for (const auto& range : ranges)
        added = addRange(range) || added;
    return added;
}

void FWMutableIPAddressSet::removeAddress(const NS::Ref<FWIPAddress>& address)
{
    if (address)
        removeRange(FWIPAddressRange::rangeWithAddress(address).get());
}

void FWMutableIPAddressSet::removeAddressesInSet(const FWIPAddressSet* set)
{
    if (!set)
        return;
    const RangeList ranges = set->addressRanges();
    for (const auto& range : ranges)
        removeRange(range.get());
}

// --- Coding -------------------------------------------------------------------------------------------------

void FWIPAddressSet::encodeWithCoder(NS::Coder& coder) const
{
    QVariantList list;
    list.reserve(m_ranges.size());
    for (const auto& range : m_ranges)
        list.append(NS::wrap(range));
    if (coder.allowsKeyedCoding())
        coder.encodeObject(QVariant(list), QStringLiteral("ranges"));
    else
        coder.encodeObject(QVariant(list));
}

bool FWIPAddressSet::initWithCoder(NS::Coder& coder)
{
    const QVariant value =
        coder.allowsKeyedCoding() ? coder.decodeObject(QStringLiteral("ranges")) : coder.decodeObject();
    RangeList ranges;
    bool normalized = true;
    if (value.isValid() && !value.isNull()) {
        if (value.typeId() != QMetaType::QVariantList)
            FWCoding::raiseBadArchive(QStringLiteral("FWIPAddressSet: ranges is not an array"));
        const QVariantList list = value.toList();
        ranges.reserve(list.size());
        for (const QVariant& item : list) {
            NS::Ref<FWIPAddressRange> range = FWCoding::toObject<FWIPAddressRange>(item, "ranges");
            if (!range)
                FWCoding::raiseBadArchive(QStringLiteral("FWIPAddressSet: nil range"));
            // The list is kept as stored when it is normalized: sorted, no two ranges of one family touching.
            if (!ranges.isEmpty()) {
                const FWIPAddressRange* previous = ranges.last().get();
                if (previous->compare(range.get()) != NS::OrderedAscending
                    || (previous->family() == range->family()
                        && (previous->intersectsRange(range.get()) || previous->isAdjacentToRange(range.get()))))
                    normalized = false;
            }
            ranges.append(range);
        }
    }
    if (normalized) {
        _setAddressRanges(ranges);
        return true;
    }
    // Look-ups search the list by halves and the set operations merge neighbours, so a list out of order or
    // with overlapping ranges is normalized (the same addresses, sorted and merged) rather than kept.
    FWCoding::logLine(QStringLiteral("FWIPAddressSet initWithCoder: %1 stored ranges not sorted and disjoint, "
                                     "normalized").arg(ranges.size()));
    m_ranges.clear();
    for (const NS::Ref<FWIPAddressRange>& range : ranges)
        addRange(range);
    resetCount();
    return true;
}
