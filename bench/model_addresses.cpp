// Membership of an address in an address set of 100,000 disjoint ranges, IPv4 and IPv6: the look-up that
// decides whether a destination belongs to a rule's address list.

#include "FWIPAddressSet.h"
#include "FWIPv4Address.h"
#include "FWIPv6Address.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

constexpr int kRanges = 100000;

// Ranges of 8 addresses every 32 addresses, so that a random probe falls inside a range a quarter of the time.
NS::Ref<FWIPAddressSet> makeSet(bool ipv6)
{
    FWIPAddressSet::RangeList ranges;
    ranges.reserve(kRanges);
    for (int i = 0; i < kRanges; ++i) {
        const uint64_t first = 0x0A000000ull + uint64_t(i) * 32;
        NS::Ref<FWIPAddress> a, b;
        if (ipv6) {
            const FWUInt128 base = FWUInt128(0x20010db8ull) << 96;
            a = NS::make<detail::FWIPv6Address>(base + first);
            b = NS::make<detail::FWIPv6Address>(base + first + 7);
        } else {
            a = NS::make<detail::FWIPv4Address>(uint32_t(first));
            b = NS::make<detail::FWIPv4Address>(uint32_t(first + 7));
        }
        ranges.append(FWIPAddressRange::rangeWithFirstAddress(a, b));
    }
    // Already sorted and disjoint: hand the list over as it is.
    auto set = NS::make<FWIPAddressSet>();
    set->_setAddressRanges(ranges);
    return set;
}

std::vector<NS::Ref<FWIPAddress>> probes(bool ipv6)
{
    std::mt19937_64 random(42);
    std::vector<NS::Ref<FWIPAddress>> out;
    for (int i = 0; i < 1024; ++i) {
        const uint64_t value = 0x0A000000ull + random() % (uint64_t(kRanges) * 32);
        if (ipv6)
            out.push_back(NS::make<detail::FWIPv6Address>((FWUInt128(0x20010db8ull) << 96) + value));
        else
            out.push_back(NS::make<detail::FWIPv4Address>(uint32_t(value)));
    }
    return out;
}

void containsAddress(benchmark::State& state, bool ipv6)
{
    const auto set = makeSet(ipv6);
    const auto addresses = probes(ipv6);
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        hits += set->containsAddress(addresses[i++ % addresses.size()].get());
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ContainsAddressIPv4(benchmark::State& state) { containsAddress(state, false); }
void BM_ContainsAddressIPv6(benchmark::State& state) { containsAddress(state, true); }

// Building the same set through the normalizing add operation, in random order.
void BM_AddRangesIPv4(benchmark::State& state)
{
    const auto source = makeSet(false);
    std::vector<NS::Ref<FWIPAddressRange>> ranges(source->addressRanges().begin(), source->addressRanges().end());
    std::shuffle(ranges.begin(), ranges.end(), std::mt19937(7));
    for (auto _ : state) {
        auto set = FWMutableIPAddressSet::addressSet();
        for (const auto& r : ranges)
            set->addAddressesInRange(r);
        benchmark::DoNotOptimize(set);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRanges);
}

} // namespace

BENCHMARK(BM_ContainsAddressIPv4);
BENCHMARK(BM_ContainsAddressIPv6);
BENCHMARK(BM_AddRangesIPv4)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
