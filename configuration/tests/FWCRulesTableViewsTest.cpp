// The rules table's views: the name cell's outline for each place in a group (as path operations, and a group
// rendered against a reference picture), the summary cell's badge colours and layout, the check box that
// tracks only on its box, the notes field's looks and keys, the transparent scroller, and the table that
// scrolls whole groups into view.

#include "FWCCheckboxCell.h"
#include "FWCNotesTextField.h"
#include "FWCReadOnlyTextView.h"
#include "FWCRuleNameCell.h"
#include "FWCRuleSummaryCell.h"
#include "FWCRulesTableDelegate.h"
#include "FWCTableView.h"
#include "FWCTransparentScroller.h"
#include "RulesTableTestSupport.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/KeyValueBinding.h"
#include "appkit/ObjectController.h"
#include "appkit/ScrollView.h"
#include "appkit/TableColumn.h"
#include "appkit/Window.h"
#include "foundation/UserDefaults.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "testsupport/ReferenceImage.h"

#include <gtest/gtest.h>

namespace {

using NS::Ref;
using Op = FWCPathOperation;

TEST(RuleNameCell, TheOutlineOfEachPlaceInAGroup)
{
    const NS::Rect frame = NS::makeRect(10, 20, 110, 19); // width less 10: 100, so the right edge is x = 110
    const struct {
        const char* name;
        bool first, last, previous, next;
        std::vector<Op> ops;
    } cases[] = {
        {"a group of one row: both right corners round", true, true, false, false,
         {Op::move(10, 20), Op::line(104, 20), Op::arc(104, 26, 6, -90, 0, false), Op::line(110, 33), Op::arc(104, 33, 6, 0, 90, false),
          Op::line(10, 39), Op::close()}},
        {"a middle row between unselected rows: square", false, false, false, false,
         {Op::move(10, 20), Op::line(110, 20), Op::line(110, 39), Op::line(10, 39), Op::close()}},
        {"below a selected row: curving into it", false, false, true, false,
         {Op::move(10, 20), Op::line(116, 20), Op::arc(116, 26, 6, -90, 180, true), Op::line(110, 39), Op::line(10, 39), Op::close()}},
        {"above a selected row: curving into it", false, false, false, true,
         {Op::move(10, 20), Op::line(110, 20), Op::line(110, 33), Op::arc(116, 33, 6, 180, 90, true), Op::line(10, 39), Op::close()}},
        {"first row above a selected one", true, false, false, true,
         {Op::move(10, 20), Op::line(104, 20), Op::arc(104, 26, 6, -90, 0, false), Op::line(110, 33), Op::arc(116, 33, 6, 180, 90, true),
          Op::line(10, 39), Op::close()}},
        {"last row below a selected one", false, true, true, false,
         {Op::move(10, 20), Op::line(116, 20), Op::arc(116, 26, 6, -90, 180, true), Op::line(110, 33), Op::arc(104, 33, 6, 0, 90, false),
          Op::line(10, 39), Op::close()}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWCRuleNameCell::outlineOperations(frame, c.first, c.last, c.previous, c.next), c.ops) << c.name;
    EXPECT_EQ(FWCRuleNameCell::textRectForFrame(frame), NS::makeRect(32, 22, 68, 17));
    EXPECT_EQ(FWCRuleNameCell::iconRectForFrame(frame, {16, 16}), NS::makeRect(13, 21, 16, 16));
}

// A flipped view that draws prepared cells one above the other, as the table does.
class CellColumn : public NS::View {
public:
    using NS::View::View;
    bool isFlipped() const override { return true; }
    void drawRect(const NS::Rect&) override
    {
        NS::Color::whiteColor()->setFill();
        NS::NSRectFill(bounds());
        for (size_t i = 0; i < cells.size(); ++i)
            cells[i]->drawWithFrame(NS::makeRect(0, 19.0 * double(i), bounds().size.width, 17), this);
    }
    std::vector<Ref<NS::Cell>> cells;
};

TEST(RuleNameCell, AGroupWithItsMiddleRowSelectedIsOneBlock)
{
    NullDaemonScope daemon;
    fwtest::useOffscreenPlatform();
    NS::Application::sharedApplication();
    auto rows = groupedRows({3});
    // A program that is not there: the group shows the app's caution sign, whatever this machine holds.
    for (const auto& row : rows)
        row->rule()->setProcessPath(QStringLiteral("/nonexistent/tool"));
    auto view = NS::make<CellColumn>(NS::makeRect(0, 0, 120, 57));
    for (int r = 0; r < 3; ++r) {
        auto cell = NS::make<FWCRuleNameCell>(QString());
        rows[r]->setIsFirstInGroup(r == 0);
        rows[r]->setIsLastInGroup(r == 2);
        rows[r]->setPreviousIsSelected(r == 2);
        rows[r]->setNextIsSelected(r == 0);
        cell->setRepresentedObject(QVariant::fromValue(std::static_pointer_cast<NS::Object>(rows[r])));
        cell->setBackgroundColor(NS::Color::colorWithCalibratedRed(0.2, 0.3, 0.9, 1));
        cell->setHighlighted(r == 1); // the selected row is the table's highlight
        view->cells.push_back(cell);
    }
    auto rep = view->bitmapImageRepForCachingDisplayInRect(view->bounds());
    view->cacheDisplayInRect(view->bounds(), rep);
    const QImage pixels = rep->qimage().convertToFormat(QImage::Format_ARGB32).scaled(120, 57);
    // Rows 0 and 2 fill their part of the block; their corners toward the selected row curve inwards.
    EXPECT_EQ(QColor(pixels.pixel(50, 8)).blue() > 200 && QColor(pixels.pixel(50, 8)).red() < 90, true);
    EXPECT_EQ(pixels.pixel(50, 27), qRgb(255, 255, 255)) << "the selected row is left to the table's highlight";
    EXPECT_EQ(pixels.pixel(109, 0), qRgb(255, 255, 255)) << "the first row's top-right corner is round";
    EXPECT_TRUE(fwtest::matchesReferenceImage(rep->qimage(), QStringLiteral("rule-name-group-middle-selected")));
}

TEST(RuleSummaryCell, TheProfileBadgeTakesItsColoursFromTheSelection)
{
    NullDaemonScope daemon;
    fwtest::useOffscreenPlatform();
    NS::Application::sharedApplication();
    const auto emphasized = NS::Color::alternateSelectedControlColor();
    const auto secondary = NS::Color::secondarySelectedControlColor();
    const struct {
        const char* name;
        Ref<NS::Color> selection;
        bool highlighted;
        Ref<NS::Color> background, border;
    } cases[] = {
        {"emphasized, highlighted", emphasized, true, emphasized->highlightWithLevel(0.9), emphasized->shadowWithLevel(0.2)},
        {"emphasized", emphasized, false, emphasized->highlightWithLevel(0.6), emphasized->shadowWithLevel(0.2)},
        {"secondary", secondary, true, secondary->highlightWithLevel(0.6), secondary->shadowWithLevel(0.1)},
    };
    for (const auto& c : cases) {
        Ref<NS::Color> background, border;
        FWCRuleSummaryCell::badgeColors(c.selection, c.highlighted, &background, &border);
        EXPECT_TRUE(background->isEqual(c.background.get())) << c.name;
        EXPECT_TRUE(border->isEqual(c.border.get())) << c.name;
    }

    // The badge sits at the right end and the text gives way to it; without a profile there is none.
    auto rule = tableTestRule(QStringLiteral("r"));
    auto profile = NS::make<FWCConcreteProfile>();
    profile->initWithModelObjectIdentifier(QVariant());
    profile->setName(QStringLiteral("Office"));
    auto cell = NS::make<FWCRuleSummaryCell>(QStringLiteral("Allow outgoing connections"));
    cell->setRepresentedObject(wrapObject(rule));
    cell->setDrawsProfileBadge(true);
    const NS::Rect frame = NS::makeRect(0, 0, 300, 19);
    const auto plain = cell->layoutForFrame(frame);
    EXPECT_FALSE(plain.hasBadge);
    rule->setProfile(profile);
    const auto badged = cell->layoutForFrame(frame);
    ASSERT_TRUE(badged.hasBadge);
    EXPECT_EQ(badged.badgeText, QStringLiteral("Office"));
    EXPECT_DOUBLE_EQ(badged.badgeRect.origin.y, 2.5);
    EXPECT_DOUBLE_EQ(badged.badgeRect.size.height, 14);
    EXPECT_DOUBLE_EQ(NS::NSMaxX(badged.badgeRect), NS::NSMaxX(plain.textRect) + 10 - 6);
    EXPECT_DOUBLE_EQ(badged.textRect.size.width, plain.textRect.size.width - badged.badgeRect.size.width - 4);
    cell->setDrawsProfileBadge(false);
    EXPECT_FALSE(cell->layoutForFrame(frame).hasBadge);
}

// --- the table -----------------------------------------------------------------------------------------------------

class RulesTableViews : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        fwtest::AppKitTest::SetUp();
        window = NS::make<NS::Window>(NS::makeRect(100, 100, 400, 300), NS::WindowStyleMaskTitled);
        scroll = NS::make<NS::ScrollView>(NS::makeRect(0, 0, 400, 100));
        table = NS::make<FWCTableView>(NS::makeRect(0, 0, 400, 100));
        for (const char* id : {"name", "enabled"}) {
            auto column = NS::make<NS::TableColumn>(QString::fromLatin1(id));
            column->setWidth(150);
            if (QLatin1String(id) == QLatin1String("enabled"))
                column->setDataCell(NS::make<FWCCheckboxCell>());
            table->addTableColumn(column);
        }
        delegate = NS::make<FWCRulesTableDelegate>(host);
        table->setDataSource(delegate);
        table->setDelegate(delegate);
        scroll->setDocumentView(table);
        window->contentView()->addSubview(scroll);
    }
    NS::Range visibleRows() const { return table->rowsInRect(table->visibleRect()); }

