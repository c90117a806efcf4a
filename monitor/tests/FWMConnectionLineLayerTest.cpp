// One line of the connection list: its place, its content setters, the state layers that fade on the
// virtual clock (connected, blocked, meters), the bars it draws in totals mode, its marks (incoming arrow,
// another user's icon, running capture) in their zones and the dark meters of a live line.

#include "FWMConnectionLineLayer.h"
#include "FWMExponentialDecayAnimation.h"
#include "FWMRunLoopPerformer.h"

#include "MonitorShippedImages.h"
#include "MonitorTestSupport.h"

#include "appkit/Application.h"
#include "appkit/DrawingRecord.h"

#include <QImage>
#include <QPainter>

namespace {

class LineLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Application::sharedApplication(); // fonts
        NS::Clock::useVirtualTime(800000000.0);
        FWMRunLoopPerformer::reset();
        line = NS::make<FWMConnectionLineLayer>();
        line->setBounds(QRectF(0, 0, 300, 21));
    }
    void TearDown() override
    {
        line.reset();
        NS::Clock::useRealTime();
    }
    static NS::Date ago(double seconds) { return NS::Date::now().dateByAddingTimeInterval(-seconds); }
    static void advance(double seconds)
    {
        NS::Clock::advance(seconds);
        montest::runPass();
    }
    NS::Ref<FWMConnectionLineLayer> line;
};

TEST_F(LineLayer, PlacesItselfForItsIndexWithoutImplicitAnimations)
{
    line->setLineIndex(3);
    EXPECT_EQ(line->position(), QPointF(0, -59));
    EXPECT_EQ(line->anchorPoint(), QPointF(0, 1));
    EXPECT_TRUE(line->animationKeys().isEmpty());
}

TEST_F(LineLayer, DisconnectFadeStartsWhereTheDisconnectLeftIt)
{
    line->setPeerConnected(false, ago(4), std::nullopt);
    ASSERT_NE(line->connectedPeerLayer(), nullptr);
    auto fade = std::dynamic_pointer_cast<CA::KeyframeAnimation>(
        line->connectedPeerLayer()->animationForKey(QStringLiteral("connectedPeerLayer")));
    ASSERT_TRUE(fade);
    EXPECT_NEAR(fade->duration(), 6, 1e-9);
    EXPECT_NEAR(fade->keyTimes().front(), 0.4, 1e-9);
    EXPECT_EQ(fade->fillMode(), CA::kCAFillModeForwards);
    // The same disconnect told again does not restart the fade; the end of the fade removes the layer.
    line->setPeerConnected(false, ago(4), std::nullopt);
    EXPECT_EQ(line->connectedPeerLayer()->animationForKey(QStringLiteral("connectedPeerLayer")), fade);
    advance(6.1);
    EXPECT_EQ(line->connectedPeerLayer(), nullptr);
    // Ten seconds after a disconnect there is nothing left to show; a connection shows it steadily.
    line->setPeerConnected(false, ago(10), std::nullopt);
    EXPECT_EQ(line->connectedPeerLayer(), nullptr);
    line->setPeerConnected(true, std::nullopt, std::nullopt);
    ASSERT_NE(line->connectedPeerLayer(), nullptr);
    EXPECT_TRUE(line->connectedPeerLayer()->animationKeys().isEmpty());
    // In a snapshot nothing fades.
    auto snapshot = NS::make<FWMConnectionLineLayer>();
    snapshot->setSummaryConnected(false, ago(4), NS::Date::now());
    ASSERT_NE(snapshot->connectedSummaryLayer(), nullptr);
    EXPECT_TRUE(snapshot->connectedSummaryLayer()->animationKeys().isEmpty());
}

TEST_F(LineLayer, BlockedAttemptFlashesRedOnce)
{
    const NS::Date blocked = NS::Date::now();
    line->setLastBlockedDate(blocked, std::nullopt);
    ASSERT_NE(line->redBackgroundLayer(), nullptr);
    auto first = line->redBackgroundLayer()->animationForKey(QStringLiteral("redBackgroundLayer"));
    ASSERT_TRUE(first);
    EXPECT_NEAR(first->duration(), 3, 1e-9);
    EXPECT_EQ(line->redBackgroundLayer()->zPosition(), 2);
    advance(1);
    line->setLastBlockedDate(blocked, std::nullopt); // the line refreshed while the red fades
    EXPECT_EQ(line->redBackgroundLayer()->animationForKey(QStringLiteral("redBackgroundLayer")), first);
    advance(2.1);
    EXPECT_EQ(line->redBackgroundLayer(), nullptr);
    line->setLastBlockedDate(ago(3), std::nullopt);
    EXPECT_EQ(line->redBackgroundLayer(), nullptr);
}

