#include "QVSUUnarchiver.h"

#include "QVSULog.h"

#include "foundation/RunLoop.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdlib>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

bool QVSUIsSafeRelativePath(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part == QLatin1String(".."))
            return false;
    return true;
}

namespace {

bool hasSuffix(const QString& path, const char* suffix) { return path.endsWith(QLatin1String(suffix), Qt::CaseSensitive); }

// Whether a symbolic link at `entryPath` (relative to the root) with `target` resolves inside the root.
bool linkStaysInside(const QString& entryPath, const QString& target)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return false;
    QStringList stack = entryPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!stack.isEmpty())
        stack.removeLast(); // the link's own name
    for (const QString& part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (stack.isEmpty())
                return false;
            stack.removeLast();
        } else {
            stack.append(part);
        }
    }
    return true;
}

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

QString archiveError(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("unknown archive error");
}

QString extractFrom(archive* reader, const QString& destination, const std::atomic<bool>* cancelled)
{
    std::unique_ptr<archive, WriteFree> writer(archive_write_disk_new());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE);
    // Entries are written under the folder's real path (names were checked to be relative and free of "..",
    // and no link on the way may be followed), so the absolute-path refusal is ours, above.
    const QString root = QFileInfo(destination).canonicalFilePath();
    if (root.isEmpty())
        return QStringLiteral("destination folder %1 does not exist").arg(destination);
    for (;;) {
        if (cancelled && cancelled->load())
            return QStringLiteral("cancelled");
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(reader, &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            return archiveError(reader);
        const char* rawName = archive_entry_pathname(entry);
        QString name = rawName ? QString::fromUtf8(rawName) : QString();
        while (name.startsWith(QLatin1String("./")))
            name.remove(0, 2);
        if (name.isEmpty() || name == QLatin1String("."))
            continue; // the archive's own top folder
        if (!QVSUIsSafeRelativePath(name))
            return QStringLiteral("entry \"%1\" leaves the destination folder").arg(name);
        mode_t type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        if (hardlink) {
            QString target = QString::fromUtf8(hardlink);
            while (target.startsWith(QLatin1String("./")))
                target.remove(0, 2);
            if (!QVSUIsSafeRelativePath(target))
                return QStringLiteral("hard link \"%1\" points outside the destination folder").arg(name);
            archive_entry_set_hardlink(entry, (root + QLatin1Char('/') + target).toUtf8().constData());
        } else if (type == AE_IFLNK) {
            const char* t = archive_entry_symlink(entry);
            if (!t || !linkStaysInside(name, QString::fromUtf8(t)))
                return QStringLiteral("symbolic link \"%1\" points outside the destination folder").arg(name);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return QStringLiteral("entry \"%1\" is not a file, folder or link").arg(name);
        }
        archive_entry_set_pathname(entry, (root + QLatin1Char('/') + name).toUtf8().constData());
        r = archive_write_header(writer.get(), entry);
        if (r < ARCHIVE_WARN)
            return archiveError(writer.get());
        if (archive_entry_size(entry) > 0 && !hardlink) {
            const void* buffer = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                if (cancelled && cancelled->load())
                    return QStringLiteral("cancelled");
                r = archive_read_data_block(reader, &buffer, &size, &offset);
                if (r == ARCHIVE_EOF)
                    break;
                if (r < ARCHIVE_WARN)
                    return archiveError(reader);
                if (archive_write_data_block(writer.get(), buffer, size, offset) < ARCHIVE_WARN)
                    return archiveError(writer.get());
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return archiveError(writer.get());
    }
    if (archive_write_close(writer.get()) < ARCHIVE_WARN)
        return archiveError(writer.get());
    return {};
}

std::unique_ptr<archive, ReadFree> makeReader(bool zip)
{
    std::unique_ptr<archive, ReadFree> reader(archive_read_new());
    if (zip) {
        archive_read_support_format_zip(reader.get());
    } else {
        archive_read_support_filter_gzip(reader.get());
        archive_read_support_filter_bzip2(reader.get());
        archive_read_support_format_tar(reader.get());
        archive_read_support_format_gnutar(reader.get());
    }
    return reader;
}

} // namespace

