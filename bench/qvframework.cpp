// Costs of the utility framework's hot paths: search-as-you-type over a long list, recording many changes of
// one run-loop pass in a model-object context, and reverse key-code look-ups with and without the cache.

#include "QVAbbreviationFilter.h"
#include "QVKeyCodeTranslator.h"
#include "QVModelObject.h"
#include "QVModelObjectContext.h"
#include "foundation/Clock.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/RunLoop.h"

#include <benchmark/benchmark.h>

namespace {

class BenchRule : public QVModelObject {
    NS_OBJECT(BenchRule, QVModelObject)
public:
    void initWithModelObjectIdentifier(const QVariant& identifier) override { m_identifier = identifier; }
    QVariant modelObjectIdentifier() const override { return m_identifier; }
    QStringList propertyKeys() const override { return {"name", "enabled"}; }
    QString name() const { return m_name; }
    void setName(const QString& name) { setAndNotify("name", m_name, name); }
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { setAndNotify("enabled", m_enabled, enabled); }

private:
    QVariant m_identifier;
    QString m_name;
    bool m_enabled = false;
};
NS_DEFINE_CLASS(BenchRule, 0)
NS_PROPERTIES(BenchRule, NS::attribute("name", &BenchRule::name, &BenchRule::setName),
              NS::attribute("enabled", &BenchRule::enabled, &BenchRule::setEnabled))

class BenchStore : public QVModelObjectStore {
public:
    Objects objects;
    Objects readObjectsFromStore() override { return objects; }
};

void BM_AbbreviationFilter(benchmark::State& state)
{
    QVariantList names;
    for (int i = 0; i < state.range(0); ++i)
        names.append(QStringLiteral("rule number %1 for host example-%2.org").arg(i).arg(i % 97));
    for (auto _ : state)
        benchmark::DoNotOptimize(QVAbbreviationFilter::filteredArrayUsingAbbreviation(names, "rnhex"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AbbreviationFilter)->Arg(1000)->Arg(10000);

void BM_ContextUpdatesInOnePass(benchmark::State& state)
{
    NS::Clock::useVirtualTime(1000.0);
    BenchStore store;
    for (int i = 0; i < state.range(0); ++i) {
        auto rule = NS::make<BenchRule>();
        rule->initWithModelObjectIdentifier(i);
        rule->setName(QStringLiteral("rule %1").arg(i));
        store.objects.append(rule);
    }
    auto context = QVModelObjectContext::contextWithObjectStore(&store);
    context->undoManager()->setGroupsByEvent(false);
    context->undoManager()->disableUndoRegistration();
    bool value = false;
    for (auto _ : state) {
        value = !value;
        for (const auto& object : store.objects)
            std::static_pointer_cast<BenchRule>(object)->setEnabled(value);
        context->processPendingChanges();
        context->save();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    context.reset();
    NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
}
BENCHMARK(BM_ContextUpdatesInOnePass)->Arg(100)->Arg(1000);

void BM_KeyCodeForCharacter(benchmark::State& state)
{
    // The translator of the current layout (the US one here), so that an uncached look-up really searches
    // the key codes; "/" is key code 44, a third of the way through them.
    QVTISKeyCodeTranslator translator;
    if (translator.keyCodeForCharacter("/", 0) != 44) {
        state.SkipWithError("the translator has no keyboard layout");
        return;
    }
    const bool cached = state.range(0) != 0;
    for (auto _ : state) {
        if (!cached)
            translator.selectedKeyboardInputSourceDidChange();
        benchmark::DoNotOptimize(translator.keyCodeForCharacter("/", 0));
    }
}
BENCHMARK(BM_KeyCodeForCharacter)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
