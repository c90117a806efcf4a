// The app's pages in the real web engine (offscreen): the welcome page's script bridge in both directions,
// driven from the page's own script; what the page may load and where it may go; the network map against a
// loopback map service, with hostile network names and without the service; the engine's view laid over its
// place in a window; a killed renderer, and the renderer of a page that is gone.

#include "FWCMapService.h"
#include "FWCNetworkMapView.h"
#include "FWCNetworkTrigger.h"
#include "FWCTestTexts.h"
#include "FWCTestTriggers.h"
#include "FWCWebEnginePage.h"
#include "FWCWelcomeWindowController.h"
#include "QVLocalizedString.h"

#include "testsupport/LoopbackHTTPServer.h"
#include "testsupport/RunUntil.h"

#include "appkit/Application.h"
#include "appkit/HostedWidgetView.h"
#include "appkit/Window.h"
#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QDir>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <cmath>
#include <csignal>

namespace {

using fwtest::runUntil;

// Script evaluated in the page, its result waited for.
QVariant evaluate(FWCWebEnginePage& page, const QString& script)
{
    bool done = false;
    QVariant result;
    page.evaluateScript(script, [&](const QVariant& r) { result = r, done = true; });
    EXPECT_TRUE(runUntil([&] { return done; })) << script.toStdString();
    return result;
}

bool loaded(FWCWebEnginePage& page)
{
    bool ok = false;
    return runUntil([&] { return page.loadFinished(&ok); }) && ok;
}

// The app's side of the welcome page's bridge, as a test sees it: the language it answers, the addresses it
// was asked to open.
class WelcomeObject : public FWCWebScriptObject {
public:
    QStringList scriptMethodNames() const override
    {
        return {QStringLiteral("openWebURLInDefaultBrowser"), QStringLiteral("currentUsedLocalization")};
    }
    bool callScriptMethod(const QString& name, const QVariantList& arguments, QVariant* result) override
    {
        calls << name;
        if (name == u"openWebURLInDefaultBrowser" && arguments.size() == 1) {
            opened << arguments.first().toString();
            return true;
        }
        if (name == u"currentUsedLocalization" && arguments.isEmpty()) {
            *result = language;
            return true;
        }
        return false;
    }
    QString language = QStringLiteral("de");
    QStringList calls;
    QStringList opened;
};

QString welcomePagePath() { return QStringLiteral(FWC_SOURCE_RESOURCES "/Welcome/Welcome.html"); }

class WebEnginePageTest : public fwctest::TextsFixture {
protected:
    void SetUp() override
    {
        fwctest::TextsFixture::SetUp();
        NS::Application::sharedApplication();
        FWCUseWebEngine();
    }
    void TearDown() override
    {
        FWCSetWebPageFactory({});
        FWCSetMapServiceSettingsForTesting(nullptr);
        fwctest::TextsFixture::TearDown();
    }

