// The connection list's engine without a model: line slots with targets, transactions, the animation pass,
// the active range of lines with layers, selection and keys, driven by a controller that records.

#include "FWMConnectionsView.h"

#include "MonitorTestSupport.h"

#include "foundation/NotificationCenter.h"

#include <algorithm>
#include <random>

namespace {

using montest::runPass;

class RecordingController : public FWMConnectionsViewControlling {
public:
    void updateLine(FWMConnectionLine* line) override { updated.push_back(line); }
    NS::Ref<NS::Menu> userEvent(const NS::Ref<NS::Event>&, int type, FWMConnectionLine* line) override
    {
        events.push_back({type, line});
        return nullptr;
    }
    FWMDataModel* listDataModel() const override { return nullptr; }
    std::vector<FWMConnectionLine*> updated;
    std::vector<std::pair<int, FWMConnectionLine*>> events;
};

class SelectionObserver : public NS::Object {
public:
    void observeValueForKeyPath(const QString& keyPath, NS::Object*, const QVariantMap&, void*) override
    {
        if (keyPath == QLatin1String("selection"))
            ++changes;
    }
    int changes = 0;
};

class ConnectionsView : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        FWMRunLoopPerformer::reset();
        // 10 lines visible.
        view = NS::make<FWMConnectionsView>(NS::makeRect(0, 0, 400, 200));
        view->setController(&controller);
    }
    void TearDown() override
    {
        view->setController(nullptr);
        view.reset();
        FWMRunLoopPerformer::reset();
        NS::Clock::useRealTime();
    }
    // Runs end-of-pass work until nothing is queued.
    static void settle()
    {
        for (int i = 0; i < 10 && FWMRunLoopPerformer::pendingCallCount() > 0; ++i)
            runPass();
    }
    // Lets every running animation end.
    static void finishAnimations()
    {
        NS::Clock::advance(1.0);
        runPass();
    }
    std::vector<NS::Ref<FWMConnectionLine>> addLines(int count)
    {
        std::vector<NS::Ref<FWMConnectionLine>> lines;
        view->beginTransaction();
        for (int i = 0; i < count; ++i) {
            lines.push_back(NS::make<FWMConnectionLine>());
            lines.back()->setTargetLineIndex(view->lineCount() + i, view.get());
        }
        view->commitTransaction();
        return lines;
    }
    std::vector<FWMConnectionLine*> order() const
    {
        std::vector<FWMConnectionLine*> o;
        for (int i = 0; i < view->lineCount(); ++i)
            o.push_back(view->lineAtIndex(i));
        return o;
    }
    size_t liveLayers() const { return view->listLayer()->sublayers().size(); }

    RecordingController controller;
    NS::Ref<FWMConnectionsView> view;
};

TEST_F(ConnectionsView, ActiveRangeWidensTheVisibleRangeByOneScreenfulWithinTheList)
{
    struct Case {
        double offset;
        int lines;
        FWMConnectionsView::IndexRange expected;
    } cases[] = {
        {0, 100, {0, 20}},      // nothing above: one screenful below
        {400, 100, {10, 30}},   // a screenful each way
        {1800, 100, {80, 20}},  // at the end (scroll view and document both a point short): above only
        {0, 5, {0, 10}},        // fewer lines than a screenful
        {200, 25, {0, 25}},     // partial screenfuls around
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        view = NS::make<FWMConnectionsView>(NS::makeRect(0, 0, 400, 200));
        view->setController(&controller);
        addLines(c.lines);
        view->scrollToOffset(c.offset);
        EXPECT_EQ(view->activeIndexRange(), c.expected);
        for (int i = 0; i < view->lineCount(); ++i)
            EXPECT_EQ(view->lineAtIndex(i)->connectionLineLayer() != nullptr, c.expected.contains(i)) << i;
    }
}

