#include "QVHostAndUser.h"

#include "QVLocalizedString.h"

#include "foundation/DispatchQueue.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Thread.h"

#include <QHash>

#include <arpa/inet.h>
#include <mutex>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

NS_DEFINE_CLASS(QVHost, 0)
NS_DEFINE_CLASS(QVUser, 0)
NS_PROPERTIES(QVHost, NS::attribute("reverseName", &QVHost::reverseName),
              NS::attribute("reverseDisplayName", &QVHost::reverseDisplayName))
NS_PROPERTIES(QVUser, NS::attribute("shortName", &QVUser::shortName),
              NS::attribute("shortDisplayName", &QVUser::shortDisplayName),
              NS::attribute("fullName", &QVUser::fullName),
              NS::attribute("fullDisplayName", &QVUser::fullDisplayName))

namespace {

std::mutex g_lookupMutex;
QVHost::Resolver g_resolver;
std::function<std::optional<QVUser::Names>(quint32)> g_userLookup;

QString systemAddressForName(const QString& name)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &result) != 0 || !result)
        return QString();
    char text[NI_MAXHOST] = {};
    const int rc = getnameinfo(result->ai_addr, result->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    freeaddrinfo(result);
    return rc == 0 ? QString::fromUtf8(text) : QString();
}

std::optional<QString> systemNameForAddress(const QString& address)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    const QByteArray text = address.toUtf8();
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof(sockaddr_in6);
    } else {
        return std::nullopt;
    }
    char host[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return std::nullopt;
    return QString::fromUtf8(host);
}

std::optional<QVUser::Names> systemNamesForUser(quint32 uid)
{
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    QVUser::Names names;
    if (found->pw_name)
        names.shortName = QString::fromUtf8(found->pw_name);
    if (found->pw_gecos)
        names.fullName = QString::fromUtf8(found->pw_gecos);
    return names;
}

QVHost::Resolver currentResolver()
{
    std::lock_guard lock(g_lookupMutex);
    QVHost::Resolver resolver = g_resolver;
    if (!resolver.addressForName)
        resolver.addressForName = systemAddressForName;
    if (!resolver.nameForAddress)
        resolver.nameForAddress = systemNameForAddress;
    return resolver;
}

// The process-wide users, touched on the main thread only.
QHash<quint32, NS::Ref<QVUser>>& sharedUsers()
{
    static QHash<quint32, NS::Ref<QVUser>> users;
    return users;
}

const QString kReverseName = QStringLiteral("reverseName");
const QString kReverseDisplayName = QStringLiteral("reverseDisplayName");
const QString kShortName = QStringLiteral("shortName");
const QString kShortDisplayName = QStringLiteral("shortDisplayName");
const QString kFullName = QStringLiteral("fullName");
const QString kFullDisplayName = QStringLiteral("fullDisplayName");

} // namespace

// --- QVHost -----------------------------------------------------------------------------------------------------

QVHost::QVHost(const QString& name, const QString& address) : m_name(name), m_address(address) {}

NS::Ref<QVHost> QVHost::hostWithNameAndAddress(const QString& name, const QString& address)
{
    QString resolved = address;
    if (resolved.isEmpty() && !name.isEmpty())
        resolved = currentResolver().addressForName(name);
    return NS::make<QVHost>(name, resolved);
}

NS::Ref<QVHost> QVHost::hostWithName(const QString& name)
{
    return hostWithNameAndAddress(name, QString());
}

NS::Ref<QVHost> QVHost::hostWithAddress(const QString& address)
{
    return hostWithNameAndAddress(QString(), address);
}

void QVHost::setResolver(Resolver resolver)
{
    std::lock_guard lock(g_lookupMutex);
    g_resolver = std::move(resolver);
}

bool QVHost::automaticallyNotifiesObserversForKey(const QString&) const
{
    return false;
}

NS::ObjectRef QVHost::copy() const
{
    return std::const_pointer_cast<NS::Object>(self());
}

