#include "FWCMapImageCache.h"

#include "FWCMapService.h"

#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/DispatchQueue.h"
#include "foundation/DurableFile.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QSet>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned char ScrambleKey[13] = {0x5a, 0xc3, 0x17, 0x8e, 0x21, 0xf4, 0x6b, 0x90,
                                           0x3d, 0xa7, 0x52, 0xe9, 0x04};
constexpr char PNGSignature[] = "\x89PNG\r\n\x1a\n";
// The last chunk of every complete PNG: length 0, "IEND", its CRC.
constexpr char PNGEnd[] = "\0\0\0\0IEND\xae\x42\x60\x82";

QString pathFor(const FWGeographicLocation* location, bool highResolution)
{
    if (!location)
        return {};
    const QString name =
        FWCMapImageCache::fileNameForCoordinates(location->latitude(), location->longitude(), highResolution);
    const QString directory = name.isEmpty() ? QString() : FWCMapImageCache::cacheDirectory();
    return directory.isEmpty() ? QString() : directory + u'/' + name;
}

QString hexCoordinate(double value)
{
    // Far beyond any coordinate, and where the conversion to an integer would be undefined.
    const double scaled = std::trunc(value * 100000.0);
    const auto number = quint64(qint64(std::clamp(scaled, -9.0e18, 9.0e18)));
    return QString::number(number, 16).toUpper().rightJustified(7, u'0');
}

// The file's bytes when it is a regular file of sensible size (not followed through a link) that this user
// owns and nobody else may read or change; nullopt when it cannot be used, an empty array when it is absent.
std::optional<QByteArray> readCacheFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? std::optional<QByteArray>(QByteArray()) : std::nullopt;
    struct stat info {};
    std::optional<QByteArray> result;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0
        && info.st_size <= FWCMapImageLoader::MaximumBodySize) {
        QByteArray data(qsizetype(info.st_size), Qt::Uninitialized);
        qsizetype done = 0;
        while (done < data.size()) {
            const ssize_t n = ::read(fd, data.data() + done, size_t(data.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        if (done == data.size())
            result = data;
    }
    ::close(fd);
    return result;
}

bool fileExists(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

void removeEntry(const QString& path) { ::unlink(QFile::encodeName(path).constData()); }

// Makes the folder when missing (0700) and answers whether it is a folder of this user's that nobody else
// may enter; a folder of ours with wider permissions is narrowed. A link, or a folder of another user, is
// refused: nothing is cached then.
bool isPrivateFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
    if (ok && (info.st_mode & 077) != 0)
        ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

} // namespace

QString FWCMapImageCache::cacheDirectory()
{
    QString identifier;
    if (NS::Ref<NS::Bundle> main = NS::Bundle::mainBundle())
        identifier = main->bundleIdentifier();
    if (identifier.isEmpty() || identifier.contains(u'/') || identifier.startsWith(u'.'))
        identifier = QStringLiteral("io.quorv.FerrowallConfiguration");
    // The user's own caches: the images name the places of the user's networks, for the user's eyes only.
    const QString caches = NS::Paths::expandTilde(QStringLiteral("~/Library/Caches"));
    QDir().mkpath(caches);
    const QString folder = caches + u'/' + identifier;
    const QString path = folder + QStringLiteral("/cmi");
    if (!isPrivateFolder(folder) || !isPrivateFolder(path)) {
        NS::Log(QStringLiteral("the map image cache %@ is not this user's alone; no map image is cached"), path);
        return {};
    }
    return path;
}

QString FWCMapImageCache::fileNameForCoordinates(double latitude, double longitude, bool highResolution)
{
    if (!std::isfinite(latitude) || !std::isfinite(longitude))
        return {};
    return hexCoordinate(latitude) + hexCoordinate(longitude) + (highResolution ? u'3' : u'7');
}

QByteArray FWCMapImageCache::scramble(const QByteArray& data)
{
    QByteArray result(data.size(), Qt::Uninitialized);
    const char* in = data.constData();
    char* out = result.data();
    for (qsizetype i = 0; i < data.size(); ++i)
        out[i] = char(in[i] ^ ScrambleKey[i % 13]);
    return result;
}

NS::Ref<NS::Image> FWCMapImageCache::imageFromData(const QByteArray& data, bool highResolution, bool pngOnly)
{
    if (data.isEmpty())
        return nullptr;
    if (pngOnly && (!data.startsWith(QByteArray(PNGSignature, 8)) || !data.endsWith(QByteArray(PNGEnd, 12))))
        return nullptr;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, pngOnly ? QByteArray("png") : QByteArray());
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > MaximumPixels || size.height() > MaximumPixels)
        return nullptr;
    QImage pixels;
    if (!reader.read(&pixels) || pixels.isNull())
        return nullptr;
    // A high-resolution image covers half its pixels in points.
    const double scale = highResolution ? 2.0 : 1.0;
    const NS::Size points{pixels.width() / scale, pixels.height() / scale};
    auto image = NS::make<NS::Image>(points);
    image->addRepresentation(NS::make<NS::BitmapImageRep>(pixels, points));
    return image;
}

