#include "FWCNetworkMapPage.h"

#include "FWCMapService.h"

#include "QVDateFormatter.h"
#include "QVLocalizedString.h"

#include <QStringList>
#include <cmath>
#include <limits>

namespace {

constexpr char MarkerColor[] = "FF8C00";
// The service's word mark (65 x 19 points; the double-size variant for dense screens) is not ours to
// ship: a transparent image keeps the link's place.
constexpr char LogoImage[] =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

QString number(double value) { return QString::number(value, 'f', 6); }

QString libraryAddress(const QString& file)
{
    QString base = FWCMapService().serviceURL;
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + QStringLiteral("/mapbox.js/v0.6.7/") + file;
}

QString styleBlock()
{
    const QString logo = QString::fromLatin1(LogoImage);
    return QStringLiteral("<style>"
                          "body { margin: 0; padding: 0; background-color: #e8e8e8; } "
                          "#map { position: absolute; top: 0; bottom: 0; width: 100%; } "
                          ".marker-popup { border-radius: 8px; font-family: 'Lucida Grande', Arial; } "
                          ".mapbox-watermark { position: absolute; left: 5px; bottom: 5px; z-index: 99999; "
                          "display: block; width: 65px; height: 19px; text-indent: -9999px; overflow: hidden; "
                          "background-image: url(") +
           logo +
           QStringLiteral("); background-repeat: no-repeat; background-size: 65px 19px; } "
                          "@media all and (-Webkit-min-device-pixel-ratio: 1.5) { .mapbox-watermark { "
                          "background-image: url(") +
           logo + QStringLiteral("); } } "
                                 ".map-offline { position: absolute; top: 45%; width: 100%; margin: 0; text-align: center; "
                                 "font: 13px sans-serif; color: #555; }</style>");
}

// Without the service (no network, or the service down) the library never arrives and the map's script
// cannot run: the page then says so where the map would be, instead of staying an empty grey area.
QString mapOfflineScript()
{
    const QString text = QVLocalizedStringFromTable(QStringLiteral("Error Loading Map"), QStringLiteral("NetworksWindow"));
    return QStringLiteral("<script>if (typeof mapbox === 'undefined') document.addEventListener('DOMContentLoaded', "
                          "function () { var p = document.createElement('p'); p.className = 'map-offline'; "
                          "p.textContent = '%1'; document.getElementById('map').appendChild(p); });</script>")
        .arg(FWCNetworkMapPage::escapedJavaScriptString(text));
}

bool located(const FWCNetworkTrigger& trigger, double& latitude, double& longitude)
{
    const NS::Ref<FWGeographicLocation> location = trigger.geographicLocation();
    if (!location || !std::isfinite(location->latitude()) || !std::isfinite(location->longitude()))
        return false;
    latitude = location->latitude();
    longitude = location->longitude();
    return true;
}

} // namespace

QString FWCNetworkMapPage::escapedHTML(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&': result += QStringLiteral("&amp;"); break;
        case u'<': result += QStringLiteral("&lt;"); break;
        case u'>': result += QStringLiteral("&gt;"); break;
        case u'"': result += QStringLiteral("&quot;"); break;
        case u'\'': result += QStringLiteral("&#39;"); break;
        default: result += c;
        }
    }
    return result;
}

QString FWCNetworkMapPage::escapedJavaScriptString(const QString& text)
{
    QString result;
    result.reserve(text.size() + 8);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\': result += QStringLiteral("\\\\"); break;
        case u'\'': result += QStringLiteral("\\'"); break;
        case u'"': result += QStringLiteral("\\\""); break;
        case u'\n': result += QStringLiteral("\\n"); break;
        case u'\r': result += QStringLiteral("\\r"); break;
        case u'<': result += QStringLiteral("\\x3C"); break;
        case u'>': result += QStringLiteral("\\x3E"); break;
        default:
            // Other control characters, the two line separators JavaScript ends lines at, and lone halves of
            // surrogate pairs are written as code-unit escapes.
            if (u < 0x20 || u == 0x7f || u == 0x2028 || u == 0x2029 || c.isSurrogate())
                result += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
            else
                result += c;
        }
    }
    return result;
}

