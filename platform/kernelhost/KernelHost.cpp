#include "kernelhost/KernelHost.h"

#include "iokit/UserClientServer.h"
#include "iokit/user/WireProtocol.h"
#include "kernel/KernelLog.h"
#include "kernel/linux/LinuxProcessBackend.h"
#include "kernel/linux/ProcConnector.h"
#include "kernel/sim/SimNetwork.h"
#include "kernelhost/ControlProtocol.h"
#include "kernelhost/SimulatedConnect.h"
#include "kernelhost/SupervisionFilter.h"
#include "kernelhost/SupervisorDriver.h"
#include "kernelhost/SupervisedTraffic.h"
#include "kernelhost/SystemWideDriver.h"
#include "posix/UnixSocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace KernelHost {

namespace {

std::string rootPrefix()
{
    const char* root = std::getenv("FERROWALL_ROOT");
    std::string r = (root && *root) ? root : "/";
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    return r == "/" ? std::string() : r;
}

bool makeDirectories(const std::string& path)
{
    std::string partial;
    size_t position = 0;
    while (position != std::string::npos) {
        position = path.find('/', position + 1);
        partial = path.substr(0, position);
        if (partial.empty())
            continue;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

void sendReply(int fd, int status, const std::string& text)
{
    const std::string t = text.substr(0, IOKitWire::kMaxFrame - sizeof(ControlReply));
    std::vector<uint8_t> frame(sizeof(ControlReply) + t.size());
    const ControlReply r{kControlMagic, status, static_cast<uint32_t>(t.size()), 0};
    std::memcpy(frame.data(), &r, sizeof(r));
    std::memcpy(frame.data() + sizeof(r), t.data(), t.size());
    IOKitWire::sendPacket(fd, frame.data(), frame.size());
}

} // namespace

KernelHost::KernelHost() = default;

KernelHost::~KernelHost() { stop(); }

std::string KernelHost::logPath() { return rootPrefix() + "/var/log/kernel.log"; }

bool KernelHost::start(std::string* error)
{
    const std::string run = IOKitWire::runDirectory();
    if (!makeDirectories(run) || !makeDirectories(rootPrefix() + "/var/log")) {
        *error = "cannot create " + run + " or the log directory: " + std::strerror(errno);
        return false;
    }
    m_logFd = ::open(logPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (m_logFd < 0) {
        *error = "cannot open " + logPath() + ": " + std::strerror(errno);
        return false;
    }
    const int logFd = m_logFd;
    KPI::KernelLog::setSink([logFd](const std::string& line) {
        const std::string l = line + "\n";
        [[maybe_unused]] ssize_t n = ::write(logFd, l.data(), l.size());
    });
    m_processes = std::make_unique<KPI::LinuxProcessBackend>();
    m_previousProcesses = KPI::setProcessBackend(m_processes.get());
    m_execEvents = std::make_unique<KPI::ProcConnector>(*m_processes);
    if (const int e = m_execEvents->start()) {
        KPI::IOLog("kernelhost: no exec events (%s): a process's program is checked at each look-up instead\n", std::strerror(e));
        m_execEvents.reset();
    } else {
        if (m_execEvents->source() == KPI::ProcConnector::Source::Bpf)
            KPI::IOLog("kernelhost: exec events from BPF, of the processes looked up only\n");
        else if (m_execEvents->source() == KPI::ProcConnector::Source::PerfRings)
            KPI::IOLog("kernelhost: exec events from perf's task events (no BPF or process-event connector here)\n");
        else
            KPI::IOLog("kernelhost: exec events from the process-event connector (no BPF here)\n");
        m_processes->setEventQueue(m_execEvents.get()); // a call is served after the events before it
    }
    m_network = std::make_unique<KPI::SimNetwork>();

    // The control socket first: a tool that finds the user-client socket may rely on the host being ready.
    const std::string controlPath = IOKitWire::controlSocketPath();
    m_control = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    struct stat st;
    if (lstat(controlPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        ::unlink(controlPath.c_str());
    if (m_control < 0 || Posix::bindUnixSocket(m_control, controlPath) != 0 ||
        listen(m_control, 16) != 0) {
        *error = "cannot listen on " + controlPath + ": " + std::strerror(errno);
        return false;
    }
    chmod(controlPath.c_str(), 0666);
    m_server = std::make_unique<IO::UserClientServer>(IOKitWire::ioKitSocketPath());
    if (!m_server->start(error))
        return false;
    m_supervisor = std::make_unique<SupervisorDriver>();
    if (!m_supervisor->start(supervisorSocketPath(), error))
        return false;
    // Their traffic for the filters: off (logged) where capture is not permitted.
    m_traffic = std::make_unique<SupervisedTraffic>(
        [supervisor = m_supervisor.get()](uint64_t inode) { return supervisor->socketOfInode(inode); }, nullptr,
        [supervisor = m_supervisor.get()] { return supervisor->supervising(); });
    if (m_traffic->start()) {
        SupervisorDriver::setSocketObserver([traffic = m_traffic.get()](int fd, uint64_t inode, int protocol,
                                                                        const ::sockaddr_storage* peer,
                                                                        int localPortBefore) {
            traffic->noteSocket(fd, inode, protocol, false, peer, localPortBefore);
        });
        SupervisorDriver::setBeforeSocketsDetach([traffic = m_traffic.get()] { traffic->drain(); });
    }
    if (m_systemWideEnabled) {
        m_systemWide = std::make_unique<SystemWideDriver>();
        if (!m_systemWide->start(m_systemWideQueue, error)) {
            *error = "system-wide driver: " + *error;
            m_systemWide.reset();
            return false;
        }
    }
    m_controlThread = std::thread([this] { controlLoop(); });
    KPI::IOLog("kernelhost: started (pid %d, uid %d)\n", getpid(), getuid());
    return true;
}

void KernelHost::enableSystemWide(uint16_t queue)
{
    m_systemWideEnabled = true;
    m_systemWideQueue = queue;
}

void KernelHost::stop()
{
    if (m_stopping.exchange(true))
        return;
    if (m_control >= 0)
        ::shutdown(m_control, SHUT_RDWR);
    if (m_controlThread.joinable())
        m_controlThread.join();
    endControlClients();
    // Supervised programs lose their supervisor first: their filtered calls fail from then on.
    // The traffic source stops first (it looks sockets up in the supervisor); calls still under way may tell
    // it of their sockets until the supervisor has ended them.
    if (m_traffic)
        m_traffic->stop();
    SupervisorDriver::setSocketObserver({});
    SupervisorDriver::setBeforeSocketsDetach({});
    m_supervisor.reset();
    m_systemWide.reset(); // its rules go first: no packet waits for a host that has stopped
    m_traffic.reset();
    // No exec reaches an extension while it unloads. The connector object stays until the servers have
    // stopped: a thread serving a call may still be catching up with it.
    if (m_execEvents) {
        m_processes->setEventQueue(nullptr);
        m_execEvents->stop();
    }
    std::string message;
    if (m_kexts.unloadAll(&message) != 0)
        KPI::IOLog("kernelhost: at exit: %s", message.c_str());
    if (m_server)
        m_server->stop();
    m_execEvents.reset();
    if (m_control >= 0) {
        ::close(m_control);
        ::unlink(IOKitWire::controlSocketPath().c_str());
        m_control = -1;
    }
    m_network.reset();
    KPI::IOLog("kernelhost: stopped\n");
    KPI::KernelLog::setSink({});
    if (m_processes) {
        KPI::setProcessBackend(m_previousProcesses);
        m_processes.reset();
    }
    if (m_logFd >= 0)
        ::close(m_logFd);
    m_logFd = -1;
}

void KernelHost::controlLoop()
{
    for (;;) {
        const int fd = accept4(m_control, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (m_stopping.load())
                return;
            if (errno == EMFILE || errno == ENFILE) {
                usleep(10000);
                continue;
            }
            return;
        }
        // Each connection on a thread of its own, so that one that says nothing holds up no other; a user has
        // only a few at once, and root keeps room of its own.
        const uid_t user = Posix::PeerLimits::peerUser(fd);
        if (m_stopping.load() || !m_controlPeers.admit(user)) {
            ::close(fd);
            continue;
        }
        const timeval timeout{5, 0}; // a tool that connects and says nothing, or reads no answer, is dropped
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        auto client = std::make_shared<ControlClient>();
        client->fd = fd;
        std::lock_guard lock(m_controlMutex);
        for (auto it = m_controlClients.begin(); it != m_controlClients.end();) {
            if (it->second->done) {
                it->first.join();
                it = m_controlClients.erase(it);
            } else {
                ++it;
            }
        }
        m_controlClients.emplace_back(std::thread([this, client, user] {
                                          serveControl(client->fd);
                                          {
                                              std::lock_guard lock(m_controlMutex);
                                              ::close(client->fd);
                                              client->fd = -1;
                                              client->done = true;
                                          }
                                          m_controlPeers.release(user);
                                      }),
                                      client);
    }
}

void KernelHost::endControlClients()
{
    std::list<std::pair<std::thread, std::shared_ptr<ControlClient>>> clients;
    {
        std::lock_guard lock(m_controlMutex);
        for (auto& c : m_controlClients)
            if (c.second->fd >= 0)
                ::shutdown(c.second->fd, SHUT_RD); // the request under way still gets its answer
        clients.swap(m_controlClients);
    }
    for (auto& c : clients)
        c.first.join();
}

void KernelHost::serveControl(int fd)
{
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        sendReply(fd, EPERM, "cannot identify the caller");
        return;
    }
    std::vector<uint8_t> buffer(sizeof(ControlRequest) + kMaxControlArgument + 1);
    const ssize_t n = IOKitWire::receivePacket(fd, buffer.data(), buffer.size());
    ControlRequest r{};
    if (n < ssize_t(sizeof(r))) {
        sendReply(fd, EINVAL, "malformed request");
        return;
    }
    std::memcpy(&r, buffer.data(), sizeof(r));
    if (r.magic != kControlMagic || r.argumentLength > kMaxControlArgument ||
        size_t(n) != sizeof(r) + r.argumentLength) {
        sendReply(fd, EINVAL, "malformed request");
        return;
    }
    const std::string argument(reinterpret_cast<const char*>(buffer.data() + sizeof(r)), r.argumentLength);
    if (argument.find('\0') != std::string::npos) {
        sendReply(fd, EINVAL, "malformed argument");
        return;
    }
    const bool privileged = peer.uid == 0 || peer.uid == geteuid();
    std::string message;
    int status = 0;
    switch (r.operation) {
    case kControlLoad:
    case kControlUnloadPath:
    case kControlUnloadIdentifier:
        if (!privileged) {
            KPI::IOLog("kernelhost: refused a request of uid %u (pid %d)\n", peer.uid, peer.pid);
            sendReply(fd, EPERM, "only root may load or unload kernel extensions");
            return;
        }
        if (r.operation == kControlLoad)
            status = m_kexts.load(argument, &message);
        else if (r.operation == kControlUnloadPath)
            status = m_kexts.unloadPath(argument, &message);
        else
            status = m_kexts.unloadIdentifier(argument, &message);
        sendReply(fd, status, message);
        return;
    case kControlStat:
        for (const LoadedKext& k : m_kexts.loaded()) {
            // Where code is loaded helps an attacker of the host: only its privileged users see it.
            const uintptr_t address = privileged ? k.address : 0;
            char line[256];
            std::snprintf(line, sizeof(line), "%u\t%u\t%lu\t%lu\t", k.tag, k.references,
                          static_cast<unsigned long>(address), static_cast<unsigned long>(k.size));
            message += line + k.identifier + "\t" + k.version + "\n";
        }
        sendReply(fd, 0, message);
        return;
    case kControlSimulateConnect:
        if (!privileged) {
            KPI::IOLog("kernelhost: refused a request of uid %u (pid %d)\n", peer.uid, peer.pid);
            sendReply(fd, EPERM, "only root may simulate connects");
            return;
        }
        status = simulateConnect(*m_network, argument, &message);
        sendReply(fd, status, message);
        return;
    default:
        sendReply(fd, EINVAL, "unknown request");
    }
}

} // namespace KernelHost