NS::Ref<NS::Image> FWCMapImageCache::cachedMapImageForLocation(const FWGeographicLocation* location, bool highResolution)
{
    const QString path = pathFor(location, highResolution);
    if (path.isEmpty())
        return nullptr;
    const std::optional<QByteArray> data = readCacheFile(path);
    if (data && data->isEmpty() && !fileExists(path))
        return nullptr;
    NS::Ref<NS::Image> image = data ? imageFromData(scramble(*data), highResolution, true) : nullptr;
    if (!image)
        removeEntry(path); // never shown, fetched again
    return image;
}

bool FWCMapImageCache::storeCachedMapImage(const NS::Ref<NS::Image>& image, const FWGeographicLocation* location,
                                           bool highResolution)
{
    const QString path = image ? pathFor(location, highResolution) : QString();
    if (path.isEmpty())
        return false;
    if (fileExists(path))
        return true;
    const QByteArray png = image->PNGRepresentation();
    if (png.isEmpty())
        return false;
    // Private to the user, never through a link, and never over a file that appeared meanwhile.
    NS::DurableFile::Options options;
    options.existing = NS::DurableFile::Existing::Keep;
    options.mode = 0600;
    options.noFollow = true;
    QString why;
    if (NS::DurableFile::writeFile(path, scramble(png), options, &why))
        return true;
    NS::Log(QStringLiteral("could not cache a map image: %@"), why);
    return fileExists(path);
}

bool FWCMapImageCache::mapImageForLocation(const NS::Ref<FWGeographicLocation>& location, bool highResolution,
                                           Handler handler)
{
    if (!handler)
        return false;
    if (NS::Ref<NS::Image> image = cachedMapImageForLocation(location.get(), highResolution)) {
        handler(image, nullptr);
        return true;
    }
    const QUrl url = FWCStaticMapURLForLocation(location.get(), highResolution);
    if (!url.isValid()) {
        NS::DispatchQueue::main()->async([handler] {
            handler(nullptr, NS::Error::errorWithDomain(FWCMapImageCacheErrorDomain, 0));
        });
        return false;
    }
    FWCMapImageLoader::shared().load(url, FWCMapService().referer(),
                                     [location, highResolution, handler](const QByteArray& data,
                                                                         const NS::Ref<NS::Error>& error) {
                                         if (data.isEmpty()) {
                                             handler(nullptr, error ? error
                                                                    : NS::Error::errorWithDomain(
                                                                          FWCMapImageCacheErrorDomain, 0));
                                             return;
                                         }
                                         NS::Ref<NS::Image> image = imageFromData(data, highResolution, false);
                                         if (!image) {
                                             handler(nullptr, NS::Error::errorWithDomain(FWCMapImageCacheErrorDomain, 0));
                                             return;
                                         }
                                         storeCachedMapImage(image, location.get(), highResolution);
                                         handler(image, nullptr);
                                     });
    return false;
}

void FWCMapImageCache::clearMapImagesForNetworkTriggers(const QList<NS::Ref<FWCNetworkTrigger>>& triggers)
{
    QSet<QString> keep;
    for (const NS::Ref<FWCNetworkTrigger>& trigger : triggers) {
        const NS::Ref<FWGeographicLocation> location = trigger ? trigger->geographicLocation() : nullptr;
        if (!location)
            continue;
        for (bool highResolution : {false, true}) {
            const QString name = fileNameForCoordinates(location->latitude(), location->longitude(), highResolution);
            if (!name.isEmpty())
                keep.insert(name);
        }
    }
    const QString directory = cacheDirectory();
    if (directory.isEmpty())
        return;
    const double cutOff = NS::Clock::now() - MaximumAge;
    const QStringList entries =
        QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        const QString path = directory + u'/' + name;
        struct stat info {};
        const bool readable = ::lstat(QFile::encodeName(path).constData(), &info) == 0;
        const double modified =
            readable ? NS::Date::dateWithTimeIntervalSince1970(double(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9)
                           .timeIntervalSinceReferenceDate()
                     : 0.0;
        if (!readable || modified <= cutOff || !keep.contains(name))
            removeEntry(path);
    }
}
