// The connections window with the pieces the program gives it: the connections view and its controller as
// the window's list, the traffic graph following the list's selection, and the inspector describing it.
// Everything is driven through the window and the live model on the virtual clock.

#include "FWMConnctionInspectorData.h"
#include "FWMConnectionInspectorContent.h"
#include "FWMConnectionInspectorController.h"
#include "FWMConnectionsView.h"
#include "FWMConnectionsViewController.h"
#include "FWMConnectionsViewList.h"
#include "FWMConnectionsWindowController.h"
#include "FWMExecutable.h"
#include "FWMProcessGroup.h"
#include "FWMSummaryConnection.h"
#include "FWMTrafficView.h"
#include "FWMTrafficViewController.h"

#include "MonitorTestSupport.h"

#include "NullDaemonSession.h"

#include "FWDaemonProxy.h"
#include "FWUserDefaults.h"

#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Screen.h"
#include "foundation/AttributedString.h"

using namespace montest;

namespace {

class MonitorWindow : public MonitorFixture {
protected:
    void SetUp() override
    {
        FWSetDaemonProxyForTesting(NS::make<QuietDaemon>());
        MonitorFixture::SetUp();
        NS::Application::sharedApplication();
        FWUserDefaults::sharedInstance()->resetForTesting();
        NS::Screen::setScreensForTesting({NS::make<NS::Screen>(NS::makeRect(0, 0, 1600, 1000), NS::makeRect(0, 0, 1600, 980), 1, 7)});
        // What the program installs at start-up.
        FWMConnectionsViewList::installAsDefault();
        addProcess(100, "/usr/bin/curl");
        addProcess(200, "/usr/bin/wget");
        model = FWMDataModel::liveDataModel();
        model->setFilter(nullptr);
        controller = NS::make<FWMConnectionsWindowController>();
        controller->setDataModel(model);
    }
    void TearDown() override
    {
        if (controller->isWindowLoaded())
            controller->window()->orderOut(nullptr);
        controller.reset();
        model.reset();
        FWMConnectionsListHost::setFactory(nullptr);
        NS::Screen::setScreensForTesting({});
        FWUserDefaults::sharedInstance()->resetForTesting();
        MonitorFixture::TearDown();
        FWResetDaemonProxyForTesting();
    }
    static void settle()
    {
        for (int i = 0; i < 10 && FWMRunLoopPerformer::pendingCallCount() > 0; ++i)
            runPass();
        NS::Clock::advance(1.0); // line animations end, histories take the last second
        runPass();
    }
    void connect(int pid, int socket, const char* ip, uint64_t received)
    {
        Report::tcp(socket, pid, ip).connected(true).traffic(FWMTrafficFinalTotals, received, 10).send(*source);
    }
    // The list the window shows, as a connections view placed in the window's content.
    FWMConnectionsView* windowListView() const
    {
        auto view = std::dynamic_pointer_cast<FWMConnectionsView>(controller->list().view());
        if (!view || view->window() != controller->window().get())
            return nullptr;
        return view.get();
    }
    static QString pathOf(const FWMSummaryConnection& s)
    {
        return s.processGroup() && s.processGroup()->executable() ? s.processGroup()->executable()->path() : QString();
    }
    int lineOf(const QString& path) const
    {
        for (int32_t i = 0; i < windowListView()->lineCount(); ++i)
            if (auto line = windowListView()->lineAtIndex(i); line && line->modelObject() && pathOf(*line->modelObject()) == path)
                return i;
        return -1;
    }
    NS::Ref<FWMSummaryConnection> listSelection() const
    {
        auto source = dynamic_cast<FWMConnectionsSelectionSource*>(controller->list().selectionSource().get());
        return source ? source->selection() : nullptr;
    }

