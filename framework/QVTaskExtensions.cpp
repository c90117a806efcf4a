#include "QVTaskExtensions.h"

#include "foundation/Exception.h"
#include "foundation/Format.h"

#include <QFile>
#include <QStringDecoder>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
std::optional<QString> decode(const QByteArray& bytes, QVStringEncoding encoding)
{
    switch (encoding) {
    case QVASCIIStringEncoding:
        for (char c : bytes)
            if (static_cast<unsigned char>(c) & 0x80)
                return std::nullopt;
        return QString::fromLatin1(bytes);
    case QVISOLatin1StringEncoding:
        return QString::fromLatin1(bytes);
    default:
        break;
    }
    std::optional<QStringConverter::Encoding> qt;
    switch (encoding) {
    case QVUTF8StringEncoding:
        qt = QStringConverter::Utf8;
        break;
    case QVUnicodeStringEncoding:
        qt = QStringConverter::Utf16;
        break;
    case QVUTF16BigEndianStringEncoding:
        qt = QStringConverter::Utf16BE;
        break;
    case QVUTF16LittleEndianStringEncoding:
        qt = QStringConverter::Utf16LE;
        break;
    case QVUTF32StringEncoding:
        qt = QStringConverter::Utf32;
        break;
    case QVUTF32BigEndianStringEncoding:
        qt = QStringConverter::Utf32BE;
        break;
    case QVUTF32LittleEndianStringEncoding:
        qt = QStringConverter::Utf32LE;
        break;
    default:
        return std::nullopt;
    }
    QStringDecoder decoder(*qt, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text.isNull() ? QStringLiteral("") : text;
}
} // namespace

namespace QVTaskExtensions {

std::optional<QString> standardOutputOfLaunchedTask(const QString& launchPath, const QStringList& arguments,
                                                    QVStringEncoding encoding)
{
    const QByteArray path = QFile::encodeName(launchPath);
    std::vector<QByteArray> argBytes{path};
    for (const QString& a : arguments)
        argBytes.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        NS::raise(NS::InvalidArgumentException, "Couldn't posix_spawn: error %d", errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        NS::raise(NS::InvalidArgumentException, "launch path not accessible: %@ (error %d)", launchPath, rc);
    }
    QByteArray output;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n > 0)
            output.append(buffer, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGTERM);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return decode(output, encoding);
}

} // namespace QVTaskExtensions

namespace QVHostExtensions {

QStringList addressesByDeletingIPv6InterfaceNames(const QStringList& addresses)
{
    QStringList out;
    for (const QString& address : addresses) {
        const qsizetype percent = address.lastIndexOf(u'%');
        const QString cut = percent >= 0 ? address.left(percent) : address;
        if (!cut.isEmpty())
            out.append(cut);
    }
    return out;
}

} // namespace QVHostExtensions
