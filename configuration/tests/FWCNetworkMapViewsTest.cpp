// The drawing side of the network maps: the interactive map view (built lazily, shown on the web page seam,
// never navigating away, sending the app's Referer), the static map view (rounded bottom corners that follow
// its size, a border kept until the size or backing scale changes, half-point rings on a high-resolution
// display) and the overlay label with its info button.
#include "FWCMapImageOverlay.h"
#include "FWCMapService.h"
#include "FWCNetworkMapView.h"
#include "FWCNetworkTriggerMapView.h"
#include "FWCRecordingWebPage.h"
#include "FWCTestTriggers.h"

#include "testsupport/ReferenceImage.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

class NetworkMapViews : public ::testing::Test {
protected:
    static void SetUpTestSuite() { NS::Application::sharedApplication(); }
    void SetUp() override
    {
        settings = FWCMapServiceDefaultSettings();
        settings.webAddress = QStringLiteral("https://app.example");
        settings.mapIdentifier = QStringLiteral("example.normal");
        settings.highResolutionMapIdentifier = QStringLiteral("example.retina");
        FWCSetMapServiceSettingsForTesting(&settings);
        FWCSetWebPageFactory([this] {
            auto page = std::make_shared<FWCRecordingWebPage>();
            pages.push_back(page);
            return page;
        });
    }
    void TearDown() override
    {
        FWCSetWebPageFactory({});
        FWCSetMapServiceSettingsForTesting(nullptr);
    }

    FWCMapServiceSettings settings;
    std::vector<std::shared_ptr<FWCRecordingWebPage>> pages;
};

TEST_F(NetworkMapViews, TheWebMapIsBuiltOnlyWhenShownAndEveryChangeDropsIt)
{
    auto map = NS::make<FWCNetworkMapView>(NS::Rect{{0, 0}, {400, 300}});
    map->setNetworkTriggers({fwctest::locatedTrigger(QStringLiteral("Home"), 48.2, 16.37), fwctest::locatedTrigger(QStringLiteral("Nowhere"), std::nan(""), 0)});
    EXPECT_TRUE(pages.empty()) << "no engine page before the map is shown";
    EXPECT_EQ(map->webPage(), nullptr);
    map->updateMap();
    ASSERT_EQ(pages.size(), 1u);
    auto& page = *pages.front();
    EXPECT_FALSE(page.scrollingEnabled);
    EXPECT_FALSE(page.contextMenuEnabled);
    ASSERT_EQ(page.loads, 1);
    EXPECT_EQ(page.loadedBaseURL, QUrl(QStringLiteral("https://app.example")));
    EXPECT_TRUE(page.loadedHTML.contains(QStringLiteral("'marker-size':'small'")));
    EXPECT_FALSE(page.loadedHTML.contains(QStringLiteral("Nowhere"))) << "a trigger without location has no marker";
    EXPECT_EQ(page.loadedHTML.count(QStringLiteral("markerLayer.add_feature")), 1);

    // Every update loads again; only a change builds the page anew.
    const QString first = map->htmlString();
    map->updateMap();
    EXPECT_EQ(page.loads, 2);
    EXPECT_EQ(map->htmlString(), first);
    map->setControlsEnabled(true);
    EXPECT_TRUE(map->htmlString().isEmpty());
    map->updateMap();
    EXPECT_TRUE(page.loadedHTML.contains(QStringLiteral("'marker-size':'medium'")));
    EXPECT_TRUE(page.loadedHTML.contains(QStringLiteral("map.ui.zoomer.add();")));
    map->setDrawsBorder(true);
    EXPECT_TRUE(map->htmlString().isEmpty()) << "the border drops the page too";
    map->updateMap();
    const QString again = map->htmlString();
    map->setDrawsBorder(true);
    EXPECT_EQ(map->htmlString(), again) << "setting the same value keeps the page";
}

