// The connections window around its model: the view parameters restored when the model is set (list size
// and width made safe, the graph's visibility, the view settings), the snapshot window's menu and title
// bar, the traffic graph shown and hidden, live resizes snapping to lines, the live window's position per
// display, the view-settings menu and search stored in the model, and hover mode on the virtual clock.

#include "FWMAnimatableWindow.h"
#include "FWMConnectionInspectorController.h"
#include "FWMConnectionsDocument.h"
#include "FWMDocumentController.h"
#include "FWMConnectionLineLayer.h"
#include "FWMConnectionsView.h"
#include "FWMConnectionsViewList.h"
#include "FWMConnectionsWindowController.h"
#include "FWMDocumentTitleHeader.h"
#include "FWMPredicate.h"
#include "FWMSearchStringAndScope.h"
#include "FWMTitlebarView.h"
#include "FWMTrafficView.h"

#include "MonitorTestSupport.h"

#include "AssistiveAccessPreference.h"
#include "NullDaemonSession.h"

#include "FWALaunchers.h"
#include "FWDaemonProxy.h"
#include "FWNetworkMonitorAppDelegate.h"
#include "FWStatusItemControlling.h"
#include "FWUserDefaults.h"
#include "QVNotificationCenter.h"
#include "QVTokenSearchField.h"

#include "appkit/AccessibleView.h"
#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/Compositing.h"
#include "appkit/Event.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/Pasteboard.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Popover.h"
#include "FWMLabelPopoverViewController.h"
#include "appkit/Screen.h"
#include "appkit/ScriptedResponder.h"
#include "foundation/Clock.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "testsupport/AccessibilityClient.h"
#include "testsupport/WindowUser.h"

#include <QScopeGuard>
#include <QTemporaryDir>

#include "FWMConnectionsViewController.h"
#include "FWMExecutable.h"
#include "FWMProcessGroup.h"
#include "FWMSummaryConnection.h"
#include "FWMSummaryConnectionController.h"
#include "FWMTrafficDump.h"
#include "MonitorShippedImages.h"
#include "appkit/DrawingRecord.h"

using namespace montest;

namespace {

class ConnectionsWindow : public MonitorFixture {
protected:
    void SetUp() override
    {
        FWSetDaemonProxyForTesting(NS::make<QuietDaemon>());
        MonitorFixture::SetUp();
        FWUserDefaults::sharedInstance()->resetForTesting();
        FWMConnectionsListHost::setFactory([this] {
            auto list = std::make_shared<FWMConnectionsListPlaceholder>();
            list->setLineCount(lines);
            lists.push_back(list);
            return list;
        });
        NS::Screen::setScreensForTesting({NS::make<NS::Screen>(NS::makeRect(0, 0, 1600, 1000), NS::makeRect(0, 0, 1600, 980), 1, 7),
                                          NS::make<NS::Screen>(NS::makeRect(1600, 0, 1200, 800), NS::makeRect(1600, 0, 1200, 800), 1, 9)});
    }
    void TearDown() override
    {
        for (auto& c : controllers)
            if (c->isWindowLoaded())
                c->window()->orderOut(nullptr);
        controllers.clear();
        FWMConnectionsListHost::setFactory(nullptr);
        NS::Screen::setScreensForTesting({});
        FWUserDefaults::sharedInstance()->resetForTesting();
        MonitorFixture::TearDown();
        FWResetDaemonProxyForTesting();
    }
    // The live model with three programs' connections (curl, wget and ssh), unfiltered.
    void feedThreePrograms()
    {
        addProcess(100, "/usr/bin/curl");
        addProcess(200, "/usr/bin/wget");
        addProcess(300, "/usr/bin/ssh");
        int socket = 1;
        for (int pid : {100, 200, 300})
            Report::tcp(socket++, pid, QByteArray("17.1.2." + QByteArray::number(pid / 100)).constData())
                .connected(true)
                .traffic(FWMTrafficFinalTotals, uint64_t(1000 * pid), 10)
                .send(*source);
        FWMDataModel::liveDataModel()->setFilter(nullptr);
    }
    NS::Ref<FWMConnectionsWindowController> windowFor(const NS::Ref<FWMDataModel>& model)
    {
        auto c = NS::make<FWMConnectionsWindowController>();
        c->setDataModel(model);
        controllers.push_back(c);
        return c;
    }
    static NS::Ref<FWMDataModel> snapshotModel(QVariantMap parameters = {})
    {
        auto m = FWMDataModel::create();
        m->setSnapshotDate(NS::Date::now());
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            m->setParameter(it.value(), it.key());
        return m;
    }
    static NS::Ref<NS::MenuItem> itemWithTag(const NS::Menu& menu, int tag)
    {
        for (const auto& item : menu.itemArray()) {
            if (item->tag() == tag)
                return item;
            if (item->submenu())
                if (auto found = itemWithTag(*item->submenu(), tag))
                    return found;
        }
        return nullptr;
    }
    FWMConnectionsListPlaceholder& listOf(FWMConnectionsWindowController& c)
    {
        return static_cast<FWMConnectionsListPlaceholder&>(c.list());
    }

    int lines = 50;
    std::vector<std::shared_ptr<FWMConnectionsListPlaceholder>> lists;
    std::vector<NS::Ref<FWMConnectionsWindowController>> controllers;
};

TEST_F(ConnectionsWindow, StoredListSizesAreMadeSafeAndTheWindowFollowsThem)
{
    const struct {
        QVariant lineCount, width;
        int maxLines;
        double listHeight, listWidth;
    } cases[] = {
        {QVariant(), QVariant(), 10, 180, 400},   // missing: ten lines at the present width
        {500, 4000.0, 200, 50 * 18, 300},         // capped; an absurd width becomes 300
        {1, 20.0, 3, 54, 300},                    // at least the minimum; a tiny width becomes 300
        {12, 640.0, 12, 216, 640},
    };
    for (const auto& c : cases) {
        auto controller = windowFor(snapshotModel({{"ConnectionsViewLineCount", c.lineCount},
                                                   {"ConnectionsViewWidth", c.width},
                                                   {"ConnectionsWindowTrafficViewVisible", false}}));
        const NS::Rect list = controller->list().view()->frame();
        EXPECT_EQ(controller->maxLineCount(), c.maxLines) << c.lineCount.toString().toStdString();
        EXPECT_EQ(list.height(), c.listHeight) << c.lineCount.toString().toStdString();
        EXPECT_EQ(list.width(), c.listWidth) << c.width.toString().toStdString();
        // The window's body is as wide as the list (its frame adds the drawn shadow's margins).
        EXPECT_EQ(controller->window()->contentRectForFrameRect(controller->window()->frame()).width(), c.listWidth);
        // 10 points of the window remain below the graph's container, which hangs right below the list.
        const NS::Rect container = controller->trafficViewContainer()->frame();
        EXPECT_EQ(container.y() + container.height(), list.y());
        EXPECT_EQ(container.y(), 10);
    }
}

TEST_F(ConnectionsWindow, SnapshotWindowsOfferNoSnapshotOrPinAndNeverTheLoopbackItem)
{
    auto live = windowFor(FWMDataModel::liveDataModel());
    auto snapshot = windowFor(snapshotModel({{"ConnectionsWindowTrafficViewVisible", false}}));
    for (const auto& c : {live, snapshot}) {
        const auto& items = c->viewSettingsMenu()->itemArray();
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i]->title() == "Show 127.0.0.1") {
                EXPECT_TRUE(items[i]->isHidden());
                EXPECT_FALSE(items[i]->isEnabled());
            }
        }
        // No two visible separators in a row, none at the end.
        bool previousSeparator = true;
        for (const auto& item : items) {
            if (item->isHidden())
                continue;
            EXPECT_FALSE(previousSeparator && item->isSeparatorItem());
            previousSeparator = item->isSeparatorItem();
        }
    }
    auto contains = [](const NS::Menu& menu, const NS::Ref<NS::MenuItem>& item) {
        return std::find(menu.itemArray().begin(), menu.itemArray().end(), item) != menu.itemArray().end();
    };
    EXPECT_TRUE(contains(*live->viewSettingsMenu(), live->makeSnapshotMenuItem()));
    EXPECT_FALSE(contains(*snapshot->viewSettingsMenu(), snapshot->makeSnapshotMenuItem()));
    EXPECT_EQ(snapshot->saveSnapshotMenuItem()->title(), "Save Snapshot");
    EXPECT_FALSE(live->titlebar()->floatingWindowButton()->isHidden());
    EXPECT_TRUE(live->titlebar()->snapshotIndicator()->isHidden());
    EXPECT_EQ(live->titlebar()->titleHeader()->frame().x(), 37);
    EXPECT_TRUE(snapshot->titlebar()->floatingWindowButton()->isHidden());
    EXPECT_FALSE(snapshot->titlebar()->snapshotIndicator()->isHidden());
    EXPECT_EQ(snapshot->titlebar()->titleHeader()->frame().x(), 77) << "room for the document icon";
    EXPECT_EQ(raisedReason([&] { snapshot->setDataModel(FWMDataModel::create()); }),
              "FWMConnectionsWindowController: data model already set");
}

TEST_F(ConnectionsWindow, TheTrafficGraphGrowsTheWindowAtTheBottomAndIsRemembered)
{
    auto model = snapshotModel({{"ConnectionsWindowTrafficViewVisible", false}});
    auto c = windowFor(model);
    ASSERT_FALSE(c->trafficView());
    const NS::Rect before = c->window()->frame();
    const NS::Rect listBefore = c->list().view()->frame();
    c->toggleTrafficViewVisible(nullptr);
    ASSERT_TRUE(c->trafficView());
    NS::Rect after = c->window()->frame();
    EXPECT_EQ(after.height(), before.height() + 161);
    EXPECT_EQ(after.y() + after.height(), before.y() + before.height()) << "the top edge stays";
    EXPECT_EQ(c->list().view()->frame().height(), listBefore.height());
    EXPECT_EQ(c->trafficView()->frame().height(), 150);
    EXPECT_EQ(model->parameterForKey("ConnectionsWindowTrafficViewVisible"), QVariant(true));

    const double containerHeight = c->trafficViewContainer()->frame().height();
    c->toggleTrafficViewVisible(nullptr);
    EXPECT_FALSE(c->trafficView());
    EXPECT_EQ(c->window()->frame().height(), after.height() - (containerHeight - 1));
    EXPECT_EQ(c->window()->frame(), before);
    EXPECT_EQ(model->parameterForKey("ConnectionsWindowTrafficViewVisible"), QVariant(false));

    // Missing means shown.
    EXPECT_TRUE(windowFor(snapshotModel())->trafficView());
}

