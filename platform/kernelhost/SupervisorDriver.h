#pragma once
// The network driver for supervised programs. `ferrowall-run` starts a program under the filter of
// SupervisionFilter.h and hands the filter's listener to the kernel host on supervisorSocketPath(); this
// driver serves it: each intercepted connect, sendto / sendmsg / sendmmsg with an address, bind, listen and
// accept becomes the socket layer's call (SocketFilterRegistry) on the program's socket, made on a thread
// that acts for the program's process, so that a filter that holds the call holds the program's thread.
//
// The driver performs each call itself on a duplicate of the program's socket (pidfd_getfd), with the address
// and data it read and checked, and answers the result: the program cannot change what was checked. A refusal
// is EHOSTDOWN; an accepted connection is placed in the program's descriptor table (ADDFD), accepted acting as
// the program's thread (CallerIdentity) so that it belongs to the program's user. TCP and MPTCP sockets are
// decided as TCP, UDP and UDP-Lite ones as UDP; calls on sockets of any other IP protocol or family but Unix
// and netlink are refused (EPERM: the filter lets no program create them, they came in otherwise). Calls on
// Unix and netlink sockets are not decided but never continue on a descriptor that could change: a process
// with a single thread continues its own call (nothing else can swap its descriptor while that thread is held),
// for any other the host performs it on the checked duplicate acting as the calling thread.
//
// Safety: a listener is taken only from a peer that names its own child of its own user as the filtered
// process, and only if it is a seccomp listener; every notification is served only for processes of that
// user (root's listeners serve any), its memory is read with process_vm_readv and the notification is checked
// for validity after every read, before anything is acted on. Calls that use the host's privileges
// (binding a port below the unprivileged start, control messages that need capabilities) are refused unless
// the program has them itself.
//
// Sockets the driver has seen stay known by inode until they are gone (a sweep over sock_diag's listings of
// TCP, UDP, UDP-Lite and MPTCP, which never takes a socket whose call is being served: a stream held at its
// connect is not listed yet) or their program tree has ended; a tree keeps at most 4096 records that no
// listing can show gone. The host keeps no descriptor of a program beyond the call it serves.

#include "posix/PeerLimits.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace KPI {
class SupervisedSocket;
}

namespace KernelHost {

class SupervisorSession;

class SupervisorDriver {
public:
    SupervisorDriver();
    ~SupervisorDriver(); // stop()

    bool start(const std::string& path, std::string* error);
    // Ends every session: their listeners close, so the programs' filtered calls fail from then on.
    void stop();

    size_t sessionCount();
    // Whether any session is there (one that has ended and is not reaped yet counts), without reaping.
    bool supervising();
    // The record of a supervised program's socket by its inode; null when no session knows the socket.
    std::shared_ptr<KPI::SupervisedSocket> socketOfInode(uint64_t inode);
    // Told of the socket of each served call once the call is done (the driver's duplicate of the program's
    // descriptor, the inode, the protocol), so that its addresses are known before its packets are looked
    // at, however soon the program closes it. `peer`: where a connect has just sent the socket (Linux form),
    // so that it need not be asked; null otherwise. `localPortBefore`: with `peer`, the socket's local port
    // before that connect (0: none, the connect chose one), -1 when not known. Empty: nobody is told.
    using SocketObserver = std::function<void(int fd, uint64_t inode, int protocol, const ::sockaddr_storage* peer,
                                              int localPortBefore)>;
    static void setSocketObserver(SocketObserver observer);
    // Called before sockets of a supervised program leave the filters (its tree has ended, or a sweep found
    // them closed), so that what has been captured of their traffic reaches the filters first. Empty: nothing.
    static void setBeforeSocketsDetach(std::function<void()> observer);

    // The sweep for tests: its interval (0: the usual five seconds) and whom to tell after each sweep (empty:
    // nobody); from the next look of each session on.
    static void setSweepForTests(std::chrono::milliseconds interval, std::function<void()> observer);

    // How many threads serve the sessions of one user and of all users together (tests set small figures);
    // threads started from then on count against them.
    static void setThreadLimits(const Posix::PeerLimits::Limits& limits);

private:
    // A hand-over under way, on a thread of its own.
    struct HandOver {
        std::thread thread;
        int fd = -1;
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void admit(int fd, uid_t user);
    void reapSessions(bool all);
    void reapHandOvers(bool all);

    int m_socket = -1;
    std::string m_path;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    std::mutex m_lock;
    std::list<std::shared_ptr<SupervisorSession>> m_sessions;
    // Counts each connection of a user from its accept on; a hand-over that becomes a session keeps its count
    // until the session ends.
    Posix::PeerLimits m_peers{{.total = 1024, .perUser = 64, .reserved = 64}};
    std::list<std::unique_ptr<HandOver>> m_handOvers; // only the accept thread uses it
};

} // namespace KernelHost
