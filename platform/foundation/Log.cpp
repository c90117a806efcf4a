#include "foundation/Log.h"

#include <QDateTime>
#include <QFileInfo>
#include <errno.h>
#include <mutex>
#include <unistd.h>

namespace NS {

namespace {

struct Logger {
    std::mutex mutex;
    LogSink sink;
    QString program;
};

Logger& logger()
{
    static Logger* l = new Logger; // never destroyed: logging works during static destruction
    return *l;
}

QString defaultProgramName()
{
    QString name = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (name.isEmpty())
        return QString::fromLocal8Bit(program_invocation_short_name);
    return QFileInfo(name).fileName();
}

void writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= n;
    }
}

} // namespace

QString LogRecord::line() const
{
    QDateTime local = time.toQDateTime().toLocalTime();
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char(' ') + program
        + QLatin1Char('[') + QString::number(pid) + QStringLiteral("] ") + message;
}

void logMessage(const QString& message)
{
    Logger& l = logger();
    LogRecord record;
    record.time = Date::now();
    record.pid = qint64(::getpid());
    record.message = message;
    std::unique_lock lock(l.mutex);
    if (l.program.isEmpty())
        l.program = defaultProgramName();
    record.program = l.program;
    if (l.sink) {
        LogSink sink = l.sink;
        lock.unlock(); // the sink may log or take its own locks
        sink(record);
        return;
    }
    QString line = record.line();
    if (!line.endsWith(QLatin1Char('\n')))
        line += QLatin1Char('\n');
    writeAll(STDERR_FILENO, line.toUtf8()); // under the lock: lines never interleave
}

LogSink setLogSink(LogSink sink)
{
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    LogSink previous = std::move(l.sink);
    l.sink = std::move(sink);
    return previous;
}

void setLogProgramName(const QString& name)
{
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    l.program = name;
}

QString logProgramName()
{
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    if (l.program.isEmpty())
        l.program = defaultProgramName();
    return l.program;
}

struct LogCapture::State {
    mutable std::mutex mutex;
    QList<LogRecord> records;
};

LogCapture::LogCapture() : m_state(std::make_shared<State>())
{
    std::weak_ptr<State> weak = m_state;
    m_previous = setLogSink([weak](const LogRecord& record) {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->records.append(record);
        }
    });
}

LogCapture::~LogCapture() { setLogSink(std::move(m_previous)); }

QStringList LogCapture::messages() const
{
    std::lock_guard lock(m_state->mutex);
    QStringList out;
    for (const LogRecord& r : m_state->records)
        out << r.message;
    return out;
}

QList<LogRecord> LogCapture::records() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->records;
}

bool LogCapture::contains(const QString& text) const
{
    std::lock_guard lock(m_state->mutex);
    for (const LogRecord& r : m_state->records)
        if (r.message.contains(text))
            return true;
    return false;
}

void LogCapture::clear()
{
    std::lock_guard lock(m_state->mutex);
    m_state->records.clear();
}

} // namespace NS