TEST_F(NetworkMapViews, TheWebMapFollowsTheBackingScaleOfItsWindow)
{
    auto window = NS::make<NS::Window>(NS::Rect{{0, 0}, {400, 300}}, NS::WindowStyleMaskTitled);
    auto map = NS::make<FWCNetworkMapView>(window->contentView()->bounds());
    window->contentView()->addSubview(map);
    map->setNetworkTriggers({fwctest::locatedTrigger(QStringLiteral("Home"), 48.2, 16.37)});
    window->setBackingScaleFactorForTesting(1.0);
    map->updateMap();
    auto& page = *pages.front();
    EXPECT_TRUE(page.loadedHTML.contains(QStringLiteral("example.normal")));
    EXPECT_TRUE(page.loadedHTML.contains(QStringLiteral("map.tileSize = { x: 256, y: 256 };")));
    const int loads = page.loads;
    window->setBackingScaleFactorForTesting(2.0);
    EXPECT_EQ(page.loads, loads + 1) << "a new scale loads the page again at once";
    EXPECT_TRUE(page.loadedHTML.contains(QStringLiteral("example.retina")));
    EXPECT_TRUE(page.loadedHTML.contains(QStringLiteral("map.tileSize = { x: 128, y: 128 };")));
    window->setBackingScaleFactorForTesting(2.0);
    EXPECT_EQ(page.loads, loads + 1);
}

// The engine's page goes when the window it was shown in closes (and with it the engine's renderer), and
// comes back with the same map when the window is shown again.
TEST_F(NetworkMapViews, ClosingItsWindowReleasesTheWebPageAndShowingItAgainLoadsTheMap)
{
    auto window = NS::make<NS::Window>(NS::Rect{{0, 0}, {400, 300}}, NS::WindowStyleMaskTitled | NS::WindowStyleMaskClosable);
    window->setReleasedWhenClosed(false);
    auto map = NS::make<FWCNetworkMapView>(window->contentView()->bounds());
    window->contentView()->addSubview(map);
    map->setNetworkTriggers({fwctest::locatedTrigger(QStringLiteral("Home"), 48.2, 16.37)});
    window->makeKeyAndOrderFront(nullptr);
    map->updateMap();
    ASSERT_EQ(pages.size(), 1u);
    const QString shown = pages.front()->loadedHTML;

    window->close();
    EXPECT_EQ(map->webPage(), nullptr);
    EXPECT_EQ(pages.front().use_count(), 1) << "only the test holds the closed window's page";
    EXPECT_FALSE(pages.front()->view()->superview()) << "its view left the map";

    window->makeKeyAndOrderFront(nullptr);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(map->webPage(), pages.back());
    EXPECT_EQ(pages.back()->loads, 1);
    EXPECT_EQ(pages.back()->loadedHTML, shown);
    window->orderOut(nullptr);
}

TEST_F(NetworkMapViews, ClickedLinksOpenInTheBrowserAndRequestsCarryTheReferer)
{
    auto map = NS::make<FWCNetworkMapView>(NS::Rect{{0, 0}, {400, 300}});
    map->updateMap();
    auto& page = *pages.front();
    EXPECT_EQ(page.requestHeaders.value("Referer"), QByteArray("https://app.example/"));
    const QStringList before = NS::Workspace::sharedWorkspace()->openedURLs();
    EXPECT_FALSE(page.clickLink(QUrl(QStringLiteral("https://www.openstreetmap.org/copyright"))))
        << "the page does not follow a clicked link itself";
    const QStringList after = NS::Workspace::sharedWorkspace()->openedURLs();
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.last(), QStringLiteral("https://www.openstreetmap.org/copyright"));
    // The map's content comes from a service on the network: its links reach the desktop only as web or mail
    // addresses, never as a file or another program's scheme.
    for (const char* address : {"file:///etc/passwd", "x-ferrowall-configuration:reset", "javascript:alert(1)", "smb://host/share"})
        page.clickLink(QUrl(QString::fromLatin1(address)));
    page.clickLink(QUrl(QStringLiteral("mailto:maps@example.org")));
    const QStringList last = NS::Workspace::sharedWorkspace()->openedURLs();
    ASSERT_EQ(last.size(), after.size() + 1) << last.join(' ').toStdString();
    EXPECT_EQ(last.last(), QStringLiteral("mailto:maps@example.org"));
}

// --- the static map view ---------------------------------------------------------------------------------------

NS::Ref<NS::Image> solidImage(NS::Size size, QRgb color)
{
    QImage pixels(int(size.width), int(size.height), QImage::Format_ARGB32);
    pixels.fill(color);
    auto image = NS::make<NS::Image>(size);
    image->addRepresentation(NS::make<NS::BitmapImageRep>(pixels));
    return image;
}

