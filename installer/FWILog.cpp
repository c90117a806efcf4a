#include "FWILog.h"

#include "QVShell.h"

#include "foundation/NotificationCenter.h"
#include "foundation/Perform.h"
#include "foundation/Thread.h"

#include <cstdio>

namespace {
QStringList& lines()
{
    static QStringList list;
    return list;
}
// The privileged shell's lines belong to the installer log in every program of the installer.
const bool gShellLogs = (QVShell::setLogHandler(&FWILogMessage), true);
} // namespace

void FWILogMessage(int level, const QString& message)
{
    const QString word = level == FWILogInfo ? QStringLiteral("INFO") : level == FWILogError ? QStringLiteral("ERROR") : QString();
    const QString line = word + QStringLiteral(": ") + message;
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    // The list and its announcement belong to the main thread; a line from a worker joins it there.
    auto append = [line] {
        lines().append(line + QLatin1Char('\n'));
        NS::NotificationCenter::defaultCenter().post(FWILogDidChangeNotification, nullptr);
    };
    if (NS::Thread::isMainThread())
        append();
    else
        NS::performOnMainThread(append, false);
}

void FWIResetLog() { lines().clear(); }

QStringList FWILogLines() { return lines(); }
