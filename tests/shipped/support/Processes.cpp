#include "Processes.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fwshipped {

pid_t launch(const std::vector<std::string>& argv, const std::string& logPath, const Environment& environment,
             int extraFd)
{
    // Everything the child needs is made before the fork: the test process has threads, and after a fork
    // only the calls that are safe in a signal handler may be made until the exec.
    std::map<std::string, std::string> variables;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq)
            variables[std::string(*e, size_t(eq - *e))] = eq + 1;
    }
    for (const auto& [name, value] : environment) {
        if (value.empty())
            variables.erase(name);
        else
            variables[name] = value;
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : variables)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : envText)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args)
        argp.push_back(s.data());
    argp.push_back(nullptr);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(1);
        // A process group of its own: a terminal's signals for the test runner do not reach it.
        ::setpgid(0, 0);
        ::dup2(null, 0);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        if (extraFd >= 0)
            ::dup2(extraFd, 3);
        // The test runner's blocked or ignored signals are not the program's.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    if (log >= 0)
        ::close(log);
    if (null >= 0)
        ::close(null);
    return pid;
}

bool hasEnded(pid_t pid)
{
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
}

int waitForEnd(pid_t pid, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0)
            return errno == ECHILD ? 0 : -1;
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int endProcess(pid_t pid, double seconds)
{
    if (pid <= 0)
        return -1;
    ::kill(pid, SIGTERM);
    int status = waitForEnd(pid, seconds);
    if (status == -1) {
        ::kill(pid, SIGKILL);
        status = waitForEnd(pid, 30);
    }
    return status;
}

void adoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

namespace {

// Every process id of the machine.
std::vector<pid_t> allProcesses()
{
    std::vector<pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return out;
    while (dirent* entry = ::readdir(proc))
        if (const pid_t pid = pid_t(std::atoi(entry->d_name)); pid > 0)
            out.push_back(pid);
    ::closedir(proc);
    return out;
}

// The processes whose parent is the test process (orphans of its children come here, as it reaps them).
std::vector<pid_t> children()
{
    std::vector<pid_t> out;
    const pid_t self = ::getpid();
    for (const pid_t pid : allProcesses()) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == self)
            out.push_back(pid);
    }
    return out;
}

} // namespace

void endDescendants()
{
    // Each round ends the children; the orphans they leave come to the test process for the next round.
    for (int round = 0; round < 20; ++round) {
        const auto now = children();
        if (now.empty())
            return;
        for (pid_t pid : now)
            ::kill(pid, SIGTERM);
        for (pid_t pid : now)
            if (waitForEnd(pid, 3) == -1) {
                ::kill(pid, SIGKILL);
                waitForEnd(pid, 10);
            }
    }
}

std::vector<pid_t> processesRunning(const std::string& path)
{
    std::vector<pid_t> out;
    for (const pid_t pid : allProcesses()) {
        char target[4096] = {};
        const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, size_t(n)) == path)
            out.push_back(pid);
    }
    return out;
}

bool pollUntil(const std::function<bool()>& done, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace fwshipped
