#pragma once
// A set of addresses of both families, held as a list of disjoint, non-adjacent ranges sorted by their first
// address (so every IPv4 range comes before every IPv6 range). FWIPAddressSet is immutable once handed out;
// FWMutableIPAddressSet adds and removes addresses while keeping the list normalized. The well-known sets are
// built once per process (thread-safe) and shared.

#include "FWIPAddressRange.h"
#include "foundation/Range.h"

#include <QList>
#include <atomic>

class FWMutableIPAddressSet;

class FWIPAddressSet : public FWDistributedObject {
    NS_OBJECT(FWIPAddressSet, FWDistributedObject)
public:
    using RangeList = QList<NS::Ref<FWIPAddressRange>>;

    FWIPAddressSet() = default;

    static NS::Ref<FWIPAddressSet> addressSet();
    static NS::Ref<FWIPAddressSet> addressSetWithAddressesInRange(const NS::Ref<FWIPAddressRange>& range);
    static NS::Ref<FWIPAddressSet> addressSetWithAddress(const NS::Ref<FWIPAddress>& address);
    // A comma-separated list of ranges in any notation of FWIPAddressRange; overlapping and adjacent items
    // merge. nil with error code 4 for an empty text, or the failing item's error (code 3).
    static NS::Ref<FWIPAddressSet> addressSetFromDisplayString(const QString& text, NS::Ref<FWError>* error = nullptr);

    // The well-known sets, one shared immutable instance each.
    static NS::Ref<FWIPAddressSet> multicastAddresses();
    static NS::Ref<FWIPAddressSet> multicastIPv4Addresses();
    static NS::Ref<FWIPAddressSet> multicastIPv6Addresses();
    static NS::Ref<FWIPAddressSet> bonjourAddresses();
    static NS::Ref<FWIPAddressSet> loopbackAddresses();
    static NS::Ref<FWIPAddressSet> zeroAddresses();
    static NS::Ref<FWIPAddressSet> loopbackAddressesAndZeroAddresses();
    static NS::Ref<FWIPAddressSet> anyAddressesWithoutLoopbackAndZeroAddresses();

    const RangeList& addressRanges() const { return m_ranges; }
    // The number of addresses, cached. Ranges of fewer than 2^50 addresses are summed apart from larger ones
    // so that their exact counts are not lost in the rounding of huge IPv6 counts.
    double numberOfAddresses() const;
    QString displayString() const; // the ranges joined by ", "
    QString description() const override;

    bool containsAddress(const FWIPAddress* address) const;
    bool isEqualToSet(const FWIPAddressSet* other) const;
    bool isEqual(const NS::Object* other) const override; // any kind of address set, mutable or not
    size_t hash() const override;

    // Replaces the range list (the ranges themselves are shared) and resets the cached count. The list must
    // already be normalized (sorted, no two ranges of one family touching).
    void _setAddressRanges(const RangeList& ranges);

    NS::ObjectRef copy() const override;        // an immutable set answers itself
    NS::ObjectRef mutableCopy() const override; // always a new FWMutableIPAddressSet

    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

protected:
    // The normalizing operations, public in FWMutableIPAddressSet; the class methods build through them.
    bool addRange(const NS::Ref<FWIPAddressRange>& range);
    void removeRange(const FWIPAddressRange* range);
    // Position of the address among the first addresses (binary search): true with the index of a range
    // starting exactly there, else false with the insertion index.
    bool _binarySearchForAddress(const FWIPAddress* address, qsizetype* position) const;
    // The consecutive ranges of the range's family that intersect it (or touch it, with considerAdjacent),
    // walking from index - 1; location NotFound when none.
    NS::Range _findRangesIntersectingWithRange(const FWIPAddressRange* range, qsizetype index,
                                               bool considerAdjacent) const;
    void _adjustRangesAtIndex(qsizetype index, const FWIPAddressRange* range);
    void resetCount() { m_numberOfAddresses.store(-1, std::memory_order_relaxed); }

    template <class T> static NS::Ref<T> fromDisplayString(const QString& text, NS::Ref<FWError>* error);
    template <class T> static NS::Ref<T> withRanges(const RangeList& ranges);

    RangeList m_ranges;

private:
    mutable std::atomic<double> m_numberOfAddresses{-1};
};

class FWMutableIPAddressSet : public FWIPAddressSet {
    NS_OBJECT(FWMutableIPAddressSet, FWIPAddressSet)
public:
    FWMutableIPAddressSet() = default;

    static NS::Ref<FWMutableIPAddressSet> addressSet();
    static NS::Ref<FWMutableIPAddressSet> addressSetWithAddressesInRange(const NS::Ref<FWIPAddressRange>& range);
    static NS::Ref<FWMutableIPAddressSet> addressSetWithAddress(const NS::Ref<FWIPAddress>& address);
    static NS::Ref<FWMutableIPAddressSet> addressSetFromDisplayString(const QString& text,
                                                                      NS::Ref<FWError>* error = nullptr);

    // false when the address (range) was already wholly contained.
    bool addAddress(const NS::Ref<FWIPAddress>& address);
    bool addAddressesInRange(const NS::Ref<FWIPAddressRange>& range) { return addRange(range); }
    // true when any range of the other set added something.
    bool addAddressesFromSet(const FWIPAddressSet* set);
    void removeAddress(const NS::Ref<FWIPAddress>& address);
    void removeAddressesInRange(const FWIPAddressRange* range) { removeRange(range); }
    void removeAddressesInSet(const FWIPAddressSet* set);

    using FWIPAddressSet::_adjustRangesAtIndex;
    using FWIPAddressSet::_binarySearchForAddress;
    using FWIPAddressSet::_findRangesIntersectingWithRange;
};
