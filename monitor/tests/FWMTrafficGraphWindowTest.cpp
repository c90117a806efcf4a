// The traffic graph in the monitor's window, used as a person uses it: the zoom slider dragged, the pointer
// moved over the diagram and away, the action menu opened by a right click and by its button, the modifier
// keys held, the focus moved by a drag with Ctrl, and the touchpad's pinch and smart zoom. The monitor's own application class runs, since it is what tells the graph about
// the modifier keys.

#include "FWMApplication.h"
#include "FWMConnectionsWindowController.h"
#include "FWMDataModel.h"
#include "FWMSystemEventsHistory.h"
#include "FWMTrafficView.h"

#include "MonitorTestSupport.h"
#include "TrafficBuffers.h"

#include "FWDaemonProxy.h"
#include "FWUserDefaults.h"

#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Cursor.h"
#include "appkit/Image.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Slider.h"
#include "appkit/TextField.h"
#include "foundation/Clock.h"
#include "testsupport/WindowUser.h"


using namespace montest;

namespace {

class MonitorApplication : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        NS::Application::setSharedApplication(NS::make<FWMApplication>());
    }
};
const auto* const monitorApplication = ::testing::AddGlobalTestEnvironment(new MonitorApplication);

class TrafficGraphWindow : public MonitorFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::dynamic_pointer_cast<FWMApplication>(NS::Application::sharedApplication()));
        FWSetDaemonProxyForTesting(NS::make<QuietDaemon>());
        MonitorFixture::SetUp();
        FWUserDefaults::sharedInstance()->resetForTesting();
        // The action button is told by its picture: a stand-in under its name, unless the artwork is found.
        actionButtonPicture = NS::Image::imageWithSize(NS::makeSize(17, 10), false, [](const NS::Rect&) { return true; });
        if (!actionButtonPicture->setName(QStringLiteral("TrafficViewActionButton")))
            actionButtonPicture.reset();
        controller = NS::make<FWMConnectionsWindowController>();
        snapshot = FWMDataModel::create();
        snapshot->setSnapshotDate(NS::Date::now());
        snapshot->setParameter(true, QStringLiteral("ConnectionsWindowTrafficViewVisible"));
        controller->setDataModel(snapshot);
        controller->showWindow(nullptr);
        window = controller->window();
        window->makeKeyAndOrderFront(nullptr);
        graph = controller->trafficView();
        ASSERT_TRUE(graph);
        person = std::make_unique<fwtest::WindowUser>(window);
    }
    void TearDown() override
    {
        if (person)
            person->holdModifiers({});
        person.reset();
        if (window)
            window->orderOut(nullptr);
        controller.reset();
        if (actionButtonPicture)
            actionButtonPicture->setName(QString());
        FWUserDefaults::sharedInstance()->resetForTesting();
        MonitorFixture::TearDown();
        FWResetDaemonProxyForTesting();
    }
    // A point of the diagram (graph coordinates: x from the left, y above the diagram's bottom) in the
    // window's base space.
    NS::Point inDiagram(double x, double y) const
    {
        const NS::Rect D = graph->diagramBounds();
        return graph->convertPointToView(NS::makePoint(D.x() + x, D.y() + y), nullptr);
    }
    NS::Point middleOfDiagram() const
    {
        const NS::Rect D = graph->diagramBounds();
        return inDiagram(D.width() / 2, D.height() * 0.75);
    }
    static void settleAnimations()
    {
        NS::Clock::advance(1);
        fwtest::WindowUser::settle();
    }
    double displayedLength() const { return graph->_scalingTargetValue().properAgeRange.length; }
    // Everything drawn by the graph and its subviews (the time label is a subview of its own).
    QStringList drawnByGraph() const { return person->drawnStrings(graph); }
    static bool anyContains(const QStringList& strings, const QString& part)
    {
        return std::any_of(strings.begin(), strings.end(), [&](const QString& s) { return s.contains(part); });
    }

    NS::Ref<NS::Image> actionButtonPicture;
    NS::Ref<FWMConnectionsWindowController> controller;
    NS::Ref<FWMDataModel> snapshot;
    NS::Ref<NS::Window> window;
    NS::Ref<FWMTrafficView> graph;
    std::unique_ptr<fwtest::WindowUser> person;
};

