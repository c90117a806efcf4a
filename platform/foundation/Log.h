#pragma once
// Logging to standard error, one line per message in the platform's layout:
//
//   2026-12-14 09:30:01.123 fwd[1234] message
//
// (local time with milliseconds from NS::Date::now(), so tests on the virtual clock see virtual times; the
// program's short name; the process id). Messages are formatted by NS::format. Thread-safe: each line is
// written whole. Tests capture lines with NS::LogCapture instead of reading standard error. What is logged
// is the caller's choice; secrets are never passed here.

#include "foundation/Date.h"
#include "foundation/Format.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace NS {

struct LogRecord {
    Date time;
    QString program;
    qint64 pid = 0;
    QString message;
    QString line() const; // the full line, without the final newline
};

using LogSink = std::function<void(const LogRecord& record)>;

// Writes one message (already formatted). A message ending in a newline gets no second one.
void logMessage(const QString& message);

// NS::Log("Loaded %lu rules from %@", count, path).
template <class... Args> void Log(const QString& fmt, const Args&... args) { logMessage(format(fmt, args...)); }

// Replaces where lines go; an empty sink restores standard error. Answers the sink it replaced.
LogSink setLogSink(LogSink sink);
// The program name in log lines; by default the executable's short name.
void setLogProgramName(const QString& name);
QString logProgramName();

// Collects the messages logged while it exists (on any thread), and restores the previous sink after.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList messages() const;
    QList<LogRecord> records() const;
    bool contains(const QString& text) const; // some message contains the text
    void clear();

private:
    struct State;
    std::shared_ptr<State> m_state;
    LogSink m_previous;
};

} // namespace NS
