#include "Desktop.h"

#include "Processes.h"

#include <QImage>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <cstdlib>
#include <functional>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace fwshipped {

namespace {

Display* outerOf(void* d) { return static_cast<Display*>(d); }

// The first line written to `fd`, "" when none came within `seconds`.
std::string readLineFrom(int fd, double seconds)
{
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char ch = 0;
        if (::read(fd, &ch, 1) != 1)
            break;
        if (ch == '\n')
            return line;
        line += ch;
    }
    return {};
}

// The display a server names on its -displayfd once it accepts clients; "" after the bound.
std::string readDisplay(int fd, double seconds)
{
    const std::string number = readLineFrom(fd, seconds);
    return number.empty() ? number : ":" + number;
}

std::string programPath(const char* name)
{
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
        const std::string candidate = std::string(dir) + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

::Window windowProperty(Display* d, ::Window w, const char* name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ::Window out = 0;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 1)
        out = *reinterpret_cast<::Window*>(data);
    if (data)
        XFree(data);
    return out;
}

std::vector<::Window> windowListProperty(Display* d, ::Window w, const char* name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<::Window> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data)
        out.assign(reinterpret_cast<::Window*>(data), reinterpret_cast<::Window*>(data) + count);
    if (data)
        XFree(data);
    return out;
}

// A property of 32-bit numbers (CARDINAL), as longs.
std::vector<long> cardinalsProperty(Display* d, ::Window w, const char* name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32)
        out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    if (data)
        XFree(data);
    return out;
}

std::string windowTitle(Display* d, ::Window w)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
        data)
        out.assign(reinterpret_cast<char*>(data), count);
    if (data)
        XFree(data);
    return out;
}

// Where a window's outside lies on the root window.
bool rootGeometry(Display* d, ::Window w, int* x, int* y, int* width, int* height)
{
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a))
        return false;
    ::Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, x, y, &child);
    *width = a.width;
    *height = a.height;
    return true;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// A server that went away ends the suite's connection to it, not the suite (Xlib's default exits).
int connectionLost(Display*)
{
    throw std::runtime_error("the X server went away");
}

} // namespace

Desktop::~Desktop() { stop(); }

