#include "KnownNetworks.h"

#include "Processes.h"
#include "FWDConfiguration.h"
#include "FWDConfigurationArchive.h"
#include "FWDConfigurationEnvironment.h"
#include "FWDLinuxNetworkSource.h"
#include "FWDNetworkSignatureMonitor.h"
#include "FWGeographicLocation.h"
#include "FWNetworkTrigger.h"
#include "FWIPAddress.h"

#include <QBuffer>
#include <QImage>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fwshipped {

namespace {

// Where the two networks were found; the map service tells them apart by the longitude.
constexpr double kHereLatitude = 52.520008, kHereLongitude = 13.404954;
constexpr double kElsewhereLatitude = 48.137154, kElsewhereLongitude = 11.576124;

NS::Ref<FWNetworkTrigger> trigger(const NS::Ref<FWNetworkSignature>& signature, const char* name, double latitude,
                                  double longitude)
{
    auto t = NS::make<FWNetworkTrigger>();
    t->setNetworkSignature(signature);
    t->setCustomName(QString::fromLatin1(name));
    t->setGeographicLocation(FWGeographicLocation::initWithLatitude(latitude, longitude, 0, 10, -1, NS::Date::now(), std::nullopt));
    return t;
}

// A small picture of a map: what the service sends for a place it knows.
QByteArray mapPicture()
{
    QImage image(320, 320, QImage::Format_RGB32);
    image.fill(QColor(0xe8, 0xe4, 0xd8));
    for (int i = 0; i < 320; i += 40)
        for (int j = 0; j < 320; ++j) {
            image.setPixel(i, j, 0xffb0b0b0);
            image.setPixel(j, i, 0xffb0b0b0);
        }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

KnownNetworks::~KnownNetworks()
{
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_wake >= 0)
        ::close(m_wake);
}

std::string KnownNetworks::store(const std::string& root)
{
    // The current network as the daemon will see it.
    FWDLinuxNetworkSource source;
    const NS::Ref<FWNetworkSignature> here = FWDNetworkSignatureFromDynamicStore(source.state(), false);
    if (!here)
        return "the private network gives no network signature";
    const NS::Ref<FWNetworkSignature> elsewhere = FWNetworkSignature::initWithRouterMAC(
        QStringLiteral("02:46:57:00:01:01"), FWIPAddress::addressFromDisplayString(QStringLiteral("192.168.178.1")), nullptr,
        QStringLiteral("fritz.box"), here->networkInterface(), QString(), QString(), here->interfaceName());

    FWDConfigurationEnvironment& environment = FWDConfigurationEnvironment::shared();
    environment = FWDConfigurationEnvironment::makeDefault();
    const NS::Ref<FWDConfiguration> settings = FWDLoadSharedSettings();
    if (!settings)
        return "the daemon's configuration cannot be read";
    settings->insertNewObject(trigger(here, kHere, kHereLatitude, kHereLongitude));
    settings->insertNewObject(trigger(elsewhere, kElsewhere, kElsewhereLatitude, kElsewhereLongitude));
    if (!FWDWriteSettingsArchive(*settings, environment.configurationFilePath))
        return "the known networks could not be stored";

    // The map service: a server on loopback.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 16) != 0)
        return "no map service";
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
    m_wake = ::eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { serve(); });
    const std::string path = root + "/Library/Ferrowall/Ferrowall.settings";
    std::ofstream(path, std::ios::app) << "\nMapStaticImageURLTemplate http://127.0.0.1:" << ntohs(a.sin_port)
                                       << "/map?center={latitude},{longitude}&zoom={zoom}&size={width}x{height}\n";
    ::chmod(path.c_str(), 0644);
    return {};
}

int KnownNetworks::storedLocationStatus(const std::string& name)
{
    QVariantMap information;
    const NS::Ref<FWDConfiguration> stored =
        FWDReadSettingsArchive(FWDConfigurationEnvironment::makeDefault().configurationFilePath, false, &information);
    if (stored)
        for (const auto& object : stored->storedObjects())
            if (const auto t = std::dynamic_pointer_cast<FWNetworkTrigger>(object); t && t->displayName() == QString::fromStdString(name))
                return t->geographicLocationStatus() ? t->geographicLocationStatus()->statusCode() : -1;
    return -1;
}

void KnownNetworks::serve()
{
    const QByteArray picture = mapPicture();
    for (;;) {
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[0].revents)
            return;
        const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        std::string request;
        char buffer[2048];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1)
                break;
            const ssize_t n = ::read(c, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, size_t(n));
        }
        const std::string line = request.substr(0, request.find("\r\n"));
        std::string answer;
        if (line.find(",11.57") != std::string::npos) {
            answer = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(picture.size()) +
                     "\r\nConnection: close\r\n\r\n" + picture.toStdString();
            ++m_mapsSent;
        } else {
            const std::string page = "<html><body>No map of this place</body></html>";
            answer = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                     "\r\nConnection: close\r\n\r\n" + page;
        }
        for (size_t sent = 0; sent < answer.size();) {
            const ssize_t n = ::send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        ::close(c);
    }
}

} // namespace fwshipped
