#pragma once
// Runs the shell commands of the installer, the uninstaller and the software-update app, as the user or,
// once authorised, as root. A command's text is fixed
// by the program: every value from outside (a path, a file name) is handed over as an environment variable
// that the command names as "$NAME" inside double quotes; only owners, modes, signal names and process ids,
// which the program supplies, are formatted into command texts.
//
// Root on Linux: requestRootShell() starts one root helper through pkexec (else sudo), which asks for the
// password once: "<pkexec|sudo> <helper program> --root-helper". The helper (QVShellRootHelperMain) reads
// requests from its standard input and runs each as /bin/sh -c TEXT with the request's variables in its
// environment, answering the exit status and the output; values never pass through a shell's parsing.
// Under a private root (FERROWALL_ROOT other than "/") the tree is the user's and "root" commands run as the
// user without asking; so do they when this process is root already.
//
// Debug mode: commands are logged ("shell: %@", "root shell: %@") and not run; each answers 0.
// Variables set here are process-wide and are removed when the shell goes away.

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

#include <sys/types.h>
#include <vector>

class QVShell {
public:
    QVShell() = default;
    ~QVShell();
    QVShell(const QVShell&) = delete;
    QVShell& operator=(const QVShell&) = delete;

    bool debugMode() const { return m_debugMode; }
    void setDebugMode(bool on) { m_debugMode = on; }
    bool logCommandExecution() const { return m_logCommandExecution; }
    void setLogCommandExecution(bool on) { m_logCommandExecution = on; }
    bool rootUIDIsZero() const { return m_rootUIDIsZero; }
    // Changing it after root rights were granted throws NSGenericException.
    void setRootUIDIsZero(bool on);
    bool isRootShell() const { return m_isRootShell; }
    // YES without root rights asks for them (requestRootShell); otherwise chooses per command.
    void setIsRootShell(bool on);
    bool isAuthorized() const { return m_authorized; }

    // A value sets the process environment variable (and remembers it); nullopt removes it.
    void setVariable(const QString& name, const std::optional<QString>& value);
    // Asks once for root rights; answers whether they were granted (then isRootShell is YES).
    bool requestRootShell();

    // Runs the command line with /bin/sh -c, as root when isRootShell; answers its exit status, -1 when it
    // could not be run.
    int executeCommand(const QString& command);
    template <class... Args> int executeCommandWithFormat(const QString& format, const Args&... args);

    QByteArray lastCommandOutput() const { return m_lastOutput; }
    QString lastCommandOutputString() const { return QString::fromUtf8(m_lastOutput); }

    // The program that reaches root ("pkexec" or "sudo" with its path), empty when none is found.
    static QString findElevator();
    // The program started as root with "--root-helper" (default: this program) and, for tests, an elevator
    // to use even under a private root (empty: the usual choice).
    static void setRootHelperProgram(const QString& path);
    static void setElevatorOverride(const QString& path);
    // Where the shell's lines go (level 0 information, 1 error); default: the program's log.
    using LogHandler = void (*)(int level, const QString& message);
    static void setLogHandler(LogHandler handler);
    static void log(int level, const QString& message);

private:
    int run(const QString& command, bool asRoot);

    bool startRootHelper();
    int runInRootHelper(const QString& command);

    // The root helper: its process and the pipes to and from it.
    pid_t m_helperPid = -1;
    int m_helperIn = -1;
    int m_helperOut = -1;
    QByteArray m_lastOutput;
    QSet<QString> m_allVariables;
    bool m_authorized = false;
    bool m_debugMode = false;
    bool m_logCommandExecution = false;
    bool m_isRootShell = false;
    bool m_rootUIDIsZero = false;
};

// The root helper's loop (see above) on standard input and output; answers the exit status of the program.
int QVShellRootHelperMain();
// Reads one request of the helper from the descriptor: a 32-bit count, then that many strings (32-bit length
// and bytes, host order): the command, then names and values in pairs. False at the end of input or for a
// request that is malformed (more than 4096 strings, a string above 1 MiB, an empty name, "=" in a name, NUL
// anywhere).
bool QVShellReadRequest(int fd, std::vector<QByteArray>* strings);

#include "foundation/Format.h"
template <class... Args> int QVShell::executeCommandWithFormat(const QString& format, const Args&... args)
{
    return executeCommand(NS::format(format, args...));
}