TEST_F(ConnectionsView, AnimationPassPlacesInsertsMovesAndRemovalsAtTheirTargets)
{
    auto lines = addLines(6);
    settle();
    ASSERT_EQ(view->lineCount(), 6);
    // Remove 1 and 4, move 5 to the top, insert two new lines at 2 and 3.
    auto a = NS::make<FWMConnectionLine>(), b = NS::make<FWMConnectionLine>();
    view->beginTransaction();
    lines[1]->setTargetLineIndex(-1, view.get());
    lines[4]->setTargetLineIndex(-1, view.get());
    lines[5]->setTargetLineIndex(0, view.get());
    lines[0]->setTargetLineIndex(1, view.get());
    a->setTargetLineIndex(2, view.get());
    b->setTargetLineIndex(3, view.get());
    lines[2]->setTargetLineIndex(4, view.get());
    lines[3]->setTargetLineIndex(5, view.get());
    view->commitTransaction();
    EXPECT_EQ(order(), (std::vector<FWMConnectionLine*>{lines[5].get(), lines[0].get(), a.get(), b.get(),
                                                        lines[2].get(), lines[3].get()}));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(view->lineAtIndex(i)->lineIndex(), i);
    EXPECT_EQ(lines[1]->lineIndex(), -1);
    EXPECT_EQ(view->dirtyLineCount(), 0u);
    // Removed lines shrink out and go when their move ends.
    EXPECT_NE(lines[1]->connectionLineLayer(), nullptr);
    finishAnimations();
    EXPECT_EQ(lines[1]->connectionLineLayer(), nullptr);
    EXPECT_EQ(liveLayers(), 6u);
}

TEST_F(ConnectionsView, InconsistentTargetsAreLeftOutOfThePass)
{
    auto lines = addLines(3);
    view->beginTransaction();
    auto stray = NS::make<FWMConnectionLine>(), twin = NS::make<FWMConnectionLine>();
    stray->setTargetLineIndex(40, view.get()); // beyond the new count
    twin->setTargetLineIndex(1, view.get());   // taken by lines[1]
    view->commitTransaction();
    EXPECT_EQ(view->lineCount(), 5);
    EXPECT_EQ(view->lineAtIndex(0), lines[0].get());
    EXPECT_EQ(view->lineAtIndex(1), lines[1].get());
    EXPECT_EQ(view->lineAtIndex(2), lines[2].get());
    EXPECT_EQ(view->lineAtIndex(3), nullptr);
    EXPECT_EQ(view->lineAtIndex(4), nullptr);
}

TEST_F(ConnectionsView, TargetChangedAndChangedBackLeavesNoTrace)
{
    auto lines = addLines(3);
    lines[2]->setTargetLineIndex(0, view.get());
    EXPECT_EQ(view->dirtyLineCount(), 1u);
    lines[2]->setTargetLineIndex(2, view.get());
    EXPECT_EQ(view->dirtyLineCount(), 0u);
    settle();
    EXPECT_EQ(view->lineAtIndex(2), lines[2].get());
}

