#include "FWSimulatorAppNames.h"

#include "SystemFilesFixture.h"

#include "foundation/Clock.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"

#include <QDateTime>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

namespace {

class SimulatorApps : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(10000.0);
        FWResetSimulatorAppNameCachesForTesting();
        home = NS::Paths::homeDirectory();
        ASSERT_TRUE(home.startsWith(root.path())) << home.toStdString();
    }
    void TearDown() override
    {
        FWResetSimulatorAppNameCachesForTesting();
        NS::Clock::useRealTime();
    }
    QString device(const QString& id) const
    {
        return home + "/Library/Developer/CoreSimulator/Devices/" + id + "/data/Containers/Bundle/Application/" + id + "-app";
    }
    // An app bundle (flat, as on a device) with its executable, modified at `when` (seconds since 1970).
    QString makeApp(const QString& folder, const QString& name, const QString& executable, qint64 when,
                    const QVariantMap& extraInfo = {})
    {
        const QString app = folder + "/" + name;
        QDir().mkpath(app);
        QVariantMap info{{"CFBundleExecutable", executable}};
        info.insert(extraInfo);
        NS::PropertyList::writeFile(app + "/Info.plist", info, NS::PropertyList::Format::XML);
        QFile exe(app + "/" + executable);
        exe.open(QIODevice::WriteOnly);
        exe.close();
        for (const QString& path : {app + "/" + executable, app}) {
            const timespec times[2] = {{when, 0}, {when, 0}};
            utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
        }
        return app;
    }

    fwtest::PrivateRoot root;
    QString home;
};

} // namespace

TEST_F(SimulatorApps, NamesThatNeedNoSearch)
{
    EXPECT_TRUE(FWIsSimulatorAppName("iOSSimulator.Maps.app/Maps"));
    EXPECT_FALSE(FWIsSimulatorAppName("Maps"));
    EXPECT_EQ(FWSimulatorAppIdentifier("iOSSimulator.Maps.app/Maps"), "Maps.app/Maps");
    EXPECT_TRUE(FWSimulatorAppIdentifier("Maps.app/Maps").isNull());
    EXPECT_EQ(FWPathForSimulatorAppName("iOSSimulator./Users/someone/Desktop/Tool.app/Tool"),
              "/Users/someone/Desktop/Tool.app/Tool");
    const QString empty = FWPathForSimulatorAppName("iOSSimulator.");
    EXPECT_TRUE(empty.isEmpty() && !empty.isNull());
    EXPECT_TRUE(FWPathForSimulatorAppName("Maps.app/Maps").isNull());
}

