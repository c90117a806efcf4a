#include "QVSUShell.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace {

class ProcessShell final : public QVSUShell {
public:
    void setVariable(const QString& name, const QString& value) override { m_variables.insert(name, value); }

    bool requestRoot() override
    {
        if (m_root)
            return true;
        m_elevator = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
        if (m_elevator.isEmpty())
            m_elevator = QStandardPaths::findExecutable(QStringLiteral("sudo"));
        if (m_elevator.isEmpty())
            return false;
        // The right is asked by running a harmless command as root.
        QProcess p;
        p.start(m_elevator, {QStringLiteral("/bin/true")});
        if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return false;
        m_root = true;
        return true;
    }

    bool usesRoot() const override { return m_root; }

    bool run(const QString& script) override
    {
        QProcess p;
        p.setWorkingDirectory(QStringLiteral("/"));
        p.setProcessChannelMode(QProcess::MergedChannels);
        if (m_root) {
            // pkexec and sudo clear the environment: the values go in as separate arguments of env.
            QStringList args = {QStringLiteral("/usr/bin/env")};
            for (auto it = m_variables.begin(); it != m_variables.end(); ++it)
                args << it.key() + QLatin1Char('=') + it.value();
            args << QStringLiteral("/bin/bash") << QStringLiteral("-c") << script;
            p.start(m_elevator, args);
        } else {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (auto it = m_variables.begin(); it != m_variables.end(); ++it)
                env.insert(it.key(), it.value());
            p.setProcessEnvironment(env);
            p.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), script});
        }
        bool ok = p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        m_output = QString::fromLocal8Bit(p.readAll());
        return ok;
    }

    QString lastOutput() const override { return m_output; }

private:
    QMap<QString, QString> m_variables;
    QString m_elevator;
    QString m_output;
    bool m_root = false;
};

} // namespace

std::unique_ptr<QVSUShell> QVSUMakeProcessShell() { return std::make_unique<ProcessShell>(); }
