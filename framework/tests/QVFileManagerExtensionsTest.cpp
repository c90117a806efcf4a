#include "QVFileManagerExtensions.h"

#include "foundation/KeyValueObserving.h"
#include "foundation/RunLoop.h"
#include "foundation/Thread.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <mutex>
#include <thread>

namespace {

using namespace QVFileManagerExtensions;

void writeFixtureFile(const QString& path, qint64 size, char fill = 'x')
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(QByteArray(size, fill));
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Records the completed counts of a progress and whether each change was seen on the main thread.
class ProgressWatcher : public NS::Object {
public:
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap&, void*) override
    {
        std::lock_guard lock(mutex);
        auto* progress = static_cast<NS::Progress*>(object);
        if (keyPath == "completedUnitCount") {
            completed.push_back(progress->completedUnitCount());
            allOnMain = allOnMain && NS::Thread::isMainThread();
        }
    }
    std::mutex mutex;
    std::vector<qint64> completed;
    bool allOnMain = true;
};

class AsyncFileOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        base = dir.path();
    }
    void TearDown() override { setSameVolumeTestForTesting(nullptr); }

    // Runs the main loop until the completion handler ran (safety: 20 s).
    bool waitForCompletion()
    {
        QElapsedTimer safety;
        safety.start();
        while (!done && safety.elapsed() < 20000) {
            NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::dateWithTimeIntervalSinceNow(0.05));
            std::this_thread::yield();
        }
        return done;
    }
    CompletionHandler handler()
    {
        return [this](const NS::Ref<NS::Error>& e) {
            EXPECT_TRUE(NS::Thread::isMainThread());
            EXPECT_FALSE(done) << "completion handler called twice";
            error = e;
            done = true;
        };
    }
    void makeTree(const QString& root)
    {
        ASSERT_TRUE(QDir().mkpath(root + "/sub/deeper"));
        writeFixtureFile(root + "/one", 1000);
        writeFixtureFile(root + "/sub/two", 3000);
        writeFixtureFile(root + "/sub/deeper/three", 5000);
        ASSERT_EQ(symlink("one", QFile::encodeName(root + "/link").constData()), 0);
    }

    QTemporaryDir dir;
    QString base;
    bool done = false;
    NS::Ref<NS::Error> error;
};

} // namespace

