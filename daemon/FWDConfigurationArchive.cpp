#include "FWDConfigurationArchive.h"

#include "FWDFactoryRules.h"
#include "FWDConfigurationSizeLedger.h"
#include "FWDUserDefaults.h"

#include "FWCodingSupport.h"
#include "FWGeneratedHelpText.h"
#include "FWMD5.h"
#include "FWNetworkTrigger.h"
#include "FWProfile.h"
#include "Rule.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/DispatchQueue.h"
#include "foundation/DurableFile.h"
#include "foundation/Exception.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"
#include "foundation/Thread.h"
#include "foundation/Timer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <condition_variable>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <sys/random.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kWrongRoot = QStringLiteral("the root object is no configuration");

FWDConfigurationEnvironment& env() { return FWDConfigurationEnvironment::shared(); }
QByteArray encodeName(const QString& path) { return QFile::encodeName(path); }
QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept
    {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    explicit operator bool() const { return fd >= 0; }
};

// A file named inside an open folder: the folder was reached without following links where that matters,
// and the file itself is always opened without following one.
struct Location {
    Fd dir;
    QString name;
    QString path; // for log lines and comparisons
};

// The parent folder of an absolute path (links in the folder's own path followed), and the last component.
std::optional<Location> locationOfPath(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || info.fileName().isEmpty())
        return std::nullopt;
    Location loc;
    loc.dir = Fd(::open(encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!loc.dir)
        return std::nullopt;
    loc.name = info.fileName();
    loc.path = path;
    return loc;
}

// Walks relative folder components from an open folder without following links; creates missing ones
// (mode 0700) when asked. -1 with errno set on failure.
int openFolderChain(int start, const QStringList& components, bool create)
{
    Fd current(::dup(start));
    if (!current)
        return -1;
    for (const QString& component : components) {
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String("..")) {
            errno = EINVAL;
            return -1;
        }
        const QByteArray name = encodeName(component);
        int next = ::openat(current.fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(current.fd, name.constData(), 0700) != 0 && errno != EEXIST)
                return -1;
            next = ::openat(current.fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0)
            return -1;
        current = Fd(next);
    }
    const int fd = current.fd;
    current.fd = -1;
    return fd;
}

// The user's home folder, fully resolved; empty (logged) when it is no folder.
QString resolvedHomeOfUser(quint32 userID)
{
    const QString home = env().homeDirectoryOfUser ? env().homeDirectoryOfUser(userID) : QString();
    const QFileInfo info(home);
    if (home.isEmpty() || !info.isDir()) {
        NS::Log(QStringLiteral("home:%@ for uid:%d doesn't exist!"), home, int(userID));
        return QString();
    }
    return info.canonicalFilePath();
}

// A user's file below the home folder, reached without following any link below it.
std::optional<Location> userLocation(const QString& home, const QString& relativePath, bool create, int* error)
{
    QStringList components = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty()) {
        *error = EINVAL;
        return std::nullopt;
    }
    const QString file = components.takeLast();
    Fd homeFd(::open(encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!homeFd) {
        *error = errno;
        return std::nullopt;
    }
    Location loc;
    loc.dir = Fd(openFolderChain(homeFd.fd, components, create));
    if (!loc.dir) {
        *error = errno;
        return std::nullopt;
    }
    loc.name = file;
    loc.path = home + QLatin1Char('/') + relativePath;
    return loc;
}

// The file-system identity of the calling thread, switched for the life of the object.
class FileSystemIdentity {
public:
    FileSystemIdentity(const FileSystemIdentity&) = delete;
    FileSystemIdentity& operator=(const FileSystemIdentity&) = delete;
    explicit FileSystemIdentity(quint32 userID)
    {
        gid_t gid = gid_t(-1);
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* result = nullptr;
        if (getpwuid_r(userID, &entry, buffer.data(), buffer.size(), &result) == 0 && result)
            gid = entry.pw_gid;
        m_previousGid = gid_t(::setfsgid(gid_t(-1)));
        m_previousUid = uid_t(::setfsuid(uid_t(-1)));
        if (gid != gid_t(-1))
            ::setfsgid(gid);
        ::setfsuid(userID);
        m_ok = uid_t(::setfsuid(uid_t(-1))) == userID;
        if (!m_ok)
            NS::Log(QStringLiteral("could not take on the file-system identity of uid %d"), int(userID));
    }
    ~FileSystemIdentity()
    {
        ::setfsuid(m_previousUid);
        ::setfsgid(m_previousGid);
        if (uid_t(::setfsuid(uid_t(-1))) != m_previousUid)
            NS::Log(QStringLiteral("could not return to the daemon's file-system identity"));
    }
    bool ok() const { return m_ok; }

private:
    uid_t m_previousUid = 0;
    gid_t m_previousGid = 0;
    bool m_ok = false;
};

// Writes the whole buffer at the file's position through the environment's writer.
bool writeFully(int fd, const QByteArray& data, const QString& path)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const size_t size = size_t(data.size() - done);
        const ssize_t n = env().writeFileData ? env().writeFileData(fd, data.constData() + done, size)
                                              : ::write(fd, data.constData() + done, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            NS::Log(QStringLiteral("could not write %@: %@"), path, errnoText(errno));
            return false;
        }
        done += n;
    }
    return true;
}

// A load or a save of a large store converts far more than the store holds, and what it freed is scattered
// among what stays; the allocator keeps it unless told to give back the pages it no longer uses.
void returnFreedMemory() { ::malloc_trim(0); }

// Replaces the contents of the open file (truncated first), synchronised to disk.
bool writeAll(int fd, const QByteArray& data, const QString& path)
{
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        NS::Log(QStringLiteral("could not truncate %@: %@"), path, errnoText(errno));
        return false;
    }
    if (!writeFully(fd, data, path))
        return false;
    if (::fsync(fd) != 0) {
        NS::Log(QStringLiteral("could not synchronise %@: %@"), path, errnoText(errno));
        return false;
    }
    return true;
}

// Why the last write of a configuration file on this thread failed (for the save-failure alert), and
// whether it was refused as beyond what a load reads.
thread_local QString t_writeFailure;
thread_local bool t_writeOverLimit = false;
// The measure of the main configuration archive this thread last read whole or made to write: what the
// store's size is measured by (FWDConfigurationSizeLedger).
thread_local std::optional<FWDArchiveComposition::Measured> t_mainArchive;
// Why the last read of a configuration file on this thread answered nothing, in words for the person.
thread_local QString t_readFailure;

bool writeFailed(const QString& why)
{
    t_writeFailure = why;
    NS::Log(QStringLiteral("%@"), why);
    return false;
}

// The main file this daemon last wrote or loaded whole: only that file becomes the previous good one, so a
// damaged or foreign file at the path never replaces it.
struct TrustedMainFile {
    std::mutex lock;
    QString path;
    dev_t device = 0;
    ino_t inode = 0;
};
TrustedMainFile& trustedMainFile()
{
    static TrustedMainFile trusted;
    return trusted;
}
void trustMainFile(const QString& path, const struct stat& st)
{
    TrustedMainFile& t = trustedMainFile();
    std::lock_guard guard(t.lock);
    t.path = path;
    t.device = st.st_dev;
    t.inode = st.st_ino;
}
bool isTrustedMainFile(const QString& path, const struct stat& st)
{
    TrustedMainFile& t = trustedMainFile();
    std::lock_guard guard(t.lock);
    return t.path == path && t.device == st.st_dev && t.inode == st.st_ino;
}

QString previousGoodPath(const QString& path) { return path + QStringLiteral(".previous"); }
QString savingName(const QString& name) { return name + QStringLiteral(".saving"); }