TEST_F(ConnectionsWindow, ALiveResizeSnapsToLinesAndIsStored)
{
    auto model = snapshotModel({{"ConnectionsViewLineCount", 10}, {"ConnectionsWindowTrafficViewVisible", false}});
    lines = 12;
    auto c = windowFor(model);
    const double lh = 18;
    const NS::Rect start = c->window()->frame();
    ASSERT_EQ(c->list().view()->frame().height(), 10 * lh);
    c->windowWillStartLiveResize();
    // Less than 0.2 lines: nothing changes.
    auto size = c->windowWillResize(c->window().get(), NS::makeSize(start.width(), start.height() + 0.19 * lh));
    ASSERT_TRUE(size);
    EXPECT_EQ(c->list().view()->frame().height(), 10 * lh);
    EXPECT_EQ(size->height, start.height());
    // Two lines more.
    size = c->windowWillResize(c->window().get(), NS::makeSize(start.width(), start.height() + 2 * lh));
    EXPECT_EQ(c->list().view()->frame().height(), 12 * lh);
    EXPECT_EQ(c->maxLineCount(), 12);
    EXPECT_EQ(size->height, start.height() + 2 * lh);
    // Far beyond the lines there are: only a slowly growing margin.
    size = c->windowWillResize(c->window().get(), NS::makeSize(start.width(), start.height() + 100 * lh));
    const double excess = 98 * lh;
    EXPECT_NEAR(c->list().view()->frame().height(), std::round(std::sqrt(excess * 0.5 + 1) * 4 + 12 * lh - 4), 0.5);
    c->windowDidEndLiveResize();
    EXPECT_EQ(c->list().view()->frame().height(), 12 * lh) << "the end snaps to the lines there are";
    EXPECT_EQ(model->parameterForKey("ConnectionsViewLineCount").toInt(), c->maxLineCount());
    EXPECT_EQ(model->parameterForKey("ConnectionsViewWidth").toDouble(), 400);

    // The search field follows the width.
    NS::Rect wide = c->window()->frame();
    wide.size.width = 400;
    c->window()->setFrame(wide, false);
    c->windowDidResize(NS::Notification());
    EXPECT_EQ(c->searchField()->frame().width(), 180);
    EXPECT_EQ(c->searchField()->frame().x(), 204);
}

TEST_F(ConnectionsWindow, TheWindowDrawsItsOwnFrameAndADragOfItsBottomEdgeResizesTheListToWholeLines)
{
    NS::setWindowSystemCompositesForTesting(true);
    auto model = snapshotModel({{"ConnectionsViewLineCount", 10}, {"ConnectionsWindowTrafficViewVisible", false}});
    lines = 50;
    auto c = windowFor(model);
    NS::setWindowSystemCompositesForTesting(std::nullopt);
    auto* window = dynamic_cast<FWMAnimatableWindow*>(c->window().get());
    ASSERT_TRUE(window) << "the monitor's own borderless frame";
    EXPECT_EQ(window->styleMask(), 0u);
    EXPECT_TRUE(window->drawsShadow());
    EXPECT_FALSE(window->isOpaque());
    ASSERT_TRUE(window->shadowView());
    EXPECT_EQ(window->shadowView()->frame().size, window->frame().size) << "the shadow surrounds the body";
    EXPECT_EQ(window->effectiveContentView()->frame().origin, NS::makePoint(5, 7));
    EXPECT_EQ(window->titlebarView(), c->titlebar().get());
    EXPECT_EQ(window->effectiveContentView()->frame().width(), c->list().view()->frame().width());

    // A drag of the bottom edge by two lines, through the window's own resize zone.
    window->setFrameOrigin(NS::makePoint(300, 400));
    const NS::Rect start = window->frame();
    const double lh = 18;
    ASSERT_EQ(c->list().view()->frame().height(), 10 * lh);
    const NS::Point press = NS::makePoint(start.width() / 2, 6);
    const NS::Point pressOnScreen = window->convertPointToScreen(press);
    auto app = NS::Application::sharedApplication();
    for (double down : {lh, 2 * lh})
        app->postEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDragged,
                                                     NS::makePoint(pressOnScreen.x, pressOnScreen.y - down), 0, 0, nullptr),
                       false);
    app->postEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseUp,
                                                 NS::makePoint(pressOnScreen.x, pressOnScreen.y - 2 * lh), 0, 0, nullptr),
                   false);
    app->sendEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDown, press, 0, 0, c->window()));
    app->discardEventsMatchingMask(NS::EventMaskBits::LeftMouseDragged | NS::EventMaskBits::LeftMouseUp, nullptr);
    runPass();

    EXPECT_EQ(c->list().view()->frame().height(), 12 * lh);
    EXPECT_EQ(c->maxLineCount(), 12);
    EXPECT_EQ(model->parameterForKey("ConnectionsViewLineCount").toInt(), 12) << "stored at the end of the drag";
    EXPECT_FALSE(window->inLiveResize());
    const NS::Rect end = window->frame();
    EXPECT_EQ(end.y() + end.height(), start.y() + start.height()) << "the top edge stays";
    EXPECT_EQ(end.height(), start.height() + 2 * lh);
    EXPECT_TRUE(c->list().animationsEnabled()) << "the list's animations are on again";
}

TEST_F(ConnectionsWindow, WithoutACompositingManagerTheWindowDrawsNoShadow)
{
    NS::setWindowSystemCompositesForTesting(false);
    auto c = windowFor(snapshotModel());
    NS::setWindowSystemCompositesForTesting(std::nullopt);
    auto* window = dynamic_cast<FWMAnimatableWindow*>(c->window().get());
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->drawsShadow());
    EXPECT_TRUE(window->isOpaque());
    EXPECT_EQ(window->borderCursorRects(), FWMAnimatableWindow::cursorZones(window->frame().size)) << "still resizable";
}

TEST_F(ConnectionsWindow, TheLiveWindowReturnsToItsPlaceOnEachDisplay)
{
    auto model = FWMDataModel::liveDataModel();
    model->setParameter(QVariant(), "ConnectionsWindowPositions");
    model->setParameter(QVariant(), "ConnectionsWindowLastScreenNumber");
    auto c = windowFor(model);
    const NS::Rect frame = c->window()->frame();
    // No saved place: top-right corner at 95 % of the first screen.
    EXPECT_EQ(frame.x() + frame.width(), 0.95 * 1600);
    EXPECT_EQ(frame.y() + frame.height(), 0.95 * 1000);

    // Moved to the middle of the second display: saved relative to it, once per event.
    c->window()->setFrameTopLeftPoint(NS::makePoint(1600 + 600, 400));
    c->windowDidMove(NS::Notification());
    c->windowDidMove(NS::Notification());
    runPass();
    EXPECT_EQ(model->parameterForKey("ConnectionsWindowLastScreenNumber").toUInt(), 9u);
    const QVariantMap positions = model->parameterForKey("ConnectionsWindowPositions").toMap();
    EXPECT_EQ(positions.value("9").toString(), "{0.5, 0.5}");

    // Back on that display at the same relative place; on the other, the default place.
    c->window()->setFrameTopLeftPoint(NS::makePoint(0, 0));
    c->positionWindowOnScreen(NS::Screen::screens()[1]);
    EXPECT_EQ(c->window()->frame().x(), 2200);
    EXPECT_EQ(c->window()->frame().y() + c->window()->frame().height(), 400);
    c->positionWindowOnScreen(NS::Screen::screens()[0]);
    EXPECT_EQ(c->window()->frame().x() + c->window()->frame().width(), 0.95 * 1600);
    // The last display is chosen when none is given.
    EXPECT_EQ(c->screenForPositioningWindow(), NS::Screen::screens()[1]);
}

TEST_F(ConnectionsWindow, ViewSettingsAndSearchGoIntoTheListTheFilterAndTheParameters)
{
    auto model = snapshotModel({{"ConnectionsWindowTrafficViewVisible", false}});
    auto c = windowFor(model);
    auto& list = listOf(*c);
    c->menuButtonAction(itemWithTag(*c->viewSettingsMenu(), 10001));
    EXPECT_EQ(list.sortOption(), 1);
    EXPECT_EQ(list.displayMode(), 1) << "sorting by totals shows totals";
    EXPECT_EQ(itemWithTag(*c->viewSettingsMenu(), 10001)->state(), NS::ControlStateValueOn);
    EXPECT_EQ(itemWithTag(*c->viewSettingsMenu(), 10000)->state(), NS::ControlStateValueOff);
    EXPECT_EQ(model->parameterForKey("ConnectionsViewSortOption").toInt(), 1);
    EXPECT_EQ(model->parameterForKey("ConnectionsViewDisplayTotals").toBool(), true);

    c->menuButtonAction(itemWithTag(*c->viewSettingsMenu(), 60005));
    ASSERT_TRUE(list.filter());
    EXPECT_EQ(list.filter()->maxAge(), 300);
    c->menuButtonAction(itemWithTag(*c->viewSettingsMenu(), 60000));
    EXPECT_FALSE(list.filter());

    c->searchField()->setStringValue("port:443 example");
    c->searchFieldAction(nullptr);
    ASSERT_TRUE(model->filter());
    const auto& words = model->filter()->searchStrings();
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0]->scope(), 5);
    EXPECT_EQ(words[1]->scope(), 0);
    EXPECT_EQ(model->parameterForKey("ConnectionsWindowSearchString").toString(), "port:443 example");

    // Showing local-network connections keeps the search.
    c->menuButtonAction(itemWithTag(*c->viewSettingsMenu(), 40001));
    EXPECT_EQ(model->filter()->searchStrings().size(), 2u);

    c->appendSearchFieldTokenWithValue("example");
    EXPECT_EQ(c->searchField()->stringValue(), "port:443 example") << "a token already there is not added again";
    c->appendSearchFieldTokenWithValue("host:www.example.com");
    EXPECT_EQ(c->searchField()->stringValue(), "port:443 example host:www.example.com");

    // A window of the same model's parameters opens with the same view.
    auto reopened = windowFor(snapshotModel(model->parameters()));
    EXPECT_EQ(listOf(*reopened).sortOption(), 1);
    EXPECT_EQ(reopened->searchField()->stringValue(), "port:443 example host:www.example.com");
}

TEST_F(ConnectionsWindow, HoverModeFadesTheWindowOutAfterTheDelayUnlessTheUserTakesItOver)
{
    FWUserDefaults::sharedInstance()->setObject(3.0, "MonitorAutoHideAfterHoverDelay");
    auto c = windowFor(FWMDataModel::liveDataModel());
    ASSERT_FALSE(c->window()->isVisible());
    c->beginHoverModeOnScreen(NS::Screen::screens()[0], true);
    EXPECT_TRUE(c->window()->isVisible());
    EXPECT_TRUE(c->hoverMode().isInHoverMode());
    EXPECT_EQ(c->window()->contentView()->trackingAreas().size(), 1u);
    c->mouseExited(nullptr);
    advance(2.9);
    EXPECT_TRUE(c->window()->isVisible());
    c->mouseEntered(nullptr);
    advance(5);
    EXPECT_TRUE(c->window()->isVisible()) << "back inside: the timer stopped";
    c->mouseExited(nullptr);
    advance(3.1);
    EXPECT_FALSE(c->hoverMode().isInHoverMode());
    EXPECT_TRUE(c->window()->isVisible()) << "fading out";
    EXPECT_LT(c->window()->alphaValue(), 1.0);
    advance(0.5);
    EXPECT_FALSE(c->window()->isVisible()) << "closed after the fade";
    EXPECT_TRUE(c->window()->contentView()->trackingAreas().empty());

    // An explicit show (the hot key, the status item's menu) keeps the window when the mouse leaves it.
    c->beginHoverModeOnScreen(NS::Screen::screens()[0], true);
    c->showWindow(nullptr);
    EXPECT_FALSE(c->hoverMode().closeWindowAtEnd());
    c->mouseExited(nullptr);
    advance(10);
    EXPECT_TRUE(c->window()->isVisible());
    EXPECT_FALSE(c->hoverMode().isInHoverMode());

    // A click takes the window over: leaving it ends hover mode without closing.
    c->beginHoverModeOnScreen(NS::Screen::screens()[0], true);
    c->processMouseDown(nullptr);
    EXPECT_FALSE(c->hoverMode().isInHoverMode());
    c->mouseExited(nullptr);
    advance(10);
    EXPECT_TRUE(c->window()->isVisible());
}

