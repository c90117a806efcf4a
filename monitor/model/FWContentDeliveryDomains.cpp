#include "FWContentDeliveryDomains.h"

#include <QStringList>

bool FWIsContentDeliveryDomain(const QString& hostName)
{
    static const QStringList domains = {
        "akamai.net", "akamaiedge.net", "akamaihd.net", "edgesuite.net", "edgekey.net",
        "cloudfront.net", "fastly.net", "cloudflare.net", "llnwd.net", "footprint.net",
        "cdn77.org", "azureedge.net", "edgecastcdn.net", "b-cdn.net", "stackpathdns.com",
    };
    QStringList labels = hostName.split(QLatin1Char('.'));
    while (!labels.isEmpty() && labels.last().isEmpty()) // a trailing dot of a fully qualified name
        labels.removeLast();
    if (labels.size() < 2)
        return false;
    const QString last2 = (labels[labels.size() - 2] + QLatin1Char('.') + labels.last()).toLower();
    return domains.contains(last2);
}
