// The zones of a connection list line, laid out from its width and content.

#include "FWMConnectionLineZones.h"

#include <gtest/gtest.h>

namespace {

// 6 points a character at 12 pt, 5 at 10 pt; lines 15 and 13 high.
NS::Size measure(const QString& text, double points)
{
    return points >= 12 ? NS::makeSize(6.0 * text.size(), 15) : NS::makeSize(5.0 * text.size(), 12.4);
}

QString english(const QString& key)
{
    return key;
}

FWMConnectionLineZones tile(const FWMConnectionLineZones::Content& c)
{
    return FWMConnectionLineZones::tile(c, measure, english);
}

} // namespace

TEST(FWMConnectionLineZonesTest, TotalBarsWidenWithTheLine)
{
    struct Case {
        double width, bars;
    } cases[] = {{250, 45}, {300, 45}, {600, 90}, {450, 68}};
    for (const Case& c : cases) {
        FWMConnectionLineZones::Content content;
        content.width = c.width;
        content.displayMode = 1;
        content.appName = QStringLiteral("Mail");
        content.peerName = QStringLiteral("imap.example.com");
        const auto z = tile(content);
        EXPECT_EQ(z.totalAmountsRect, NS::makeRect(c.width - c.bars - 5, 0, c.bars, 20)) << c.width;
        // The text ends 5 points before the bars.
        EXPECT_EQ(z.peerRect.x() + z.peerRect.width(), c.width - c.bars - 10) << c.width;
    }
}

TEST(FWMConnectionLineZonesTest, HeadLineFromRightToLeft)
{
    FWMConnectionLineZones::Content c;
    c.width = 400;
    c.incoming = true;
    c.showUserIcon = true;
    c.summaryItemsCount = 3;
    c.appName = QStringLiteral("Mail");            // 24 x 15
    c.peerName = QStringLiteral("imap.example.com"); // 80 x 13
    const auto z = tile(c);
    // A = 400 - 27 = 373 for the meters, less 15 for the user icon.
    EXPECT_EQ(z.userIconRect, NS::makeRect(360, 3, 13, 14));
    EXPECT_EQ(z.summaryText, "3 more");
    EXPECT_EQ(z.summaryRect, NS::makeRect(358 - 30, 3, 30, 13));
    EXPECT_EQ(z.summaryPrefixRect, NS::makeRect(315, 3, 13, 13));
    EXPECT_EQ(z.summaryBoundsRect, NS::makeRect(315, 3, 43, 13));
    EXPECT_EQ(z.peerRect, NS::makeRect(235, 3, 80, 13));
    EXPECT_EQ(z.directionIndicatorRect, NS::makeRect(210, 1, 25, 18));
    EXPECT_EQ(z.appNameRect, NS::makeRect(26, 2.5, 24, 15));
    EXPECT_EQ(z.appIconRect, NS::makeRect(3, 0, 20, 20));
    EXPECT_EQ(z.trafficDumpRect, NS::makeRect(13, 0, 10, 11));

    EXPECT_EQ(z.zoneForRelativePoint({320, 8}), 2);
    EXPECT_EQ(z.zoneForRelativePoint({240, 8}), 1);
    EXPECT_EQ(z.zoneForRelativePoint({30, 8}), 0);

    // Without a peer the summary counts the servers.
    c.peerName.clear();
    c.summaryItemsCount = 12;
    EXPECT_EQ(tile(c).summaryText, "12 Servers");
}

TEST(FWMConnectionLineZonesTest, NamesShareTheRoomThatIsLeft)
{
    FWMConnectionLineZones::Content c;
    c.width = 200; // A = 173, room = 173 - 26 - 5 = 142
    c.appName = QStringLiteral("Browser");                           // 42
    c.peerName = QStringLiteral("a-very-long-host-name.cdn.example.net"); // 185
    auto z = tile(c);
    // The application name is short: the peer gets the rest.
    EXPECT_EQ(z.appNameRect.width(), 42);
    EXPECT_EQ(z.peerRect.width(), 100);
    EXPECT_EQ(z.peerRect.x() + z.peerRect.width(), 173);

    // Two long names are scaled alike.
    c.appName = QStringLiteral("A Rather Long Application"); // 150
    z = tile(c);
    const double f = 142.0 / (150 + 185);
    EXPECT_EQ(z.peerRect.width(), std::round(185 * f));
    EXPECT_EQ(z.appNameRect.width(), 142 - std::round(185 * f));

    // Too narrow for "3 more": the number alone.
    c.summaryItemsCount = 3;
    EXPECT_EQ(tile(c).summaryText, "3");
}

TEST(FWMConnectionLineZonesTest, DetailLinesAreRightAligned)
{
    FWMConnectionLineZones::Content c;
    c.width = 300;
    c.groupIndex = 2;
    c.peerName = QStringLiteral("ntp.example.org"); // 75
    auto z = tile(c);
    EXPECT_EQ(z.peerRect, NS::makeRect(273 - 75, 3, 75, 13));
    EXPECT_EQ(z.appNameRect, NS::makeRect(3, 2.5, 20, 0));
    EXPECT_EQ(z.appIconRect, NS::Rect{});
    // A long name starts no further left than the arrow allows.
    c.incoming = true;
    c.peerName = QString(60, QLatin1Char('x'));
    z = tile(c);
    EXPECT_EQ(z.peerRect.x(), 53);
    EXPECT_EQ(z.peerRect.width(), 273 - 53);
    EXPECT_EQ(z.directionIndicatorRect, NS::makeRect(28, 1, 25, 18));
    // The "more…" line.
    c.incoming = false;
    c.summaryItemsCount = 5;
    z = tile(c);
    EXPECT_EQ(z.summaryText, QStringLiteral("5 more…"));
    EXPECT_EQ(z.summaryRect, NS::makeRect(273 - 35, 3, 35, 13));
    EXPECT_EQ(z.peerRect, NS::Rect{});
    // Snapshots have no meters: the text reaches 8 points from the edge.
    c.isSnapshot = true;
    EXPECT_EQ(tile(c).summaryRect.x() + tile(c).summaryRect.width(), 292);
}