TEST_F(TrafficGraphWindow, DraggingTheZoomSliderZoomsAndTheRangeIsRemembered)
{
    auto slider = std::dynamic_pointer_cast<NS::Slider>(person->find(fwtest::Role::Slider));
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider, graph->zoomSlider());
    ASSERT_TRUE(std::dynamic_pointer_cast<FWMDarkSliderCell>(slider->cell())) << "the dark slider";
    EXPECT_EQ(displayedLength(), 3601);
    const NS::Rect b = slider->bounds();
    auto at = [&](double fraction) {
        return slider->convertPointToView(NS::makePoint(b.x() + b.width() * fraction, b.y() + b.height() / 2), nullptr);
    };
    // From the knob at the left end (the whole hour) to the right end: 61 seconds.
    person->drag(at(0.05), at(0.99));
    EXPECT_EQ(displayedLength(), 61);
    EXPECT_EQ(snapshot->parameterForKey(QStringLiteral("TrafficViewTimeRange")).toDouble(), 61);
    person->drag(at(0.95), at(0.01));
    EXPECT_EQ(displayedLength(), 3601);
}

TEST_F(TrafficGraphWindow, HoverShowsTheCursorAndItsLabelsAndLeavingClearsThem)
{
    graph->setData({trafficBuffer({{1800, 4000}}, 3601), trafficBuffer({{1800, 900}}, 3601)});
    settleAnimations(); // the scale moves to the data; no cursor is drawn meanwhile
    // Over the middle of the diagram: about half an hour back, with the received and sent values there.
    person->hover(middleOfDiagram());
    EXPECT_TRUE(graph->mouseIsInDiagram());
    const QStringList drawn = drawnByGraph();
    ASSERT_TRUE(graph->cursorLabelFrame());
    EXPECT_FALSE(graph->cursorToolTipView()->isHidden());
    const QStringList label = person->drawnStrings(graph->cursorToolTipView());
    ASSERT_EQ(label.size(), 1);
    EXPECT_TRUE(label[0].contains(QStringLiteral("29m"))) << label[0].toStdString();
    EXPECT_TRUE(anyContains(drawn, QStringLiteral("4 kB/s"))) << drawn.join(u" | ").toStdString();
    EXPECT_TRUE(anyContains(drawn, QStringLiteral("900 B/s")));
    // The graph draws its own cursor line: the pointer is not shown over the diagram.
    EXPECT_EQ(NS::Cursor::currentCursor(), FWMTrafficView::invisibleCursor());

    // On to the list above the graph: the cursor and its labels go.
    person->hover(graph->convertPointToView(NS::makePoint(20, graph->bounds().height() + 40), nullptr));
    EXPECT_FALSE(graph->mouseIsInDiagram());
    EXPECT_FALSE(anyContains(drawnByGraph(), QStringLiteral("B/s")));
    EXPECT_TRUE(graph->cursorToolTipView()->isHidden());
    EXPECT_FALSE(graph->cursorLabelFrame());
}

TEST_F(TrafficGraphWindow, NearTheZeroLineThePointerShowsTheSystemEventsThere)
{
    // A live model whose user switched away 50 seconds ago.
    const auto model = FWMDataModel::create();
    for (int i = 0; i < 50; ++i)
        model->poll(NS::Date::now());
    model->systemEventsHistory()->sessionDidResignActive();
    for (int i = 0; i < 50; ++i)
        model->poll(NS::Date::now());
    graph->setDataModel(model);
    graph->setData({trafficBuffer({}, 3601), trafficBuffer({}, 3601)});
    settleAnimations();
    ASSERT_EQ(graph->eventsHistory().size(), 1u);
    const NS::Rect D = graph->diagramBounds();
    const double eventX = graph->mapping().xForAge(50) - D.x();
    const double zeroLine = graph->scaling().zeroLineOffset;
    const QString description = QStringLiteral("Fast user switching");

    person->hover(inDiagram(eventX + 1, zeroLine + 40));
    EXPECT_FALSE(graph->showEvents());
    EXPECT_FALSE(anyContains(drawnByGraph(), description));
    person->hover(inDiagram(eventX + 1, zeroLine + 4));
    EXPECT_TRUE(graph->showEvents());
    const QStringList drawn = drawnByGraph();
    EXPECT_TRUE(anyContains(drawn, description)) << drawn.join(u" | ").toStdString();
}

