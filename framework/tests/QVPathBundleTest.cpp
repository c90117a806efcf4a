#include "QVBundleExtensions.h"
#include "QVErrorExtensions.h"
#include "QVLocalizationPrivate.h"
#include "QVPathExtensions.h"
#include "QVTaskExtensions.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace QVPathExtensions;

TEST(QVPathExtensions, TrashAndPrefix)
{
    EXPECT_TRUE(isTrashFolderSubPath("/Users/someone/.Trash/App.app"));
    EXPECT_TRUE(isTrashFolderSubPath("/Volumes/Disk/.Trashes/501/App.app"));
    EXPECT_FALSE(isTrashFolderSubPath("/Users/someone/.trash/App.app"));
    EXPECT_FALSE(isTrashFolderSubPath("/Volumes/Disk/.TRASHES/501/App.app"));
    EXPECT_FALSE(isTrashFolderSubPath("/home/.Trash"));

    EXPECT_TRUE(hasPathPrefix("/Applications/Foo/Bar", "/Applications/Foo"));
    EXPECT_FALSE(hasPathPrefix("/Applications/FooBar", "/Applications/Foo"));
    EXPECT_TRUE(hasPathPrefix("/Applications/Foo", "/Applications/Foo"));
    EXPECT_TRUE(hasPathPrefix("/usr/bin", "/"));
    EXPECT_TRUE(hasPathPrefix("/usr/bin", "/usr/"));
    EXPECT_FALSE(hasPathPrefix("/usr/bin", ""));
    EXPECT_EQ(stringWithFileSystemRepresentation("/tmp/\xc3\xa9"), QString::fromUtf8("/tmp/\xc3\xa9"));
}

TEST(QVPathExtensions, ResolvesValidSymlinks)
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    ASSERT_TRUE(QDir(root).mkpath("private/tmp"));
    ASSERT_TRUE(QDir(root).mkpath("private/var"));
    ASSERT_TRUE(QDir(root).mkpath("private/etc"));
    ASSERT_EQ(symlink("private/tmp", QFile::encodeName(root + "/tmp").constData()), 0);
    ASSERT_EQ(symlink((root + "/private").toUtf8().constData(), QFile::encodeName(root + "/abs").constData()), 0);
    ASSERT_EQ(symlink("loop2", QFile::encodeName(root + "/loop1").constData()), 0);
    ASSERT_EQ(symlink("loop1", QFile::encodeName(root + "/loop2").constData()), 0);

    EXPECT_EQ(stringByResolvingValidSymlinksInPath(root + "/tmp/a/b/c"), root + "/private/tmp/a/b/c");
    EXPECT_EQ(stringByResolvingValidSymlinksInPath(root + "/private/var/../etc"), root + "/private/etc");
    EXPECT_EQ(stringByResolvingValidSymlinksInPath(root + "/abs/tmp/"), root + "/private/tmp");
    EXPECT_EQ(stringByResolvingValidSymlinksInPath(root + "/missing/../tmp"), root + "/missing/../tmp");
    EXPECT_EQ(stringByResolvingValidSymlinksInPath(root + "/loop1/x"), root + "/loop1/x");
    EXPECT_EQ(stringByResolvingValidSymlinksInPath("/"), "/");
    EXPECT_EQ(stringByResolvingValidSymlinksInPath("/" + QString(1100, 'a')), "/" + QString(1100, 'a'));
    EXPECT_EQ(stringByResolvingValidSymlinksInPath("/../.."), "/");

    EXPECT_EQ(stringByResolvingSymlinksInPathUsingRealpath(root + "/tmp"), root + "/private/tmp");
    EXPECT_EQ(stringByResolvingSymlinksInPathUsingRealpath(root + "/nope"), root + "/nope");
}