TEST_F(ConnectionsView, ChangesOutsideATransactionAreAnimatedTogetherAtTheEndOfThePass)
{
    auto lines = addLines(4);
    finishAnimations();
    int notifications = 0;
    NS::NotificationCenter::defaultCenter().addObserver(this, FWMConnectionsViewDidChangeLineCountNotification, view.get(),
                                                        [&](const NS::Notification&) { ++notifications; });
    for (int i = 0; i < 3; ++i)
        NS::make<FWMConnectionLine>()->setTargetLineIndex(-1, view.get()); // never in the list: ignored
    lines[3]->setTargetLineIndex(-1, view.get());
    lines[2]->setTargetLineIndex(-1, view.get());
    EXPECT_TRUE(view->transactionIsOpen());
    EXPECT_EQ(view->lineCount(), 4);
    settle();
    EXPECT_FALSE(view->transactionIsOpen());
    EXPECT_EQ(view->lineCount(), 2);
    EXPECT_EQ(notifications, 1);
    NS::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(ConnectionsView, DisabledAnimationsMakeLinesJumpAndRemovedLinesVanish)
{
    auto lines = addLines(3);
    finishAnimations();
    view->disableAnimations();
    view->beginTransaction();
    lines[0]->setTargetLineIndex(-1, view.get());
    lines[1]->setTargetLineIndex(0, view.get());
    lines[2]->setTargetLineIndex(1, view.get());
    view->commitTransaction();
    EXPECT_EQ(lines[0]->connectionLineLayer(), nullptr);
    ASSERT_NE(lines[1]->connectionLineLayer(), nullptr);
    EXPECT_FALSE(lines[1]->connectionLineLayer()->animationForKey(QStringLiteral("position")));
    EXPECT_EQ(lines[1]->connectionLineLayer()->position(), QPointF(0, 1));
    EXPECT_EQ(lines[2]->connectionLineLayer()->position(), QPointF(0, -19));
}

TEST_F(ConnectionsView, EnablingInsideATransactionTakesEffectAfterItsPass)
{
    auto lines = addLines(2);
    finishAnimations();
    view->disableAnimations();
    view->beginTransaction();
    view->enableAnimations();
    EXPECT_TRUE(view->animationsAreDisabled());
    lines[0]->setTargetLineIndex(1, view.get());
    lines[1]->setTargetLineIndex(0, view.get());
    view->commitTransaction();
    EXPECT_FALSE(lines[0]->connectionLineLayer()->animationForKey(QStringLiteral("position")));
    EXPECT_FALSE(view->animationsAreDisabled());
    view->beginTransaction();
    lines[0]->setTargetLineIndex(0, view.get());
    lines[1]->setTargetLineIndex(1, view.get());
    view->commitTransaction();
    EXPECT_TRUE(lines[0]->connectionLineLayer()->animationForKey(QStringLiteral("position")));
}

TEST_F(ConnectionsView, MovesSlideFromThePresentationPlaceAndInsertsGrowIn)
{
    auto lines = addLines(2);
    finishAnimations();
    auto fresh = NS::make<FWMConnectionLine>();
    view->beginTransaction();
    lines[1]->setTargetLineIndex(0, view.get());
    lines[0]->setTargetLineIndex(2, view.get());
    fresh->setTargetLineIndex(1, view.get());
    view->commitTransaction();
    auto* moved = lines[0]->connectionLineLayer();
    auto position = std::dynamic_pointer_cast<CA::BasicAnimation>(moved->animationForKey(QStringLiteral("position")));
    ASSERT_TRUE(position);
    EXPECT_EQ(position->fromValue().toPointF(), QPointF(0, 1));
    EXPECT_EQ(position->toValue().toPointF(), QPointF(0, -39));
    EXPECT_DOUBLE_EQ(position->duration(), 0.5);
    EXPECT_GT(moved->zPosition(), 0);
    auto* grown = fresh->connectionLineLayer();
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(grown->animationForKey(QStringLiteral("transform")));
    EXPECT_TRUE(grown->animationForKey(QStringLiteral("opacity")));
    finishAnimations();
    EXPECT_EQ(moved->zPosition(), 0);
    EXPECT_EQ(moved->position(), QPointF(0, -39));
}

TEST_F(ConnectionsView, LiveLayersStayWithinThreeScreenfulsWhile200LinesReorder)
{
    auto lines = addLines(200);
    finishAnimations();
    view->scrollToOffset(1000); // lines 50..59 visible
    const size_t screenful = size_t(view->visibleIndexRange().length);
    EXPECT_LE(liveLayers(), 3 * screenful);
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<int> targets(200);
        for (int i = 0; i < 200; ++i)
            targets[size_t(i)] = i;
        std::shuffle(targets.begin(), targets.end(), random);
        view->beginTransaction();
        auto current = order();
        for (int i = 0; i < 200; ++i)
            current[size_t(i)]->setTargetLineIndex(targets[size_t(i)], view.get());
        view->commitTransaction();
        // While moving: only lines leaving or entering the active range have layers.
        EXPECT_LE(liveLayers(), 2 * 3 * screenful) << round;
        NS::Clock::advance(0.25);
        runPass();
        finishAnimations();
        EXPECT_LE(liveLayers(), 3 * screenful) << round;
        const auto active = view->activeIndexRange();
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(view->lineAtIndex(i)->connectionLineLayer() != nullptr, active.contains(i)) << round << " " << i;
    }
}

