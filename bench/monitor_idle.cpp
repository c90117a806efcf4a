// The monitor's cost while nothing happens: the CPU time of one idle minute on the virtual clock (every
// quarter second the main run loop runs a pass, and the queued Qt events are delivered, paint events
// included) with the live window showing three connections that carry no traffic, without and with the
// inspector open on one of them. The bare baseline is the same minute of a plain window of the live window's
// size whose content is drawn again once a second (what the inspector's once-a-second text needs at least).
// The live model's clock ticks every second meanwhile, as it does in the program.
//
// Counters: `cpu_ms` the CPU time of the idle minute; `ratio` against the baseline's minute measured in the
// same run; `draws` what the monitor's windows drew meanwhile. Target: at most 3 times the baseline, with and
// without the inspector.

#include "FWMConnectionInspectorController.h"
#include "FWMConnectionsViewList.h"
#include "FWMConnectionsWindowController.h"
#include "FWMDataModel.h"

#include "FWDaemonProxy.h"
#include "FWUserDefaults.h"
#include "MonitorTestSupport.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "testsupport/WindowUser.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <ctime>

namespace {

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void pass()
{
    NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    QCoreApplication::processEvents();
}

// The CPU time of `seconds` of the clock without input.
double idle(double seconds)
{
    pass();
    const double start = cpuSeconds();
    for (double passed = 0; passed < seconds; passed += 0.25) {
        NS::Clock::advance(0.25);
        pass();
    }
    return cpuSeconds() - start;
}

struct Monitor : montest::MonitorEnvironment {
    NS::Ref<FWMConnectionsWindowController> controller;

    Monitor(bool inspector)
    {
        FWSetDaemonProxyForTesting(NS::make<QuietDaemon>());
        setUpModel();
        FWUserDefaults::sharedInstance()->resetForTesting();
        FWMConnectionsListHost::setFactory([] { return std::make_shared<FWMConnectionsViewList>(); });
        addProcess(100, QStringLiteral("/usr/bin/curl"));
        addProcess(200, QStringLiteral("/usr/sbin/sshd"));
        addProcess(300, QStringLiteral("/usr/bin/rsync"));
        montest::Report::tcp(1, 100, "17.1.0.1").connected(true).traffic(FWMTrafficFinalTotals, 18000000, 173).send(*source);
        montest::Report::tcp(2, 200, "17.2.0.1", 22).incoming().connected(true).send(*source);
        montest::Report::tcp(3, 300, "17.3.0.1").connected(true).send(*source);
        auto model = FWMDataModel::liveDataModel();
        model->setFilter(nullptr);
        controller = NS::make<FWMConnectionsWindowController>();
        controller->setDataModel(model);
        controller->showWindow(nullptr);
        controller->window()->makeKeyAndOrderFront(nullptr);
        settle();
        if (inspector) {
            // The first line double-clicked, as a person opens the inspector on it.
            fwtest::WindowUser person(controller->window());
            const NS::Rect list = controller->list().view()->frame();
            person.clickAt(NS::makePoint(list.x() + 100, list.y() + list.height() - 10), 2);
            settle();
        }
    }
    ~Monitor()
    {
        if (controller->inspectorController())
            controller->inspectorController()->close();
        controller->window()->orderOut(nullptr);
        controller.reset();
        FWMConnectionsListHost::setFactory(nullptr);
        tearDownModel();
        FWResetDaemonProxyForTesting();
    }
    static void settle()
    {
        for (int i = 0; i < 10 && FWMRunLoopPerformer::pendingCallCount() > 0; ++i)
            montest::runPass();
        NS::Clock::advance(1.0);
        pass();
    }
    bool inspectorShows() const { return controller->inspectorController() && controller->inspectorController()->isVisible(); }
    quint64 draws() const
    {
        quint64 n = controller->window()->drawCount();
        if (inspectorShows())
            n += std::static_pointer_cast<NS::Window>(controller->inspectorController()->panel()->self())->drawCount();
        return n;
    }
};

// A plain view that fills itself with one colour.
class PlainView : public NS::View {
public:
    using NS::View::View;
    void drawRect(const NS::Rect& dirty) override
    {
        NS::Color::colorWithCalibratedWhite(0.2, 1)->set();
        NS::NSRectFill(dirty);
    }
};

double baselineMinute(NS::Size size)
{
    NS::Clock::useVirtualTime(800000000.0);
    auto window = NS::make<NS::Window>(NS::makeRect(100, 100, size.width, size.height), NS::WindowStyleMaskBorderless);
    window->setReleasedWhenClosed(false);
    auto view = NS::make<PlainView>(NS::makeRect(0, 0, size.width, size.height));
    window->setContentView(view);
    window->makeKeyAndOrderFront(nullptr);
    auto timer = NS::Timer::scheduledTimer(1.0, true, [view](NS::Timer&) { view->setNeedsDisplay(true); });
    pass();
    const double cpu = idle(60);
    timer->invalidate();
    window->orderOut(nullptr);
    NS::Clock::useRealTime();
    return cpu;
}

void BM_IdleMinute(benchmark::State& state)
{
    const bool inspector = state.range(0) == 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    NS::Application::sharedApplication();
    double monitor = 0, bare = 0;
    quint64 draws = 0;
    for (auto _ : state) {
        bare = baselineMinute(NS::makeSize(410, 293));
        Monitor m(inspector);
        if (inspector && !m.inspectorShows()) {
            state.SkipWithError("the inspector did not open");
            return;
        }
        const quint64 before = m.draws();
        monitor = idle(qEnvironmentVariableIsSet("FW_IDLE_LONG") ? 1200 : 60);
        draws = m.draws() - before;
    }
    state.counters["cpu_ms"] = monitor * 1000;
    state.counters["bare_cpu_ms"] = bare * 1000;
    const double ratio = bare > 0 ? monitor / bare : 0;
    state.counters["ratio"] = ratio;
    state.counters["draws"] = double(draws);
    if (ratio > 3)
        state.SetLabel("above target: at most 3 times a window drawn again once a second");
}
BENCHMARK(BM_IdleMinute)->Arg(0)->Arg(1)->ArgName("inspector")->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