    NullDaemonScope daemon;
    RecordingTableHost host;
    Ref<NS::Window> window;
    Ref<NS::ScrollView> scroll;
    Ref<FWCTableView> table;
    Ref<FWCRulesTableDelegate> delegate;
};

TEST_F(RulesTableViews, ScrollingToAGroupShowsAsMuchOfItAsFits)
{
    host.rows = groupedRows({2, 12, 3, 10}); // rows 0-1, 2-13, 14-16, 17-26
    table->reloadData();
    const double pitch = table->rowHeight() + table->intercellSpacing().height;
    const long fitting = long(table->visibleRect().size.height * 0.75 / pitch);
    ASSERT_GT(fitting, 1);

    // A group taller than three quarters of the view: its first row, and the rows that fit below it.
    table->scrollRowToVisible(2);
    EXPECT_TRUE(NS::NSContainsRect(table->visibleRect(), table->rectOfRow(2)));
    EXPECT_TRUE(NS::NSContainsRect(table->visibleRect(), table->rectOfRow(2 + fitting)));
    // Its last row, and the rows that fit above it.
    table->scrollRowToVisible(26);
    EXPECT_TRUE(NS::NSContainsRect(table->visibleRect(), table->rectOfRow(26)));
    EXPECT_TRUE(NS::NSContainsRect(table->visibleRect(), table->rectOfRow(26 - fitting)));
    // A small group comes into view whole, from its middle row too.
    table->scrollRowToVisible(15);
    for (long row = 14; row <= 16; ++row)
        EXPECT_TRUE(NS::NSContainsRect(table->visibleRect(), table->rectOfRow(row))) << row;
    // A row already in view does not move the view.
    const NS::Rect before = table->visibleRect();
    table->scrollRowToVisibleIfNecessary(15);
    EXPECT_EQ(table->visibleRect(), before);
    table->scrollRowToVisibleIfNecessary(-1);
    EXPECT_EQ(table->visibleRect(), before);
}

