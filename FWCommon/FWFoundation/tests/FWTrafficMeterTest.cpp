#include "FWTrafficMeter.h"

#include "appkit/Image.h"

#include <QLocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

class TrafficMeter : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(TrafficMeter, BarCountsFollowTheSquareRootOfTheLevel)
{
    const struct {
        double level;
        int bars;
    } cases[] = {{0, 0},    {0.01, 1}, {0.04, 1}, {0.16, 2}, {0.25, 3}, {0.36, 3}, {0.37, 4},
                 {0.64, 4}, {0.65, 5}, {1.0, 5},  {7.5, 5},  {-0.5, 0}, {std::nan(""), 0},
                 {std::numeric_limits<double>::infinity(), 5}};
    for (const auto& c : cases)
        EXPECT_EQ(FWTrafficMeterBarCount(c.level), c.bars) << c.level;
}

// The alpha of the pixel at the centre of bar i (0 bottom ... 4 top), or of its arrow head, at scale 1.
int barAlpha(const QImage& image, int bar)
{
    // Bar i spans y 2+3i ... 4+3i points upwards; the image runs y down from 18.
    const int y = 18 - (3 + 3 * bar) - 1;
    return qAlpha(image.pixel(3, y));
}

int arrowAlpha(const QImage& image, int direction)
{
    // Incoming arrow: base line at y 0 up to 4, point downwards; outgoing: from 14 up to 18.
    const int y = direction == FWTrafficMeterIncoming ? 18 - 3 : 18 - 15;
    return qAlpha(image.pixel(3, y));
}

TEST_F(TrafficMeter, IncomingFillsFromTheTopAndOutgoingFromTheBottom)
{
    const QImage in1 = FWTrafficMeterCGImage(false, false, false, FWTrafficMeterIncoming, 1, 0.01);
    ASSERT_EQ(in1.size(), QSize(7, 18));
    EXPECT_GT(barAlpha(in1, 4), 200) << "the top bar is lit";
    for (int bar = 1; bar < 4; ++bar)
        EXPECT_EQ(barAlpha(in1, bar), 0) << bar;
    EXPECT_EQ(arrowAlpha(in1, FWTrafficMeterIncoming), 0) << "no arrow head before five bars";

    const QImage out1 = FWTrafficMeterCGImage(false, false, false, FWTrafficMeterOutgoing, 1, 0.01);
    EXPECT_GT(barAlpha(out1, 0), 200) << "the bottom bar is lit";
    for (int bar = 1; bar < 4; ++bar)
        EXPECT_EQ(barAlpha(out1, bar), 0) << bar;
    EXPECT_EQ(arrowAlpha(out1, FWTrafficMeterOutgoing), 0);

    const QImage out5 = FWTrafficMeterCGImage(false, false, false, FWTrafficMeterOutgoing, 1, 1.0);
    EXPECT_GT(arrowAlpha(out5, FWTrafficMeterOutgoing), 200);
    const QColor lit = QColor::fromRgba(out5.pixel(3, 18 - 3 - 1));
    EXPECT_GT(lit.red(), 200) << "outgoing is red";
    EXPECT_LT(lit.green(), 80);
    const QImage in5 = FWTrafficMeterCGImage(false, false, false, FWTrafficMeterIncoming, 1, 1.0);
    EXPECT_GT(arrowAlpha(in5, FWTrafficMeterIncoming), 200);
    EXPECT_GT(QColor::fromRgba(in5.pixel(3, 18 - 15)).green(), 120) << "incoming is green";
}

TEST_F(TrafficMeter, ZeroBarsDrawEveryBarAndBothArrowsDim)
{
    for (int direction : {FWTrafficMeterIncoming, FWTrafficMeterOutgoing}) {
        const QImage image = FWTrafficMeterCGImage(false, false, false, direction, 1, 0);
        const int dim = int(std::round(0.14 * 255));
        for (int bar = 1; bar < 4; ++bar)
            EXPECT_NEAR(barAlpha(image, bar), dim, 2) << direction << " " << bar;
        EXPECT_GT(arrowAlpha(image, direction), 0);
        EXPECT_LE(arrowAlpha(image, direction), dim + 2);
    }
    const QImage highlighted = FWTrafficMeterCGImage(false, true, false, FWTrafficMeterIncoming, 1, 0);
    EXPECT_NEAR(barAlpha(highlighted, 2), int(std::round(0.4 * 255)), 2);
}

TEST_F(TrafficMeter, RetinaImagesAreHalfAPointNarrowerAtTwiceThePixels)
{
    const QImage image = FWTrafficMeterCGImage(true, false, true, FWTrafficMeterIncoming, 2, 0.5);
    EXPECT_EQ(image.size(), QSize(13, 36));
    NS::Image* cached = FWTrafficMeterImage(true, false, false, false, FWTrafficMeterOutgoing, 0.5);
    EXPECT_EQ(cached->size(), NS::makeSize(6.5, 18));
    EXPECT_EQ(FWTrafficMeterImage(false, false, false, false, FWTrafficMeterOutgoing, 0.5)->size(), NS::makeSize(7, 18));
}

