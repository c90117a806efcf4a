// The DNS sniffer's work per batch of captured answers: parsing alone, and parsing plus entering the records
// into the name cache (two passes, reverse indexes, alias chains), for 1,000 and 10,000 answers (each a
// CNAME to an edge server and its two addresses, as a CDN answer looks). Answers are held back by the kernel until this is done.
//
// Targets, as ratios within one run:
// - parse and enter 10,000 answers costs at most 12x parse and enter 1,000 (every step is a hash access);
// - entering costs at most 8x parsing alone for the same answers.

#include "FWDDNSCache.h"
#include "FWDDNSMessage.h"

#include "../daemon/tests/DNSTestMessages.h"

#include "foundation/Clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

std::vector<QByteArray> makeAnswers(long count)
{
    std::vector<QByteArray> answers;
    answers.reserve(size_t(count));
    for (long i = 0; i < count; ++i) {
        const QString asked = QString("host%1.site%2.example").arg(i).arg(i % 97);
        // Twenty names per edge server whatever the count: each address lists about twenty names, as a busy
        // CDN edge does. (Entering an alias moves it to the end of every address list of its edge, so the
        // cost per answer grows with the names per address, not with the size of the cache.)
        const QString edge = QString("edge%1.cdn.example.net").arg(i % std::max(1L, count / 20));
        answers.push_back(dnstest::Message(uint16_t(i), true)
                              .question(asked)
                              .cname(asked, edge)
                              .a(edge, QString("10.%1.%2.%3").arg(i >> 16 & 255).arg(i >> 8 & 255).arg(i & 255))
                              .aaaa(edge, QString("2001:db8::%1").arg(i, 0, 16))
                              .bytes());
    }
    return answers;
}

void BM_ParseAnswers(benchmark::State& state)
{
    const auto answers = makeAnswers(state.range(0));
    for (auto _ : state) {
        for (const QByteArray& a : answers) {
            FWDDNSMessage m;
            benchmark::DoNotOptimize(
                FWDParseDNSMessage(reinterpret_cast<const uint8_t*>(a.constData()), size_t(a.size()), &m));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ParseAndEnterAnswers(benchmark::State& state)
{
    const auto answers = makeAnswers(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto cache = NS::make<FWDDNSCache>();
        state.ResumeTiming();
        for (const QByteArray& a : answers) {
            FWDDNSMessage m;
            FWDParseDNSMessage(reinterpret_cast<const uint8_t*>(a.constData()), size_t(a.size()), &m);
            for (qsizetype i = m.addresses.size() - 1; i >= 0; --i)
                cache->addName(m.addresses[i].first, m.addresses[i].second);
            for (qsizetype i = m.aliases.size() - 1; i >= 0; --i)
                cache->addAlias(m.aliases[i].first, m.aliases[i].second);
        }
        cache->sendUpdateNotification();
        state.PauseTiming();
        cache.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ParseAnswers)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndEnterAnswers)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