TEST_F(NetworkMapViews, TheClipRoundsTheBottomCornersOnlyAndFollowsTheSize)
{
    auto view = NS::make<FWCNetworkTriggerMapView>(NS::Rect{{0, 0}, {100, 80}});
    EXPECT_FALSE(view->clippingPath());
    view->setBottomRoundedCornerRadius(10);
    auto window = NS::make<NS::Window>(NS::Rect{{0, 0}, {100, 80}}, NS::WindowStyleMaskBorderless);
    window->setContentView(view);
    view->setImage(solidImage({100, 80}, qRgb(0, 0, 255)));
    window->display();
    auto path = view->clippingPath();
    ASSERT_TRUE(path) << "built at the first drawing";
    struct Case {
        NS::Point point;
        bool inside;
    };
    const Case cases[] = {
        {{1, 1}, false},  {{99, 1}, false}, // the two bottom corners are cut (the view is not flipped)
        {{1, 79}, true},  {{99, 79}, true}, // the top corners stay square
        {{50, 1}, true},  {{10, 10}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path->containsPoint(c.point), c.inside) << c.point.x << "," << c.point.y;

    view->setFrameSize(NS::Size{200, 50});
    path = view->clippingPath();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->bounds().size.width, 200);
    EXPECT_EQ(path->bounds().size.height, 50);
    EXPECT_FALSE(path->containsPoint({199, 1}));
    EXPECT_TRUE(path->containsPoint({199, 49}));

    view->setBottomRoundedCornerRadius(0);
    EXPECT_FALSE(view->clippingPath()) << "a new radius drops the clip";
}

// The border's rings, from the edge inwards, at mid-height of the left side.
QList<QRgb> leftEdgePixels(const NS::Ref<NS::Image>& border, double scale, int count)
{
    const QImage pixels = border->renderedImage(scale).convertToFormat(QImage::Format_ARGB32);
    QList<QRgb> out;
    for (int x = 0; x < count; ++x)
        out << pixels.pixel(x, pixels.height() / 2);
    return out;
}

int whiteOf(QRgb pixel) { return qRed(pixel); } // the picture is read unpremultiplied

TEST_F(NetworkMapViews, BorderRingsAreOnePixelEachOnEveryDisplay)
{
    auto window = NS::make<NS::Window>(NS::Rect{{0, 0}, {60, 40}}, NS::WindowStyleMaskBorderless);
    auto view = NS::make<FWCNetworkTriggerMapView>(NS::Rect{{0, 0}, {60, 40}});
    window->setContentView(view);
    view->setShowsBorder(true);

    // The rings' whites and alphas from the outside inwards; then the picture shows through.
    struct Ring {
        int white, alpha;
    };
    const Ring rings[] = {{250, 255}, {124, 255}, {153, 153}, {204, 77}};
    for (double scale : {1.0, 2.0}) {
        window->setBackingScaleFactorForTesting(scale);
        auto border = view->borderImage();
        ASSERT_TRUE(border);
        EXPECT_EQ(view->cachedBorderImage(), border);
        const QList<QRgb> pixels = leftEdgePixels(border, scale, 5);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(whiteOf(pixels[i]), rings[i].white, 3) << "scale " << scale << " ring " << i;
            EXPECT_NEAR(qAlpha(pixels[i]), rings[i].alpha, 3) << "scale " << scale << " ring " << i;
        }
        EXPECT_EQ(qAlpha(pixels[4]), 0) << "scale " << scale;
    }
    // The kept border goes with a size change (and the same size keeps it).
    auto kept = view->borderImage();
    view->setFrameSize(NS::Size{60, 40});
    EXPECT_EQ(view->cachedBorderImage(), kept);
    view->setFrame(NS::Rect{{0, 0}, {80, 40}});
    EXPECT_FALSE(view->cachedBorderImage());
}

TEST_F(NetworkMapViews, StaticMapWithRoundedCornersAndBorderMatchesItsReference)
{
    auto window = NS::make<NS::Window>(NS::Rect{{0, 0}, {80, 60}}, NS::WindowStyleMaskBorderless);
    window->setBackgroundColor(NS::Color::colorWithCalibratedWhite(1.0, 1.0));
    window->setBackingScaleFactorForTesting(1.0);
    auto view = NS::make<FWCNetworkTriggerMapView>(NS::Rect{{0, 0}, {80, 60}});
    window->setContentView(view);
    view->setImageScaling(NS::ImageScaling::AxesIndependently);
    view->setImage(solidImage({80, 60}, qRgb(40, 120, 200)));
    view->setBottomRoundedCornerRadius(20);
    view->setShowsBorder(true);
    EXPECT_TRUE(fwtest::matchesReferenceImage(window->renderImage(), QStringLiteral("network-trigger-map-view")));
}

