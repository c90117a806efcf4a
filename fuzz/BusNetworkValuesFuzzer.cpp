// Values the network source takes from other processes: the Wi-Fi name and base-station address NetworkManager
// sends, the DNS server addresses resolved sends, and the resolver configuration files. The first byte picks
// the decoder, the rest is its input.

#include "FuzzSupport.h"

#include "FWDLinuxNetworkSource.h"
#include "FWDSystemBusNetwork.h"

#include <sys/socket.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QString error;
    switch (data[0] % 4) {
    case 0:
        if (const auto ssid = FWDDecodeWifiSSID(rest, &error); ssid && ssid->size() > 32)
            abort(); // at most one character per byte
        break;
    case 1:
        if (const auto bssid = FWDDecodeWifiBSSID(QString::fromUtf8(rest), &error); bssid && bssid->size() != 12)
            abort();
        break;
    case 2: {
        if (rest.isEmpty())
            return 0;
        const qint32 family = rest[0] == 0 ? AF_INET : rest[0] == 1 ? AF_INET6 : qint32(quint8(rest[0]));
        (void)FWDDecodeResolverAddress(family, rest.mid(1), &error);
        break;
    }
    default: {
        QStringList servers;
        QString domain;
        FWDLinuxNetworkSource::parseResolverConfiguration(rest, &servers, &domain);
        for (const QString& server : servers)
            (void)FWDIsResolvedStubAddress(server);
        break;
    }
    }
    return 0;
}
