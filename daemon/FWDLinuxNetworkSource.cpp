#include "FWDLinuxNetworkSource.h"
#include "FWDNetlinkDecoder.h"
#include "FWDSettings.h"
#include "FWDSystemBusNetwork.h"

#include "foundation/Paths.h"
#include "foundation/RunLoop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kReceiveBufferSize = 64 * 1024;
// A dump of a sane machine ends long before this; a kernel that never ends one must not hold the daemon.
constexpr int kMaxDumpReads = 4096;

QString resolverPath() { return NS::Paths::resolve(QStringLiteral("/etc/resolv.conf")); }
// The resolver configuration systemd-resolved writes with the servers it forwards to.
QString resolvedServersPath() { return NS::Paths::resolve(QStringLiteral("/run/systemd/resolve/resolv.conf")); }
constexpr qint64 kMaxResolverConfiguration = 1024 * 1024;

void logFailure(const char* what)
{
    FWDLogLine(QStringLiteral("network source: %1 failed: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno))));
}

int openRouteSocket(unsigned groups)
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// One receive; only datagrams from the kernel (port 0) count. Answers the length, 0 for a foreign datagram,
// -1 on error (errno set).
ssize_t receiveFromKernel(int fd, unsigned char* buffer, std::size_t size, int flags)
{
    sockaddr_nl from{};
    iovec io{buffer, size};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    const ssize_t n = recvmsg(fd, &message, flags);
    if (n < 0)
        return -1;
    if (message.msg_flags & MSG_TRUNC) {
        errno = EMSGSIZE;
        return -1;
    }
    if (message.msg_namelen != sizeof from || from.nl_pid != 0)
        return 0;
    return n;
}

} // namespace

FWDLinuxNetworkSource::FWDLinuxNetworkSource() : m_bus(std::make_unique<FWDSystemBusNetwork>()) {}

FWDLinuxNetworkSource::~FWDLinuxNetworkSource()
{
    if (m_eventSource)
        m_eventSource->invalidate();
    if (m_inotifySource)
        m_inotifySource->invalidate();
    if (m_eventSocket >= 0)
        close(m_eventSocket);
    if (m_inotify >= 0)
        close(m_inotify);
}

bool FWDLinuxNetworkSource::dump(int type, FWDNetworkState* state)
{
    const int fd = openRouteSocket(0);
    if (fd < 0) {
        logFailure("netlink socket");
        return false;
    }
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct {
        nlmsghdr header;
        rtgenmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = quint16(type);
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = m_sequence++;
    request.body.rtgen_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        logFailure("netlink dump request");
        close(fd);
        return false;
    }

    std::vector<unsigned char> buffer(kReceiveBufferSize);
    FWDNetlinkBatch batch;
    bool ok = false;
    for (int reads = 0; reads < kMaxDumpReads; ++reads) {
        const ssize_t n = receiveFromKernel(fd, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            logFailure("netlink dump");
            break;
        }
        if (n == 0)
            continue;
        // Only answers to this request: the sequence number of the first message tells.
        nlmsghdr first;
        if (std::size_t(n) < sizeof first)
            continue;
        std::memcpy(&first, buffer.data(), sizeof first);
        if (first.nlmsg_seq != request.header.nlmsg_seq)
            continue;
        QString error;
        if (!FWDDecodeNetlinkMessages(buffer.data(), std::size_t(n), &batch, &error)) {
            FWDLogLine(QStringLiteral("network source: malformed netlink answer: %1").arg(error));
            break;
        }
        if (batch.errorCode) {
            FWDLogLine(QStringLiteral("network source: netlink dump refused: %1").arg(QString::fromLocal8Bit(std::strerror(batch.errorCode))));
            break;
        }
        if (batch.done) {
            ok = true;
            break;
        }
    }
    close(fd);
    state->links += batch.links;
    state->addresses += batch.addresses;
    state->routes += batch.routes;
    state->neighbours += batch.neighbours;
    return ok;
}

void FWDLinuxNetworkSource::parseResolverConfiguration(const QByteArray& text, QStringList* servers, QString* domain)
{
    for (const QByteArray& rawLine : text.split('\n')) {
        const QByteArray line = rawLine.simplified();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        const QList<QByteArray> words = line.split(' ');
        if (words.size() < 2)
            continue;
        if (words[0] == "nameserver")
            servers->append(QString::fromUtf8(words[1]));
        else if (words[0] == "domain" || words[0] == "search")
            *domain = QString::fromUtf8(words[1]);
    }
}

FWDNetworkState FWDLinuxNetworkSource::state()
{
    FWDNetworkState state;
    dump(RTM_GETLINK, &state);
    dump(RTM_GETADDR, &state);
    dump(RTM_GETROUTE, &state);
    dump(RTM_GETNEIGH, &state);
    for (FWDNetworkAddress& address : state.addresses)
        if (const FWDNetworkLink* link = state.linkWithIndex(address.interfaceIndex))
            address.interfaceName = link->name; // the label of an IPv4 alias names the alias, not the device

    readWireless(&state);

    QFile file(resolverPath());
    if (file.open(QIODevice::ReadOnly))
        parseResolverConfiguration(file.read(kMaxResolverConfiguration), &state.dnsServers, &state.dnsDomain);
    readResolvedServers(&state);
    return state;
}

void FWDLinuxNetworkSource::noteProblem(QString* last, const QString& problem)
{
    if (problem == *last)
        return;
    *last = problem;
    if (!problem.isEmpty())
        FWDLogLine(problem);
}

void FWDLinuxNetworkSource::readWireless(FWDNetworkState* state)
{
    QString error;
    const std::optional<QList<FWDWirelessDevice>> devices = m_bus->wirelessDevices(&error);
    if (!devices) {
        noteProblem(&m_wirelessProblem,
                    QStringLiteral("network source: Wi-Fi networks are reported without names, because "
                                   "NetworkManager could not be read: %1").arg(error));
        return;
    }
    noteProblem(&m_wirelessProblem, QString());
    for (const FWDWirelessDevice& device : *devices)
        for (FWDNetworkLink& link : state->links) {
            if (link.name != device.interfaceName)
                continue;
            link.wireless = true;
            link.wifiSSID = device.associated ? device.ssid : QString();
            link.wifiBSSID = device.associated ? device.bssid : QString();
        }
}

void FWDLinuxNetworkSource::readResolvedServers(FWDNetworkState* state)
{
    if (std::none_of(state->dnsServers.cbegin(), state->dnsServers.cend(), FWDIsResolvedStubAddress))
        return;
    // The stub forwards to the servers resolved uses: those are the computer's DNS servers.
    QStringList servers = state->dnsServers;
    servers.removeIf(FWDIsResolvedStubAddress);
    QString error;
    std::optional<QStringList> behindStub = m_bus->resolvedServers(&error);
    if (!behindStub) {
        QFile file(resolvedServersPath());
        if (file.open(QIODevice::ReadOnly)) {
            QStringList fromFile;
            QString ignoredDomain;
            parseResolverConfiguration(file.read(kMaxResolverConfiguration), &fromFile, &ignoredDomain);
            fromFile.removeIf(FWDIsResolvedStubAddress);
            behindStub = fromFile;
        } else {
            error += QStringLiteral("; %1: %2").arg(file.fileName(), file.errorString());
        }
    }
    if (!behindStub) {
        noteProblem(&m_resolvedProblem,
                    QStringLiteral("network source: the DNS servers are systemd-resolved's stub, because the "
                                   "servers behind it could not be read: %1").arg(error));
        return;
    }
    noteProblem(&m_resolvedProblem, QString());
    for (const QString& server : *behindStub)
        if (!servers.contains(server))
            servers.append(server);
    state->dnsServers = servers;
}

bool FWDLinuxNetworkSource::startWatching()
{
    if (m_eventSocket >= 0 || m_inotify >= 0)
        return m_eventSocket >= 0;

    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0) {
        logFailure("resolver configuration watch");
    } else {
        watchResolverFolders();
        m_inotifySource = NS::RunLoop::current()->addFileDescriptor(
            m_inotify, NS::FileDescriptorEvent::Readable, {NS::RunLoopCommonModes},
            [this](int, NS::FileDescriptorEvents) { readResolverEvents(); });
    }

    if (!m_bus->watch([this](unsigned changes) { notifyObservers(changes); }))
        FWDLogLine(QStringLiteral("network source: changes of Wi-Fi associations and of resolved's DNS servers "
                                  "are not followed: the system bus cannot be watched"));

    m_eventSocket = openRouteSocket(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE
                                    | RTMGRP_IPV6_ROUTE | RTMGRP_NEIGH);
    if (m_eventSocket < 0) {
        logFailure("netlink subscription");
        return false;
    }
    m_eventSource = NS::RunLoop::current()->addFileDescriptor(
        m_eventSocket, NS::FileDescriptorEvent::Readable, {NS::RunLoopCommonModes},
        [this](int, NS::FileDescriptorEvents) { readAnnouncements(); });
    return true;
}

