// The sidebar controller: set-up from stored widths and flags, the order in which narrowing takes width from
// the panes, collapsing and expanding with a slide on the virtual clock, the divider's limits and double
// click, and the errors of a broken interface.

#include "QVSidebarController.h"
#include "QVSplitResizerView.h"

#include "appkit/tests/AppKitTestSupport.h"
#include "appkit/Event.h"
#include "foundation/Exception.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"

using NS::Ref;

namespace {

class SidebarDelegate : public NS::Object, public QVSidebarControllerDelegate {
public:
    std::optional<QString> userDefaultsKeyPrefix(QVSidebarController*) override { return prefix; }
    std::optional<double> minLeftSidebarWidth(QVSidebarController*) override { return minLeft; }
    std::optional<double> minRightSidebarWidth(QVSidebarController*) override { return 245; }
    std::optional<double> minContentWidth(QVSidebarController*) override { return 500; }
    void sidebarControllerDidResizeSubviews(QVSidebarController*) override { ++resizes; }
    // A grip beside the left divider drags it too.
    std::optional<NS::Rect> additionalEffectiveRectOfDividerForSidebar(QVSidebarController*, NS::View* sidebar) override
    {
        if (sidebar && sidebar == leftSidebar)
            return NS::Rect{{sidebar->frame().size.width - 10, 0}, {20, 400}};
        return std::nullopt;
    }
    NS::View* leftSidebar = nullptr;
    std::optional<QString> prefix = QStringLiteral("Rules");
    double minLeft = 200;
    int resizes = 0;
};

const char* const Keys[] = {"Rules.leftSidebarWidth", "Rules.rightSidebarWidth", "Rules.leftSidebarCollapsed",
                            "Rules.rightSidebarCollapsed"};

struct Widths {
    double left, content, right;
    bool operator==(const Widths&) const = default;
};
void PrintTo(const Widths& w, std::ostream* os) { *os << w.left << " | " << w.content << " | " << w.right; }

class Sidebar : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        fwtest::AppKitTest::SetUp();
        defaults = NS::UserDefaults::standardUserDefaults();
        for (const char* key : Keys)
            defaults->removeObject(QString::fromLatin1(key));
        delegate = NS::make<SidebarDelegate>();
    }
    void TearDown() override
    {
        for (const char* key : Keys)
            defaults->removeObject(QString::fromLatin1(key));
        fwtest::AppKitTest::TearDown();
    }
    // A window of the given width holding a split view with three panes at their interface-file widths.
    void build(double width, bool withSplitView = true)
    {
        window = NS::make<NS::Window>(NS::makeRect(0, 0, width, 400), 0u);
        left = NS::make<NS::View>(NS::makeRect(0, 0, 150, 400));
        content = NS::make<NS::View>(NS::makeRect(151, 0, 400, 400));
        right = NS::make<NS::View>(NS::makeRect(552, 0, 120, 400));
        if (withSplitView) {
            split = NS::make<NS::SplitView>(NS::makeRect(0, 0, width, 400));
            split->setVertical(true);
            split->setDividerStyle(NS::SplitViewDividerStyle::Thin);
            split->setSubviews({left, content, right});
            window->contentView()->addSubview(split);
        } else {
            window->contentView()->setSubviews({left, content, right});
        }
        controller = NS::make<QVSidebarController>();
        controller->setDelegate(delegate);
        controller->setLeftSidebarView(left);
        controller->setContentView(content);
        controller->setRightSidebarView(right);
        controller->awakeFromNib();
        split = controller->splitView();
    }
    Widths widths() const
    {
        return {left->frame().size.width, content->frame().size.width, right->frame().size.width};
    }
    void resizeSplit(double width)
    {
        NS::Rect f = split->frame();
        f.size.width = width;
        split->setFrame(f);
    }
    Ref<NS::UserDefaults> defaults;
    Ref<SidebarDelegate> delegate;
    Ref<NS::Window> window;
    Ref<NS::View> left, content, right;
    Ref<NS::SplitView> split;
    Ref<QVSidebarController> controller;
};


