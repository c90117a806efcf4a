// One line of the connection list: its place, its content setters, the state layers that fade on the
// virtual clock (connected, blocked, meters), and the bars it draws in totals mode.

#include "FWMConnectionLineLayer.h"
#include "FWMExponentialDecayAnimation.h"
#include "FWMRunLoopPerformer.h"

#include "MonitorTestSupport.h"

#include "appkit/Application.h"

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

} // namespace
