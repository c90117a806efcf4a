// Bundles and executables (an executable directly in Contents/MacOS of the bundle that names it, and the
// cases that are not), and directory creation that gives intermediate directories the asked-for permissions.

#include "FWFileManagerExtensions.h"

#include "foundation/Log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace FWFileManagerExtensions;

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void makeBundle(const QString& bundle, const QString& executable)
{
    writeFile(bundle + "/Contents/Info.plist",
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                             "<key>CFBundleExecutable</key><string>%1</string>"
                             "<key>CFBundleIdentifier</key><string>io.example.app</string></dict></plist>\n")
                  .arg(executable)
                  .toUtf8());
    writeFile(bundle + "/Contents/MacOS/" + executable, "#!/bin/sh\n");
}

TEST(FileManagerExtensions, TheBundleOfAnExecutable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString app = dir.path() + "/Game.app";
    makeBundle(app, "Game");
    writeFile(app + "/Contents/MacOS/tools/helper", "x");
    writeFile(app + "/Contents/MacOS/Other", "x");

    EXPECT_EQ(executablePathForAppWrapperPath(app), app + "/Contents/MacOS/Game");
    EXPECT_TRUE(executablePathForAppWrapperPath(dir.path() + "/Missing.app").isNull());

    struct Case {
        const char* name;
        QString executable;
        QString bundle;
    } cases[] = {
        {"the bundle's executable", app + "/Contents/MacOS/Game", app},
        {"in a subfolder of Contents/MacOS", app + "/Contents/MacOS/tools/helper", QString()},
        {"another file of the folder", app + "/Contents/MacOS/Other", QString()},
        {"a bundle that does not exist", dir.path() + "/Gone.app/Contents/MacOS/Gone", QString()},
        {"no bundle folder", "/usr/bin/curl", QString()},
        {"nil", QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(appWrapperPathForExecutablePath(c.executable), c.bundle) << c.name;
}

TEST(FileManagerExtensions, IntermediateDirectoriesGetTheAttributes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QVariantMap attributes{{FWFilePosixPermissions, 0700}};
    const QString deep = dir.path() + "/a/b/c";
    ASSERT_TRUE(FWFMECreateDirectoryAtPath(deep, true, attributes));
    for (const QString& p : {dir.path() + "/a", dir.path() + "/a/b", deep}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << qPrintable(p);
    }
    // Existing: YES without change. Without intermediates a missing parent fails.
    EXPECT_TRUE(FWFMECreateDirectoryAtPath(deep, false, {}));
    EXPECT_FALSE(FWFMECreateDirectoryAtPath(dir.path() + "/x/y", false, {}));
    // A file in the way is reported.
    writeFile(dir.path() + "/file", "x");
    NS::LogCapture log;
    QString error;
    EXPECT_FALSE(FWFMECreateDirectoryAtPath(dir.path() + "/file/sub", true, attributes, &error));
    EXPECT_TRUE(error.contains("is not a directory"));
    EXPECT_TRUE(log.contains("is not a directory"));
}

} // namespace
