#include "foundation/DurableFile.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"

#include "testsupport/SmallFileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void putFile(const QString& path, const QByteArray& data, mode_t mode = 0644)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(data), data.size());
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Everything in the folder but the small file system's own filler.
QStringList entriesOf(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.removeAll(QStringLiteral(".filler"));
    return names;
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class DurableFileTest : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    QString path(const QString& name) const { return scratch.path() + QLatin1Char('/') + name; }
};

TEST_F(DurableFileTest, ReplacesWholeKeepsThePermissionsAndLeavesNoTemporaryFile)
{
    putFile(path("doc"), "old contents", 0640);
    QString error;
    ASSERT_TRUE(NS::DurableFile::writeFile(path("doc"), "new", &error)) << error.toStdString();
    EXPECT_EQ(contentsOf(path("doc")), QByteArray("new"));
    EXPECT_EQ(modeOf(path("doc")), 0640u);
    EXPECT_EQ(entriesOf(scratch.path()), QStringList{"doc"});

    // A private file gets exactly its mode, whatever the umask would give.
    NS::DurableFile::Options secret;
    secret.mode = 0600;
    ASSERT_TRUE(NS::DurableFile::writeFile(path("secret"), "s", secret, &error)) << error.toStdString();
    EXPECT_EQ(modeOf(path("secret")), 0600u);
}

TEST_F(DurableFileTest, AKeptNameIsNeverReplacedAndALinkIsWrittenThroughOnlyWhenAsked)
{
    putFile(path("taken"), "mine");
    NS::DurableFile::Options keep;
    keep.existing = NS::DurableFile::Existing::Keep;
    QString error;
    EXPECT_FALSE(NS::DurableFile::writeFile(path("taken"), "other", keep, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(contentsOf(path("taken")), QByteArray("mine"));
    EXPECT_TRUE(NS::DurableFile::writeFile(path("free"), "new", keep, &error));

    putFile(path("target"), "old target");
    ASSERT_TRUE(QFile::link(path("target"), path("link")));
    ASSERT_TRUE(NS::DurableFile::writeFile(path("link"), "through", &error));
    EXPECT_TRUE(QFileInfo(path("link")).isSymLink());
    EXPECT_EQ(contentsOf(path("target")), QByteArray("through"));
    NS::DurableFile::Options own;
    own.noFollow = true;
    ASSERT_TRUE(NS::DurableFile::writeFile(path("link"), "replaced", own, &error));
    EXPECT_FALSE(QFileInfo(path("link")).isSymLink());
    EXPECT_EQ(contentsOf(path("target")), QByteArray("through"));
    // Nothing but a file is replaced: a FIFO (as a device) stays.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    EXPECT_FALSE(NS::DurableFile::writeFile(path("fifo"), "data", &error));
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(path("fifo")).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(entriesOf(scratch.path()), (QStringList{"fifo", "free", "link", "taken", "target"}));
}

// Another user plants a link at the name a privileged writer will use in a shared (sticky, world-writable)
// folder, pointing at a file only the writer may write. Writing must not replace that file.
TEST_F(DurableFileTest, ALinkAnotherUserPlantedIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link another owner";
    const QString shared = path("shared");
    const QString privateFolder = path("private");
    ASSERT_TRUE(QDir().mkdir(shared) && QDir().mkdir(privateFolder));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(privateFolder).constData(), 0700), 0);
    putFile(privateFolder + "/secret", "root's file", 0600);
    const uid_t nobody = 65534;

    struct Case {
        const char* what;
        QStringList chain; // links in the shared folder, the first at the name written, each to the next
        uid_t owner;       // owner of the last link of the chain (the others are root's)
        bool followed;
    };
    const Case cases[] = {
        {"another user's link", {"capture.pcap"}, nobody, false},
        {"root's link to another user's link", {"capture.pcap", "hop"}, nobody, false},
        {"the writer's own link", {"capture.pcap"}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        putFile(privateFolder + "/secret", "root's file", 0600);
        for (int i = 0; i < c.chain.size(); ++i) {
            const QString link = shared + '/' + c.chain.at(i);
            const QString target = i + 1 < c.chain.size() ? shared + '/' + c.chain.at(i + 1) : privateFolder + "/secret";
            QFile::remove(link);
            ASSERT_TRUE(QFile::link(target, link));
            const uid_t owner = i + 1 < c.chain.size() ? 0 : c.owner;
            ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), owner, owner), 0);
        }
        QString error;
        const bool written = NS::DurableFile::writeFile(shared + "/capture.pcap", "attacker's choice", &error);
        EXPECT_EQ(written, c.followed) << error.toStdString();
        EXPECT_EQ(contentsOf(privateFolder + "/secret"), QByteArray(c.followed ? "attacker's choice" : "root's file"));
        if (!c.followed) {
            EXPECT_TRUE(error.contains(QLatin1String("another user"))) << error.toStdString();
            EXPECT_TRUE(QFileInfo(shared + "/capture.pcap").isSymLink());
        }
        for (const QString& link : c.chain)
            QFile::remove(shared + '/' + link);
        EXPECT_EQ(entriesOf(shared), QStringList{});
    }
}