TEST_F(RulesTableViews, FocusChangesRepaintTheRowColoursAndRedisplayIsWidened)
{
    host.rows = groupedRows({3, 2});
    table->reloadData();
    const long start = table->rowBackgroundUpdates();
    window->makeKeyAndOrderFront(nullptr);
    window->makeFirstResponder(table);
    EXPECT_GT(table->rowBackgroundUpdates(), start);
    long now = table->rowBackgroundUpdates();
    table->selectRowIndexes(NS::IndexSet(quint64(1)), false);
    EXPECT_GT(table->rowBackgroundUpdates(), now);
    now = table->rowBackgroundUpdates();
    app->activateIgnoringOtherApps(true);
    app->deactivate();
    EXPECT_GT(table->rowBackgroundUpdates(), now);
    now = table->rowBackgroundUpdates();
    window->makeFirstResponder(nullptr);
    EXPECT_GT(table->rowBackgroundUpdates(), now);
    // Off the window no more notifications reach it.
    table->removeFromSuperview();
    now = table->rowBackgroundUpdates();
    app->activateIgnoringOtherApps(true);
    app->deactivate();
    EXPECT_EQ(table->rowBackgroundUpdates(), now);
}

TEST_F(RulesTableViews, OnlyAClickOnTheBoxTogglesTheEnabledCheckbox)
{
    host.rows = groupedRows({1});
    host.rows[0]->rule()->setEnabled(false);
    table->reloadData();
    const NS::Rect frame = table->frameOfCellAtColumn(1, 0);
    auto cell = std::dynamic_pointer_cast<FWCCheckboxCell>(table->preparedCellAtColumn(1, 0));
    ASSERT_TRUE(cell);
    const NS::Rect box = cell->imageRectForBounds(frame);
    ASSERT_LT(box.size.width, frame.size.width);
    const NS::Point beside = table->convertPointToView(NS::Point{NS::NSMaxX(frame) - 3, NS::NSMidY(frame)}, nullptr);
    const NS::Point onBox = table->convertPointToView(NS::Point{NS::NSMidX(box), NS::NSMidY(box)}, nullptr);
    EXPECT_FALSE(cell->isPointOnBox(table->convertPointFromView(beside, nullptr), frame));
    EXPECT_TRUE(cell->isPointOnBox(table->convertPointFromView(onBox, nullptr), frame));
    EXPECT_FALSE(cell->trackMouse(mouse(NS::EventType::LeftMouseDown, window, beside.x, beside.y), frame, table.get(), true));
    app->postEvent(mouse(NS::EventType::LeftMouseUp, window, onBox.x, onBox.y), false);
    EXPECT_TRUE(cell->trackMouse(mouse(NS::EventType::LeftMouseDown, window, onBox.x, onBox.y), frame, table.get(), true));
}