TEST_F(Sidebar, FirstLaunchStartsAtTheMinimumsAndStoresTheState)
{
    build(1000);
    EXPECT_FALSE(controller->isLeftSidebarCollapsed());
    EXPECT_FALSE(controller->isRightSidebarCollapsed());
    EXPECT_EQ(widths(), (Widths{200, 1000 - 201 - 1 - 245, 245}));
    EXPECT_EQ(content->frame().origin.x, 201);
    EXPECT_EQ(right->frame().origin.x, 1000 - 245);
    EXPECT_EQ(split->subviews(), (std::vector<Ref<NS::View>>{left, content, right}));

    // Several resizes in one pass store once, at the end of the pass.
    resizeSplit(1100);
    resizeSplit(1200);
    EXPECT_FALSE(defaults->objectForKey(QStringLiteral("Rules.leftSidebarWidth")).isValid());
    runOnce();
    EXPECT_EQ(defaults->doubleForKey(QStringLiteral("Rules.leftSidebarWidth")), 200);
    EXPECT_EQ(defaults->doubleForKey(QStringLiteral("Rules.rightSidebarWidth")), 245);
    EXPECT_FALSE(defaults->boolForKey(QStringLiteral("Rules.leftSidebarCollapsed")));
    EXPECT_GE(delegate->resizes, 2);
}

TEST_F(Sidebar, NarrowingTakesFromContentThenLeftThenRight)
{
    defaults->setDouble(300, QStringLiteral("Rules.leftSidebarWidth"));
    defaults->setDouble(300, QStringLiteral("Rules.rightSidebarWidth"));
    build(1300);
    EXPECT_EQ(widths(), (Widths{300, 698, 300}));
    struct Step {
        double width;
        Widths expected;
    } steps[] = {
        {1400, {300, 798, 300}}, // growth goes to the content view only
        {1100, {300, 500, 300}}, // the content view down to its minimum
        {1000, {198, 500, 300}}, // then the left sidebar
        {900, {200, 500, 198}},  // left at its minimum: then the right sidebar
    };
    for (const auto& s : steps) {
        resizeSplit(s.width);
        EXPECT_EQ(widths(), s.expected) << s.width;
    }
}

TEST_F(Sidebar, StoredWidthBelowTheMinimumAndCollapsedFlags)
{
    defaults->setDouble(120, QStringLiteral("Rules.leftSidebarWidth"));
    defaults->setBool(true, QStringLiteral("Rules.rightSidebarCollapsed"));
    build(1000);
    EXPECT_EQ(left->frame().size.width, 200);
    EXPECT_TRUE(controller->isRightSidebarCollapsed());
    EXPECT_EQ(split->subviews(), (std::vector<Ref<NS::View>>{left, content}));
    EXPECT_EQ(content->frame().size.width, 1000 - 201);

    // A minimum of 0 or less falls back to the width in the interface file.
    delegate->minLeft = 0;
    EXPECT_EQ(controller->minLeftSidebarWidth(), 150);
    // Without a prefix nothing is read or stored.
    delegate->prefix = std::nullopt;
    for (const char* key : Keys)
        defaults->removeObject(QString::fromLatin1(key));
    controller->storeSplitViewStatus();
    EXPECT_FALSE(defaults->objectForKey(QStringLiteral("Rules.leftSidebarWidth")).isValid());
}

