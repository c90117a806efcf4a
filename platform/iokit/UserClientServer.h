#pragma once
// The socket side of the kernel host's user clients: listens on a Unix SOCK_SEQPACKET socket (mode 0666:
// every process may try; the services decide whom they serve) and serves the frames of
// iokit/user/WireProtocol.h. One thread per socket: a fresh socket answers one lookup, or opens a user
// client and then carries its messages and attach requests; each call channel runs its requests one after
// the other on its own thread, acting for the process whose credentials came with each request. Malformed
// frames are answered kIOReturnBadArgument; the end of the main socket is the death of the client.

#include "iokit/UserClientConnection.h"
#include "posix/PeerLimits.h"

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace IO {

// What one local user can take of the server: a socket that sends no first frame in time is dropped, and
// sockets (each with its thread) are bounded per peer user, with room kept for root's clients (root and the
// server's own user are bound only by the total).
struct UserClientServerLimits {
    std::chrono::milliseconds firstFrameTimeout{5000};
    size_t maxSockets = 4096;
    size_t maxSocketsPerUser = 256;
    size_t reservedForRoot = 256;
};

class UserClientServer {
public:
    using Limits = UserClientServerLimits;

    explicit UserClientServer(std::string socketPath, Limits limits = Limits());
    ~UserClientServer(); // stop()
    UserClientServer(const UserClientServer&) = delete;
    UserClientServer& operator=(const UserClientServer&) = delete;

    bool start(std::string* error = nullptr);
    // Stops listening, ends every connection (clientDied for open clients) and joins the threads.
    void stop();
    const std::string& socketPath() const { return m_path; }

    struct Session; // one opened connection (internal)

private:
    void spawn(std::function<void()> body);
    void acceptLoop();
    void serveFresh(int fd);
    void serveMain(int fd, std::shared_ptr<Session> session);
    void serveChannel(int fd, std::shared_ptr<Session> session);

    const std::string m_path;
    int m_listener = -1;
    std::atomic<bool> m_stopping{false};
    const Limits m_limits;
    Posix::PeerLimits m_peers;
    std::mutex m_mutex;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> m_workers;
    std::set<std::shared_ptr<Session>> m_sessions;
    std::set<int> m_fresh; // sockets waiting for their first frame
};

} // namespace IO
