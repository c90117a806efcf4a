#pragma once
// A kernel pending queue in memory, as the daemon sees it through its hooks: a copy returns the head and
// moves it to the tail, an answer removes the request and is recorded. Request records are built with the
// kernel's layout (socket address with family byte, port in network order, the path area with the
// responsible process's path behind the first NUL).

#include "FWDPendingRequestProcessor.h"
#include "FWKernelInterface.h"

#include <QSet>
#include <QString>
#include <arpa/inet.h>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

namespace fwtest {

struct RequestSpec {
    quint64 identifier = 1;
    QString path = QStringLiteral("/usr/bin/curl");
    QString address = QStringLiteral("192.0.2.7"); // IPv4 or IPv6 text
    quint16 port = 443;
    quint16 protocol = 6;
    quint16 flags = 0;
    qint32 pid = 100;
    quint32 uid = 501;
    qint32 responsiblePID = 0;
    QString responsiblePath = QString();
    quint32 responsibleUID = 0;
    quint8 family = 0; // 0: from the address text
};

inline EPi13 makeRequest(const RequestSpec& s)
{
    EPi13 r{};
    r.valid = 1;
    r.uid = s.uid;
    r.requestIdentifier = s.identifier;
    r.pid = s.pid;
    r.responsiblePID = s.responsiblePID;
    r.responsibleUID = s.responsibleUID;
    r.flags = s.flags;
    r.protocol = s.protocol;
    uint8_t* address = r.remoteAddress;
    const QByteArray text = s.address.toLatin1();
    const uint16_t port = htons(s.port);
    std::memcpy(address + 2, &port, 2);
    if (s.address.contains(u':')) {
        address[0] = 28;
        address[1] = 30;
        inet_pton(AF_INET6, text.constData(), address + 8);
    } else {
        address[0] = 16;
        address[1] = 2;
        inet_pton(AF_INET, text.constData(), address + 4);
    }
    if (s.family)
        address[1] = s.family;
    const QByteArray first = s.path.toUtf8();
    std::memcpy(r.path, first.constData(), size_t(first.size()));
    if (s.responsiblePID != 0) {
        const QByteArray second = s.responsiblePath.toUtf8();
        std::memcpy(r.path + first.size() + 1, second.constData(), size_t(second.size()));
    }
    return r;
}

struct FakePendingQueue {
    std::deque<EPi13> queue;
    std::vector<std::pair<quint64, quint32>> answers;
    QSet<qint32> liveProcesses;
    std::vector<quint32> notificationIntervals;
    // Whether the uploaded tables decide a held request (the kernel then lets it go); unset: none.
    std::function<bool(const EPi13&)> decidedByTables;

    void add(const RequestSpec& spec) { queue.push_back(makeRequest(spec)); }

    bool copy(EPi13* request)
    {
        if (queue.empty())
            return false;
        *request = queue.front();
        queue.push_back(queue.front());
        queue.pop_front();
        return true;
    }
    int answer(quint64 identifier, quint32 verdict)
    {
        for (auto it = queue.begin(); it != queue.end(); ++it)
            if (it->requestIdentifier == identifier) {
                queue.erase(it);
                answers.emplace_back(identifier, verdict);
                return 0;
            }
        return int(0xe00002f0); // not found
    }
    // An upload makes the kernel evaluate its held requests again.
    void reevaluate()
    {
        if (!decidedByTables)
            return;
        for (auto it = queue.begin(); it != queue.end();)
            it = decidedByTables(*it) ? queue.erase(it) : std::next(it);
    }
    bool queued(quint64 identifier) const
    {
        for (const EPi13& r : queue)
            if (r.requestIdentifier == identifier)
                return true;
        return false;
    }

    // Points the processor's kernel hooks at this queue.
    void install(FWDPendingRequestHooks& hooks)
    {
        hooks.copyNextPendingRequest = [this](EPi13* r) { return copy(r); };
        hooks.answerPendingRequest = [this](quint64 id, quint32 v) { return answer(id, v); };
        hooks.processExists = [this](qint32 pid) { return pid == 0 || liveProcesses.contains(pid); };
        hooks.setMaximumNotificationInterval = [this](quint32 ms) { notificationIntervals.push_back(ms); };
    }
};

} // namespace fwtest