// The pin of the live window behind a snapshot window, clicked as a person clicks it: the live window floats,
// and the click leaves the snapshot window key (the pin acts without bringing its window forward).
TEST_F(ConnectionsWindow, ThePinButtonAndTheTitleHeader)
{
    auto c = windowFor(FWMDataModel::liveDataModel());
    c->showWindow(nullptr);
    c->window()->makeKeyAndOrderFront(nullptr);
    auto front = windowFor(snapshotModel({{"ConnectionsWindowTrafficViewVisible", false}}));
    front->showWindow(nullptr);
    front->window()->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(front->window()->isKeyWindow());
    auto titlebar = c->titlebar();
    int posted = 0;
    QVariant floating;
    NS::NotificationCenter::defaultCenter().addObserver(this, FWMTitlebarViewTopWindowNotification, titlebar.get(),
                                                        [&](const NS::Notification& n) {
                                                            ++posted;
                                                            floating = n.userInfo().value(FWMTitlebarViewTopWindowNotificationKeyFloating);
                                                        });
    fwtest::WindowUser person(c->window());
    person.click(titlebar->floatingWindowButton());
    NS::NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(floating, QVariant(true));
    EXPECT_TRUE(c->isFloating());
    EXPECT_EQ(c->window()->level(), NS::WindowLevel::Floating);
    EXPECT_TRUE(front->window()->isKeyWindow());
    EXPECT_FALSE(c->window()->isKeyWindow());

    auto header = titlebar->titleHeader();
    header->setFrame(NS::makeRect(21, 2, 100, 16));
    header->setTitle("A rather long title that will not fit in the header");
    EXPECT_FALSE(header->isUsingShortTitle()) << "no short title";
    header->setShortTitle("Short");
    EXPECT_TRUE(header->isUsingShortTitle());
    EXPECT_EQ(header->displayedTitle(), "Short");

    FWMDocumentTitleHeader::setComputerNameSource([] { return QStringLiteral("Workstation"); });
    header->setDocumentURL(QUrl::fromLocalFile("/a/b/c.nms"));
    FWMDocumentTitleHeader::setComputerNameSource(nullptr);
    ASSERT_TRUE(header->documentPathMenu());
    QStringList titles;
    for (const auto& item : header->documentPathMenu()->itemArray())
        titles << item->representedObject().toString();
    EXPECT_EQ(titles, (QStringList{"/a/b/c.nms", "/a/b", "/a", "/", ""}));
    EXPECT_EQ(header->documentPathMenu()->itemArray().back()->title(), "Workstation");
    header->setDocumentURL(QUrl());
    EXPECT_FALSE(header->documentPathMenu());
}

} // namespace

namespace {

// The window draws its own frame: its close button and Ctrl+W close it, as a titled window's would.
TEST_F(ConnectionsWindow, TheDrawnCloseButtonAndCtrlWCloseTheWindow)
{
    auto c = windowFor(snapshotModel());
    c->showWindow(nullptr);
    auto window = c->window();
    ASSERT_TRUE(window->isVisible());
    NS::Application::sharedApplication()->resetBeepCount();
    fwtest::WindowUser person(window);
    person.click(c->titlebar()->closeButton());
    EXPECT_FALSE(window->isVisible()) << "closed by its close button";

    c->showWindow(nullptr);
    window->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(window->isKeyWindow());
    person.press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible()) << "closed by Ctrl+W";
    EXPECT_EQ(NS::Application::sharedApplication()->beepCount(), 0);
}

TEST_F(ConnectionsWindow, ThePrivacyPreferenceFollowsIntoTheLiveWindowOnly)
{
    FWUserDefaults::sharedInstance()->setBool(false, "RespectOtherUsersPrivacy");
    auto live = windowFor(FWMDataModel::liveDataModel());
    auto snapshot = windowFor(snapshotModel({{"RespectOtherUsersPrivacy", false}, {"ConnectionsWindowTrafficViewVisible", false}}));
    EXPECT_EQ(live->dataModel()->parameterForKey("RespectOtherUsersPrivacy"), QVariant(false));
    FWUserDefaults::sharedInstance()->setBool(true, "RespectOtherUsersPrivacy");
    EXPECT_EQ(live->dataModel()->parameterForKey("RespectOtherUsersPrivacy"), QVariant(true));
    EXPECT_EQ(snapshot->dataModel()->parameterForKey("RespectOtherUsersPrivacy"), QVariant(false));
    live->dataModel()->setParameter(QVariant(), "RespectOtherUsersPrivacy");

    // Closing the live window stores whether it floated.
    live->setFloating(true);
    live->windowWillClose(NS::Notification());
    EXPECT_EQ(live->dataModel()->parameterForKey("MonitorWindowFloating"), QVariant(true));
    live->dataModel()->setParameter(QVariant(), "MonitorWindowFloating");
}

TEST_F(ConnectionsWindow, TheSnapshotIndicatorShowsTheCreationDateOnce)
{
    auto dated = windowFor(snapshotModel({{"ConnectionsWindowTrafficViewVisible", false}}));
    auto indicator = dated->titlebar()->snapshotIndicator();
    indicator->performClick(nullptr);
    ASSERT_TRUE(dated->popover());
    EXPECT_TRUE(dated->popover()->isShown());
    const QString label = dated->snapshotCreationPopoverViewController()->label();
    EXPECT_TRUE(label.startsWith("Created on ")) << label.toStdString();
    EXPECT_FALSE(label.contains("%@")) << label.toStdString();
    EXPECT_GE(dated->popover()->contentSize().width, 50 + 28);
    auto first = dated->popover();
    dated->showSnapshotPopoverAndAttachToView(indicator);
    EXPECT_EQ(dated->popover(), first) << "one popover at a time";
    first->close();
    EXPECT_FALSE(dated->popover()) << "a closed popover is let go";

    auto model = FWMDataModel::create();
    model->setParameter(false, "ConnectionsWindowTrafficViewVisible");
    auto undated = windowFor(model);
    undated->showSnapshotPopoverAndAttachToView(undated->titlebar()->snapshotIndicator());
    ASSERT_TRUE(undated->popover());
    EXPECT_EQ(undated->snapshotCreationPopoverViewController()->label(), "Snapshot date unavailable");
    undated->popover()->close();
}

} // namespace

namespace {

// A saved snapshot's proxy icon, pressed as a person presses it in a window behind another: held for 0.1 s
// and then moved, it drags the file out of the window, which stays behind; moved at once, the click is the
// window's (a drag of the window, which comes forward) and nothing is dragged.
TEST_F(ConnectionsWindow, TheProxyIconDragsTheFileOnlyAfterBeingHeld)
{
    auto c = windowFor(snapshotModel({{"ConnectionsWindowTrafficViewVisible", false}}));
    c->showWindow(nullptr);
    c->window()->setFrameOrigin(NS::makePoint(300, 400));
    auto front = windowFor(snapshotModel({{"ConnectionsWindowTrafficViewVisible", false}}));
    front->showWindow(nullptr);
    front->window()->makeKeyAndOrderFront(nullptr);
    ASSERT_FALSE(c->window()->isKeyWindow());
    auto header = c->titlebar()->titleHeader();
    auto icon = NS::make<NS::Image>(NS::makeSize(16, 16));
    icon->lockFocus();
    NS::Color::whiteColor()->set();
    NS::NSRectFill(NS::makeRect(0, 0, 16, 16));
    icon->unlockFocus();
    header->setDocumentIcon(icon);
    ASSERT_TRUE(header->darkDocumentIcon());
    ASSERT_TRUE(header->lightDocumentIcon());
    EXPECT_EQ(header->darkDocumentIcon()->size(), icon->size());
    EXPECT_FALSE(header->iconInUse()) << "no proxy icon without a file";
    header->setDocumentURL(QUrl::fromLocalFile("/snapshots/Monday.nms"));
    EXPECT_EQ(header->iconInUse(), header->lightDocumentIcon()) << "the window is not key";

    const QRectF r = header->titleRects().icon;
    const NS::Point onIcon = header->convertPointToView(NS::makePoint(r.center().x(), r.center().y()), nullptr);
    const NS::Point away = NS::makePoint(onIcon.x + 60, onIcon.y - 40);
    auto pasteboard = NS::Pasteboard::generalPasteboard();
    auto files = [&] { return pasteboard->propertyListForType(NS::FilenamesPboardType).toList(); };
    fwtest::WindowUser person(c->window());

    // Held, then moved: the file goes onto the pasteboard as a list of file names.
    pasteboard->clearContents();
    person.dragAfterHolding(onIcon, away, 0.2);
    EXPECT_EQ(files(), QVariantList{"/snapshots/Monday.nms"});
    EXPECT_FALSE(header->showsDarkDocumentIcon()) << "released after the drag";
    EXPECT_TRUE(front->window()->isKeyWindow()) << "the file is dragged out of a window that stays behind";
    EXPECT_FALSE(c->window()->isKeyWindow());

    // Moved at once.
    pasteboard->clearContents();
    person.drag(onIcon, away);
    EXPECT_TRUE(files().isEmpty());
    EXPECT_FALSE(header->showsDarkDocumentIcon());
    EXPECT_TRUE(c->window()->isKeyWindow()) << "the click was the window's";
}

} // namespace

