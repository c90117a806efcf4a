#include "FWALogFile.h"

#include "foundation/Bundle.h"
#include "foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

TEST(LogFile, NamedAfterTheBundleInTheUsersLogsFolder)
{
    const QString expected = NS::Paths::homeDirectory() + QStringLiteral("/Library/Logs/");
    const QString path = FWLogFilePath(FWUserDomainMask);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.startsWith(expected)) << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral(".log")));
    EXPECT_EQ(FWLogFilePath(FWUserDomainMask, QStringLiteral("/x/y.log")), QStringLiteral("/x/y.log"));
    EXPECT_TRUE(FWLogFilePath(FWLocalDomainMask).startsWith(NS::Paths::resolve(QStringLiteral("/Library/Logs/"))));
}

TEST(LogFile, StartsEmptyKeepsTheRunBeforeAndReceivesTheStream)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Logs/agent.log"));
    QDir().mkpath(dir.filePath(QStringLiteral("Logs")));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older run\n");
    }
    FILE* stream = std::tmpfile();
    ASSERT_TRUE(FWRedirectStandardErrorToLogFile(FWUserDomainMask, path, stream));
    std::fputs("now\n", stream);
    std::fflush(stream);
    QFile log(path);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), QByteArray("now\n"));
    std::fclose(stream);
    // The run before is kept once: a second start replaces the kept log with the one it ends.
    QFile kept(dir.filePath(QStringLiteral("Logs/agent.previous.log")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("an older run\n"));
    kept.close();
    stream = std::tmpfile();
    ASSERT_TRUE(FWRedirectStandardErrorToLogFile(FWUserDomainMask, path, stream));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("now\n"));
    std::fclose(stream);
}

TEST(LogFile, AnUnwritablePathLeavesTheStreamAlone)
{
    QTemporaryDir dir;
    FILE* stream = std::tmpfile();
    EXPECT_FALSE(FWRedirectStandardErrorToLogFile(FWUserDomainMask, dir.path(), stream)) << "a folder is no file";
    std::fputs("kept\n", stream);
    std::rewind(stream);
    char buffer[16] = {};
    ASSERT_NE(std::fgets(buffer, sizeof buffer, stream), nullptr);
    EXPECT_STREQ(buffer, "kept\n");
    std::fclose(stream);
}

} // namespace
