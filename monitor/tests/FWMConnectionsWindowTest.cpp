// The connections window's numbers without a window: stored list sizes made safe, the list sized to whole
// lines, tiling around the traffic container, the live resize that snaps to lines with a slowly growing
// margin, the search field's layout, window and inspector positions per display; the view-settings menu's
// tag scheme and stored options (which survive a snapshot file); the search tokens; hover mode on the virtual
// clock; the title bar's frames, images, title placement and path.

#include "FWMConnectionsListControlling.h"
#include "FWMConnectionsWindowGeometry.h"
#include "FWMHoverMode.h"
#include "FWMTitlebarLayout.h"
#include "FWMViewSettingsMenuModel.h"

#include "FWMConnectionsDocumentSaveContext.h"
#include "FWMDataModel.h"
#include "FWMPredicate.h"
#include "FWMSearchStringAndScope.h"

#include "MonitorTestSupport.h"

#include <cmath>

using namespace FWMConnectionsWindowGeometry;
using namespace montest;

namespace {

TEST(ConnectionsWindowGeometry, StoredListSizesAreMadeSafe)
{
    struct Case {
        const char* name;
        QVariant stored;
        int minimum;
        int lines;
    } lineCases[] = {
        {"missing", QVariant(), 3, 10},     {"ordinary", qint64(25), 3, 25}, {"above 200", qint64(1000), 3, 200},
        {"below the minimum", qint64(1), 3, 3}, {"not a number", QString("x"), 3, 10},
    };
    for (const auto& c : lineCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lineCountFromParameter(c.stored, c.minimum), c.lines);
    }
    struct WidthCase {
        QVariant stored;
        double width;
    } widthCases[] = {{QVariant(), 420}, {640.0, 640}, {4000.0, 300}, {49.0, 300}, {50.0, 50}, {3000.0, 3000}};
    for (const auto& c : widthCases)
        EXPECT_EQ(listWidthFromParameter(c.stored, 420), c.width) << c.stored.toString().toStdString();
}

TEST(ConnectionsWindowGeometry, ListAndTiling)
{
    EXPECT_EQ(linesToShow(3, 10, 40), 10);
    EXPECT_EQ(linesToShow(3, 10, 6), 6);
    EXPECT_EQ(linesToShow(3, 10, 0), 3);
    // A container whose origin lies 40 points above the window's bottom: the window shrinks by 30 so that 10
    // points stay below it; one below the bottom grows it.
    EXPECT_EQ(tilingHeightIncrease(40), -30);
    EXPECT_EQ(tilingHeightIncrease(-151), 161);
    const QRectF frame(100, 200, 400, 300);
    EXPECT_EQ(tiledWindowFrame(frame, 161, false), QRectF(100, 39, 400, 461)); // top edge stays at 500
    EXPECT_EQ(tiledWindowFrame(frame, 161, true), QRectF(100, 200, 400, 461)); // bottom stays
}

TEST(ConnectionsWindowGeometry, LiveResizeSnapsToLinesWithASlowMarginBeyondThem)
{
    LiveResize r;
    r.lineHeight = 20;
    r.minimumLineCount = 3;
    r.listLineCount = 10; // need = 200
    r.windowHeightAtStart = 300;
    r.listHeightAtStart = 160;
    struct Case {
        const char* name;
        double proposed;
        double listHeight;
    } cases[] = {
        {"under 0.2 lines", 303.9, 160},
        {"two lines less", 260, 120},
        {"not below the minimum", 100, 60},
        {"up to all lines", 340, 200},
        // 80 points beyond the lines: sqrt(80 * 0.5 + 1) * 4 + 200 - 4 = 221.6 -> 222
        {"beyond the lines", 420, 222},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.listHeightForProposedHeight(c.proposed), c.listHeight);
    }
    EXPECT_EQ(r.maxLineCountForListHeight(222), 11);
    EXPECT_EQ(r.finalListHeight(222), 200); // snapped back to the lines there are
    EXPECT_EQ(r.finalListHeight(129), 120);
    // Growing while every line already shows (and more) changes nothing.
    r.listHeightAtStart = 220;
    EXPECT_EQ(r.listHeightForProposedHeight(400), 220);
}

