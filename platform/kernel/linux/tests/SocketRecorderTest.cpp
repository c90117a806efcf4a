// The owner of a socket found through the kernel's record of who made it (the BPF socket recorder, which
// needs root): found for a program just started, and the same owner found by the search of /proc without a
// recorder; a record whose process has exec'ed or ended is not trusted (the search answers who holds the
// socket now). The caller of a connect or sendmsg, recorded at the call: the process that made it, whoever
// shares the socket, for each kind of call; not answered once that process has run another program or ended,
// nor does an answer stand after that; and recorded where no cgroup v2 hierarchy is mounted.

#include "kernel/Process.h"
#include "kernel/ProcessBackend.h"
#include "kernel/linux/LinuxProcessBackend.h"
#include "kernel/linux/SocketCaller.h"
#include "kernel/linux/SocketOwner.h"
#include "kernel/linux/SocketRecorder.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/MountNamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

    // Takes the next connection made to the listener, so that its backlog never fills.
    void acceptOne()
    {
        const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(accepted, 0);
        if (accepted >= 0)
            close(accepted);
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

namespace {

uint64_t cookieOf(int fd)
{
    uint64_t cookie = 0;
    socklen_t length = sizeof cookie;
    getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &length);
    return cookie;
}

// 127.0.0.1 `port` as an IPv4 address, or as its IPv4-mapped IPv6 address.
::sockaddr_storage loopback(uint16_t port, bool mapped, socklen_t* length)
{
    ::sockaddr_storage a{};
    if (mapped) {
        auto* in6 = reinterpret_cast<::sockaddr_in6*>(&a);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = port;
        inet_pton(AF_INET6, "::ffff:127.0.0.1", &in6->sin6_addr);
        *length = sizeof *in6;
    } else {
        auto* in = reinterpret_cast<::sockaddr_in*>(&a);
        in->sin_family = AF_INET;
        in->sin_port = port;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        *length = sizeof *in;
    }
    return a;
}

// The calls that send a first packet, each made on a socket this process shares with a child.
enum class Kind { Connect, FastOpen, DatagramConnect, DatagramSend };

struct Call {
    const char* name;
    Kind kind;
    bool mapped; // on an IPv6 socket, to the IPv4-mapped address
};

int makeCall(const Call& c, int fd, const ::sockaddr* to, socklen_t length)
{
    switch (c.kind) {
    case Kind::Connect:
    case Kind::DatagramConnect:
        return connect(fd, to, length);
    case Kind::FastOpen:
        return sendto(fd, "x", 1, MSG_FASTOPEN, to, length) == 1 ? 0 : -1;
    case Kind::DatagramSend:
        return sendto(fd, "x", 1, 0, to, length) == 1 ? 0 : -1;
    }
    return -1;
}

// A child that makes `call` on `fd` (shared with this process) to `to`, then runs `then` keeping the socket, or
// (`then` null) waits until a byte can be read from `go` and ends. The child closes `made` (a
// close-on-exec pipe's end) once the call is made, or by its exec.
pid_t callFromChild(const Call& call, int fd, const ::sockaddr* to, socklen_t length, int go, int made,
                    const char* then)
{
    const pid_t child = fork();
    if (child == 0) {
        const bool ok = makeCall(call, fd, to, length) == 0 || errno == EINPROGRESS;
        if (!then) {
            close(made);
            char c;
            [[maybe_unused]] ssize_t n = read(go, &c, 1);
            _exit(ok ? 0 : 1);
        }
        execl(then, then, "30", nullptr);
        _exit(127);
    }
    return child;
}

// Waits until the read end `made` reads its end (the child made its call, or exec'ed).
void awaitEnd(int made)
{
    char c;
    while (read(made, &c, 1) > 0) {
    }
}

} // namespace