TEST_F(AsyncFileOperations, CopyingATreeReportsBytesAndFilesOnTheMainThread)
{
    makeTree(base + "/src");
    chmod(QFile::encodeName(base + "/src/sub/two").constData(), 0640);
    writeFixtureFile(base + "/dst", 10); // replaced
    ProgressWatcher watcher;
    auto progress = copyItemAtURL(QUrl::fromLocalFile(base + "/src"), QUrl::fromLocalFile(base + "/dst"), handler());
    progress->addObserver(&watcher, "completedUnitCount");
    ASSERT_TRUE(waitForCompletion());
    progress->removeObserver(&watcher, "completedUnitCount");
    ASSERT_FALSE(error) << error->description().toStdString();

    EXPECT_EQ(progress->kind(), NS::ProgressKindFile);
    EXPECT_EQ(progress->fileOperationKind(), NS::ProgressFileOperationKindCopying);
    EXPECT_EQ(progress->totalUnitCount(), 1000 + 3000 + 5000 + 3); // the link's size is its target's length
    EXPECT_EQ(progress->completedUnitCount(), progress->totalUnitCount());
    EXPECT_EQ(progress->fileTotalCount(), 6); // one, link, sub, sub/two, sub/deeper, sub/deeper/three
    EXPECT_EQ(progress->fileCompletedCount(), 4); // files and links are counted as they finish
    EXPECT_EQ(progress->fileURL(), QUrl::fromLocalFile(base + "/src"));
    EXPECT_TRUE(progress->children().empty());
    EXPECT_FALSE(watcher.completed.empty());

    EXPECT_EQ(contents(base + "/dst/sub/deeper/three"), QByteArray(5000, 'x'));
    EXPECT_EQ(QFileInfo(base + "/dst/link").symLinkTarget(), base + "/dst/one");
    struct stat st{};
    ASSERT_EQ(stat(QFile::encodeName(base + "/dst/sub/two").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(AsyncFileOperations, CopyingOneFileReportsBytesOnTheReturnedProgress)
{
    writeFixtureFile(base + "/big", 3 * 1024 * 1024 + 5, 'b');
    ProgressWatcher watcher;
    auto progress = copyItemAtURL(QUrl::fromLocalFile(base + "/big"), QUrl::fromLocalFile(base + "/copy"), handler());
    progress->addObserver(&watcher, "completedUnitCount");
    ASSERT_TRUE(waitForCompletion());
    progress->removeObserver(&watcher, "completedUnitCount");
    ASSERT_FALSE(error);
    EXPECT_EQ(progress->totalUnitCount(), 3 * 1024 * 1024 + 5);
    EXPECT_EQ(progress->fileTotalCount(), 1);
    ASSERT_GE(watcher.completed.size(), 4u); // chunk by chunk
    EXPECT_EQ(watcher.completed.back(), 3 * 1024 * 1024 + 5);
    EXPECT_TRUE(watcher.allOnMain);
    EXPECT_TRUE(std::is_sorted(watcher.completed.begin(), watcher.completed.end()));
    EXPECT_EQ(contents(base + "/copy"), contents(base + "/big"));
}

TEST_F(AsyncFileOperations, MovingWithinAVolumeRenamesWithoutByteProgress)
{
    makeTree(base + "/src");
    auto progress = moveItemAtURL(QUrl::fromLocalFile(base + "/src"), QUrl::fromLocalFile(base + "/moved"), handler());
    ASSERT_TRUE(waitForCompletion());
    ASSERT_FALSE(error);
    EXPECT_EQ(progress->completedUnitCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(base + "/src"));
    EXPECT_EQ(contents(base + "/moved/sub/two"), QByteArray(3000, 'x'));
}

TEST_F(AsyncFileOperations, MovingAcrossVolumesCopiesThenRemovesTheSource)
{
    setSameVolumeTestForTesting([](const QString&, const QString&) { return false; });
    makeTree(base + "/src");
    auto progress = moveItemAtURL(QUrl::fromLocalFile(base + "/src"), QUrl::fromLocalFile(base + "/moved"), handler());
    ASSERT_TRUE(waitForCompletion());
    ASSERT_FALSE(error);
    EXPECT_EQ(progress->completedUnitCount(), 9003);
    EXPECT_FALSE(QFileInfo::exists(base + "/src"));
    EXPECT_EQ(contents(base + "/moved/sub/deeper/three"), QByteArray(5000, 'x'));
}

TEST_F(AsyncFileOperations, AFailureMidwayReportsItAndKeepsTheSourceOfAMove)
{
    setSameVolumeTestForTesting([](const QString&, const QString&) { return false; });
    makeTree(base + "/src");
    // A named pipe cannot be copied: the copy stops there with ENOTSUP for that item.
    ASSERT_EQ(mkfifo(QFile::encodeName(base + "/src/sub/pipe").constData(), 0600), 0);
    moveItemAtURL(QUrl::fromLocalFile(base + "/src"), QUrl::fromLocalFile(base + "/moved"), handler());
    ASSERT_TRUE(waitForCompletion());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NS::POSIXErrorDomain);
    EXPECT_EQ(error->code(), ENOTSUP);
    EXPECT_EQ(error->userInfo().value(NS::FilePathErrorKey).toString(), base + "/src/sub/pipe");
    // Nothing of the source was removed.
    EXPECT_EQ(contents(base + "/src/one"), QByteArray(1000, 'x'));
    EXPECT_EQ(contents(base + "/src/sub/deeper/three"), QByteArray(5000, 'x'));
    EXPECT_TRUE(QFileInfo(base + "/src/sub/pipe").exists());
}

TEST_F(AsyncFileOperations, MissingSourceAndUnremovableDestination)
{
    copyItemAtURL(QUrl::fromLocalFile(base + "/none"), QUrl::fromLocalFile(base + "/x"), handler());
    ASSERT_TRUE(waitForCompletion());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NS::CocoaErrorDomain);
    EXPECT_EQ(error->code(), 4);
    EXPECT_EQ(error->userInfo().value(NS::URLErrorKey).toUrl(), QUrl::fromLocalFile(base + "/none"));

    done = false;
    error.reset();
    writeFixtureFile(base + "/file", 10);
    // A destination inside a file cannot be replaced.
    moveItemAtURL(QUrl::fromLocalFile(base + "/file"), QUrl::fromLocalFile(base + "/file/inside"), handler());
    ASSERT_TRUE(waitForCompletion());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NS::POSIXErrorDomain);
    EXPECT_TRUE(QFileInfo::exists(base + "/file"));
}

