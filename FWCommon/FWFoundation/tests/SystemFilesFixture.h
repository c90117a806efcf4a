#pragma once
// A private root folder for tests that write system files (/etc/services, install-time files, ...): the
// fixture points FERROWALL_ROOT at a fresh temporary folder and restores the old value afterwards.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace fwtest {

class PrivateRoot {
public:
    PrivateRoot() : m_old(qgetenv("FERROWALL_ROOT")), m_had(qEnvironmentVariableIsSet("FERROWALL_ROOT"))
    {
        qputenv("FERROWALL_ROOT", m_dir.path().toUtf8());
    }
    ~PrivateRoot()
    {
        if (m_had)
            qputenv("FERROWALL_ROOT", m_old);
        else
            qunsetenv("FERROWALL_ROOT");
    }
    QString path() const { return m_dir.path(); }
    // Writes `contents` to the system path `systemPath` ("/etc/services") under the root.
    void write(const QString& systemPath, const QByteArray& contents) const
    {
        const QString path = m_dir.path() + systemPath;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
    bool m_had;
};

} // namespace fwtest
