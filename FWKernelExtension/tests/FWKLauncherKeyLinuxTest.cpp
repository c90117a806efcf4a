// A launcher on the Linux host: the process table over the Linux process backer keys a real process that a
// java runtime runs by the program its arguments name (read from the process), as it keys it on the
// simulator; a runtime that its user could have replaced is keyed by its own executable.

#include "KextScenario.h"

#include "FWKExecutable.h"

#include "kernel/Locks.h"
#include "kernel/linux/LinuxProcessBackend.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A program started with its standard input on a pipe that stays open, so that a shell reading it waits.
class WaitingProgram {
public:
    explicit WaitingProgram(const std::vector<std::string>& argv)
    {
        int in[2], started[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(started, O_CLOEXEC), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            const int error = errno;
            [[maybe_unused]] ssize_t n = ::write(started[1], &error, sizeof error);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(started[1]);
        m_input = in[1];
        // The exec closes the other end unwritten: then the process runs the program.
        int error = 0;
        EXPECT_EQ(::read(started[0], &error, sizeof error), 0) << argv[0] << ": " << std::strerror(error);
        ::close(started[0]);
    }
    ~WaitingProgram()
    {
        ::close(m_input);
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_input = -1;
};

// The extension loaded on the simulator, with the Linux host's processes in place of the simulated ones.
class LauncherOnLinux : public kexttest::KextFixture {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "an installed runtime is owned by root";
        KextFixture::SetUp();
        char pattern[] = "/tmp/fwk-launcher-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        folder = pattern;
        previous = KPI::setProcessBackend(&backend);
    }
    void TearDown() override
    {
        if (folder.empty())
            return;
        KPI::setProcessBackend(previous);
        KextFixture::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // A copy of the shell, named as the runtime, with the given owner.
    std::string runtime(const std::string& subfolder, uid_t owner)
    {
        const std::string dir = folder + "/" + subfolder;
        std::filesystem::create_directories(dir);
        const std::string path = dir + "/java";
        std::filesystem::copy_file("/bin/sh", path);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
        return path;
    }

    std::string keyOf(pid_t pid)
    {
        KPI::IOLockLock(FWKProcessTableLock());
        std::string key;
        if (FWKProcess* record = FWKProcessLookupOrCreateByPID(pid))
            key.assign(FWKExecutableKey(record->executable), FWKExecutableKeyLength(record->executable));
        KPI::IOLockUnlock(FWKProcessTableLock());
        return key;
    }

    std::string folder;
    KPI::LinuxProcessBackend backend;
    KPI::ProcessBackend* previous = nullptr;
};

TEST_F(LauncherOnLinux, AnInstalledRuntimeIsKeyedByTheJarItRunsAndAUsersCopyByItself)
{
    // The shell reads its commands from the pipe; what follows "--" are arguments it keeps, as java would
    // find them: an option, then "-jar" and the jar.
    const std::vector<std::string> arguments{"-s", "--", "-Xmx64m", "-jar", "/opt/app.jar"};
    std::vector<std::string> installed{runtime("jdk/bin", 0)};
    installed.insert(installed.end(), arguments.begin(), arguments.end());
    WaitingProgram app(installed);
    EXPECT_EQ(keyOf(app.pid()), "java./opt/app.jar");

    std::vector<std::string> copied{runtime("home/bin", 65534)};
    copied.insert(copied.end(), arguments.begin(), arguments.end());
    WaitingProgram impostor(copied);
    EXPECT_EQ(keyOf(impostor.pid()), copied[0]);
}

} // namespace
