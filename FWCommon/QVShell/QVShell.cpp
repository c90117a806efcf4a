#include "QVShell.h"

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {
QString& rootHelperProgram()
{
    static QString path;
    return path;
}
QString& elevatorOverride()
{
    static QString path;
    return path;
}
QVShell::LogHandler& logHandler()
{
    static QVShell::LogHandler handler = nullptr;
    return handler;
}
bool isPrivateRoot() { return NS::Paths::root() != QLatin1String("/"); }

// Frames: a 32-bit count, then that many strings, each a 32-bit length and its bytes (host order: both ends
// are this program).
void appendString(QByteArray& frame, const QByteArray& bytes)
{
    const quint32 n = quint32(bytes.size());
    frame.append(reinterpret_cast<const char*>(&n), sizeof n);
    frame.append(bytes);
}

// Reads or writes all of the buffer, through interruptions; false on an error or the end of the stream.
template <class Byte, class Transfer> bool transferAll(int fd, Byte* p, size_t size, Transfer transfer)
{
    while (size > 0) {
        const ssize_t n = transfer(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool readAll(int fd, void* buffer, size_t size) { return transferAll(fd, static_cast<char*>(buffer), size, ::read); }

bool writeAll(int fd, const void* buffer, size_t size)
{
    return transferAll(fd, static_cast<const char*>(buffer), size, ::write);
}

} // namespace

// At most 1 MiB per string and 4096 strings: the helper takes nothing larger from its parent.
bool QVShellReadRequest(int fd, std::vector<QByteArray>* strings)
{
    quint32 count = 0;
    if (!readAll(fd, &count, sizeof count) || count == 0 || count > 4096)
        return false;
    strings->clear();
    for (quint32 i = 0; i < count; ++i) {
        quint32 n = 0;
        if (!readAll(fd, &n, sizeof n) || n > (1u << 20))
            return false;
        QByteArray bytes(qsizetype(n), Qt::Uninitialized);
        if (n > 0 && !readAll(fd, bytes.data(), n))
            return false;
        strings->push_back(bytes);
    }
    // The command, then names and values in pairs; no name is empty or holds "=" or NUL.
    if (count % 2 != 1)
        return false;
    for (quint32 i = 1; i < count; i += 2) {
        const QByteArray& name = (*strings)[i];
        if (name.isEmpty() || name.contains('=') || name.contains('\0') || (*strings)[i + 1].contains('\0'))
            return false;
    }
    return !(*strings)[0].contains('\0');
}

void QVShell::setRootHelperProgram(const QString& path) { rootHelperProgram() = path; }
void QVShell::setElevatorOverride(const QString& path) { elevatorOverride() = path; }
void QVShell::setLogHandler(LogHandler handler) { logHandler() = handler; }

void QVShell::log(int level, const QString& message)
{
    if (LogHandler handler = logHandler())
        handler(level, message);
    else
        NS::logMessage(message);
}

int QVShellRootHelperMain()
{
    // Ready: the parent knows the password was accepted.
    if (!writeAll(STDOUT_FILENO, "R", 1))
        return 1;
    std::vector<QByteArray> request;
    while (QVShellReadRequest(STDIN_FILENO, &request)) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return 1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::chdir("/");
            ::clearenv();
            ::setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
            for (size_t i = 1; i + 1 < request.size(); i += 2)
                ::setenv(request[i].constData(), request[i + 1].constData(), 1);
            // Real and effective user ids are both root here.
            ::execl("/bin/sh", "/bin/sh", "-c", request[0].constData(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        QByteArray output;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) != 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            output.append(buffer, n);
        }
        ::close(out[0]);
        int status = -1;
        int wait = 0;
        if (pid > 0 && ::waitpid(pid, &wait, 0) == pid && WIFEXITED(wait))
            status = WEXITSTATUS(wait);
        const qint32 s32 = status;
        const quint32 length = quint32(output.size());
        if (!writeAll(STDOUT_FILENO, &s32, sizeof s32) || !writeAll(STDOUT_FILENO, &length, sizeof length)
            || !writeAll(STDOUT_FILENO, output.constData(), output.size()))
            return 1;
    }
    return 0;
}

bool QVShell::startRootHelper()
{
    const QString elevator = elevatorOverride().isEmpty() ? findElevator() : elevatorOverride();
    QString program = rootHelperProgram();
    if (program.isEmpty())
        program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    if (elevator.isEmpty() || program.isEmpty())
        return false;
    // A helper that went away must not take this process with it on the next write.
    ::signal(SIGPIPE, SIG_IGN);
    const QByteArray tool = QFile::encodeName(elevator);
    const QByteArray helper = QFile::encodeName(program);
    int toHelper[2], fromHelper[2];
    if (::pipe2(toHelper, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(fromHelper, O_CLOEXEC) != 0) {
        ::close(toHelper[0]);
        ::close(toHelper[1]);
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(toHelper[0], STDIN_FILENO);
        ::dup2(fromHelper[1], STDOUT_FILENO);
        ::execl(tool.constData(), tool.constData(), helper.constData(), "--root-helper", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(toHelper[0]);
    ::close(fromHelper[1]);
    char ready = 0;
    if (pid < 0 || !readAll(fromHelper[0], &ready, 1) || ready != 'R') {
        ::close(toHelper[1]);
        ::close(fromHelper[0]);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
        return false;
    }
    m_helperPid = pid;
    m_helperIn = toHelper[1];
    m_helperOut = fromHelper[0];
    return true;
}

int QVShell::runInRootHelper(const QString& command)
{
    QByteArray frame;
    const quint32 count = quint32(1 + 2 * m_allVariables.size());
    frame.append(reinterpret_cast<const char*>(&count), sizeof count);
    appendString(frame, command.toUtf8());
    for (const QString& name : std::as_const(m_allVariables)) {
        appendString(frame, name.toLocal8Bit());
        appendString(frame, qgetenv(name.toLocal8Bit().constData()));
    }
    qint32 status = -1;
    quint32 length = 0;
    if (!writeAll(m_helperIn, frame.constData(), size_t(frame.size())) || !readAll(m_helperOut, &status, sizeof status)
        || !readAll(m_helperOut, &length, sizeof length) || length > (64u << 20))
        return -1;
    QByteArray output(qsizetype(length), Qt::Uninitialized);
    if (length > 0 && !readAll(m_helperOut, output.data(), length))
        return -1;
    m_lastOutput = output;
    return status;
}

QVShell::~QVShell()
{
    if (m_helperPid > 0) {
        // End of input ends the helper.
        ::close(m_helperIn);
        ::close(m_helperOut);
        ::waitpid(m_helperPid, nullptr, 0);
    }
    for (const QString& name : std::as_const(m_allVariables))
        qunsetenv(name.toLocal8Bit().constData());
}

void QVShell::setRootUIDIsZero(bool on)
{
    if (on == m_rootUIDIsZero)
        return;
    if (m_authorized)
        throw NS::Exception(QStringLiteral("NSGenericException"),
                            QStringLiteral("UID handling of QVShell cannot be changed after authorization"));
    m_rootUIDIsZero = on;
}

void QVShell::setIsRootShell(bool on)
{
    if (on && !m_authorized) {
        requestRootShell();
        return;
    }
    m_isRootShell = on;
}

void QVShell::setVariable(const QString& name, const std::optional<QString>& value)
{
    if (m_logCommandExecution || m_debugMode)
        log(0, NS::format(QStringLiteral("setenv %@=%@"), name, value ? QVariant(*value) : QVariant()));
    const QByteArray key = name.toLocal8Bit();
    if (value) {
        qputenv(key.constData(), QFile::encodeName(*value));
        m_allVariables.insert(name);
    } else {
        qunsetenv(key.constData());
        m_allVariables.remove(name);
    }
}

QString QVShell::findElevator()
{
    QString path = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(QStringLiteral("sudo"));
    return path;
}

bool QVShell::requestRootShell()
{
    if (m_authorized) {
        m_isRootShell = true;
        return true;
    }
    if (m_debugMode || ((isPrivateRoot() || ::geteuid() == 0) && elevatorOverride().isEmpty())) {
        m_authorized = true;
        m_isRootShell = true;
        return true;
    }
    // One password prompt: the helper stays for the shell's life. A refusal or a cancelled dialog answers NO.
    if (!startRootHelper())
        return false;
    m_authorized = true;
    m_isRootShell = true;
    return true;
}

int QVShell::executeCommand(const QString& command) { return run(command, m_isRootShell); }

int QVShell::run(const QString& command, bool asRoot)
{
    if (m_logCommandExecution || m_debugMode)
        log(0, NS::format(asRoot ? QStringLiteral("root shell: %@") : QStringLiteral("shell: %@"), command));
    if (m_debugMode)
        return 0;
    QProcess p;
    p.setWorkingDirectory(QStringLiteral("/"));
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setInputChannelMode(QProcess::ForwardedInputChannel);
    if (asRoot && m_helperPid > 0)
        return runInRootHelper(command);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (!p.waitForStarted(-1))
        return -1;
    p.waitForFinished(-1);
    m_lastOutput = p.readAllStandardOutput();
    if (p.exitStatus() != QProcess::NormalExit)
        return -1;
    return p.exitCode();
}
