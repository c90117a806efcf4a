// The Distributed Objects link from an untrusted peer: the input is the byte stream the peer sends on the
// socket (frames, headers, authentication data, argument payloads with copies and references). A served root
// object answers; its replies are read and dropped. The stream ends with the input, which ends the link.

#include "FuzzSupport.h"
#include "DOProtocols.h"

#include "distributedobjects/PortMessage.h"
#include "foundation/Date.h"
#include "foundation/RunLoop.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>

namespace {

void drain(int fd)
{
    char buffer[65536];
    while (::read(fd, buffer, sizeof(buffer)) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        // The frames as an unauthenticated client's: the same decoder under the small frame limit.
        const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
        qsizetype at = 0;
        for (int frames = 0; frames < 64 && at < bytes.size(); ++frames) {
            qsizetype used = 0;
            QString error;
            if (!NS::PortMessage::takeFrame(bytes.mid(at), &used, &error, 8 * 1024))
                break;
            at += used;
        }
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    {
        auto server = NS::Connection::connectionWithSocket(fds[0]);
        server->setRootObject(NS::make<FuzzRootImpl>());
        server->setReplyTimeout(2.0);
        server->setRequestTimeout(0);
        NS::RunLoop* loop = NS::RunLoop::current();
        size_t sent = 0;
        bool closed = false;
        for (int round = 0; round < 10000 && server->isValid(); ++round) {
            if (sent < size) {
                const ssize_t n = ::write(fds[1], data + sent, size - sent);
                if (n > 0)
                    sent += size_t(n);
            } else if (!closed) {
                ::shutdown(fds[1], SHUT_WR);
                closed = true;
            }
            loop->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
            drain(fds[1]);
        }
        server->invalidate();
        loop->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    }
    ::close(fds[1]);
    return 0;
}
