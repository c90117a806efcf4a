// The time from a program's start to its first window, for the network monitor and the configuration app as
// a person starts them on a fresh installation (a private root made as scripts/run-demo makes it, kernelhost
// with Ferrowall.kext and the daemon running), on an X server of its own (Xvfb). The bare baseline is this
// program showing one empty window. The monitor is switched off on a fresh installation: its first window is
// the alert that says so (the configuration app's is its rules window).
//
// A window counts once the X server shows it (mapped, at least 100 pixels wide, its _NET_WM_PID the
// program's). Each figure is the best of a few starts (one in the test suite's smoke run). Counters:
// `monitor_ms`, `configuration_ms`, `bare_ms`, and `ratio` (monitor / configuration app) with the target at
// most 1.5, measured in one run. The programs need kernelhost, which needs root, and Xvfb: without either the
// benchmark says so in its label and measures nothing.

#include "appkit/Application.h"
#include "appkit/Window.h"
#include "testsupport/XServer.h"

#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string kBuild = FW_BINARY_DIR;
const std::string kSource = FW_SOURCE_DIR;
using Clock = std::chrono::steady_clock;

pid_t start(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
            const std::string& log)
{
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        if (FILE* f = std::fopen(log.c_str(), "w")) {
            dup2(fileno(f), 1);
            dup2(fileno(f), 2);
        }
        fwtest::execProgram(argv);
    }
    return pid;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool fileHas(const std::string& path, const std::string& text)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str().find(text) != std::string::npos;
}

// A window may go between the listing of the tree and the look at it (BadWindow): Xlib's own handler would
// end this program, leaving the programs it started behind.
int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

// Whether the X server shows a window of the process (mapped, at least 100 pixels wide).
bool showsWindowOf(Display* display, Window window, pid_t pid, Atom pidAtom, int depth)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (attributes.width >= 100 &&
            XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data) {
            found = items == 1 && pid_t(*reinterpret_cast<unsigned long*>(data)) == pid;
            XFree(data);
        }
        if (!found && depth > 0)
            found = showsWindowOf(display, children[i], pid, pidAtom, depth - 1);
    }
    if (children)
        XFree(children);
    return found;
}

