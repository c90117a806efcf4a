#pragma once
// Scripted parts around an update driver: a session whose tasks the test completes, a window and alerts
// that record what they were asked, and a product bundle with a signing key.

#include "ArchiveSupport.h"
#include "CryptoSupport.h"
#include "QVSUDriver.h"
#include "TestSupport.h"

#include "foundation/Clock.h"
#include "foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <map>

namespace sutest {

struct FakeSession : QVSUURLSession {
    struct Task {
        QUrl url;
        bool download = false;
        bool cancelled = false;
    };
    QVSUURLSessionDelegate* delegate = nullptr;
    std::map<QVSUTaskID, Task> tasks;
    QVSUTaskID last = 0;
    bool invalid = false;
    bool refuseTasks = false;

    QVSUTaskID dataTask(const QUrl& url) override { return add(url, false); }
    QVSUTaskID downloadTask(const QUrl& url) override { return add(url, true); }
    void cancel(QVSUTaskID id) override
    {
        if (tasks.count(id))
            tasks[id].cancelled = true;
    }
    void invalidateAndCancel() override
    {
        invalid = true;
        for (auto& [id, t] : tasks)
            t.cancelled = true;
    }
    QVSUTaskID add(const QUrl& url, bool download)
    {
        if (invalid || refuseTasks)
            return 0;
        tasks[++last] = Task{url, download};
        return last;
    }
};

struct RecordingWindow : QVSUDriverWindow {
    QStringList calls;
    QString alertName;
    QVariantList alertArguments;
    void setProgressDescription(const QString& text) override { calls << "description:" + text; }
    void downloadStarted() override { calls << "downloadStarted"; }
    void downloadProgress(qint64 bytes, qint64 total) override { calls << QString("progress:%1/%2").arg(bytes).arg(total); }
    void unpackStarted() override { calls << "unpackStarted"; }
    void processingAborted() override { calls << "processingAborted"; }
    void offerInstallationWithMechanism(QVSUInstallationMechanism m) override { calls << QString("offer:%1").arg(int(m)); }
    void switchToDownloadView() override { calls << "downloadView"; }
    void switchToPresentationView() override { calls << "presentationView"; }
    void runAlertWithName(const QString& name, const QVariantList& arguments) override
    {
        calls << "alert:" + name;
        alertName = name;
        alertArguments = arguments;
    }
    void showWindow() override { calls << "show"; }
    void orderOut() override { calls << "orderOut"; }
    void close() override { calls << "close"; }
};

// A shell that records its scripts; runs them for real (as the user) unless told to fail.
struct RecordingShell : QVSUShell {
    struct Script {
        QStringList log;             // "user: <script>" / "root: <script>" / "request root"
        bool grantRoot = true;
        int failUserRuns = 0;        // the first N runs as the user fail
        bool runForReal = true;
        QMap<QString, QString> variables;
    };
    explicit RecordingShell(Script* script) : m_script(script), m_real(QVSUMakeProcessShell()) {}
    void setVariable(const QString& name, const QString& value) override
    {
        m_script->variables.insert(name, value);
        m_real->setVariable(name, value);
    }
    bool requestRoot() override
    {
        m_script->log << "request root";
        m_root = m_script->grantRoot;
        return m_root;
    }
    bool usesRoot() const override { return m_root; }
    bool run(const QString& script) override
    {
        m_script->log << QString(m_root ? "root: " : "user: ") + script.section('\n', 0, 0);
        if (!m_root && m_script->failUserRuns > 0) {
            --m_script->failUserRuns;
            return false;
        }
        return m_script->runForReal ? m_real->run(script) : true;
    }
    QString lastOutput() const override { return m_real->lastOutput(); }

private:
    Script* m_script;
    std::unique_ptr<QVSUShell> m_real;
    bool m_root = false;
};

struct RecordingDelegate : QVSUDriverDelegate {
    std::vector<int> codes;
    QStringList replaced;
    void driverDidTerminate(QVSUDriver*, int code) override { codes.push_back(code); }
    void willReplaceApplication(QVSUDriver*, const QString& installed, const QString& replacement) override
    {
        replaced << installed << replacement;
    }
};

// Everything a driver reaches outside, recorded.
struct Outside {
    FakeSession* session = nullptr; // the current one (made by the driver)
    int sessionsMade = 0;
    std::shared_ptr<RecordingWindow> window;
    std::vector<QVSUAlert> alerts;
    std::vector<std::function<void(int)>> alertHandlers;
    std::vector<QUrl> opened;
    int terminations = 0;
    int consoles = 0;
    QStringList relaunched;
    bool useFakeSession = true;
    RecordingShell::Script shell;
    bool realShell = false; // the driver's own shell instead of the recording one
    QStringList installerRuns;
    bool installerStarts = true;
    QByteArray caPEM;
    QString temporaryDirectory;

