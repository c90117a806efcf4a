// Static map images: fetched from a map service (here a loopback HTTP server on a real socket) with the
// app's Referer, kept scrambled on disk, answered from the disk at once the second time, damaged or foreign
// files dropped and fetched again, and the folder pruned to the young images of the given triggers.
#include "FWCMapImageCache.h"
#include "FWCMapService.h"
#include "FWCTestTexts.h"

#include "foundation/Clock.h"
#include "foundation/Paths.h"
#include "foundation/RunLoop.h"

#include "testsupport/RunUntil.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray pngOfSize(int pixels, QRgb color = qRgb(200, 120, 10))
{
    QImage image(pixels, pixels, QImage::Format_RGB32);
    image.fill(color);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// A plain HTTP server: every GET is answered with `body` (status `status`); the request line and the
// Referer header of each request are recorded.
class TileServer {
public:
    TileServer()
    {
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }

    QByteArray body;
    QByteArray status = "200 OK";
    QStringList paths;
    QList<QByteArray> referers;

private:
    void serve(QTcpSocket* socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->indexOf("\r\n\r\n") < 0)
                return;
            const QList<QByteArray> lines = buffer->left(buffer->indexOf("\r\n\r\n")).split('\n');
            const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
            paths << QString::fromLatin1(request.value(1));
            QByteArray referer = "(none)";
            for (const QByteArray& line : lines) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == "referer")
                    referer = line.mid(colon + 1).trimmed();
            }
            referers << referer;
            socket->write("HTTP/1.1 " + status + "\r\nContent-Type: image/png\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
    QTcpServer m_server;
};

struct Answer {
    bool called = false;
    NS::Ref<NS::Image> image;
    NS::Ref<NS::Error> error;
};

class FWCMapImageCacheTest : public fwctest::TextsFixture {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "FWCMapImageCacheTest";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
    void SetUp() override
    {
        fwctest::TextsFixture::SetUp();
        NS::Clock::useVirtualTime(800000000.0);
        settings = FWCMapServiceDefaultSettings();
        settings.staticImageURLTemplate = QStringLiteral("http://127.0.0.1:%1/tile/{latitude},{longitude}/{zoom}/"
                                                         "{width}x{height}@{scale}.png")
                                              .arg(server.port());
        settings.webAddress = QStringLiteral("https://app.ferrowall.test");
        FWCSetMapServiceSettingsForTesting(&settings);
        FWCMapImageLoader::setShared(nullptr);
        server.body = pngOfSize(320);
    }
    void TearDown() override
    {
        FWCMapImageLoader::setShared(nullptr);
        FWCSetMapServiceSettingsForTesting(nullptr);
        NS::Clock::useRealTime();
        fwctest::TextsFixture::TearDown();
    }

    static bool runUntil(const std::function<bool()>& done) { return fwtest::runUntil(done); }

    // Asks for the image; answers whether it was answered at once, and (after waiting) the answer.
    bool request(const NS::Ref<FWGeographicLocation>& location, bool highResolution, Answer& answer)
    {
        answer = Answer();
        const bool atOnce = FWCMapImageCache::mapImageForLocation(
            location, highResolution, [&answer](const NS::Ref<NS::Image>& image, const NS::Ref<NS::Error>& error) {
                answer.called = true;
                answer.image = image;
                answer.error = error;
            });
        EXPECT_EQ(atOnce, answer.called) << "a cache hit answers before the call returns, a download after";
        EXPECT_TRUE(runUntil([&] { return answer.called; }));
        return atOnce;
    }

