// Text layout of attributed text (mixed fonts, colours, paragraphs that wrap) in a 600-point container:
// 10 KB and 100 KB laid out from scratch. Target: the 100 KB layout costs at most 12 times the 10 KB one
// (layout grows linearly with the text); the ratio is reported by BM_LayoutRatio100To10, measured in one run.

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/LayoutManager.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextContainer.h"
#include "appkit/TextStorage.h"

#include <benchmark/benchmark.h>
#include <chrono>

namespace {

NS::Ref<NS::TextStorage> makeText(int kilobytes)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    NS::Application::sharedApplication();
    const QVariantMap styles[] = {
        {{NS::FontAttributeName, NS::wrap(NS::Font::fontWithName(QStringLiteral("Helvetica"), 12))}},
        {{NS::FontAttributeName, NS::wrap(NS::Font::fontWithName(QStringLiteral("Helvetica-Bold"), 14))},
         {NS::ForegroundColorAttributeName, NS::wrap(NS::Color::blueColor())}},
        {{NS::FontAttributeName, NS::wrap(NS::Font::fontWithName(QStringLiteral("Courier"), 11))}},
    };
    const QString words[] = {QStringLiteral("connection "), QStringLiteral("rule "), QStringLiteral("allowed "),
                             QStringLiteral("192.168.1.20 "), QStringLiteral("port 443 ")};
    auto storage = NS::make<NS::TextStorage>();
    storage->beginEditing();
    const qsizetype target = qsizetype(kilobytes) * 1024 / 2; // UTF-16 units of 2 bytes
    int i = 0;
    while (storage->length() < quint64(target)) {
        QString chunk = words[i % 5];
        if (i % 40 == 39)
            chunk += u'\n';
        storage->appendAttributedString(NS::AttributedString(chunk, styles[i % 3]));
        ++i;
    }
    storage->endEditing();
    return storage;
}

struct System {
    explicit System(int kilobytes) : storage(makeText(kilobytes))
    {
        layout = NS::make<NS::LayoutManager>();
        container = NS::make<NS::TextContainer>(NS::makeSize(600, NS::TextContainer::unlimited));
        storage->addLayoutManager(layout);
        layout->addTextContainer(container);
    }
    // Forces a layout from scratch.
    double layOut()
    {
        container->setContainerSize(NS::makeSize(container->containerSize().width == 600 ? 601 : 600, NS::TextContainer::unlimited));
        layout->ensureLayoutForTextContainer(container.get());
        return NS::NSMaxY(layout->usedRectForTextContainer(container.get()));
    }
    NS::Ref<NS::TextStorage> storage;
    NS::Ref<NS::LayoutManager> layout;
    NS::Ref<NS::TextContainer> container;
};

void BM_Layout(benchmark::State& state)
{
    System s(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(s.layOut());
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1024);
}
BENCHMARK(BM_Layout)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// Both sizes timed in the same run; the counter is the ratio (target ≤ 12).
void BM_LayoutRatio100To10(benchmark::State& state)
{
    System small(10), large(100);
    using Clock = std::chrono::steady_clock;
    double smallTime = 0, largeTime = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(small.layOut());
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(large.layOut());
        auto t2 = Clock::now();
        smallTime += std::chrono::duration<double>(t1 - t0).count();
        largeTime += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = smallTime > 0 ? largeTime / smallTime : 0;
}
BENCHMARK(BM_LayoutRatio100To10)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