TEST_F(Sidebar, CollapsingSlidesAndKeepsTheWidthForLater)
{
    defaults->setDouble(300, QStringLiteral("Rules.leftSidebarWidth"));
    build(1200);
    const Widths before = widths();
    controller->toggleLeftSidebar(nullptr);
    EXPECT_TRUE(controller->isAnimating());
    NS::Clock::advance(0.12);
    runOnce();
    // Half-way the split view reaches beyond the window's left edge.
    EXPECT_LT(split->frame().origin.x, 0);
    EXPECT_GT(split->frame().origin.x, -300);
    controller->toggleRightSidebar(nullptr); // ignored while a slide runs
    EXPECT_FALSE(controller->isRightSidebarCollapsed());

    NS::Clock::advance(0.2);
    runOnce();
    EXPECT_FALSE(controller->isAnimating());
    EXPECT_TRUE(controller->isLeftSidebarCollapsed());
    EXPECT_EQ(split->frame(), NS::makeRect(0, 0, 1200, 400));
    EXPECT_EQ(content->frame().origin.x, 0);
    EXPECT_EQ(NSMaxX(content->frame()) + 1, right->frame().origin.x);
    runOnce();
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("Rules.leftSidebarCollapsed")));
    EXPECT_EQ(defaults->doubleForKey(QStringLiteral("Rules.leftSidebarWidth")), 300);

    controller->toggleLeftSidebar(nullptr);
    EXPECT_FALSE(controller->isLeftSidebarCollapsed());
    NS::Clock::advance(0.3);
    runOnce();
    EXPECT_FALSE(controller->isAnimating());
    EXPECT_EQ(split->frame(), NS::makeRect(0, 0, 1200, 400));
    EXPECT_EQ(widths(), before);
}

