// The configuration app's web pages: the welcome window as the app shows it at first start, and the network
// map of two located networks, once with a map service (a stand-in on loopback that draws the markers on a
// plain grid) and once without any, as on a machine offline.

#include "Screenshots.h"

#include "FWCMapService.h"
#include "FWCNetworkMapView.h"
#include "FWCTestTriggers.h"
#include "FWCWebEnginePage.h"
#include "FWCWelcomeWindowController.h"

#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "testsupport/LoopbackHTTPServer.h"

#include <QCoreApplication>

namespace screenshots {
namespace {

// A stand-in for the map library: the markers as stars on a grid, placed within the page's extent.
const QByteArray kStandInLibrary = R"JS(
var MM = { Extent: function (a, b, c, d) { this.box = [a, b, c, d]; } };
var mapbox = (function () {
  var features = [];
  function draw(box) {
    var el = document.getElementById('map');
    el.style.background = 'repeating-linear-gradient(0deg, #dfe6d8 0 39px, #c9d2c0 39px 40px),'
      + 'repeating-linear-gradient(90deg, #dfe6d8 0 39px, #c9d2c0 39px 40px)';
    el.style.backgroundBlendMode = 'multiply';
    var pad = 0.03, w = el.clientWidth, h = el.clientHeight;
    var lat0 = box[0] - pad, lon0 = box[1] - pad, lat1 = box[2] + pad, lon1 = box[3] + pad;
    features.forEach(function (f) {
      var lon = f.geometry.coordinates[0], lat = f.geometry.coordinates[1];
      var m = document.createElement('div');
      m.style.cssText = 'position:absolute;font:13px sans-serif;color:#333;white-space:nowrap';
      m.style.left = ((lon - lon0) / (lon1 - lon0) * w - 8) + 'px';
      m.style.top = ((lat1 - lat) / (lat1 - lat0) * h - 10) + 'px';
      m.innerHTML = '<span style="color:' + f.properties['marker-color'] + ';font-size:20px">\u2605</span> '
        + f.properties.title;
      el.appendChild(m);
    });
  }
  return {
    map: function () { return { addLayer: function () {}, setExtent: function (e) { draw(e.box); },
                                ui: { zoomer: { add: function () {} } } }; },
    layer: function () { return { id: function () { return this; } }; },
    markers: { layer: function () { return { add_feature: function (f) { features.push(f); } }; },
               interaction: function () {} }
  };
})();
)JS";

bool showMap(const QString& name, const QList<NS::Ref<FWCNetworkTrigger>>& triggers)
{
    auto window = NS::make<NS::Window>(NS::Rect{{200, 200}, {560, 360}}, NS::WindowStyleMaskTitled | NS::WindowStyleMaskClosable);
    window->setTitle(QStringLiteral("Networks"));
    auto map = NS::make<FWCNetworkMapView>(window->contentView()->bounds());
    map->setControlsEnabled(true);
    window->contentView()->addSubview(map);
    window->orderFront(nullptr);
    map->setNetworkTriggers(triggers);
    map->updateMap();
    auto& page = static_cast<FWCWebEnginePage&>(*map->webPage());
    if (!runUntil([&] { return page.loadFinished(); })) {
        std::fprintf(stderr, "screenshots: the map page did not load\n");
        return false;
    }
    settle(1.0);
    const bool saved = save(*window, name);
    window->orderOut(nullptr);
    return saved;
}

} // namespace

bool configurationPages()
{
    NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(QStringLiteral(FW_CONFIGURATION_BUNDLE)));
    FWCUseWebEngine();
    bool ok = true;

    // The welcome window, faded in.
    {
        NS::Clock::useVirtualTime(1000);
        auto controller = NS::make<FWCWelcomeWindowController>();
        controller->showWindow(nullptr);
        auto& page = static_cast<FWCWebEnginePage&>(*controller->webPage());
        ok = runUntil([&] { return page.loadFinished(); }) && ok;
        NS::Clock::advance(1.0);
        settle(1.0);
        ok = save(*controller->window(), QStringLiteral("configuration-welcome")) && ok;
        controller->window()->orderOut(nullptr);
        NS::Clock::useRealTime();
    }

    const QList<NS::Ref<FWCNetworkTrigger>> triggers{
        fwctest::locatedTrigger(QStringLiteral("Office"), 48.2082, 16.3738, QStringLiteral("Wi-Fi"), QStringLiteral("quorv-office")),
        fwctest::locatedTrigger(QString(), 48.1900, 16.3000, QStringLiteral("Wi-Fi"), QStringLiteral("Home <5G>"))};

    // The map with a map service: a stand-in on loopback.
    {
        fwtest::LoopbackHTTPServer service;
        service.add(QStringLiteral("/mapbox.js/v0.6.7/mapbox.js"), kStandInLibrary, "application/javascript");
        service.add(QStringLiteral("/mapbox.js/v0.6.7/mapbox.css"), "", "text/css");
        FWCMapServiceSettings settings = FWCMapServiceDefaultSettings();
        settings.serviceURL = service.address();
        settings.webAddress = QStringLiteral("http://app.ferrowall.test");
        FWCSetMapServiceSettingsForTesting(&settings);
        ok = showMap(QStringLiteral("configuration-network-map"), triggers) && ok;
    }
    // Without a service: nothing answers at its address.
    {
        FWCMapServiceSettings settings = FWCMapServiceDefaultSettings();
        settings.serviceURL = QStringLiteral("http://127.0.0.1:9");
        FWCSetMapServiceSettingsForTesting(&settings);
        ok = showMap(QStringLiteral("configuration-network-map-offline"), triggers) && ok;
    }
    FWCSetMapServiceSettingsForTesting(nullptr);
    return ok;
}

} // namespace screenshots
