// A program that the system tests run under ferrowall-run; each mode makes one kind of network call and prints
// what the program saw, one line:
//     connect HOST PORT            "connect OK" or "connect ERR <text>"
//     connect-on-input HOST PORT   prints "ready", waits for a line on stdin, then connects
//     udp HOST PORT                sendto: "udp OK" / "udp ERR <text>"
//     serve                        listens on 127.0.0.1 (any port), prints "listening PORT", accepts one
//                                  connection, writes "hi" on it and prints "accepted"
//     threads N HOST PORT          N threads connect at once: "threads <succeeded> <failed>"
//     loop N HOST PORT             N connects one after the other, each closed: "loop <succeeded>"
//     loop-pid N HOST PORT         the same, "loop <succeeded> pid <the probe's pid>"
//     swap N HOST PORT OTHER       N connects while another thread keeps switching the address in memory
//                                  between PORT and OTHER: "swap <to PORT> <to OTHER> <failed>"
//     fork HOST PORT               a child connects: "child <pid> connect OK|ERR <text>"
//     io_uring                     "io_uring OK" / "io_uring ERR <text>"
//     abi i386|x32                 makes a system call through the 32-bit ABI or the x32 ABI: "abi returned"
//                                  (under supervision the process is ended instead)
//     bind PORT inet|unspec        binds a TCP socket to port PORT of 127.0.0.1 (inet) or of "any" given as
//                                  AF_UNSPEC: "bind OK" / "bind ERR <text>"
//     relatives                    tries to act through its parent (ferrowall-run): trace it (PTRACE_SEIZE),
//                                  write its memory (process_vm_writev to a page that is never mapped, so a
//                                  permitted write fails with "Bad address"), open its /proc/<pid>/mem for
//                                  writing and take its standard error (pidfd_getfd):
//                                  "ptrace <r> vm-write <r> mem <r> getfd <r>", each <r> "OK" or the error text
//     connect-exec HOST PORT PROGRAM ARGS...
//                                  connects as "connect" does (prints its line), then replaces itself with
//                                  PROGRAM (by path)

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/io_uring.h>
#include <netinet/in.h>
#include <string>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

sockaddr_in addressOf(const char* host, const char* port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(std::atoi(port)));
    inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

// 0 or the errno of the connect.
int connectTo(const sockaddr_in& a)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    const int r = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    const int e = r == 0 ? 0 : errno;
    close(fd);
    return e;
}

