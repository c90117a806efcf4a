// Drawing the traffic graph with a full hour of data (3,601 points each way, every second a new step)
// into an offscreen image of a usual graph size, against a bare polyline through the same points drawn
// into the same image.
//
// Target, as a ratio measured in one run: the graph costs at most 3 times the bare polyline (counter
// "graph_vs_polyline"); about 1.4 on an idle machine. The graph's extra work is the bands, the ticks and
// their labels, the two gradient fills kept where the step outlines cover, and the fading of the edges.
// What made it slow before: rasterising an outline of 7,000 edges as a clip path, translucent vertical
// lines, and fresh pixel buffers on every redraw.

#include "FWMTrafficView.h"

#include "appkit/Application.h"
#include "appkit/GraphicsContext.h"
#include "foundation/Clock.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <chrono>
#include <cmath>

namespace {

constexpr int kPoints = 3601;

QByteArray hour(int direction)
{
    QByteArray data;
    for (int age = 0; age < kPoints; ++age) {
        // Changing every second, over four orders of magnitude.
        const double value = 40.0 * std::pow(10.0, 1 + 3 * std::abs(std::sin(age * 0.37 + direction)));
        FWMTrafficPoint p{double(age), value};
        data.append(reinterpret_cast<const char*>(&p), sizeof p);
    }
    return data;
}

struct Scene {
    Scene()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        NS::Application::sharedApplication();
        NS::Clock::useVirtualTime(0);
        view = NS::make<FWMTrafficView>(NS::makeRect(0, 0, 600, 200));
        view->setData({hour(0), hour(1)});
        NS::Clock::advance(1); // the vertical scale's animation has ended
        view->_setDisplayedProperAgeRange({0, kPoints}, false, false);
        view->_performAutoscaleWithAnimation(false);
        image = QImage(600, 200, QImage::Format_ARGB32_Premultiplied);
        // The polyline goes through the points as the graph maps them.
        const FWMTrafficDiagram::Mapping m = view->mapping();
        for (int d = 0; d < 2; ++d) {
            const FWMTrafficPoints pts = FWMTrafficPoints::fromBuffer(view->data()[d]);
            QPolygonF& line = lines[d];
            for (size_t i = 0; i < pts.count; ++i)
                line << QPointF(m.xForAge(pts.points[i].age), m.yForValue(pts.points[i].value, d));
        }
    }
    void drawGraph()
    {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(0, 200);
        painter.scale(1, -1);
        NS::GraphicsContext context(&painter, false);
        NS::GraphicsContext::Scope scope(&context);
        view->drawRect(view->bounds());
    }
    void drawPolyline()
    {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(0, 200);
        painter.scale(1, -1);
        painter.setPen(QPen(Qt::green, 0.5));
        painter.drawPolyline(lines[0]);
        painter.setPen(QPen(Qt::red, 0.5));
        painter.drawPolyline(lines[1]);
    }
    NS::Ref<FWMTrafficView> view;
    QImage image;
    QPolygonF lines[2];
};

Scene& scene()
{
    static Scene s;
    return s;
}

template <class F> double secondsOf(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TrafficGraphHour(benchmark::State& state)
{
    Scene& s = scene();
    if (s.view->scaling().pixelsPerByte == 0) {
        state.SkipWithError("the graph has nothing to draw");
        return;
    }
    double graph = 0, polyline = 0;
    for (auto _ : state) {
        graph += secondsOf([&] { s.drawGraph(); });
        polyline += secondsOf([&] { s.drawPolyline(); });
    }
    state.counters["graph_ms"] = graph / state.iterations() * 1e3;
    state.counters["polyline_ms"] = polyline / state.iterations() * 1e3;
    state.counters["graph_vs_polyline"] = graph / polyline;
}
BENCHMARK(BM_TrafficGraphHour)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