    static NS::Ref<FWGeographicLocation> location(double latitude, double longitude)
    {
        return FWGeographicLocation::initWithLatitude(latitude, longitude, 0, 10, 10, std::nullopt, std::nullopt);
    }
    static QString pathOf(double latitude, double longitude, bool highResolution)
    {
        return FWCMapImageCache::cacheDirectory() + u'/' +
               FWCMapImageCache::fileNameForCoordinates(latitude, longitude, highResolution);
    }
    static void writeFile(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    FWCMapServiceSettings settings;
    TileServer server;
};

TEST_F(FWCMapImageCacheTest, FileNamesComeFromTheTruncatedCoordinates)
{
    struct Case {
        double latitude, longitude;
        bool highResolution;
        const char* name;
    };
    const Case cases[] = {
        {48.2, 16.37, false, "0498C20018FA887"},
        {48.2, 16.37, true, "0498C20018FA883"},
        {40.7, -74.0, false, "03E1A70FFFFFFFFFF8F15C07"},
        {48.2000099, 16.3700001, false, "0498C20018FA887"}, // within the truncation step: the same file
        {0.0, 0.0, true, "000000000000003"},
        {std::nan(""), 16.37, false, ""},
        {48.2, INFINITY, false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FWCMapImageCache::fileNameForCoordinates(c.latitude, c.longitude, c.highResolution),
                  QString::fromLatin1(c.name))
            << c.latitude << ", " << c.longitude;
}

TEST_F(FWCMapImageCacheTest, DownloadCarriesTheRefererIsCachedScrambledAndAnsweredFromTheDiskAtOnce)
{
    const auto vienna = location(48.2, 16.37);
    Answer answer;
    EXPECT_FALSE(request(vienna, false, answer));
    ASSERT_TRUE(answer.image) << (answer.error ? answer.error->description().toStdString() : "no error");
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(answer.image->size().width, 320);
    ASSERT_EQ(server.paths.size(), 1);
    EXPECT_EQ(server.paths[0], QStringLiteral("/tile/48.200000,16.370000/16/320x320@1.png"));
    EXPECT_EQ(server.referers[0], QByteArray("https://app.ferrowall.test/"));

    // On disk: the PNG, scrambled.
    const QByteArray stored = readFile(pathOf(48.2, 16.37, false));
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.startsWith("\x89PNG"));
    EXPECT_TRUE(FWCMapImageCache::scramble(stored).startsWith("\x89PNG"));

    // The second request: from the disk, before the call returns, no request to the service.
    EXPECT_TRUE(request(vienna, false, answer));
    ASSERT_TRUE(answer.image);
    EXPECT_EQ(answer.image->size().width, 320);
    EXPECT_EQ(server.paths.size(), 1);
}

TEST_F(FWCMapImageCacheTest, HighResolutionImagesHaveHalfTheirPixelsInPoints)
{
    server.body = pngOfSize(640);
    Answer answer;
    EXPECT_FALSE(request(location(40.7, -74.0), true, answer));
    ASSERT_TRUE(answer.image);
    EXPECT_EQ(answer.image->size().width, 320);
    EXPECT_EQ(answer.image->representations().value(0)->pixelsWide(), 640);
    EXPECT_EQ(server.paths.value(0), QStringLiteral("/tile/40.700000,-74.000000/17/640x640@2.png"));
    EXPECT_TRUE(request(location(40.7, -74.0), true, answer));
    EXPECT_EQ(answer.image->size().width, 320);
    // The other resolution is another file.
    EXPECT_FALSE(FWCMapImageCache::cachedMapImageForLocation(location(40.7, -74.0).get(), false));
}

// The file names tell where a user's networks are: the cache is the user's own (0700 in the user's home,
// files 0600), a picture that another user planted, or one anybody else could have changed, is never
// shown, and the old computer-wide folder is not looked at.
TEST_F(FWCMapImageCacheTest, EachUsersCacheIsPrivateAndNoPlantedPictureIsShown)
{
    const QString folder = FWCMapImageCache::cacheDirectory();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(folder.startsWith(NS::Paths::homeDirectory() + u'/')) << folder.toStdString();
    auto modeOf = [](const QString& path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 07777u;
    };
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(QFileInfo(folder).path()), 0700u);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    EXPECT_EQ(FWCMapImageCache::cacheDirectory(), folder);
    EXPECT_EQ(modeOf(folder), 0700u) << "a folder of ours that others could enter is narrowed";

    const auto here = location(47.37, 8.54);
    const QString path = pathOf(47.37, 8.54, false);
    Answer answer;
    EXPECT_FALSE(request(here, false, answer));
    ASSERT_TRUE(answer.image);
    EXPECT_EQ(modeOf(path), 0600u);

