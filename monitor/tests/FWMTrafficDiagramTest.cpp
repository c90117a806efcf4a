// The traffic graph's arithmetic: mappings, autoscale, time ticks and labels, and the geometry of the
// bands, curves and zero line it draws.

#include "FWMTrafficDiagram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace FWMTrafficDiagram;

namespace {

// One point a second from age 0, as the traffic history delivers them.
QByteArray buffer(const std::vector<double>& values)
{
    QByteArray data;
    for (size_t i = 0; i < values.size(); ++i) {
        FWMTrafficPoint p{double(i), values[i]};
        data.append(reinterpret_cast<const char*>(&p), sizeof p);
    }
    return data;
}

std::vector<double> hourWith(std::initializer_list<std::pair<int, double>> values)
{
    std::vector<double> v(3600, 0.0);
    for (auto [age, value] : values)
        v[size_t(age)] = value;
    return v;
}

Mapping mappingFor(NS::Rect D, FWMProperAgeRange range, bool logarithmic = false, double ppb = 0, double zero = 0)
{
    Mapping m;
    m.D = D;
    m.scaling.properAgeRange = range;
    m.scaling.pixelsPerByte = ppb;
    m.scaling.zeroLineOffset = zero;
    m.logarithmic = logarithmic;
    return m;
}

const double kLogScale = std::log(100000040.0) - std::log(40.0);

void expectPath(const std::vector<NS::Point>& actual, const std::vector<NS::Point>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-9) << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-9) << i;
    }
}

} // namespace

TEST(FWMTrafficDiagramTest, DiagramSitsAboveTheControlStripInsideAOnePointBorder)
{
    const NS::Rect D = diagramBoundsForViewBounds(NS::makeRect(0, 0, 302, 200), 28);
    EXPECT_EQ(D, NS::makeRect(1, 30, 300, 169));
}

TEST(FWMTrafficDiagramTest, AgesMapToXWithNowAtTheRightEdgeAndBack)
{
    const Mapping full = mappingFor(NS::makeRect(1, 30, 300, 100), {0, 3601});
    EXPECT_DOUBLE_EQ(full.xForAge(0), 300);
    EXPECT_NEAR(full.xForAge(3600), 300 - 3600 * 300.0 / 3601, 1e-9);
    const Mapping zoomed = mappingFor(NS::makeRect(1, 30, 300, 100), {600, 60});
    EXPECT_DOUBLE_EQ(zoomed.xForAge(600), 300);
    EXPECT_DOUBLE_EQ(zoomed.xForAge(630), 150);

    struct Case {
        double mouseX;
        double age;
    } cases[] = {
        {300, 0},     // the right edge is now
        {301, 0},     // right of it as well
        {200, 1200},  // 100 points of 300/3601 points a second, rounded
        {0, 3601},
        {-5, 3601},   // left of the view counts as its left edge
    };
    for (const Case& c : cases)
        EXPECT_EQ(full.ageForMouseX(c.mouseX), c.age) << c.mouseX;
    EXPECT_EQ(zoomed.ageForMouseX(150), 630);
}