// --- the notes field -----------------------------------------------------------------------------------------------

class Notes : public NS::Object, public NS::Editor {
public:
    QString notes = QStringLiteral("stored");
    int discards = 0;
    QVariant valueForKey(const QString& key) const override
    {
        return key == u"notes" ? QVariant(notes) : NS::Object::valueForKey(key);
    }
    void setValueForKey(const QVariant& value, const QString& key) override
    {
        if (key == u"notes")
            notes = value.toString();
    }
    bool commitEditing() override { return true; }
    void discardEditing() override { ++discards; }
};

class ActionRecorder : public NS::Object, public NS::ActionTarget {
public:
    int received = 0;
    NS::ActionHandler actionHandler(const QString& action) override
    {
        if (action != u"notesChanged:")
            return {};
        return [this](const NS::ObjectRef&) { ++received; };
    }
};

TEST_F(RulesTableViews, TheNotesFieldLooksLikeALabelUntilItIsEditedAndEscapeDropsTheEdit)
{
    auto field = NS::make<FWCNotesTextField>(NS::makeRect(0, 150, 200, 40));
    window->contentView()->addSubview(field);
    window->makeKeyAndOrderFront(nullptr);
    field->setEditable(false);
    field->setSelectable(true);
    field->setBezeled(true);
    window->makeFirstResponder(field);
    EXPECT_FALSE(field->isBezeled()) << "read-only notes look like a label";
    EXPECT_FALSE(field->drawsBackground());
    window->makeFirstResponder(nullptr);

    // A click into a read-only field makes its text selectable.
    field->setSelectable(false);
    const NS::Point inside = field->convertPointToView(NS::Point{10, 10}, nullptr);
    field->mouseDown(mouse(NS::EventType::LeftMouseDown, window, inside.x, inside.y));
    EXPECT_TRUE(field->isSelectable());

    field->setEditable(true);
    auto notes = NS::make<Notes>();
    NS::bind(field, NS::ValueBinding, notes, QStringLiteral("notes"));
    window->makeFirstResponder(field);
    EXPECT_TRUE(field->isBezeled());
    EXPECT_TRUE(field->drawsBackground());
    EXPECT_TRUE(field->backgroundColor()->isEqual(NS::Color::whiteColor().get()));
    ASSERT_TRUE(field->currentEditor());
    field->cancelOperation(nullptr);
    EXPECT_EQ(notes->discards, 1);
    EXPECT_NE(window->firstResponder().get(), static_cast<NS::Responder*>(field.get()));
    EXPECT_FALSE(field->isBezeled());
    EXPECT_FALSE(field->drawsBackground());

    // Tab and Return end the edit in place: the next field does not take the focus, no action goes out.
    auto next = NS::make<NS::TextField>(NS::makeRect(0, 200, 200, 22));
    window->contentView()->addSubview(next);
    field->setNextKeyView(next.get());
    auto target = NS::make<ActionRecorder>();
    field->setTarget(target);
    field->setAction(QStringLiteral("notesChanged:"));
    for (const char* command : {"insertTab:", "insertNewline:"}) {
        window->makeFirstResponder(field);
        ASSERT_TRUE(field->currentEditor()) << command;
        field->currentEditor()->doCommandBySelector(QString::fromLatin1(command));
        EXPECT_FALSE(field->currentEditor()) << command << " ends the edit";
        EXPECT_NE(window->firstResponder().get(), static_cast<NS::Responder*>(next.get())) << command;
        EXPECT_FALSE(field->isBezeled()) << command;
    }
    EXPECT_EQ(target->received, 0);
    NS::unbind(field.get(), NS::ValueBinding);

    FWCReadOnlyTextView summary(NS::makeRect(0, 0, 100, 50));
    EXPECT_FALSE(summary.shouldDrawInsertionPoint());
}