std::shared_ptr<QVSUUnarchiver> QVSUUnarchiver::unarchiverWithPackagePath(const QString& path, QVSUUnarchiverDelegate* delegate)
{
    if (hasSuffix(path, ".dmg"))
        return nullptr; // disk images cannot be attached here
    if (hasSuffix(path, ".tar.gz") || hasSuffix(path, ".tgz") || hasSuffix(path, ".tar.bz2"))
        return std::make_shared<QVSUUnarchiver>(path, delegate, false);
    if (hasSuffix(path, ".zip"))
        return std::make_shared<QVSUUnarchiver>(path, delegate, true);
    return nullptr;
}

QVSUUnarchiver::QVSUUnarchiver(const QString& packagePath, QVSUUnarchiverDelegate* delegate, bool zip)
    : m_packagePath(packagePath), m_delegate(delegate), m_zip(zip)
{
}

QVSUUnarchiver::~QVSUUnarchiver() { invalidate(); }

QString QVSUUnarchiver::extract(const QString& archivePath, const QString& destination, bool zip,
                                const std::atomic<bool>* cancelled)
{
    auto reader = makeReader(zip);
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 64 * 1024) != ARCHIVE_OK)
        return archiveError(reader.get());
    return extractFrom(reader.get(), destination, cancelled);
}

QString QVSUUnarchiver::extractData(const QByteArray& data, const QString& destination, bool zip,
                                    const std::atomic<bool>* cancelled)
{
    auto reader = makeReader(zip);
    if (archive_read_open_memory(reader.get(), data.constData(), size_t(data.size())) != ARCHIVE_OK)
        return archiveError(reader.get());
    return extractFrom(reader.get(), destination, cancelled);
}

void QVSUUnarchiver::start()
{
    if (m_started || m_invalid)
        return;
    m_started = true;
    QString folder = QFileInfo(m_packagePath).absolutePath();
    QByteArray templ = QFile::encodeName(folder + QStringLiteral("/Contents-XXXXXX"));
    if (!mkdtemp(templ.data())) {
        m_failure = QStringLiteral("cannot create a folder beside the archive: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    } else {
        m_destination = QFile::decodeName(templ);
    }
    m_eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::weak_ptr<QVSUUnarchiver> weak = weak_from_this();
    m_source = NS::RunLoop::current()->addFileDescriptor(
        m_eventFd, NS::FileDescriptorEvent::Readable, {NS::RunLoopCommonModes}, [weak](int fd, NS::FileDescriptorEvents) {
            uint64_t value = 0;
            if (read(fd, &value, sizeof value) != sizeof value)
                return;
            if (auto self = weak.lock())
                self->deliver();
        });
    if (m_destination.isEmpty()) {
        uint64_t one = 1;
        (void)!write(m_eventFd, &one, sizeof one);
        return;
    }
    m_worker = std::thread([this] {
        m_failure = extract(m_packagePath, m_destination, m_zip, &m_cancelled);
        uint64_t one = 1;
        (void)!write(m_eventFd, &one, sizeof one);
    });
}

void QVSUUnarchiver::deliver()
{
    if (m_worker.joinable())
        m_worker.join();
    if (m_source)
        m_source->invalidate();
    m_source.reset();
    if (m_invalid)
        return;
    NS::Ref<NS::Error> error;
    if (m_failure.isEmpty()) {
        m_contentPath = m_destination;
    } else {
        QVSULog("Cannot unpack %@: %@", m_packagePath, m_failure);
        if (!m_destination.isEmpty())
            QDir(m_destination).removeRecursively();
        error = NS::Error::errorWithDomain(
            QVSUUnarchiverErrorDomain, 1,
            {{NS::LocalizedDescriptionKey, NS::format(QVSU::localized(QStringLiteral("_unarchivingErrorDescriptionFormat %@")), m_failure)}});
    }
    // The delegate may drop this unarchiver while it is told.
    auto keep = shared_from_this();
    if (m_delegate) {
        m_delegate->unarchiverProgress(this, 1.0);
        if (!m_invalid)
            m_delegate->unarchiverFinishedWithError(this, error);
    }
}

void QVSUUnarchiver::invalidate()
{
    if (m_invalid)
        return;
    m_invalid = true;
    m_cancelled = true;
    if (m_worker.joinable())
        m_worker.join();
    if (m_source)
        m_source->invalidate();
    m_source.reset();
    if (m_eventFd >= 0)
        close(m_eventFd);
    m_eventFd = -1;
}