TEST(ConnectionsWindowGeometry, SearchFieldLayout)
{
    const QRectF present(0, 5, 150, 22);
    struct Case {
        double windowWidth, x, width;
    } cases[] = {
        {400, 204, 180}, // b = 284
        {300, 107, 177}, // b = 184: b - 7
        {200, 78, 106},  // b = 84: at least 106
        {1000, 804, 180},
    };
    for (const auto& c : cases) {
        const QRectF f = searchFieldFrame(c.windowWidth, present);
        EXPECT_EQ(f, QRectF(c.x, 5, c.width, 22)) << c.windowWidth;
    }
}

TEST(ConnectionsWindowGeometry, WindowPositionsPerDisplay)
{
    const QRectF screen(0, 0, 1600, 1000), other(1600, 0, 1280, 800);
    const QSizeF size(400, 300);
    // Saved at the middle of a display: the top-left corner goes back there.
    const QRectF window(800, 200, 400, 300); // top at 500
    const auto relative = relativeTopLeft(window, screen);
    ASSERT_TRUE(relative);
    EXPECT_EQ(*relative, QPointF(0.5, 0.5));
    EXPECT_EQ(topLeftOnScreen(relative, screen, size), QPointF(800, 500));
    // A display without a saved place, or (0, 0): the top-right corner at 95 % of the display.
    EXPECT_EQ(topLeftOnScreen(std::nullopt, other, size), QPointF(0.95 * 1280 + 1600 - 400, 0.95 * 800));
    EXPECT_EQ(topLeftOnScreen(QPointF(0, 0), screen, size), QPointF(1120, 950));
    // A saved place leaving only 20 points of the window on the display is ignored; 21 is kept.
    EXPECT_EQ(topLeftOnScreen(QPointF(1580.0 / 1600, 0.5), screen, size), QPointF(1120, 950));
    EXPECT_EQ(topLeftOnScreen(QPointF(1579.0 / 1600, 0.5), screen, size), QPointF(1579, 500));
    EXPECT_FALSE(relativeTopLeft(window, QRectF(0, 0, 0, 0)));

    // The stored dictionary keeps other displays' entries and reads its own back.
    QVariantMap positions{{displayKey(7), stringFromPoint(QPointF(0.25, 0.75))}};
    positions = positionsWith(positions, 4294967295u, *relative);
    EXPECT_EQ(positions.keys(), (QStringList{"4294967295", "7"}));
    EXPECT_EQ(positions.value("4294967295").toString(), "{0.5, 0.5}");
    EXPECT_EQ(pointFromString(positions.value("7").toString()), QPointF(0.25, 0.75));
    for (const char* bad : {"", "{1}", "{a, b}", "{1, 2", "{nan, 1}", "{1,2,3}"})
        EXPECT_FALSE(pointFromString(bad)) << bad;
}

TEST(ConnectionsWindowGeometry, InspectorPlacement)
{
    const QRectF screen(0, 0, 1600, 1000);
    const QSizeF inspector(250, 400);
    const QRectF window(600, 300, 400, 300); // top 600
    // A saved place fully on the screens stays; one on a display no longer attached does not.
    EXPECT_EQ(inspectorTopLeft(QPointF(100, 900), inspector, window, screen, {screen}), QPointF(100, 900));
    EXPECT_EQ(inspectorTopLeft(QPointF(1700, 900), inspector, window, screen, {screen}), QPointF(340, 597));
    EXPECT_EQ(inspectorTopLeft(QPointF(1500, 900), inspector, window, screen, {screen, QRectF(1600, 0, 800, 1000)}),
              QPointF(1500, 900)); // across two displays
    // Beside the window: on its left, or on its right when the left would leave the screen.
    EXPECT_EQ(inspectorTopLeft(std::nullopt, inspector, window, screen, {screen}), QPointF(340, 597));
    EXPECT_EQ(inspectorTopLeft(std::nullopt, inspector, QRectF(100, 300, 400, 300), screen, {screen}), QPointF(510, 597));
}