TEST(TransparentScroller, OnlyTheKnobIsDrawn)
{
    fwtest::useOffscreenPlatform();
    NS::Application::sharedApplication();
    EXPECT_TRUE(FWCTransparentScroller::isCompatibleWithOverlayScrollers(FWCTransparentScroller::classInfo()));
    EXPECT_FALSE(FWCTransparentScroller::isCompatibleWithOverlayScrollers(NS::Scroller::classInfo()));
    auto scroller = NS::make<FWCTransparentScroller>(NS::makeRect(0, 0, 15, 200));
    scroller->setKnobProportion(0.25);
    scroller->setDoubleValue(0);
    EXPECT_FALSE(scroller->isOpaque());
    const NS::Rect usual = scroller->rectForPart(NS::ScrollerPart::Knob);
    EXPECT_EQ(scroller->knobRect(), NS::makeRect(usual.origin.x, usual.origin.y + 2, usual.size.width, usual.size.height - 4));
    auto rep = scroller->bitmapImageRepForCachingDisplayInRect(scroller->bounds());
    scroller->cacheDisplayInRect(scroller->bounds(), rep);
    const QImage pixels = rep->qimage().convertToFormat(QImage::Format_ARGB32).scaled(15, 200);
    EXPECT_EQ(qAlpha(pixels.pixel(7, 190)), 0) << "the slot stays transparent";
    EXPECT_GT(qAlpha(pixels.pixel(7, int(NS::NSMidY(usual)))), 0) << "the knob is drawn";
    EXPECT_EQ(qAlpha(pixels.pixel(7, int(usual.origin.y))), 0) << "2 points off the track's end";
}

} // namespace