TEST_F(TrafficGraphWindow, TheFocusEdgesShowTheResizeCursor)
{
    graph->setAutoZoomOnFocus(false);
    const NS::Rect D = graph->diagramBounds();
    person->drag(inDiagram(D.width() * 0.25, 20), inDiagram(D.width() * 0.75, 20));
    ASSERT_GT(graph->focusRange().length, 0);
    const NS::Rect start = graph->focusStartCursorRect();
    person->hover(inDiagram(5, 5)); // away from where the drag ended: the window system drops a move to the same spot
    person->hover(graph->convertPointToView(NS::makePoint(start.x() + 2, D.y() + 20), nullptr));
    EXPECT_EQ(NS::Cursor::currentCursor(), NS::Cursor::resizeLeftRightCursor());
    // The body: nothing shown, unless Ctrl (the Command of this desktop) lets the mouse move the focus.
    const NS::Rect body = graph->focusBodyCursorRect();
    const NS::Point inBody = graph->convertPointToView(NS::makePoint(body.x() + body.width() / 2, D.y() + 20), nullptr);
    person->hover(inBody);
    EXPECT_EQ(NS::Cursor::currentCursor(), FWMTrafficView::invisibleCursor());
    person->holdModifiers(Qt::ControlModifier);
    EXPECT_TRUE(graph->mouseCanMoveFocus());
    person->hover(graph->convertPointToView(NS::makePoint(body.x() + body.width() / 2 + 1, D.y() + 20), nullptr));
    EXPECT_EQ(NS::Cursor::currentCursor(), NS::Cursor::openHandCursor());
}

// A touchpad's pinch, as the window system hands it over: spreading the fingers zooms in about the age under
// them, pinching zooms out, never below a minute or past the hour; a smart zoom (double tap) goes into the five
// minutes under the fingers and back out to the hour. Each choice is remembered as the range.
TEST_F(TrafficGraphWindow, PinchAndSmartZoomZoomTheTimeAxisAboutThePointer)
{
    graph->setAutoZoomOnFocus(false);
    const NS::Rect D = graph->diagramBounds();
    const NS::Point at = inDiagram(D.width() / 2, D.height() / 2);
    const double age = graph->mapping().ageForMouseX(std::floor(at.x - graph->convertPointToView(NS::ZeroPoint, nullptr).x));
    ASSERT_EQ(displayedLength(), 3601);
    person->pinch(at, 0.5);
    settleAnimations();
    EXPECT_EQ(displayedLength(), std::round(3601 * 0.5));
    // The age under the fingers stayed there.
    EXPECT_NEAR(graph->_scalingTargetValue().properAgeRange.location, 0.5 * age, 1.0);
    EXPECT_EQ(snapshot->parameterForKey(QStringLiteral("TrafficViewTimeRange")).toDouble(), displayedLength());
    person->pinch(at, 0.99); // below a minute: the range stays
    settleAnimations();
    EXPECT_EQ(displayedLength(), std::round(3601 * 0.5));
    person->pinch(at, -3.0); // far out: never past the hour
    settleAnimations();
    EXPECT_LE(graph->_scalingTargetValue().properAgeRange.location + displayedLength(), 3601);

    graph->_setDisplayedProperAgeRange({0, 3601}, false, false);
    settleAnimations();
    person->smartMagnify(at);
    settleAnimations();
    EXPECT_EQ(displayedLength(), 301);
    EXPECT_EQ(graph->_scalingTargetValue().properAgeRange.location, std::floor(age / 300) * 300);
    EXPECT_EQ(snapshot->parameterForKey(QStringLiteral("TrafficViewTimeRange")).toDouble(), 301);
    person->smartMagnify(at);
    settleAnimations();
    EXPECT_EQ(displayedLength(), 3601);
}

// With Ctrl (the Command of this desktop) held, a drag on the focus's body moves the whole focus, its length
// kept; without it the same drag makes a new focus.
TEST_F(TrafficGraphWindow, ACtrlDragOnTheFocusMovesIt)
{
    graph->setAutoZoomOnFocus(false);
    const NS::Rect D = graph->diagramBounds();
    const double y = D.height() * 0.75;
    person->drag(inDiagram(D.width() * 0.3, y), inDiagram(D.width() * 0.5, y));
    const FWMProperAgeRange before = graph->focusRange();
    ASSERT_GT(before.length, 0);
    const NS::Rect body = graph->focusBodyCursorRect();
    const double middle = body.x() + body.width() / 2 - D.x();
    person->holdModifiers(Qt::ControlModifier);
    person->drag(inDiagram(middle, y), inDiagram(middle + D.width() * 0.2, y), Qt::ControlModifier);
    person->holdModifiers({});
    const FWMProperAgeRange moved = graph->focusRange();
    EXPECT_NEAR(moved.length, before.length, 1.0);
    EXPECT_LT(moved.location, before.location - 60) << "moved toward now (the right)";
}

