#pragma once
// Unpacking a downloaded update archive.
//
// The kind follows the file's suffix, compared as written: ".tar.gz", ".tgz", ".tar.bz2" and ".zip" are
// unpacked in process (libarchive) into a fresh folder created beside the archive, which becomes the
// content path; anything else, disk images (".dmg") included, has no unarchiver and the caller reports an
// unsupported archive format.
//
// Unpacking is strict: the whole archive is refused (error, content path cleared and the partial folder
// removed) when an entry has an absolute path or a ".." component, is a device file, FIFO or socket, or is a
// symbolic or hard link whose target leaves the folder. Only regular files, folders and links inside the
// folder are made.
//
// The work runs on a worker thread; the delegate hears the outcome once, on the run loop of the thread that
// called start() (progress 1.0, then finished with or without an error). invalidate() stops the work and
// waits for the worker; after it the delegate hears nothing.

#include "foundation/Error.h"
#include "foundation/Object.h"

#include <QString>
#include <atomic>
#include <memory>
#include <thread>

namespace NS {
class FileDescriptorSource;
}

class QVSUUnarchiver;

// Whether a relative path stays inside its root: not absolute, not empty, no ".." part.
bool QVSUIsSafeRelativePath(const QString& path);

inline const QString QVSUUnarchiverErrorDomain = QStringLiteral("io.quorv.SoftwarUpdateUnarchiverErrorDomain");

class QVSUUnarchiverDelegate {
public:
    virtual ~QVSUUnarchiverDelegate() = default;
    virtual void unarchiverProgress(QVSUUnarchiver* unarchiver, double progress) { (void)unarchiver, (void)progress; }
    virtual void unarchiverFinishedWithError(QVSUUnarchiver* unarchiver, const NS::Ref<NS::Error>& error) = 0;
};

class QVSUUnarchiver : public std::enable_shared_from_this<QVSUUnarchiver> {
public:
    // nullptr for a suffix without an unarchiver.
    static std::shared_ptr<QVSUUnarchiver> unarchiverWithPackagePath(const QString& path, QVSUUnarchiverDelegate* delegate);

    QVSUUnarchiver(const QString& packagePath, QVSUUnarchiverDelegate* delegate, bool zip);
    ~QVSUUnarchiver();
    QVSUUnarchiver(const QVSUUnarchiver&) = delete;
    QVSUUnarchiver& operator=(const QVSUUnarchiver&) = delete;

    QString packagePath() const { return m_packagePath; }
    void start();
    // The folder holding the unpacked content once unpacking succeeded; empty otherwise.
    QString unarchivedContentPath() const { return m_contentPath; }
    void invalidate();

    // Unpacks `archivePath` into the existing empty folder `destination` with the refusals above; answers an
    // empty string on success, else the reason. Synchronous (the worker and the fuzz target call it).
    static QString extract(const QString& archivePath, const QString& destination, bool zip,
                           const std::atomic<bool>* cancelled = nullptr);
    // The same over archive bytes in memory.
    static QString extractData(const QByteArray& data, const QString& destination, bool zip,
                               const std::atomic<bool>* cancelled = nullptr);

private:
    void deliver();

    QString m_packagePath;
    QVSUUnarchiverDelegate* m_delegate; // not owned
    bool m_zip;
    QString m_destination;
    QString m_contentPath;
    QString m_failure;
    std::thread m_worker;
    std::atomic<bool> m_cancelled{false};
    bool m_started = false;
    bool m_invalid = false;
    int m_eventFd = -1;
    std::shared_ptr<NS::FileDescriptorSource> m_source;
};