    // A picture in the old computer-wide folder is not looked at.
    const QByteArray planted = FWCMapImageCache::scramble(pngOfSize(32, qRgb(9, 9, 9)));
    const QString shared = NS::Paths::resolve(QStringLiteral("/Library/Caches/io.quorv.FerrowallConfiguration/cmi/")) +
                           FWCMapImageCache::fileNameForCoordinates(1.5, 2.5, false);
    QDir().mkpath(QFileInfo(shared).path());
    writeFile(shared, planted);
    EXPECT_FALSE(FWCMapImageCache::cachedMapImageForLocation(location(1.5, 2.5).get(), false));

    struct Case {
        const char* what;
        uid_t owner;
        mode_t mode;
    };
    const bool root = ::geteuid() == 0;
    const Case cases[] = {
        {"another user's file", 65534, 0600},
        {"a file that others may change", ::geteuid(), 0666},
        {"a file that others may read", ::geteuid(), 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != ::geteuid() && !root)
            continue; // only root can give a file away; CI runs the tests as root
        QFile::remove(path);
        writeFile(path, planted);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), c.owner, gid_t(-1)), 0);
        EXPECT_FALSE(FWCMapImageCache::cachedMapImageForLocation(here.get(), false));
        writeFile(path, planted);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), c.owner, gid_t(-1)), 0);
        EXPECT_FALSE(request(here, false, answer));
        ASSERT_TRUE(answer.image);
        EXPECT_EQ(answer.image->size().width, 320) << "the downloaded image, not the planted one";
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
}

TEST_F(FWCMapImageCacheTest, DamagedOrForeignFilesAreDroppedNeverShownAndFetchedAgain)
{
    const QByteArray goodPNG = pngOfSize(32, qRgb(1, 2, 3));
    const QByteArray scrambled = FWCMapImageCache::scramble(goodPNG);
    QImage huge(4000, 10, QImage::Format_RGB32);
    huge.fill(0);
    QByteArray hugePNG;
    QBuffer hugeBuffer(&hugePNG);
    hugeBuffer.open(QIODevice::WriteOnly);
    huge.save(&hugeBuffer, "PNG");
    QImage jpeg(32, 32, QImage::Format_RGB32);
    jpeg.fill(0);
    QByteArray jpegData;
    QBuffer jpegBuffer(&jpegData);
    jpegBuffer.open(QIODevice::WriteOnly);
    jpeg.save(&jpegBuffer, "JPEG");

    struct Case {
        const char* what;
        QByteArray contents;
        bool symlink = false;
    };
    const Case cases[] = {
        {"empty file", QByteArray()},
        {"truncated image", scrambled.left(scrambled.size() - 20)},
        {"damaged middle", [&] {
             QByteArray bytes = scrambled;
             for (qsizetype i = 40; i < 60 && i < bytes.size(); ++i)
                 bytes[i] = char(bytes[i] ^ 0x55);
             return bytes;
         }()},
        {"plain PNG written by someone else", goodPNG},
        {"random bytes", QByteArray(500, '\x42')},
        {"scrambled JPEG", FWCMapImageCache::scramble(jpegData)},
        {"scrambled image larger than any map", FWCMapImageCache::scramble(hugePNG)},
        {"link to a good file", scrambled, true},
    };
    const auto here = location(48.2, 16.37);
    const QString path = pathOf(48.2, 16.37, false);
    const QString elsewhere = FWCMapImageCache::cacheDirectory() + QStringLiteral("/../elsewhere");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path);
        if (c.symlink) {
            writeFile(elsewhere, c.contents);
            ASSERT_TRUE(QFile::link(elsewhere, path));
        } else {
            writeFile(path, c.contents);
        }
        EXPECT_FALSE(FWCMapImageCache::cachedMapImageForLocation(here.get(), false));
        EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink()) << "the file is dropped";

        // Planted again: a request does not show it, fetches the image and caches the download.
        if (c.symlink)
            ASSERT_TRUE(QFile::link(elsewhere, path));
        else
            writeFile(path, c.contents);
        const qsizetype before = server.paths.size();
        Answer answer;
        EXPECT_FALSE(request(here, false, answer));
        ASSERT_TRUE(answer.image);
        EXPECT_EQ(answer.image->size().width, 320) << "the downloaded image, not the planted one";
        EXPECT_EQ(server.paths.size(), before + 1);
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_EQ(FWCMapImageCache::scramble(readFile(path)).left(4), QByteArray("\x89PNG"));
        EXPECT_EQ(readFile(elsewhere), c.symlink ? c.contents : readFile(elsewhere)) << "a link's target is left alone";
    }
}