// --- The view-settings menu and search tokens -----------------------------------------------------------------

TEST(ViewSettingsMenu, ItemsChangeTheOptionsByTheirTags)
{
    FWMViewSettingsMenuModel m;
    m.chooseItemWithTag(10001);
    EXPECT_EQ(m.sortOption, 1);
    EXPECT_TRUE(m.displayTotals); // totals follow sort order 1
    EXPECT_EQ(m.isItemChecked(10001), true);
    EXPECT_EQ(m.isItemChecked(30001), true);
    EXPECT_EQ(m.isItemChecked(30000), false);
    m.chooseItemWithTag(10003);
    EXPECT_FALSE(m.displayTotals);
    m.chooseItemWithTag(30001); // totals by themselves change nothing
    EXPECT_FALSE(m.displayTotals);

    struct Case {
        int tag;
        bool FWMViewSettingsMenuModel::*option;
    } switches[] = {{20000, &FWMViewSettingsMenuModel::groupByApp},
                    {20001, &FWMViewSettingsMenuModel::groupByApp},
                    {40000, &FWMViewSettingsMenuModel::showLocalnet},
                    {50007, &FWMViewSettingsMenuModel::showLoopback}};
    for (const auto& c : switches) {
        const bool before = m.*c.option;
        m.chooseItemWithTag(c.tag); // inverts, whatever n is
        EXPECT_EQ(m.*c.option, !before) << c.tag;
        const int base = c.tag - c.tag % 10000;
        EXPECT_EQ(m.isItemChecked(base + 1), m.*c.option);
        EXPECT_EQ(m.isItemChecked(base), !(m.*c.option));
    }
    m.chooseItemWithTag(60005);
    EXPECT_EQ(m.ageLimitMinutes, 5);
    EXPECT_EQ(m.isItemChecked(60005), true);
    EXPECT_EQ(m.isItemChecked(60000), false);
    m.chooseItemWithTag(60000);
    EXPECT_EQ(m.ageLimitMinutes, 0);
    const FWMViewSettingsMenuModel before = m;
    m.chooseItemWithTag(1234); // not a scheme tag
    EXPECT_EQ(m, before);
    EXPECT_EQ(m.isItemChecked(1234), std::nullopt);
    EXPECT_EQ(m.isItemChecked(70000), std::nullopt);
}

class ViewSettingsStorage : public MonitorFixture {};

TEST_F(ViewSettingsStorage, EveryChoiceIsStoredAndSurvivesTheSnapshotFile)
{
    auto model = FWMDataModel::create();
    EXPECT_EQ(FWMViewSettingsMenuModel::fromParameters(*model), FWMViewSettingsMenuModel{}); // defaults
    FWMViewSettingsMenuModel m;
    for (int tag : {10001, 20000, 40001, 50001, 60015})
        m.chooseItemWithTag(tag);
    m.storeInParameters(*model);
    EXPECT_EQ(model->parameterForKey("ConnectionsviewShowLastMinutes"), QVariant(qint64(15)));

    QString why;
    const QByteArray file = FWMConnectionsDocumentSaveContext::archiveDataModel(*model, &why);
    ASSERT_FALSE(file.isEmpty()) << why.toStdString();
    NS::Ref<NS::Error> error;
    auto back = FWMDataModel::modelWithSnapshotData(file, QUrl::fromLocalFile("/tmp/v.nms"), &error);
    ASSERT_TRUE(back);
    // A reopened snapshot shows all its connections: the age limit is not kept, the rest is.
    FWMViewSettingsMenuModel expected = m;
    expected.ageLimitMinutes = 0;
    EXPECT_EQ(FWMViewSettingsMenuModel::fromParameters(*back), expected);
    back->invalidate();
    model->invalidate();
}

