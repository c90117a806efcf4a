#pragma once
// Static map images of network locations, downloaded from the map service (FWCMapService.h) and kept on
// disk in the user's own cache folder, one file per location and resolution. The file names tell where the
// user's networks are, so the folder is the user's alone (0700, in the user's home) and every file is
// written 0600; a file is read only when the user owns it and nobody else may read or change it.
//
// A file holds PNG data, scrambled with a fixed key so that the folder does not read as a plain image
// collection. Only a well-formed PNG of a sensible size is ever shown: a file that does not unscramble to
// one (damaged, truncated, written by someone else, another user's file) or that is no regular file is
// deleted when read, and the image is fetched again. Locations closer than a hundred-thousandth of a degree
// share a file.
//
// Pruning keeps exactly the images, younger than 14 days, of the given triggers' current locations; a file
// is written once, so its modification time is its age. Everything runs on the main thread; a download's
// completion arrives on the main thread too.

#include "FWCNetworkTrigger.h"
#include "FWGeographicLocation.h"

#include "appkit/Image.h"
#include "foundation/Error.h"

#include <QList>
#include <functional>

inline const QString FWCMapImageCacheErrorDomain = QStringLiteral("FWCMapImageCacheErrorDomain");

class FWCMapImageCache {
public:
    using Handler = std::function<void(const NS::Ref<NS::Image>& image, const NS::Ref<NS::Error>& error)>;

    static constexpr double MaximumAge = 1209600.0; // 14 days
    static constexpr int MaximumPixels = 2048;       // a larger image is refused

    // ~/Library/Caches/<the main bundle's identifier>/cmi, made (0700) when missing; empty when that folder
    // is not the user's alone (a link, another user's folder): nothing is cached then.
    static QString cacheDirectory();
    // "%07lX%07lX" of latitude and longitude times 100000 (truncated; negative values as 64-bit two's
    // complement), then "3" for high resolution or "7"; empty for coordinates that are not finite.
    static QString fileNameForCoordinates(double latitude, double longitude, bool highResolution);
    // The transform that scrambles and unscrambles.
    static QByteArray scramble(const QByteArray& data);

    // The cached image (a high-resolution one at half its pixel size in points), nil when there is none. A
    // file that holds no acceptable image is deleted.
    static NS::Ref<NS::Image> cachedMapImageForLocation(const FWGeographicLocation* location, bool highResolution);
    // Writes the image as scrambled PNG unless the file exists; true when the file exists afterwards.
    static bool storeCachedMapImage(const NS::Ref<NS::Image>& image, const FWGeographicLocation* location,
                                    bool highResolution);
    // A cached image is handed to the handler at once (true); otherwise the image is downloaded and handed
    // over later (false): a decoded body is cached, a body that is no image gives the error
    // (FWCMapImageCacheErrorDomain, 0), a failed download the loader's error. No handler: false, nothing done.
    static bool mapImageForLocation(const NS::Ref<FWGeographicLocation>& location, bool highResolution,
                                    Handler handler);
    // Deletes every file but the young images of the triggers' locations.
    static void clearMapImagesForNetworkTriggers(const QList<NS::Ref<FWCNetworkTrigger>>& triggers);

    // An acceptable image from data: decodable, at most MaximumPixels each way; PNG only when pngOnly.
    static NS::Ref<NS::Image> imageFromData(const QByteArray& data, bool highResolution, bool pngOnly);
};