std::string Desktop::start(const std::string& logFolder)
{
    XSetErrorHandler(ignoreErrors);
    XSetIOErrorHandler(connectionLost);
    const std::string xvfb = programPath("Xvfb"), xephyr = programPath("Xephyr"), openbox = programPath("openbox"),
                      tint2 = programPath("tint2"), bus = programPath("dbus-daemon"),
                      busSend = programPath("dbus-send");
    if (xvfb.empty() || xephyr.empty() || openbox.empty() || tint2.empty() || bus.empty() || busSend.empty())
        return "the desktop's programs are missing (Xvfb, Xephyr, openbox, tint2, dbus-daemon, dbus-send: "
               "scripts/setup installs them)";
    // The home of the desktop's programs holds the accessibility bus's socket: a short path, wherever the
    // checkout lies.
    char home[] = "/tmp/fw-desktop-XXXXXX";
    if (!::mkdtemp(home))
        return "no folder for the desktop's home";
    m_home = home;

    // An X server that names its display on descriptor 3; "" when it did not start. Servers that start at once
    // (the groups of the suite run side by side) compile the same keymap into one shared cache file, and one of
    // them may fail on it: that one is started again.
    const auto startServer = [&](const char* name, const std::vector<std::string>& argv, const std::string& log,
                                 const Environment& environment) {
        std::string display;
        for (int attempt = 0; attempt < 3 && display.empty(); ++attempt) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0)
                break;
            m_processes.push_back({name, launch(argv, log, environment, fds[1])});
            ::close(fds[1]);
            display = readDisplay(fds[0], 30);
            ::close(fds[0]);
            if (display.empty() && fileText(log).find("Failed to compile keymap") == std::string::npos)
                break;
        }
        return display;
    };
    const std::string outerSize = std::to_string(kWidth + 20) + "x" + std::to_string(kHeight + 20) + "x24";
    m_outerDisplay = startServer("Xvfb", {xvfb, "-displayfd", "3", "-screen", "0", outerSize, "-nolisten", "tcp"},
                                 logFolder + "/xvfb.log", {});
    if (m_outerDisplay.empty())
        return "Xvfb did not start: " + fileText(logFolder + "/xvfb.log");

    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    m_display = startServer("Xephyr", {xephyr, "-displayfd", "3", "-screen", size, "-nolisten", "tcp", "-no-host-grab"},
                            logFolder + "/xephyr.log", {{"DISPLAY", m_outerDisplay}});
    if (m_display.empty())
        return "Xephyr did not start: " + fileText(logFolder + "/xephyr.log");

    m_outer = XOpenDisplay(m_outerDisplay.c_str());
    m_nested = XOpenDisplay(m_display.c_str());
    if (!m_outer || !m_nested)
        return "cannot open the displays";
    // Xephyr's window is the outer server's only top-level window.
    pollUntil(
        [&] {
            ::Window root = 0, parent = 0, *kids = nullptr;
            unsigned n = 0;
            XQueryTree(outerOf(m_outer), DefaultRootWindow(outerOf(m_outer)), &root, &parent, &kids, &n);
            for (unsigned i = 0; i < n; ++i) {
                XWindowAttributes a{};
                if (XGetWindowAttributes(outerOf(m_outer), kids[i], &a) && a.map_state == IsViewable)
                    m_nestedWindow = kids[i];
            }
            if (kids)
                XFree(kids);
            return m_nestedWindow != 0;
        },
        10);
    if (!m_nestedWindow)
        return "Xephyr's window is not on the outer display";
    focusNestedWindow();

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return "no pipe";
    m_processes.push_back({"dbus-daemon", launch({bus, "--session", "--nofork", "--nopidfile", "--print-address=3"},
                                                 logFolder + "/session-bus.log",
                                                 {{"DISPLAY", m_display}, {"HOME", m_home}}, fds[1])});
    ::close(fds[1]);
    const std::string address = readLineFrom(fds[0], 30);
    ::close(fds[0]);
    if (address.empty())
        return "the session bus did not start: " + fileText(logFolder + "/session-bus.log");
    ::setenv("DISPLAY", m_display.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM"); // the programs use the display, as on a person's desktop
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::unsetenv("QT_ACCESSIBILITY");
    ::unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");

    Display* nested = outerOf(m_nested);
    m_processes.push_back({"openbox", launch({openbox, "--sm-disable"}, logFolder + "/openbox.log", {{"HOME", m_home}})});
    if (!pollUntil([&] { return windowProperty(nested, DefaultRootWindow(nested), "_NET_SUPPORTING_WM_CHECK") != 0; },
                   30))
        return "the window manager did not start: " + fileText(logFolder + "/openbox.log");
    m_processes.push_back({"tint2", launch({tint2}, logFolder + "/tint2.log", {{"HOME", m_home}})});
    const Atom tray = XInternAtom(nested, "_NET_SYSTEM_TRAY_S0", False);
    if (!pollUntil([&] { return XGetSelectionOwner(nested, tray) != None; }, 30))
        return "the panel's tray did not start: " + fileText(logFolder + "/tint2.log");

    // A screen reader switches the desktop's accessibility on; programs that start afterwards join the bus.
    const pid_t send = launch({busSend, "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                               "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                               "variant:boolean:true"},
                              logFolder + "/accessibility-switch.log");
    if (waitForEnd(send, 30) != 0)
        return "the accessibility bus could not be switched on: " + fileText(logFolder + "/accessibility-switch.log");
    return {};
}

void Desktop::stop()
{
    // The connections go before the servers: Xlib ends the process when a server it is connected to goes.
    if (m_nested)
        XCloseDisplay(outerOf(m_nested));
    if (m_outer)
        XCloseDisplay(outerOf(m_outer));
    m_nested = m_outer = nullptr;
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it)
        if (it->pid > 0)
            endProcess(it->pid, 3);
    m_processes.clear();
    if (!m_home.empty())
        std::filesystem::remove_all(m_home);
    m_home.clear();
}

std::string Desktop::whatEnded() const
{
    std::string out;
    for (const Process& p : m_processes)
        if (::kill(p.pid, 0) != 0)
            out += p.name + " ";
    return out;
}

