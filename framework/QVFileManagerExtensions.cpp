#include "QVFileManagerExtensions.h"

#include "foundation/CopyFile.h"
#include "foundation/DispatchQueue.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace QVFileManagerExtensions {

namespace {

std::mutex g_volumeTestMutex;
std::function<bool(const QString&, const QString&)> g_sameVolumeTest;

QByteArray enc(const QString& path)
{
    return QFile::encodeName(path);
}

NS::Ref<NS::Error> posixError(int code, const QString& path)
{
    return NS::Error::errorWithDomain(NS::POSIXErrorDomain, code, {{NS::FilePathErrorKey, path}});
}

// Removes a file, link or whole directory tree; the first failure is the error.
NS::Ref<NS::Error> removeItemAtPath(const QString& path)
{
    struct stat st{};
    if (lstat(enc(path).constData(), &st) != 0)
        return posixError(errno, path);
    if (S_ISDIR(st.st_mode)) {
        DIR* dir = opendir(enc(path).constData());
        if (!dir)
            return posixError(errno, path);
        QStringList names;
        while (dirent* entry = readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(QFile::decodeName(name));
        }
        closedir(dir);
        for (const QString& name : names)
            if (auto error = removeItemAtPath(path + QLatin1Char('/') + name))
                return error;
        if (rmdir(enc(path).constData()) != 0)
            return posixError(errno, path);
        return nullptr;
    }
    if (unlink(enc(path).constData()) != 0)
        return posixError(errno, path);
    return nullptr;
}

bool itemExists(const QString& path)
{
    struct stat st{};
    return lstat(enc(path).constData(), &st) == 0;
}

// The file-system number of the volume holding `path`.
NS::Ref<NS::Error> fileSystemNumber(const QString& path, dev_t& device)
{
    struct stat st{};
    if (stat(enc(path).constData(), &st) != 0)
        return posixError(errno, path);
    device = st.st_dev;
    return nullptr;
}

NS::Ref<NS::Error> cancelledError()
{
    return NS::Error::errorWithDomain(NS::CocoaErrorDomain, 3072); // the user cancelled
}

void onMain(const std::function<void()>& block)
{
    NS::DispatchQueue::main()->sync(block);
}

// What the copy callback shares with the worker.
struct CopyContext {
    NS::Ref<NS::Progress> overallProgress;
    bool isRecursive = false;
    NS::Ref<NS::Error> error;
    QHash<QString, NS::Ref<NS::Progress>> fileProgress; // by source path
};

void resignIfCurrent(const NS::Ref<NS::Progress>& progress)
{
    if (NS::Progress::currentProgress() == progress)
        progress->resignCurrent();
}

int copyCallback(CopyContext& context, int what, int stage, NS::CopyFileState& state, const QString& source)
{
    const auto& overall = context.overallProgress;
    if (overall->isCancelled()) {
        // Cancelling stops the copy too; the worker removes what was copied.
        if (!context.error)
            context.error = cancelledError();
        resignIfCurrent(overall);
        return NS::COPYFILE_QUIT;
    }
    if (what == NS::COPYFILE_RECURSE_ERROR || stage == NS::COPYFILE_ERR) {
        if (!context.error)
            context.error = posixError(errno, source);
        resignIfCurrent(overall);
        return NS::COPYFILE_QUIT;
    }
    if (what == NS::COPYFILE_RECURSE_FILE && stage == NS::COPYFILE_START) {
        struct stat st{};
        const qint64 size = lstat(enc(source).constData(), &st) == 0 ? qint64(st.st_size) : 0;
        overall->becomeCurrentWithPendingUnitCount(size);
        auto child = NS::Progress::progressWithTotalUnitCount(size);
        child->setKind(NS::ProgressKindFile);
        child->setFileTotalCount(1);
        child->setFileCompletedCount(0);
        child->setFileURL(QUrl::fromLocalFile(source));
        child->setFileOperationKind(NS::ProgressFileOperationKindCopying);
        context.fileProgress.insert(source, child);
        return NS::COPYFILE_CONTINUE;
    }
    if (what == NS::COPYFILE_RECURSE_FILE && stage == NS::COPYFILE_FINISH) {
        if (auto child = context.fileProgress.take(source)) {
            const qint64 total = child->totalUnitCount();
            child->setCompletedUnitCount(total > 0 ? total : 0);
        }
        resignIfCurrent(overall);
        onMain([&] { overall->setFileCompletedCount(overall->fileCompletedCount() + 1); });
        return NS::COPYFILE_CONTINUE;
    }
    if (what == NS::COPYFILE_COPY_DATA && stage == NS::COPYFILE_PROGRESS) {
        const qint64 copied = state.copied();
        const NS::Ref<NS::Progress> target = context.isRecursive ? context.fileProgress.value(source) : overall;
        if (target)
            onMain([&] { target->setCompletedUnitCount(copied); });
        return NS::COPYFILE_CONTINUE;
    }
    return NS::COPYFILE_CONTINUE;
}

NS::Ref<NS::Error> copyWithProgress(const QString& source, const QString& destination,
                                    const NS::Ref<NS::Progress>& progress)
{
    const QFileInfo info(source);
    const bool isDirectory = info.isDir() && !info.isSymLink();
    qint64 totalBytes = 0;
    qint64 totalFiles = 0;
    if (isDirectory) {
        QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo entry = it.nextFileInfo();
            struct stat st{};
            if (lstat(enc(entry.filePath()).constData(), &st) != 0)
                break; // the enumeration stops at the first error
            if (!S_ISDIR(st.st_mode))
                totalBytes += st.st_size;
            ++totalFiles;
        }
    } else {
        struct stat st{};
        if (lstat(enc(source).constData(), &st) == 0)
            totalBytes = st.st_size;
        totalFiles = 1;
    }
    onMain([&] {
        progress->setTotalUnitCount(totalBytes);
        progress->setFileTotalCount(totalFiles);
        progress->setFileCompletedCount(0);
        progress->setFileURL(QUrl::fromLocalFile(source));
    });

