#pragma once
// Running a tool and reading its output: no shell, arguments passed as they are, standard error to the null
// device.

#include "QVStringExtensions.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace QVTaskExtensions {

// Reads standard output to its end, decodes it (nullopt when the bytes are not valid in the encoding), then
// terminates the tool if it still runs. A tool that cannot be launched raises NSInvalidArgumentException.
std::optional<QString> standardOutputOfLaunchedTask(const QString& launchPath, const QStringList& arguments,
                                                    QVStringEncoding encoding = QVUTF8StringEncoding);

} // namespace QVTaskExtensions

namespace QVHostExtensions {
// Addresses in their order, each cut before its last "%" ("fe80::1%en0" -> "fe80::1"); empty ones dropped.
QStringList addressesByDeletingIPv6InterfaceNames(const QStringList& addresses);
} // namespace QVHostExtensions
