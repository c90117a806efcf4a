// Searching the networks window's list while the user types, over 5,000 network triggers. Each keystroke
// parses the whole field again and filters every trigger by name, profile and localized type, without
// regard to case and diacritics; the triggers' folded texts are kept between keystrokes (they are dropped
// when triggers or profiles change).
//   BM_SearchPerKeystroke       one keystroke of the typed query "office zür" (the prefixes in turn)
//   BM_BareScanPerKeystroke     the same keystrokes as a bare case-insensitive scan of the 5,000 display
//                               names alone (QString::contains), with nothing parsed, folded or looked up
//   BM_SearchToBareScanRatio    both in one run: "ratio" is search time per keystroke over bare-scan time
//                               (goal: at most 3), "meets_goal" 1 or 0
//   BM_FirstKeystrokeAfterChange  a keystroke right after the folded texts were dropped (they are built again)

#include "FWCNetworkTriggerSearch.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr int TriggerCount = 5000;

struct Corpus {
    Corpus()
    {
        const QString words[] = {QStringLiteral("Office"), QStringLiteral("Café"), QStringLiteral("Home"),
                                 QStringLiteral("Zürich"), QStringLiteral("Airport"), QStringLiteral("Library"),
                                 QStringLiteral("Hotel Müller"), QStringLiteral("Garage"), QStringLiteral("Señora"),
                                 QStringLiteral("Lab")};
        const QString interfaces[] = {QStringLiteral("Wi-Fi"), QStringLiteral("Ethernet"), QStringLiteral("VPN"),
                                      QStringLiteral("Bluetooth")};
        QList<NS::Ref<FWCProfile>> profiles;
        for (int i = 0; i < 20; ++i) {
            auto profile = NS::make<FWCCoreProfileProxy>();
            profile->initWithModelObjectIdentifier(QVariant());
            profile->setName(words[i % 10] + QStringLiteral(" profile %1").arg(i));
            profiles << profile;
        }
        for (int i = 0; i < TriggerCount; ++i) {
            auto core = NS::make<FWNetworkTrigger>();
            if (i % 3 != 0)
                core->setCustomName(words[i % 10] + u' ' + words[(i / 10) % 10] + QStringLiteral(" %1").arg(i));
            core->setNetworkSignature(FWNetworkSignature::initWithRouterMAC(
                QStringLiteral("0:1b:63:%1").arg(i % 256, 0, 16), nullptr, nullptr, QString(), QStringLiteral("en0"),
                QStringLiteral("net-%1").arg(i), QString(), interfaces[i % 4]));
            auto trigger = NS::make<FWCCoreNetworkTriggerProxy>();
            trigger->initWithCoreModelObject(core);
            trigger->setSwitchingProfile(i % 5 == 0 ? nullptr : profiles[i % 20], true);
            triggers << trigger;
            names << trigger->displayName();
        }
        const QString query = QStringLiteral("office zür");
        for (qsizetype n = 1; n <= query.size(); ++n)
            keystrokes << query.left(n);
    }
    QList<NS::Ref<FWCNetworkTrigger>> triggers;
    QStringList names;
    QStringList keystrokes;
};

const Corpus& corpus()
{
    static const Corpus c;
    return c;
}

qsizetype searchOnce(const FWCNetworkTriggerSearch& search, const QString& text)
{
    return search.filter(corpus().triggers, search.wordsForString(text)).size();
}

qsizetype bareScanOnce(const QString& text)
{
    qsizetype found = 0;
    for (const QString& name : corpus().names)
        found += name.contains(text, Qt::CaseInsensitive) ? 1 : 0;
    return found;
}

void BM_SearchPerKeystroke(benchmark::State& state)
{
    FWCNetworkTriggerSearch search;
    searchOnce(search, QStringLiteral("x")); // the folded texts, as after the first keystroke
    qsizetype i = 0;
    for (auto _ : state) {
        const QString& text = corpus().keystrokes[i++ % corpus().keystrokes.size()];
        benchmark::DoNotOptimize(searchOnce(search, text));
    }
    state.counters["triggers"] = TriggerCount;
}
BENCHMARK(BM_SearchPerKeystroke)->Unit(benchmark::kMicrosecond);

void BM_BareScanPerKeystroke(benchmark::State& state)
{
    qsizetype i = 0;
    for (auto _ : state) {
        const QString& text = corpus().keystrokes[i++ % corpus().keystrokes.size()];
        benchmark::DoNotOptimize(bareScanOnce(text));
    }
    state.counters["names"] = TriggerCount;
}
BENCHMARK(BM_BareScanPerKeystroke)->Unit(benchmark::kMicrosecond);

void BM_SearchToBareScanRatio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    FWCNetworkTriggerSearch search;
    searchOnce(search, QStringLiteral("x"));
    double searchSeconds = 0, bareSeconds = 0;
    qsizetype keystrokes = 0;
    for (auto _ : state) {
        for (const QString& text : corpus().keystrokes) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(searchOnce(search, text));
            const auto t1 = Clock::now();
            benchmark::DoNotOptimize(bareScanOnce(text));
            const auto t2 = Clock::now();
            searchSeconds += std::chrono::duration<double>(t1 - t0).count();
            bareSeconds += std::chrono::duration<double>(t2 - t1).count();
            ++keystrokes;
        }
    }
    const double ratio = bareSeconds > 0 ? searchSeconds / bareSeconds : 0;
    state.counters["search_us_per_keystroke"] = keystrokes ? searchSeconds / double(keystrokes) * 1e6 : 0;
    state.counters["bare_us_per_keystroke"] = keystrokes ? bareSeconds / double(keystrokes) * 1e6 : 0;
    state.counters["ratio"] = ratio;
    state.counters["meets_goal"] = ratio <= 3.0 ? 1 : 0;
}
BENCHMARK(BM_SearchToBareScanRatio)->Unit(benchmark::kMillisecond);

void BM_FirstKeystrokeAfterChange(benchmark::State& state)
{
    FWCNetworkTriggerSearch search;
    for (auto _ : state) {
        search.invalidate();
        benchmark::DoNotOptimize(searchOnce(search, QStringLiteral("o")));
    }
}
BENCHMARK(BM_FirstKeystrokeAfterChange)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
