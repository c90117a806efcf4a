// Unpacking update archives: the suffixes that have an unarchiver, the content of a good archive, and the
// refusal of every entry that would reach outside the fresh folder.
#include "ArchiveSupport.h"
#include "CryptoSupport.h"
#include "QVSUUnarchiver.h"

#include "testsupport/QtPrinters.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Recorder : QVSUUnarchiverDelegate {
    int finished = 0;
    double progress = 0;
    NS::Ref<NS::Error> error;
    void unarchiverProgress(QVSUUnarchiver*, double p) override { progress = p; }
    void unarchiverFinishedWithError(QVSUUnarchiver*, const NS::Ref<NS::Error>& e) override
    {
        ++finished;
        error = e;
    }
};

// Runs the loop until the unarchiver has reported.
void waitFor(const Recorder& recorder)
{
    while (recorder.finished == 0)
        NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantFuture());
}

const char* suffixFor(sutest::ArchiveKind kind)
{
    switch (kind) {
    case sutest::ArchiveKind::TarGz:
        return ".tar.gz";
    case sutest::ArchiveKind::TarBz2:
        return ".tar.bz2";
    default:
        return ".zip";
    }
}

class UnarchiverTest : public ::testing::TestWithParam<sutest::ArchiveKind> {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime();
        ASSERT_TRUE(dir.isValid());
        downloads = dir.filePath("download");
        QDir().mkpath(downloads);
    }
    void TearDown() override { NS::Clock::useRealTime(); }

    // Unpacks the entries; answers the unarchiver after it reported.
    std::shared_ptr<QVSUUnarchiver> unpack(const std::vector<sutest::ArchiveEntry>& entries, Recorder& recorder)
    {
        QString path = downloads + "/Ferrowall-3.8" + suffixFor(GetParam());
        sutest::writeFile(path, sutest::makeArchive(GetParam(), entries));
        auto unarchiver = QVSUUnarchiver::unarchiverWithPackagePath(path, &recorder);
        EXPECT_TRUE(unarchiver);
        if (!unarchiver)
            return nullptr;
        unarchiver->start();
        waitFor(recorder);
        return unarchiver;
    }

    QTemporaryDir dir;
    QString downloads;
};

TEST_P(UnarchiverTest, UnpacksIntoAFreshFolderBesideTheArchive)
{
    Recorder second;
    auto unarchiver = unpack({{"Ferrowall.app", AE_IFDIR},
                         {"Ferrowall.app/Contents", AE_IFDIR},
                         {"Ferrowall.app/Contents/Info.plist", AE_IFREG, "<plist/>"},
                         {"Ferrowall.app/Contents/MacOS/Ferrowall", AE_IFREG, "#!/bin/sh\n", {}, {}, 0755},
                         {"Ferrowall.app/Contents/Current", AE_IFLNK, {}, "MacOS/Ferrowall"},
                         {"Ferrowall.app/Contents/Twin", AE_IFREG, {}, {}, "Ferrowall.app/Contents/Info.plist"}},
                        second);
    ASSERT_EQ(second.finished, 1);
    ASSERT_FALSE(second.error) << second.error->localizedDescription().toStdString();
    EXPECT_EQ(second.progress, 1.0);
    QString content = unarchiver->unarchivedContentPath();
    ASSERT_FALSE(content.isEmpty());
    EXPECT_EQ(QFileInfo(content).absolutePath(), QFileInfo(downloads).canonicalFilePath());
    EXPECT_EQ(sutest::readFile(content + "/Ferrowall.app/Contents/Info.plist"), "<plist/>");
    EXPECT_TRUE(QFileInfo(content + "/Ferrowall.app/Contents/MacOS/Ferrowall").isExecutable());
    EXPECT_EQ(QFileInfo(content + "/Ferrowall.app/Contents/Current").symLinkTarget(),
              QFileInfo(content + "/Ferrowall.app/Contents/MacOS/Ferrowall").canonicalFilePath());
    if (GetParam() != sutest::ArchiveKind::Zip) { // zip holds no hard links
        EXPECT_EQ(sutest::readFile(content + "/Ferrowall.app/Contents/Twin"), "<plist/>");
    }
}

