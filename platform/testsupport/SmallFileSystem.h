#pragma once
// A small file system of the test's own, to see what a program does when the disk is full: a tmpfs of a few
// KB mounted on a folder the test names (made when missing), unmounted when the object goes. Mounting needs
// root (CI runs the tests as root); where it is not permitted, `permitted()` is false and the test skips
// with `whyNot()`. Any other failure to mount fails the test.
//
//   fwtest::SmallFileSystem disk(folder, 64);
//   if (!disk.permitted()) GTEST_SKIP() << disk.whyNot();
//   ASSERT_TRUE(disk.mounted());
//   disk.fill();        // every free byte taken by a file of its own
//   disk.release();     // that file gone again

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fwtest {

class SmallFileSystem {
public:
    SmallFileSystem(const QString& folder, int kilobytes) : m_path(folder)
    {
        if (!QDir().mkpath(folder)) {
            ADD_FAILURE() << "cannot make the mount folder " << folder.toStdString();
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0755";
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                    options.constData()) == 0) {
            m_mounted = true;
            return;
        }
        const int error = errno;
        m_why = "mounting a small tmpfs is not permitted here (" + std::string(std::strerror(error)) +
                "); the full-disk behaviour is tested where the tests run as root";
        m_permitted = error != EPERM && error != EACCES;
        if (m_permitted)
            ADD_FAILURE() << "cannot mount a tmpfs on " << folder.toStdString() << ": " << std::strerror(error);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }

    bool permitted() const { return m_permitted; }
    bool mounted() const { return m_mounted; }
    const std::string& whyNot() const { return m_why; }
    const QString& path() const { return m_path; }

    // Takes every free byte with a file of its own (".filler"): the next write that needs room fails.
    void fill()
    {
        const QByteArray name = QFile::encodeName(m_path + QStringLiteral("/.filler"));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const QByteArray block(512, 'f');
        for (;;) {
            const ssize_t n = ::write(fd, block.constData(), size_t(block.size()));
            if (n > 0)
                continue;
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        // Byte by byte into the last partly used block.
        while (::write(fd, "f", 1) == 1) {
        }
        ::close(fd);
    }
    void release() { ::unlink(QFile::encodeName(m_path + QStringLiteral("/.filler")).constData()); }

private:
    QString m_path;
    std::string m_why;
    bool m_mounted = false;
    bool m_permitted = true;
};

} // namespace fwtest
