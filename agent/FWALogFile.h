#pragma once
// The agent's error output goes to a log file of its own: <first Library folder of the domain>/Logs/
// <CFBundleName, else CFBundleExecutable, else the executable's name>.log, or the given path. The file is made
// empty at every start; the log of the run before, when it has anything, is kept beside it as
// <name>.previous.log (one generation). When it can be written the error output is reopened onto it for
// appending, otherwise "can't write to file" is logged and the error output stays where it was.

#include <QString>

enum FWSearchPathDomainMask { FWUserDomainMask = 1, FWLocalDomainMask = 2 };

// The log file's path for a domain and the main bundle; `path` wins when it is not null. Empty when the
// domain has no Library folder or the bundle no name.
QString FWLogFilePath(int domainMask, const QString& path = QString());
// Where the log of the run before is kept: the log's path with ".previous.log" in place of ".log".
QString FWPreviousLogFilePath(const QString& logFile);
// Answers whether the error output now goes to the file. `streamForTesting` replaces the error output.
bool FWRedirectStandardErrorToLogFile(int domainMask, const QString& path = QString(),
                                      FILE* streamForTesting = nullptr);
