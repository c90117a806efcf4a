#pragma once
// Who owns the socket behind a packet: sock_diag finds the socket by its two ends (for a first incoming
// packet that is the listening or receiving socket), which gives its inode and user; the process is the one
// that holds a descriptor of that inode in /proc/<pid>/fd. The search looks first where this socket was
// found before, then at the descriptor numbers where the latest sockets were found (a program that opens and
// closes connections one after the other gets the same number again), then at those processes' other
// descriptors, then at all processes of the socket's user. Where the process backend knows the process, a
// place is checked through its record: a readlink of the descriptor below the record's process directory (or a
// copy of it through the record's pidfd); else by a copy through a pidfd of the search's own (readlink in /proc
// where that is not permitted). A socket shared by several processes is answered for one of them. With a
// socket recorder (SocketRecorder.h), the process that made the socket is asked first, by the socket's cookie:
// it is answered when it is still that process and holds the socket now.
//
// That answers who holds a socket, which decides what comes in to it (a listener's, a receiver's). What goes
// out first is decided for the process that made the call (callerOf): the recorder's record of the call.

#include "kernel/linux/SocketRecorder.h"

#include <cstdint>
#include <functional>
#include <linux/inet_diag.h>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace KPI {

struct SocketIdentity {
    uint64_t inode = 0;
    uint64_t cookie = 0; // sock_diag's cookie of the socket
    uint32_t uid = 0;
    int tcpState = 0; // Linux's TCP state number (10 = listening); 0 for UDP
};

// The socket of `protocol` (IPPROTO_TCP / IPPROTO_UDP) whose local end is `local` and whose peer is
// `remote` (both of one family, Linux layout); false when sock_diag knows none.
bool findSocket(int protocol, const ::sockaddr* local, const ::sockaddr* remote, SocketIdentity* out);

// Each IPv4 / IPv6 socket of `protocol` (IPPROTO_MPTCP too) that sock_diag reports now (not those in
// TIME_WAIT, which have left their program already), with `extensions` (INET_DIAG_* attribute bits) asked
// for: `each` gets the message and its attributes' bytes (rtattr records). False when sock_diag would not tell.
bool forEachSocket(int protocol, uint8_t extensions,
                   const std::function<void(const inet_diag_msg& socket, const void* attributes, int length)>& each);

// The inodes of the IPv4 / IPv6 sockets of `protocol` that exist now; false when sock_diag would not tell.
bool liveSocketInodes(int protocol, std::vector<uint64_t>* inodes);

class proc;
class SocketCaller;
class SocketRecorder;

// What showed a socket's owner besides its pid: the process backend's record through which the owner's
// descriptor was read (with a reference), which shows that record's process alive now, null when the backend
// knew no such process; and the copy of the descriptor where one was taken (a decision lets both go once its
// packet's verdict is sent).
class OwnerProof {
public:
    OwnerProof() = default;
    OwnerProof(const OwnerProof&) = delete;
    OwnerProof& operator=(const OwnerProof&) = delete;
    ~OwnerProof() { reset(); }
    void reset(); // closes the copy, drops the reference
    void take(int copy, proc* record); // `copy` (-1: none) closed with the proof; a reference of its own to `record`
    proc* record() const { return m_record; }
    // Whether the owner was answered from the socket recorder's record (checked as above).
    void setRecorded() { m_recorded = true; }
    bool recorded() const { return m_recorded; }

private:
    int m_copy = -1;
    proc* m_record = nullptr;
    bool m_recorded = false;
};

class SocketOwners {
public:
    SocketOwners();
    ~SocketOwners();
    SocketOwners(const SocketOwners&) = delete;
    SocketOwners& operator=(const SocketOwners&) = delete;

    // Asks `recorder` first from now on (null: nobody).
    void useRecorder(std::shared_ptr<SocketRecorder> recorder);

    // The process that holds socket `inode`, of user `uid` (any user when `uid` is -1); -1 when none does.
    // With `proof`, what showed it (emptied first; left empty when the owner was found by a search of /proc).
    // With the socket's `cookie` (0: not known), the recorder's maker of it is checked first.
    pid_t ownerOf(uint64_t inode, int64_t uid, OwnerProof* proof = nullptr, uint64_t cookie = 0);

    // Whether the recorder (and with it the record of each call) is used.
    bool recordsCalls() const { return m_recorder != nullptr; }
    // The process that made the call behind the outgoing first packet of the socket of `cookie` (IPPROTO_TCP,
    // or a datagram protocol) to `destination`, as the recorder recorded it at the call; `caller` keeps it for
    // the check after the decision (SocketCaller::stands). -1 with `why` filled when the caller cannot be
    // known: no recorder, no record of the call, or its process has ended or run another program since.
    pid_t callerOf(uint64_t cookie, int protocol, const ::sockaddr* destination, SocketCaller* caller,
                   std::string* why);

private:
    struct Place {
        pid_t pid;
        int fd;
    };
    struct ProcessHandle; // a pidfd, closed with its last user
    static int descriptorOf(pid_t pid, uint64_t inode); // -1 when the process holds none of it
    // With `firstLook`, a process's directory in /proc not opened yet is left unopened (a copy of the
    // descriptor through its pidfd costs less than a first look there).
    bool holds(const Place& place, uint64_t inode, OwnerProof* proof, bool firstLook = false);
    void remember(uint64_t inode, const Place& place);
    std::shared_ptr<ProcessHandle> handleOf(pid_t pid);
    // The recorder's maker of the socket of `cookie`, when it is still that process and holds `inode`.
    pid_t recordedOwner(uint64_t cookie, uint64_t inode, std::span<const Place> recent, OwnerProof* proof);
    // The process `recorded` names, kept in `process` (its backend record, read now with `read` where the
    // backend does not know it, or a pidfd), when it is the one that started then, has not ended and has run no
    // other program since; false with `why` filled otherwise ("has ended", ...: said of the process).
    bool findRecorded(const SocketRecorder::Record& recorded, SocketCaller* process, std::string* why,
                      bool read = false);

    std::mutex m_lock;
    std::vector<Place> m_recent; // latest first
    // Where each socket was found: a listener, or a connection with many packets, is asked about again and
    // again, and is then checked at its own place first without disturbing the order of the recent places.
    std::unordered_map<uint64_t, Place> m_byInode;
    std::map<pid_t, std::shared_ptr<ProcessHandle>> m_handles;
    std::shared_ptr<SocketRecorder> m_recorder;
};

} // namespace KPI