namespace {

TEST_F(ConnectionsWindow, TheWindowFollowsTheListsLineCount)
{
    lines = 5;
    auto c = windowFor(snapshotModel({{"ConnectionsViewLineCount", 10}, {"ConnectionsWindowTrafficViewVisible", false}}));
    auto& list = listOf(*c);
    const double top = c->window()->frame().y() + c->window()->frame().height();
    EXPECT_EQ(list.view()->frame().height(), 5 * 18);
    auto linesChanged = [&](int count) {
        list.setLineCount(count);
        NS::NotificationCenter::defaultCenter().post(FWMConnectionsViewDidChangeLineCountNotification, list.view().get());
    };
    linesChanged(8);
    EXPECT_EQ(list.view()->frame().height(), 8 * 18);
    EXPECT_EQ(c->window()->frame().y() + c->window()->frame().height(), top);
    // The window grew around the list at once; the graph's container slides down below the list in half a
    // second, easing in and out, from where it showed (under the list's former last line).
    const auto container = [&] { return c->trafficViewContainer()->frame().y(); };
    EXPECT_EQ(container(), 10 + 3 * 18) << "it starts where it showed";
    NS::Clock::advance(0.1);
    EXPECT_GT(container(), 64 - 0.2 * 54) << "slower than evenly at the start";
    EXPECT_LT(container(), 64);
    NS::Clock::advance(0.15);
    EXPECT_NEAR(container(), 37, 1) << "half way at half the time";
    NS::Clock::advance(0.25);
    EXPECT_EQ(container(), 10) << "below the list after half a second";

    // Fewer lines: it slides up under the list's new last line.
    const auto belowList = [&] { return list.view()->frame().y() - c->trafficViewContainer()->frame().height(); };
    linesChanged(6);
    const double start = container();
    EXPECT_NEAR(belowList() - start, 2 * 18, 0.01) << "it slides up by the two lines";
    NS::Clock::advance(0.25);
    EXPECT_NEAR(container(), (start + belowList()) / 2, 1);
    const double midway = container() - belowList();
    // More lines before it has got there: it goes on from where it is, now towards the new last line.
    linesChanged(7);
    EXPECT_NEAR(container() - belowList(), midway + 18, 0.01) << "nothing jumped";
    NS::Clock::advance(0.5);
    EXPECT_EQ(container(), belowList());
    EXPECT_EQ(c->window()->frame().y() + c->window()->frame().height(), top);
    linesChanged(40);
    EXPECT_EQ(list.view()->frame().height(), 10 * 18) << "never more than the lines wanted";

    // Without the list's animations the window is tiled once, at the end of the pass.
    list.setAnimationsEnabled(false);
    const double height = c->window()->frame().height();
    linesChanged(4);
    linesChanged(6);
    EXPECT_EQ(list.view()->frame().height(), 6 * 18);
    EXPECT_EQ(c->window()->frame().height(), height) << "not yet";
    runPass();
    EXPECT_EQ(c->window()->frame().height(), height - 4 * 18);
    EXPECT_EQ(c->trafficViewContainer()->frame().y(), 10);
    EXPECT_EQ(c->window()->frame().y() + c->window()->frame().height(), top);
}

TEST_F(ConnectionsWindow, ChoosingATokenFromTheSearchMenuKeepsTheValue)
{
    auto model = snapshotModel({{"ConnectionsWindowTrafficViewVisible", false}});
    auto c = windowFor(model);
    c->searchField()->setStringValue("process:Safari");
    auto item = NS::make<NS::MenuItem>("Host", "searchFieldMenuAction:", "");
    item->setRepresentedObject(QStringLiteral("host:"));
    c->searchFieldMenuAction(item);
    EXPECT_EQ(c->searchField()->stringValue(), "host:Safari");
    ASSERT_TRUE(model->filter());
    ASSERT_EQ(model->filter()->searchStrings().size(), 1u);
    EXPECT_EQ(model->filter()->searchStrings()[0]->scope(), 2);
    EXPECT_EQ(model->parameterForKey("ConnectionsWindowSearchString").toString(), "host:Safari");
}

// The tool bar under the title bar as a person uses it: the three image buttons told apart by their pictures
// (stand-ins under the names the window asks for), each doing its command, and the search field typed into.
TEST_F(ConnectionsWindow, TheToolBarsButtonsAndSearchFieldAreReachable)
{
    std::vector<NS::Ref<NS::Image>> pictures;
    for (const char* name : {"infoButtonNormal", "infoButtonNonKey", "settingsButtonNormal", "settingsButtonNonKey",
                             "graphHideButtonNormal", "graphHideButtonNonKey", "graphShowButtonNormal", "graphShowButtonNonKey"}) {
        auto picture = NS::Image::imageWithSize(NS::makeSize(24, 22), false, [](const NS::Rect&) { return true; });
        if (picture->setName(QString::fromLatin1(name))) // shipped artwork, when there is some, stays
            pictures.push_back(picture);
    }
    const auto forget = qScopeGuard([&] {
        for (const auto& picture : pictures)
            picture->setName(QString());
    });
    auto c = windowFor(snapshotModel({{"ConnectionsWindowTrafficViewVisible", false}}));
    c->showWindow(nullptr);
    auto window = c->window();
    window->makeKeyAndOrderFront(nullptr);
    fwtest::WindowUser person(window);
    const struct {
        const char* picture;
        std::function<bool()> done;
    } buttons[] = {
        {"infoButtonNormal", [&] { return c->inspectorController() && c->inspectorController()->isVisible(); }},
        {"graphShowButtonNormal", [&] { return bool(c->trafficView()); }},
        {"graphHideButtonNormal", [&] { return !c->trafficView(); }}, // the same button, its picture changed
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.picture);
        NS::Clock::advance(5); // a click of its own
        person.click(fwtest::Role::Button, QString::fromLatin1(b.picture));
        NS::Clock::advance(1); // animations end
        fwtest::WindowUser::settle();
        EXPECT_TRUE(b.done());
        window->makeKeyAndOrderFront(nullptr); // back from the inspector
    }
    // The settings button is there to open the view settings (its menu runs a loop of its own, which a test
    // on the virtual clock does not drive).
    EXPECT_TRUE(person.find(fwtest::Role::Button, QStringLiteral("settingsButtonNormal")));

    NS::Clock::advance(5);
    person.click(c->searchField());
    EXPECT_TRUE(c->searchField()->currentEditor()) << "the search field has the keyboard";
    person.type(QStringLiteral("ssh"));
    EXPECT_EQ(c->searchField()->stringValue(), QStringLiteral("ssh"));
}

} // namespace

namespace {

// The connections view inside a window's list (the list's view, or a view within it).
NS::Ref<FWMConnectionsView> connectionsViewIn(const NS::Ref<NS::View>& view)
{
    if (auto found = std::dynamic_pointer_cast<FWMConnectionsView>(view))
        return found;
    for (const auto& sub : view->subviews())
        if (auto found = connectionsViewIn(sub))
            return found;
    return nullptr;
}

// The live window with its real list and the monitor's main menu, as a person finds them.
class LiveWindowCommands : public ConnectionsWindow {
protected:
    void SetUp() override
    {
        ConnectionsWindow::SetUp();
        FWMConnectionsViewList::installAsDefault();
        delegate = NS::make<FWNetworkMonitorAppDelegate>(FWNetworkMonitorAppDelegate::Environment{});
        NS::Application::sharedApplication()->setMainMenu(delegate->makeMainMenu());
        feedThreePrograms();
        c = windowFor(FWMDataModel::liveDataModel());
        c->showWindow(nullptr);
        c->window()->makeKeyAndOrderFront(nullptr);
        settleLines();
        list = connectionsViewIn(c->list().view());
    }
    void TearDown() override
    {
        NS::Application::sharedApplication()->setMainMenu(nullptr);
        list.reset();
        c.reset();
        delegate.reset();
        ConnectionsWindow::TearDown();
    }
    static void settleLines()
    {
        for (int i = 0; i < 10 && FWMRunLoopPerformer::pendingCallCount() > 0; ++i)
            runPass();
        NS::Clock::advance(1.0); // every line animation ends
        fwtest::WindowUser::settle();
    }
    // The middle of the list's line at `index`, in the window's base space.
    NS::Point lineAt(int index) const
    {
        const double h = c->list().lineHeight();
        return list->convertPointToView(NS::makePoint(100, (index + 0.5) * h), nullptr);
    }
    QStringList clipboardLines() const
    {
        return NS::Pasteboard::generalPasteboard()->stringForType(NS::PasteboardTypeString).split(QLatin1Char('\n'));
    }

