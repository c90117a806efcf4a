// A whole update over HTTPS on the loopback interface: the feed names a newer version, the archive is
// downloaded with progress, its signature verified, unpacked, and the installed application replaced.
#include "DriverSupport.h"
#include "QVSUShell.h"

#include "testsupport/QtPrinters.h"
#include "foundation/Clock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <gtest/gtest.h>

namespace {

// A tiny HTTPS server: GET <path> answers the body registered for the path, or 404.
class HttpsServer {
public:
    HttpsServer(const QByteArray& certificatePEM, const QByteArray& keyPEM)
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(certificatePEM, QSsl::Pem));
        config.setPrivateKey(QSslKey(keyPEM, QSsl::Rsa, QSsl::Pem));
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        server.setSslConfiguration(config);
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection())
                serve(static_cast<QSslSocket*>(socket));
        });
        server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return server.serverPort(); }
    std::map<QString, QByteArray> bodies;
    QStringList requests;

private:
    void serve(QSslSocket* socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
            QString path = line.size() > 1 ? QString::fromLatin1(line[1]) : QString();
            requests << path;
            auto it = bodies.find(path);
            QByteArray body = it == bodies.end() ? QByteArray("not found") : it->second;
            QByteArray head = (it == bodies.end() ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n");
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
            socket->write(head + body);
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    }
    QSslServer server;
};

class UpdateEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "UpdateEndToEndTest";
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
        NS::Clock::useVirtualTime(800000000.0);
        sutest::clearDefaults();
        sutest::setSystemVersion("10.10.5");
        root = dir.filePath("Applications");
        QDir().mkpath(root);
        sutest::makeProduct(root, signingKey);
        sutest::writeFile(root + "/Ferrowall.app/Contents/MacOS/Ferrowall", "#!/bin/sh\necho 3.7\n");
        out.useFakeSession = false;
        out.temporaryDirectory = dir.filePath("tmp");
        QDir().mkpath(out.temporaryDirectory);
        out.caPEM = sutest::selfSignedCertificate(tlsKey);
        server = std::make_unique<HttpsServer>(out.caPEM, tlsKey.privatePEM());
    }
    void TearDown() override
    {
        driver.reset();
        server.reset();
        sutest::drain();
        NS::Bundle::setMainBundle(nullptr);
        NS::Clock::useRealTime();
    }

    QString url(const QString& path) const { return QString("https://localhost:%1%2").arg(server->port()).arg(path); }

    // Lets Qt's and our loop work until `done` holds (a real-time safety limit only ends a failing test).
    bool runUntil(const std::function<bool()>& done)
    {
        QDeadlineTimer safety(60000);
        while (!done()) {
            if (safety.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
            NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
        }
        return true;
    }

    static QCoreApplication* app;
    QTemporaryDir dir;
    QString root;
    sutest::Key signingKey;
    sutest::Key tlsKey;
    sutest::Outside out;
    sutest::RecordingDelegate delegate;
    std::unique_ptr<HttpsServer> server;
    std::unique_ptr<QVSUDriver> driver;
};
QCoreApplication* UpdateEndToEndTest::app = nullptr;

TEST_F(UpdateEndToEndTest, NewerVersionIsDownloadedVerifiedUnpackedAndInstalled)
{
    const QByteArray archive = sutest::productArchive("3.8");
    server->bodies["/files/Ferrowall-3.8.tar.gz"] = archive;
    server->bodies["/feed.plist"] = NS::PropertyList::write(
        QVariantList{QVariantMap{{"BundleVersion", "3.8"},
                                 {"BundleShortVersionString", "3.8"},
                                 {"InstallationObject", "Ferrowall.app"},
                                 {"InstallationMechanism", "ReplaceBundle"},
                                 {"DownloadURL", url("/files/Ferrowall-3.8.tar.gz")},
                                 {"DownloadPageURL", "https://www.example.com/"},
                                 {"DownloadSignature", signingKey.sign(archive)}},
                     QVariantMap{{"BundleVersion", "3.6"},
                                 {"BundleShortVersionString", "3.6"},
                                 {"InstallationObject", "Ferrowall.app"},
                                 {"InstallationMechanism", "ReplaceBundle"},
                                 {"DownloadURL", url("/files/old.tar.gz")},
                                 {"DownloadPageURL", "https://www.example.com/"}}},
        NS::PropertyList::Format::XML);

    driver = std::make_unique<QVSUDriver>(QUrl(url("/feed.plist")), out.environment());
    driver->setDelegate(&delegate);
    driver->checkForUpdateInteractively(true);
    ASSERT_TRUE(runUntil([&] { return driver->state() != QVSUDriverStateFeedReceived; }));
    ASSERT_EQ(driver->state(), QVSUDriverStateUserChoice) << delegate.codes.size();
    EXPECT_EQ(driver->selectedUpdate()->version().versionNumber(), "3.8");

    driver->dialogFinishedWithChoice(QVSUChoiceProceed);
    ASSERT_TRUE(runUntil([&] { return driver->state() == QVSUDriverStateInstall || driver->state() == QVSUDriverStateAfterAlert; }));
    ASSERT_EQ(driver->state(), QVSUDriverStateInstall) << out.window->calls.join("\n").toStdString();
    EXPECT_TRUE(out.window->calls.contains(QString("progress:%1/%1").arg(archive.size()))) << out.window->calls.join("\n").toStdString();

    // Install and relaunch: the bundle is replaced through the shell, as the user who owns it.
    driver->startInstaller();
    EXPECT_EQ(driver->state(), QVSUDriverStateFinished) << out.window->alertName.toStdString();
    EXPECT_EQ(sutest::readFile(root + "/Ferrowall.app/Contents/MacOS/Ferrowall"), "#!/bin/sh\necho 3.8\n");
    EXPECT_EQ(out.relaunched, QStringList{root + "/Ferrowall.app"});
    EXPECT_EQ(out.terminations, 1);
    ASSERT_EQ(delegate.replaced.size(), 2);
    EXPECT_EQ(delegate.replaced[0], root + "/Ferrowall.app");
    // No temporary sibling is left beside the application.
    EXPECT_EQ(QDir(root).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"Ferrowall.app"});
    driver->updateWindowWillClose();
    EXPECT_EQ(delegate.codes, std::vector<int>{QVSUTerminationCompleted});
    EXPECT_TRUE(QDir(out.temporaryDirectory).isEmpty());
}

TEST_F(UpdateEndToEndTest, UntrustedCertificateFailsTheCheck)
{
    server->bodies["/feed.plist"] = "<plist><array/></plist>";
    out.caPEM = sutest::selfSignedCertificate(signingKey); // another authority than the server's
    driver = std::make_unique<QVSUDriver>(QUrl(url("/feed.plist")), out.environment());
    driver->setDelegate(&delegate);
    driver->checkForUpdateInteractively(true);
    ASSERT_TRUE(runUntil([&] { return !delegate.codes.empty(); }));
    EXPECT_EQ(delegate.codes, std::vector<int>{QVSUTerminationFailed});
    ASSERT_EQ(out.alerts.size(), 1u);
    EXPECT_EQ(out.alerts[0].informativeText, "_secureConnectionFailedInfo");
}

} // namespace