// --- the overlay -----------------------------------------------------------------------------------------------

TEST_F(NetworkMapViews, OverlayCentresItsLabelAndPlacesTheButtonAtItsRightEnd)
{
    auto overlay = NS::make<FWCMapImageOverlay>(NS::Rect{{0, 0}, {300, 200}});
    overlay->setText(QStringLiteral("No Location"));
    overlay->setShowButton(false);
    const NS::Rect plain = overlay->frameForBackgroundDrawing();
    const NS::Rect text = overlay->frameForTextDrawing();
    // Centred; the text sits 8 in and 4 up from the background's corner.
    EXPECT_NEAR(plain.origin.x + plain.size.width / 2, 150, 1);
    EXPECT_NEAR(plain.origin.y + plain.size.height / 2, 100, 1);
    EXPECT_EQ(text.origin.x, plain.origin.x + 8);
    EXPECT_EQ(text.origin.y, plain.origin.y + 4);
    EXPECT_EQ(plain.size.height, text.size.height + 8);
    for (double v : {plain.origin.x, plain.origin.y, plain.size.width, plain.size.height})
        EXPECT_EQ(v, std::round(v)) << "whole points";
    EXPECT_TRUE(overlay->button()->isHidden());

    overlay->setShowButton(true);
    const NS::Rect withButton = overlay->frameForBackgroundDrawing();
    const NS::Rect b = overlay->button()->frame();
    EXPECT_FALSE(overlay->button()->isHidden());
    EXPECT_NEAR(withButton.size.width, plain.size.width + b.size.width + 5, 1);
    EXPECT_EQ(b.origin.x, withButton.origin.x + withButton.size.width - b.size.width - 8);
    EXPECT_NEAR(b.origin.y + b.size.height / 2, withButton.origin.y + withButton.size.height / 2, 0.5);

    // A long text wraps inside the view, less 16 and the button.
    overlay->setText(QString(QStringLiteral("word ")).repeated(60));
    EXPECT_LE(overlay->frameForTextDrawing().size.width, 300 - 16 - b.size.width - 5 + 4 + 1);
}

TEST_F(NetworkMapViews, AnEmptyOverlayDrawsNothingAndShowsNoButton)
{
    auto window = NS::make<NS::Window>(NS::Rect{{0, 0}, {120, 80}}, NS::WindowStyleMaskBorderless);
    window->setBackgroundColor(NS::Color::clearColor());
    window->setOpaque(false);
    auto overlay = NS::make<FWCMapImageOverlay>(NS::Rect{{0, 0}, {120, 80}});
    window->setContentView(overlay);
    overlay->setShowButton(true);
    overlay->setText(QString());
    EXPECT_FALSE(overlay->showButton());
    EXPECT_TRUE(overlay->button()->isHidden());
    const QImage render = window->renderImage().convertToFormat(QImage::Format_ARGB32);
    int painted = 0;
    for (int y = 0; y < render.height(); ++y)
        for (int x = 0; x < render.width(); ++x)
            painted += qAlpha(render.pixel(x, y)) != 0;
    EXPECT_EQ(painted, 0);

    overlay->setText(QStringLiteral("Loading Map…"));
    EXPECT_TRUE(overlay->showButton()) << "the setting comes back with a text";
}

TEST_F(NetworkMapViews, TheInfoButtonTellsTheDelegate)
{
    struct Delegate : FWCMapImageOverlayDelegate {
        int clicks = 0;
        void overlayViewDidClickButton(FWCMapImageOverlay*, NS::Button*) override { ++clicks; }
    };
    auto delegate = std::make_shared<Delegate>();
    auto overlay = NS::make<FWCMapImageOverlay>(NS::Rect{{0, 0}, {200, 100}});
    overlay->setDelegate(delegate);
    overlay->setText(QStringLiteral("No Location"));
    overlay->button()->performClick(nullptr);
    EXPECT_EQ(delegate->clicks, 1);
}

} // namespace