// A writer killed between its temporary file and the rename: the next process that writes into the folder
// removes what it left, but never the temporary file of a writer that is still at work.
TEST_F(DurableFileTest, AKilledWritersTemporaryIsRemovedByTheNextProcessButALiveOneIsKept)
{
    const QString file = path("capture.pcap");
    putFile(file, "the earlier file");
    // A child that opens, writes, tells the parent and waits; the parent kills it or lets it commit.
    struct Writer {
        pid_t pid = -1;
        int go = -1; // the parent writes a byte: commit and exit
    };
    auto startWriter = [&](const char* contents) {
        int ready[2], go[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(go), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            NS::DurableFile writer(file);
            if (!writer.open() || !writer.write(QByteArray(256 * 1024, 'x')) || !writer.write(contents))
                _exit(2);
            char byte = 1;
            if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1)
                _exit(3);
            _exit(writer.commit() ? 0 : 4);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        return Writer{pid, go[1]};
    };
    auto waitFor = [](pid_t pid) {
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        return status;
    };
    // A fresh process (started after the writers' files were made) that writes the same file once.
    auto writeInNewProcess = [&](const char* contents) {
        const pid_t pid = ::fork();
        if (pid == 0)
            _exit(NS::DurableFile::writeFile(file, contents) ? 0 : 1);
        const int status = waitFor(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    auto temporaries = [&] { return entriesOf(scratch.path()).filter(QRegularExpression("^\\.capture\\.pcap\\.[0-9a-f]{8}\\.tmp$")); };

    const Writer killed = startWriter("killed");
    ::kill(killed.pid, SIGKILL);
    waitFor(killed.pid);
    ::close(killed.go);
    ASSERT_EQ(temporaries().size(), 1);
    const Writer live = startWriter("live");
    ASSERT_EQ(temporaries().size(), 2);
    // Both files are made older than the next process (an hour ago): only the lock tells the live one apart.
    for (const QString& name : temporaries()) {
        const struct timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(scratch.path() + '/' + name).constData(), anHourAgo, 0), 0);
    }

    writeInNewProcess("swept");
    EXPECT_EQ(temporaries().size(), 1) << "the killed writer's file is gone, the live writer's stays";
    EXPECT_EQ(contentsOf(file), QByteArray("swept"));
    char byte = 1;
    ASSERT_EQ(::write(live.go, &byte, 1), 1);
    ::close(live.go);
    const int status = waitFor(live.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(contentsOf(file).right(4), QByteArray("live"));
    EXPECT_EQ(entriesOf(scratch.path()), QStringList{"capture.pcap"});
}

TEST_F(DurableFileTest, AFailureReportedByTheWriterStopsTheCommit)
{
    putFile(path("archive.zip"), "the earlier archive");
    {
        NS::DurableFile file(path("archive.zip"));
        ASSERT_TRUE(file.open());
        EXPECT_TRUE(file.write("part of a zip"));
        file.fail(EIO, QStringLiteral("the zip writer failed on"));
        EXPECT_FALSE(file.write("more"));
        EXPECT_FALSE(file.commit());
        EXPECT_TRUE(file.errorString().contains(QLatin1String("zip writer"))) << file.errorString().toStdString();
    }
    {
        NS::DurableFile abandoned(path("archive.zip")); // never committed: the destructor takes it away
        ASSERT_TRUE(abandoned.open());
        abandoned.write("half");
    }
    EXPECT_EQ(contentsOf(path("archive.zip")), QByteArray("the earlier archive"));
    EXPECT_EQ(entriesOf(scratch.path()), QStringList{"archive.zip"});
}

TEST_F(DurableFileTest, KeepingAsideNeverReplacesAnything)
{
    putFile(path("prefs.plist"), "first damage");
    putFile(path("prefs.plist.invalid"), "kept before");
    EXPECT_EQ(NS::keepFileAside(path("prefs.plist"), QStringLiteral("invalid")), path("prefs.plist.invalid-2"));
    EXPECT_EQ(contentsOf(path("prefs.plist.invalid")), QByteArray("kept before"));
    EXPECT_EQ(contentsOf(path("prefs.plist.invalid-2")), QByteArray("first damage"));
    EXPECT_FALSE(QFileInfo::exists(path("prefs.plist")));
    EXPECT_TRUE(NS::keepFileAside(path("missing"), QStringLiteral("invalid")).isEmpty());
}

// On a full disk every writer of the programs' files fails, says so, and leaves the old file as it was:
// small files (which a buffered writer would only send to the disk when closing) and large ones alike.
TEST_F(DurableFileTest, AFullDiskLeavesTheOldFileWholeForEveryWriter)
{
    fwtest::SmallFileSystem disk(path("disk"), 64);
    if (!disk.permitted())
        GTEST_SKIP() << disk.whyNot();
    ASSERT_TRUE(disk.mounted());
    const QString file = disk.path() + QStringLiteral("/file.plist");
    const QByteArray old = NS::PropertyList::write(QVariantMap{{"kept", QStringLiteral("old value")}},
                                                   NS::PropertyList::Format::Binary);
    struct Writer {
        const char* what;
        std::function<bool(const QByteArray& payload, QString* error)> write;
    };
    const Writer writers[] = {
        {"the durable file", [&](const QByteArray& payload, QString* error) {
             return NS::DurableFile::writeFile(file, payload, error);
         }},
        {"a property list file", [&](const QByteArray& payload, QString* error) {
             return NS::PropertyList::writeFile(file, QVariantMap{{"new", payload}}, NS::PropertyList::Format::Binary,
                                                error);
         }},
    };
    for (const Writer& writer : writers) {
        for (qsizetype size : {qsizetype(100), qsizetype(3000), qsizetype(40000)}) {
            SCOPED_TRACE(std::string(writer.what) + ", " + std::to_string(size) + " bytes");
            disk.release();
            putFile(file, old);
            disk.fill();
            QString error;
            EXPECT_FALSE(writer.write(QByteArray(size, 'n'), &error));
            EXPECT_TRUE(error.contains(QLatin1String("No space left"))) << error.toStdString();
            EXPECT_EQ(contentsOf(file), old);
            EXPECT_EQ(entriesOf(disk.path()), QStringList{"file.plist"});
        }
    }
    disk.release();
    EXPECT_TRUE(NS::DurableFile::writeFile(file, "room again"));
    EXPECT_EQ(contentsOf(file), QByteArray("room again"));
}

// Preferences on a full disk: the change is refused (kept in memory), and the file on disk stays whole.
TEST_F(DurableFileTest, PreferencesOnAFullDiskKeepTheirFile)
{
    if (NS::Paths::root() == QLatin1String("/"))
        GTEST_SKIP() << "writes preferences: run under a private FERROWALL_ROOT (ctest does)";
    const QString folder = NS::Paths::homeDirectory() + QStringLiteral("/Library/Preferences");
    QDir(folder).removeRecursively();
    fwtest::SmallFileSystem disk(folder, 64);
    if (!disk.permitted())
        GTEST_SKIP() << disk.whyNot();
    ASSERT_TRUE(disk.mounted());
    {
        auto defaults = NS::make<NS::UserDefaults>(QStringLiteral("com.ferrowall.durable"), false);
        ASSERT_TRUE(defaults->setObject(QStringLiteral("before the disk filled"), QStringLiteral("Note")));
    }
    const QString file = NS::UserDefaults::pathForPersistentDomain(QStringLiteral("com.ferrowall.durable"));
    const QByteArray before = contentsOf(file);
    disk.fill();
    auto defaults = NS::make<NS::UserDefaults>(QStringLiteral("com.ferrowall.durable"), false);
    EXPECT_EQ(defaults->stringForKey(QStringLiteral("Note")), QStringLiteral("before the disk filled"));
    EXPECT_FALSE(defaults->setObject(QByteArray(8000, 'x'), QStringLiteral("Big")));
    EXPECT_FALSE(defaults->synchronize());
    EXPECT_EQ(contentsOf(file), before);
    disk.release();
    EXPECT_TRUE(defaults->synchronize()); // the change was kept for the next try
    auto reread = NS::make<NS::UserDefaults>(QStringLiteral("com.ferrowall.durable"), false);
    EXPECT_EQ(reread->dataForKey(QStringLiteral("Big")).size(), 8000);
}

} // namespace