TEST_F(Sidebar, DividerLimitsAndCollapsing)
{
    build(1000);
    // Divider 0 (left | content): from the minimum left width to where the content view keeps its minimum.
    EXPECT_EQ(controller->constrainMinCoordinate(split.get(), 0, 0), 200);
    EXPECT_EQ(controller->constrainMaxCoordinate(split.get(), 2000, 0), NSMaxX(content->frame()) - 500 - 1);
    // Divider 1 (content | right).
    EXPECT_EQ(controller->constrainMinCoordinate(split.get(), 0, 1), content->frame().origin.x + 500);
    EXPECT_EQ(controller->constrainMaxCoordinate(split.get(), 1000, 1), 1000 - 245);

    struct Case {
        NS::View* view;
        long divider;
        bool collapses;
    } cases[] = {
        {left.get(), 0, true}, {content.get(), 0, false}, {content.get(), 1, false}, {right.get(), 1, true}, {left.get(), 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(controller->canCollapseSubview(split.get(), c.view).value_or(false) &&
                      controller->shouldCollapseSubviewForDoubleClickOnDivider(split.get(), c.view, c.divider).value_or(false),
                  c.collapses)
            << c.divider;

    // The delegate's extra divider area is asked with the sidebar of that divider.
    delegate->leftSidebar = left.get();
    EXPECT_EQ(controller->additionalEffectiveRectOfDividerAtIndex(split.get(), 0), NS::makeRect(190, 0, 20, 400));
    EXPECT_EQ(controller->additionalEffectiveRectOfDividerAtIndex(split.get(), 1), NS::ZeroRect);
}

// --- dragging with the mouse, through the window ---------------------------------------------------------------------

class LiveResizeRecorder : public NS::View {
public:
    using NS::View::View;
    void viewWillStartLiveResize() override { events << QStringLiteral("start"); }
    void viewDidEndLiveResize() override { events << QStringLiteral("end"); }
    QStringList events;
};

class SidebarDrag : public Sidebar {
protected:
    void SetUp() override
    {
        Sidebar::SetUp();
        build(1000); // left 200 | content 553 | right 245, one-point dividers at 200 and 754
        window->makeKeyAndOrderFront(nullptr);
    }
    NS::Point base(const NS::Ref<NS::View>& view, double x, double y) const
    {
        return view->convertPointToView(NS::makePoint(x, y), nullptr);
    }
    // A drag from a point of `view` to x positions of the split view, the events going through the window.
    void drag(const NS::Ref<NS::View>& view, NS::Point from, std::initializer_list<double> toX)
    {
        const NS::Point down = base(view, from.x, from.y);
        for (double x : toX) {
            const NS::Point to = base(split, x, from.y);
            app->postEvent(mouse(NS::EventType::LeftMouseDragged, window, to.x, down.y), false);
        }
        const NS::Point last = base(split, *(toX.end() - 1), from.y);
        app->postEvent(mouse(NS::EventType::LeftMouseUp, window, last.x, down.y), false);
        app->sendEvent(mouse(NS::EventType::LeftMouseDown, window, down.x, down.y));
    }
};

TEST_F(SidebarDrag, TheDividerFollowsTheMouseWithinTheMinimums)
{
    delegate->leftSidebar = left.get(); // a grip 10 points either side of the left divider
    struct Case {
        const char* name;
        NS::Ref<NS::View> view; // where the mouse goes down
        NS::Point at;
        double toX;
        Widths expected;
    } cases[] = {
        {"on the divider, to the right: the content keeps its minimum", split, {200.5, 100}, 600, {253, 500, 245}},
        {"on the divider, to the left: the sidebar keeps its minimum", split, {253.5, 100}, 150, {200, 553, 245}},
        // Grabbed 5 points left of the divider, which keeps that distance to the pointer.
        {"in the delegate's grip inside the sidebar", left, {195, 100}, 235, {240, 513, 245}},
        {"the right divider", split, {754.5, 100}, 745.5, {240, 504, 254}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drag(c.view, c.at, {c.toX});
        EXPECT_EQ(widths(), c.expected);
        EXPECT_EQ(content->frame().origin.x, left->frame().size.width + 1);
        EXPECT_EQ(NSMaxX(right->frame()), 1000);
    }
    runOnce();
    EXPECT_EQ(defaults->doubleForKey(QStringLiteral("Rules.leftSidebarWidth")), 240);
    EXPECT_EQ(defaults->doubleForKey(QStringLiteral("Rules.rightSidebarWidth")), 254);
}

TEST_F(SidebarDrag, TheResizerGripResizesItsPaneUnderALiveResize)
{
    auto recorder = NS::make<LiveResizeRecorder>(NS::makeRect(0, 0, 1, 1));
    window->contentView()->addSubview(recorder, NS::WindowOrderingMode::Below, nullptr);
    auto grip = NS::make<QVSplitResizerView>(NS::makeRect(180, 0, 20, 20));
    left->addSubview(grip);
    const NS::Point center{10, 10}; // x 190 in the window

    // Right: the content view keeps its minimum; left: the sidebar keeps its own. The content view follows.
    drag(grip, center, {290, 90});
    EXPECT_EQ(widths(), (Widths{200, 553, 245}));
    drag(grip, center, {290});
    EXPECT_EQ(widths(), (Widths{253, 500, 245}));
    EXPECT_EQ(content->frame().origin.x, 254);
    drag(grip, center, {170});
    EXPECT_EQ(widths(), (Widths{233, 520, 245}));
    EXPECT_EQ(recorder->events, (QStringList{"start", "end", "start", "end", "start", "end"}));

    // A drag that rests for 0.3 s ends the live resize and starts it again.
    recorder->events.clear();
    int fetched = 0;
    const auto observer = app->addEventFetchObserver([&](const NS::Ref<NS::Event>& e, bool) {
        if (e->type() == NS::EventType::LeftMouseDragged && ++fetched == 2) {
            NS::Clock::advance(0.35); // the pointer rests before the second move arrives
            NS::RunLoop::main()->runMode(NS::EventTrackingRunLoopMode, NS::Date::distantPast());
        }
    });
    drag(grip, center, {250, 260});
    app->removeEventFetchObserver(observer);
    EXPECT_EQ(recorder->events, (QStringList{"start", "end", "start", "end"}));
    EXPECT_EQ(left->frame().size.width, 253);

    // A grip in the last pane has no neighbour to take width from: nothing happens.
    recorder->events.clear();
    auto lastGrip = NS::make<QVSplitResizerView>(NS::makeRect(0, 0, 20, 20));
    right->addSubview(lastGrip);
    drag(lastGrip, NS::Point{10, 10}, {900});
    EXPECT_EQ(widths(), (Widths{253, 500, 245}));
    EXPECT_TRUE(recorder->events.isEmpty());
    app->discardEventsMatchingMask(NS::EventMaskBits::Any, nullptr);
}

TEST_F(SidebarDrag, ADoubleClickOnADividerCollapsesItsSidebar)
{
    const auto doubleClick = [&](double x) {
        const NS::Point at = base(split, x, 100);
        app->sendEvent(mouse(NS::EventType::LeftMouseDown, window, at.x, at.y, 2));
        app->sendEvent(mouse(NS::EventType::LeftMouseUp, window, at.x, at.y, 2));
    };
    doubleClick(200.5);
    EXPECT_TRUE(controller->isLeftSidebarCollapsed());
    // The controller lays the panes out at once: the content view takes the sidebar's room.
    EXPECT_EQ(split->subviews(), (std::vector<Ref<NS::View>>{content, right}));
    EXPECT_EQ(content->frame(), NS::makeRect(0, 0, 754, 400));
    runOnce();
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("Rules.leftSidebarCollapsed")));

    // Shown again by the controller, the sidebar is no longer collapsed for the split view either.
    controller->setLeftSidebarCollapsed(false, false);
    resizeSplit(1100);
    EXPECT_EQ(split->subviews(), (std::vector<Ref<NS::View>>{left, content, right}));
    EXPECT_FALSE(split->isSubviewCollapsed(left.get()));
    EXPECT_EQ(widths(), (Widths{200, 653, 245}));

    // The last divider collapses the right sidebar; the content view never collapses.
    doubleClick(854.5);
    EXPECT_TRUE(controller->isRightSidebarCollapsed());
    EXPECT_FALSE(content->isHidden());
    EXPECT_EQ(content->frame(), NS::makeRect(201, 0, 899, 400));
}

TEST_F(Sidebar, BrokenInterfacesAreRefused)
{
    struct Case {
        const char* name;
        std::function<void(QVSidebarController&)> prepare;
    } cases[] = {
        {"WindowNotFound", [](QVSidebarController& c) {
             c.setContentView(NS::make<NS::View>(NS::makeRect(0, 0, 10, 10)));
             c.setLeftSidebarView(NS::make<NS::View>(NS::makeRect(0, 0, 10, 10)));
         }},
        {"ContentViewNotFound", [this](QVSidebarController& c) { c.setLeftSidebarView(window->contentView()); }},
        {"NoSidebarFound", [this](QVSidebarController& c) {
             auto view = NS::make<NS::View>(NS::makeRect(0, 0, 10, 10));
             window->contentView()->addSubview(view);
             c.setContentView(view);
         }},
    };
    window = NS::make<NS::Window>(NS::makeRect(0, 0, 500, 400), 0u);
    for (const auto& c : cases) {
        auto controller = NS::make<QVSidebarController>();
        c.prepare(*controller);
        try {
            controller->awakeFromNib();
            ADD_FAILURE() << c.name;
        } catch (const NS::Exception& e) {
            EXPECT_EQ(e.name(), QString::fromLatin1(c.name));
        }
    }
}

TEST_F(Sidebar, MakesItsSplitViewWhenTheInterfaceHasNone)
{
    build(1000, false);
    ASSERT_TRUE(split);
    EXPECT_EQ(window->contentView(), split);
    EXPECT_TRUE(split->isVertical());
    EXPECT_EQ(split->subviews(), (std::vector<Ref<NS::View>>{left, content, right}));
}

} // namespace
