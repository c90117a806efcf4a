#pragma once
// The installer log. Every line goes to standard error ("INFO: text", "ERROR: text"; the program's standard
// error is its own log file) and into an in-memory list that the log window shows, and each line announces
// itself with FWILogDidChangeNotification (object nil). Lines logged on another thread reach the list and
// the announcement on the main thread.

#include "foundation/Format.h"

#include <QString>
#include <QStringList>

enum FWILogLevel : int { FWILogInfo = 0, FWILogError = 1 };

inline const QString FWILogDidChangeNotification = QStringLiteral("FWILogDidChangeNotification");

void FWILogMessage(int level, const QString& message);
template <class... Args> void FWILog(int level, const QString& format, const Args&... args)
{
    FWILogMessage(level, NS::format(format, args...));
}
// Replaces the in-memory log by an empty list.
void FWIResetLog();
// The in-memory log, oldest line first; each line ends with "\n".
QStringList FWILogLines();