void QVHost::startLookup() const
{
    if (m_progress != 0)
        return;
    m_progress = 1;
    // The thread keeps the host alive until its result has been applied on the main thread.
    auto host = std::static_pointer_cast<QVHost>(std::const_pointer_cast<NS::Object>(self()));
    const QString address = m_address;
    const auto resolver = currentResolver();
    NS::Thread::detachNewThread([host, address, resolver] {
        const std::optional<QString> name = resolver.nameForAddress(address);
        NS::DispatchQueue::main()->sync([&] { host->setReverseName(name.value_or(QString())); });
    });
}

void QVHost::setReverseName(const QString& name)
{
    willChangeValueForKey(kReverseName);
    willChangeValueForKey(kReverseDisplayName);
    m_reverseName = name;
    m_progress = 2;
    didChangeValueForKey(kReverseDisplayName);
    didChangeValueForKey(kReverseName);
}

QString QVHost::reverseName() const
{
    startLookup();
    return m_reverseName.isEmpty() ? QString() : m_reverseName;
}

QString QVHost::reverseDisplayName() const
{
    const QString name = reverseName();
    if (!name.isEmpty())
        return name;
    return QVLocalizedStringForKey(m_progress == 2 ? QStringLiteral("No Reverse Name") : QStringLiteral("Searching…"));
}

// --- QVUser -----------------------------------------------------------------------------------------------------

NS::Ref<QVUser> QVUser::userWithIdentifier(quint32 identifier)
{
    auto& users = sharedUsers();
    auto found = users.constFind(identifier);
    if (found != users.constEnd())
        return *found;
    auto user = NS::make<QVUser>(identifier);
    users.insert(identifier, user);
    return user;
}

void QVUser::setUserLookup(std::function<std::optional<Names>(quint32)> lookup)
{
    std::lock_guard lock(g_lookupMutex);
    g_userLookup = std::move(lookup);
}

bool QVUser::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    const auto* user = dynamic_cast<const QVUser*>(other);
    return user && user->m_identifier == m_identifier;
}

NS::ObjectRef QVUser::copy() const
{
    return std::const_pointer_cast<NS::Object>(self());
}

bool QVUser::automaticallyNotifiesObserversForKey(const QString&) const
{
    return false;
}

void QVUser::startLookup() const
{
    if (m_progress != 0)
        return;
    m_progress = 1;
    auto user = std::static_pointer_cast<QVUser>(std::const_pointer_cast<NS::Object>(self()));
    std::function<std::optional<Names>(quint32)> lookup;
    {
        std::lock_guard lock(g_lookupMutex);
        lookup = g_userLookup ? g_userLookup : systemNamesForUser;
    }
    const quint32 uid = m_identifier;
    NS::Thread::detachNewThread([user, uid, lookup] {
        const Names names = lookup(uid).value_or(Names{});
        NS::DispatchQueue::main()->sync([&] { user->setNames(names); });
    });
}

void QVUser::setNames(const Names& names)
{
    willChangeValueForKey(kShortName);
    willChangeValueForKey(kShortDisplayName);
    willChangeValueForKey(kFullName);
    willChangeValueForKey(kFullDisplayName);
    m_shortName = names.shortName.value_or(QString());
    m_fullName = names.fullName ? (names.fullName->isNull() ? QStringLiteral("") : *names.fullName) : QString();
    m_progress = 2;
    didChangeValueForKey(kFullDisplayName);
    didChangeValueForKey(kFullName);
    didChangeValueForKey(kShortDisplayName);
    didChangeValueForKey(kShortName);
}

QString QVUser::shortName() const
{
    startLookup();
    return m_shortName;
}

QString QVUser::fullName() const
{
    startLookup();
    return m_fullName;
}

QString QVUser::shortDisplayName() const
{
    const QString name = shortName();
    if (!name.isNull())
        return name;
    return QVLocalizedStringForKey(m_progress == 2 ? QStringLiteral("unknown") : QStringLiteral("Searching…"));
}

QString QVUser::fullDisplayName() const
{
    const QString name = fullName();
    if (!name.isNull())
        return name;
    return QVLocalizedStringForKey(m_progress == 2 ? QStringLiteral("Unknown User") : QStringLiteral("Searching…"));
}
