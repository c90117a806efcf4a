#include "QVShell.h"

#include "FWILog.h"
#include "FWISystem.h"
#include "foundation/Exception.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

QVShell::~QVShell()
{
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
        FWILog(FWILogInfo, QStringLiteral("setenv %@=%@"), name, value ? QVariant(*value) : QVariant());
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
    if (m_debugMode || FWIIsPrivateRoot() || ::geteuid() == 0) {
        m_authorized = true;
        m_isRootShell = true;
        return true;
    }
    m_elevator = findElevator();
    if (m_elevator.isEmpty())
        return false;
    // The right is asked by running a harmless command as root; a refusal or a cancelled dialog answers NO.
    QProcess p;
    p.start(m_elevator, {QStringLiteral("/bin/true")});
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_elevator.clear();
        return false;
    }
    m_authorized = true;
    m_isRootShell = true;
    return true;
}

int QVShell::executeCommand(const QString& command) { return run(command, m_isRootShell); }

int QVShell::run(const QString& command, bool asRoot)
{
    if (m_logCommandExecution || m_debugMode)
        FWILog(FWILogInfo, asRoot ? QStringLiteral("root shell: %@") : QStringLiteral("shell: %@"), command);
    if (m_debugMode)
        return 0;
    QProcess p;
    p.setWorkingDirectory(QStringLiteral("/"));
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setInputChannelMode(QProcess::ForwardedInputChannel);
    if (asRoot && !m_elevator.isEmpty()) {
        QStringList args = {QStringLiteral("/usr/bin/env")};
        for (const QString& name : std::as_const(m_allVariables))
            args << name + QLatin1Char('=') + QString::fromLocal8Bit(qgetenv(name.toLocal8Bit().constData()));
        args << QStringLiteral("/bin/sh") << QStringLiteral("-c") << command;
        p.start(m_elevator, args);
    } else {
        p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    }
    if (!p.waitForStarted(-1))
        return -1;
    p.waitForFinished(-1);
    m_lastOutput = p.readAllStandardOutput();
    if (p.exitStatus() != QProcess::NormalExit)
        return -1;
    return p.exitCode();
}

bool QVShell::writeFile(const QByteArray& contents, const QString& owner, const QString& mode, const QString& path)
{
    const QString temporary = NS::Paths::temporaryDirectory()
        + QStringLiteral("io.quorv.FerrowallInstaller.temp.%1").arg(QFileInfo(path).fileName());
    QFile file(temporary);
    // A file left by someone else is not written through: it is replaced.
    QFile::remove(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(contents) != contents.size()) {
        FWILog(FWILogError, QStringLiteral("Error writing temporary plist file: %@"), temporary);
        return false;
    }
    file.close();
    setVariable(QStringLiteral("TMPFILE"), temporary);
    setVariable(QStringLiteral("PLIST"), path);
    const int status = executeCommandWithFormat(
        QStringLiteral("{ /bin/rm -f \"$PLIST\"; /bin/mv \"$TMPFILE\" \"$PLIST\"; /bin/chown %@ \"$PLIST\"; /bin/chmod %@ \"$PLIST\"; } 2>&1"),
        FWISystemOwner(owner), mode);
    if (m_debugMode)
        QFile::remove(temporary);
    if (status == 0)
        return true;
    FWILog(FWILogError, QStringLiteral("Error writing plist: %@"), lastCommandOutputString());
    return false;
}

bool QVShell::writePlist(const QVariantMap& plist, const QString& owner, const QString& mode, const QString& path)
{
    QString error;
    const QByteArray data = NS::PropertyList::write(plist, NS::PropertyList::Format::XML, &error);
    if (data.isEmpty()) {
        FWILog(FWILogError, QStringLiteral("Error writing temporary plist file: %@"), path);
        return false;
    }
    return writeFile(data, owner, mode, path);
}