TEST(QVBundleExtensions, NamesAndInfo)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/Tool.app";
    ASSERT_TRUE(QDir().mkpath(path + "/Contents/Resources/en.lproj"));
    auto bundle = QVBundleExtensions::bundleWithPath(path, false);
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(QVBundleExtensions::localizedBundleNameWithoutFallback(*bundle).isNull());
    EXPECT_EQ(QVBundleExtensions::bundleName(*bundle), "Tool");
    EXPECT_TRUE(QVBundleExtensions::supportsSystemArchitecture(*bundle));
    EXPECT_FALSE(QVBundleExtensions::supportsArchitectures({18})); // PowerPC only
    EXPECT_TRUE(QVBundleExtensions::supportsArchitectures({18, 16777223}));

    const QVariantMap info{{"CFBundleName", "Tool Base"},
                           {"CFBundleDisplayName", "Tool Display"},
                           {"LSRequiresIPhoneOS", true},
                           {"Nested", QVariantMap{{"CFBundleName", "inner"}, {"Other", 1}}}};
    ASSERT_TRUE(NS::PropertyList::writeFile(path + "/Contents/Info.plist", info, NS::PropertyList::Format::XML));
    QFile strings(path + "/Contents/Resources/en.lproj/InfoPlist.strings");
    ASSERT_TRUE(strings.open(QIODevice::WriteOnly));
    strings.write("\"CFBundleName\" = \"Werkzeug\";\n");
    strings.close();
    NS::Bundle::setUserLanguagesOverride(QStringList{"en"});
    bundle = QVBundleExtensions::bundleWithPath(path, true);
    EXPECT_EQ(QVBundleExtensions::bundleName(*bundle), "Tool Base");
    EXPECT_EQ(QVBundleExtensions::localizedBundleName(*bundle), "Werkzeug");
    EXPECT_EQ(QVBundleExtensions::localizedBundleDisplayName(*bundle), "Tool Display");
    EXPECT_TRUE(QVBundleExtensions::requiresIPhoneOS(*bundle));
    const QVariantMap merged = QVBundleExtensions::mergedLocalizedInfoDictionary(*bundle);
    EXPECT_EQ(merged.value("CFBundleName"), "Werkzeug");
    EXPECT_EQ(merged.value("Nested").toMap().value("CFBundleName"), "Werkzeug");
    EXPECT_EQ(merged.value("Nested").toMap().value("Other"), 1);
    EXPECT_EQ(QVBundleExtensions::infoPlist(*bundle)->value("CFBundleName"), "Tool Base");
    EXPECT_FALSE(QVBundleExtensions::infoPlist(*bundle)->contains("CFBundleInfoPlistURL"));
    NS::Bundle::setUserLanguagesOverride(std::nullopt);
}

TEST(QVTaskExtensions, ReadsStandardOutputOnly)
{
    EXPECT_EQ(QVTaskExtensions::standardOutputOfLaunchedTask("/bin/sh", {"-c", "echo err >&2"}), "");
    EXPECT_EQ(QVTaskExtensions::standardOutputOfLaunchedTask("/bin/echo", {"a b", "$HOME"}), "a b $HOME\n");
    EXPECT_EQ(QVTaskExtensions::standardOutputOfLaunchedTask("/usr/bin/printf", {"\\377"}), std::nullopt);
    EXPECT_EQ(QVTaskExtensions::standardOutputOfLaunchedTask("/usr/bin/printf", {"\\377"}, QVISOLatin1StringEncoding),
              QString(QChar(0xFF)));
    // A tool that keeps running after closing its output is terminated.
    EXPECT_EQ(QVTaskExtensions::standardOutputOfLaunchedTask("/bin/sh", {"-c", "echo hi; exec >&-; exec sleep 30"}), "hi\n");
    EXPECT_THROW(QVTaskExtensions::standardOutputOfLaunchedTask("/no/such/tool", {}), NS::Exception);
}

TEST(QVHostExtensions, DropsInterfaceNames)
{
    EXPECT_EQ(QVHostExtensions::addressesByDeletingIPv6InterfaceNames({"fe80::1%en0", "10.0.0.1", "%lo", "::1", "::1"}),
              QStringList({"fe80::1", "10.0.0.1", "::1", "::1"}));
}

TEST(QVErrorExtensions, LocalizedErrorFromTableKeys)
{
    QVLocalizationResetForTesting();
    NS::Bundle::setUserLanguagesOverride(QStringList{QStringLiteral("en")});
    NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(QStringLiteral(FW_TEST_DATA_DIR "/Texts.bundle")));

    auto error = QVErrorExtensions::localizedErrorWithDescription("Window", "Check the name.", "Other");
    EXPECT_EQ(error->domain(), NS::CocoaErrorDomain);
    EXPECT_EQ(error->code(), 0);
    EXPECT_EQ(error->localizedDescription(), "Window (other table)");
    EXPECT_EQ(error->localizedRecoverySuggestion(), "Check the name."); // no text in the table: the key itself
    EXPECT_EQ(error->userInfo().size(), 2);

    // A nil key leaves its entry out: the description falls back to the generic text.
    auto bare = QVErrorExtensions::localizedErrorWithDescription(QString(), "Hello", QString());
    EXPECT_EQ(bare->userInfo(), (QVariantMap{{NS::LocalizedRecoverySuggestionErrorKey, "Hello there"}}));
    EXPECT_EQ(bare->localizedDescription(), "The operation couldn’t be completed. (NSCocoaErrorDomain error 0.)");
    EXPECT_TRUE(QVErrorExtensions::localizedErrorWithDescription(QString(), QString(), "Other")->userInfo().isEmpty());

    NS::Bundle::setMainBundle(nullptr);
    NS::Bundle::setUserLanguagesOverride(std::nullopt);
    QVLocalizationResetForTesting();
}