// Cancels the progress it watches at the first byte count the main thread sees.
class CancellingWatcher : public NS::Object {
public:
    void observeValueForKeyPath(const QString&, NS::Object* object, const QVariantMap&, void*) override
    {
        static_cast<NS::Progress*>(object)->cancel();
    }
};

TEST_F(AsyncFileOperations, CancellingStopsTheCopyAndRemovesTheDestination)
{
    writeFixtureFile(base + "/big", 4 * 1024 * 1024, 'c');
    CancellingWatcher canceller;
    auto progress = copyItemAtURL(QUrl::fromLocalFile(base + "/big"), QUrl::fromLocalFile(base + "/copy"), handler());
    progress->addObserver(&canceller, "completedUnitCount");
    ASSERT_TRUE(waitForCompletion());
    progress->removeObserver(&canceller, "completedUnitCount");
    EXPECT_TRUE(progress->isCancelled());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NS::CocoaErrorDomain);
    EXPECT_EQ(error->code(), 3072);
    EXPECT_FALSE(QFileInfo::exists(base + "/copy"));
    EXPECT_TRUE(QFileInfo::exists(base + "/big"));
}

TEST(FileManagerTests, DirectoriesParentsAndHiddenItems)
{
    QTemporaryDir dir;
    const QString base = dir.path();
    ASSERT_TRUE(QDir().mkpath(base + "/real/.hidden/inner"));
    writeFixtureFile(base + "/real/.hidden/inner/visible", 1);
    ASSERT_EQ(symlink("real", QFile::encodeName(base + "/link").constData()), 0);
    EXPECT_TRUE(directoryExistsAtPath(base + "/link"));
    EXPECT_TRUE(directoryExistsAtPath(base + "/link", true));
    EXPECT_FALSE(directoryExistsAtPath(base + "/link", false));
    EXPECT_TRUE(directoryExistsAtPath(base + "/real", false));
    EXPECT_FALSE(directoryExistsAtPath(base + "/real/.hidden/inner/visible"));

    QStringList walked;
    enumerateParentsOfItemAtPath("/a/b", [&](const QString& p, bool&) { walked.append(p); });
    EXPECT_EQ(walked, (QStringList{"/a/b", "/a", "/"}));
    walked.clear();
    enumerateParentsOfItemAtPath("x/y/z", [&](const QString& p, bool& stop) {
        walked.append(p);
        stop = p == "x/y" && false;
    });
    EXPECT_EQ(walked, (QStringList{"x/y/z", "x/y", "x"}));
    walked.clear();
    enumerateParentsOfItemAtPath("/a/b/c", [&](const QString& p, bool& stop) {
        walked.append(p);
        stop = p == "/a/b";
    });
    EXPECT_EQ(walked, (QStringList{"/a/b/c", "/a/b"}));

    const QUrl visible = QUrl::fromLocalFile(base + "/real/.hidden/inner/visible");
    EXPECT_FALSE(isHiddenItemAtURL(visible));
    EXPECT_FALSE(isHiddenItemAtURL(visible, false));
    EXPECT_TRUE(isHiddenItemAtURL(visible, true));
    EXPECT_TRUE(isHiddenItemAtURL(QUrl::fromLocalFile(base + "/real/.hidden")));
    EXPECT_FALSE(isHiddenItemAtURL(QUrl::fromLocalFile(base + "/.missing")));
}
