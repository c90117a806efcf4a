// The Trash watch: only the installed configuration app, moved to the Trash, starts the uninstaller, and
// only after the user agreed; copies, other bundles, other files and a missing uninstaller start nothing.

#include "FWHUninstallationObserver.h"

#include "FWALaunchers.h"

#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <thread>

namespace {

struct Launch {
    QString path;
    QStringList arguments;
};

class RecordingLauncher : public FWALauncher {
public:
    std::vector<Launch> launches;
    QSet<QString> files;
    void launchApplication(const QString& path, const QStringList& arguments, bool) override
    {
        launches.push_back({path, arguments});
    }
    QString applicationPathForBundleIdentifier(const QString&) override { return {}; }
    bool fileExists(const QString& path) override { return files.contains(path); }
};

void makeBundle(const QString& path, const QString& identifier)
{
    ASSERT_TRUE(QDir().mkpath(path + "/Contents/MacOS"));
    QFile plist(path + "/Contents/Info.plist");
    ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
    plist.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                               "<key>CFBundleIdentifier</key><string>%1</string></dict></plist>\n")
                    .arg(identifier)
                    .toUtf8());
}

class TrashWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        installed = dir.path() + "/Applications/Ferrowall Configuration.app";
        trash = dir.path() + "/home/.local/share/Trash/files";
        makeBundle(installed, FWConfigurationBundleIdentifier);
        ASSERT_TRUE(QDir().mkpath(trash));
        launcher = std::make_shared<RecordingLauncher>();
        launcher->files.insert(FWAInstalledUninstallerPath());
        FWALauncher::setShared(launcher);
        observer = std::make_shared<FWHUninstallationObserver>(FWHUninstallationObserver::Environment{
            trash, installed, [this](const QString& path, std::function<void(bool)> answer) {
                asked << path;
                answer(agrees);
            }});
    }
    void TearDown() override
    {
        observer.reset();
        FWALauncher::setShared(nullptr);
    }
    // Moves the installed app into the Trash (a rename keeps its identity), as the file manager does.
    QString trashInstalledApp(const QString& name = QStringLiteral("Ferrowall Configuration.app"))
    {
        const QString to = trash + "/" + name;
        EXPECT_TRUE(QDir().rename(installed, to));
        return to;
    }

    QTemporaryDir dir;
    QString installed, trash;
    std::shared_ptr<RecordingLauncher> launcher;
    std::shared_ptr<FWHUninstallationObserver> observer;
    QStringList asked;
    bool agrees = true;
};

TEST_F(TrashWatch, TheTrashedInstalledAppStartsTheUninstallerOnceTheUserAgrees)
{
    observer->startObserving();
    const QString trashed = trashInstalledApp(QStringLiteral("Ferrowall Configuration.2.app"));
    observer->handleTrashedPath(trashed);
    EXPECT_EQ(asked, QStringList{trashed});
    ASSERT_EQ(launcher->launches.size(), 1u);
    EXPECT_EQ(launcher->launches[0].path, FWAInstalledUninstallerPath());
    EXPECT_EQ(launcher->launches[0].arguments, (QStringList{"-removeTrashedFWC", trashed}));
}

TEST_F(TrashWatch, TheUserCanKeepTheProduct)
{
    agrees = false;
    observer->startObserving();
    observer->handleTrashedPath(trashInstalledApp());
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(launcher->launches.empty());
}

TEST_F(TrashWatch, NothingButTheInstalledAppCounts)
{
    observer->startObserving();
    // A copy with the right identifier, another program's bundle, a plain file, a path that is gone.
    makeBundle(trash + "/Copy.app", FWConfigurationBundleIdentifier);
    makeBundle(trash + "/Other.app", QStringLiteral("org.example.Other"));
    QFile file(trash + "/notes.app");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    for (const QString& path : {trash + "/Copy.app", trash + "/Other.app", trash + "/notes.app", trash + "/Gone.app"})
        observer->handleTrashedPath(path);
    // The installed app itself, not in the Trash, with another extension.
    const QString renamed = trash + "/Ferrowall Configuration.bak";
    ASSERT_TRUE(QDir().rename(installed, renamed));
    observer->handleTrashedPath(renamed);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(launcher->launches.empty());
}

TEST_F(TrashWatch, WithoutAnInstalledUninstallerNothingIsAsked)
{
    launcher->files.clear();
    observer->startObserving();
    observer->handleTrashedPath(trashInstalledApp());
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(launcher->launches.empty());
}

// The real stream: the move into the Trash arrives as an event and is handled.
TEST_F(TrashWatch, TheMoveArrivesThroughTheFileSystemEvents)
{
    NS::Clock::useVirtualTime(800000000.0);
    observer->startObserving();
    ASSERT_TRUE(observer->isObserving());
    const QString trashed = trashInstalledApp();
    QElapsedTimer safety;
    safety.start();
    while (launcher->launches.empty() && safety.elapsed() < 10000) {
        NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
        NS::Clock::advance(0.1);
        std::this_thread::yield();
    }
    NS::Clock::useRealTime();
    ASSERT_EQ(launcher->launches.size(), 1u);
    EXPECT_EQ(launcher->launches[0].arguments, (QStringList{"-removeTrashedFWC", trashed}));
}

} // namespace