    NS::Ref<FWNetworkMonitorAppDelegate> delegate;
    NS::Ref<FWMConnectionsWindowController> c;
    NS::Ref<FWMConnectionsView> list;
};

TEST_F(LiveWindowCommands, TheTitleBarsMenuButtonOpensTheMainMenu)
{
    // The window has no desktop title bar and so no menu bar: its own title bar's menu button brings the
    // main menu, whose items act on the window as their keys do.
    ASSERT_TRUE(list);
    fwtest::WindowUser person(c->window());
    const auto button = c->titlebar()->menuButton();
    ASSERT_TRUE(button && !button->isHidden());
    person.clickAt(lineAt(1)); // the list has the keyboard
    EXPECT_TRUE(person.chooseFromMenuOf(button, QStringList{QStringLiteral("Edit"), QStringLiteral("Select All")}));
    EXPECT_EQ(list->selection().size(), 3u);
    EXPECT_TRUE(person.chooseFromMenuOf(button, QStringList{QStringLiteral("Edit"), QStringLiteral("Deselect All")}));
    EXPECT_TRUE(list->selection().empty());
}

TEST_F(LiveWindowCommands, CopySelectAllDeselectAllAndDeleteWorkFromTheKeys)
{
    ASSERT_TRUE(list);
    ASSERT_EQ(list->lineCount(), 3);
    fwtest::WindowUser person(c->window());
    NS::Pasteboard::generalPasteboard()->clearContents();
    person.clickAt(lineAt(1));
    ASSERT_EQ(list->selection().size(), 1u);
    const FWMConnectionLine* clicked = list->lineAtIndex(1);
    EXPECT_TRUE(list->isSelected(clicked));

    // Ctrl+C: the clicked line's text (its program's head and its connection) is on the clipboard.
    person.press(Qt::Key_C, Qt::ControlModifier);
    const QString one = clipboardLines().join(u'\n');
    const QString program = one.section(u'\n', 0, 0);
    EXPECT_TRUE(program == u"curl" || program == u"wget" || program == u"ssh") << qPrintable(one);
    EXPECT_TRUE(one.contains(QStringLiteral("Outgoing to 17.1.2."))) << qPrintable(one);
    EXPECT_EQ(one.count(QStringLiteral("Outgoing to")), 1) << qPrintable(one);

    // Ctrl+A selects every line, Ctrl+C copies all three programs.
    person.press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(list->selection().size(), 3u);
    person.press(Qt::Key_C, Qt::ControlModifier);
    const QString all = clipboardLines().join(u'\n');
    for (const char* program : {"curl", "wget", "ssh"})
        EXPECT_TRUE(all.contains(QString::fromLatin1(program))) << program << ": " << qPrintable(all);

    // Ctrl+Shift+A deselects them all.
    person.press(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(list->selection().empty());

    // Backspace deletes the clicked line from the list.
    NS::Clock::advance(5);
    person.clickAt(lineAt(0));
    person.press(Qt::Key_Backspace);
    settleLines();
    EXPECT_EQ(list->lineCount(), 2);
    // The forward Delete key does the same, here for every line.
    person.press(Qt::Key_A, Qt::ControlModifier);
    person.press(Qt::Key_Delete);
    settleLines();
    EXPECT_EQ(list->lineCount(), 0);
    EXPECT_EQ(NS::Application::sharedApplication()->beepCount(), 0);
}

TEST_F(LiveWindowCommands, TheViewMenusKeysOpenTheInspectorToggleTheGraphAndFind)
{
    fwtest::WindowUser person(c->window());
    const bool graph = bool(c->trafficView());
    person.press(Qt::Key_G, Qt::ControlModifier);
    NS::Clock::advance(1);
    fwtest::WindowUser::settle();
    EXPECT_NE(bool(c->trafficView()), graph) << "Ctrl+G shows or hides the graph";

    person.press(Qt::Key_I, Qt::ControlModifier);
    ASSERT_TRUE(c->inspectorController());
    EXPECT_TRUE(c->inspectorController()->isVisible()) << "Ctrl+I shows the inspector";
    c->window()->makeKeyAndOrderFront(nullptr);
    person.press(Qt::Key_I, Qt::ControlModifier);
    EXPECT_FALSE(c->inspectorController() && c->inspectorController()->isVisible()) << "and hides it";

    // Ctrl+F: the search field takes the keyboard with its text selected, so typing replaces it.
    c->window()->makeKeyAndOrderFront(nullptr);
    c->searchField()->setStringValue(QStringLiteral("old"));
    person.press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(c->searchField()->currentEditor());
    person.type(QStringLiteral("curl"));
    EXPECT_EQ(c->searchField()->stringValue(), QStringLiteral("curl"));
}

// Preferences (the menu's item and the window's command) open the configuration app at the monitor's pane.
TEST_F(LiveWindowCommands, PreferencesOpenTheMonitorPaneOfTheConfigurationApp)
{
    struct Recorder : FWALauncher {
        QStringList urls;
        void launchApplication(const QString&, const QStringList& arguments, bool) override { urls += arguments; }
        QString applicationPathForBundleIdentifier(const QString&) override { return QStringLiteral("/Applications/Ferrowall Configuration.app"); }
        bool fileExists(const QString&) override { return true; }
    };
    auto recorder = std::make_shared<Recorder>();
    FWALauncher::setShared(recorder);
    const auto restore = qScopeGuard([] { FWALauncher::setShared(nullptr); });
    fwtest::WindowUser person(c->window());
    person.press(Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(recorder->urls, QStringList{QStringLiteral("x-ferrowall-configuration:open-preferences?id=monitor")});
    EXPECT_TRUE(NS::NSApp()->sendAction(QStringLiteral("preferencesAction:"), nullptr, nullptr)) << "the window answers it too";
    EXPECT_EQ(recorder->urls.size(), 2);
}

// The privacy preference redraws the live list at once: another user's idle line hides its peer (the lines
// are layers: what they show is read from them).
TEST_F(LiveWindowCommands, ThePrivacyPreferenceRedrawsTheLiveListAtOnce)
{
    FWMDataModel::setUserLookup([](uint32_t uid) -> std::optional<std::pair<QString, QString>> {
        if (uid == 1002)
            return std::make_pair(QStringLiteral("Other Person"), QStringLiteral("other"));
        return std::nullopt;
    });
    const auto forget = qScopeGuard([] { FWMDataModel::setUserLookup(nullptr); });
    addProcess(500, QStringLiteral("/usr/bin/backup"), 1002);
    Report::tcp(50, 500, "17.9.9.9").connected(true).traffic(FWMTrafficFinalTotals, 900000, 10).send(*source);
    settleLines();
    fwtest::WindowUser person(c->window());
    const auto peers = [&] {
        QStringList names;
        for (int i = 0; i < list->lineCount(); ++i)
            if (auto* line = list->lineAtIndex(i); line && line->connectionLineLayer())
                names << line->connectionLineLayer()->peerName();
        return names;
    };
    ASSERT_TRUE(peers().contains(QStringLiteral("17.9.9.9"))) << qPrintable(peers().join(u'|'));
    // Nothing about the connection changes; only the preference does.
    FWUserDefaults::sharedInstance()->setBool(true, "RespectOtherUsersPrivacy");
    fwtest::WindowUser::settle();
    EXPECT_FALSE(peers().contains(QStringLiteral("17.9.9.9"))) << qPrintable(peers().join(u'|'));
    EXPECT_TRUE(peers().contains(QStringLiteral("other"))) << qPrintable(peers().join(u'|'));
    c->dataModel()->setParameter(QVariant(), "RespectOtherUsersPrivacy");
}

// The search field's menu, opened by a click on its magnifier as a person opens it: the six token words; the
// one chosen replaces the token typed and keeps its value.
TEST_F(LiveWindowCommands, TheMagnifierOpensTheTokenMenuWhoseChoiceKeepsTheValue)
{
    fwtest::WindowUser person(c->window());
    auto field = c->searchField();
    person.click(field);
    person.type(QStringLiteral("process:curl"));
    const NS::Rect magnifier = field->convertRectToView(field->searchButtonRectForBounds(field->bounds()), nullptr);
    NS::Clock::advance(5); // a click of its own
    EXPECT_TRUE(person.chooseFromMenuAt(NS::makePoint(NS::NSMidX(magnifier), NS::NSMidY(magnifier)),
                                        QStringLiteral("Search by Host Name")));
    EXPECT_EQ(field->stringValue(), QStringLiteral("host:curl"));
    const auto filter = c->dataModel()->filter();
    ASSERT_TRUE(filter);
    ASSERT_EQ(filter->searchStrings().size(), 1u);
    EXPECT_EQ(filter->searchStrings()[0]->scope(), 2);
}

// The separator under the tool bar is device white 0.25.
TEST_F(LiveWindowCommands, TheSeparatorUnderTheToolBarIsAQuarterWhite)
{
    const QImage image = c->window()->renderImage();
    const NS::Rect line = c->horizontalLine()->convertRectToView(c->horizontalLine()->bounds(), nullptr);
    const QColor pixel = image.pixelColor(int(NS::NSMidX(line)), int(c->window()->frame().height() - NS::NSMidY(line)));
    EXPECT_EQ(pixel.red(), 64);
    EXPECT_EQ(pixel.green(), 64);
    EXPECT_EQ(pixel.blue(), 64);
}

} // namespace

// A download from a server on the local network, in the live window as it opens by default: the window hides
// local-network connections, and its empty list says so and where to show them; shown from the view settings
// (opened by the settings button, as a person opens them), the line is there and the text goes. A search that
// matches nothing says that instead.
namespace {

class LiveWindowOfTheLocalNetwork : public ConnectionsWindow {
protected:
    void SetUp() override
    {
        ConnectionsWindow::SetUp();
        // The live window's view settings are the user's defaults, kept from an earlier run in this root.
        NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("ConnectionsViewShowLocalnet"));
        FWMConnectionsViewList::installAsDefault();
        addProcess(100, "/usr/bin/curl");
        Report::tcp(1, 100, "192.168.1.5", 8080).connected(true).traffic(FWMTrafficFinalTotals, 18000000, 173).send(*source);
        c = windowFor(FWMDataModel::liveDataModel());
        c->showWindow(nullptr);
        c->window()->makeKeyAndOrderFront(nullptr);
        for (int i = 0; i < 10 && FWMRunLoopPerformer::pendingCallCount() > 0; ++i)
            runPass();
        NS::Clock::advance(1.0);
        fwtest::WindowUser::settle();
    }
    void TearDown() override
    {
        c.reset();
        ConnectionsWindow::TearDown();
    }
    NS::Ref<FWMConnectionsWindowController> c;
};

TEST_F(LiveWindowOfTheLocalNetwork, TheEmptyListSaysThatLocalNetworkConnectionsAreHidden)
{
    fwtest::WindowUser person(c->window());
    ASSERT_EQ(c->list().lineCount(), 0) << "local-network connections are hidden by default";
    const auto said = [&] { return person.drawnStrings(c->emptyListLabel()).join(u' ').simplified(); };
    EXPECT_FALSE(c->emptyListLabel()->isHidden());
    EXPECT_TRUE(said().contains(QStringLiteral("local network are hidden"))) << qPrintable(said());
    const auto showLocal = itemWithTag(*c->viewSettingsMenu(), 40001);
    ASSERT_TRUE(showLocal);
    EXPECT_EQ(showLocal->state(), NS::ControlStateValueOff) << "the menu shows the filter that is on";

    ASSERT_TRUE(person.chooseFromMenuOf(c->menuButton(), QStringLiteral("Show Local Network Connections")));
    for (int i = 0; i < 10 && FWMRunLoopPerformer::pendingCallCount() > 0; ++i)
        runPass();
    NS::Clock::advance(1.0);
    fwtest::WindowUser::settle();
    EXPECT_EQ(c->list().lineCount(), 1);
    EXPECT_TRUE(c->emptyListLabel()->isHidden());
    EXPECT_EQ(showLocal->state(), NS::ControlStateValueOn);

    NS::Clock::advance(5);
    person.click(c->searchField());
    person.type(QStringLiteral("nothing-like-it"));
    person.press(Qt::Key_Return);
    for (int i = 0; i < 10 && FWMRunLoopPerformer::pendingCallCount() > 0; ++i)
        runPass();
    NS::Clock::advance(1.0);
    fwtest::WindowUser::settle();
    ASSERT_EQ(c->list().lineCount(), 0);
    EXPECT_FALSE(c->emptyListLabel()->isHidden());
    EXPECT_EQ(said(), QStringLiteral("No connection matches the search."));

    // A search that finds nothing while the local network is hidden says both.
    ASSERT_TRUE(person.chooseFromMenuOf(c->menuButton(), QStringLiteral("Show Local Network Connections")));
    for (int i = 0; i < 10 && FWMRunLoopPerformer::pendingCallCount() > 0; ++i)
        runPass();
    NS::Clock::advance(1.0);
    fwtest::WindowUser::settle();
    EXPECT_TRUE(said().startsWith(QStringLiteral("No connection matches the search."))) << qPrintable(said());
    EXPECT_TRUE(said().contains(QStringLiteral("local network are hidden"))) << qPrintable(said());
}

} // namespace

// The live window with its real connection list, as a person sees and uses it: each line shows the marks of
// its connection, the top band follows the window's key state, the search field stays dark with light text
// while typed into, and the inspector opens on a line and closes with its close button, Esc and Ctrl+W.
namespace {

class LiveWindowLines : public ConnectionsWindow {
protected:
    void SetUp() override
    {
        ConnectionsWindow::SetUp();
        FWMConnectionsListHost::setFactory([] { return std::make_shared<FWMConnectionsViewList>(); });
        // No extension runs here: a capture client starts when asked.
        FWMTrafficDump::setCaptureStarterForTesting([](FWSniffController&) { return true; });
        addProcess(100, "/usr/bin/curl");
        addProcess(200, "/usr/sbin/sshd");
        addProcess(300, "/usr/bin/rsync", 1002); // another user's
        Report::tcp(1, 100, "17.1.0.1").connected(true).send(*source);
        Report::tcp(2, 200, "17.2.0.1", 22).incoming().connected(true).send(*source);
        Report::tcp(3, 300, "17.3.0.1").connected(true).send(*source);
        live = FWMDataModel::liveDataModel();
    }
    void TearDown() override
    {
        for (const auto& dump : FWMTrafficDump::activeTrafficDumps())
            dump->setDumpIsRunning(false);
        FWMTrafficDump::setCaptureStarterForTesting(nullptr);
        live.reset();
        ConnectionsWindow::TearDown();
    }
    NS::Ref<FWMConnectionsWindowController> shownWindow()
    {
        auto c = windowFor(live);
        c->showWindow(nullptr);
        c->window()->makeKeyAndOrderFront(nullptr);
        settleLines();
        return c;
    }
    static void settleLines()
    {
        for (int i = 0; i < 10 && FWMRunLoopPerformer::pendingCallCount() > 0; ++i)
            runPass();
        NS::Clock::advance(1.0); // every line animation ends
        fwtest::WindowUser::settle();
    }
    static NS::Ref<FWMSummaryConnection> applicationOf(FWMConnectionsWindowController& c, const QString& path)
    {
        auto& list = dynamic_cast<FWMConnectionsViewList&>(c.list());
        for (const auto& group : list.controller()->summaryControllers())
            if (group->modelObject() && group->modelObject()->processGroup()->executable()->path() == path)
                return group->modelObject();
        return nullptr;
    }
    // The drawn item of that text (a string or an image's name); nullopt when none was drawn.
    static std::optional<NS::DrawnItem> drawnItem(const std::vector<NS::DrawnItem>& drawn, const QString& text)
    {
        for (const auto& item : drawn)
            if (item.text == text)
                return item;
        return std::nullopt;
    }
    NS::Ref<FWMDataModel> live;
};

TEST_F(LiveWindowLines, EachLineShowsTheMarksOfItsConnection)
{
    const montest::ShippedImages images({QStringLiteral("arrowIncoming"), QStringLiteral("UserIcon"),
                                         QStringLiteral("TrafficCaptureRecordingIcon")});
    auto c = shownWindow();
    auto capture = NS::make<FWMTrafficDump>(applicationOf(*c, QStringLiteral("/usr/bin/curl")));
    capture->setDumpIsRunning(true);
    settleLines();
    // The window draws through layers: what they drew, in the window's own drawing.
    std::vector<NS::DrawnItem> drawn;
    {
        NS::DrawingRecord record;
        c->window()->display();
        drawn = record.items();
    }
    const struct {
        const char* mark;
        const char* line; // the application whose line carries it
    } marks[] = {{"arrowIncoming", "sshd"}, {"UserIcon", "rsync"}, {"TrafficCaptureRecordingIcon", "curl"}};
    for (const auto& m : marks) {
        SCOPED_TRACE(m.mark);
        const auto mark = drawnItem(drawn, QString::fromLatin1(m.mark));
        const auto line = drawnItem(drawn, QString::fromLatin1(m.line));
        ASSERT_TRUE(mark) << "not drawn";
        ASSERT_TRUE(line) << "no line of " << m.line;
        // The line draws it, and its connected state over it again: always on its own line only.
        for (const auto& item : drawn) {
            if (item.text == QLatin1String(m.mark)) {
                EXPECT_LT(std::abs(item.rect.center().y() - line->rect.center().y()), 10) << "drawn on another line";
            }
        }
    }
}

TEST_F(LiveWindowLines, TheTopBandIsLighterWhileTheWindowIsKey)
{
    const montest::ShippedImages images({QStringLiteral("infoButtonNormal"), QStringLiteral("infoButtonNonKey")});
    auto c = shownWindow();
    NS::Application::sharedApplication()->activateIgnoringOtherApps(true);
    fwtest::WindowUser person(c->window());
    // A point of the band beside the tool bar's buttons, 8 points below the top of the window's body.
    const auto bandRed = [&] { return person.image().pixelColor(200, 14).red(); };
    const int key = bandRed();
    // Opening the inspector and clicking into it makes it the key window.
    person.click(fwtest::Role::Button, QStringLiteral("infoButtonNormal"));
    ASSERT_TRUE(c->inspectorController() && c->inspectorController()->isVisible());
    fwtest::WindowUser(std::static_pointer_cast<NS::Window>(c->inspectorController()->panel()->self())).clickAt(NS::makePoint(160, 20));
    ASSERT_FALSE(c->window()->isKeyWindow());
    EXPECT_GT(key, bandRed() + 10) << "darker when another window is key";
}

TEST_F(LiveWindowLines, TheSearchFieldIsDarkWithLightTextWhileThePersonTypes)
{
    const montest::ShippedImages images({QStringLiteral("magnifier")});
    auto c = shownWindow();
    fwtest::WindowUser person(c->window());
    person.click(c->searchField());
    ASSERT_TRUE(c->searchField()->currentEditor()) << "the search field has the keyboard";
    person.type(QStringLiteral("sshd"));
    const QImage shown = person.image();
    const NS::Rect field = c->searchField()->convertRectToView(c->searchField()->bounds(), nullptr);
    const int row = int(shown.height() - (field.y() + field.height() / 2));
    int dark = 0, light = 0;
    for (int x = int(field.x()) + 4; x < int(field.x() + field.width()) - 4; ++x) {
        const int red = shown.pixelColor(x, row).red();
        dark += red < 90;
        light += red > 180;
    }
    EXPECT_GT(dark, field.width() / 2) << "the field and its editor are dark";
    EXPECT_GT(light, 0) << "the typed text is light";
    // The magnifier that opens the field's menu shows at its left, and the text keeps clear of it.
    std::vector<NS::DrawnItem> drawn;
    {
        NS::DrawingRecord record;
        c->window()->display();
        drawn = record.items();
    }
    const auto magnifier = drawnItem(drawn, QStringLiteral("magnifier"));
    ASSERT_TRUE(magnifier);
    const QRectF searchButton = [&] {
        const NS::Rect r = c->searchField()->convertRectToView(c->searchField()->searchButtonRectForBounds(c->searchField()->bounds()), nullptr);
        return QRectF(r.x(), c->window()->frame().height() - r.y() - r.height(), r.width(), r.height());
    }();
    EXPECT_TRUE(searchButton.contains(magnifier->rect.center()));
    const NS::Rect editor = c->searchField()->currentEditor()->convertRectToView(c->searchField()->currentEditor()->bounds(), nullptr);
    EXPECT_GE(editor.x(), searchButton.right()) << "the typed text starts after the magnifier";
}

TEST_F(LiveWindowLines, ADoubleClickOnALineOpensTheInspectorOnIt)
{
    auto c = shownWindow();
    std::vector<NS::DrawnItem> drawn;
    {
        NS::DrawingRecord record;
        c->window()->display();
        drawn = record.items();
    }
    const auto curl = drawnItem(drawn, QStringLiteral("curl"));
    ASSERT_TRUE(curl);
    fwtest::WindowUser person(c->window());
    person.clickAt(NS::makePoint(curl->rect.center().x(), c->window()->frame().height() - curl->rect.center().y()), 2);
    settleLines();
    ASSERT_TRUE(c->inspectorController() && c->inspectorController()->isVisible());
    EXPECT_EQ(c->inspectorController()->displaySummary()->displayedProcessName(), QStringLiteral("curl"))
        << "it describes the line clicked";
}

TEST_F(LiveWindowLines, TheInspectorOpensFromTheToolBarAndClosesWithItsButtonEscAndCtrlW)
{
    const montest::ShippedImages images({QStringLiteral("HUDWindowCloseButton"), QStringLiteral("HUDWindowCloseButtonPressed"),
                                         QStringLiteral("infoButtonNormal"), QStringLiteral("infoButtonNonKey")});
    auto c = shownWindow();
    fwtest::WindowUser person(c->window());
    const auto openInspector = [&] {
        NS::Clock::advance(5); // a click of its own
        person.click(fwtest::Role::Button, QStringLiteral("infoButtonNormal"));
        settleLines();
        return c->inspectorController() && c->inspectorController()->isVisible();
    };
    const struct {
        const char* how;
        std::function<void(fwtest::WindowUser&, FWMConnectionInspectorController&)> close;
    } ways[] = {
        {"its close button", [](fwtest::WindowUser& panel, FWMConnectionInspectorController& inspector) {
             panel.click(std::static_pointer_cast<NS::View>(inspector.closeButton()->self()));
         }},
        {"Esc", [](fwtest::WindowUser& panel, FWMConnectionInspectorController&) { panel.press(Qt::Key_Escape); }},
        {"Ctrl+W", [](fwtest::WindowUser& panel, FWMConnectionInspectorController&) {
             panel.press(Qt::Key_W, Qt::ControlModifier);
         }},
    };
    NS::Application::sharedApplication()->resetBeepCount();
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        ASSERT_TRUE(openInspector()) << "the info button opens the inspector";
        auto& inspector = *c->inspectorController();
        fwtest::WindowUser panel(std::static_pointer_cast<NS::Window>(inspector.panel()->self()));
        panel.clickAt(NS::makePoint(160, 20)); // the person's keys go to the panel
        ASSERT_TRUE(inspector.panel()->isKeyWindow());
        way.close(panel, inspector);
        EXPECT_FALSE(inspector.isVisible());
        EXPECT_TRUE(c->window()->isVisible()) << "the monitor window stays";
        c->window()->makeKeyAndOrderFront(nullptr);
    }
    EXPECT_EQ(NS::Application::sharedApplication()->beepCount(), 0);
}

// A screen reader meets the live window with the person's leave: its buttons say what they do, the lines are a
// list whose items name each program and its peer, pressing an item selects its line, the inspector button
// opens the inspector, which reads the selected line's details. Without that leave the same walk finds
// nothing in either window.
TEST_F(LiveWindowLines, AssistiveSoftwareReadsTheWindowItsLinesAndTheInspectorOnlyWhenAllowed)
{
    AssistiveAccessPreference preference(true);
    auto c = shownWindow();
    fwtest::AccessibilityClient client(c->window());
    // Every control says what it is for.
    for (QAccessibleInterface* control : client.findAll([](QAccessibleInterface* e) {
             return e->role() == QAccessible::PushButton || e->role() == QAccessible::EditableText || e->role() == QAccessible::Slider;
         }))
        EXPECT_FALSE(control->text(QAccessible::Name).isEmpty()) << "a control without a name:\n" << client.describe().toStdString();
    QAccessibleInterface* list = client.find(QAccessible::List, QString());
    ASSERT_TRUE(list);
    const auto items = client.findAll(QAccessible::ListItem, QString(), list);
    ASSERT_EQ(items.size(), 3u) << client.describe(list).toStdString();
    QAccessibleInterface* curl = nullptr;
    for (QAccessibleInterface* item : items)
        if (item->text(QAccessible::Name).contains(QStringLiteral("curl")))
            curl = item;
    ASSERT_TRUE(curl) << client.describe(list).toStdString();
    EXPECT_TRUE(curl->text(QAccessible::Name).contains(QStringLiteral("17.1.0.1"))) << curl->text(QAccessible::Name).toStdString();
    EXPECT_FALSE(curl->state().selected);
    int selectionsTold = 0;
    NS::detail::setAccessibleEventObserver([&](QAccessibleEvent* event) {
        selectionsTold += event->type() == QAccessible::SelectionWithin && event->accessibleInterface() == list;
    });
    const auto stopObserving = qScopeGuard([] { NS::detail::setAccessibleEventObserver({}); });
    ASSERT_TRUE(fwtest::AccessibilityClient::press(curl));
    EXPECT_TRUE(curl->state().selected);
    EXPECT_EQ(selectionsTold, 1) << "clients are told of the new selection";
    auto& lines = dynamic_cast<FWMConnectionsViewList&>(c->list());
    ASSERT_EQ(lines.connectionsView()->selectionCount(), 1u);

    ASSERT_TRUE(fwtest::AccessibilityClient::press(client.find(QAccessible::PushButton, QStringLiteral("Inspector"))));
    settleLines();
    ASSERT_TRUE(c->inspectorController() && c->inspectorController()->isVisible());
    const auto panel = std::static_pointer_cast<NS::Window>(c->inspectorController()->panel()->self());
    fwtest::AccessibilityClient inspector(panel);
    const auto tellsOfCurl = inspector.findAll([](QAccessibleInterface* e) {
        return e->text(QAccessible::Name).contains(QStringLiteral("curl")) || e->text(QAccessible::Value).contains(QStringLiteral("curl"));
    });
    EXPECT_FALSE(tellsOfCurl.empty()) << inspector.describe().toStdString();

    preference.set(false);
    EXPECT_TRUE(client.elements().empty()) << client.describe().toStdString();
    EXPECT_TRUE(inspector.elements().empty()) << inspector.describe().toStdString();
    EXPECT_FALSE(fwtest::AccessibilityClient::press(curl));
}

} // namespace

