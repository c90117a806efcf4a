#include "foundation/DurableFile.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"

#include "testsupport/SmallFileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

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
