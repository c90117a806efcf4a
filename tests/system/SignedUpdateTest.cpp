// A release as it is shipped and installed: the built software-update app installed under a private root,
// a newer copy of it packed and signed by scripts/sign-update with a key pair made here, served with its feed
// over HTTPS on the loopback interface by openssl s_server, and installed by the update driver through the
// real privileged shell. s_server answers with each file as it stands (-HTTP), so the test serves the
// script's files behind a response head that gives their length.
#include "DriverSupport.h"

#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kBuiltApp = QStringLiteral(FW_BINARY_DIR "/bundles/FerrowallSoftwareUpdate.app");
const QString kSignScript = QStringLiteral(FW_SOURCE_DIR "/scripts/sign-update");
const QString kInstalledName = QStringLiteral("Ferrowall Software Update.app");

// Runs a program to its end; its output (errors included) goes to `output`.
int run(const QString& program, const QStringList& arguments, QString* output = nullptr, const QString& folder = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    p.start(program, arguments);
    if (!p.waitForStarted(-1))
        return -1;
    p.waitForFinished(-1);
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

class SignedUpdateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "SignedUpdateTest";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete app;
        app = nullptr;
    }

    void SetUp() override
    {
        if (!QSslSocket::supportsSsl())
            GTEST_SKIP() << "no TLS backend";
        ASSERT_TRUE(scratch.isValid());
        ASSERT_TRUE(QFileInfo(kBuiltApp + "/Contents/Info.plist").isFile()) << "build ferrowall-software-update first";
        // Never the machine's own tree, also when the test runs outside ctest.
        if (qEnvironmentVariable("FERROWALL_ROOT", "/") == "/")
            qputenv("FERROWALL_ROOT", QFile::encodeName(scratch.filePath("root")));
        NS::Clock::useVirtualTime(800000000.0);
        sutest::clearDefaults();
        sutest::setSystemVersion("10.10.5");
        installed = NS::Paths::resolve(QStringLiteral("/Library/Ferrowall/") + kInstalledName);
        QDir(installed).removeRecursively();
        QDir().mkpath(QFileInfo(installed).path());
        ASSERT_EQ(run("cp", {"-a", kBuiltApp, installed}), 0);

        // The release's key pair of this test, and a TLS certificate for localhost.
        for (const char* name : {"release", "other"}) {
            const QString key = scratch.filePath(QString::fromLatin1(name) + ".key");
            ASSERT_EQ(run("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key}), 0);
            ASSERT_EQ(run("openssl", {"pkey", "-in", key, "-pubout", "-out", scratch.filePath(QString::fromLatin1(name) + ".pub")}), 0);
        }
        QString said;
        ASSERT_EQ(run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                                  "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", scratch.filePath("tls.key"),
                                  "-out", scratch.filePath("tls.pem")},
                      &said),
                  0)
            << said.toStdString();
        www = scratch.filePath("www");
        signedDir = scratch.filePath("signed");
        QDir().mkpath(www);
        QDir().mkpath(signedDir);
        startServer();

        out.useFakeSession = false;
        out.realShell = true;
        out.caPEM = sutest::readFile(scratch.filePath("tls.pem"));
        out.temporaryDirectory = scratch.filePath("tmp");
        QDir().mkpath(out.temporaryDirectory);
    }

    void TearDown() override
    {
        driver.reset();
        sutest::drain();
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished(-1);
        }
        NS::Bundle::setMainBundle(nullptr);
        NS::Clock::useRealTime();
    }

    // openssl s_server serving the folder `www` on a port of its choosing, which it names on "ACCEPT".
    void startServer()
    {
        server.setWorkingDirectory(www);
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start("openssl", {"s_server", "-HTTP", "-accept", "127.0.0.1:0", "-cert", scratch.filePath("tls.pem"),
                                 "-key", scratch.filePath("tls.key")});
        ASSERT_TRUE(server.waitForStarted(-1));
        static const QRegularExpression accept(QStringLiteral("^ACCEPT .*:(\\d+)\\s*$"));
        QByteArray seen;
        while (port == 0) {
            ASSERT_TRUE(server.canReadLine() || server.waitForReadyRead(60000)) << seen.toStdString();
            while (server.canReadLine()) {
                const QByteArray line = server.readLine();
                seen += line;
                const QRegularExpressionMatch m = accept.match(QString::fromUtf8(line));
                if (m.hasMatch())
                    port = m.captured(1).toUShort();
            }
        }
    }
    QString base() const { return QStringLiteral("https://localhost:%1/").arg(port); }

    // A newer release of the app: the built bundle with another version and a mark of its own.
    QString makeRelease(const QString& version)
    {
        const QString release = scratch.filePath("release/FerrowallSoftwareUpdate.app");
        QDir(release).removeRecursively();
        QDir().mkpath(QFileInfo(release).path());
        EXPECT_EQ(run("cp", {"-a", kBuiltApp, release}), 0);
        QVariantMap info = NS::PropertyList::readFile(release + "/Contents/Info.plist").toMap();
        info.insert("CFBundleVersion", version);
        info.insert("CFBundleShortVersionString", version);
        EXPECT_TRUE(NS::PropertyList::writeFile(release + "/Contents/Info.plist", info, NS::PropertyList::Format::XML));
        sutest::writeFile(release + "/Contents/Resources/release-mark", version.toUtf8());
        return release;
    }

    // scripts/sign-update as the release build runs it; its archive and feed go into `signedDir`.
    int sign(const QString& release, const QString& key, const QStringList& more = {}, QString* said = nullptr)
    {
        return run(kSignScript, QStringList{"--key", key, "--app", release, "--name", kInstalledName, "--url-base", base(),
                                            "--output", signedDir} + more,
                   said);
    }

    // Puts the script's archive and feed in the served folder, each behind its response head.
    void publish()
    {
        for (const QString& name : QDir(signedDir).entryList(QDir::Files)) {
            const QByteArray body = sutest::readFile(signedDir + "/" + name);
            sutest::writeFile(www + "/" + name, "HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                                                    "\r\nConnection: close\r\n\r\n" + body);
        }
    }

    // The installed app as the running one, carrying the public key `publicKey` in place of the build's.
    void runAsInstalledApp(const QString& publicKey)
    {
        QFile::remove(installed + "/Contents/Resources/QVSoftwareUpdatePublicKey.pem");
        ASSERT_TRUE(QFile::copy(publicKey, installed + "/Contents/Resources/QVSoftwareUpdatePublicKey.pem"));
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(installed));
    }

    // The alert the update window shows, for failure messages ("" while there is no window).
    std::string alertShown() const { return out.window ? out.window->alertName.toStdString() : std::string(); }

    bool runUntil(const std::function<bool()>& done)
    {
        QDeadlineTimer safety(120000); // a limit for a failing test only
        while (!done()) {
            if (safety.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
            NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
        }
        return true;
    }

    // A check through to the installation offer, or to the alert that ends it.
    void checkAndDownload()
    {
        driver = std::make_unique<QVSUDriver>(QUrl(base() + "feed.plist"), out.environment());
        driver->setDelegate(&delegate);
        driver->checkForUpdateInteractively(true);
        ASSERT_TRUE(runUntil([&] { return driver->state() != QVSUDriverStateStart && driver->state() != QVSUDriverStateFeedReceived; }))
            << server.readAll().toStdString();
        ASSERT_EQ(driver->state(), QVSUDriverStateUserChoice) << out.alerts.size();
        driver->dialogFinishedWithChoice(QVSUChoiceProceed);
        ASSERT_TRUE(runUntil([&] {
            return driver->state() == QVSUDriverStateInstall || driver->state() == QVSUDriverStateAfterAlert;
        }));
    }

    QStringList besideTheApp() const
    {
        return QDir(QFileInfo(installed).path()).entryList({"Ferrowall Software Update*"}, QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    static QCoreApplication* app;
    QTemporaryDir scratch;
    QString installed;
    QString www;
    QString signedDir;
    QProcess server;
    quint16 port = 0;
    sutest::Outside out;
    sutest::RecordingDelegate delegate;
    std::unique_ptr<QVSUDriver> driver;
};
QCoreApplication* SignedUpdateTest::app = nullptr;

TEST_F(SignedUpdateTest, TheBuiltAppCarriesTheConfiguredPublicKey)
{
    const QByteArray carried = sutest::readFile(kBuiltApp + "/Contents/Resources/QVSoftwareUpdatePublicKey.pem");
    EXPECT_TRUE(carried.startsWith("-----BEGIN PUBLIC KEY-----")) << carried.toStdString();
    EXPECT_EQ(carried, sutest::readFile(QStringLiteral(FW_UPDATE_PUBLIC_KEY_FILE)));
    // No private key travels with it.
    EXPECT_FALSE(carried.contains("PRIVATE"));
}

TEST_F(SignedUpdateTest, ASignedReleaseIsServedDownloadedVerifiedAndInstalled)
{
    const QString release = makeRelease("9999");
    QString output;
    ASSERT_EQ(sign(release, scratch.filePath("release.key"), {"--check-key", scratch.filePath("release.pub")}, &output), 0)
        << output.toStdString();
    // The script names neither the key's contents nor anything of it beyond its path.
    EXPECT_FALSE(output.contains("PRIVATE")) << output.toStdString();
    const QVariantList feed = NS::PropertyList::readFile(signedDir + "/feed.plist").toList();
    ASSERT_EQ(feed.size(), 1);
    const QVariantMap entry = feed[0].toMap();
    EXPECT_EQ(entry.value("BundleVersion"), "9999");
    EXPECT_EQ(entry.value("InstallationObject"), kInstalledName);
    EXPECT_EQ(entry.value("InstallationMechanism"), "ReplaceBundle");
    EXPECT_EQ(entry.value("DownloadURL"), base() + "Ferrowall-Software-Update-9999.tar.gz");
    EXPECT_FALSE(entry.value("DownloadSignature").toString().isEmpty());

    publish();
    runAsInstalledApp(scratch.filePath("release.pub"));
    ASSERT_NO_FATAL_FAILURE(checkAndDownload());
    ASSERT_EQ(driver->state(), QVSUDriverStateInstall) << alertShown();
    driver->startInstaller();
    EXPECT_EQ(driver->state(), QVSUDriverStateFinished) << alertShown();

    // The installed app is the release now, in place, with nothing left beside it.
    EXPECT_EQ(sutest::readFile(installed + "/Contents/Resources/release-mark"), "9999");
    EXPECT_EQ(NS::PropertyList::readFile(installed + "/Contents/Info.plist").toMap().value("CFBundleVersion"), "9999");
    const QString executable = NS::PropertyList::readFile(installed + "/Contents/Info.plist").toMap().value("CFBundleExecutable").toString();
    EXPECT_TRUE(QFileInfo(installed + "/Contents/MacOS/" + executable).isExecutable()) << executable.toStdString();
    EXPECT_EQ(besideTheApp(), QStringList{kInstalledName});
    EXPECT_EQ(out.relaunched, QStringList{installed});
    driver->updateWindowWillClose();
    EXPECT_EQ(delegate.codes, std::vector<int>{QVSUTerminationCompleted});
}

TEST_F(SignedUpdateTest, AReleaseSignedWithAnotherKeyIsRefused)
{
    const QString release = makeRelease("9999");
    QString output;
    // The script itself refuses a signature that the app's key does not verify.
    EXPECT_NE(sign(release, scratch.filePath("other.key"), {"--check-key", scratch.filePath("release.pub")}, &output), 0);
    EXPECT_TRUE(output.contains("does not verify")) << output.toStdString();
    ASSERT_EQ(sign(release, scratch.filePath("other.key")), 0);
    publish();

    runAsInstalledApp(scratch.filePath("release.pub"));
    ASSERT_NO_FATAL_FAILURE(checkAndDownload());
    EXPECT_EQ(driver->state(), QVSUDriverStateAfterAlert);
    EXPECT_EQ(alertShown(), "signatureError");
    EXPECT_FALSE(QFileInfo::exists(installed + "/Contents/Resources/release-mark"));
    EXPECT_EQ(besideTheApp(), QStringList{kInstalledName});
}

TEST_F(SignedUpdateTest, TheScriptNeedsAKeyAndABundle)
{
    const QString release = makeRelease("9999");
    const struct {
        const char* what;
        QStringList arguments;
        const char* says;
    } refusals[] = {
        {"no key", {"--app", release, "--url-base", base(), "--output", signedDir}, "--key"},
        {"an unreadable key", {"--key", scratch.filePath("missing.key"), "--app", release, "--url-base", base()}, "cannot be read"},
        {"a public key in place of the private one",
         {"--key", scratch.filePath("release.pub"), "--app", release, "--url-base", base(), "--output", signedDir}, "signing failed"},
        {"no bundle", {"--key", scratch.filePath("release.key"), "--app", scratch.filePath("none.app"), "--url-base", base()}, "not a bundle"},
        {"no address", {"--key", scratch.filePath("release.key"), "--app", release}, "--url-base"},
        {"an unknown mechanism",
         {"--key", scratch.filePath("release.key"), "--app", release, "--url-base", base(), "--mechanism", "Script"}, "--mechanism"},
    };
    for (const auto& r : refusals) {
        QString output;
        EXPECT_EQ(run(kSignScript, r.arguments, &output, scratch.path()), 2) << r.what;
        EXPECT_TRUE(output.contains(r.says)) << r.what << ": " << output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(signedDir + "/feed.plist")) << r.what;
    }
}

} // namespace