// Whoever shares the socket, the call is answered for the process that made it: a TCP connect (on an IPv6
// socket to an IPv4-mapped address too), TCP fast open's sendmsg, a datagram socket's connect and its sendmsg
// (to that destination only).
TEST_F(SocketRecorderTest, AnswersTheProcessThatMadeTheCallOnASharedSocket)
{
    const Call calls[] = {
        {"connect", Kind::Connect, false},
        {"connect to a mapped address", Kind::Connect, true},
        {"fast open", Kind::FastOpen, false},
        {"datagram connect", Kind::DatagramConnect, false},
        {"datagram sendmsg", Kind::DatagramSend, false},
        {"datagram sendmsg to a mapped address", Kind::DatagramSend, true},
    };
    for (const Call& c : calls) {
        for (const bool known : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (known ? ", the caller known to the process backend" : ""));
            const bool stream = c.kind == Kind::Connect || c.kind == Kind::FastOpen;
            const int fd = socket(c.mapped ? AF_INET6 : AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            socklen_t length = 0;
            const ::sockaddr_storage to = loopback(address.sin_port, c.mapped, &length);
            int go[2], made[2];
            ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
            ASSERT_EQ(pipe2(made, O_CLOEXEC), 0);
            const pid_t caller = callFromChild(c, fd, reinterpret_cast<const ::sockaddr*>(&to), length, go[0], made[1],
                                               nullptr);
            started.push_back(caller);
            close(made[1]);
            awaitEnd(made[0]);
            if (stream)
                acceptOne();
            if (known)
                proc_rele(proc_find(caller));

            SocketOwners owners;
            owners.useRecorder(s_recorder);
            SocketCaller found;
            std::string why;
            const ::sockaddr_in packetDestination = address; // the packet is IPv4 either way
            const int protocol = stream ? IPPROTO_TCP : IPPROTO_UDP;
            EXPECT_EQ(owners.callerOf(cookieOf(fd), protocol, reinterpret_cast<const ::sockaddr*>(&packetDestination),
                                      &found, &why),
                      caller)
                << why;
            EXPECT_EQ(found.call().uid, getuid());
            EXPECT_TRUE(found.stands(&why)) << why;
            if (!stream) {
                ::sockaddr_in elsewhere = address;
                elsewhere.sin_port = htons(uint16_t(ntohs(address.sin_port) + 1));
                SocketCaller none;
                EXPECT_EQ(owners.callerOf(cookieOf(fd), protocol, reinterpret_cast<const ::sockaddr*>(&elsewhere), &none,
                                          &why),
                          -1)
                    << "a datagram to another destination";
                EXPECT_EQ(why, "no record of the call");
            }
            ASSERT_EQ(write(go[1], "x", 1), 1);
            waitpid(caller, nullptr, 0);
            started.erase(std::find(started.begin(), started.end(), caller));
            close(go[1]);
            close(go[0]);
            close(made[0]);
            close(fd);
        }
    }
}

// Of a datagram socket's connection and its sendmsg to the same destination, the later call is answered.
TEST_F(SocketRecorderTest, AnswersTheLaterOfADatagramSocketsConnectionAndSend)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int go[2], made[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(made, O_CLOEXEC), 0);
    const pid_t sender = callFromChild({"sendmsg", Kind::DatagramSend, false}, fd,
                                       reinterpret_cast<const ::sockaddr*>(&address), sizeof address, go[0], made[1],
                                       nullptr);
    started.push_back(sender);
    close(made[1]);
    awaitEnd(made[0]);
    SocketOwners owners;
    owners.useRecorder(s_recorder);
    SocketCaller found;
    std::string why;
    const auto* to = reinterpret_cast<const ::sockaddr*>(&address);
    EXPECT_EQ(owners.callerOf(cookieOf(fd), IPPROTO_UDP, to, &found, &why), sender) << why;
    ASSERT_EQ(connect(fd, to, sizeof address), 0);
    EXPECT_EQ(owners.callerOf(cookieOf(fd), IPPROTO_UDP, to, &found, &why), getpid()) << why;
    ASSERT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    close(go[0]);
    close(made[0]);
    close(fd);
}

