#include "FWILog.h"

#include "foundation/NotificationCenter.h"

#include <cstdio>

namespace {
QStringList& lines()
{
    static QStringList list;
    return list;
}
} // namespace

void FWILogMessage(int level, const QString& message)
{
    const QString word = level == FWILogInfo ? QStringLiteral("INFO") : level == FWILogError ? QStringLiteral("ERROR") : QString();
    const QString line = word + QStringLiteral(": ") + message;
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    lines().append(line + QLatin1Char('\n'));
    NS::NotificationCenter::defaultCenter().post(FWILogDidChangeNotification, nullptr);
}

void FWIResetLog() { lines().clear(); }

QStringList FWILogLines() { return lines(); }