// The whole monitor as a person meets it: the documents, the application delegate with its main menu and the
// status item's requests, and windows reached only through what a person sees (the tray's requests, the
// title bar's menu button, the save and open panels, a line's context menu).
namespace {

class MonitorAsAPersonUsesIt : public ConnectionsWindow {
protected:
    void SetUp() override
    {
        ConnectionsWindow::SetUp();
        FWMConnectionsListHost::setFactory([] { return std::make_shared<FWMConnectionsViewList>(); });
        FWMTrafficDump::setCaptureStarterForTesting([](FWSniffController&) { return true; });
        FWMTrafficDump::setDataBytesProbeForTesting([](FWSniffController&) { return true; });
        feedThreePrograms();
        documents = FWMDocumentController::create();
        documents->setMonitorEnabledSource([] { return true; });
        auto environment = FWNetworkMonitorAppDelegate::defaultEnvironment();
        environment.documents = FWMDocumentsInterfaceOf(documents);
        environment.terminate = [] {};
        environment.hide = [] {};
        environment.registerHotKey = nullptr;
        environment.tellWhyTheMonitorIsOff = nullptr;
        environment.logoutSavesState = [] { return std::optional<bool>(false); };
        delegate = NS::make<FWNetworkMonitorAppDelegate>(std::move(environment));
        NS::Application::sharedApplication()->setMainMenu(delegate->makeMainMenu());
        delegate->applicationDidFinishLaunching();
    }
    void TearDown() override
    {
        for (const auto& dump : FWMTrafficDump::activeTrafficDumps())
            dump->setDumpIsRunning(false);
        for (const auto& d : std::vector<NS::Ref<NS::Document>>(documents->documents()))
            d->close();
        runPass();
        NS::Application::sharedApplication()->setMainMenu(nullptr);
        delegate.reset();
        documents.reset();
        FWMTrafficDump::setCaptureStarterForTesting(nullptr);
        FWMTrafficDump::setDataBytesProbeForTesting(nullptr);
        ConnectionsWindow::TearDown();
    }
    static void settleLines()
    {
        for (int i = 0; i < 10 && FWMRunLoopPerformer::pendingCallCount() > 0; ++i)
            runPass();
        NS::Clock::advance(1.0); // every line animation ends
        fwtest::WindowUser::settle();
    }
    // What the agent's tray asks when its "Show Network Monitor" item is chosen, relayed by the daemon.
    static void trayShowsTheMonitor()
    {
        QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(FWStatusItemOrderFrontNetworkMonitorNotification, {});
        settleLines();
    }
    NS::Ref<FWMConnectionsWindowController> liveWindow() const
    {
        auto live = documents->liveViewDocument();
        return live ? live->connectionsWindowController() : nullptr;
    }
    // The window controllers of the snapshot documents, oldest first.
    std::vector<NS::Ref<FWMConnectionsWindowController>> snapshotWindows() const
    {
        std::vector<NS::Ref<FWMConnectionsWindowController>> windows;
        for (const auto& d : documents->documents())
            if (auto document = std::dynamic_pointer_cast<FWMConnectionsDocument>(d); document && !document->isLiveDocument())
                windows.push_back(document->connectionsWindowController());
        return windows;
    }
    static bool chooseFromMenu(FWMConnectionsWindowController& c, const QString& menu, const QString& item)
    {
        fwtest::WindowUser person(c.window());
        const bool chosen = person.chooseFromMenuOf(c.titlebar()->menuButton(), QStringList{menu, item});
        settleLines();
        return chosen;
    }
    // What the window's lines show (application and peer), sorted.
    static QStringList linesShownBy(FWMConnectionsWindowController& c)
    {
        QStringList lines;
        auto list = connectionsViewIn(c.list().view());
        for (int i = 0; list && i < list->lineCount(); ++i)
            if (auto* line = list->lineAtIndex(i); line && line->connectionLineLayer())
                lines << line->connectionLineLayer()->appName() + u'|' + line->connectionLineLayer()->peerName();
        lines.sort();
        return lines;
    }
    static bool showsProgram(FWMConnectionsWindowController& c, const QString& program)
    {
        return linesShownBy(c).join(u'\n').contains(program);
    }