    CopyContext context;
    context.overallProgress = progress;
    context.isRecursive = isDirectory;
    NS::CopyFileState state;
    state.setStatusCallback([&](int what, int stage, NS::CopyFileState& s, const QString& from, const QString&) {
        return copyCallback(context, what, stage, s, from);
    });
    std::uint32_t flags = NS::COPYFILE_ALL;
    if (isDirectory)
        flags |= NS::COPYFILE_RECURSIVE | NS::COPYFILE_NOFOLLOW_SRC;
    const int result = NS::copyfile(source, destination, &state, flags);
    const int copyErrno = errno;
    resignIfCurrent(progress);
    if (context.error)
        return context.error;
    if (result != 0)
        return posixError(copyErrno, source);
    return nullptr;
}

NS::Ref<NS::Progress> startOperation(const QUrl& sourceURL, const QUrl& destinationURL, bool copy,
                                     CompletionHandler completion)
{
    auto progress = NS::Progress::discreteProgressWithTotalUnitCount(0);
    progress->setKind(NS::ProgressKindFile);
    progress->setFileOperationKind(NS::ProgressFileOperationKindCopying);
    progress->setCancellable(true);
    const QString source = sourceURL.toLocalFile();
    const QString destination = destinationURL.toLocalFile();
    progress->setCancellationHandler([destination] {
        if (itemExists(destination))
            removeItemAtPath(destination); // errors ignored
    });

    NS::DispatchQueue::global()->async([progress, sourceURL, source, destination, copy, completion] {
        if (progress->isCancelled())
            return;
        auto complete = [&](const NS::Ref<NS::Error>& error) {
            onMain([&] {
                if (completion)
                    completion(error);
            });
        };
        if (!itemExists(source)) {
            complete(NS::Error::errorWithDomain(NS::CocoaErrorDomain, 4, {{NS::URLErrorKey, sourceURL}}));
            return;
        }
        if (itemExists(destination)) {
            if (auto error = removeItemAtPath(destination)) {
                complete(error);
                return;
            }
        }
        bool copyThenDelete = false;
        if (!copy) {
            bool same = false;
            std::function<bool(const QString&, const QString&)> test;
            {
                std::lock_guard lock(g_volumeTestMutex);
                test = g_sameVolumeTest;
            }
            if (test) {
                same = test(source, destination);
            } else {
                dev_t from = 0, to = 0;
                const QString destinationVolumePath = itemExists(destination) ? destination : QFileInfo(destination).path();
                if (auto error = fileSystemNumber(source, from)) {
                    complete(error);
                    return;
                }
                if (auto error = fileSystemNumber(destinationVolumePath, to)) {
                    complete(error);
                    return;
                }
                same = from == to;
            }
            if (same) {
                NS::Ref<NS::Error> error;
                if (rename(enc(source).constData(), enc(destination).constData()) != 0)
                    error = posixError(errno, source);
                complete(error);
                return;
            }
            copyThenDelete = true;
        }
        NS::Ref<NS::Error> error = copyWithProgress(source, destination, progress);
        if (progress->isCancelled()) {
            // Cancelled while copying: the cancellation handler may have run before the copy made the item.
            if (itemExists(destination))
                removeItemAtPath(destination);
            if (!error)
                error = cancelledError();
        }
        if (!error && copyThenDelete)
            error = removeItemAtPath(source);
        complete(error);
    });
    return progress;
}

} // namespace

bool directoryExistsAtPath(const QString& path, bool traverseLink)
{
    struct stat st{};
    const int result = traverseLink ? stat(enc(path).constData(), &st) : lstat(enc(path).constData(), &st);
    return result == 0 && S_ISDIR(st.st_mode);
}

void enumerateParentsOfItemAtPath(const QString& path, const std::function<void(const QString&, bool&)>& block)
{
    QString current = path;
    while (!current.isEmpty()) {
        bool stop = false;
        block(current, stop);
        if (stop || current.size() == 1)
            return;
        // Remove the last path component.
        while (current.size() > 1 && current.endsWith(QLatin1Char('/')))
            current.chop(1);
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return; // a relative path ends with its first component
        current = slash == 0 ? QStringLiteral("/") : current.left(slash);
    }
}

bool isHiddenItemAtURL(const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    if (!itemExists(path))
        return false;
    QString name = path;
    while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    name = name.section(QLatin1Char('/'), -1);
    return name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") && name != QLatin1String("..");
}

bool isHiddenItemAtURL(const QUrl& url, bool includingParents)
{
    if (!includingParents)
        return isHiddenItemAtURL(url);
    bool hidden = false;
    enumerateParentsOfItemAtPath(url.toLocalFile(), [&](const QString& path, bool& stop) {
        if (isHiddenItemAtURL(QUrl::fromLocalFile(path))) {
            hidden = true;
            stop = true;
        }
    });
    return hidden;
}

NS::Ref<NS::Progress> copyItemAtURL(const QUrl& source, const QUrl& destination, CompletionHandler completion)
{
    return startOperation(source, destination, true, std::move(completion));
}

NS::Ref<NS::Progress> moveItemAtURL(const QUrl& source, const QUrl& destination, CompletionHandler completion)
{
    return startOperation(source, destination, false, std::move(completion));
}

void setSameVolumeTestForTesting(std::function<bool(const QString&, const QString&)> test)
{
    std::lock_guard lock(g_volumeTestMutex);
    g_sameVolumeTest = std::move(test);
}

} // namespace QVFileManagerExtensions
