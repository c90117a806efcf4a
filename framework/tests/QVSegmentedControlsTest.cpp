// Small controls: segments that carry menus (widths, the click that selects and the click that opens), the
// segmented control that draws its own labels, the matrix that lets clicks right of a title through, and the
// button cell whose tagged title words become rollover tokens.

#include "QVClickThroughMatrix.h"
#include "QVRolloverTokenCell.h"
#include "QVRolloverTokenContainerView.h"
#include "QVSegementedControl.h"
#include "QVSegmentedControlBugfix.h"
#include "QVTokenButtonCell.h"

#include "appkit/Button.h"
#include "appkit/ButtonCell.h"
#include "appkit/Font.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/StringDrawing.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/AttributedString.h"

#include <QImage>
#include <cmath>

using NS::Range;
using NS::Ref;

namespace {

class Target : public NS::Responder {
public:
    NS::ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"choose:")
            return [this](const NS::ObjectRef&) { ++actions; };
        return NS::Responder::actionHandler(action);
    }
    int actions = 0;
};

Ref<NS::Menu> menuOf(std::initializer_list<const char*> titles)
{
    auto menu = NS::make<NS::Menu>(QStringLiteral("choices"));
    for (const char* t : titles)
        menu->addItemWithTitle(QString::fromUtf8(t), QString(), QString());
    return menu;
}

double labelWidth(const Ref<NS::Cell>& cell, const QString& label)
{
    return NS::stringSizeWithAttributes(label, {{NS::FontAttributeName, NS::wrap(cell->font())}}).width;
}

class SegmentedControls : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        fwtest::AppKitTest::SetUp();
        window = NS::make<NS::Window>(NS::makeRect(100, 100, 400, 200), 0u);
        control = NS::make<QVSegementedControl>(NS::makeRect(20, 20, 360, 24));
        window->contentView()->addSubview(control);
        control->setSegmentCount(2);
        control->setLabel(QStringLiteral("Any"), 0);
        control->setLabel(QStringLiteral("Beta"), 1);
        control->setMenu(menuOf({"Alpha", "Beta", "Gamma"}), 1);
        target = NS::make<Target>();
        control->setTarget(target);
        control->setAction(QStringLiteral("choose:"));
        window->orderFront(nullptr);
    }
    void clickAt(double x, double y)
    {
        const NS::Point p = control->convertPointToView(NS::Point{x, y}, nullptr);
        click(window, p.x, p.y);
    }
    Ref<NS::Window> window;
    Ref<QVSegementedControl> control;
    Ref<Target> target;
};

TEST_F(SegmentedControls, SegmentsAreWiderByTheirMenuIndicator)
{
    auto cell = control->menuIndicatorCell();
    const double any = labelWidth(cell, QStringLiteral("Any")), beta = labelWidth(cell, QStringLiteral("Beta"));
    EXPECT_DOUBLE_EQ(cell->widthForSegment(0), any + 44);
    EXPECT_DOUBLE_EQ(cell->widthForSegment(1), beta + 44 + 20);
    EXPECT_EQ(cell->frameForSegment(0), NS::makeRect(3, 2, any + 44, 19));
    EXPECT_EQ(cell->frameForSegment(1), NS::makeRect(3 + any + 44 + 1, 2, beta + 64, 19));
    EXPECT_EQ(cell->menuIndicatorRectForFrame(NS::makeRect(3, 2, 114, 19)), NS::makeRect(97, 2, 20, 19));
    EXPECT_EQ(cell->menuIndicatorRectForFrame(NS::makeRect(3.5, 2, 114, 19)), NS::makeRect(97, 2, 21, 19));
}

TEST_F(SegmentedControls, TheFirstClickSelectsAndTheSecondOpensTheMenu)
{
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::noMenuItem());
    const NS::Rect second = control->menuIndicatorCell()->frameForSegment(1);
    clickAt(NSMidX(second), NSMidY(second));
    EXPECT_EQ(control->selectedSegment(), 1);
    EXPECT_EQ(target->actions, 1);
    EXPECT_TRUE(script.requests().empty());

    clickAt(NSMidX(second), NSMidY(second));
    EXPECT_EQ(target->actions, 2);
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(script.requests()[0].kind, NS::ScriptedResponder::Kind::Menu);
    EXPECT_EQ(script.requests()[0].positionedItemTitle, QStringLiteral("Beta"));

    // A segment without a menu never opens one; a click below the segment band selects nothing.
    const NS::Rect first = control->menuIndicatorCell()->frameForSegment(0);
    clickAt(NSMidX(first), NSMidY(first));
    clickAt(NSMidX(first), NSMidY(first));
    EXPECT_EQ(control->selectedSegment(), 0);
    EXPECT_EQ(script.requests().size(), 1u);
    clickAt(NSMidX(second), 22);
    EXPECT_EQ(control->selectedSegment(), 0);
    EXPECT_EQ(target->actions, 4);
}

