// Redraw of the visible page of a cell-based table (a 400 × 300 scroll view: about 16 rows of two columns)
// whose data source holds 100 or 10,000 rows, scrolled to the middle. Only the visible rows are asked for and
// drawn, so the page costs the same whatever the row count. Target, within one run: the page of the
// 10,000-row table costs at most 1.5 times the page of the 100-row table.

#include "appkit/Application.h"
#include "appkit/ScrollView.h"
#include "appkit/TableView.h"
#include "appkit/Window.h"

#include <benchmark/benchmark.h>
#include <QByteArray>

namespace {

class Rows : public NS::Object, public NS::TableViewDataSource {
public:
    explicit Rows(long count) : m_count(count) {}
    std::optional<long> numberOfRowsInTableView(NS::TableView*) override { return m_count; }
    std::optional<QVariant> objectValueForTableColumn(NS::TableView*, NS::TableColumn* column, long row) override
    {
        if (column->identifier() == u"name")
            return QVariant(QStringLiteral("Row %1").arg(row));
        return QVariant(qlonglong(row * 7));
    }

private:
    long m_count;
};

struct Scene {
    explicit Scene(long rows)
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        NS::Application::sharedApplication();
        window = NS::make<NS::Window>(NS::makeRect(0, 0, 400, 300), NS::WindowStyleMaskTitled);
        auto scroll = NS::make<NS::ScrollView>(NS::makeRect(0, 0, 400, 300));
        scroll->setHasVerticalScroller(true);
        table = NS::make<NS::TableView>(NS::makeRect(0, 0, 385, 300));
        for (const char* id : {"name", "value"}) {
            auto c = NS::make<NS::TableColumn>(QString::fromLatin1(id));
            c->setWidth(180);
            table->addTableColumn(c);
        }
        data = NS::make<Rows>(rows);
        table->setDataSource(data);
        table->setUsesAlternatingRowBackgroundColors(true);
        scroll->setDocumentView(table);
        window->contentView()->addSubview(scroll);
        table->scrollRowToVisible(rows / 2);
        table->selectRowIndexes(NS::IndexSet(quint64(rows / 2)), false);
        window->display();
    }
    NS::Ref<NS::Window> window;
    NS::Ref<NS::TableView> table;
    NS::Ref<Rows> data;
};

void BM_TablePageRedraw(benchmark::State& state)
{
    static Scene small(100), large(10000);
    Scene& s = state.range(0) == 100 ? small : large;
    for (auto _ : state) {
        s.table->setNeedsDisplay(true);
        s.window->displayIfNeeded();
    }
    state.counters["cells"] = double(s.table->cellsDrawnInLastDraw());
}
BENCHMARK(BM_TablePageRedraw)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