// Clears the way for a scratch name of ours: a regular file of the writer's own left there by an interrupted
// write is removed; anything else at the name is refused.
bool clearScratchName(int dir, const QByteArray& name, const QString& pathForLog)
{
    struct stat st {};
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || writeFailed(QStringLiteral("could not inspect %1: %2").arg(pathForLog, errnoText(errno)));
    if (!S_ISREG(st.st_mode) || st.st_uid != uid_t(::setfsuid(uid_t(-1))))
        return writeFailed(QStringLiteral("something not ours stands at %1").arg(pathForLog));
    if (::unlinkat(dir, name.constData(), 0) != 0)
        return writeFailed(QStringLiteral("could not remove the interrupted write %1: %2").arg(pathForLog, errnoText(errno)));
    return true;
}

// Writes a configuration file without ever exposing a partial one: the digest and archive go into a new file
// beside the old one (the digest binds the new file's inode), which is synchronised, then renamed over the old
// name, and the folder is synchronised. Until the rename the old file is untouched; a failure at any step
// leaves it as it was. For the main file the file it replaces is kept as the previous good one (a hard link,
// so its inode and digest stay valid). Only a regular file (or nothing) at the path is ever replaced.
bool writeSettingsAt(const Location& loc, const FWDConfiguration& settings, bool mainFile, bool giveToRoot,
                     bool keepPrevious)
{
    t_writeFailure.clear();
    t_writeOverLimit = false;
    if (mainFile)
        t_mainArchive.reset();
    const QByteArray name = encodeName(loc.name);
    struct stat existing {};
    const bool hasExisting = ::fstatat(loc.dir.fd, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (hasExisting && !S_ISREG(existing.st_mode)) {
        const QString what = S_ISDIR(existing.st_mode) ? QStringLiteral("a folder")
                             : S_ISLNK(existing.st_mode) ? QStringLiteral("a symbolic link")
                                                          : QStringLiteral("something other than a file");
        return writeFailed(QStringLiteral("%1 stands at the file path %2; it is left alone").arg(what, loc.path));
    }
    QString why;
    const QByteArray archive = FWDEncodeSettingsArchive(settings, &why);
    if (archive.isEmpty())
        return writeFailed(QStringLiteral("could not archive the configuration for %1: %2").arg(loc.path, why));
    if (mainFile)
        t_mainArchive = FWDArchiveComposition::Measured::of(archive);
    if (!FWDConfigurationArchiveFits(archive, &why)) { // no start would read it: keep the last file that does
        t_writeOverLimit = true;
        return writeFailed(QStringLiteral("the configuration for %1 is refused because no start could load it: %2")
                               .arg(loc.path, why));
    }

    const QByteArray scratch = encodeName(savingName(loc.name));
    const QString scratchPath = savingName(loc.path);
    if (!clearScratchName(loc.dir.fd, scratch, scratchPath))
        return false;
    Fd fd(::openat(loc.dir.fd, scratch.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return writeFailed(QStringLiteral("could not create %1: %2").arg(scratchPath, errnoText(errno)));
    auto abandon = [&](const QString& failure) {
        ::unlinkat(loc.dir.fd, scratch.constData(), 0);
        return writeFailed(failure);
    };
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0)
        return abandon(QStringLiteral("could not read the attributes of %1: %2").arg(scratchPath, errnoText(errno)));
    // Digest and archive written one after the other: the archive (tens of MB for a large store) is not copied.
    if (!writeFully(fd.fd, FWDConfigurationDigest(archive, quint64(st.st_ino), mainFile), scratchPath) ||
        !writeFully(fd.fd, archive, scratchPath))
        return abandon(QStringLiteral("could not write %1: %2").arg(scratchPath, errnoText(errno)));
    if (::fchmod(fd.fd, 0600) != 0)
        NS::Log(QStringLiteral("could not set the mode of %@: %@"), scratchPath, errnoText(errno));
    if (giveToRoot && (st.st_uid != 0 || st.st_gid != 0) && ::fchown(fd.fd, 0, 0) != 0)
        NS::Log(QStringLiteral("could not give %@ to root: %@"), scratchPath, errnoText(errno));
    if (::fsync(fd.fd) != 0)
        return abandon(QStringLiteral("could not synchronise %1: %2").arg(scratchPath, errnoText(errno)));
    const int closed = ::close(fd.fd);
    fd.fd = -1;
    if (closed != 0)
        return abandon(QStringLiteral("could not close %1: %2").arg(scratchPath, errnoText(errno)));

    if (keepPrevious && hasExisting && isTrustedMainFile(loc.path, existing)) {
        const QString previous = previousGoodPath(loc.name);
        const QByteArray previousScratch = encodeName(savingName(previous));
        if (!clearScratchName(loc.dir.fd, previousScratch, savingName(previousGoodPath(loc.path)))
            || ::linkat(loc.dir.fd, name.constData(), loc.dir.fd, previousScratch.constData(), 0) != 0
            || ::renameat(loc.dir.fd, previousScratch.constData(), loc.dir.fd, encodeName(previous).constData()) != 0)
            NS::Log(QStringLiteral("could not keep the previous configuration of %@: %@"), loc.path, errnoText(errno));
    }
    if (::renameat(loc.dir.fd, scratch.constData(), loc.dir.fd, name.constData()) != 0)
        return abandon(QStringLiteral("could not put %1 in place: %2").arg(loc.path, errnoText(errno)));
    if (::fsync(loc.dir.fd) != 0)
        return writeFailed(QStringLiteral("could not synchronise the folder of %1: %2").arg(loc.path, errnoText(errno)));
    if (keepPrevious)
        trustMainFile(loc.path, st);
    return true;
}

bool isMainPath(const QString& path)
{
    return path == env().configurationFilePath || path == env().previousConfigurationFilePath
        || path == previousGoodPath(env().configurationFilePath);
}

// Makes the daemon's folders: each ancestor of the configuration folder gets the search bits, the folder and
// the second folder mode 0755 and owner root.
void prepareDaemonDirectories()
{
    const QString folder = env().configurationFolderPath;
    QStringList ancestors;
    for (QString p = QFileInfo(folder).absolutePath(); p != QLatin1String("/") && !p.isEmpty();
         p = QFileInfo(p).absolutePath())
        ancestors.prepend(p);
    for (const QString& a : ancestors) {
        const QByteArray n = encodeName(a);
        struct stat st {};
        if (::lstat(n.constData(), &st) != 0) {
            if (::mkdir(n.constData(), 0755) != 0 && errno != EEXIST) {
                NS::Log(QStringLiteral("could not create %@: %@"), a, errnoText(errno));
                return;
            }
        } else if (S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0111) {
            ::chmod(n.constData(), (st.st_mode & 07777) | 0111);
        }
    }
    for (const QString& f : {folder, env().secondFolderPath}) {
        if (f.isEmpty())
            continue;
        const QByteArray n = encodeName(f);
        if (!QDir().mkpath(f))
            NS::Log(QStringLiteral("could not create %@"), f);
        Fd dir(::open(n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir)
            continue;
        ::fchmod(dir.fd, 0755);
        if (::fchown(dir.fd, 0, 0) != 0)
            NS::Log(QStringLiteral("could not give %@ to root: %@"), f, errnoText(errno));
    }
}

// Reads the whole regular file of a location (no link followed); nullopt when unreadable, with the reason in
// *refusal when something stands at the path that is refused (a link, a folder, a FIFO, too large). With
// `daemonsOwn`, a file that is not the daemon's user's (root's) or that group or others may change is refused
// too: whoever could write it could have put any rules there.
std::optional<QByteArray> readAt(const Location& loc, quint64* inode, struct stat* attributes = nullptr,
                                 QString* refusal = nullptr, bool daemonsOwn = false)
{
    QString scratch;
    QString& why = refusal ? *refusal : scratch;
    Fd fd(::openat(loc.dir.fd, encodeName(loc.name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP)
            why = QStringLiteral("it is a symbolic link");
        else if (errno != ENOENT)
            why = QStringLiteral("it cannot be opened: %1").arg(errnoText(errno));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) {
        why = QStringLiteral("its attributes cannot be read: %1").arg(errnoText(errno));
        return std::nullopt;
    }
    if (attributes)
        *attributes = st;
    if (S_ISDIR(st.st_mode))
        why = QStringLiteral("it is a folder");
    else if (!S_ISREG(st.st_mode))
        why = QStringLiteral("it is no regular file (a FIFO, socket or device)");
    else if (daemonsOwn && st.st_uid != ::geteuid())
        why = QStringLiteral("it belongs to uid %1, not to the daemon's user").arg(st.st_uid);
    else if (daemonsOwn && (st.st_mode & 022) != 0)
        why = QStringLiteral("group or others may change it (mode %1)").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    else if (st.st_size > env().maximumFileSize)
        why = QStringLiteral("it is larger than %1 bytes").arg(env().maximumFileSize);
    if (!why.isEmpty())
        return std::nullopt;
    QByteArray data(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd.fd, data.data() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = QStringLiteral("it cannot be read: %1").arg(errnoText(errno));
            return std::nullopt;
        }
        if (n == 0)
            break;
        done += n;
    }
    data.truncate(done);
    *inode = quint64(st.st_ino);
    return data;
}

// Keeps a rejected file beside the configuration, under the file's name with the extension (and a number
// when that name is taken), never replacing anything; a regular file made private becomes readable by root
// only (a user's file stays as readable as it was, for the user to load it after all). A folder
// stays where it is. Answers the kept path (the old one when nothing moved).
QString keepAside(const Location& loc, const QString& extension, const struct stat* attributes, bool makePrivate)
{
    if (attributes && S_ISDIR(attributes->st_mode))
        return loc.path;
    const QString kept = NS::keepFileAside(loc.dir.fd, loc.name, extension);
    if (kept.isEmpty()) {
        NS::Log(QStringLiteral("could not keep %@ aside: %@"), loc.path, errnoText(errno));
        return loc.path;
    }
    if (makePrivate && attributes && S_ISREG(attributes->st_mode)) {
        Fd fd(::openat(loc.dir.fd, encodeName(kept).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd || ::fchmod(fd.fd, 0600) != 0)
            NS::Log(QStringLiteral("could not make %@ private: %@"), kept, errnoText(errno));
    }
    const QString keptPath = QFileInfo(loc.path).absolutePath() + QLatin1Char('/') + kept;
    NS::Log(QStringLiteral("kept %@ as %@"), loc.path, keptPath);
    return keptPath;
}

// Reads, tests and decodes a configuration file. A main file that fails is answered with nil (the caller
// falls back to the previous good file, then to the factory rules); a main file read whole with its digest
// tested becomes the one the next save keeps as the previous good file. Files tested at start that fail are
// kept beside themselves with the reason logged and entered in *info (for the alert); nothing is deleted.
NS::Ref<FWDConfiguration> readSettingsAt(const Location& loc, bool mainFile, bool skipDigest, QVariantMap* info)
{
    quint64 inode = 0;
    struct stat st {};
    QString refusal;
    const bool tested = !skipDigest;
    t_readFailure.clear();
    std::optional<QByteArray> data = readAt(loc, &inode, &st, &refusal, mainFile && tested);
    if (data && data->isEmpty())
        refusal = QStringLiteral("it is empty");
    else if (data && data->size() < 16)
        refusal = QStringLiteral("it is too short (%1 bytes) to be a configuration").arg(data->size());
    if (!refusal.isEmpty()) {
        t_readFailure = refusal;
        NS::Log(QStringLiteral("refusing the configuration file %@: %@"), loc.path, refusal);
        if (tested && mainFile) {
            info->insert(FWDConfigurationLoadErrorKindKey, FWDConfigurationReadError);
            info->insert(FWDConfigurationErrorReasonKey, refusal);
            info->insert(FWDAlertFilePathKey, keepAside(loc, QStringLiteral("rejected"), &st, mainFile));
        }
        return {};
    }
    if (!data) {
        t_readFailure = QStringLiteral("there is no file to read");
        NS::Log(QStringLiteral("could not read the configuration file %@"), loc.path);
        return {};
    }
    const QByteArray archive = data->mid(16);
    if (tested && data->left(16) != FWDConfigurationDigest(archive, inode, mainFile)) {
        const QString why = QStringLiteral("it fails its digest test (edited, damaged or copied from elsewhere)");
        info->insert(FWDConfigurationLoadErrorKindKey, FWDConfigurationChecksumError);
        info->insert(FWDConfigurationErrorReasonKey, why);
        info->insert(FWDAlertFilePathKey, keepAside(loc, QStringLiteral("rejected"), &st, mainFile));
        NS::Log(QStringLiteral("refusing the configuration file %@: %@"), loc.path, why);
        t_readFailure = why;
        if (mainFile)
            return {};
    }
    QString why;
    NS::Ref<FWDConfiguration> settings = FWDDecodeSettingsArchive(archive, &why);
    if (settings) {
        if (mainFile && tested && loc.path == env().configurationFilePath)
            trustMainFile(loc.path, st);
        // The main file and its previous copy are what a save writes of the store they load into.
        if (loc.path == env().configurationFilePath || loc.path == previousGoodPath(env().configurationFilePath))
            t_mainArchive = FWDArchiveComposition::Measured::of(archive);
        return settings;
    }
    if (why == kWrongRoot)
        NS::Log(QStringLiteral("The Ferrowall configuration file is in wrong maybe older format! path:%@"), loc.path);
    NS::Log(QStringLiteral("could not decode the configuration file %@: %@"), loc.path, why);
    t_readFailure = QStringLiteral("it cannot be decoded: %1").arg(why);
    info->insert(FWDConfigurationLoadErrorKindKey, FWDConfigurationReadError);
    if (!mainFile)
        return {};
    info->insert(FWDConfigurationErrorReasonKey, QStringLiteral("it cannot be decoded: %1").arg(why));
    info->insert(FWDAlertFilePathKey, keepAside(loc, QStringLiteral("invalid"), &st, true));
    return {};
}

bool fileExists(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && ::lstat(encodeName(path).constData(), &st) == 0;
}

NS::Ref<FWDConfiguration> postProcessLoaded(NS::Ref<FWDConfiguration> settings, std::optional<quint32> userID,
                                            bool factory, const QString& path);

// A decoded configuration made ready for the store: of the kind asked for (a main file holding a user's
// part is converted), tidied and in line with the factory rules. Raises what decoding raises.
NS::Ref<FWDConfiguration> preparedForStore(NS::Ref<FWDConfiguration> settings, const QString& path,
                                           std::optional<quint32> userID, bool factory)
{
    if (userID) {
        if (!settings->isMemberOfClass(FWDUserConfiguration::classInfo())) {
            NS::Log(QStringLiteral("%@ holds no user configuration"), path);
            return {};
        }
    } else if (!settings->isMemberOfClass(FWDConfiguration::classInfo())) {
        NS::Log(QStringLiteral("%@ holds a %@ where a main configuration belongs; converting it"), path,
                settings->className());
        auto plain = NS::make<FWDConfiguration>();
        plain->setConfigVersion(settings->configVersion());
        plain->multiUserDefaults() = settings->multiUserDefaults();
        plain->globalDefaults() = settings->globalDefaultsValue();
        plain->setActiveProfileID(settings->activeProfileID());
        for (const NS::Ref<FWModelObject>& object : settings->storedObjects())
            plain->addModelObject(object);
        QString why;
        settings = FWDDecodeSettingsArchive(FWDEncodeSettingsArchive(*plain, &why), &why);
        if (!settings) {
            NS::Log(QStringLiteral("could not convert %@: %@"), path, why);
            return {};
        }
    }
    settings = postProcessLoaded(settings, userID, factory, path);
    returnFreedMemory();
    return settings;
}

NS::Ref<FWDConfiguration> loadSettingsFrom(const std::optional<Location>& loc, const QString& path,
                                           std::optional<quint32> userID, bool factory, bool skipDigest,
                                           QVariantMap* info)
{
    try {
        NS::Ref<FWDConfiguration> settings;
        if (factory)
            settings = FWDReadFactorySettings();
        else if (loc)
            settings = readSettingsAt(*loc, isMainPath(path), skipDigest, info);
        if (!settings)
            return {};
        return preparedForStore(settings, path, userID, factory);
    } catch (const std::exception& e) {
        FWCoding::logException("loading a configuration file", e);
        NS::Log(QStringLiteral("while loading %@"), path);
        return {};
    }
}

NS::Ref<FWDConfiguration> postProcessLoaded(NS::Ref<FWDConfiguration> settings, std::optional<quint32> userID,
                                            bool factory, const QString& path)
{
    if (factory) {
        for (const FWRuleRef& rule : settings->storedRules())
            rule->setOrigin(FWRuleOriginFactory);
        return settings;
    }
    if (userID) {
        auto user = std::static_pointer_cast<FWDUserConfiguration>(settings);
        user->setUserID(userID);
        user->_setUserDefaults(user->userDefaults());
        for (const FWRuleRef& rule : settings->storedRules())
            rule->setUserID(userID);
    }
    // Clean-up of the loaded rules, in index order.
    QList<FWRuleRef> rules = settings->storedRules();
    QSet<quint64> removed;
    qsizetype silentWithoutAction = 0;
    for (qsizetype i = 0; i < rules.size(); ++i) {
        const FWRuleRef& rule = rules[i];
        const quint64 base = rule->modelObjectID()->baseIdentifier();
        if (removed.contains(base))
            continue;
        const auto profileID = rule->profileModelObjectID();
        const bool profileMissing = profileID
            && !std::dynamic_pointer_cast<FWProfile>(settings->objectForBaseIdentifier(profileID->baseIdentifier()));
        const std::optional<quint32> owner = rule->userID();
        if ((rule->isProtected() && rule->factoryID() == 0) || (owner && *owner == 4294967293u) || profileMissing
            || rule->origin() == FWRuleOriginAutomaticIncoming) {
            settings->removeStoredObject(rule);
            removed.insert(base);
            continue;
        }
        if (rule->isProtected()) {
            for (qsizetype j = i + 1; j < rules.size(); ++j) {
                const quint64 other = rules[j]->modelObjectID()->baseIdentifier();
                if (!removed.contains(other) && FWDIsEquivalentRule(rule.get(), rules[j].get(), 10, false, false)) {
                    settings->removeStoredObject(rules[j]);
                    removed.insert(other);
                }
            }
        }
        if (rule->viaProcessPath().isEmpty() && !rule->viaProcessPath().isNull())
            rule->setViaProcessPath(QString());
        if (rule->viaProcessPath().endsWith(QLatin1String("DashboardClient.app/Contents/MacOS/DashboardClient"))) {
            rule->setProcessPath(rule->viaProcessPath());
            rule->setViaProcessPath(QString());
        }
        if (rule->origin() == FWRuleOriginAutomaticSilentMode && rule->action() == FWRuleFilterActionNone)
            ++silentWithoutAction;
    }
    if (silentWithoutAction > 1000) {
        for (const FWRuleRef& rule : settings->storedRules())
            if (rule->origin() == FWRuleOriginAutomaticSilentMode && rule->action() == FWRuleFilterActionNone
                && rule->remoteEndpoint()->type() != FWRemoteEndpointTypeAny)
                settings->removeStoredObject(rule);
    }
    for (const FWRuleRef& rule : settings->storedRules()) {
        if (rule->direction() == FWRuleDirectionIncoming && rule->processPath() == QLatin1String("/usr/sbin/sshd")) {
            rule->setProcessPath(QStringLiteral("/sbin/launchd"));
            rule->setViaProcessPath(QString());
            rule->setFactoryHelpText(FWCReplaceGeneratedHelpTextNotes(rule->factoryHelpText(), 2));
        }
    }
    if (FWDBringInLineWithFactoryRules(*settings, userID) && !userID) {
        if (!FWDWriteSettingsArchive(*settings, env().configurationFilePath))
            NS::Log(QStringLiteral("could not write back the configuration merged from %@"), path);
    }
    return settings;
}

// A save that failed leaves the last saved file in place; the administrator is told (the alert's queue keeps
// one such request), since the changes since then live only in memory.
void reportFailedSave(const QString& path, const QString& why)
{
    NS::Log(QStringLiteral("could not save the configuration file %@; the last saved one stays in place: %@"), path, why);
    const QVariantMap info{{FWDAlertFilePathKey, path}, {FWDConfigurationErrorReasonKey, why}};
    auto raise = [info] {
        if (env().raiseAlert)
            env().raiseAlert(FWDAlertConfigurationSaveFailed, info, std::nullopt);
    };
    if (NS::Thread::isMainThread())
        raise();
    else
        NS::DispatchQueue::main()->async(raise);
}

std::mutex& saveLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

// --- Limits -----------------------------------------------------------------------------------------------

NS::DecodingLimits FWDConfigurationFileLimits()
{
    NS::DecodingLimits limits;
    limits.maxTotalSize = std::max<qsizetype>(env().maximumFileSize - 16, 0); // the digest comes first
    // A saved rule's values take about 4 bytes of the file each, so both limits bind near the same number
    // of rules, while a small file of many shared values cannot expand beyond what its size allows.
    limits.maxPropertyListValues = qint64(limits.maxTotalSize / 4);
    // Every object of an archive is at least one value of its property list.
    limits.maxObjects = qsizetype(limits.maxPropertyListValues);
    return limits;
}

bool FWDConfigurationArchiveFits(const QByteArray& archive, QString* error)
{
    const NS::DecodingLimits limits = FWDConfigurationFileLimits();
    return NS::PropertyList::fitsReadLimits(archive, {limits.maxTotalSize, limits.maxPropertyListValues}, error);
}

// --- Encoding ---------------------------------------------------------------------------------------------

QByteArray FWDEncodeSettingsArchive(const FWDConfiguration& settings, QString* error)
{
    NS::Ref<const NS::Object> root = settings.self();
    return NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(std::const_pointer_cast<NS::Object>(root)), error);
}

NS::Ref<FWDConfiguration> FWDDecodeSettingsArchive(const QByteArray& archive, QString* error)
{
    const QList<const NS::ClassInfo*> allowed{&FWDistributedObject::classInfo()};
    auto substitute = [](const QString& className, const QStringList&) -> const NS::ClassInfo* {
        NS::Log(QStringLiteral("*** Unarchiving Error: Archived class %@ not found"), className);
        return &FWModelObject::classInfo();
    };
    // Name the classes a configuration may hold so that they are registered.
    (void)FWDConfiguration::classInfo();
    (void)FWDUserConfiguration::classInfo();
    (void)Rule::classInfo();
    (void)FWRule::classInfo();
    (void)FWProfile::classInfo();
    (void)FWNetworkTrigger::classInfo();
    QString why;
    const QVariant root =
        NS::KeyedUnarchiver::unarchivedObjectOfClasses(allowed, archive, &why, FWDConfigurationFileLimits(), substitute);
    NS::Ref<FWDConfiguration> settings = NS::unwrap<FWDConfiguration>(root);
    if (!settings) {
        if (why.isEmpty())
            why = kWrongRoot;
        if (error)
            *error = why;
    }
    return settings;
}

QByteArray FWDConfigurationDigest(const QByteArray& archive, quint64 inode, bool mainFile)
{
    FWMD5Context context;
    FWMD5Init(&context);
    FWMD5Update(&context, archive.constData(), size_t(archive.size()));
    const QByteArray inodeText = QByteArray::number(inode);
    FWMD5Update(&context, inodeText.constData(), size_t(inodeText.size()));
    if (mainFile) {
        const QByteArray& suffix = env().keys.mainDigestSuffix;
        FWMD5Update(&context, suffix.constData(), size_t(suffix.size()));
    }
    QByteArray digest(16, Qt::Uninitialized);
    FWMD5Final(reinterpret_cast<uint8_t*>(digest.data()), &context);
    return digest;
}

// --- Writing ------------------------------------------------------------------------------------------------

bool FWDWriteDataToFile(const QByteArray& data, const QString& path)
{
    std::optional<Location> loc = locationOfPath(path);
    if (!loc)
        return false;
    Fd fd(::openat(loc->dir.fd, encodeName(loc->name).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return false;
    return writeAll(fd.fd, data, path);
}

bool FWDWriteSettingsArchive(const FWDConfiguration& settings, const QString& path)
{
    // Only the daemon's own identity can (and needs to) prepare its folders; an export written as a user
    // would only log failures here.
    if (::setfsuid(uid_t(-1)) == 0)
        prepareDaemonDirectories();
    std::optional<Location> loc = locationOfPath(path);
    if (!loc) {
        t_writeFailure = QStringLiteral("no folder for %1").arg(path);
        NS::Log(QStringLiteral("no folder for %@"), path);
        return false;
    }
    const bool main = path == env().configurationFilePath;
    return writeSettingsAt(*loc, settings, main, true, main);
}

QString FWDUserFilePath(quint32 userID, const QString& relativePath)
{
    const QString home = resolvedHomeOfUser(userID);
    return home.isEmpty() ? QString() : home + QLatin1Char('/') + relativePath;
}

bool FWDWriteUserSettings(const FWDConfiguration& snapshot, quint32 userID)
{
    const QString home = resolvedHomeOfUser(userID);
    if (home.isEmpty())
        return true;
    if (home.startsWith(QLatin1String("/private/")))
        return true;
    int error = 0;
    // The user's folder, when it exists, belongs to the user.
    if (std::optional<Location> existing = userLocation(home, env().userConfigurationFilePath, false, &error))
        if (::fchown(existing->dir.fd, userID, gid_t(-1)) != 0)
            NS::Log(QStringLiteral("could not give the configuration folder of uid %d to its user"), int(userID));
    FileSystemIdentity identity(userID);
    if (!identity.ok())
        return false;
    NS::Ref<FWDUserConfiguration> part = FWDUserConfiguration::initWithSettings(snapshot, userID);
    std::optional<Location> loc = userLocation(home, env().userConfigurationFilePath, true, &error);
    if (!loc) {
        NS::Log(QStringLiteral("could not open the configuration folder of uid %d: %@"), int(userID), errnoText(error));
        return false;
    }
    return writeSettingsAt(*loc, *part, false, false, false);
}

namespace {

enum class SaveOutcome { Written, Busy, Failed, OverLimit };

// The main file and the active users' files; how the main file's save went.
SaveOutcome writeToDisk(const FWDConfiguration& snapshot, const std::vector<FWDKnownUser>& contexts, QString* why)
{
    std::unique_lock lock(saveLock(), std::try_to_lock);
    if (!lock.owns_lock()) {
        NS::Log(QStringLiteral("another write of the configuration is under way; skipping this one"));
        return SaveOutcome::Busy;
    }
    SaveOutcome outcome = SaveOutcome::Written;
    if (!FWDWriteSettingsArchive(snapshot, env().configurationFilePath)) {
        outcome = t_writeOverLimit ? SaveOutcome::OverLimit : SaveOutcome::Failed;
        *why = t_writeFailure;
        reportFailedSave(env().configurationFilePath, t_writeFailure);
    }
    for (const FWDKnownUser& context : contexts) {
        if (!context.hasActiveAgent || context.userID == 0 || context.userID == 4294967295u)
            continue;
        if (!FWDWriteUserSettings(snapshot, context.userID))
            NS::Log(QStringLiteral("could not write the configuration file of uid %d"), int(context.userID));
    }
    returnFreedMemory();
    return outcome;
}

} // namespace

bool FWDWriteToDiskWithUserContexts(const FWDConfiguration& snapshot, const std::vector<FWDKnownUser>& contexts)
{
    QString why;
    return writeToDisk(snapshot, contexts, &why) != SaveOutcome::Busy;
}

// --- Reading and loading ------------------------------------------------------------------------------------

NS::Ref<FWDConfiguration> FWDReadSettingsArchive(const QString& path, bool skipDigest, QVariantMap* information)
{
    QVariantMap scratch;
    QVariantMap* info = information ? information : &scratch;
    std::optional<Location> loc = locationOfPath(path);
    if (!loc) {
        NS::Log(QStringLiteral("could not read the configuration file %@"), path);
        return {};
    }
    return readSettingsAt(*loc, isMainPath(path), skipDigest, info);
}

NS::Ref<FWDConfiguration> FWDLoadSettingsFromFile(const QString& path, std::optional<quint32> userID, bool factory,
                                                  bool skipDigest, QVariantMap* information)
{
    QVariantMap scratch;
    QVariantMap* info = information ? information : &scratch;
    if (path.isEmpty() || !fileExists(path))
        return {};
    std::optional<Location> loc;
    if (!factory) {
        loc = locationOfPath(path);
        if (!loc)
            return {};
    }
    return loadSettingsFrom(loc, path, userID, factory, skipDigest, info);
}

std::optional<FWDArchiveComposition::Measured> FWDLastMainArchive() { return t_mainArchive; }

NS::Ref<FWDConfiguration> FWDLoadMainSettings(const QString& requested, bool noFallBack)
{
    t_mainArchive.reset();
    const QString path = requested.isEmpty() ? env().configurationFilePath : requested;
    const bool tested = requested.isEmpty() || path == env().previousConfigurationFilePath;
    QVariantMap info;
    NS::Ref<FWDConfiguration> settings = FWDLoadSettingsFromFile(path, std::nullopt, false, !tested, &info);
    if (tested && !info.isEmpty() && env().raiseAlert) {
        const int code = info.value(FWDConfigurationLoadErrorKindKey) == FWDConfigurationChecksumError
                             ? FWDAlertMainConfigurationChecksumError
                             : FWDAlertMainConfigurationReadError;
        env().raiseAlert(code, info, std::nullopt);
    }
    if (settings || noFallBack)
        return settings;
    // The main file is missing or was refused: the file the last save replaced comes before the factory rules.
    if (path == env().configurationFilePath) {
        const QString previous = previousGoodPath(path);
        QVariantMap previousInfo;
        if (fileExists(previous)) {
            settings = FWDLoadSettingsFromFile(previous, std::nullopt, false, false, &previousInfo);
            if (settings && previousInfo.isEmpty()) {
                NS::Log(QStringLiteral("starting from the previous good configuration %@"), previous);
                return settings;
            }
            NS::Log(QStringLiteral("the previous good configuration %@ cannot be used either"), previous);
        }
    }
    t_mainArchive.reset(); // the factory rules are no archive a save writes
    if (!info.isEmpty()) // a refused file: the factory settings with every user's rules
        if ((settings = FWDReadFactorySettings()))
            return settings;
    settings = FWDLoadSettingsFromFile(env().factoryResourcePath, std::nullopt, true, false, nullptr);
    if (settings) {
        for (const NS::Ref<FWModelObject>& object : settings->storedObjects())
            if (object->userScope() == 0)
                settings->removeStoredObject(object);
        return settings;
    }
    NS::Log(QStringLiteral("no configuration and no factory rules; starting with the built-in rules"));
    return FWDBuiltInSettings();
}

NS::Ref<FWDConfiguration> FWDLoadSharedSettings()
{
    const QString main = env().configurationFilePath;
    const bool current = fileExists(main) || fileExists(previousGoodPath(main));
    return FWDLoadMainSettings(current ? QString() : env().previousConfigurationFilePath, false);
}

bool FWDReplaceSharedSettingsFromFile(const QString& path, bool noFallBack)
{
    NS::Ref<FWDConfiguration> settings = FWDLoadMainSettings(path, noFallBack);
    if (!settings)
        return false;
    if (env().replaceSharedStore)
        env().replaceSharedStore(settings);
    if (FWDConfigurationStore* store = env().sharedStore ? env().sharedStore() : nullptr)
        store->updateKernelTables();
    return true;
}

namespace {
bool mergeUserSettings(FWDConfigurationStore& store, const NS::Ref<FWDConfiguration>& loaded, quint32 userID,
                       const QVariantMap& info, QString* why);
} // namespace

bool FWDLoadUserSettingsFromPath(FWDConfigurationStore& store, const QString& requested, quint32 userID)
{
    if (userID == 0)
        return false;
    QVariantMap info;
    QString path = requested;
    bool tested = false;
    std::optional<Location> loc;
    if (requested.isEmpty()) {
        tested = true;
        const QString home = resolvedHomeOfUser(userID);
        if (home.isEmpty())
            return false;
        int error = 0;
        loc = userLocation(home, env().userConfigurationFilePath, false, &error);
        path = home + QLatin1Char('/') + env().userConfigurationFilePath;
        if (!loc) {
            if (error == ELOOP || error == ENOTDIR)
                NS::Log(QStringLiteral("refusing the configuration folder of uid %d: %@"), int(userID), errnoText(error));
            return false;
        }
    } else {
        const QString home = resolvedHomeOfUser(userID);
        tested = !home.isEmpty() && requested == home + QLatin1Char('/') + env().previousUserConfigurationFilePath;
        int error = 0;
        if (tested)
            loc = userLocation(home, env().previousUserConfigurationFilePath, false, &error);
        else
            loc = locationOfPath(requested);
        if (!loc)
            return false;
    }
    struct stat st {};
    if (::fstatat(loc->dir.fd, encodeName(loc->name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    NS::Ref<FWDConfiguration> loaded;
    try {
        // A file from elsewhere is read as the user it is loaded for, so nobody loads a file they may not read.
        std::optional<FileSystemIdentity> identity;
        if (!tested) {
            identity.emplace(userID);
            if (!identity->ok())
                return false;
        }
        loaded = loadSettingsFrom(loc, path, userID, false, !tested, &info);
    } catch (const std::exception& e) {
        FWCoding::logException("loading a user configuration", e);
        info.insert(FWDConfigurationLoadErrorKindKey, FWDConfigurationReadError);
        return false;
    }
    if (!loaded)
        return false;
    return mergeUserSettings(store, loaded, userID, info, nullptr);
}

namespace {

// Puts a user's loaded configuration in place of the user's objects and preferences in the store. False
// (with the reason in *why) when it holds nothing the store lacks, or failed its digest test (alert 3).
bool mergeUserSettings(FWDConfigurationStore& store, const NS::Ref<FWDConfiguration>& loaded, quint32 userID,
                       const QVariantMap& info, QString* why)
{
    auto settings = std::static_pointer_cast<FWDUserConfiguration>(loaded);
    bool allStored = true;
    for (quint64 base : settings->modelObjects().keys())
        allStored = allStored && store.objectForBaseIdentifier(base);
    if (allStored) {
        if (why)
            *why = QStringLiteral("everything it holds is in the configuration already");
        return false;
    }
    if (!info.isEmpty()) {
        if (env().raiseAlert)
            env().raiseAlert(FWDAlertUserConfigurationChecksumError, info, userID);
        if (why)
            *why = info.value(FWDConfigurationErrorReasonKey).toString();
        return false;
    }
    store.removeObjectsOfUserID(userID, true, true);
    for (const NS::Ref<FWModelObject>& object : settings->storedObjects()) {
        auto copy = std::static_pointer_cast<FWModelObject>(object->copy());
        if (auto rule = std::dynamic_pointer_cast<FWRule>(copy))
            rule->setUserID(userID);
        store.insertNewObject(copy);
    }
    store.discardChanges();
    store.replaceUserDefaults(userID, settings->userDefaults());
    store.scheduleSave();
    return true;
}

} // namespace

bool FWDLoadUserSettings(FWDConfigurationStore& store, quint32 userID)
{
    const QString current = FWDUserFilePath(userID, env().userConfigurationFilePath);
    if (!current.isEmpty() && fileExists(current))
        return FWDLoadUserSettingsFromPath(store, QString(), userID);
    const QString previous = FWDUserFilePath(userID, env().previousUserConfigurationFilePath);
    return !previous.isEmpty() && FWDLoadUserSettingsFromPath(store, previous, userID);
}

void FWDReloadUserSettingsOrRestoreFactoryRules(FWDConfigurationStore& store, const QString& path, quint32 userID)
{
    if (FWDLoadUserSettingsFromPath(store, path, userID))
        FWDEnsureProtectedFactoryRulesForUser(store, userID);
    else
        FWDRestoreFactoryRulesForUser(store, userID, false);
    store.updateKernelTables();
}

// --- Restore and export -------------------------------------------------------------------------------------

bool FWDRestoreFromFile(const QString& path, quint32 callerUserID, QString* why)
{
    auto refuse = [&](const QString& reason) {
        NS::Log(QStringLiteral("refused to restore the configuration from %@: %@"), path, reason);
        if (why)
            *why = reason;
        return false;
    };
    // The file is read once, as the caller, so nobody restores a file they could not read themselves, and
    // what is checked is what is restored. Every object must decode: a backup that lost one on the way is
    // refused whole, and the store stays as it was.
    NS::Ref<FWDConfiguration> root;
    std::optional<quint32> userID;
    bool isMain = false;
    try {
        FileSystemIdentity identity(callerUserID);
        if (!identity.ok())
            return refuse(QStringLiteral("it could not be read as uid %1").arg(callerUserID));
        FWDConfiguration::StrictDecoding strict;
        if (!fileExists(path))
            return refuse(QStringLiteral("there is no file at %1").arg(path));
        root = FWDReadSettingsArchive(path, true, nullptr);
        if (!root)
            return refuse(t_readFailure.isEmpty() ? QStringLiteral("it cannot be read") : t_readFailure);
        isMain = root->isMemberOfClass(FWDConfiguration::classInfo());
        if (!isMain && !root->isMemberOfClass(FWDUserConfiguration::classInfo()))
            return refuse(QStringLiteral("it holds no configuration"));
        const bool administrator = env().isAdministrator && env().isAdministrator(callerUserID);
        if (isMain && !administrator)
            return refuse(QStringLiteral("only an administrator may restore the configuration of all users"));
        if (!isMain)
            userID = callerUserID;
    } catch (const std::exception& e) {
        FWCoding::logException("reading a configuration to restore", e);
        return refuse(QStringLiteral("it cannot be read"));
    }
    FWDConfigurationStore* store = env().sharedStore ? env().sharedStore() : nullptr;
    if (!isMain && !store)
        return refuse(QStringLiteral("there is no configuration to restore it into"));

    QString safetyCopy;
    const QString main = env().configurationFilePath;
    if (fileExists(main)) {
        const QFileInfo info(main);
        const QString stamp = QDateTime::fromSecsSinceEpoch(qint64(NS::Clock::now()) + 978307200)
                                  .toLocalTime()
                                  .toString(QStringLiteral("yyyy-MM-dd_HHmmss"));
        safetyCopy = info.absolutePath() + QLatin1Char('/') + QStringLiteral("%1_%2").arg(info.completeBaseName(), stamp);
        if (!info.suffix().isEmpty())
            safetyCopy += QLatin1Char('.') + info.suffix();
        if (!QFile::copy(main, safetyCopy)) {
            NS::Log(QStringLiteral("could not copy %@ to %@"), main, safetyCopy);
            safetyCopy.clear();
        }
    }
    auto fail = [&](const QString& reason) {
        if (!safetyCopy.isEmpty())
            QFile::remove(safetyCopy);
        return refuse(reason);
    };
    NS::Ref<FWDConfiguration> settings;
    t_mainArchive.reset(); // what the store is measured by: set again only if the main file is written
    try {
        FWDConfiguration::StrictDecoding strict;
        settings = preparedForStore(root, path, userID, false);
    } catch (const std::exception& e) {
        FWCoding::logException("preparing a configuration to restore", e);
    }
    if (!settings)
        return fail(QStringLiteral("it cannot be read"));
    if (isMain) {
        if (env().replaceSharedStore)
            env().replaceSharedStore(settings);
        if ((store = env().sharedStore ? env().sharedStore() : nullptr))
            store->updateKernelTables();
    } else {
        // A user's part joins the store: refused when the store could not be saved with it.
        const QString full = FWDConfigurationSaver::shared().sizeLedger().refusalForNewObjects(settings->storedObjects());
        if (!full.isEmpty())
            return fail(QStringLiteral("the configuration would be too large to save with it: %1").arg(full));
        QString reason;
        if (!mergeUserSettings(*store, settings, callerUserID, {}, &reason))
            return fail(reason);
    }
    if (env().relay) {
        env().relay(FWDaemonUserDefaultsDidChangeNotification, std::nullopt);
        env().relay(FWModelObjectsDidChangeNotification, std::nullopt);
    }
    if (store)
        store->scheduleSave();
    return true;
}

bool FWDExportConfigurationTo(const NS::Ref<FWDConfiguration>& snapshot, const QString& path, quint32 callerUserID,
                              QString* why)
{
    const bool administrator = env().isAdministrator && env().isAdministrator(callerUserID);
    NS::Ref<FWDConfiguration> content = snapshot;
    if (!administrator) // other users' data stays theirs
        content = FWDUserConfiguration::initWithSettings(*snapshot, callerUserID);
    bool ok = false;
    QString failure;
    {
        FileSystemIdentity identity(callerUserID);
        if (!identity.ok())
            failure = QStringLiteral("could not take on the identity of uid %1").arg(callerUserID);
        else if (!(ok = FWDWriteSettingsArchive(*content, path)))
            failure = t_writeFailure;
    }
    if (!ok) {
        if (failure.isEmpty())
            failure = QStringLiteral("could not write %1").arg(path);
        NS::Log(QStringLiteral("could not export the configuration to %@: %@"), path, failure);
        if (why)
            *why = failure;
    }
    return ok;
}

void FWDWriteConfigurationTo(const NS::Ref<FWDConfiguration>& snapshot, const QString& path, quint32 callerUserID,
                             std::function<void(bool)> done)
{
    NS::DispatchQueue::global()->async([snapshot, path, callerUserID, done] {
        const bool ok = FWDExportConfigurationTo(snapshot, path, callerUserID, nullptr);
        if (done)
            done(ok);
    });
}

// --- Factory resource -----------------------------------------------------------------------------------------

std::optional<QVariantMap> FWDReadFactoryFile(const QString& path, const QByteArray& cipherKey,
                                              const QByteArray& digestKey)
{
    std::optional<Location> loc = locationOfPath(path);
    quint64 inode = 0;
    std::optional<QByteArray> data = loc ? readAt(*loc, &inode) : std::nullopt;
    if (!data) {
        NS::Log(QStringLiteral("could not read the factory rules %@"), path);
        return std::nullopt;
    }
    const std::optional<QByteArray> plain = FWMD5KeyedStreamCipher(*data, cipherKey, false);
    const qsizetype split = cipherKey.size();
    if (!plain || plain->size() < split) {
        NS::Log(QStringLiteral("the factory rules %@ are too short"), path);
        return std::nullopt;
    }
    const QByteArray archive = plain->mid(split);
    if (FWMD5KeyedDigest(archive, digestKey) != plain->left(split)) {
        NS::Log(QStringLiteral("the factory rules %@ fail their digest test"), path);
        return std::nullopt;
    }
    QString why;
    (void)FWRule::classInfo();
    const QVariant root = NS::KeyedUnarchiver::unarchivedObjectOfClasses({&FWDistributedObject::classInfo()}, archive, &why);
    if (root.metaType().id() != QMetaType::QVariantMap) {
        NS::Log(QStringLiteral("the factory rules %@ do not decode: %@"), path, why);
        return std::nullopt;
    }
    return root.toMap();
}

QByteArray FWDMakeFactoryFileData(const QVariantMap& dictionary, const QByteArray& cipherKey, const QByteArray& digestKey)
{
    const QByteArray archive = NS::KeyedArchiver::archivedDataWithRootObject(dictionary);
    if (archive.isEmpty() || cipherKey.size() != 16)
        return QByteArray();
    return FWMD5KeyedStreamCipher(FWMD5KeyedDigest(archive, digestKey) + archive, cipherKey, true).value_or(QByteArray());
}

// --- New-install marker -------------------------------------------------------------------------------------------

namespace {
bool newInstallMarkerSignature(const QString& path, bool write)
{
    const QByteArray name = encodeName(path);
    int fd;
    if (write) {
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            ::unlink(name.constData());
            fd = ::open(name.constData(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        }
    } else {
        fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        FWMD5Context context;
        FWMD5Init(&context);
        const QByteArray& seed = env().keys.newInstallMarkerSeed;
        FWMD5Update(&context, seed.constData(), size_t(seed.size()));
        FWMD5Update(&context, name.constData(), size_t(name.size()));
        const quint32 low = quint32(st.st_ino);
        const uint8_t le[4] = {uint8_t(low), uint8_t(low >> 8), uint8_t(low >> 16), uint8_t(low >> 24)};
        FWMD5Update(&context, le, 4);
        uint8_t digest[16];
        FWMD5Final(digest, &context);
        if (write) {
            ok = ::write(fd, digest, 16) == 16;
        } else {
            uint8_t stored[16];
            ok = ::read(fd, stored, 16) == 16 && std::memcmp(stored, digest, 16) == 0;
        }
    }
    return ::close(fd) == 0 && ok;
}
} // namespace

bool FWNewInstallMarkerCheck(const QString& path) { return newInstallMarkerSignature(path, false); }
bool FWNewInstallMarkerWrite(const QString& path) { return newInstallMarkerSignature(path, true); }

bool FWNewInstallMarkerRemove(const QString& path)
{
    const QByteArray name = encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        ::fchmod(fd, 0644);
        uint8_t noise[16];
        if (::getrandom(noise, sizeof noise, 0) == ssize_t(sizeof noise))
            (void)!::write(fd, noise, sizeof noise);
        ::close(fd);
    }
    return ::unlink(name.constData()) == 0;
}

// --- Coalesced saving ---------------------------------------------------------------------------------------------

struct FWDConfigurationSaver::State {
    mutable std::mutex lock;
    std::condition_variable idle;
    std::function<NS::Ref<FWDConfiguration>()> provider;
    NS::Ref<NS::Timer> timer;
    int running = 0;
    int completed = 0;
    // A save that came due while a write was under way: its snapshot (the newest wins) and the user
    // contexts of that moment, written by the running write as soon as its own ends.
    NS::Ref<FWDConfiguration> queued;
    std::vector<FWDKnownUser> queuedContexts;
    FWDConfigurationSizeLedger::Stamp queuedStamp;
    // The pending timer is a retry after a failed save (a change replaces it with the usual delay).
    bool timerIsRetry = false;
    double pendingRetryDelay = 0;
    int failedSaves = 0;      // failures in a row
    QString overLimitReason;  // the last save was refused as beyond the file limits
    FWDConfigurationSizeLedger ledger;
};

FWDConfigurationSaver& FWDConfigurationSaver::shared()
{
    static FWDConfigurationSaver saver;
    return saver;
}

FWDConfigurationSaver::State& FWDConfigurationSaver::state() const
{
    static State s;
    return s;
}

void FWDConfigurationSaver::setSnapshotProvider(std::function<NS::Ref<FWDConfiguration>()> provider)
{
    {
        std::lock_guard guard(state().lock);
        state().provider = provider;
    }
    state().ledger.setMeasureStore([provider]() -> std::optional<FWDArchiveComposition::Measured> {
        const NS::Ref<FWDConfiguration> snapshot = provider ? provider() : nullptr;
        if (!snapshot)
            return std::nullopt;
        const QByteArray archive = FWDEncodeSettingsArchive(*snapshot);
        return archive.isEmpty() ? std::nullopt : FWDArchiveComposition::Measured::of(archive);
    });
}

FWDConfigurationSizeLedger& FWDConfigurationSaver::sizeLedger() { return state().ledger; }

bool FWDConfigurationSaver::isSavePending() const
{
    std::lock_guard guard(state().lock);
    return state().timer && state().timer->isValid();
}

void FWDConfigurationSaver::scheduleSave() { scheduleSaveAfter(env().saveDelay, false); }

void FWDConfigurationSaver::scheduleSaveAfter(double delay, bool retry)
{
    State& s = state();
    {
        std::lock_guard guard(s.lock);
        if (s.timer && s.timer->isValid()) {
            if (retry || !s.timerIsRetry)
                return; // a save is due anyway
            s.timer->invalidate(); // a change does not wait for the back-off
            s.timer.reset();
        }
    }
    auto timer = NS::Timer::scheduledTimer(delay, false, [this](NS::Timer&) {
        State& s = state();
        std::function<NS::Ref<FWDConfiguration>()> provider;
        {
            std::lock_guard guard(s.lock);
            s.timer.reset();
            s.timerIsRetry = false;
            provider = s.provider;
        }
        NS::Ref<FWDConfiguration> snapshot = provider ? provider() : nullptr;
        if (!snapshot)
            return;
        const FWDConfigurationSizeLedger::Stamp stamp = s.ledger.stampSnapshot();
        std::vector<FWDKnownUser> contexts = env().allUserContexts ? env().allUserContexts()
                                                                     : std::vector<FWDKnownUser>{};
        {
            // One write at a time: a save that comes due during a write runs right after it, with the
            // newest snapshot, so that no acknowledged change waits for some later change.
            std::lock_guard guard(s.lock);
            if (s.running > 0) {
                s.queued = snapshot;
                s.queuedContexts = std::move(contexts);
                s.queuedStamp = stamp;
                return;
            }
            ++s.running;
        }
        NS::DispatchQueue::global()->async([snapshot, contexts, stamp] {
            State& s = FWDConfigurationSaver::shared().state();
            NS::Ref<FWDConfiguration> next = snapshot;
            std::vector<FWDKnownUser> nextContexts = contexts;
            FWDConfigurationSizeLedger::Stamp nextStamp = stamp;
            while (next) {
                QString why;
                t_mainArchive.reset();
                const SaveOutcome outcome = writeToDisk(*next, nextContexts, &why);
                // What this save measured counts at once, whatever waits behind it: a store beyond the limits
                // refuses inserts from now on, not once the queue has run dry.
                if (outcome != SaveOutcome::Busy && t_mainArchive)
                    s.ledger.snapshotMeasured(nextStamp, *t_mainArchive,
                                              outcome == SaveOutcome::OverLimit ? why : QString());
                std::lock_guard guard(s.lock);
                ++s.completed;
                if (outcome == SaveOutcome::OverLimit)
                    s.overLimitReason = why;
                else if (outcome != SaveOutcome::Busy)
                    s.overLimitReason.clear(); // it fitted, whether or not the disk took it
                next = std::move(s.queued);
                s.queued.reset();
                nextContexts = std::move(s.queuedContexts);
                s.queuedContexts.clear();
                nextStamp = s.queuedStamp;
                if (!next) {
                    // The newest snapshot's outcome decides about a retry (on the main thread, before anyone
                    // waiting for the writes to end goes on).
                    if (outcome != SaveOutcome::Busy)
                        NS::DispatchQueue::main()->async([outcome] {
                            FWDConfigurationSaver::shared().writeFinished(int(outcome));
                        });
                    --s.running;
                    s.idle.notify_all();
                }
            }
        });
    });
    std::lock_guard guard(s.lock);
    s.timer = timer;
    s.timerIsRetry = retry;
    s.pendingRetryDelay = retry ? delay : 0;
}

void FWDConfigurationSaver::writeFinished(int result)
{
    State& s = state();
    const auto outcome = SaveOutcome(result);
    double delay = 0;
    {
        std::lock_guard guard(s.lock);
        if (outcome == SaveOutcome::Written) {
            s.failedSaves = 0;
            return;
        }
        if (outcome == SaveOutcome::OverLimit) {
            NS::Log(QStringLiteral("the configuration is not saved again until it changes: it would be refused again"));
            return;
        }
        delay = std::min(env().saveRetryDelay * std::pow(2.0, std::min(s.failedSaves, 30)), env().maximumSaveRetryDelay);
        ++s.failedSaves;
    }
    NS::Log(QStringLiteral("trying to save the configuration again in %@ seconds"), QString::number(delay));
    scheduleSaveAfter(delay, true);
}

QString FWDConfigurationSaver::overLimitReason() const
{
    std::lock_guard guard(state().lock);
    return state().overLimitReason;
}

double FWDConfigurationSaver::retryDelay() const
{
    std::lock_guard guard(state().lock);
    const State& s = state();
    return s.timer && s.timer->isValid() && s.timerIsRetry ? s.pendingRetryDelay : 0;
}

bool FWDConfigurationSaver::saveNow()
{
    State& s = state();
    std::function<NS::Ref<FWDConfiguration>()> provider;
    {
        std::lock_guard guard(s.lock);
        if (s.timer)
            s.timer->invalidate();
        s.timer.reset();
        s.timerIsRetry = false;
        s.queued.reset(); // older than the snapshot written here
        s.queuedContexts.clear();
        provider = s.provider;
    }
    bool written = false;
    if (NS::Ref<FWDConfiguration> snapshot = provider ? provider() : nullptr) {
        const std::vector<FWDKnownUser> contexts = env().allUserContexts ? env().allUserContexts()
                                                                           : std::vector<FWDKnownUser>{};
        written = FWDWriteToDiskWithUserContexts(*snapshot, contexts);
        for (int attempt = 0; !written && attempt < 3; ++attempt) {
            // A background write holds the lock. It carries an older snapshot, so once it has ended this
            // (newer) one is written as well: otherwise the last changes would be lost at shutdown.
            { std::lock_guard wait(saveLock()); }
            written = FWDWriteToDiskWithUserContexts(*snapshot, contexts);
        }
    }
    ::sync();
    return written;
}

bool FWDConfigurationSaver::waitForBackgroundWrites(double timeoutSeconds)
{
    State& s = state();
    std::unique_lock guard(s.lock);
    return s.idle.wait_for(guard, std::chrono::duration<double>(timeoutSeconds), [&] { return s.running == 0; });
}

int FWDConfigurationSaver::completedWrites() const
{
    std::lock_guard guard(state().lock);
    return state().completed;
}