TEST_F(SegmentedControls, AMenuSegmentShowsItsArrowInTheIndicatorArea)
{
    window->display();
    const NS::Rect indicator = control->menuIndicatorCell()->menuIndicatorRectForFrame(
        control->menuIndicatorCell()->frameForSegment(1));
    const QImage image = window->renderImage();
    const double scale = image.height() / window->frame().size.height;
    auto grey = [&](double x, double y) {
        const NS::Point p = control->convertPointToView(NS::Point{x, y}, nullptr);
        return qGray(image.pixel(int(p.x * scale), int((window->frame().size.height - p.y) * scale)));
    };
    // The arrow sits in the middle of the indicator; its corners show the segment's face.
    const double midX = indicator.origin.x + indicator.size.width / 2;
    const double top = indicator.origin.y + std::floor((indicator.size.height - 4) / 2);
    EXPECT_LT(grey(midX, top + 1), grey(indicator.origin.x + 3, indicator.origin.y + 3) - 60);
    // A segment without a menu has nothing there.
    const NS::Rect first = control->menuIndicatorCell()->frameForSegment(0);
    EXPECT_GT(grey(NSMaxX(first) - 10, top + 1), grey(midX, top + 1) + 60);
}

TEST_F(SegmentedControls, ALabelMatchingNoItemPositionsNone)
{
    NS::ScriptedResponder script;
    control->setLabel(QStringLiteral("Delta"), 1);
    control->setSelectedSegment(1);
    const NS::Rect second = control->menuIndicatorCell()->frameForSegment(1);
    clickAt(NSMidX(second), NSMidY(second));
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_TRUE(script.requests()[0].positionedItemTitle.isEmpty());
}

TEST_F(SegmentedControls, SelectingMarksTheLabelInTheMenu)
{
    const auto menu = control->menuForSegment(1);
    struct Case {
        const char* label;
        std::vector<NS::ControlStateValue> states;
    } cases[] = {
        {"Gamma", {NS::ControlStateValueOff, NS::ControlStateValueOff, NS::ControlStateValueOn}},
        {"Beta", {NS::ControlStateValueOff, NS::ControlStateValueOn, NS::ControlStateValueOff}},
        {"Nothing", {NS::ControlStateValueOff, NS::ControlStateValueOff, NS::ControlStateValueOff}},
    };
    for (const auto& c : cases) {
        control->setLabel(QString::fromUtf8(c.label), 1);
        control->setSelectedSegment(1);
        std::vector<NS::ControlStateValue> states;
        for (const auto& item : menu->itemArray())
            states.push_back(item->state());
        EXPECT_EQ(states, c.states) << c.label;
    }
    EXPECT_FALSE(QVSegementedControl::selectedItemForMenu(menu, QStringLiteral("Delta")));
    EXPECT_EQ(QVSegementedControl::selectedItemForMenu(menu, QStringLiteral("Beta")), menu->itemAtIndex(1));
}

TEST_F(SegmentedControls, APlainCellIsReplacedKeepingStyleCountAndLabels)
{
    auto plain = NS::make<NS::SegmentedCell>();
    plain->setSegmentStyle(NS::SegmentStyle::TexturedRounded);
    plain->setSegmentCount(3);
    for (long i = 0; i < 3; ++i)
        plain->setLabel(QStringLiteral("L%1").arg(i), i);
    control->setCell(plain);
    auto replaced = control->menuIndicatorCell();
    ASSERT_NE(static_cast<NS::Cell*>(replaced.get()), plain.get());
    EXPECT_EQ(control->cell(), replaced);
    EXPECT_EQ(replaced->segmentStyle(), NS::SegmentStyle::TexturedRounded);
    EXPECT_EQ(replaced->segmentCount(), 3);
    EXPECT_EQ(replaced->labelForSegment(2), QStringLiteral("L2"));
    EXPECT_EQ(control->menuIndicatorCell(), replaced);

    replaced->setRepresentedObject(NS::make<NS::Object>(), 1);
    EXPECT_TRUE(replaced->representedObjectForSegment(1));
    EXPECT_FALSE(replaced->representedObjectForSegment(0));
}