// Milliseconds from the program's start to its first window on `x` (the connection to `display`); -1 when
// none came within 30 s.
double firstWindow(Display* x, const std::string& display, const std::vector<std::string>& argv, const std::string& root)
{
    const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
    const auto began = Clock::now();
    const pid_t pid = start(argv, {{"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}, {"FERROWALL_ROOT", root}},
                            root + "/tmp/program.log");
    double ms = -1;
    while (Clock::now() - began < std::chrono::seconds(30)) {
        if (showsWindowOf(x, DefaultRootWindow(x), pid, pidAtom, 2)) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ms < 0) {
        std::ifstream log(root + "/tmp/program.log");
        std::fprintf(stderr, "%s showed no window; its output:\n%s\n", argv[0].c_str(),
                     std::string(std::istreambuf_iterator<char>(log), {}).c_str());
    }
    stop(pid);
    return ms;
}

// The installed programs with kernelhost and the daemon running; everything ends with the object.
struct Installation {
    std::string root;
    pid_t kernelhost = -1, daemon = -1;
    bool running = false;

    Installation()
    {
        FILE* made = popen(("'" + kSource + "/bench/first_window_root.sh' '" + kBuild + "'").c_str(), "r");
        char line[4096] = {};
        if (!made || !std::fgets(line, sizeof line, made)) {
            if (made)
                pclose(made);
            return;
        }
        pclose(made);
        root = line;
        root.erase(root.find_last_not_of("\n") + 1);
        const std::vector<std::pair<std::string, std::string>> env{{"FERROWALL_ROOT", root}};
        kernelhost = start({kBuild + "/bin/kernelhost"}, env, root + "/kernelhost.log");
        bool up = false;
        for (int i = 0; i < 200 && !up; ++i) {
            const pid_t stat = start({kBuild + "/bin/kextstat"}, env, "/dev/null");
            int status = -1;
            waitpid(stat, &status, 0);
            up = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (!up)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const pid_t load = start({kBuild + "/bin/kextload", kBuild + "/bundles/Ferrowall.kext"}, env, root + "/kextload.log");
        int status = -1;
        waitpid(load, &status, 0);
        if (!up || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return;
        daemon = start({root + "/Library/Ferrowall/fwd.bundle/Contents/MacOS/Ferrowall Daemon"}, env, root + "/daemon.log");
        for (int i = 0; i < 600 && !running; ++i) {
            running = fileHas(root + "/daemon.log", "Ferrowall Daemon started");
            if (!running)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Installation()
    {
        stop(daemon);
        stop(kernelhost);
        if (!root.empty())
            std::system(("rm -rf '" + root + "'").c_str());
    }
    std::string program(const std::string& name) const
    {
        return root + "/Applications/" + name + ".app/Contents/MacOS/" + name;
    }
};

void BM_FirstWindow(benchmark::State& state)
{
    const std::string xvfb = fwtest::xvfbPath();
    if (geteuid() != 0 || xvfb.empty()) {
        for (auto _ : state) {
        }
        state.SetLabel(geteuid() != 0 ? "not measured: kernelhost needs root" : "not measured: Xvfb is not installed");
        return;
    }
    const int rounds = std::getenv("FW_BENCH_SMOKE") ? 1 : 3;
    double monitor = 1e9, configuration = 1e9, bare = 1e9;
    for (auto _ : state) {
        fwtest::XServer server;
        if (!server.start(xvfb, "1280x800x24")) {
            state.SkipWithError("Xvfb did not start");
            return;
        }
        XSetErrorHandler(ignoreXErrors);
        Display* x = nullptr;
        for (int i = 0; i < 100 && !x; ++i) { // the server may take a moment after it named its display
            x = XOpenDisplay(server.display.c_str());
            if (!x)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!x) {
            state.SkipWithError("cannot open the display of Xvfb");
            return;
        }
        const std::unique_ptr<Display, int (*)(Display*)> closing(x, XCloseDisplay);
        Installation installation;
        if (!installation.running) {
            state.SkipWithError("kernelhost or the daemon did not start");
            return;
        }
        for (int round = 0; round < rounds; ++round) {
            const double b = firstWindow(x, server.display, {"/proc/self/exe", "--bare-window"}, installation.root);
            const double m = firstWindow(x, server.display, {installation.program("Ferrowall Network Monitor")}, installation.root);
            const double c = firstWindow(x, server.display, {installation.program("Ferrowall Configuration")}, installation.root);
            if (b < 0 || m < 0 || c < 0) {
                state.SkipWithError(b < 0 ? "the bare window did not show within 30 seconds"
                                    : m < 0 ? "the monitor showed no window within 30 seconds"
                                            : "the configuration app showed no window within 30 seconds");
                return;
            }
            bare = std::min(bare, b);
            monitor = std::min(monitor, m);
            configuration = std::min(configuration, c);
        }
    }
    state.counters["monitor_ms"] = monitor;
    state.counters["configuration_ms"] = configuration;
    state.counters["bare_ms"] = bare;
    const double ratio = monitor / configuration;
    state.counters["ratio"] = ratio;
    if (ratio > 1.5)
        state.SetLabel("above target: the monitor at most 1.5 times the configuration app");
}
BENCHMARK(BM_FirstWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The bare baseline: one empty window, until the benchmark ends it.
    if (argc == 2 && std::string(argv[1]) == "--bare-window") {
        auto app = NS::Application::sharedApplication();
        auto window = NS::make<NS::Window>(NS::makeRect(100, 100, 400, 300), NS::WindowStyleMaskTitled);
        window->setTitle(QStringLiteral("Bare"));
        window->makeKeyAndOrderFront(nullptr);
        app->run();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