TEST_F(TrafficMeter, LevelsWithOneBarCountShareOneCachedImage)
{
    NS::Image* a = FWTrafficMeterImage(false, true, false, false, FWTrafficMeterIncoming, 0.30);
    NS::Image* b = FWTrafficMeterImage(false, true, false, false, FWTrafficMeterIncoming, 0.33);
    NS::Image* c = FWTrafficMeterImage(false, true, false, false, FWTrafficMeterIncoming, 0.37);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, FWTrafficMeterImage(false, true, false, false, FWTrafficMeterOutgoing, 0.30));
    // Every variant, every level: never more than the 192 slots.
    for (int variant = 0; variant < 32; ++variant)
        for (double level = -1; level <= 2; level += 0.01)
            FWTrafficMeterImage(variant & 1, variant & 2, variant & 4, variant & 8, (variant & 16) ? 1 : 0, level);
    EXPECT_EQ(FWTrafficMeterCachedImageCount(), FWTrafficMeterImageSlotCount);
}

TEST_F(TrafficMeter, UnitPrefixes)
{
    const struct {
        bool base1024;
        double value;
        const char* prefix;
        int digits;
        double divisor;
    } cases[] = {
        {false, 999, "", 0, 1},
        {false, 1000, "k", 2, 1000},
        {false, 12345, "k", 1, 1000},
        {false, 123456, "k", 0, 1000},
        {false, 1234567, "M", 2, 1e6},
        {true, 999, "", 0, 1},
        {true, 1000, "k", 2, 1024},
        {true, 1048576, "M", 2, 1048576},
        {false, 1e30, "Y", 0, 1e24},
        {false, 1e40, "Y", 0, 1e24},
        {false, std::nan(""), "", 0, 1},
        {false, -5000, "", 0, 1},
    };
    for (const auto& c : cases) {
        int digits = -1;
        double divisor = -1;
        EXPECT_EQ(FWUnitPrefixForValue(c.base1024, &digits, &divisor, c.value), QString::fromLatin1(c.prefix)) << c.value;
        EXPECT_EQ(digits, c.digits) << c.value;
        EXPECT_DOUBLE_EQ(divisor, c.divisor) << c.value;
    }
}

TEST_F(TrafficMeter, FormattedValues)
{
    const QString bytes = QStringLiteral("Bytes"), b = QStringLiteral("B");
    EXPECT_EQ(FWFormatValueWithUnitPrefix(false, bytes, b, 500), u"500 Bytes");
    EXPECT_EQ(FWFormatValueWithUnitPrefix(false, bytes, b, 1500), u"1.5 kB");
    EXPECT_EQ(FWFormatValueWithUnitPrefix(false, bytes, b, 1234), u"1.23 kB");
    EXPECT_EQ(FWFormatValueWithUnitPrefix(false, bytes, b, 2000000), u"2 MB");
    EXPECT_EQ(FWFormatValueWithUnitPrefix(true, bytes, b, 1000), u"0.98 kB");
    EXPECT_EQ(FWFormatValueWithUnit(false, QStringLiteral("B/s"), 1200), u"1.2 kB/s");
    EXPECT_EQ(FWFormatValueWithUnit(false, QStringLiteral("B/s"), 800), u"800 B/s");
    EXPECT_EQ(FWFormatValueWithUnitPrefix(false, bytes, b, 1234567890123.0), u"1.23 TB");
    EXPECT_EQ(FWFractionDigitCount(1.5), 1);
    EXPECT_EQ(FWFractionDigitCount(2), 0);
    EXPECT_EQ(FWFractionDigitCount(0.9765625), 6);
}

TEST_F(TrafficMeter, FormattedDurations)
{
    const struct {
        double seconds;
        unsigned options;
        const char* text;
    } cases[] = {
        {3725, 0, "1h2m"},
        {3725, FWDurationBlankBetweenParts, "1h 2m"},
        {3725, FWDurationBlankBetweenParts | FWDurationTwoDigitParts, "1h 02m"},
        {3605, 0, "1h"},
        {3605, FWDurationZeroPartsAfterFirst, "1h0m"},
        {90061, FWDurationAllParts, "1d1h1m1s"},
        {45, 0, "45s"},
        {59.6, 0, "1m"},
        {0, 0, "0s"},
        {0, FWDurationZeroAsPlainZero, "0"},
        {45, FWDurationNoSecondsUnit, "45s"},
        {65, FWDurationNoSecondsUnit, "1m5"},
        {-30, 0, "0s"},
        {std::nan(""), 0, "0s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWFormatDuration({}, c.options, c.seconds), QString::fromLatin1(c.text)) << c.seconds << " " << c.options;
    EXPECT_EQ(FWFormatDuration({QStringLiteral(" T"), QStringLiteral(" Std"), QStringLiteral(" Min"), QStringLiteral(" Sek")},
                               FWDurationBlankBetweenParts, 3725),
              u"1 Std 2 Min");
    EXPECT_FALSE(FWFormatDuration({}, FWDurationAllParts, 1e300).isEmpty());
}

} // namespace