TEST_F(ConnectionsView, DocumentIsThreeLinesHighAtLeastAndTheScrollerShowsOnlyWhenLinesDoNotFit)
{
    addLines(2);
    EXPECT_DOUBLE_EQ(view->documentHeight(), 59);
    EXPECT_FALSE(view->scrollerIsShown());
    addLines(9);
    finishAnimations();
    EXPECT_TRUE(view->scrollerIsShown());
    EXPECT_DOUBLE_EQ(view->listLayer()->bounds().width(), 400 - FWMConnectionsView::kScrollerWidth);
}

TEST_F(ConnectionsView, RemovingTheSelectedAnchorLineDeselectsItAndClearsTheAnchor)
{
    auto lines = addLines(3);
    view->performSelectionWithLine(lines[1].get(), 0);
    ASSERT_EQ(view->selectionStart(), lines[1].get());
    lines[1]->setTargetLineIndex(-1, view.get());
    lines[2]->setTargetLineIndex(1, view.get());
    settle();
    EXPECT_EQ(view->selectionCount(), 0u);
    EXPECT_EQ(view->selectionStart(), nullptr);
    EXPECT_EQ(view->keyboardCursor(), nullptr);
}

TEST_F(ConnectionsView, ReplacingALargeSelectionSendsOneRemovalAndOneAddition)
{
    auto lines = addLines(40);
    view->changeSelection(FWMConnectionsView::Replace, {lines.begin(), lines.begin() + 20});
    auto observer = NS::make<SelectionObserver>();
    view->addObserver(observer.get(), QStringLiteral("selection"));
    view->changeSelection(FWMConnectionsView::Replace, {lines.begin() + 5, lines.begin() + 25});
    EXPECT_EQ(observer->changes, 2);
    EXPECT_EQ(view->selectionCount(), 20u);
    EXPECT_FALSE(view->isSelected(lines[4].get()));
    EXPECT_TRUE(view->isSelected(lines[24].get()));
    // A small replacement is one change.
    view->changeSelection(FWMConnectionsView::Replace, {lines[0]});
    EXPECT_EQ(observer->changes, 3);
    EXPECT_TRUE(lines[0]->connectionLineLayer()->isSelected());
    EXPECT_FALSE(lines[5]->connectionLineLayer()->isSelected());
    view->removeObserver(observer.get(), QStringLiteral("selection"));
}

TEST_F(ConnectionsView, SelectionModes)
{
    auto lines = addLines(6);
    view->performSelectionWithLine(lines[2].get(), 2); // toggle into an empty selection sets the anchor
    EXPECT_EQ(view->selectionStart(), lines[2].get());
    view->performSelectionWithLine(lines[4].get(), 2);
    EXPECT_EQ(view->selectionCount(), 2u);
    view->performSelectionWithLine(lines[4].get(), 2);
    EXPECT_EQ(view->selectionCount(), 1u);
    view->performSelectionWithLine(lines[5].get(), 3); // range from the anchor
    EXPECT_EQ(view->selectionCount(), 4u);
    view->performSelectionWithLine(lines[0].get(), 3); // either order
    EXPECT_EQ(view->selectionCount(), 3u);
    EXPECT_TRUE(view->isSelected(lines[0].get()));
    view->performSelectionWithLine(lines[3].get(), 1);
    EXPECT_EQ(view->selectionCount(), 1u);
    EXPECT_EQ(view->selectionStart(), lines[3].get());
}

NS::Ref<NS::Event> key(char16_t code, uint64_t flags = 0)
{
    return NS::Event::keyEventWithType(NS::EventType::KeyDown, NS::Point{}, flags, 0, nullptr, QString(QChar(code)),
                                       QString(QChar(code)), false, 0);
}

