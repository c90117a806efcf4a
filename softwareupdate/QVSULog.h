#pragma once
// The log lines of the software-update subsystem: QVSULog always writes "Software Update: <text>";
// QVSUDebugLog writes "Software Update Debug: <text>" only while the user default
// SoftwareUpdateDebugLogsEnabled is on. Also the user-defaults keys and the strings table the subsystem
// shares, and the type name of a property-list value as log lines print it.

#include "foundation/Format.h"

#include <optional>
#include <QString>
#include <QVariant>

namespace QVSU {

inline const QString LocalizationTable = QStringLiteral("QVSoftwareUpdate");

inline const QString CheckAutomaticallyKey = QStringLiteral("SoftwareUpdateCheckAutomatically");
inline const QString CheckIntervalKey = QStringLiteral("SoftwareUpdateCheckInterval");
inline const QString CheckRetryIntervalKey = QStringLiteral("SoftwareUpdateCheckRetryInterval");
inline const QString LastCheckKey = QStringLiteral("SoftwareUpdateLastCheck");
inline const QString LastCheckFailedKey = QStringLiteral("SoftwareUpdateLastCheckFailed");
inline const QString SkippedVersionsKey = QStringLiteral("SoftwareUpdateSkippedVersionsArray");
inline const QString ShowPreReleaseVersionsKey = QStringLiteral("SoftwareUpdateShowPreReleaseVersions");
inline const QString DebugLogsEnabledKey = QStringLiteral("SoftwareUpdateDebugLogsEnabled");
inline const QString WindowSizeKey = QStringLiteral("SoftwareUpdateWindowSize");

// The text of a key in the subsystem's strings table (the key itself when it is missing).
QString localized(const QString& key);
// The text when the table has one; for texts that may be left out (an alert's optional buttons).
std::optional<QString> localizedIfPresent(const QString& key);

// "NSString", "NSNumber", "NSDictionary", ... for a property-list value.
QString valueClassName(const QVariant& value);

void logLine(const QString& text);
void debugLogLine(const QString& text);

} // namespace QVSU

template <class... Args> void QVSULog(const QString& fmt, const Args&... args) { QVSU::logLine(NS::format(fmt, args...)); }
template <class... Args> void QVSUDebugLog(const QString& fmt, const Args&... args)
{
    QVSU::debugLogLine(NS::format(fmt, args...));
}