TEST(SearchTokens, ScopesAndFieldText)
{
    struct Case {
        const char* token;
        int scope;
    } cases[] = {{"process", 1}, {"host", 2}, {"ip", 3}, {"protocol", 4}, {"port", 5},
                 {"status", 6},  {"PORT", 5}, {"Host", 2}, {"", 0},        {"peer", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(FWMSearchTokens::scopeForToken(c.token), c.scope) << c.token;
    EXPECT_EQ(FWMSearchTokens::tokenWords().size(), 6);

    using FWMSearchTokens::textAfterChoosingMenuString;
    EXPECT_EQ(textAfterChoosingMenuString("process:Safari", "host:"), "host:Safari");
    EXPECT_EQ(textAfterChoosingMenuString("Safari", "port:"), "port:Safari");
    EXPECT_EQ(textAfterChoosingMenuString("process:Safari", "example.com"), "example.com");

    using FWMSearchTokens::textAfterAppending;
    EXPECT_EQ(textAfterAppending("", "host:a.example"), QString("host:a.example"));
    EXPECT_EQ(textAfterAppending("port:443", "host:a.example"), QString("port:443 host:a.example"));
    EXPECT_EQ(textAfterAppending("port:443 host:a.example", "host:a.example"), std::nullopt);
}

// --- Hover mode -----------------------------------------------------------------------------------------------

class HoverMode : public MonitorFixture {
protected:
    FWMHoverMode::Window window()
    {
        FWMHoverMode::Window w;
        w.isVisible = [this] { return visible; };
        w.mouseIsInsideFrame = [this] { return mouseInside; };
        w.orderFront = [this] { log << "front"; };
        w.positionAndFadeIn = [this] {
            log << "fade in";
            visible = true;
        };
        w.setTrackingArea = [this](bool on) { log << (on ? "track" : "untrack"); };
        w.closeWithFadeOut = [this] {
            log << "fade out";
            visible = false;
        };
        w.autoHideDelay = [this] { return preferences.value("MonitorAutoHideAfterHoverDelay", 2.0).toDouble(); };
        return w;
    }
    bool visible = false;
    bool mouseInside = false;
    QStringList log;
};

TEST_F(HoverMode, WithTheCloseFlagTheWindowFadesOutAfterTheDelay)
{
    FWMHoverMode hover(window());
    hover.begin(true);
    EXPECT_EQ(log, (QStringList{"fade in", "track"}));
    hover.mouseExited();
    EXPECT_TRUE(hover.isWaitingToEnd());
    advance(1.9);
    EXPECT_TRUE(visible);
    hover.mouseEntered(); // back inside: the timer stops
    EXPECT_FALSE(hover.isWaitingToEnd());
    advance(5);
    EXPECT_TRUE(visible);
    hover.end(); // the status item lost the mouse while the mouse is outside the window
    advance(2);
    EXPECT_FALSE(visible);
    EXPECT_FALSE(hover.isInHoverMode());
    EXPECT_EQ(log.mid(2), (QStringList{"untrack", "fade out"}));
}

TEST_F(HoverMode, AClickKeepsTheWindowAndLeavingWithoutTheFlagEndsAtOnce)
{
    FWMHoverMode hover(window());
    hover.begin(true);
    hover.mouseDown();
    EXPECT_FALSE(hover.isInHoverMode());
    advance(10);
    EXPECT_TRUE(visible);

    // Visible already: brought to the front; the close flag of a second begin does not count.
    hover.begin(false);
    hover.begin(true);
    EXPECT_FALSE(hover.closeWindowAtEnd());
    EXPECT_TRUE(log.contains("front"));
    hover.mouseExited();
    EXPECT_FALSE(hover.isInHoverMode());
    EXPECT_TRUE(visible);

    // An explicit show clears the flag; the status item's end with the mouse inside the window waits.
    visible = false;
    hover.begin(true);
    mouseInside = true;
    hover.end();
    EXPECT_FALSE(hover.isWaitingToEnd());
    hover.showWindow();
    hover.mouseExited();
    EXPECT_FALSE(hover.isInHoverMode());
    EXPECT_TRUE(visible);
    // Closing the window ends hover mode without a second close.
    hover.begin(true);
    hover.windowWillClose();
    EXPECT_FALSE(hover.isInHoverMode());
    EXPECT_EQ(log.count("fade out"), 0);
}

} // namespace

// --- Title bar ------------------------------------------------------------------------------------------------

namespace {

TEST(Titlebar, FramesForLiveAndSnapshotWindows)
{
    const auto live = FWMTitlebarLayout::frames(500, 20, true);
    EXPECT_EQ(live.pinButton, QRectF(477, 2, 19, 15));
    EXPECT_EQ(live.snapshotIndicator, QRectF(423, 3, 67, 17));
    EXPECT_EQ(live.closeButton, QRectF(3, 4, 13, 13));
    EXPECT_EQ(live.closeButton.right() < live.menuButton.left(), true);
    EXPECT_EQ(live.titleHeader, QRectF(37, 2, 426, 16)) << "clear of the close and menu buttons";
    EXPECT_EQ(FWMTitlebarLayout::frames(500, 20, false).titleHeader, QRectF(77, 2, 346, 16));
}

TEST(Titlebar, ImagesFollowKeyAndFloatingState)
{
    struct Case {
        bool key, floating;
        const char* normal;
        const char* pressed;
    } cases[] = {
        {true, true, "HUDWindowTopWindowActive", "HUDWindowTopWindowInactive"},
        {true, false, "HUDWindowTopWindowInactive", "HUDWindowTopWindowActive"},
        {false, true, "HUDWindowTopWindowActiveNonKey", "HUDWindowTopWindowInactiveNonKey"},
        {false, false, "HUDWindowTopWindowInactiveNonKey", "HUDWindowTopWindowActiveNonKey"},
    };
    for (const auto& c : cases) {
        const auto images = FWMTitlebarLayout::pinButtonImages(c.key, c.floating);
        EXPECT_EQ(images.normal, c.normal);
        EXPECT_EQ(images.pressed, c.pressed);
    }
    const auto key = FWMTitlebarLayout::toolBarImages(true, true);
    EXPECT_EQ(QStringList({key.info, key.settings, key.graph}),
              QStringList({"infoButtonNormal", "settingsButtonNormal", "graphHideButtonNormal"}));
    const auto back = FWMTitlebarLayout::toolBarImages(false, false);
    EXPECT_EQ(QStringList({back.info, back.settings, back.graph}),
              QStringList({"infoButtonNonKey", "settingsButtonNonKey", "graphShowButtonNonKey"}));
}

TEST(Titlebar, TitlePlacementAndShortTitle)
{
    EXPECT_TRUE(FWMTitlebarLayout::isUsingShortTitle(true, 300, 320));
    EXPECT_FALSE(FWMTitlebarLayout::isUsingShortTitle(true, 296, 320));
    EXPECT_FALSE(FWMTitlebarLayout::isUsingShortTitle(false, 500, 320));
    const QRectF bounds(0, 0, 400, 16);
    const auto centred = FWMTitlebarLayout::titleRects(bounds, 100);
    EXPECT_EQ(centred.title, QRectF(150, 0, 100, 16));
    EXPECT_EQ(centred.icon, QRectF(130, 2, 16, 16));
    // Half the title wider than half the bounds less 20: it starts at the left, beside the icon.
    const auto wide = FWMTitlebarLayout::titleRects(bounds, 362);
    EXPECT_EQ(wide.icon, QRectF(0, 2, 16, 16));
    EXPECT_EQ(wide.title, QRectF(20, 0, 380, 16));
    EXPECT_EQ(FWMTitlebarLayout::titleRects(bounds, 360).title, QRectF(20, 0, 360, 16));
}

TEST(Titlebar, PathEntriesFromTheRootDown)
{
    const auto entries = FWMTitlebarLayout::pathEntries("/home/ann/Snapshots/Monday.nms");
    QStringList paths, names;
    for (const auto& e : entries) {
        paths << e.path;
        names << e.displayName;
    }
    EXPECT_EQ(paths, (QStringList{"/", "/home", "/home/ann", "/home/ann/Snapshots", "/home/ann/Snapshots/Monday.nms"}));
    EXPECT_EQ(names.last(), "Monday.nms");
}

} // namespace

// --- Applying view settings and search to the list and the model -------------------------------------------

namespace {

// Stands in for the connection list's controller and view.
class PlaceholderList : public FWMConnectionsListControlling {
public:
    int32_t sortOption() const override { return sort; }
    void setSortOption(int32_t option) override { sort = option; }
    bool useFlatList() const override { return flat; }
    void setUseFlatList(bool f) override { flat = f; }
    int32_t displayMode() const override { return mode; }
    void setDisplayMode(int32_t m) override { mode = m; }
    NS::Ref<FWMPredicate> filter() const override { return listFilter; }
    void setFilter(const NS::Ref<FWMPredicate>& f) override { listFilter = f; }
    void updateSort() override { ++sorts; }

    int32_t sort = 0;
    bool flat = false;
    int32_t mode = 0;
    NS::Ref<FWMPredicate> listFilter;
    int sorts = 0;
};

QStringList searchOf(const NS::Ref<FWMPredicate>& filter)
{
    QStringList out;
    if (filter)
        for (const auto& s : filter->searchStrings())
            out << QStringLiteral("%1:%2").arg(s->scope()).arg(s->stringValue());
    return out;
}

class ViewSettingsApply : public MonitorFixture {
protected:
    NS::Ref<FWMDataModel> model = FWMDataModel::create();
    PlaceholderList list;
    void TearDown() override
    {
        model->invalidate();
        model.reset();
        MonitorFixture::TearDown();
    }
};

TEST_F(ViewSettingsApply, MenuChoicesReachTheListTheFilterAndTheParameters)
{
    const FWMParsedSearch search{{"port", "443"}, {"", "mail"}};
    FWMSearch::apply(list, *model, "port:443 mail", search);
    EXPECT_EQ(searchOf(model->filter()), (QStringList{"5:443", "0:mail"}));
    EXPECT_EQ(model->parameterForKey("ConnectionsWindowSearchString"), QVariant(QString("port:443 mail")));
    EXPECT_EQ(list.sorts, 1);

    FWMViewSettingsMenuModel m = FWMViewSettingsMenuModel::obtain(list, *model);
    EXPECT_TRUE(m.showLocalnet);
    m.chooseItemWithTag(40000); // hide local-network connections while the search is on
    m.chooseItemWithTag(60005);
    m.chooseItemWithTag(10001);
    m.apply(list, *model, search);
    EXPECT_EQ(list.sort, 1);
    EXPECT_EQ(list.mode, 1); // totals with sort order 1
    ASSERT_TRUE(model->filter());
    EXPECT_TRUE(model->filter()->excludeLocalnet());
    EXPECT_EQ(searchOf(model->filter()), (QStringList{"5:443", "0:mail"})); // the search stays applied
    ASSERT_TRUE(list.listFilter);
    EXPECT_EQ(list.listFilter->maxAge(), 300);
    EXPECT_EQ(list.sorts, 2);
    EXPECT_EQ(FWMViewSettingsMenuModel::obtain(list, *model), m);
    EXPECT_EQ(FWMViewSettingsMenuModel::fromParameters(*model), m);

    // An age limit of 0 removes the list's filter; grouping alone changes no filter and sorts nothing.
    m.chooseItemWithTag(60000);
    m.apply(list, *model, search);
    EXPECT_FALSE(list.listFilter);
    EXPECT_EQ(list.sorts, 3);
    m.chooseItemWithTag(20000);
    m.apply(list, *model, search);
    EXPECT_TRUE(list.flat);
    EXPECT_EQ(list.sorts, 3);
}

} // namespace
