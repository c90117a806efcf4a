#pragma once
// Tests that need a real X server: Xvfb on a free display, and a part of the test program run again on it
// (Qt picks its platform once per process, so X11 parts run in a child with the xcb platform).

#include "ChildProcess.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fwtest {

// Xvfb's path on PATH, "" when it is not installed (scripts/setup installs the xvfb package).
inline std::string xvfbPath()
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/Xvfb";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

// Xvfb on a display it picks itself (it writes the number once it accepts clients); stopped with the object.
struct XServer {
    pid_t pid = -1;
    std::string display; // ":N", empty when the server did not start

    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    bool start(const std::string& xvfb, const char* screen = "640x480x24")
    {
        int ready[2];
        if (pipe(ready) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(ready[1], 3);
            execProgram({xvfb, "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"});
        }
        close(ready[1]);
        char ch;
        while (read(ready[0], &ch, 1) == 1 && ch != '\n')
            display += ch;
        close(ready[0]);
        if (!display.empty())
            display = ":" + display;
        return !display.empty();
    }
};

// Runs the tests `filter` of this program in a child on `server`'s display with the xcb platform and the
// environment variable `childFlag` set (the child's part checks it); answers the child's wait status.
inline int runTestPartOnDisplay(const XServer& server, const std::string& filter, const char* childFlag)
{
    const pid_t child = fork();
    if (child == 0) {
        setenv("DISPLAY", server.display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv(childFlag, "1", 1);
        // The X keyboard library copies counted names with strndup, which the sanitizer lane's strict string
        // checks take for reads past unterminated strings: off in the X11 parts only.
        if (const char* asan = std::getenv("ASAN_OPTIONS"))
            setenv("ASAN_OPTIONS", (std::string(asan) + ":strict_string_checks=0").c_str(), 1);
        execProgram({"/proc/self/exe", "--gtest_filter=" + filter});
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

} // namespace fwtest

// The body of a test that runs the part `filter` (a --gtest_filter) of this program on a fresh Xvfb of the
// given screen size: skipped inside the child (flag `childFlag` set) and where Xvfb is not installed; fails
// when the part crashes or fails (its output comes before).
#define FW_RUN_X11_PART(filter, childFlag, screen)                                                               \
    do {                                                                                                         \
        if (std::getenv(childFlag) && *std::getenv(childFlag))                                                   \
            GTEST_SKIP() << "the child only runs its part";                                                      \
        const std::string fwXvfb = fwtest::xvfbPath();                                                           \
        if (fwXvfb.empty())                                                                                      \
            GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs the xvfb package); this test needs it"; \
        fwtest::XServer fwServer;                                                                                \
        ASSERT_TRUE(fwServer.start(fwXvfb, screen)) << "Xvfb did not start";                                     \
        const int fwStatus = fwtest::runTestPartOnDisplay(fwServer, filter, childFlag);                          \
        ASSERT_TRUE(WIFEXITED(fwStatus)) << "the X11 part crashed";                                              \
        EXPECT_EQ(WEXITSTATUS(fwStatus), 0) << "the X11 part failed (its output is above)";                      \
    } while (0)