QString FWCNetworkMapPage::markerLabelHTML(const FWCNetworkTrigger& trigger)
{
    const QString customName = trigger.customName();
    if (!customName.isEmpty())
        return escapedHTML(customName);
    const NS::Ref<FWNetworkSignature> signature = trigger.networkSignature();
    const QString interfaceName = signature ? signature->interfaceName() : QString();
    const QString ssid = signature ? signature->wifiSSID() : QString();
    if (!ssid.isEmpty())
        return escapedHTML(interfaceName) + QStringLiteral(":&nbsp;") + escapedHTML(ssid);
    return escapedHTML(interfaceName);
}

QString FWCNetworkMapPage::htmlString(const QList<NS::Ref<FWCNetworkTrigger>>& triggers, bool controlsEnabled,
                                      bool highResolution)
{
    const FWCMapServiceSettings& service = FWCMapService();
    QStringList pieces;

    pieces << QStringLiteral("<html><head><link rel=\"stylesheet\" href=\"") + escapedHTML(libraryAddress(QStringLiteral("mapbox.css"))) + QStringLiteral("\" />") +
                  styleBlock() +
                  QStringLiteral("<script src=\"") + escapedHTML(libraryAddress(QStringLiteral("mapbox.js"))) + QStringLiteral("\"></script>") + mapOfflineScript() + QStringLiteral("</head><body>");

    const QString mapIdentifier = highResolution ? service.highResolutionMapIdentifier : service.mapIdentifier;
    const int tile = highResolution ? 128 : 256;
    pieces << QStringLiteral("<div id=\"map\"><a href=\"%1\" class=\"mapbox-watermark\">MapBox</a></div><script>"
                             "var map = mapbox.map('map'); map.addLayer(mapbox.layer().id('%2')); "
                             "var markerLayer = mapbox.markers.layer(); mapbox.markers.interaction(markerLayer); "
                             "map.addLayer(markerLayer); map.tileSize = { x: %3, y: %3 };")
                  .arg(escapedHTML(service.attributionURL), escapedJavaScriptString(mapIdentifier),
                       QString::number(tile));

    QVDateFormatter formatter;
    formatter.setDateStyle(QVDateFormatter::MediumStyle);
    formatter.setTimeStyle(QVDateFormatter::ShortStyle);
    formatter.setDoesRelativeDateFormatting(true);

    double minLatitude = std::numeric_limits<double>::infinity(), minLongitude = minLatitude;
    double maxLatitude = -minLatitude, maxLongitude = -minLatitude;
    QStringList markers;
    for (const NS::Ref<FWCNetworkTrigger>& trigger : triggers) {
        double latitude = 0, longitude = 0;
        if (!trigger || !located(*trigger, latitude, longitude))
            continue;
        minLatitude = std::min(minLatitude, latitude);
        maxLatitude = std::max(maxLatitude, latitude);
        minLongitude = std::min(minLongitude, longitude);
        maxLongitude = std::max(maxLongitude, longitude);
        const QString title = QStringLiteral("<b>") + markerLabelHTML(*trigger) + QStringLiteral("</b>");
        const QVariant lastTriggered = trigger->lastTriggered();
        const QString description = lastTriggered.canConvert<NS::Date>() && lastTriggered.isValid()
                                        ? escapedHTML(formatter.stringFromDate(lastTriggered.value<NS::Date>()))
                                        : QString();
        markers << QStringLiteral("markerLayer.add_feature({geometry: {coordinates: [%1, %2]}, properties: "
                                  "{'marker-color': '#%3', 'marker-symbol': 'star-stroked', 'marker-size':'%4', "
                                  "title: '%5', description: '%6'}});")
                       .arg(number(longitude), number(latitude), QLatin1String(MarkerColor),
                            controlsEnabled ? QStringLiteral("medium") : QStringLiteral("small"),
                            escapedJavaScriptString(title), escapedJavaScriptString(description));
    }
    if (!markers.isEmpty())
        pieces << markers.join(u' ');
    if (!std::isfinite(minLatitude))
        minLatitude = minLongitude = maxLatitude = maxLongitude = -999;
    pieces << QStringLiteral("map.setExtent(new MM.Extent(%1, %2, %3, %4));")
                      .arg(number(minLatitude), number(minLongitude), number(maxLatitude), number(maxLongitude)) +
                  (controlsEnabled ? QStringLiteral("map.ui.zoomer.add();") : QString());
    pieces << QStringLiteral("</script></body></html>");
    return pieces.join(u' ');
}