TEST_F(FWCMapImageCacheTest, FailedDownloadsReachTheHandlerAndWriteNothing)
{
    const auto here = location(10.5, 20.25);
    // A body that is no image, whatever the status.
    for (const QByteArray& status : {QByteArray("200 OK"), QByteArray("404 Not Found")}) {
        server.status = status;
        server.body = "<html>no map here</html>";
        Answer answer;
        EXPECT_FALSE(request(here, false, answer));
        EXPECT_FALSE(answer.image);
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(answer.error->domain(), FWCMapImageCacheErrorDomain);
        EXPECT_EQ(answer.error->code(), 0);
        EXPECT_FALSE(QFileInfo::exists(pathOf(10.5, 20.25, false)));
    }

    // No service at all: the loader's error.
    settings.staticImageURLTemplate = QStringLiteral("http://127.0.0.1:1/tile/{latitude},{longitude}.png");
    Answer answer;
    EXPECT_FALSE(request(here, false, answer));
    EXPECT_FALSE(answer.image);
    ASSERT_TRUE(answer.error);
    EXPECT_NE(answer.error->domain(), FWCMapImageCacheErrorDomain);
    EXPECT_FALSE(QFileInfo::exists(pathOf(10.5, 20.25, false)));

    // No handler: nothing is asked.
    const qsizetype before = server.paths.size();
    EXPECT_FALSE(FWCMapImageCache::mapImageForLocation(here, false, nullptr));
    EXPECT_EQ(server.paths.size(), before);
}

TEST_F(FWCMapImageCacheTest, PruningKeepsOnlyYoungImagesOfTheGivenTriggersLocations)
{
    auto trigger = [](double latitude, double longitude) {
        auto core = NS::make<FWNetworkTrigger>();
        if (!std::isnan(latitude))
            core->setGeographicLocation(location(latitude, longitude));
        auto proxy = NS::make<FWCCoreNetworkTriggerProxy>();
        proxy->initWithCoreModelObject(core);
        return NS::Ref<FWCNetworkTrigger>(proxy);
    };
    const auto home = trigger(48.2, 16.37);
    const auto office = trigger(40.7, -74.0);
    const auto nowhere = trigger(std::nan(""), 0);

    const double now = NS::Clock::now();
    const QString dir = FWCMapImageCache::cacheDirectory();
    struct File {
        QString name;
        double age; // seconds
    };
    // Ages at and around the 14-day line.
    const QList<File> files{
        {FWCMapImageCache::fileNameForCoordinates(48.2, 16.37, false), 3600},
        {FWCMapImageCache::fileNameForCoordinates(48.2, 16.37, true), 14 * 86400 - 1},
        {FWCMapImageCache::fileNameForCoordinates(40.7, -74.0, false), 14 * 86400},
        {FWCMapImageCache::fileNameForCoordinates(40.7, -74.0, true), 30 * 86400},
        {FWCMapImageCache::fileNameForCoordinates(1.0, 2.0, false), 60},
        {QStringLiteral("stray.txt"), 60},
    };
    auto plant = [&] {
        for (const File& file : files) {
            const QString path = dir + u'/' + file.name;
            writeFile(path, "x");
            QFile handle(path);
            ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
            ASSERT_TRUE(handle.setFileTime(
                NS::Date(now - file.age).toQDateTime(), QFileDevice::FileModificationTime));
        }
    };
    auto remaining = [&] {
        QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    };

    struct Case {
        const char* what;
        QList<NS::Ref<FWCNetworkTrigger>> triggers;
        QStringList kept;
    };
    const Case cases[] = {
        {"no triggers", {}, {}},
        {"home, office and one without location",
         {home, office, nowhere},
         {files[0].name, files[1].name}},
        {"office only", {office}, {}},
        {"home only", {home}, {files[0].name, files[1].name}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plant();
        FWCMapImageCache::clearMapImagesForNetworkTriggers(c.triggers);
        QStringList kept = c.kept;
        kept.sort();
        EXPECT_EQ(remaining(), kept);
    }
}

} // namespace