TEST_F(SegmentedControls, TheBugfixReplacesOnlyPlainAutomaticOrRoundedCells)
{
    class OwnCell : public NS::SegmentedCell {};
    struct Case {
        Ref<NS::SegmentedCell> cell;
        NS::SegmentStyle style;
        bool replaced;
    } cases[] = {
        {NS::make<NS::SegmentedCell>(), NS::SegmentStyle::Automatic, true},
        {NS::make<NS::SegmentedCell>(), NS::SegmentStyle::Rounded, true},
        {NS::make<NS::SegmentedCell>(), NS::SegmentStyle::TexturedSquare, false},
        {NS::make<OwnCell>(), NS::SegmentStyle::Automatic, false},
    };
    for (const auto& c : cases) {
        auto fix = NS::make<QVSegmentedControlBugfix>(NS::makeRect(0, 0, 200, 24));
        c.cell->setSegmentStyle(c.style);
        c.cell->setSegmentCount(2);
        c.cell->setLabel(QStringLiteral("Left"), 0);
        c.cell->setSelected(true, 1);
        fix->setCell(c.cell);
        auto now = fix->bugfixCell();
        EXPECT_EQ(now != c.cell, c.replaced) << int(c.style);
        if (c.replaced) {
            auto fixed = std::dynamic_pointer_cast<QVSegmentedCellBugfix>(now);
            ASSERT_TRUE(fixed);
            EXPECT_EQ(fixed->labelForSegment(0), QStringLiteral("Left"));
            EXPECT_TRUE(fixed->isSelectedForSegment(1));
        }
    }
}

// --- the click-through matrix --------------------------------------------------------------------------------

class ClickRecorder : public NS::View {
public:
    using NS::View::View;
    void mouseDown(const Ref<NS::Event>& e) override { clicks.push_back(e); }
    std::vector<Ref<NS::Event>> clicks;
};

TEST_F(SegmentedControls, ClicksRightOfATitleGoBehindTheMatrix)
{
    auto behind = NS::make<ClickRecorder>(NS::makeRect(0, 60, 400, 100));
    window->contentView()->addSubview(behind);
    auto prototype = NS::make<NS::ButtonCell>(QStringLiteral("Allow"));
    prototype->setButtonType(NS::ButtonType::Radio);
    auto matrix = NS::make<QVClickThroughMatrix>(NS::makeRect(10, 10, 300, 40), NS::MatrixMode::Radio, prototype, 2, 1);
    behind->addSubview(matrix);
    matrix->cellAtRow(0, 0)->setTitle(QStringLiteral("Allow"));
    matrix->cellAtRow(1, 0)->setTitle(QStringLiteral("Deny"));
    const NS::Rect frame = matrix->cellFrameAtRow(1, 0);
    const auto cell = matrix->cellAtRow(1, 0);
    const NS::Rect title = cell->titleRectForBounds(NS::Rect{NS::ZeroPoint, frame.size});
    const double textEnd = frame.origin.x + title.origin.x + cell->font()->widthOfString(QStringLiteral("Deny"));
    auto clickMatrix = [&](double x) {
        const NS::Point p = matrix->convertPointToView(NS::Point{x, NSMidY(frame)}, nullptr);
        click(window, p.x, p.y);
    };
    clickMatrix(textEnd + 1);
    EXPECT_EQ(behind->clicks.size(), 1u);
    EXPECT_NE(matrix->selectedRow(), 1);
    clickMatrix(textEnd - 3);
    EXPECT_EQ(behind->clicks.size(), 1u);
    EXPECT_EQ(matrix->selectedRow(), 1);
}

// --- the token button cell -----------------------------------------------------------------------------------

class Delegate : public QVRolloverDelegate {
public:
    void mouseClicked(const Ref<NS::Event>&, QVRolloverToken*, const Ref<QVRolloverTokenSegmentData>&, NS::View*) override {}
    bool shouldHighlightToken(QVRolloverToken*, QVRolloverTokenContainerView*) override { return true; }
};