TEST_P(UnarchiverTest, RefusesEntriesThatLeaveTheFolder)
{
    struct Case {
        const char* what;
        sutest::ArchiveEntry entry;
    } cases[] = {
        {"parent path", {"../escaped", AE_IFREG, "x"}},
        {"parent inside a path", {"App/../../escaped", AE_IFREG, "x"}},
        {"absolute path", {"/tmp/ferrowall-escaped", AE_IFREG, "x"}},
        {"symbolic link out", {"App/link", AE_IFLNK, {}, "../../escaped"}},
        {"absolute symbolic link", {"App/link", AE_IFLNK, {}, "/etc/passwd"}},
        {"hard link out", {"App/hard", AE_IFREG, {}, {}, "../escaped"}},
        {"device file", {"App/null", AE_IFCHR}},
        {"fifo", {"App/fifo", AE_IFIFO}},
    };
    for (const Case& c : cases) {
        if (GetParam() == sutest::ArchiveKind::Zip &&
            (c.entry.type == AE_IFCHR || c.entry.type == AE_IFIFO || !c.entry.hardlink.isEmpty()))
            continue; // zip cannot hold these
        Recorder recorder;
        NS::LogCapture log;
        auto unarchiver = unpack({{"App", AE_IFDIR}, {"App/file", AE_IFREG, "ok"}, c.entry}, recorder);
        ASSERT_EQ(recorder.finished, 1) << c.what;
        EXPECT_TRUE(recorder.error) << c.what;
        if (recorder.error) {
            EXPECT_EQ(recorder.error->domain(), QVSUUnarchiverErrorDomain);
        }
        EXPECT_TRUE(unarchiver->unarchivedContentPath().isEmpty()) << c.what;
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("escaped"))) << c.what;
        EXPECT_FALSE(QFileInfo::exists("/tmp/ferrowall-escaped")) << c.what;
        // Nothing of the refused archive stays: only the archive itself is in its folder.
        EXPECT_EQ(QDir(downloads).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size(), 1) << c.what;
        QFile::remove(downloads + "/Ferrowall-3.8" + suffixFor(GetParam()));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnarchiverTest,
                         ::testing::Values(sutest::ArchiveKind::TarGz, sutest::ArchiveKind::TarBz2, sutest::ArchiveKind::Zip));

TEST(UnarchiverFactoryTest, SuffixesAreComparedAsWritten)
{
    struct Case {
        const char* name;
        bool supported;
    } cases[] = {
        {"a.tar.gz", true},  {"a.tgz", true},      {"a.tar.bz2", true}, {"a.zip", true},  {"a.dmg", false},
        {"a.DMG", false},    {"a.ZIP", false},     {"a.tbz", false},    {"a.tar", false}, {"a", false},
    };
    Recorder recorder;
    for (const Case& c : cases)
        EXPECT_EQ(QVSUUnarchiver::unarchiverWithPackagePath(QString("/tmp/") + c.name, &recorder) != nullptr, c.supported) << c.name;
}

TEST(UnarchiverFactoryTest, CorruptArchiveAndInvalidate)
{
    NS::Clock::useVirtualTime();
    QTemporaryDir dir;
    sutest::writeFile(dir.filePath("u.tar.gz"), "not an archive at all");
    Recorder recorder;
    auto unarchiver = QVSUUnarchiver::unarchiverWithPackagePath(dir.filePath("u.tar.gz"), &recorder);
    unarchiver->start();
    waitFor(recorder);
    EXPECT_TRUE(recorder.error);

    // Invalidated before it reported: the delegate hears nothing, and invalidating again is harmless.
    sutest::writeFile(dir.filePath("v.zip"), sutest::makeArchive(sutest::ArchiveKind::Zip, {{"f", AE_IFREG, "x"}}));
    Recorder quiet;
    auto second = QVSUUnarchiver::unarchiverWithPackagePath(dir.filePath("v.zip"), &quiet);
    second->start();
    second->invalidate();
    second->invalidate();
    NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    EXPECT_EQ(quiet.finished, 0);
    NS::Clock::useRealTime();
}

} // namespace
