#pragma once
// The service through which the network monitor feeds the agent's status item: four one-way messages that
// carry display data only. The agent vends it (FWAStatusItemController); the monitor sends to it.
//
//   setTrafficDumpInfo:            the running captures, one dictionary each, in menu order (empty: none)
//   setTrafficRates:forDates:      [incoming, outgoing] levels (fractions of full scale, read as floats) and
//                                  [incoming, outgoing] dates of the last packet, each a date or null
//   setTrafficRatesForNumericalDisplay:  exactly [incoming, outgoing] bytes per second
//   setLastBlockedDate:            the date of the last blocked connection, or nil
//
// Service name: "io.quorv.ferrowall.statusitemcontrol.%08x" of the kernel extension's connection-name seed
// XOR FWStatusItemServiceNameMask, eight lower-case hexadecimal digits, followed by "." and the user's id in
// decimal: registered names share one directory on this system, so the user id keeps the services of two
// logged-in users apart. The agent serves only peers of its own user.
//
// The arguments come from another process. The decoders below check them: a value of the wrong type, a
// level or rate that is not a finite number (rates also not negative), or an array element that is not a
// dictionary makes the whole message ignored; missing elements read as their defaults (level 0, no
// date). Inside a capture dictionary every field is optional: an unreadable total counts as 0, a missing
// path as "no file".

#include "distributedobjects/Protocol.h"
#include "foundation/Date.h"

#include <QString>
#include <QVariant>
#include <array>
#include <optional>

#define FW_STATUS_ITEM_CONTROLLING_METHODS(TWOWAY, ONEWAY)                                                       \
    ONEWAY(setTrafficDumpInfo, "setTrafficDumpInfo:", QVariant)                                                  \
    ONEWAY(setTrafficRates, "setTrafficRates:forDates:", QVariant, QVariant)                                     \
    ONEWAY(setTrafficRatesForNumericalDisplay, "setTrafficRatesForNumericalDisplay:", QVariant)                  \
    ONEWAY(setLastBlockedDate, "setLastBlockedDate:", QVariant)
NS_PROTOCOL(FWStatusItemControlling, FW_STATUS_ITEM_CONTROLLING_METHODS)

inline const QString FWStatusItemTrafficDumpIdentifierKey = QStringLiteral("FWStatusItemTrafficDumpIdentifierKey");
inline const QString FWStatusItemTrafficDumpTotalAmountsKey = QStringLiteral("FWStatusItemTrafficDumpTotalAmountsKey");
inline const QString FWStatusItemTrafficDumpProcessName = QStringLiteral("FWStatusItemTrafficDumpProcessName");
inline const QString FWStatusItemTrafficDumpFilePathKey = QStringLiteral("FWStatusItemTrafficDumpFilePathKey");

// The notifications the status item relays to the same user's processes (the monitor answers them).
inline const QString FWStatusItemOrderFrontNetworkMonitorNotification =
    QStringLiteral("FWStatusItemOrderFrontNetworkMonitorNotification");
inline const QString FWStatusItemBeginNetworkMonitorHoverNotification =
    QStringLiteral("FWStatusItemBeginNetworkMonitorHoverNotification");
inline const QString FWStatusItemBeginNetworkMonitorHoverDisplayID =
    QStringLiteral("FWStatusItemBeginNetworkMonitorHoverDisplayID");
inline const QString FWStatusItemEndNetworkMonitorHoverNotification =
    QStringLiteral("FWStatusItemEndNetworkMonitorHoverNotification");
inline const QString FWStatusItemStopTrafficDumpNetworkMonitorNotification =
    QStringLiteral("FWStatusItemStopTrafficDumpNetworkMonitorNotification");

inline constexpr quint32 FWStatusItemServiceNameMask = 0x3c6ef372;

// Inline: the monitor, which sends to the service, builds the same name without the agent's code.
inline QString FWStatusItemControlServiceName(quint32 connectionNameSeed, quint32 userID)
{
    return QStringLiteral("io.quorv.ferrowall.statusitemcontrol.%1.%2")
        .arg(connectionNameSeed ^ FWStatusItemServiceNameMask, 8, 16, QLatin1Char('0'))
        .arg(userID);
}

// --- decoding of the received arguments ---------------------------------------------------------------------

struct FWStatusItemTrafficRates {
    std::array<float, 2> levels{0, 0};
    std::array<std::optional<NS::Date>, 2> dates;
};
std::optional<FWStatusItemTrafficRates> FWStatusItemDecodeTrafficRates(const QVariant& rates, const QVariant& dates,
                                                                       QString* error = nullptr);
std::optional<std::array<double, 2>> FWStatusItemDecodeNumericalRates(const QVariant& rates, QString* error = nullptr);
// The outer optional is empty for a malformed argument; the inner one for "no date".
std::optional<std::optional<NS::Date>> FWStatusItemDecodeBlockedDate(const QVariant& date, QString* error = nullptr);
// The capture dictionaries, unchanged; empty optional when the argument is not an array of dictionaries.
std::optional<QVariantList> FWStatusItemDecodeTrafficDumpInfo(const QVariant& info, QString* error = nullptr);

// One capture dictionary as far as it can be read.
struct FWStatusItemTrafficDump {
    QString identifier;
    QString processName;
    std::optional<QString> filePath;
    std::array<qint64, 2> totals{0, 0}; // received, transmitted
};
FWStatusItemTrafficDump FWStatusItemReadTrafficDump(const QVariantMap& dictionary);