TEST_F(LineLayer, MetersFadeAfterTheLastPacket)
{
    line->setLastDataPacketDate(NS::Date::now(), std::nullopt, 0.5f, 1);
    ASSERT_NE(line->trafficLayer(1), nullptr);
    CA::Layer* meter = line->trafficLayer(1);
    // The same number of bars keeps the layer; a rate of 0 changes nothing.
    line->setLastDataPacketDate(NS::Date::now(), std::nullopt, 0.51f, 1);
    EXPECT_EQ(line->trafficLayer(1), meter);
    line->setLastDataPacketDate(ago(2.9), std::nullopt, 0, 1);
    EXPECT_EQ(line->trafficLayer(1), meter);
    line->setLastDataPacketDate(ago(2.9), std::nullopt, 0.5f, 1);
    EXPECT_EQ(line->trafficLayer(1), nullptr);
    // Totals mode hides the meters.
    line->setLastDataPacketDate(NS::Date::now(), std::nullopt, 0.2f, 0);
    line->setDisplayMode(1);
    EXPECT_TRUE(line->trafficLayer(0)->isHidden());
}

TEST_F(LineLayer, HighlightNeedsAPeerThatCanHighlight)
{
    line->setPeerHighlighted(true);
    EXPECT_FALSE(line->peerIsHighlighted());
    line->setPeerCanHighlight(true);
    line->setPeerHighlighted(true);
    EXPECT_TRUE(line->peerIsHighlighted());
    line->setPeerCanHighlight(false);
    EXPECT_FALSE(line->peerIsHighlighted());
    line->setIsFlatView(true);
    EXPECT_EQ(line->summaryItemsCount(), -1);
    line->setIsFlatView(false);
    EXPECT_EQ(line->summaryItemsCount(), 0);
}

TEST_F(LineLayer, TotalsModeDrawsTheSentBarThenTheReceivedBar)
{
    line->setDisplayMode(1);
    line->setNormalizedTotalAmounts({0.5f, 0.25f}); // received, sent
    // A connected summary shows its zone lit, over the line but only there.
    line->setSummaryItemsCount(3);
    line->setSummaryConnected(true, std::nullopt, std::nullopt);
    ASSERT_NE(line->connectedSummaryLayer(), nullptr);
    line->setPosition(QPointF(0, 21));
    QImage image(300, 21, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        painter.translate(0, 21); // y up, as the list draws
        painter.scale(1, -1);
        line->renderInContext(painter);
    }
    // Bars of a 300-point line take 45 points from x 250; head lines draw them from y 6 to 15.
    const auto at = [&](int x, double y) { return image.pixelColor(x, 21 - int(y) - 1); };
    EXPECT_EQ(at(255, 10), QColor::fromRgbF(0.6f, 0.2f, 0.2f)) << at(255, 10).name().toStdString();
    EXPECT_EQ(at(270, 10), QColor::fromRgbF(0.2f, 0.6f, 0.2f)) << at(270, 10).name().toStdString();
    EXPECT_NE(at(290, 10), QColor::fromRgbF(0.2f, 0.6f, 0.2f)); // 23 points of 45 for half the scale
}