    QVSUDriverEnvironment environment()
    {
        QVSUDriverEnvironment env;
        env.makeSession = [this](QVSUURLSessionDelegate* d) -> std::unique_ptr<QVSUURLSession> {
            ++sessionsMade;
            if (!useFakeSession)
                return QVSUMakeQtURLSession(d, caPEM);
            auto s = std::make_unique<FakeSession>();
            s->delegate = d;
            session = s.get();
            return s;
        };
        env.makeWindow = [this](const NS::Ref<QVSUUpdate>&, QVSUDriver*) {
            window = std::make_shared<RecordingWindow>();
            return window;
        };
        env.runAlert = [this](const QVSUAlert& alert, std::function<void(int)> done) {
            alerts.push_back(alert);
            alertHandlers.push_back(done);
        };
        env.openURL = [this](const QUrl& url) { opened.push_back(url); };
        env.openConsole = [this] { ++consoles; };
        env.terminateApplication = [this] { ++terminations; };
        env.relaunch = [this](const QString& path) { relaunched << path; };
        env.temporaryDirectory = temporaryDirectory;
        if (!realShell)
            env.makeShell = [this] { return std::make_unique<RecordingShell>(&shell); };
        env.runInstaller = [this](const QString& executable, const QStringList& arguments) {
            installerRuns << executable + " " + arguments.join(' ');
            return installerStarts;
        };
        return env;
    }
};

// Runs what is queued on the main loop.
inline void drain()
{
    for (int i = 0; i < 5; ++i)
        NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
}

// Makes a product bundle Ferrowall.app 3.7 with the key's public half as its update key.
inline NS::Ref<NS::Bundle> makeProduct(const QString& dir, const Key& key, const QVariantMap& extra = {})
{
    auto bundle = makeMainBundle(dir, "Ferrowall", "3.7", "3.7", extra);
    writeFile(dir + "/Ferrowall.app/Contents/Resources/QVSoftwareUpdatePublicKey.pem", key.publicPEM());
    return NS::Bundle::bundleWithPath(dir + "/Ferrowall.app");
}

// A tar.gz holding a new Ferrowall.app of the given version.
inline QByteArray productArchive(const QString& version, const QString& appName = "Ferrowall.app")
{
    QByteArray plist = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>" +
                       version.toUtf8() + "</string><key>CFBundleName</key><string>Ferrowall</string></dict></plist>";
    return makeArchive(ArchiveKind::TarGz, {{appName, AE_IFDIR},
                                            {appName + "/Contents", AE_IFDIR},
                                            {appName + "/Contents/Info.plist", AE_IFREG, plist},
                                            {appName + "/Contents/MacOS", AE_IFDIR},
                                            {appName + "/Contents/MacOS/Ferrowall", AE_IFREG, "#!/bin/sh\necho " + version.toUtf8() + "\n", {}, {}, 0755}});
}

// A feed entry offering `version` of Ferrowall.app, with `changes` over the usual keys.
inline QVariantMap entry(const QString& version, const QVariantMap& changes = {})
{
    QVariantMap d = {{"BundleVersion", version},
                     {"BundleShortVersionString", version},
                     {"InstallationObject", "Ferrowall.app"},
                     {"InstallationMechanism", "ReplaceBundle"},
                     {"DownloadURL", "https://updates.example.com/files/Ferrowall-" + version + ".tar.gz"},
                     {"DownloadPageURL", "https://www.example.com/download"}};
    for (auto it = changes.begin(); it != changes.end(); ++it)
        d.insert(it.key(), it.value());
    return d;
}

// The installed product 3.7 in a temporary folder, clean defaults, a scripted outside and the virtual clock:
// the ground of the driver's and the window's tests. The test makes `driver`.
class ProductTest : public ::testing::Test {
public: // case tables' preparations reach the fixture
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        ASSERT_TRUE(dir.isValid());
        clearDefaults();
        setSystemVersion("10.10.5");
        makeProduct(dir.path(), key);
        out.temporaryDirectory = dir.filePath("tmp");
        QDir().mkpath(out.temporaryDirectory);
    }
    void TearDown() override
    {
        driver.reset();
        drain();
        NS::Bundle::setMainBundle(nullptr);
        NS::Clock::useRealTime();
    }

    QTemporaryDir dir;
    Key key;
    Outside out;
    RecordingDelegate delegate;
    std::unique_ptr<QVSUDriver> driver;
};

} // namespace sutest
