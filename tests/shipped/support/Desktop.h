#pragma once
// The desktop a person sits at, made for one group of workflows: an X server (Xvfb) whose one window is a
// nested X server (Xephyr) of the size of a laptop's screen, the display the programs use; on it a window
// manager (openbox) and a panel with a tray (tint2); a D-Bus session bus whose accessibility bus is switched
// on as a screen reader switches it on. The person's keyboard and mouse are the outer server's: what the
// suite types there reaches the nested server through its own keyboard and pointer devices, as keys from a
// person's hands do (not synthesised as far as the programs can tell). Everything the desktop started ends
// with it.

#include <string>
#include <sys/types.h>
#include <vector>

namespace fwshipped {

class Desktop {
public:
    Desktop() = default;
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
    ~Desktop();

    // Starts everything, with the logs in `logFolder`; answers "" or why the desktop could not be made. The
    // process's environment then names the nested display and the session bus (DISPLAY,
    // DBUS_SESSION_BUS_ADDRESS), for the programs it starts and the accessibility client.
    std::string start(const std::string& logFolder);
    void stop();

    const std::string& display() const { return m_display; }
    int width() const { return kWidth; }
    int height() const { return kHeight; }

    // --- the person's keyboard and mouse ---
    // Presses and releases a key with modifiers: "Tab", "shift+Tab", "ctrl+n", "Return", "alt+f", "F10".
    void key(const std::string& combination);
    // Types the text key by key.
    void type(const std::string& text);
    // A click of a mouse button at a point of the nested display.
    void click(int x, int y, int button = 1);
    void doubleClick(int x, int y);
    // Moves the mouse to a point of the nested display without a click.
    void movePointer(int x, int y);

    // --- what the screen shows ---
    // The nested display's whole screen as a PNG file; false when it could not be written.
    bool screenshot(const std::string& path) const;
    // The title of the window the window manager calls active ("" when none).
    std::string activeWindowTitle() const;
    // The titles of the top-level windows the window manager manages, in stacking order.
    std::vector<std::string> managedWindowTitles() const;
    // Where a managed window whose title is `title` lies on the screen; false when there is none.
    bool windowFrame(const std::string& title, int* x, int* y, int* w, int* h) const;
    // The tray icons the panel holds: their places on the screen.
    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };
    std::vector<Rect> trayIcons() const;
    // The screen less the panel, as the window manager tells it (_NET_WORKAREA).
    Rect workArea() const;

    // Whether a process the desktop started (the servers, the bus, the window manager, the panel) ended.
    std::string whatEnded() const;

    static constexpr int kWidth = 1440;
    static constexpr int kHeight = 900;

private:
    struct Process {
        std::string name;
        pid_t pid = -1;
    };
    void focusNestedWindow();

    std::vector<Process> m_processes;
    std::string m_outerDisplay;
    std::string m_display;
    std::string m_home;
    void* m_outer = nullptr;  // Display* of the outer server (the person's devices)
    void* m_nested = nullptr; // Display* of the nested server (what the screen shows)
    unsigned long m_nestedWindow = 0;
};

} // namespace fwshipped