// Renders a line as the list draws it (y up) into a picture of its size.
QImage renderedLine(FWMConnectionLineLayer& line)
{
    const QSizeF size = line.bounds().size();
    line.setPosition(QPointF(0, size.height()));
    QImage image(int(size.width()), int(size.height()), QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.translate(0, size.height());
    painter.scale(1, -1);
    line.renderInContext(painter);
    return image;
}

// A zone of the line's y-up space as a rectangle of its picture (top-left origin).
QRectF pictureRect(const NS::Rect& zone, double height)
{
    return QRectF(zone.x(), height - zone.y() - zone.height(), zone.width(), zone.height());
}

TEST_F(LineLayer, MarksAreDrawnInTheirZonesOnlyWhenTheLineHasThem)
{
    const montest::ShippedImages images({QStringLiteral("arrowIncoming"), QStringLiteral("UserIcon"),
                                         QStringLiteral("TrafficCaptureRecordingIcon")});
    const struct Case {
        const char* mark;
        std::function<void(FWMConnectionLineLayer&)> give;
        std::function<NS::Rect(const FWMConnectionLineZones&)> zone;
    } cases[] = {
        {"arrowIncoming", [](FWMConnectionLineLayer& l) { l.setDirection(1); },
         [](const FWMConnectionLineZones& z) { return z.directionIndicatorRect; }},
        {"UserIcon", [](FWMConnectionLineLayer& l) { l.setShowUserIcon(true); },
         [](const FWMConnectionLineZones& z) { return z.userIconRect; }},
        {"TrafficCaptureRecordingIcon", [](FWMConnectionLineLayer& l) { l.setShowTrafficDumpIcon(true); },
         [](const FWMConnectionLineZones& z) { return z.trafficDumpRect; }},
    };
    const auto drawnImages = [](FWMConnectionLineLayer& l) {
        NS::DrawingRecord record;
        renderedLine(l);
        std::vector<NS::DrawnItem> out;
        for (const auto& item : record.items())
            if (item.kind == NS::DrawnItem::Kind::Image)
                out.push_back(item);
        return out;
    };
    for (const int groupIndex : {0, 1}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.mark) + (groupIndex ? " on a detail line" : " on a head line"));
            auto l = NS::make<FWMConnectionLineLayer>();
            l->setBounds(QRectF(0, 0, 300, 21));
            l->setGroupSize(2, groupIndex);
            l->setAppName(QStringLiteral("curl"));
            l->setPeerName(QStringLiteral("example.org"));
            EXPECT_TRUE(drawnImages(*l).empty()) << "a plain line has no marks";
            c.give(*l);
            const auto drawn = drawnImages(*l);
            const bool capture = QLatin1String(c.mark) == QLatin1String("TrafficCaptureRecordingIcon");
            if (capture && groupIndex > 0) { // the capture marks the application's icon, on its head line
                EXPECT_TRUE(drawn.empty());
                continue;
            }
            ASSERT_EQ(drawn.size(), 1u);
            EXPECT_EQ(drawn[0].text, QLatin1String(c.mark));
            const QRectF zone = pictureRect(c.zone(l->zones()), 21);
            EXPECT_FALSE(zone.isEmpty());
            EXPECT_TRUE(zone.contains(drawn[0].rect))
                << drawn[0].rect.x() << "," << drawn[0].rect.y() << " " << drawn[0].rect.width() << "x"
                << drawn[0].rect.height() << " outside its zone";
        }
    }
}

TEST_F(LineLayer, ALiveLineShowsDarkMetersWhereTrafficLightsThem)
{
    // The meters' place on a 300-point line: received from x 279, sent from x 288, 2 points up.
    const auto meterShows = [](const QImage& image, int x) {
        for (int y = 2; y < image.height() - 2; ++y) // between the borders
            if (image.pixel(x + 3, y) != FWMConnectionLineLayer::backgroundColor().rgb())
                return true;
        return false;
    };
    // Lines without text there: a detail line with no peer name.
    line->setGroupSize(1, 1);
    QImage image = renderedLine(*line);
    EXPECT_TRUE(meterShows(image, 279)) << "received";
    EXPECT_TRUE(meterShows(image, 288)) << "sent";
    EXPECT_FALSE(meterShows(image, 250)) << "nothing else is drawn there";

    line->setDisplayMode(1); // totals mode draws bars instead
    EXPECT_FALSE(meterShows(renderedLine(*line), 288));
    auto snapshot = NS::make<FWMConnectionLineLayer>();
    snapshot->setBounds(QRectF(0, 0, 300, 21));
    snapshot->setGroupSize(1, 1);
    snapshot->setPeerConnected(false, ago(1), NS::Date::now());
    EXPECT_FALSE(meterShows(renderedLine(*snapshot), 288)) << "a snapshot has no live meters";
}

} // namespace