    // The shipped welcome page, loaded as the welcome window loads it.
    void loadWelcome(FWCWebEnginePage& page, const std::shared_ptr<WelcomeObject>& object)
    {
        QFile file(welcomePagePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        page.setScriptObject(QStringLiteral("WelcomeController"), object);
        page.setScrollingEnabled(false);
        page.setDragSourceEnabled(false);
        page.loadHTMLString(QString::fromUtf8(file.readAll()), QUrl::fromLocalFile(welcomePagePath()));
        ASSERT_TRUE(loaded(page));
    }
};

TEST_F(WebEnginePageTest, WelcomePageReachesTheAppAndTheAppReachesThePage)
{
    FWCWebEnginePage page;
    auto object = std::make_shared<WelcomeObject>();
    loadWelcome(page, object);

    // The page sees exactly the object's methods under the name the app gave it.
    EXPECT_EQ(evaluate(page, QStringLiteral("Object.keys(window.WelcomeController).sort().join(',')")).toString(),
              QStringLiteral("currentUsedLocalization,openWebURLInDefaultBrowser"));

    // The page asks for the language at its start and shows the German section with the answer.
    ASSERT_TRUE(runUntil([&] {
        return evaluate(page, QStringLiteral("(document.querySelector('section.current') || {}).lang || ''")).toString() ==
               u"de";
    }));
    EXPECT_TRUE(object->calls.contains(QStringLiteral("currentUsedLocalization")));

    // A click on the page's button goes to the app, which opens the address outside; the page stays.
    evaluate(page, QStringLiteral("document.querySelector('section.current a.button').click(); true"));
    ASSERT_TRUE(runUntil([&] { return !object->opened.isEmpty(); }));
    EXPECT_EQ(object->opened.first(), QStringLiteral("https://www.quorv.io/ferrowall/help-de.html"));
    EXPECT_EQ(evaluate(page, QStringLiteral("document.title")).toString(), QStringLiteral("Welcome to Ferrowall"));

    // The app's call reaches the page's function: the hover marks are reset.
    evaluate(page, QStringLiteral("document.querySelector('section.current a').classList.add('hover'); true"));
    page.evaluateScript(QStringLiteral("resetHoverStatusAfterBecomingKeyWindow()"));
    EXPECT_TRUE(runUntil([&] { return evaluate(page, QStringLiteral("document.querySelectorAll('.hover').length")).toInt() == 0; }));

    // A call the object does not publish, or refuses, answers nothing and does nothing.
    evaluate(page, QStringLiteral("window.WelcomeController.openWebURLInDefaultBrowser(1, 2); true"));
    EXPECT_EQ(object->opened.size(), 1);
}

TEST_F(WebEnginePageTest, PageNeitherNavigatesAwayNorLoadsFromOtherPlaces)
{
    fwtest::LoopbackHTTPServer elsewhere;
    elsewhere.add(QStringLiteral("/x"), "<html><title>elsewhere</title></html>", "text/html");
    FWCWebEnginePage page;
    QList<QUrl> clicked;
    page.setLinkActivationHandler([&](const QUrl& url) { clicked << url; });
    const QString address = elsewhere.address() + QStringLiteral("/x");
    page.loadHTMLString(QStringLiteral("<html><head><title>own</title></head><body><a id=l href='%1'>x</a>"
                                       "<img src='%1'><iframe src='%1'></iframe></body></html>")
                            .arg(address),
                        QUrl(QStringLiteral("https://app.ferrowall.test/")));
    ASSERT_TRUE(loaded(page));

    // A link the user clicks goes to the handler, not into the page.
    evaluate(page, QStringLiteral("document.getElementById('l').click(); true"));
    ASSERT_TRUE(runUntil([&] { return !clicked.isEmpty(); }));
    EXPECT_EQ(clicked.first(), QUrl(address));

    // Script cannot take the page elsewhere, nor fetch from an origin the app did not allow.
    evaluate(page, QStringLiteral("location.href = '%1'; true").arg(address));
    evaluate(page, QStringLiteral("fetch('%1').catch(function () {}); true").arg(address));
    // Whatever the engine does next happens before a script evaluated after it answers.
    evaluate(page, QStringLiteral("1"));
    EXPECT_EQ(evaluate(page, QStringLiteral("document.title")).toString(), QStringLiteral("own"));
    EXPECT_TRUE(elsewhere.paths.isEmpty()) << elsewhere.paths.join(u' ').toStdString();

    // Files outside the page's own folder are not the page's either.
    FWCWebEnginePage filePage;
    filePage.loadHTMLString(QStringLiteral("<html><body><script>var ok = 'none';"
                                           "fetch('file:///etc/hostname').then(function () { ok = 'read'; },"
                                           " function () { ok = 'refused'; });</script></body></html>"),
                            QUrl::fromLocalFile(welcomePagePath()));
    ASSERT_TRUE(loaded(filePage));
    ASSERT_TRUE(runUntil([&] { return evaluate(filePage, QStringLiteral("ok")).toString() != u"none"; }));
    EXPECT_EQ(evaluate(filePage, QStringLiteral("ok")).toString(), QStringLiteral("refused"));
}

using fwctest::locatedTrigger;

// The map library as far as the page uses it; it records the markers the page adds.
const QByteArray kMapLibrary = R"JS(
window.features = [];
var MM = { Extent: function (a, b, c, d) { this.box = [a, b, c, d]; } };
var mapbox = {
  map: function () { return { addLayer: function () {}, setExtent: function (e) { window.extent = e.box; },
                              ui: { zoomer: { add: function () {} } } }; },
  layer: function () { return { id: function () { return this; } }; },
  markers: { layer: function () { return { add_feature: function (f) { window.features.push(f); } }; },
             interaction: function () {} }
};
)JS";

TEST_F(WebEnginePageTest, MapShowsTheTriggersFromTheServiceAndSaysWhenTheServiceIsMissing)
{
    fwtest::LoopbackHTTPServer service;
    service.add(QStringLiteral("/mapbox.js/v0.6.7/mapbox.js"), kMapLibrary, "application/javascript");
    service.add(QStringLiteral("/mapbox.js/v0.6.7/mapbox.css"), "body { }", "text/css");
    FWCMapServiceSettings settings = FWCMapServiceDefaultSettings();
    settings.serviceURL = service.address();
    // Plain http like the loopback service: the engine sends no https page's Referer to an http address.
    settings.webAddress = QStringLiteral("http://app.ferrowall.test");
    FWCSetMapServiceSettingsForTesting(&settings);

    const QString hostile = QStringLiteral("</script><script>window.pwned = 1</script>'\"\\");
    auto map = NS::make<FWCNetworkMapView>(NS::Rect{{0, 0}, {400, 300}});
    map->setNetworkTriggers({locatedTrigger(QStringLiteral("Vienna"), 48.2, 16.37),
                             locatedTrigger(QStringLiteral("Nowhere"), std::nan(""), 0),
                             locatedTrigger(hostile, 40.7, -74.0)});
    map->updateMap();
    auto& page = static_cast<FWCWebEnginePage&>(*map->webPage());
    ASSERT_TRUE(loaded(page));
    ASSERT_TRUE(runUntil([&] { return evaluate(page, QStringLiteral("(window.features || []).length")).toInt() == 2; }));

    // The markers in the triggers' order, a hostile name shown as text without running anything.
    EXPECT_EQ(evaluate(page, QStringLiteral("features[0].properties.title")).toString(), QStringLiteral("<b>Vienna</b>"));
    const QString title = evaluate(page, QStringLiteral("features[1].properties.title")).toString();
    const QString shown = evaluate(page, QStringLiteral("var d = document.createElement('div'); d.innerHTML = "
                                                        "features[1].properties.title; d.textContent"))
                              .toString();
    EXPECT_EQ(shown, hostile) << title.toStdString();
    EXPECT_EQ(evaluate(page, QStringLiteral("typeof window.pwned")).toString(), QStringLiteral("undefined"));
    EXPECT_EQ(evaluate(page, QStringLiteral("document.querySelectorAll('.map-offline').length")).toInt(), 0);

    // Every request went to the service, with the app's Referer.
    ASSERT_FALSE(service.paths.isEmpty());
    for (const QString& referer : service.referers)
        EXPECT_EQ(referer, QStringLiteral("http://app.ferrowall.test/"));

    // Without the service the page says the map could not be loaded.
    settings.serviceURL = QStringLiteral("http://127.0.0.1:9");
    FWCSetMapServiceSettingsForTesting(&settings);
    auto offline = NS::make<FWCNetworkMapView>(NS::Rect{{0, 0}, {400, 300}});
    offline->setNetworkTriggers({locatedTrigger(QStringLiteral("Vienna"), 48.2, 16.37)});
    offline->updateMap();
    auto& offlinePage = static_cast<FWCWebEnginePage&>(*offline->webPage());
    ASSERT_TRUE(runUntil([&] { return offlinePage.loadFinished(); }));
    ASSERT_TRUE(runUntil([&] {
        return evaluate(offlinePage, QStringLiteral("(document.querySelector('.map-offline') || {}).textContent || ''"))
                   .toString() == QVLocalizedStringFromTable(QStringLiteral("Error Loading Map"), QStringLiteral("NetworksWindow"));
    }));
}

TEST_F(WebEnginePageTest, EngineViewLiesOverItsPlaceInTheWindow)
{
    auto window = NS::make<NS::Window>(NS::Rect{{200, 200}, {500, 400}}, NS::WindowStyleMaskTitled);
    FWCWebEnginePage page;
    auto view = page.view();
    view->setFrame(NS::Rect{{10, 20}, {300, 200}});
    window->contentView()->addSubview(view);
    window->orderFront(nullptr);
    window->display();
    QWebEngineView* engine = page.engineView();
    ASSERT_TRUE(engine);
    ASSERT_TRUE(window->qtWidget());
    EXPECT_EQ(engine->parentWidget(), window->qtWidget());
    EXPECT_TRUE(engine->isVisible());
    // The view's frame, measured from the bottom of the content, is the widget's from the top of the window.
    const NS::Rect base = view->convertRectToView(view->bounds(), nullptr);
    EXPECT_EQ(engine->geometry(), QRect(10, int(window->frame().size.height - base.origin.y - 200), 300, 200));

    // A page in the key window takes the keyboard focus; the accessibility layer is asked about the
    // engine's own items on the way, which are none of ours.
    window->makeKeyWindow();
    page.loadHTMLString(QStringLiteral("<html><body><input id=f autofocus></body></html>"),
                        QUrl(QStringLiteral("https://app.ferrowall.test/")));
    ASSERT_TRUE(loaded(page));
    engine->setFocus();
    EXPECT_TRUE(runUntil([&] { return QApplication::focusWidget() && engine->isAncestorOf(QApplication::focusWidget()); }));

    view->setHidden(true);
    EXPECT_FALSE(engine->isVisible());
    view->setHidden(false);
    EXPECT_TRUE(engine->isVisible());
    view->removeFromSuperview();
    EXPECT_FALSE(engine->isVisible());
    window->orderOut(nullptr);
}

TEST_F(WebEnginePageTest, WelcomeWindowShowsItsPageInTheEngine)
{
    // The app's bundle with its shipped page.
    QTemporaryDir bundle;
    ASSERT_TRUE(QDir().mkpath(bundle.path() + QStringLiteral("/Welcome")));
    ASSERT_TRUE(QFile::copy(welcomePagePath(), bundle.path() + QStringLiteral("/Welcome/Welcome.html")));
    NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(bundle.path()));
    NS::Clock::useVirtualTime(100);