void FWDLinuxNetworkSource::watchResolverFolders()
{
    // resolv.conf is often replaced by renaming, or is a link to a file a resolver daemon rewrites: watch the
    // folders for both names.
    const QString path = resolverPath();
    QStringList paths{path};
    const QFileInfo info(path);
    if (info.isSymLink())
        paths.append(info.symLinkTarget());
    // Where resolved keeps the servers behind its stub, when it runs.
    if (QFileInfo(resolvedServersPath()).dir().exists())
        paths.append(resolvedServersPath());
    for (const QString& p : paths) {
        const QFileInfo fileInfo(p);
        const QByteArray folder = QFile::encodeName(fileInfo.absolutePath());
        if (inotify_add_watch(m_inotify, folder.constData(),
                              IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE) < 0)
            FWDLogLine(QStringLiteral("network source: cannot watch %1 for changes of %2 (%3): the DNS servers "
                                      "it names are not followed while the daemon runs")
                           .arg(QFile::decodeName(folder), fileInfo.fileName(),
                                QString::fromLocal8Bit(std::strerror(errno))));
        m_watchedNames.append(fileInfo.fileName());
    }
}

void FWDLinuxNetworkSource::readResolverEvents()
{
    alignas(inotify_event) char buffer[4096];
    bool touched = false;
    for (;;) {
        const ssize_t n = read(m_inotify, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof event);
            const ssize_t next = offset + ssize_t(sizeof(inotify_event)) + ssize_t(event.len);
            if (next > n)
                break;
            if (event.mask & IN_Q_OVERFLOW)
                touched = true;
            if (event.len) {
                const char* name = buffer + offset + sizeof(inotify_event);
                const QString fileName = QString::fromLocal8Bit(name, qsizetype(strnlen(name, event.len)));
                if (m_watchedNames.contains(fileName))
                    touched = true;
            }
            offset = next;
        }
    }
    if (touched)
        notifyObservers(FWDNetworkChangeDNS);
}

void FWDLinuxNetworkSource::readAnnouncements()
{
    std::vector<unsigned char> buffer(kReceiveBufferSize);
    unsigned changes = 0;
    for (;;) {
        const ssize_t n = receiveFromKernel(m_eventSocket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS || errno == EMSGSIZE)
                changes |= FWDNetworkChangeAll & ~FWDNetworkChangeDNS; // announcements were lost
            break;
        }
        if (n == 0)
            continue;
        FWDNetlinkBatch batch;
        QString error;
        if (!FWDDecodeNetlinkMessages(buffer.data(), std::size_t(n), &batch, &error))
            FWDLogLine(QStringLiteral("network source: malformed netlink announcement: %1").arg(error));
        changes |= batch.changes;
    }
    notifyObservers(changes);
}
