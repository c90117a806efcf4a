#pragma once
// Identifies the network the computer is attached to: router hardware and IP addresses, DNS domain, primary
// interface, Wi-Fi name and base station, kind of interface. Immutable once made. The daemon scores the
// current signature against those of the stored network triggers; a trigger fires at a score of at least 1,
// and a new measurement counts as the same network at 0.999 or more.

#include "FWDistributedObject.h"
#include "FWIPAddress.h"

class FWNetworkSignature : public FWDistributedObject {
    NS_OBJECT(FWNetworkSignature, FWDistributedObject)
public:
    FWNetworkSignature() = default;
    // The MAC address is normalized; the strings are copied.
    FWNetworkSignature(const QString& routerMAC, NS::Ref<FWIPAddress> routerIP4, NS::Ref<FWIPAddress> routerIP6,
                       QString domainName, QString networkInterface, QString wifiSSID, QString wifiBSSID,
                       QString interfaceName);
    static NS::Ref<FWNetworkSignature> initWithRouterMAC(const QString& routerMAC, const NS::Ref<FWIPAddress>& routerIP4,
                                                         const NS::Ref<FWIPAddress>& routerIP6,
                                                         const QString& domainName, const QString& networkInterface,
                                                         const QString& wifiSSID, const QString& wifiBSSID,
                                                         const QString& interfaceName);

    // "0:1B:63:A" becomes "00:1b:63:0a": every colon-separated piece read as a hexadecimal number (reading
    // stops at the first non-hex character; no digits read as 0) and printed with "%02x". Null gives "".
    static QString normalizedMACAddress(const QString& address);

    QString routerMAC() const { return m_routerMAC; } // never null
    NS::Ref<FWIPAddress> routerIP4() const { return m_routerIP4; }
    NS::Ref<FWIPAddress> routerIP6() const { return m_routerIP6; }
    QString domainName() const { return m_domainName; }
    QString networkInterface() const { return m_networkInterface; }
    QString wifiSSID() const { return m_wifiSSID; }
    QString wifiBSSID() const { return m_wifiBSSID; }
    QString interfaceName() const { return m_interfaceName; }
    // The interface name when it is one of "Ethernet", "Wi-Fi", "Bluetooth", "iPhone", "FireWire", "VPN".
    QString interfaceImageName() const;

    // Weighted agreement in single precision: domain 1 (only when considered, divisor 4, else 3), router MAC
    // 1.1, interface 1, SSID 0.9. Full agreement gives exactly 1; the same object gives 1 at once.
    float accuracyOfMatchWithNetworkSignature(const FWNetworkSignature* other, bool considerDomain) const;
    float accuracyOfMatchWithNetworkSignature(const FWNetworkSignature* other) const;

    // MAC, BSSID, SSID, both router addresses, domain and interface each both nil or equal; the interface
    // name does not count.
    bool isEqualToNetworkSignature(const FWNetworkSignature* other) const;
    bool isEqual(const NS::Object* other) const override;
    size_t hash() const override;
    NS::ObjectRef copy() const override; // the same object
    QString description() const override;

    // The eight fields as objects, in the order of the getters above, keyed by their names or in sequence.
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    QString m_routerMAC = QLatin1String("");
    NS::Ref<FWIPAddress> m_routerIP4;
    NS::Ref<FWIPAddress> m_routerIP6;
    QString m_domainName;
    QString m_networkInterface;
    QString m_wifiSSID;
    QString m_wifiBSSID;
    QString m_interfaceName;
};

using FWNetworkSignatureRef = NS::Ref<FWNetworkSignature>;
