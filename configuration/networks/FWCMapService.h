#pragma once
// The outside map service: static map images of one location, and the script library and tiles of the
// interactive map page.
//
// Its addresses are settings (the programs' settings file; see FWProgramSettings.h), never built from data:
//   MapStaticImageURLTemplate   the static image's address with the placeholders {latitude}, {longitude},
//                               {zoom}, {width}, {height}, {scale} (1 or 2), {marker}, {color} and {map}
//   MapServiceURL               the service's address for the page's script library and stylesheet
//   MapIdentifier, MapIdentifierHighResolution   the tile sets of the page (normal, high resolution)
//   MapWebAddress               the app's own web address: the page's base address, and with a trailing "/"
//                               the Referer of every request to the service
//   MapAttributionURL           the service's attribution page
// Every address must be http or https; a setting that is not keeps its default.
//
// Every static image goes through one loader. The shared loader fetches with Qt Network on the main thread
// and hands the body (or an error) back on the main thread; tests may put another loader in its place.

#include "FWGeographicLocation.h"

#include "foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

struct FWCMapServiceSettings {
    QString staticImageURLTemplate;
    QString serviceURL;
    QString mapIdentifier;
    QString highResolutionMapIdentifier;
    QString webAddress;
    QString attributionURL;

    // The Referer value: the web address with a trailing "/".
    QByteArray referer() const;
};

// The settings in force: the settings file's values over the defaults (read once), or those of the tests.
const FWCMapServiceSettings& FWCMapService();
void FWCSetMapServiceSettingsForTesting(const FWCMapServiceSettings* settings); // nil: back to the file's
FWCMapServiceSettings FWCMapServiceDefaultSettings();

// The static image of a location: 320 x 320 pixels at zoom 16, or in high resolution 640 x 640 at zoom 17
// (scale 2), with a star marker in the map colour at the location. An invalid URL for a location whose
// coordinates are not finite numbers.
QUrl FWCStaticMapURLForLocation(const FWGeographicLocation* location, bool highResolution);
QUrl FWCStaticMapURLForCoordinates(double latitude, double longitude, bool highResolution);

class FWCMapImageLoader {
public:
    // The response body (empty with an error), delivered on the main thread, never before load returns.
    using Completion = std::function<void(const QByteArray& data, const NS::Ref<NS::Error>& error)>;
    // The largest body the loader accepts; a longer one fails.
    static constexpr qint64 MaximumBodySize = 8 * 1024 * 1024;

    virtual ~FWCMapImageLoader() = default;
    // GET url with the header Referer: referer.
    virtual void load(const QUrl& url, const QByteArray& referer, Completion completion) = 0;

    static FWCMapImageLoader& shared();
    static void setShared(std::shared_ptr<FWCMapImageLoader> loader); // nil: the Qt Network loader
};