    // The middle of the program's name where the window drew it, in the window's base space; none: (-1, -1).
    static NS::Point lineOfProgram(FWMConnectionsWindowController& c, const QString& program)
    {
        const double height = c.window()->frame().height();
        // The lines are layers: what they drew shows in the window's own drawing.
        std::vector<NS::DrawnItem> drawn;
        {
            NS::DrawingRecord record;
            c.window()->display();
            drawn = record.items();
        }
        for (const auto& item : drawn)
            if (item.text == program)
                return NS::makePoint(item.rect.center().x(), height - item.rect.center().y());
        return NS::makePoint(-1, -1);
    }
    static bool showsCaptureMark(FWMConnectionsWindowController& c, const QString& program)
    {
        auto list = connectionsViewIn(c.list().view());
        for (int i = 0; list && i < list->lineCount(); ++i)
            if (auto* line = list->lineAtIndex(i); line && line->connectionLineLayer() && line->connectionLineLayer()->appName() == program)
                return line->connectionLineLayer()->showTrafficDumpIcon();
        return false;
    }

    NS::Ref<FWMDocumentController> documents;
    NS::Ref<FWNetworkMonitorAppDelegate> delegate;
    QTemporaryDir dir;
};

TEST_F(MonitorAsAPersonUsesIt, TheTrayAndTheFileMenuOpenTheLiveWindow)
{
    ASSERT_FALSE(liveWindow()) << "no window before the person asks for one";
    trayShowsTheMonitor();
    auto live = liveWindow();
    ASSERT_TRUE(live);
    EXPECT_TRUE(live->window()->isVisible());
    for (const char* program : {"curl", "wget", "ssh"})
        EXPECT_TRUE(showsProgram(*live, QString::fromLatin1(program))) << program;

    // A snapshot window stays when the live window is closed with Ctrl+W; its File menu brings the live
    // window back.
    ASSERT_TRUE(chooseFromMenu(*live, QStringLiteral("File"), QStringLiteral("Make Snapshot")));
    ASSERT_EQ(snapshotWindows().size(), 1u);
    auto snapshot = snapshotWindows()[0];
    live->window()->makeKeyAndOrderFront(nullptr);
    fwtest::WindowUser(live->window()).press(Qt::Key_W, Qt::ControlModifier);
    settleLines();
    EXPECT_FALSE(liveWindow() && liveWindow()->window()->isVisible());
    live.reset();
    ASSERT_TRUE(chooseFromMenu(*snapshot, QStringLiteral("File"), QStringLiteral("Show Network Monitor")));
    ASSERT_TRUE(liveWindow());
    EXPECT_TRUE(liveWindow()->window()->isVisible());
    EXPECT_TRUE(showsProgram(*liveWindow(), QStringLiteral("wget")));
}

TEST_F(MonitorAsAPersonUsesIt, AProgramIsCapturedAndStoppedFromItsLinesContextMenu)
{
    trayShowsTheMonitor();
    auto live = liveWindow();
    ASSERT_TRUE(live);
    const NS::Point curl = lineOfProgram(*live, QStringLiteral("curl"));
    ASSERT_GE(curl.x, 0);
    const QString path = dir.filePath(QStringLiteral("curl.pcap"));
    fwtest::WindowUser person(live->window());
    // The script stands for the person at the pop-up menu and the save panel alike.
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::menuItem(QStringLiteral("Capture Traffic of “curl”…")));
    script.enqueue(NS::ScriptedResponder::Answer::choosePaths({path}));
    person.clickAt(curl, 1, {}, Qt::RightButton);
    settleLines();
    ASSERT_GE(script.requests().size(), 1u);
    EXPECT_EQ(script.requests()[0].kind, NS::ScriptedResponder::Kind::Menu);
    ASSERT_EQ(script.requests().size(), 2u) << qPrintable(script.requests()[0].buttons.join(u'|'));
    EXPECT_EQ(script.requests()[1].kind, NS::ScriptedResponder::Kind::SavePanel);
    ASSERT_EQ(FWMTrafficDump::activeTrafficDumps().size(), 1u);
    EXPECT_TRUE(showsCaptureMark(*live, QStringLiteral("curl")));
    EXPECT_FALSE(showsCaptureMark(*live, QStringLiteral("wget")));

    // The same line's menu now offers to stop it instead.
    NS::Clock::advance(5); // a click of its own
    script.enqueue(NS::ScriptedResponder::Answer::menuItem(QStringLiteral("Stop Capture")));
    person.clickAt(lineOfProgram(*live, QStringLiteral("curl")), 1, {}, Qt::RightButton);
    settleLines();
    ASSERT_GE(script.requests().size(), 3u);
    EXPECT_TRUE(script.requests()[2].buttons.contains(QStringLiteral("Stop Capture")));
    EXPECT_FALSE(script.requests()[2].buttons.contains(QStringLiteral("Capture Traffic of “curl”…")));
    EXPECT_TRUE(FWMTrafficDump::activeTrafficDumps().empty());
    EXPECT_FALSE(showsCaptureMark(*live, QStringLiteral("curl")));
    EXPECT_TRUE(QFile::exists(path)) << "the capture is written where the person chose";
}