TEST_F(SimulatorApps, TheNewestInstallationWinsAndStaysCachedUntilSwept)
{
    const QString older = makeApp(device("A"), "Maps.app", "Maps", 1'600'000'000);
    const QString newer = makeApp(device("B"), "Maps.app", "Maps", 1'700'000'000);
    EXPECT_EQ(FWPathForSimulatorAppName("iOSSimulator.Maps.app/Maps"), newer + "/Maps");
    const QVariantMap list = FWSimulatorAppPathsByName();
    EXPECT_EQ(list.value("iOSSimulator.Maps.app/Maps").toStringList(), (QStringList{older, newer}));

    // Deleted: the next look-up searches again and finds the other one.
    QDir(newer).removeRecursively();
    EXPECT_EQ(FWPathForSimulatorAppName("iOSSimulator.Maps.app/Maps"), older + "/Maps");
    // Nothing left: the previous path is answered until the entry is swept.
    QDir(older).removeRecursively();
    EXPECT_EQ(FWPathForSimulatorAppName("iOSSimulator.Maps.app/Maps"), older + "/Maps");
    NS::Clock::advance(301);
    EXPECT_TRUE(FWPathForSimulatorAppName("iOSSimulator.Maps.app/Maps").isNull());
}

TEST_F(SimulatorApps, DecoratedNamesLeadToTheListedApp)
{
    makeApp(device("A"), "Maps.app", "Maps", 1'600'000'000);
    makeApp(device("A"), "Notes.app", "NotesBinary", 1'600'000'000, {{"CFBundleDisplayName", "Notes"}});
    const struct {
        const char* text;
        const char* expected; // nullptr: no name
    } cases[] = {
        {"Maps (iOS)", "iOSSimulator.Maps.app/Maps"},
        {"iOS Simulator → Maps", "iOSSimulator.Maps.app/Maps"},
        {"ios simulator / maps", "iOSSimulator.Maps.app/Maps"},
        {"iOS/Maps.app", "iOSSimulator.Maps.app/Maps"},
        {"iOSSimulator.Maps.app/Maps", "iOSSimulator.Maps.app/Maps"},
        {"Notes (iOS)", "iOSSimulator.Notes.app/NotesBinary"}, // by display name
        {"iOSSimulator./Apps/Tool.app/Tool", "iOSSimulator./Apps/Tool.app/Tool"},
        {"Maps", nullptr},
        {"Atlas (iOS)", nullptr},
        {"(iOS)", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const QString name = FWSimulatorAppNameForDecoratedName(QString::fromUtf8(c.text));
        if (c.expected)
            EXPECT_EQ(name, QString::fromUtf8(c.expected)) << c.text;
        else
            EXPECT_TRUE(name.isNull()) << c.text << " -> " << name.toStdString();
    }
}

TEST_F(SimulatorApps, NamesForPathsAndWhatIsNotListed)
{
    const QString maps = makeApp(device("A"), "Maps.app", "Maps", 1'600'000'000);
    makeApp(device("A"), "Upper.APP", "Upper", 1'600'000'000);
    QDir().mkpath(home + "/elsewhere");
    const QString target = makeApp(home + "/elsewhere", "Linked.app", "Linked", 1'600'000'000);
    ASSERT_TRUE(QFile::link(target, device("A") + "/Linked.app"));
    const QVariantMap list = FWSimulatorAppPathsByName();
    EXPECT_EQ(list.keys(), QStringList{"iOSSimulator.Maps.app/Maps"});
    EXPECT_EQ(FWSimulatorAppNameForPath(maps), "iOSSimulator.Maps.app/Maps");

    const QString simulatorBuild = makeApp(home + "/builds", "Tool.app", "Tool", 1'600'000'000,
                                           {{"DTPlatformName", "iphonesimulator"}});
    EXPECT_EQ(FWSimulatorAppNameForPath(simulatorBuild), "iOSSimulator." + simulatorBuild);
    const QString macApp = makeApp(home + "/builds", "Mac.app", "Mac", 1'600'000'000);
    EXPECT_TRUE(FWSimulatorAppNameForPath(macApp).isNull());
    EXPECT_TRUE(FWSimulatorAppNameForPath("relative/Tool.app").isNull());
    EXPECT_TRUE(FWSimulatorAppNameForPath(QString()).isNull());
}

TEST(DirectoryPatterns, OneLevelPerWildcardAndNoFiles)
{
    QTemporaryDir dir;
    const QString base = dir.path();
    QDir().mkpath(base + "/a/x/leaf");
    QDir().mkpath(base + "/b/x/leaf");
    QDir().mkpath(base + "/c/y");
    QFile(base + "/file").open(QIODevice::WriteOnly);
    QStringList found = FWExpandDirectoryPattern(base + "/*/x/leaf");
    found.sort();
    EXPECT_EQ(found, (QStringList{base + "/a/x/leaf", base + "/b/x/leaf"}));
    found = FWExpandDirectoryPattern(base + "/*");
    found.sort();
    EXPECT_EQ(found, (QStringList{base + "/a", base + "/b", base + "/c"}));
    EXPECT_EQ(FWExpandDirectoryPattern(base + "/c/y"), QStringList{base + "/c/y"});
    EXPECT_TRUE(FWExpandDirectoryPattern(base + "/none").isEmpty());
}