TEST_F(TrafficGraphWindow, TheContextMenuSwitchesScaleAutoZoomAndTimeRange)
{
    ASSERT_TRUE(graph->dataIsLogarithmic());
    EXPECT_TRUE(person->chooseFromContextMenu(middleOfDiagram(), QStringLiteral("Logarithmic data rates")));
    EXPECT_FALSE(graph->dataIsLogarithmic());
    EXPECT_EQ(snapshot->parameterForKey(QStringLiteral("TrafficViewDataIsLinear")).toBool(), true);
    EXPECT_EQ(graph->viewMenu()->itemWithTitle(QStringLiteral("Logarithmic data rates"))->state(), NS::ControlStateValueOff);

    ASSERT_TRUE(graph->autoZoomOnFocus());
    EXPECT_TRUE(person->chooseFromContextMenu(middleOfDiagram(), QStringLiteral("Auto-zoom on focus")));
    EXPECT_FALSE(graph->autoZoomOnFocus());
    EXPECT_EQ(snapshot->parameterForKey(QStringLiteral("TrafficViewDisableAutozoom")).toBool(), true);

    const struct {
        const char16_t* title;
        double length;
    } ranges[] = {{u"\u20075 minutes time range", 301}, {u"30 minutes time range", 1801}, {u"\u20071 minutes time range", 61}};
    for (const auto& r : ranges) {
        SCOPED_TRACE(QString::fromUtf16(r.title).toStdString());
        EXPECT_TRUE(person->chooseFromContextMenu(middleOfDiagram(), QString::fromUtf16(r.title)));
        settleAnimations(); // the zoom animates
        EXPECT_EQ(displayedLength(), r.length);
        EXPECT_EQ(snapshot->parameterForKey(QStringLiteral("TrafficViewTimeRange")).toDouble(), r.length);
    }
}

TEST_F(TrafficGraphWindow, TheMenuButtonOpensTheSameMenu)
{
    const auto button = person->find(fwtest::Role::Button, QStringLiteral("TrafficViewActionButton"));
    ASSERT_TRUE(button);
    EXPECT_EQ(graph->viewMenu()->numberOfItems(), 10); // auto-zoom, six ranges, the scale, two separators
    EXPECT_TRUE(person->chooseFromMenuOf(button, QStringLiteral("Logarithmic data rates")));
    EXPECT_FALSE(graph->dataIsLogarithmic());
    // The menu took the button's release: the pointer over the diagram is followed all the same.
    person->hover(middleOfDiagram());
    EXPECT_TRUE(graph->mouseIsInDiagram());
}

TEST_F(TrafficGraphWindow, HoldingAltShowsRatesInsteadOfTotals)
{
    graph->setAutoZoomOnFocus(false);
    graph->setData({trafficBuffer({{100, 6000}, {110, 6000}}, 3601), trafficBuffer({{100, 600}}, 3601)});
    graph->_setDisplayedProperAgeRange({0, 301}, false, false);
    // A focus over ages 90 to 120, dragged open on the diagram.
    const auto m = graph->mapping();
    const double y = graph->diagramBounds().height() * 0.75;
    person->drag(inDiagram(m.xForAge(90) - graph->diagramBounds().x(), y),
                 inDiagram(m.xForAge(120) - graph->diagramBounds().x(), y));
    ASSERT_GT(graph->focusRange().length, 20);
    EXPECT_EQ(graph->detailInfo(0)->stringValue(), "12 KB");
    EXPECT_EQ(graph->detailInfo(1)->stringValue(), "600 B");

    person->holdModifiers(Qt::AltModifier);
    EXPECT_TRUE(graph->displayAlternativeInfo());
    EXPECT_TRUE(graph->detailInfo(0)->stringValue().endsWith(QStringLiteral("B/s")))
        << graph->detailInfo(0)->stringValue().toStdString();
    EXPECT_TRUE(anyContains(drawnByGraph(), QStringLiteral("B/s")));

    person->holdModifiers({});
    EXPECT_EQ(graph->detailInfo(0)->stringValue(), "12 KB");
}

} // namespace