TEST_F(SegmentedControls, TaggedTitleWordsBecomeTokens)
{
    auto cell = NS::make<QVTokenButtonCell>();
    auto delegate = std::make_shared<Delegate>();
    cell->setDelegate(delegate);
    cell->setTitle(QStringLiteral("Allow <host>example.com</host> always"));
    EXPECT_EQ(cell->title(), QStringLiteral("Allow example.com always"));
    ASSERT_EQ(cell->tokens().size(), 1u);
    const auto token = cell->tokens()[0];
    EXPECT_EQ(token->tokenID(), QStringLiteral("host"));
    EXPECT_EQ(token->actionDelegate(), delegate);
    EXPECT_EQ(token->tokenViewClass(), &QVRolloverTokenCell::classInfo());
    Range run;
    EXPECT_EQ(NS::unwrap<QVRolloverToken>(cell->storage()->attributeWithTokens(QVRolloverTokenAttributeName, 6, &run,
                                                                                Range{0, 24})),
              token);
    EXPECT_EQ(run, (Range{6, 11}));
    EXPECT_FALSE(cell->storage()->attributesAtIndex(6).contains(QVRolloverTokenAttributeName));
    EXPECT_FALSE(cell->attributedTitle()->attributesAtIndex(0).contains(QVRolloverTokenAttributeName));

    // The same title again keeps the token; an empty title changes nothing; a title without tags drops it.
    cell->setTitle(QStringLiteral("Block <host>example.com</host>"));
    ASSERT_EQ(cell->tokens().size(), 1u);
    EXPECT_EQ(cell->tokens()[0], token);
    cell->setTitle(QString());
    EXPECT_EQ(cell->title(), QStringLiteral("Block example.com"));
    EXPECT_EQ(cell->storage()->string(), QStringLiteral("Block example.com"));
    cell->setTitle(QStringLiteral("Block everything"));
    EXPECT_TRUE(cell->tokens().empty());
    EXPECT_FALSE(cell->storage()->attributeWithTokens(QVRolloverTokenAttributeName, 7, nullptr, Range{0, 16}).isValid());
}

TEST_F(SegmentedControls, ATokenLeadingTheTitleDoesNotSpreadOverTheNextTitle)
{
    auto cell = NS::make<QVTokenButtonCell>();
    cell->setTitle(QStringLiteral("<a>first</a> and <b>second</b>"));
    cell->setTitle(QStringLiteral("<a>first</a> and <b>second</b> again"));
    Range run;
    const auto a = NS::unwrap<QVRolloverToken>(cell->storage()->attributeWithTokens(QVRolloverTokenAttributeName, 0, &run, Range{0, 22}));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->tokenID(), QStringLiteral("a"));
    EXPECT_EQ(run, (Range{0, 5}));
    const auto b = NS::unwrap<QVRolloverToken>(cell->storage()->attributeWithTokens(QVRolloverTokenAttributeName, 10, &run, Range{0, 22}));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->tokenID(), QStringLiteral("b"));
    EXPECT_EQ(run, (Range{10, 6}));
}

TEST_F(SegmentedControls, DrawingATokenTitleMeasuresItInTheControl)
{
    auto cell = NS::make<QVTokenButtonCell>();
    cell->setTitle(QStringLiteral("Allow <host>example.com</host> always"));
    const auto token = cell->tokens()[0];
    EXPECT_FALSE(token->nonRetainedTokenContainerView()); // made before the cell was in a control
    auto button = NS::make<NS::Button>(NS::makeRect(20, 60, 300, 24));
    button->setCell(cell);
    window->contentView()->addSubview(button);
    window->display();
    auto container = token->nonRetainedTokenContainerView();
    ASSERT_TRUE(container);
    EXPECT_EQ(container->superview(), button.get());
    ASSERT_TRUE(token->segments());
    ASSERT_EQ(token->segments()->size(), 1u);
    const NS::Rect r = token->segments()->front()->textRect();
    const NS::Rect title = cell->titleRectForBounds(button->bounds());
    EXPECT_GT(r.origin.x, title.origin.x);
    EXPECT_LT(NSMaxX(r), NSMaxX(title));
    EXPECT_NEAR(r.size.width, labelWidth(cell, QStringLiteral("example.com")), 3);
    EXPECT_EQ(container->tokensInBand(0).size(), 1u);
}

} // namespace