void say(const std::string& what, int error)
{
    if (error)
        std::printf("%s ERR %s\n", what.c_str(), std::strerror(error));
    else
        std::printf("%s OK\n", what.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "connect" && argc == 4) {
        say("connect", connectTo(addressOf(argv[2], argv[3])));
    } else if (mode == "connect-on-input" && argc == 4) {
        std::printf("ready\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 1;
        say("connect", connectTo(addressOf(argv[2], argv[3])));
    } else if (mode == "udp" && argc == 4) {
        const sockaddr_in a = addressOf(argv[2], argv[3]);
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const ssize_t n = sendto(fd, "datagram", 8, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        say("udp", n == 8 ? 0 : errno);
    } else if (mode == "serve") {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = addressOf("127.0.0.1", "0");
        socklen_t length = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            say("listen", errno);
            return 1;
        }
        std::printf("listening %d\n", ntohs(a.sin_port));
        std::fflush(stdout);
        sockaddr_in peer{};
        length = sizeof peer;
        const int c = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (c < 0) {
            say("accept", errno);
            return 1;
        }
        [[maybe_unused]] ssize_t n = write(c, "hi", 2);
        std::printf("accepted %s\n", peer.sin_family == AF_INET && length == sizeof peer ? "with address" : "without");
        std::fflush(stdout);
        close(c);
    } else if ((mode == "threads" || mode == "loop" || mode == "loop-pid") && argc == 5) {
        const int count = std::atoi(argv[2]);
        const sockaddr_in a = addressOf(argv[3], argv[4]);
        std::atomic<int> ok{0}, failed{0};
        if (mode == "threads") {
            std::vector<std::thread> threads;
            for (int i = 0; i < count; ++i)
                threads.emplace_back([&] { (connectTo(a) == 0 ? ok : failed)++; });
            for (auto& t : threads)
                t.join();
            std::printf("threads %d %d\n", ok.load(), failed.load());
        } else {
            for (int i = 0; i < count; ++i)
                (connectTo(a) == 0 ? ok : failed)++;
            if (mode == "loop-pid")
                std::printf("loop %d pid %d\n", ok.load(), int(getpid()));
            else
                std::printf("loop %d\n", ok.load());
        }
    } else if (mode == "swap" && argc == 6) {
        const int count = std::atoi(argv[2]);
        const sockaddr_in checked = addressOf(argv[3], argv[4]);
        const sockaddr_in other = addressOf(argv[3], argv[5]);
        static sockaddr_in shared;
        int toChecked = 0, toOther = 0, failed = 0;
        for (int i = 0; i < count; ++i) {
            shared = checked;
            std::atomic<bool> stop{false};
            std::thread flipper([&] {
                volatile uint16_t* port = &shared.sin_port;
                for (bool flip = true; !stop.load(std::memory_order_relaxed); flip = !flip)
                    *port = flip ? other.sin_port : checked.sin_port; // between the check and any later read
            });
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&shared), sizeof shared) == 0) {
                sockaddr_in peer{};
                socklen_t length = sizeof peer;
                getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
                (peer.sin_port == checked.sin_port ? toChecked : toOther)++;
            } else {
                ++failed;
            }
            stop = true;
            flipper.join();
            close(fd);
        }
        std::printf("swap %d %d %d\n", toChecked, toOther, failed);
    } else if (mode == "fork" && argc == 4) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            say("child " + std::to_string(getpid()) + " connect", connectTo(addressOf(argv[2], argv[3])));
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
    } else if (mode == "bind" && argc == 4) {
        sockaddr_in a = addressOf("127.0.0.1", argv[2]);
        if (std::string(argv[3]) == "unspec") {
            a.sin_family = AF_UNSPEC;
            a.sin_addr.s_addr = htonl(INADDR_ANY);
        }
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        say("bind", bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno);
    } else if (mode == "abi" && argc == 3) {
        long r = -1;
        if (std::string(argv[2]) == "i386") {
            long number = 20; // getpid in the 32-bit table
            asm volatile("int $0x80" : "+a"(number) : : "memory");
            r = number;
        } else {
            r = syscall(0x40000000L | __NR_getpid);
        }
        std::printf("abi returned %ld\n", r);
    } else if (mode == "io_uring") {
        io_uring_params params{};
        const long fd = syscall(__NR_io_uring_setup, 4, &params);
        say("io_uring", fd >= 0 ? 0 : errno);
    } else if (mode == "relatives") {
        const pid_t parent = getppid();
        auto result = [](bool ok) { return ok ? std::string("OK") : std::string(std::strerror(errno)); };
        // A tracer that ends detaches from its tracee: nothing to undo when the attach succeeds.
        const std::string traced = result(ptrace(PTRACE_SEIZE, parent, nullptr, nullptr) == 0);
        char byte = 0;
        iovec local{&byte, 1};
        iovec remote{reinterpret_cast<void*>(uintptr_t(0x1000)), 1};
        const std::string written = result(process_vm_writev(parent, &local, 1, &remote, 1, 0) >= 0);
        const int mem = open(("/proc/" + std::to_string(parent) + "/mem").c_str(), O_RDWR | O_CLOEXEC);
        const std::string opened = result(mem >= 0);
        const int pidfd = int(syscall(SYS_pidfd_open, parent, 0));
        const std::string taken = result(pidfd >= 0 && syscall(SYS_pidfd_getfd, pidfd, 2, 0) >= 0);
        std::printf("ptrace %s vm-write %s mem %s getfd %s\n", traced.c_str(), written.c_str(), opened.c_str(),
                    taken.c_str());
    } else if (mode == "connect-exec" && argc >= 5) {
        say("connect", connectTo(addressOf(argv[2], argv[3])));
        execv(argv[4], argv + 4);
        say("exec", errno);
        return 1;
    } else {
        std::fprintf(stderr, "usage: see the source\n");
        return 64;
    }
    return 0;
}