// The columns' stored arrangement: restored by identifier when the table's columns are named for it (a
// stored name the table does not have, or a damaged entry, is passed over; a column the store does not know
// keeps its place after the known ones); a column taken out, or one this table does not have, keeps its
// place in the store, after the column it followed, and a damaged entry is dropped from it; the last column
// takes the width the scroll view shows, never less than its minimum.
TEST(RulesTableView, ColumnsKeepTheirStoredOrderAndWidthsAndFillTheWidth)
{
    NS::Application::sharedApplication();
    const QString name = QStringLiteral("ColumnsTestTable");
    const QString key = FWCTableView::columnsDefaultsKey(name);
    auto defaults = NS::UserDefaults::standardUserDefaults();
    const auto entry = [](const char* id, double width) {
        return QVariant(QVariantMap{{QStringLiteral("identifier"), QString::fromLatin1(id)}, {QStringLiteral("width"), width}});
    };
    defaults->setObject(QVariantList{entry("summary", 300), QVariant(QStringLiteral("damaged")), entry("gone", 50),
                                     entry("name", 120), entry("enabled", -4)},
                        key);
    auto scroll = NS::make<NS::ScrollView>(NS::Rect{{0, 0}, {400, 200}});
    auto table = NS::make<FWCTableView>(NS::Rect{{0, 0}, {400, 200}});
    table->setIntercellSpacing(NS::Size{0, 0});
    for (const char* id : {"enabled", "prominence", "name", "summary"}) {
        auto column = NS::make<NS::TableColumn>(QString::fromLatin1(id));
        column->setWidth(20);
        table->addTableColumn(column);
    }
    table->tableColumnWithIdentifier(QStringLiteral("summary"))->setMinWidth(150);
    scroll->setDocumentView(table);
    table->setColumnsAutosaveName(name);
    const auto ids = [&] {
        QStringList out;
        for (const auto& c : table->tableColumns())
            out << c->identifier();
        return out;
    };
    EXPECT_EQ(ids(), (QStringList{"summary", "name", "enabled", "prominence"}));
    EXPECT_EQ(table->tableColumnWithIdentifier(QStringLiteral("name"))->width(), 120);
    EXPECT_EQ(table->tableColumnWithIdentifier(QStringLiteral("enabled"))->width(), 20) << "a width that is no width is passed over";

    // Taken out and stored meanwhile (another column moved), the column keeps its place in the store.
    const auto enabled = table->tableColumnWithIdentifier(QStringLiteral("enabled"));
    table->removeTableColumn(enabled);
    table->moveColumn(0, 1);
    EXPECT_EQ(table->storedColumnOrder(), (QStringList{"name", "enabled", "summary", "gone", "prominence"}));

    // The last column fills what the scroll view shows, down to its minimum.
    table->moveColumn(table->columnWithIdentifier(QStringLiteral("summary")), table->numberOfColumns() - 1);
    const auto last = table->tableColumns().back();
    scroll->setFrameSize(NS::Size{600, 200});
    const double shown = scroll->contentView()->bounds().size.width;
    EXPECT_NEAR(last->width(), shown - 120 - 20, 0.5);
    scroll->setFrameSize(NS::Size{250, 200});
    EXPECT_EQ(last->width(), 150) << "never narrower than its minimum";
    defaults->removeObject(key);
}