TEST_F(ConnectionsView, ArrowKeysMoveAndExtendTheSelection)
{
    auto lines = addLines(30);
    view->keyDown(key(0xF701)); // down without a cursor: the first line
    EXPECT_TRUE(view->isSelected(lines[0].get()));
    view->keyDown(key(0xF701));
    EXPECT_EQ(view->selectionCount(), 1u);
    EXPECT_TRUE(view->isSelected(lines[1].get()));
    view->keyDown(key(0xF701, NS::EventModifierFlagShift));
    view->keyDown(key(0xF701, NS::EventModifierFlagShift));
    EXPECT_EQ(view->selectionCount(), 3u);
    view->keyDown(key(0xF700, NS::EventModifierFlagShift));
    EXPECT_EQ(view->selectionCount(), 2u);
    // Going down past the screen scrolls the cursor into view.
    for (int i = 0; i < 20; ++i)
        view->keyDown(key(0xF701));
    EXPECT_TRUE(view->isSelected(lines[22].get()));
    EXPECT_TRUE(view->visibleIndexRange().contains(22));
}

TEST_F(ConnectionsView, LineKeysSendEventsOnlyWithExactlyOneLineSelected)
{
    auto lines = addLines(3);
    const char16_t keys[] = {13, 3, 32, 0xF703, 0xF702};
    for (char16_t k : keys)
        view->keyDown(key(k));
    EXPECT_TRUE(controller.events.empty());
    view->changeSelection(FWMConnectionsView::Replace, {lines[0], lines[1]});
    for (char16_t k : keys)
        view->keyDown(key(k));
    EXPECT_TRUE(controller.events.empty());
    view->changeSelection(FWMConnectionsView::Replace, {lines[1]});
    for (char16_t k : keys)
        view->keyDown(key(k));
    const std::vector<std::pair<int, FWMConnectionLine*>> expected{
        {FWMLineEventToggle, lines[1].get()}, {FWMLineEventToggle, lines[1].get()},
        {FWMLineEventToggle, lines[1].get()}, {FWMLineEventExpand, lines[1].get()},
        {FWMLineEventCollapse, lines[1].get()}};
    EXPECT_EQ(controller.events, expected);
}

TEST_F(ConnectionsView, APointFindsTheLineUnderItAndItsZone)
{
    auto lines = addLines(5);
    finishAnimations();
    // Line 2 spans y 160..140 of the 200-point view (y up).
    EXPECT_EQ(view->lineAtPoint(NS::Point{50, 150}), lines[2].get());
    EXPECT_EQ(view->lineAtPoint(NS::Point{50, 199}), lines[0].get());
    EXPECT_EQ(view->lineAtPoint(NS::Point{50, 50}), nullptr);
}

TEST_F(ConnectionsView, DraggingSelectsARangeAndScrollsBelowTheList)
{
    auto lines = addLines(30);
    finishAnimations();
    const auto at = [](NS::EventType type, double y) {
        return NS::Event::mouseEventWithType(type, NS::Point{50, y}, 0, 0, nullptr);
    };
    // Press on line 1, drag over line 3, then twice below the view (one more line each), release there.
    std::vector<NS::Ref<NS::Event>> script{at(NS::EventType::LeftMouseDragged, 200 - 70),
                                           at(NS::EventType::LeftMouseDragged, -5),
                                           at(NS::EventType::LeftMouseDragged, -5),
                                           at(NS::EventType::LeftMouseUp, -5)};
    size_t next = 0;
    view->setNextEventSource([&] { return next < script.size() ? script[next++] : nullptr; });
    view->mouseDown(at(NS::EventType::LeftMouseDown, 200 - 30));
    EXPECT_EQ(next, script.size());
    EXPECT_EQ(view->selectionStart(), lines[1].get());
    EXPECT_TRUE(view->isSelected(lines[1].get()));
    EXPECT_TRUE(view->isSelected(lines[10].get()));
    EXPECT_GT(view->selectionCount(), 9u);
    EXPECT_GT(view->scrollOffset(), 0);
    EXPECT_TRUE(controller.events.empty()); // a drag sends no line event
}

} // namespace
