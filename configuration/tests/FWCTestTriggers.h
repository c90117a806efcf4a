#pragma once
// A network trigger as the daemon hands one to the app: a custom name, a network signature (interface and
// Wi-Fi name) and, unless the latitude is NaN, a geographic location.

#include "FWCNetworkTrigger.h"

#include <cmath>

namespace fwctest {

inline NS::Ref<FWCNetworkTrigger> locatedTrigger(const QString& customName, double latitude, double longitude,
                                                 const QString& interfaceName = QStringLiteral("Ethernet"),
                                                 const QString& ssid = QString())
{
    auto core = NS::make<FWNetworkTrigger>();
    core->setCustomName(customName);
    core->setNetworkSignature(FWNetworkSignature::initWithRouterMAC(QStringLiteral("0:1b:63:a"), nullptr, nullptr,
                                                                    QString(), QStringLiteral("en0"), ssid, QString(),
                                                                    interfaceName));
    if (!std::isnan(latitude))
        core->setGeographicLocation(
            FWGeographicLocation::initWithLatitude(latitude, longitude, 0, 5, 5, std::nullopt, std::nullopt));
    auto proxy = NS::make<FWCCoreNetworkTriggerProxy>();
    proxy->initWithCoreModelObject(core);
    return proxy;
}

} // namespace fwctest