TEST_F(MonitorAsAPersonUsesIt, ASnapshotSavedFromTheFileMenuOpensWithTheSameLines)
{
    trayShowsTheMonitor();
    auto live = liveWindow();
    ASSERT_TRUE(live);
    const QStringList saved = linesShownBy(*live);
    ASSERT_EQ(saved.size(), 3) << qPrintable(saved.join(u'\n')); // one line per program and its peer
    const QString path = dir.filePath(QStringLiteral("Afternoon.nms"));
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::choosePaths({path}));
    // While the script answers the panels it would answer pop-up menus too: the File menu's items are
    // reached by their keys here (the title bar's menu button reaches the same menu in the tests above).
    fwtest::WindowUser person(live->window());
    person.press(Qt::Key_S, Qt::ControlModifier); // File > Save Snapshot…
    settleLines();
    for (int i = 0; i < 5 && !QFile::exists(path); ++i)
        runPass(); // the panel is a sheet; the archive is written in the background
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(script.requests()[0].kind, NS::ScriptedResponder::Kind::SavePanel);
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_TRUE(snapshotWindows().empty()) << "saving the live view opens no window of its own";

    // The live list goes on; the file keeps what was saved.
    Report::tcp(9, 100, "17.9.9.9").connected(true).send(*source);
    settleLines();
    script.enqueue(NS::ScriptedResponder::Answer::choosePaths({path}));
    person.press(Qt::Key_O, Qt::ControlModifier); // File > Open Snapshot…
    settleLines();
    ASSERT_EQ(script.requests().size(), 2u);
    EXPECT_EQ(script.requests()[1].kind, NS::ScriptedResponder::Kind::OpenPanel);
    ASSERT_EQ(snapshotWindows().size(), 1u);
    auto opened = snapshotWindows()[0];
    EXPECT_TRUE(opened->window()->isVisible());
    // All of it on the work area of the screen it opens on, where a person can reach it.
    const NS::Rect frame = opened->window()->frame();
    const auto screen = NS::Screen::screenContainingRect(frame);
    ASSERT_TRUE(screen) << "the snapshot opens on no screen";
    EXPECT_TRUE(NS::NSContainsRect(screen->visibleFrame(), frame))
        << "at " << frame.origin.x << ", " << frame.origin.y << " size " << frame.size.width << " x " << frame.size.height;
    EXPECT_EQ(linesShownBy(*opened), saved);
    EXPECT_NE(linesShownBy(*live), saved) << "the live list has the new connection";
    EXPECT_EQ(opened->document()->fileURL(), QUrl::fromLocalFile(path));
}

// A damaged snapshot opened from the File menu: no window, and the alert names the file and why it cannot be
// opened, not an error number.
TEST_F(MonitorAsAPersonUsesIt, ADamagedSnapshotIsRefusedWithItsNameAndTheReason)
{
    trayShowsTheMonitor();
    auto live = liveWindow();
    ASSERT_TRUE(live);
    const QString path = dir.filePath(QStringLiteral("Damaged Monday.nms"));
    {
        QFile damaged(path);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray("bplist00") + QByteArray(300, '\x7f'));
    }
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::choosePaths({path}));
    fwtest::WindowUser person(live->window());
    person.press(Qt::Key_O, Qt::ControlModifier); // File > Open Snapshot…
    settleLines();
    EXPECT_TRUE(snapshotWindows().empty());
    ASSERT_EQ(script.requests().size(), 2u);
    EXPECT_EQ(script.requests()[1].kind, NS::ScriptedResponder::Kind::Alert);
    const QString message = script.requests()[1].messageText, why = script.requests()[1].informativeText;
    EXPECT_TRUE(message.contains(QStringLiteral("“Damaged Monday.nms”"))) << qPrintable(message);
    EXPECT_FALSE(message.contains(QStringLiteral("error 256"))) << qPrintable(message);
    EXPECT_TRUE(why.contains(QStringLiteral("damaged"))) << qPrintable(why);
}

// A sheet on the window has its attention: the graph no longer follows the pointer and the snapshot's
// information popover closes; the sheet comes out below the drawn title bar; once it ends the graph follows
// the pointer again. The sheet here is the alert that a snapshot saved where it cannot be written brings.
TEST_F(MonitorAsAPersonUsesIt, ASheetTakesTheGraphsPointerAndClosesThePopover)
{
    trayShowsTheMonitor();
    ASSERT_TRUE(liveWindow());
    ASSERT_TRUE(chooseFromMenu(*liveWindow(), QStringLiteral("File"), QStringLiteral("Make Snapshot")));
    ASSERT_EQ(snapshotWindows().size(), 1u);
    auto c = snapshotWindows()[0];
    auto window = c->window();
    window->makeKeyAndOrderFront(nullptr);
    fwtest::WindowUser person(window);
    if (!c->trafficView())
        person.press(Qt::Key_G, Qt::ControlModifier);
    settleLines();
    auto graph = c->trafficView();
    ASSERT_TRUE(graph);
    const NS::Point inGraph = graph->convertPointToView(NS::makePoint(NS::NSMidX(graph->bounds()), NS::NSMidY(graph->bounds())), nullptr);
    const NS::Point inList = lineOfProgram(*c, QStringLiteral("curl"));
    person.hover(inGraph);
    ASSERT_TRUE(graph->mouseIsInDiagram()) << "the graph follows the pointer";
    person.hover(inList);
    person.click(c->titlebar()->snapshotIndicator());
    ASSERT_TRUE(c->popover()) << "the snapshot indicator shows when the snapshot was made";

    {
        NS::ScriptedResponder script;
        script.enqueue(NS::ScriptedResponder::Answer::choosePaths({dir.filePath(QStringLiteral("no such folder/Snapshot.nms"))}));
        person.press(Qt::Key_S, Qt::ControlModifier); // File > Save Snapshot…
    }
    runPass(); // the panel's answer: the write fails and its alert comes as a sheet
    auto sheet = window->attachedSheet();
    ASSERT_TRUE(sheet) << "the failed write is told on the window";
    EXPECT_FALSE(c->popover()) << "the popover went when the sheet came";
    const NS::Rect bar = c->titlebar()->convertRectToView(c->titlebar()->bounds(), nullptr);
    EXPECT_DOUBLE_EQ(NS::NSMaxY(sheet->frame()), window->frame().y() + bar.y())
        << "the sheet hangs below the drawn title bar";
    person.hover(inGraph);
    EXPECT_FALSE(graph->mouseIsInDiagram()) << "the graph leaves the pointer to the sheet";
    person.hover(inList);

    fwtest::WindowUser(sheet).click(fwtest::Role::Button, QStringLiteral("OK"));
    runPass();
    ASSERT_FALSE(window->attachedSheet());
    person.hover(inGraph);
    EXPECT_TRUE(graph->mouseIsInDiagram()) << "the graph follows the pointer again";
}

// The inspector keeps the place where the person left it when it closes by its own button, and opens there
// again in a live window opened later.
TEST_F(MonitorAsAPersonUsesIt, TheInspectorReopensWhereItsOwnButtonClosedIt)
{
    const montest::ShippedImages images({QStringLiteral("HUDWindowCloseButton"), QStringLiteral("HUDWindowCloseButtonPressed")});
    trayShowsTheMonitor();
    auto live = liveWindow();
    ASSERT_TRUE(live);
    ASSERT_TRUE(chooseFromMenu(*live, QStringLiteral("View"), QStringLiteral("Show or Hide Inspector")));
    ASSERT_TRUE(live->inspectorController() && live->inspectorController()->isVisible());
    auto* panel = live->inspectorController()->panel();
    panel->setFrameTopLeftPoint(NS::makePoint(300, 700)); // the person moved it there (the window system moves windows)
    NS::Clock::advance(5); // a click of its own
    fwtest::WindowUser inspector(std::static_pointer_cast<NS::Window>(panel->self()));
    ASSERT_FALSE(panel->isKeyWindow());
    // One click on its button closes it, though it is not the key window.
    inspector.click(std::static_pointer_cast<NS::View>(live->inspectorController()->closeButton()->self()));
    ASSERT_FALSE(live->inspectorController() && live->inspectorController()->isVisible());
    auto model = FWMDataModel::liveDataModel();
    EXPECT_EQ(model->parameterForKey("InspectorWindowOriginX").toDouble(), 300) << "kept when it closed";
    EXPECT_EQ(model->parameterForKey("InspectorWindowOriginY").toDouble(), 700);

    live->window()->makeKeyAndOrderFront(nullptr);
    fwtest::WindowUser(live->window()).press(Qt::Key_W, Qt::ControlModifier);
    settleLines();
    live.reset();
    ASSERT_FALSE(liveWindow() && liveWindow()->window()->isVisible());
    trayShowsTheMonitor();
    live = liveWindow();
    ASSERT_TRUE(live);
    ASSERT_TRUE(chooseFromMenu(*live, QStringLiteral("View"), QStringLiteral("Show or Hide Inspector")));
    ASSERT_TRUE(live->inspectorController() && live->inspectorController()->isVisible());
    const NS::Rect reopened = live->inspectorController()->panel()->frame();
    EXPECT_EQ(reopened.x(), 300);
    EXPECT_EQ(reopened.y() + reopened.height(), 700);
}

// Hover mode over the tray's icon brings the visible live window to the front, its visible inspector with it.
TEST_F(MonitorAsAPersonUsesIt, HoverModeBringsAVisibleInspectorAlong)
{
    FWUserDefaults::sharedInstance()->setBool(true, "MonitorAutoShowOnMouseHover");
    trayShowsTheMonitor();
    auto live = liveWindow();
    ASSERT_TRUE(live);
    ASSERT_TRUE(chooseFromMenu(*live, QStringLiteral("View"), QStringLiteral("Show or Hide Inspector")));
    ASSERT_TRUE(chooseFromMenu(*live, QStringLiteral("File"), QStringLiteral("Make Snapshot")));
    ASSERT_EQ(snapshotWindows().size(), 1u);
    auto snapshot = snapshotWindows()[0]->window();
    snapshot->makeKeyAndOrderFront(nullptr);
    auto inspector = std::static_pointer_cast<NS::Window>(live->inspectorController()->panel()->self());
    const auto place = [](const NS::Ref<NS::Window>& w) {
        const auto order = NS::Application::sharedApplication()->orderedWindows();
        return std::find(order.begin(), order.end(), w) - order.begin();
    };
    ASSERT_LT(place(snapshot), place(live->window()));
    ASSERT_LT(place(snapshot), place(inspector)) << "the snapshot window covers both";

    QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(FWStatusItemBeginNetworkMonitorHoverNotification, {});
    settleLines();
    EXPECT_LT(place(live->window()), place(snapshot));
    EXPECT_LT(place(inspector), place(snapshot)) << "the inspector came along";
    EXPECT_EQ(place(inspector), place(live->window()) + 1) << "just below the live window";
    QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(FWStatusItemEndNetworkMonitorHoverNotification, {});
}

} // namespace