void Desktop::focusNestedWindow()
{
    Display* d = outerOf(m_outer);
    XSetInputFocus(d, m_nestedWindow, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
}

void Desktop::key(const std::string& combination)
{
    Display* d = outerOf(m_outer);
    if (!d)
        return;
    focusNestedWindow();
    std::vector<KeyCode> held;
    std::string rest = combination;
    for (size_t plus; (plus = rest.find('+')) != std::string::npos && plus + 1 < rest.size();) {
        const std::string modifier = rest.substr(0, plus);
        rest = rest.substr(plus + 1);
        const char* sym = modifier == "ctrl" ? "Control_L" : modifier == "shift" ? "Shift_L" : modifier == "alt" ? "Alt_L" : "Super_L";
        held.push_back(XKeysymToKeycode(d, XStringToKeysym(sym)));
    }
    KeySym keysym = XStringToKeysym(rest.c_str());
    if (keysym == NoSymbol && rest.size() == 1)
        keysym = KeySym(static_cast<unsigned char>(rest[0]));
    const KeyCode code = XKeysymToKeycode(d, keysym);
    // A capital letter or a symbol on a shifted level is typed with Shift, as a person does.
    if (code && XkbKeycodeToKeysym(d, code, 0, 0) != keysym && XkbKeycodeToKeysym(d, code, 0, 1) == keysym)
        held.push_back(XKeysymToKeycode(d, XStringToKeysym("Shift_L")));
    for (KeyCode m : held)
        XTestFakeKeyEvent(d, m, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
}

void Desktop::type(const std::string& text)
{
    static const std::pair<char, const char*> names[] = {
        {' ', "space"},   {'.', "period"},     {',', "comma"},     {':', "colon"},   {'-', "minus"},
        {'_', "underscore"}, {'/', "slash"},  {'*', "asterisk"},  {'@', "at"},      {'\'', "apostrophe"},
        {'\n', "Return"}};
    for (char c : text) {
        std::string name(1, c);
        for (const auto& [ch, sym] : names)
            if (ch == c)
                name = sym;
        key(name);
    }
}

void Desktop::movePointer(int x, int y)
{
    Display* d = outerOf(m_outer);
    if (!d)
        return;
    focusNestedWindow();
    int ox = 0, oy = 0, w = 0, h = 0;
    rootGeometry(d, m_nestedWindow, &ox, &oy, &w, &h);
    XTestFakeMotionEvent(d, -1, ox + x, oy + y, CurrentTime);
    XSync(d, False);
}

void Desktop::click(int x, int y, int button)
{
    Display* d = outerOf(m_outer);
    if (!d)
        return;
    movePointer(x, y);
    XTestFakeButtonEvent(d, unsigned(button), True, CurrentTime);
    XTestFakeButtonEvent(d, unsigned(button), False, CurrentTime);
    XSync(d, False);
}

void Desktop::doubleClick(int x, int y)
{
    click(x, y);
    click(x, y);
}

bool Desktop::screenshot(const std::string& path) const
{
    Display* d = outerOf(m_nested);
    if (!d)
        return false;
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    if (!image)
        return false;
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            picture.setPixel(x, y, uint(XGetPixel(image, x, y)) | 0xff000000u);
    XDestroyImage(image);
    return picture.save(QString::fromStdString(path), "PNG");
}

Desktop::Rect Desktop::workArea() const
{
    Display* d = outerOf(m_nested);
    const std::vector<long> area = d ? cardinalsProperty(d, DefaultRootWindow(d), "_NET_WORKAREA") : std::vector<long>();
    if (area.size() < 4)
        return {0, 0, kWidth, kHeight};
    return {int(area[0]), int(area[1]), int(area[2]), int(area[3])};
}

std::string Desktop::activeWindowTitle() const
{
    Display* d = outerOf(m_nested);
    if (!d)
        return {};
    const ::Window active = windowProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW");
    return active ? windowTitle(d, active) : std::string();
}

std::vector<std::string> Desktop::managedWindowTitles() const
{
    std::vector<std::string> out;
    Display* d = outerOf(m_nested);
    if (!d)
        return out;
    for (::Window w : windowListProperty(d, DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING"))
        out.push_back(windowTitle(d, w));
    return out;
}

bool Desktop::windowFrame(const std::string& title, int* x, int* y, int* w, int* h) const
{
    Display* d = outerOf(m_nested);
    if (!d)
        return false;
    for (::Window win : windowListProperty(d, DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING"))
        if (windowTitle(d, win) == title)
            return rootGeometry(d, win, x, y, w, h);
    return false;
}

std::vector<Desktop::Rect> Desktop::trayIcons() const
{
    std::vector<Rect> out;
    Display* d = outerOf(m_nested);
    if (!d)
        return out;
    const Atom embed = XInternAtom(d, "_XEMBED_INFO", False);
    std::function<void(::Window)> walk = [&](::Window w) {
        ::Window root = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &root, &parent, &kids, &n))
            return;
        for (unsigned i = 0; i < n; ++i) {
            int count = 0;
            Atom* props = XListProperties(d, kids[i], &count);
            bool isIcon = false;
            for (int p = 0; p < count; ++p)
                isIcon = isIcon || props[p] == embed;
            if (props)
                XFree(props);
            XWindowAttributes a{};
            if (isIcon && XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable) {
                Rect r;
                rootGeometry(d, kids[i], &r.x, &r.y, &r.width, &r.height);
                out.push_back(r);
            }
            walk(kids[i]);
        }
        if (kids)
            XFree(kids);
    };
    walk(DefaultRootWindow(d));
    return out;
}

} // namespace fwshipped