// The caller is the process of the call running the program it ran then: not once it has exec'ed (keeping the
// socket) or ended; and an answer found before an exec does not stand after it.
TEST_F(SocketRecorderTest, AnswersTheCallerOnlyWhileItRunsTheProgramOfItsCall)
{
    struct Case {
        const char* name;
        const char* then;      // what the caller runs after its call (null: it waits for `go`)
        bool endsBeforeTheLook; // it is ended and reaped before callerOf
        const char* why;
    };
    const Case cases[] = {
        {"exec'ed", "/bin/sleep", false, "has run another program since"},
        {"ended", nullptr, true, "has ended"},
    };
    const Call connect{"connect", Kind::Connect, false};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int go[2], made[2];
        ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(made, O_CLOEXEC), 0);
        // The socket is the caller's own across its exec.
        ASSERT_EQ(fcntl(fd, F_SETFD, 0), 0);
        const pid_t caller = callFromChild(connect, fd, reinterpret_cast<const ::sockaddr*>(&address), sizeof address,
                                           go[0], made[1], c.then);
        started.push_back(caller);
        close(made[1]);
        awaitEnd(made[0]);
        acceptOne();
        if (c.endsBeforeTheLook) {
            ASSERT_EQ(write(go[1], "x", 1), 1);
            ASSERT_EQ(fwtest::waitForExit(caller), 0);
            started.erase(std::find(started.begin(), started.end(), caller));
        }
        SocketOwners owners;
        owners.useRecorder(s_recorder);
        SocketCaller found;
        std::string why;
        EXPECT_EQ(owners.callerOf(cookieOf(fd), IPPROTO_TCP, reinterpret_cast<const ::sockaddr*>(&address), &found, &why),
                  -1);
        EXPECT_EQ(why, "the caller (pid " + std::to_string(caller) + ") " + c.why);
        close(go[1]);
        close(go[0]);
        close(made[0]);
        close(fd);
    }

    // Found while it runs the program of its call; after its exec, that answer no longer stands.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    int ready[2], go[2], execed[2]; // the call made; the exec asked for; the exec done (its end closed by it)
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(execed, O_CLOEXEC), 0);
    const pid_t caller = fork();
    if (caller == 0) {
        const bool ok = ::connect(fd, reinterpret_cast<const ::sockaddr*>(&address), sizeof address) == 0;
        close(ready[1]);
        char c;
        if (!ok || read(go[0], &c, 1) != 1)
            _exit(1);
        execl("/bin/sleep", "sleep", "30", nullptr);
        _exit(127);
    }
    started.push_back(caller);
    close(ready[1]);
    close(execed[1]);
    awaitEnd(ready[0]);
    acceptOne();
    SocketOwners owners;
    owners.useRecorder(s_recorder);
    SocketCaller found;
    std::string why;
    ASSERT_EQ(owners.callerOf(cookieOf(fd), IPPROTO_TCP, reinterpret_cast<const ::sockaddr*>(&address), &found, &why),
              caller)
        << why;
    EXPECT_TRUE(found.stands(&why)) << why;
    ASSERT_EQ(write(go[1], "x", 1), 1);
    awaitEnd(execed[0]);
    EXPECT_FALSE(found.stands(&why));
    kill(caller, SIGKILL);
    waitpid(caller, nullptr, 0);
    started.erase(std::find(started.begin(), started.end(), caller));
    EXPECT_FALSE(found.stands(&why)) << "reaped: it cannot be told";
    for (int end : {ready[0], go[0], go[1], execed[0], fd})
        close(end);
}

// Where no cgroup v2 hierarchy is mounted (a mount namespace of its own without one, as `ip netns exec` leaves
// a process with a fresh /sys), the recorder mounts one of its own and records calls all the same.
TEST_F(SocketRecorderTest, RecordsCallsWhereNoCgroupHierarchyIsMounted)
{
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        std::string text;
        if (!fwtest::unmountCgroupHierarchy()) {
            text = "no mount namespace";
        } else {
            std::string why, how;
            std::unique_ptr<SocketRecorder> recorder = SocketRecorder::start(&why, &how);
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sendto(fd, "x", 1, 0, reinterpret_cast<const ::sockaddr*>(&address), sizeof address);
            SocketRecorder::Call call;
            text = !recorder ? "no recorder: " + why
                   : !recorder->findCall(cookieOf(fd), IPPROTO_UDP, reinterpret_cast<const ::sockaddr*>(&address), &call)
                       ? "not recorded"
                       : "recorded " + std::to_string(call.pid == getpid()) + " " + how;
        }
        [[maybe_unused]] ssize_t n = write(report[1], text.data(), text.size());
        _exit(0);
    }
    close(report[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(report[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(text, "recorded 1 through a cgroup v2 mount of its own (none is mounted here)");
}
