// What the traffic graph draws over its diagram: event marks and their box, the elapsed time under the
// cursor, the value boxes' side and values, the cursor label and the no-data box.

#include "FWMSystemEvent.h"
#include "FWMTrafficOverlay.h"
#include "TrafficBuffers.h"

#include <gtest/gtest.h>

using namespace FWMTrafficOverlay;

namespace {

FWMTrafficDiagram::Mapping minute()
{
    // 60 seconds across 300 points: x(a) = 300 - 5a.
    FWMTrafficDiagram::Mapping m;
    m.D = NS::makeRect(1, 30, 300, 100);
    m.scaling.properAgeRange = {0, 60};
    m.scaling.zeroLineOffset = 50.5;
    return m;
}

std::vector<const FWMSystemEvent*> pointers(const std::vector<FWMSystemEvent>& events)
{
    std::vector<const FWMSystemEvent*> out;
    for (const FWMSystemEvent& e : events)
        out.push_back(&e);
    return out;
}

QByteArray buffer(std::initializer_list<std::pair<int, double>> values) { return trafficBuffer(values, 120); }

} // namespace

TEST(FWMTrafficOverlayTest, SleepShowsAlwaysOtherEventsNearTheZeroLineOnly)
{
    // Now is proper time 1000: ages 10, 20, 21 and 90 (outside the minute).
    const std::vector<FWMSystemEvent> events{
        {FWMSystemEvent::ApplicationLaunched, 910, 0, QStringLiteral("Old")},
        {FWMSystemEvent::Sleep, 980, 600, {}},
        {FWMSystemEvent::ApplicationLaunched, 979, 0, QStringLiteral("Mail")},
        {FWMSystemEvent::ProfileSwitched, 990, 0, QStringLiteral("Home")},
    };
    EventMarks marks = eventMarks(minute(), pointers(events), 1000, false, std::nullopt);
    ASSERT_EQ(marks.marks.size(), 1u);
    EXPECT_TRUE(marks.marks[0].isSleep);
    EXPECT_EQ(marks.marks[0].x, 200);
    EXPECT_FALSE(marks.boxFor);

    marks = eventMarks(minute(), pointers(events), 1000, true, 196.0);
    ASSERT_EQ(marks.marks.size(), 3u);
    // Sleep at x 200 is 4 points away, the launch at x 195 one point: the launch gets the box.
    ASSERT_TRUE(marks.boxFor);
    EXPECT_EQ(events[marks.marks[*marks.boxFor].index].name(), "Mail");
    // Half-way, the later one wins.
    marks = eventMarks(minute(), pointers(events), 1000, true, 197.5);
    EXPECT_EQ(events[marks.marks[*marks.boxFor].index].name(), "Mail");
    // Further than 5 points from every event: no box.
    marks = eventMarks(minute(), pointers(events), 1000, true, 230.0);
    EXPECT_FALSE(marks.boxFor);
}

TEST(FWMTrafficOverlayTest, SleepsBetweenNowAndTheCursorAddToItsTime)
{
    const std::vector<FWMSystemEvent> events{
        {FWMSystemEvent::Sleep, 500, 3000, {}},  // before the cursor's moment
        {FWMSystemEvent::Sleep, 950, 600, {}},   // between: ten minutes more
        {FWMSystemEvent::SessionResigned, 960, 0, {}},
    };
    EXPECT_EQ(elapsedTimeAtProperAge(100, pointers(events), 1000), 700);
    EXPECT_EQ(elapsedTimeAtProperAge(40, pointers(events), 1000), 40); // the sleep lies older than the cursor
    EXPECT_EQ(elapsedTimeAtProperAge(50, pointers(events), 1000), 650); // at the cursor's moment: counted
    EXPECT_EQ(elapsedTimeAtProperAge(600, pointers(events), 1000), 4200);
    EXPECT_EQ(elapsedTimeAtProperAge(5, {}, 1000), 5);
}

TEST(FWMTrafficOverlayTest, ValueBoxesChangeSidesOnlyWhenTheirSideRunsOut)
{
    const NS::Rect D = NS::makeRect(1, 30, 300, 100);
    // half = (max(100 - 50.5, 50.5) + 56) / 2 = 53.25
    struct Case {
        bool wereLeft;
        double mouseX;
        bool left;
    } cases[] = {
        {true, 150, true},
        {true, 50, false},   // no room on the left, more on the right
        {false, 50, false},
        {false, 150, false}, // stays right while there is room
        {false, 250, true},  // within 53 points of the right edge
        {true, 250, true},
        {true, 299, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(valueBoxesOnLeft(c.wereLeft, c.mouseX, D, 50.5), c.left) << c.wereLeft << " at " << c.mouseX;
}

TEST(FWMTrafficOverlayTest, TheValueNearTheCursor)
{
    const FWMTrafficDiagram::Mapping m = minute();
    // Cursor at x 200 (age 20); the window of ±5 points is ages 19..21 (x 205 -> 19, x 195 -> 21).
    struct Case {
        const char* name;
        QByteArray data;
        double value;
    } cases[] = {
        {"nothing", buffer({}), 0},
        {"zeros ignored", buffer({{10, 500}}), 0},
        {"one point", buffer({{21, 300}}), 300},
        {"largest nearer", buffer({{20, 900}, {21, 100}}), 900},
        {"smallest nearer", buffer({{20, 100}, {19, 900}}), 100},
        {"equally near: largest", buffer({{19, 100}, {21, 900}}), 900},
    };
    for (const Case& c : cases)
        EXPECT_EQ(valueNearCursor(m, FWMTrafficPoints::fromBuffer(c.data), 200, 20), c.value) << c.name;
}

TEST(FWMTrafficOverlayTest, CursorLabelAndNoDataBoxPlacement)
{
    const NS::Rect D = NS::makeRect(1, 30, 300, 100);
    EXPECT_EQ(cursorLabelFrame(D, 150.5, NS::makeSize(40, 12)), NS::makeRect(131, 27, 40, 12));
    EXPECT_EQ(cursorLabelFrame(D, 3.5, NS::makeSize(40, 12)), NS::makeRect(5, 27, 40, 12));
    EXPECT_EQ(cursorLabelFrame(D, 300.5, NS::makeSize(40, 12)), NS::makeRect(257, 27, 40, 12));
    EXPECT_EQ(noDataTextRect(D, NS::makeSize(100.2, 14.5)), NS::makeRect(101, 48, 101, 15));
    // Wider than the diagram less 32 points: cut to that.
    EXPECT_EQ(noDataTextRect(D, NS::makeSize(400, 14)).width(), 268);
}