    NS::Ref<FWMDataModel> model;
    NS::Ref<FWMConnectionsWindowController> controller;
};

TEST_F(MonitorWindow, ConnectionsAddedToTheModelBecomeLinesOfTheWindowsListAndTheWindowGrows)
{
    FWMConnectionsView* view = windowListView();
    ASSERT_NE(view, nullptr) << "the window hosts a connections view";
    EXPECT_EQ(view->lineCount(), 0);
    const double heightBefore = controller->window()->frame().height();

    connect(100, 1, "17.1.1.1", 5000);
    settle();
    EXPECT_GE(lineOf(QStringLiteral("/usr/bin/curl")), 0);
    EXPECT_EQ(lineOf(QStringLiteral("/usr/bin/wget")), -1);

    for (int i = 0; i < 4; ++i)
        connect(200, 10 + i, QByteArray("17.2.2." + QByteArray::number(i + 1)).constData(), 100);
    settle();
    EXPECT_GE(lineOf(QStringLiteral("/usr/bin/wget")), 0);
    // The window sizes the list by the view's own lines (20 points each).
    EXPECT_EQ(controller->list().lineHeight(), 20);
    EXPECT_EQ(view->frame().height(), std::max(view->lineCount(), 3) * 20.0);
    EXPECT_GE(controller->window()->frame().height(), heightBefore);
}

TEST_F(MonitorWindow, TheWindowsViewSettingsReachTheConnectionsViewController)
{
    auto list = std::dynamic_pointer_cast<FWMConnectionsViewController>(controller->list().selectionSource());
    ASSERT_TRUE(list);
    controller->list().setUseFlatList(true);
    controller->list().setSortOption(2);
    EXPECT_TRUE(list->useFlatList());
    EXPECT_EQ(list->sortOption(), 2);
    EXPECT_EQ(list->dataModel(), model);
}

TEST_F(MonitorWindow, SelectingALineShowsItsHistoryInTheWindowsTrafficGraph)
{
    connect(100, 1, "17.1.1.1", 5000);
    connect(200, 2, "17.2.2.2", 300);
    settle();
    if (!controller->trafficView())
        controller->toggleTrafficViewVisible(nullptr);
    ASSERT_TRUE(controller->trafficView());
    ASSERT_TRUE(controller->trafficViewController());
    EXPECT_EQ(controller->trafficViewController()->trafficView(), controller->trafficView()) << "the graph in the window";
    EXPECT_EQ(controller->trafficView()->dataModel(), model);

    const int line = lineOf(QStringLiteral("/usr/bin/curl"));
    ASSERT_GE(line, 0);
    windowListView()->selectLineWithIndex(line, FWMConnectionsView::Replace);
    runPass();
    auto selected = listSelection();
    ASSERT_TRUE(selected);
    ASSERT_TRUE(selected->trafficHistory());
    EXPECT_EQ(controller->trafficViewController()->selection(), selected);
    const QByteArray received = selected->trafficHistory()->historyForDirection(0);
    EXPECT_NE(received, FWMTrafficHistory::zeroHistory()) << "the selected line carried traffic";
    EXPECT_EQ(controller->trafficView()->data()[0].value_or("none"), received);

    // Hiding the graph lets its controller go.
    controller->toggleTrafficViewVisible(nullptr);
    EXPECT_FALSE(controller->trafficViewController());
}

TEST_F(MonitorWindow, TheInspectorOpensOnADoubleClickShowsTheSelectedConnectionAndToggles)
{
    connect(100, 1, "17.1.1.1", 5000);
    connect(200, 2, "17.2.2.2", 300);
    settle();
    EXPECT_FALSE(controller->inspectorController());
    // A double click in the list asks the window for its inspector.
    windowListView()->mouseDown(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDown, NS::Point{50, 10}, 0, 0,
                                                              controller->window(), 2));
    auto inspector = controller->inspectorController();
    ASSERT_TRUE(inspector);
    inspector->content()->setReverseLookup([](const NS::Ref<FWMDNSAddress>&) {});
    EXPECT_TRUE(inspector->isVisible());
    EXPECT_EQ(inspector->mainWindowController(), static_cast<FWMInspectorHost*>(controller.get()));

    const int line = lineOf(QStringLiteral("/usr/bin/wget"));
    ASSERT_GE(line, 0);
    windowListView()->selectLineWithIndex(line, FWMConnectionsView::Replace);
    settle();
    ASSERT_TRUE(listSelection());
    EXPECT_EQ(inspector->displaySummary(), listSelection());
    EXPECT_TRUE(inspector->data()->headerAppName()->string().contains(QStringLiteral("wget")))
        << inspector->data()->headerAppName()->string().toStdString();

    // Beside the window, its top 3 points below the window's top.
    const NS::Rect panel = inspector->panel()->frame();
    const NS::Rect own = controller->window()->frame();
    EXPECT_EQ(panel.y() + panel.height(), own.y() + own.height() - 3);
    EXPECT_TRUE(panel.x() + panel.width() <= own.x() || panel.x() >= own.x() + own.width());

    NS::Application::sharedApplication()->sendAction(QStringLiteral("toggleInspector:"), controller, nullptr);
    EXPECT_FALSE(inspector->isVisible());
    EXPECT_FALSE(controller->inspectorController());
    EXPECT_TRUE(model->parameterForKey(QStringLiteral("InspectorWindowOriginX")).isValid()) << "its place is kept";
}

TEST_F(MonitorWindow, CommandAndASectionNumberInTheWindowShowTheInspector)
{
    connect(100, 1, "17.1.1.1", 5000);
    settle();
    auto window = controller->window();
    auto key = [&](uint64_t flags, const QString& characters) {
        return NS::Event::keyEventWithType(NS::EventType::KeyDown, NS::makePoint(0, 0), flags, 0, window, characters,
                                           characters, false, 18);
    };
    // Without Command, or with a number that names no section, the window handles the key as usual.
    window->sendEvent(key(0, QStringLiteral("1")));
    EXPECT_FALSE(controller->inspectorController() && controller->inspectorController()->isVisible());
    window->sendEvent(key(NS::EventModifierFlagCommand, QStringLiteral("9")));
    EXPECT_FALSE(controller->inspectorController() && controller->inspectorController()->isVisible());

    window->sendEvent(key(NS::EventModifierFlagCommand, QStringLiteral("1")));
    auto inspector = controller->inspectorController();
    ASSERT_TRUE(inspector);
    inspector->content()->setReverseLookup([](const NS::Ref<FWMDNSAddress>&) {});
    EXPECT_TRUE(inspector->isVisible());
}

} // namespace
