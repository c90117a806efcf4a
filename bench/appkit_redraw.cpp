// Full redraw of a window holding 1,000 views (each fills and frames itself), into the window's backing
// store; and a redraw of one dirty view among them.

#include "appkit/Application.h"
#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"
#include "appkit/View.h"
#include "appkit/Window.h"

#include <benchmark/benchmark.h>
#include <QByteArray>

namespace {

class Cell : public NS::View {
public:
    Cell(const NS::Rect& frame, double shade) : NS::View(frame), m_color(NS::Color::colorWithCalibratedWhite(shade, 1)) {}
    void drawRect(const NS::Rect&) override
    {
        m_color->set();
        NS::NSRectFill(bounds());
        NS::Color::darkGrayColor()->set();
        NS::NSFrameRect(bounds());
    }

private:
    NS::Ref<NS::Color> m_color;
};

struct Scene {
    Scene()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        NS::Application::sharedApplication();
        window = NS::make<NS::Window>(NS::makeRect(0, 0, 800, 500), NS::WindowStyleMaskTitled);
        // 40 columns × 25 rows of 20 × 20 views.
        for (int i = 0; i < 1000; ++i) {
            auto v = NS::make<Cell>(NS::makeRect((i % 40) * 20, (i / 40) * 20, 20, 20), (i % 7) / 7.0);
            window->contentView()->addSubview(v);
            views.push_back(v);
        }
        window->display();
    }
    NS::Ref<NS::Window> window;
    std::vector<NS::Ref<NS::View>> views;
};

Scene& scene()
{
    static Scene s;
    return s;
}

void BM_FullRedraw1000Views(benchmark::State& state)
{
    auto& s = scene();
    for (auto _ : state)
        s.window->display();
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FullRedraw1000Views)->Unit(benchmark::kMillisecond);

void BM_RedrawOneDirtyView(benchmark::State& state)
{
    auto& s = scene();
    for (auto _ : state) {
        s.views[517]->setNeedsDisplay(true);
        s.window->displayIfNeeded();
    }
}
BENCHMARK(BM_RedrawOneDirtyView)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
