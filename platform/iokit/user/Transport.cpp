#include "iokit/user/Transport.h"

#include "iokit/user/SocketTransport.h"

#include <mutex>
#include <utility>

namespace IOKitUser {

namespace {
std::mutex g_mutex;
std::shared_ptr<Transport> g_transport;
} // namespace

void setTransport(std::shared_ptr<Transport> transport)
{
    std::lock_guard lock(g_mutex);
    g_transport = std::move(transport);
}

std::shared_ptr<Transport> transport()
{
    std::lock_guard lock(g_mutex);
    if (!g_transport)
        g_transport = std::make_shared<SocketTransport>();
    return g_transport;
}

} // namespace IOKitUser
