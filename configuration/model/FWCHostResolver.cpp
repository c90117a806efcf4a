#include "FWCHostResolver.h"

#include "QVTaskExtensions.h"

#include <mutex>
#include <netdb.h>
#include <sys/socket.h>

namespace {

std::mutex g_resolverLock;
std::function<QStringList(const QString&)> g_resolver;

QStringList systemAddressesForName(const QString& name)
{
    QStringList out;
    const QByteArray ascii = name.toUtf8();
    if (ascii.isEmpty() || ascii.contains('\0'))
        return out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM; // one entry per address instead of one per socket type
    addrinfo* result = nullptr;
    if (getaddrinfo(ascii.constData(), nullptr, &hints, &result) != 0 || !result)
        return out;
    for (addrinfo* entry = result; entry; entry = entry->ai_next) {
        char text[NI_MAXHOST] = {};
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            out.append(QString::fromLatin1(text));
    }
    freeaddrinfo(result);
    return out;
}

} // namespace

QStringList FWCAddressesForHostName(const QString& name)
{
    std::function<QStringList(const QString&)> resolver;
    {
        std::lock_guard lock(g_resolverLock);
        resolver = g_resolver;
    }
    const QStringList found = resolver ? resolver(name) : systemAddressesForName(name);
    QStringList out;
    for (const QString& address : QVHostExtensions::addressesByDeletingIPv6InterfaceNames(found))
        if (!out.contains(address))
            out.append(address);
    return out;
}

void FWCSetHostNameResolver(std::function<QStringList(const QString& name)> resolver)
{
    std::lock_guard lock(g_resolverLock);
    g_resolver = std::move(resolver);
}
