#pragma once
// A program the system tests talk to line by line (the supervised probe, the scripted test daemon), and the
// request lines the scripted test daemon prints.

#include "testsupport/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fwtest {

// A program with its standard input and output on pipes.
class PipedProgram {
public:
    explicit PipedProgram(const std::vector<std::string>& argv)
    {
        int in[2], out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            execProgram(argv);
        }
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~PipedProgram()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_in);
        close(m_out);
    }
    void say(const std::string& line)
    {
        const std::string l = line + "\n";
        EXPECT_EQ(write(m_in, l.data(), l.size()), ssize_t(l.size()));
    }
    // The next line; "" when none came within the safety time-out (or the program ended).
    std::string line(int timeoutMS = 60000)
    {
        std::string text;
        for (;;) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, timeoutMS) <= 0)
                return text;
            char c;
            if (read(m_out, &c, 1) != 1 || c == '\n')
                return text;
            text += c;
        }
    }
    std::string ask(const std::string& command)
    {
        say(command);
        return line();
    }
    bool running()
    {
        int status = 0;
        return m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == 0;
    }
    int finish()
    {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

// A request line of the daemon: "request ID PID PORT FLAGS PATH".
struct Request {
    std::string id;
    pid_t pid = 0;
    int port = 0;
    unsigned flags = 0;
    std::string path; // the executable the request names
};
inline Request parseRequest(const std::string& line)
{
    std::istringstream words(line);
    std::string word;
    Request r;
    words >> word >> r.id >> r.pid >> r.port >> r.flags;
    std::getline(words >> std::ws, r.path);
    if (word != "request")
        r.id.clear();
    return r;
}

} // namespace fwtest