    auto controller = NS::make<FWCWelcomeWindowController>();
    controller->showWindow(nullptr);
    auto& page = static_cast<FWCWebEnginePage&>(*controller->webPage());
    ASSERT_TRUE(loaded(page));
    // The page asked the app for its language and shows that section; after the fade the page is on screen.
    ASSERT_TRUE(runUntil([&] {
        return evaluate(page, QStringLiteral("(document.querySelector('section.current') || {}).lang || ''")).toString() ==
               u"en";
    }));
    NS::Clock::advance(1.0);
    ASSERT_TRUE(runUntil([&] { return page.engineView()->isVisible(); }));
    EXPECT_EQ(page.engineView()->parentWidget(), controller->window()->qtWidget());
    EXPECT_EQ(page.engineView()->width(), int(controller->window()->contentView()->frame().size.width));
    controller->window()->orderOut(nullptr);
    NS::Clock::useRealTime();
}

bool processExists(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// A renderer that dies (killed here, as a crash or the system's memory killer would end it) does not leave the
// page blank: the page is loaded again in a new renderer, with its bridge to the app.
TEST_F(WebEnginePageTest, APageWhoseRendererIsKilledIsLoadedAgain)
{
    FWCWebEnginePage page;
    auto object = std::make_shared<WelcomeObject>();
    loadWelcome(page, object);
    const qint64 renderer = page.engineView()->page()->renderProcessPid();
    ASSERT_TRUE(processExists(renderer));
    ASSERT_EQ(::kill(pid_t(renderer), SIGKILL), 0);

    ASSERT_TRUE(runUntil([&] { return page.renderersLost() == 1; }));
    bool ok = false;
    ASSERT_TRUE(runUntil([&] { return page.loadFinished(&ok); }));
    EXPECT_TRUE(ok);
    EXPECT_NE(page.engineView()->page()->renderProcessPid(), renderer);
    // The page is back, and so is its bridge: it asks the app for its language again and shows that section.
    ASSERT_TRUE(runUntil([&] {
        return evaluate(page, QStringLiteral("(document.querySelector('section.current') || {}).lang || ''")).toString() ==
               u"de";
    }));
    EXPECT_EQ(evaluate(page, QStringLiteral("typeof window.WelcomeController.openWebURLInDefaultBrowser")).toString(),
              QStringLiteral("function"));
}

// Nothing of a page stays with the engine once the page is gone (its window closed): its renderer ends. A map
// that was never asked to show starts no page at all.
TEST_F(WebEnginePageTest, APageThatGoesEndsItsRendererAndAnUnshownMapStartsNone)
{
    auto map = NS::make<FWCNetworkMapView>(NS::Rect{{0, 0}, {400, 300}});
    EXPECT_EQ(map->webPage(), nullptr);

    auto page = std::make_unique<FWCWebEnginePage>();
    auto object = std::make_shared<WelcomeObject>();
    loadWelcome(*page, object);
    const qint64 renderer = page->engineView()->page()->renderProcessPid();
    ASSERT_TRUE(processExists(renderer));
    page.reset();
    EXPECT_TRUE(runUntil([&] { return !processExists(renderer); })) << "the renderer of a page that is gone still runs";
}

} // namespace
