// The owner of a socket found through the kernel's record of who made it (the BPF socket recorder, which
// needs root): found for a program just started, and the same owner found by the search of /proc without a
// recorder; a record whose process has exec'ed or ended is not trusted (the search answers who holds the
// socket now).

#include "kernel/Process.h"
#include "kernel/ProcessBackend.h"
#include "kernel/linux/LinuxProcessBackend.h"
#include "kernel/linux/SocketOwner.h"
#include "kernel/linux/SocketRecorder.h"

#include "testsupport/ChildProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <algorithm>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace KPI;

class SocketRecorderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string why;
        s_recorder = SocketRecorder::start(&why);
        s_why = why;
    }
    static void TearDownTestSuite()
    {
        s_recorder.reset();
    }

    void SetUp() override
    {
        if (!s_recorder)
            GTEST_SKIP() << "no socket recorder here: " << s_why;
        previous = setProcessBackend(&backend);
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(listener, reinterpret_cast<::sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        getsockname(listener, reinterpret_cast<::sockaddr*>(&address), &length);
    }
    void TearDown() override
    {
        for (pid_t pid : started) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (listener >= 0)
            close(listener);
        if (previous || s_recorder)
            setProcessBackend(previous);
    }

    // A shell that connects its descriptor 3 to the listener, then runs `then`; `maker` is the shell's pid.
    // Answers the shell's socket (found by sock_diag through the accepted end) and the first line it printed.
    SocketIdentity connectFrom(const std::string& then, pid_t* maker, std::string* line)
    {
        const std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(ntohs(address.sin_port)) + "; " + then;
        fwtest::Child shell = fwtest::spawn({"/bin/bash", "-c", script}, false, 0, true);
        *maker = shell.pid;
        started.push_back(shell.pid);
        SocketIdentity identity;
        ::sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int accepted = accept4(listener, reinterpret_cast<::sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        EXPECT_GE(accepted, 0);
        *line = fwtest::readLine(shell);
        EXPECT_TRUE(findSocket(IPPROTO_TCP, reinterpret_cast<::sockaddr*>(&peer),
                               reinterpret_cast<::sockaddr*>(&address), &identity));
        EXPECT_NE(identity.cookie, 0u);
        if (accepted >= 0)
            close(accepted);
        return identity;
    }

    // Loading and attaching takes a while: one for the suite.
    static std::shared_ptr<SocketRecorder> s_recorder;
    static std::string s_why;
    LinuxProcessBackend backend;
    ProcessBackend* previous = nullptr;
    int listener = -1;
    ::sockaddr_in address{};
    std::vector<pid_t> started;
};

std::shared_ptr<SocketRecorder> SocketRecorderTest::s_recorder;
std::string SocketRecorderTest::s_why;

TEST_F(SocketRecorderTest, FindsTheMakerOfAJustStartedProgramsSocketByItsRecord)
{
    pid_t maker = -1;
    std::string line;
    // The sleep the shell starts closes its copy of the socket: the shell alone holds it.
    const SocketIdentity socket = connectFrom("echo made; sleep 30 3>&-", &maker, &line);
    ASSERT_EQ(line, "made");
    SocketRecorder::Record record;
    ASSERT_TRUE(s_recorder->find(socket.cookie, &record));
    EXPECT_EQ(record.pid, maker);
    EXPECT_EQ(record.thread, maker) << "a single-threaded shell made it";

    SocketOwners recording;
    recording.useRecorder(s_recorder);
    OwnerProof proof;
    EXPECT_EQ(recording.ownerOf(socket.inode, -1, &proof, socket.cookie), maker);
    EXPECT_TRUE(proof.recorded());
    EXPECT_EQ(recording.ownerOf(socket.inode, -1, &proof, socket.cookie), maker) << "where it was found";

    // Without a recorder (BPF not loaded, or switched off), the search finds the same process.
    SocketOwners searching;
    EXPECT_EQ(searching.ownerOf(socket.inode, -1, &proof, socket.cookie), maker);
    EXPECT_FALSE(proof.recorded());
}

TEST_F(SocketRecorderTest, DoesNotTrustARecordWhoseProcessExecedOrEnded)
{
    struct Case {
        const char* name;
        const char* then; // what the shell does after it made its socket; it prints the pid of the holder
        bool makerHolds;  // whether the maker still holds the socket (after its exec)
    };
    const Case cases[] = {
        // Another program in the maker's process, holding the maker's socket.
        {"exec'ed", "exec /bin/bash -c 'echo $$; sleep 30 3>&-'", true},
        // The maker has ended; a child it started holds the socket.
        {"ended", "sleep 30 & echo $!", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t maker = -1;
        std::string line;
        const SocketIdentity socket = connectFrom(c.then, &maker, &line);
        const pid_t holder = pid_t(std::stol(line));
        if (!c.makerHolds) {
            started.push_back(holder);
            ASSERT_EQ(fwtest::waitForExit(maker), 0);
            started.erase(std::find(started.begin(), started.end(), maker));
        }
        EXPECT_EQ(holder == maker, c.makerHolds);
        SocketRecorder::Record record;
        ASSERT_TRUE(s_recorder->find(socket.cookie, &record));
        EXPECT_EQ(record.pid, maker);

        SocketOwners recording;
        recording.useRecorder(s_recorder);
        OwnerProof proof;
        EXPECT_EQ(recording.ownerOf(socket.inode, -1, &proof, socket.cookie), holder);
        EXPECT_FALSE(proof.recorded()) << "found by the search, not taken from the record";
    }
}

} // namespace

// A new program's socket is looked for first at the place of the latest owner found, which is most often a
// program that has ended by then (with or without a record of it kept by the process backend): that place
// answers nothing, and the new program is found all the same, by its record or by the search.
TEST_F(SocketRecorderTest, PassesOverTheLatestOwnerOnceItHasEnded)
{
    for (const bool recorded : {true, false}) {
        for (const bool knownToTheBackend : {true, false}) {
            SCOPED_TRACE(std::string(recorded ? "with" : "without") + " the recorder, the ended owner " +
                         (knownToTheBackend ? "known" : "unknown") + " to the process backend");
            SocketOwners owners;
            if (recorded)
                owners.useRecorder(s_recorder);
            OwnerProof proof;
            pid_t first = -1, second = -1;
            std::string line;
            const SocketIdentity earlier = connectFrom("echo made; sleep 30 3>&-", &first, &line);
            ASSERT_EQ(line, "made");
            if (knownToTheBackend)
                proc_rele(proc_find(first));
            ASSERT_EQ(owners.ownerOf(earlier.inode, -1, &proof, earlier.cookie), first); // the latest owner now
            kill(first, SIGKILL);
            ASSERT_EQ(waitpid(first, nullptr, 0), first);
            started.erase(std::find(started.begin(), started.end(), first));

            const SocketIdentity later = connectFrom("echo made; sleep 30 3>&-", &second, &line);
            ASSERT_EQ(line, "made");
            EXPECT_EQ(owners.ownerOf(later.inode, -1, &proof, later.cookie), second);
            EXPECT_EQ(proof.recorded(), recorded);
            EXPECT_EQ(owners.ownerOf(earlier.inode, -1, &proof, earlier.cookie), -1) << "gone with its owner";
        }
    }
}