TEST(FWMTrafficDiagramTest, ValuesMapToYWithAnyTrafficAtLeastThreePointsHigh)
{
    const NS::Rect D = NS::makeRect(1, 30, 300, 126);
    const Mapping linear = mappingFor(D, {0, 3601}, false, 0.01, 103.5);
    const double Y0 = 30 + 103.5;
    struct Case {
        const Mapping* m;
        double value;
        int direction;
        double y;
    } cases[] = {
        {&linear, 0, 0, Y0},
        {&linear, 1, 0, Y0 - 3},          // a single byte: 0.01 point, drawn 3 points deep
        {&linear, 1, 1, Y0 + 3},
        {&linear, 1000, 0, Y0 - 10},      // received goes down
        {&linear, 1000, 1, Y0 + 10},      // sent goes up
        {&linear, 250, 1, Y0 + 3},        // 2.5 points round up to 3
        {&linear, 350, 1, Y0 + 4},        // 3.5 points round up to 4
        {&linear, 1e9, 0, 30.5},          // held inside the diagram
        {&linear, 1e9, 1, 30 + 126 - 0.5},
        {&linear, -50, 1, Y0},            // never below the line
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(c.m->yForValue(c.value, c.direction), c.y) << c.value << " d" << c.direction;

    // Logarithmic: one byte is ln(41/40) * 63/ln(2,500,001), far below a point, and still drawn 3 points.
    const Mapping log = mappingFor(D, {0, 3601}, true, 63 / kLogScale, 63.5);
    EXPECT_DOUBLE_EQ(log.yForValue(1, 0), 30 + 63.5 - 3);
    EXPECT_NEAR(log.yForValue(50000000, 1), 30 + 63.5 + 61, 1);
}

TEST(FWMTrafficDiagramTest, AutoscaleTable)
{
    const NS::Rect D = NS::makeRect(1, 30, 300, 126); // usable linear height 120
    const QByteArray none = buffer(hourWith({}));
    struct Case {
        const char* name;
        std::vector<double> received, sent;
        FWMProperAgeRange range;
        bool logarithmic;
        double pixelsPerByte, zeroLineOffset;
    } cases[] = {
        // The sent maximum is raised to a fifth of the received one: 10,000 + 2,000 share 120 points, so
        // received gets 100 points below the line.
        {"received only", hourWith({{5, 10000}}), hourWith({}), {0, 3601}, false, 120.0 / 12000, 103.5},
        {"sent only", hourWith({}), hourWith({{5, 10000}}), {0, 3601}, false, 120.0 / 12000, 23.5},
        {"both", hourWith({{5, 3000}}), hourWith({{7, 9000}}), {0, 3601}, false, 120.0 / 12000, 33.5},
        // Only the points of the range count: the peak at age 5 lies outside {600, 300}.
        {"peak outside range", hourWith({{5, 50000}, {700, 1000}}), hourWith({{800, 1000}}), {600, 300}, false,
         120.0 / 2000, 63.5},
        {"range end excluded", hourWith({{900, 50000}, {700, 1000}}), hourWith({{800, 1000}}), {600, 300}, false,
         120.0 / 2000, 63.5},
        {"no traffic", hourWith({}), hourWith({}), {0, 3601}, false, 0, 63.5},
        {"a thousandth is nothing", hourWith({{3, 0.0005}}), hourWith({{3, 0.0005}}), {0, 3601}, false, 0, 63.5},
        // Logarithmic: the scale never depends on the data, the line stays in the middle.
        {"log, little", hourWith({{5, 1}}), hourWith({}), {0, 3601}, true, 63 / kLogScale, 63.5},
        {"log, much", hourWith({{5, 1e7}}), hourWith({{9, 5e6}}), {0, 3601}, true, 63 / kLogScale, 63.5},
        {"log, none", hourWith({}), hourWith({}), {0, 3601}, true, 0, 63.5},
    };
    for (const Case& c : cases) {
        const QByteArray r = buffer(c.received), s = buffer(c.sent);
        FWMTrafficViewScaling S;
        S.properAgeRange = c.range;
        S.pixelsPerByte = 99;
        S.zeroLineOffset = 99;
        autoscale(S, D, {FWMTrafficPoints::fromBuffer(r), FWMTrafficPoints::fromBuffer(s)}, c.logarithmic);
        EXPECT_DOUBLE_EQ(S.pixelsPerByte, c.pixelsPerByte) << c.name;
        EXPECT_DOUBLE_EQ(S.zeroLineOffset, c.zeroLineOffset) << c.name;
        EXPECT_EQ(S.properAgeRange, c.range) << c.name;
    }

    // A direction without a buffer leaves nothing to draw.
    const QByteArray r = buffer(hourWith({{5, 10000}}));
    FWMTrafficViewScaling S;
    S.properAgeRange = {0, 3601};
    autoscale(S, D, {FWMTrafficPoints::fromBuffer(r), FWMTrafficPoints::fromBuffer(std::nullopt)}, false);
    EXPECT_EQ(S.pixelsPerByte, 0);
    EXPECT_EQ(S.zeroLineOffset, 63.5);
}

TEST(FWMTrafficDiagramTest, TickStepTable)
{
    struct Case {
        double width, length, step;
    } cases[] = {
        {300, 60, 10},     // 5 points a second: at least 6 s apart, next table entry 10
        {300, 3601, 600},  // about 360 s apart: 6 minutes, next entry 10 minutes
        {300, 61, 10},
        {600, 3601, 300},  // 180 s: 3 minutes, next entry 5
        {3000, 61, 1},     // less than a second apart: one second
        {30000, 61, 1},    // far less: still one second, never zero
        {10, 3601, 18000}, // 10,803 s: three hours, next entry five
    };
    for (const Case& c : cases)
        EXPECT_EQ(tickStep(c.width, c.length), c.step) << c.width << " / " << c.length;
}

TEST(FWMTrafficDiagramTest, TickLabelsReadAsDurations)
{
    struct Case {
        double age;
        const char* text;
    } cases[] = {{0, "0"}, {30, "30s"}, {300, "5m"}, {5400, "1h 30m"}, {3660, "1h 01m"}, {90, "1m 30s"}};
    for (const Case& c : cases)
        EXPECT_EQ(tickLabelText(c.age), QString::fromLatin1(c.text)) << c.age;
}

TEST(FWMTrafficDiagramTest, TicksAndTheirTwoLabels)
{
    const auto measure = [](const QString& text) { return NS::makeSize(5.5 * text.size(), 10); };
    const NS::Rect D = NS::makeRect(1, 30, 300, 100);

    // A minute across 300 points: a tick every 10 s from now; the youngest label left of its line, the
    // oldest right of its line.
    TimeTicks t = timeTicks(mappingFor(D, {0, 60}), measure);
    EXPECT_EQ(t.step, 10);
    std::vector<std::pair<double, double>> ticks;
    for (const Tick& tick : t.ticks)
        ticks.push_back({tick.age, tick.lineX});
    EXPECT_EQ(ticks, (std::vector<std::pair<double, double>>{
                         {0, 300.5}, {10, 250.5}, {20, 200.5}, {30, 150.5}, {40, 100.5}, {50, 50.5}}));
    ASSERT_EQ(t.labels.size(), 2u);
    EXPECT_EQ(t.labels[0].text, "0");
    EXPECT_EQ(t.labels[0].origin, NS::makePoint(std::round(300.5 - 6 - 4), 34));
    EXPECT_EQ(t.labels[1].text, "50s");
    EXPECT_EQ(t.labels[1].origin, NS::makePoint(std::round(50.5 + 4), 34));

    // The whole hour: ticks every 10 minutes, labels "0" and "1h".
    t = timeTicks(mappingFor(D, {0, 3601}), measure);
    EXPECT_EQ(t.step, 600);
    ASSERT_EQ(t.ticks.size(), 7u);
    EXPECT_EQ(t.ticks.back().age, 3600);
    ASSERT_EQ(t.labels.size(), 2u);
    EXPECT_EQ(t.labels[1].text, "1h");

    // Only one candidate (60 s among 60..85 s): it gets the left-hand label only.
    t = timeTicks(mappingFor(D, {60, 30}), measure);
    EXPECT_EQ(t.step, 5);
    EXPECT_EQ(t.ticks.size(), 6u);
    ASSERT_EQ(t.labels.size(), 1u);
    EXPECT_EQ(t.labels[0].text, "1m");
    EXPECT_LT(t.labels[0].origin.x, t.ticks[0].lineX);

    // Labels never start left of the view.
    t = timeTicks(mappingFor(NS::makeRect(1, 30, 12, 100), {0, 3}), measure);
    for (const TickLabel& label : t.labels)
        EXPECT_GE(label.origin.x, 0);

    // A range whose first tick lies beyond age 3,600 draws nothing; so does one that ends before it.
    EXPECT_TRUE(timeTicks(mappingFor(D, {3601, 60}), measure).ticks.empty());
    EXPECT_TRUE(timeTicks(mappingFor(D, {3595, 60}), measure).ticks.size() == 1);
    EXPECT_TRUE(timeTicks(mappingFor(D, {1, 5}), measure).ticks.size() == 5);
}

TEST(FWMTrafficDiagramTest, CurvesStepAtHalfSecondsNudgedOutOfTheStep)
{
    // 10 seconds across 100 points: x(a) = 100 - 10a; 100 bytes are 10 points.
    const NS::Rect D = NS::makeRect(1, 30, 100, 60);
    const Mapping m = mappingFor(D, {0, 10}, false, 0.1, 30.5);
    const QByteArray data = buffer({0, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const FWMTrafficPoints pts = FWMTrafficPoints::fromBuffer(data);
    const double Y0 = 60.5;
    using P = std::vector<NS::Point>;
    // Sent (up): the rising edge half a second older than age 1, moved 0.55 to the right; the falling
    // edge before age 3 moved 0.55 to the left; closed along the zero line to the oldest drawable x.
    expectPath(curveOutline(m, 1, pts),
               P{{101, Y0}, {95.55, Y0}, {95.55, 70.5}, {74.45, 70.5}, {74.45, Y0}, {1, Y0}, {1, Y0}});
    // Received (down) mirrors the nudges, which brings them to the same x.
    expectPath(curveOutline(m, 0, pts),
               P{{101, Y0}, {95.55, Y0}, {95.55, 50.5}, {74.45, 50.5}, {74.45, Y0}, {1, Y0}, {1, Y0}});
    // Only the points of the range take part: {2, 5} starts inside the step and ends on the line.
    const Mapping later = mappingFor(D, {2, 5}, false, 0.1, 30.5);
    const P laterPath = curveOutline(later, 1, pts);
    ASSERT_EQ(laterPath.size(), 7u);
    EXPECT_EQ(laterPath[1], NS::makePoint(later.xForAge(1.5) + 0.55, Y0));
    EXPECT_EQ(laterPath[2], NS::makePoint(later.xForAge(1.5) + 0.55, 70.5));
    // A direction without points draws nothing.
    EXPECT_TRUE(curveOutline(m, 0, FWMTrafficPoints::fromBuffer(QByteArray())).empty());
}

TEST(FWMTrafficDiagramTest, BandsAndZeroLineCoverOnlyTheHour)
{
    const NS::Rect D = NS::makeRect(1, 30, 300, 100);
    struct Case {
        const char* name;
        FWMProperAgeRange range;
        double bandX, bandWidth;
        std::optional<std::pair<double, double>> zero;
    } cases[] = {
        {"whole hour", {0, 3601}, 1, 300, std::make_pair(1.0, 301.0)},
        {"zoomed in", {0, 60}, 1, 300, std::make_pair(1.0, 301.0)},
        // {3000, 1200}: a quarter point a second; age 3,600 at x 150, so the left half stays empty.
        {"past the hour", {3000, 1200}, 150, 152, std::make_pair(150.0, 301.0)},
        {"all past the hour", {3700, 400}, 375, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        const Mapping m = mappingFor(D, c.range, false, 0, 40.5);
        const Band received = backgroundBand(m, 0, {-1, -1});
        const Band sent = backgroundBand(m, 1, {-1, -1});
        EXPECT_EQ(received.all.x(), c.bandX) << c.name;
        EXPECT_EQ(received.all.width(), c.bandWidth) << c.name;
        EXPECT_EQ(received.all.y(), 30) << c.name;
        EXPECT_EQ(received.all.height(), 40.5) << c.name;
        EXPECT_EQ(sent.all.y(), 70.5) << c.name;
        EXPECT_EQ(sent.all.height(), 59.5) << c.name;
        EXPECT_FALSE(received.inside) << c.name;
        EXPECT_EQ(zeroLine(m), c.zero) << c.name;
    }
    // A focus of 20 s from age 10 in a minute across 300 points: x 150 to 250.
    const Band focused = backgroundBand(mappingFor(D, {0, 60}, false, 0, 40.5), 1, {10, 20});
    ASSERT_TRUE(focused.inside);
    EXPECT_EQ(*focused.inside, NS::makeRect(150, 70.5, 100, 59.5));
    EXPECT_FALSE(backgroundBand(mappingFor(D, {0, 60}, false, 0, 40.5), 1, {10, 0}).inside);
}

TEST(FWMTrafficDiagramTest, CoverageOfTheCurveAsAnAntialiasedFillWouldDrawIt)
{
    // Grid of 8 x 6 pixels at one pixel a point, y down: view y 0 is row 6.
    const GridMapping grid{1, 0, -1, 6};
    auto alpha = [](const QImage& image, int x, int row) { return int(image.constScanLine(row)[x]); };
    // A step 3 points high over x 2..5, on a zero line at y 1: rows 2..4 (y 1..4) full, nothing else.
    const std::vector<NS::Point> box{{8, 1}, {5, 1}, {5, 4}, {2, 4}, {2, 1}, {0, 1}, {0, 1}};
    QImage image = skylineCoverage(box, 1, grid, 8, 6);
    for (int x = 0; x < 8; ++x)
        for (int row = 0; row < 6; ++row)
            EXPECT_EQ(alpha(image, x, row), (x >= 2 && x < 5 && row >= 2 && row <= 4) ? 255 : 0) << x << "," << row;

    // Fractional edges cover their pixels in part: level 3.5, edges at x 2.25 and 4.5.
    const std::vector<NS::Point> soft{{8, 1}, {4.5, 1}, {4.5, 3.5}, {2.25, 3.5}, {2.25, 1}, {0, 1}, {0, 1}};
    image = skylineCoverage(soft, 1, grid, 8, 6);
    EXPECT_EQ(alpha(image, 3, 4), 255);             // y 1..2, x 3..4: inside
    EXPECT_NEAR(alpha(image, 3, 2), 128, 1);        // y 3..4: half under the level 3.5
    EXPECT_NEAR(alpha(image, 2, 4), 191, 1);        // x 2..3: three quarters right of the edge 2.25
    EXPECT_NEAR(alpha(image, 4, 3), 128, 1);        // x 4..5: half left of the edge 4.5
    EXPECT_NEAR(alpha(image, 2, 2), 96, 1);         // both: 3/4 * 1/2

    // Steps closer than the nudges fold the outline back on itself; the fold counts once, as the winding
    // of a filled path does, not twice.
    const std::vector<NS::Point> folded{{8, 1}, {5, 1}, {5, 4}, {3.2, 4}, {3.2, 5}, {3.8, 5}, {3.8, 4}, {2, 4},
                                        {2, 1}, {0, 1}, {0, 1}};
    image = skylineCoverage(folded, 1, grid, 8, 6);
    EXPECT_EQ(alpha(image, 4, 3), 255);
    EXPECT_EQ(alpha(image, 2, 3), 255);

    // The received direction lies below the zero line; the same rule applies.
    const std::vector<NS::Point> below{{8, 5}, {6, 5}, {6, 2}, {1, 2}, {1, 5}, {0, 5}, {0, 5}};
    image = skylineCoverage(below, 5, grid, 8, 6);
    EXPECT_EQ(alpha(image, 3, 2), 255);            // y 3..4
    EXPECT_EQ(alpha(image, 3, 4), 0);              // y 1..2
    EXPECT_EQ(alpha(image, 7, 2), 0);

    // Outlines reaching past the grid are cut at its edges.
    const std::vector<NS::Point> wide{{50, 1}, {-20, 1}, {-20, 100}, {-40, 100}, {-40, 1}};
    image = skylineCoverage(wide, 1, grid, 8, 6);
    EXPECT_EQ(alpha(image, 0, 0), 0);
    const std::vector<NS::Point> tall{{50, -30}, {6, -30}, {6, 100}, {3, 100}, {3, -30}, {-9, -30}};
    image = skylineCoverage(tall, -30, grid, 8, 6);
    EXPECT_EQ(alpha(image, 4, 0), 255);
    EXPECT_EQ(alpha(image, 4, 5), 255);
    EXPECT_EQ(alpha(image, 7, 5), 0);
}
