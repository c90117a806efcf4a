// What a web page of the configuration app costs, and what is left of it once its window has closed: the
// shipped welcome page in the real engine (offscreen), its bridge to the app set up as the welcome window sets
// it up. Proportional set sizes (PSS, shared pages counted by share) of this process and of the engine's
// processes it started (read from /proc):
//   BM_WelcomePageMemory  "app_MB_before", "app_MB_shown", "app_MB_closed": this process;
//                         "engine_processes_shown", "engine_MB_shown": the engine's processes while the page
//                         is shown; "engine_processes_closed", "engine_MB_closed": once the page is gone;
//                         "renderer_released" (goal: 1): the page's renderer ended with the page.
// The engine starts its process launchers (zygotes) with the first page and keeps them until the program
// ends; the renderer is the page's own.

#include "FWCWebEnginePage.h"
#include "FWCWebScriptObject.h"

#include "appkit/Application.h"
#include "testsupport/RunUntil.h"

#include <QDir>
#include <QFile>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <benchmark/benchmark.h>

#include <csignal>
#include <unistd.h>

namespace {

// The PSS of a process in MB; 0 when it cannot be read.
double pssMB(const QString& pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : rollup.readAll().split('\n'))
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

qint64 parentOf(const QString& pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("PPid:"))
            return line.mid(5).trimmed().toLongLong();
    return -1;
}

// This process's descendants: their number and PSS.
std::pair<int, double> descendants()
{
    const qint64 self = ::getpid();
    int count = 0;
    double mb = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        pid.toLongLong(&number);
        if (!number)
            continue;
        for (qint64 parent = parentOf(pid); parent > 1; parent = parentOf(QString::number(parent))) {
            if (parent == self) {
                ++count;
                mb += pssMB(pid);
                break;
            }
        }
    }
    return {count, mb};
}

class WelcomeObject : public FWCWebScriptObject {
public:
    QStringList scriptMethodNames() const override
    {
        return {QStringLiteral("openWebURLInDefaultBrowser"), QStringLiteral("currentUsedLocalization")};
    }
    bool callScriptMethod(const QString& name, const QVariantList&, QVariant* result) override
    {
        if (name == u"currentUsedLocalization" && result)
            *result = QStringLiteral("en");
        return true;
    }
};

void BM_WelcomePageMemory(benchmark::State& state)
{
    NS::Application::sharedApplication();
    const QString path = QStringLiteral(FWC_SOURCE_RESOURCES "/Welcome/Welcome.html");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("the welcome page is missing");
        return;
    }
    const QString html = QString::fromUtf8(file.readAll());
    for (auto _ : state) {
        const double before = pssMB(QStringLiteral("self"));
        qint64 renderer = 0;
        {
            FWCWebEnginePage page;
            auto object = std::make_shared<WelcomeObject>();
            page.setScriptObject(QStringLiteral("WelcomeController"), object);
            page.loadHTMLString(html, QUrl::fromLocalFile(path));
            bool ok = false;
            if (!fwtest::runUntil([&] { return page.loadFinished(&ok); }) || !ok) {
                state.SkipWithError("the welcome page did not load");
                return;
            }
            fwtest::runUntil([] { return false; }, 1.0); // the page's scripts have run
            renderer = page.engineView()->page()->renderProcessPid();
            const auto [processes, mb] = descendants();
            state.counters["app_MB_before"] = before;
            state.counters["app_MB_shown"] = pssMB(QStringLiteral("self"));
            state.counters["engine_processes_shown"] = processes;
            state.counters["engine_MB_shown"] = mb;
        }
        const bool released = fwtest::runUntil([&] { return renderer > 0 && ::kill(pid_t(renderer), 0) != 0; }, 10.0);
        fwtest::runUntil([] { return false; }, 1.0);
        const auto [processes, mb] = descendants();
        state.counters["app_MB_closed"] = pssMB(QStringLiteral("self"));
        state.counters["engine_processes_closed"] = processes;
        state.counters["engine_MB_closed"] = mb;
        state.counters["renderer_released"] = released ? 1 : 0;
        if (!released)
            state.SetLabel("above target: the page's renderer outlived the page");
    }
}
BENCHMARK(BM_WelcomePageMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
