// The rules table and its delegate together: the covering colours, redisplay and selection widened to whole
// rule groups, the prepared name cells, tool tips, type-select, the keys, automatic approval after half a
// second, the stored name column width, rules dragged out (identifiers in a keyed archive, the badge image),
// and a program dropped from the file manager.

#include "FWCRulesTableDelegate.h"

#include "FWCCheckboxCell.h"
#include "FWCRuleNameCell.h"
#include "FWCRuleSummaryCell.h"
#include "FWCTableView.h"
#include "RulesTableTestSupport.h"

#include "FWModelObjectIdentifier.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/KeyCodes.h"
#include "appkit/Pasteboard.h"
#include "appkit/TableColumn.h"
#include "appkit/Window.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/Log.h"
#include "foundation/UserDefaults.h"
#include "testsupport/ReferenceImage.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

using NS::Ref;

class RulesTable : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        fwtest::AppKitTest::SetUp();
        FWUserDefaults::sharedInstance()->setBool(true, FWAllowGlobalEditing);
        FWUserDefaults::sharedInstance()->setBool(false, FWApproveRulesAutomatically);
        window = NS::make<NS::Window>(NS::makeRect(100, 100, 500, 400), NS::WindowStyleMaskTitled);
        delegate = NS::make<FWCRulesTableDelegate>(host);
        table = NS::make<FWCTableView>(NS::makeRect(0, 0, 480, 380));
        for (const char* id : {"name", "summary", "enabled", "prominenceIcon"}) {
            auto column = NS::make<NS::TableColumn>(QString::fromLatin1(id));
            column->setWidth(100);
            if (QLatin1String(id) == QLatin1String("name"))
                column->setDataCell(NS::make<FWCRuleNameCell>());
            else if (QLatin1String(id) == QLatin1String("summary"))
                column->setDataCell(NS::make<FWCRuleSummaryCell>());
            else if (QLatin1String(id) == QLatin1String("enabled"))
                column->setDataCell(NS::make<FWCCheckboxCell>());
            table->addTableColumn(column);
        }
        table->setAllowsMultipleSelection(true);
        table->setDataSource(delegate);
        table->setDelegate(delegate);
        window->contentView()->addSubview(table);
    }
    void TearDown() override
    {
        FWUserDefaults::sharedInstance()->setBool(true, FWAllowGlobalEditing);
        FWUserDefaults::sharedInstance()->setBool(false, FWApproveRulesAutomatically);
        NS::UserDefaults::standardUserDefaults()->removeObject(FWCNameColumnWidthKey);
        // Covering rules hold each other, as a document's do until it closes.
        for (const auto& row : host.rows)
            if (row->rule())
                row->rule()->forgetConsolidation();
        fwtest::AppKitTest::TearDown();
    }
    void setRows(const QList<int>& groups)
    {
        host.rows = groupedRows(groups);
        table->reloadData();
    }
    NS::Ref<FWCRule> rule(long row) const { return host.rows[row]->rule(); }
    void select(std::initializer_list<quint64> rows)
    {
        NS::IndexSet set;
        for (quint64 r : rows)
            set.addIndex(r);
        table->NS::TableView::selectRowIndexes(set, false);
    }
    NS::Point at(const QString& column, long row)
    {
        const NS::Rect cell = table->frameOfCellAtColumn(table->columnWithIdentifier(column), row);
        return table->convertPointToView(NS::Point{NSMidX(cell), NSMidY(cell)}, nullptr);
    }
    // A click whose mouse-up is already queued.
    void clickCell(const QString& column, long row, std::uint64_t flags = 0)
    {
        const NS::Point p = at(column, row);
        app->postEvent(mouse(NS::EventType::LeftMouseUp, window, p.x, p.y, 1, flags), false);
        table->mouseDown(mouse(NS::EventType::LeftMouseDown, window, p.x, p.y, 1, flags));
        runOnce();
    }
    NS::Ref<NS::Event> keyEvent(char16_t character, std::uint16_t code, std::uint64_t flags = 0)
    {
        return key(window, QString(QChar{character}), code, flags);
    }
    static NS::IndexSet rows(std::initializer_list<quint64> list)
    {
        NS::IndexSet s;
        for (quint64 r : list)
            s.addIndex(r);
        return s;
    }

    NullDaemonScope daemon;
    RecordingTableHost host;
    Ref<NS::Window> window;
    Ref<FWCRulesTableDelegate> delegate;
    Ref<FWCTableView> table;
};

// --- colours -------------------------------------------------------------------------------------------------------

TEST_F(RulesTable, RowsCoveringOrCoveredByTheOneSelectedRuleShowTheirColours)
{
    setRows({1, 1, 1, 1});
    // Row 0 covers row 1, row 1 covers row 2; row 3 is unrelated.
    rule(0)->setCoveringRules(setOf({rule(1)}));
    rule(1)->setCoveredByRules(setOf({rule(0)}));
    rule(1)->setCoveringRules(setOf({rule(2)}));
    rule(2)->setCoveredByRules(setOf({rule(1)}));
    const auto yellow = FWCRulesTableDelegate::coveringRuleColor(), red = FWCRulesTableDelegate::coveredRuleColor();
    const auto colour = [&](long row) { return delegate->backgroundColorOfRow(table.get(), row).value(); };
    const auto plain = [&](long row) { return host.rows[row]->tableRowBackgroundColor(); };

    select({1});
    EXPECT_TRUE(colour(0)->isEqual(yellow.get())) << "row 0 covers the selected rule";
    EXPECT_TRUE(colour(2)->isEqual(red.get())) << "row 2 is covered by the selected rule";
    EXPECT_TRUE(colour(3)->isEqual(plain(3).get()));
    EXPECT_TRUE(colour(1)->isEqual(plain(1).get()));

    const struct {
        const char* name;
        bool focus;
        std::initializer_list<quint64> selection;
    } noHighlight[] = {{"two rows selected", true, {1, 3}}, {"the table without focus", false, {1}}, {"nothing selected", true, {}}};
    for (const auto& c : noHighlight) {
        host.focus = c.focus;
        select(c.selection);
        for (long row = 0; row < 4; ++row)
            EXPECT_TRUE(colour(row)->isEqual(plain(row).get())) << c.name << ", row " << row;
    }

    // A row outside the table is logged and answered with no colour of its own.
    host.focus = true;
    select({1});
    NS::LogCapture log;
    EXPECT_FALSE(delegate->backgroundColorOfRow(table.get(), 7).value());
    EXPECT_TRUE(log.contains(QStringLiteral("Internal error in backgroundColorOfRow: row 7 or selected row 1 out of bounds 4)")));
}

TEST_F(RulesTable, TheTableDrawsTheDelegatesRowColoursAndGroupSeparators)
{
    setRows({2, 1});
    // Both rows of the first group cover the selected row 2: both yellow.
    rule(0)->setCoveringRules(setOf({rule(2)}));
    rule(1)->setCoveringRules(setOf({rule(2)}));
    rule(2)->setCoveredByRules(setOf({rule(0), rule(1)}));
    select({2});
    // The last row of each group gets a separator.
    EXPECT_FALSE(delegate->horizontalGridColorForRow(table.get(), 0).value());
    for (long row = 0; row < 3; ++row)
        delegate->willDisplayCell(table.get(), table->preparedCellAtColumn(0, row).get(), table->tableColumns()[0].get(), row);
    EXPECT_FALSE(delegate->horizontalGridColorForRow(table.get(), 0).value());
    EXPECT_TRUE(delegate->horizontalGridColorForRow(table.get(), 1).value());
    EXPECT_TRUE(delegate->horizontalGridColorForRow(table.get(), 2).value());

    const double pitch = table->rowHeight() + table->intercellSpacing().height;
    const NS::Rect area = NS::makeRect(0, 0, 480, pitch * 3);
    auto rep = table->bitmapImageRepForCachingDisplayInRect(area);
    table->cacheDisplayInRect(area, rep);
    const QImage pixels = rep->qimage().convertToFormat(QImage::Format_ARGB32).scaled(480, int(pitch * 3));
    // Yellow rows; the group's last row (1) ends in a faint white line.
    const int x = int(NS::NSMidX(table->rectOfColumn(3)));
    const QColor row0 = pixels.pixelColor(x, int(pitch / 2));
    EXPECT_NEAR(row0.redF(), 0.95, 0.02);
    EXPECT_NEAR(row0.blueF(), 0.35, 0.02);
    const QColor insideRow1 = pixels.pixelColor(x, int(pitch * 2 - 3));
    const QColor separator1 = pixels.pixelColor(x, int(pitch * 2 - 1));
    EXPECT_GT(separator1.lightness(), insideRow1.lightness()) << "the separator lightens the row's last point row";
    const QColor separator0 = pixels.pixelColor(x, int(pitch - 1));
    EXPECT_EQ(separator0, pixels.pixelColor(x, int(pitch / 2))) << "no separator inside a group";
}

// --- groups --------------------------------------------------------------------------------------------------------

TEST_F(RulesTable, RedisplayIsWidenedToWholeGroups)
{
    setRows({3, 1, 2}); // rows 0-2, 3, 4-5
    const double pitch = table->rowHeight() + table->intercellSpacing().height;
    const double width = table->frame().size.width;
    const struct {
        const char* name;
        double top, height; // of the requested rect
        double expectedTop, expectedBottom;
    } cases[] = {
        {"the middle row of a group", pitch * 1 + 2, 4, 0, pitch * 3},
        {"the first row of a group", pitch * 4 + 1, 2, pitch * 4 + 1, pitch * 6},
        {"a lone group", pitch * 3 + 1, 2, pitch * 3 + 1, pitch * 3 + 3},
        {"rows of two groups", pitch * 2 + 1, pitch, 0, pitch * 3 + 1},
        {"below every row", pitch * 10, 5, pitch * 10, pitch * 10 + 5},
    };
    for (const auto& c : cases) {
        const NS::Rect widened = delegate->needsDisplayInRect(table.get(), NS::makeRect(5, c.top, 20, c.height)).value();
        EXPECT_DOUBLE_EQ(NS::NSMinY(widened), c.expectedTop) << c.name;
        EXPECT_DOUBLE_EQ(NS::NSMaxY(widened), c.expectedBottom) << c.name;
        if (c.expectedTop != c.top || c.expectedBottom != c.top + c.height)
            EXPECT_DOUBLE_EQ(widened.size.width, width) << c.name << ": widened by whole row rectangles";
    }
}

TEST_F(RulesTable, AClickInTheNameColumnSelectsTheWholeGroupElsewhereOneRule)
{
    setRows({3, 2});
    window->makeKeyAndOrderFront(nullptr);
    clickCell(QStringLiteral("name"), 1);
    EXPECT_EQ(table->selectedRowIndexes(), rows({0, 1, 2}));
    clickCell(QStringLiteral("summary"), 4);
    EXPECT_EQ(table->selectedRowIndexes(), rows({4}));
    // The column of a click is forgotten at the next turn of the run loop.
    EXPECT_FALSE(table->clickedTableColumn());
    // Shift-click in the name column extends by whole groups.
    clickCell(QStringLiteral("summary"), 1);
    clickCell(QStringLiteral("name"), 3, NS::EventModifierFlagShift);
    EXPECT_EQ(table->selectedRowIndexes(), rows({0, 1, 2, 3, 4}));
    EXPECT_EQ(delegate->shouldPreserveMultipleSelectionAtMouseDown(table.get(), nullptr), true);
}

TEST_F(RulesTable, NameCellsLearnTheirPlaceInTheGroupAndTheGroupsSelection)
{
    setRows({3, 1});
    select({1});
    struct Row {
        bool first, last, previousSelected, nextSelected, highlighted;
    };
    const Row expected[] = {
        {true, false, false, true, true},
        {false, false, false, false, true},
        {false, true, true, false, true},
        {true, true, false, false, false},
    };
    for (long row = 0; row < 4; ++row) {
        const auto cell = table->preparedCellAtColumn(0, row);
        auto* name = dynamic_cast<FWCRuleNameCell*>(cell.get());
        ASSERT_TRUE(name);
        const auto context = name->displayContext();
        ASSERT_EQ(context, host.rows[row]);
        EXPECT_EQ(context->isFirstInGroup(), expected[row].first) << row;
        EXPECT_EQ(context->isLastInGroup(), expected[row].last) << row;
        EXPECT_EQ(context->previousIsSelected(), expected[row].previousSelected) << row;
        EXPECT_EQ(context->nextIsSelected(), expected[row].nextSelected) << row;
        EXPECT_EQ(name->hasBackgroundColor(), expected[row].highlighted) << row;
    }
    // The summary cell draws profile badges outside the suggestion scopes; the enabled box of a rule of all
    // users is disabled while global editing is not allowed.
    host.scope = 33;
    auto summary = std::dynamic_pointer_cast<FWCRuleSummaryCell>(table->preparedCellAtColumn(1, 0));
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->drawsProfileBadge());
    EXPECT_EQ(summary->rule(), rule(0));
    host.scope = 17;
    summary = std::dynamic_pointer_cast<FWCRuleSummaryCell>(table->preparedCellAtColumn(1, 0));
    EXPECT_TRUE(summary->drawsProfileBadge());
    rule(0)->setGlobal(true);
    rule(1)->setGlobal(false);
    EXPECT_TRUE(table->preparedCellAtColumn(2, 0)->isEnabled());
    FWUserDefaults::sharedInstance()->setBool(false, FWAllowGlobalEditing);
    EXPECT_FALSE(table->preparedCellAtColumn(2, 0)->isEnabled());
    EXPECT_TRUE(table->preparedCellAtColumn(2, 1)->isEnabled());
}

// --- tool tips and type-select -------------------------------------------------------------------------------------

TEST_F(RulesTable, ToolTipsNameThePathAndCoverTheWholeGroup)
{
    setRows({3});
    rule(0)->setProcessPath(QStringLiteral("/nowhere/missing-tool"));
    NS::Rect rect = table->frameOfCellAtColumn(0, 1);
    const auto name = table->tableColumnWithIdentifier(QStringLiteral("name"));
    const QString tip = delegate->toolTipForCell(table.get(), nullptr, &rect, name.get(), 0).value();
    EXPECT_EQ(tip, QStringLiteral("nonExistentPathToolTipFormat /nowhere/missing-tool"));
    EXPECT_DOUBLE_EQ(NS::NSMinY(rect), 0);
    EXPECT_DOUBLE_EQ(NS::NSMaxY(rect), NS::NSMaxY(table->rectOfRow(2)));
    EXPECT_EQ(rect.origin.x, table->rectOfColumn(0).origin.x);
    EXPECT_EQ(rect.size.width, table->rectOfColumn(0).size.width);

    // By the kind of program the path names (texts are their keys here).
    QTemporaryDir folder;
    const struct {
        const char* name;
        QString path;
        QString tip;
    } cases[] = {
        {"an executable names its path", QStringLiteral("/bin/sh"), QStringLiteral("/bin/sh")},
        {"a folder is no program", folder.path(), QStringLiteral("nonProcessPathToolTipFormat ") + folder.path()},
        {"a simulator application not found", QStringLiteral("iOSSimulator.Maps.app/Maps"),
         QStringLiteral("nonExistentPathToolTipFormat iOS Simulator → ")},
    };
    for (const auto& c : cases) {
        rule(1)->setProcessPath(c.path);
        EXPECT_EQ(delegate->toolTipForCell(table.get(), nullptr, &rect, name.get(), 1).value(), c.tip) << c.name;
    }
    const auto prominence = table->tableColumnWithIdentifier(QStringLiteral("prominenceIcon"));
    EXPECT_EQ(delegate->toolTipForCell(table.get(), nullptr, &rect, prominence.get(), 1).value(), rule(1)->prominenceToolTip());
    const auto summary = table->tableColumnWithIdentifier(QStringLiteral("summary"));
    EXPECT_TRUE(delegate->toolTipForCell(table.get(), nullptr, &rect, summary.get(), 1).value().isEmpty());
}

TEST_F(RulesTable, TypingSelectsTheBestAbbreviationMatchAlsoAboveTheSelection)
{
    setRows({1, 1, 1, 1});
    rule(0)->setCustomRuleName(QStringLiteral("Mail"));
    rule(1)->setCustomRuleName(QStringLiteral("Safari"));
    rule(2)->setCustomRuleName(QStringLiteral("Music"));
    rule(3)->setCustomRuleName(QStringLiteral("Terminal"));
    window->makeKeyAndOrderFront(nullptr);
    select({3});
    table->keyDown(keyEvent(u'm', NS::KeyCode::ANSI_M));
    table->keyDown(keyEvent(u'a', NS::KeyCode::ANSI_A));
    EXPECT_EQ(table->selectedRowIndexes(), rows({0}));
    EXPECT_EQ(delegate->nextTypeSelectMatchFromRow(table.get(), 2, 3, QStringLiteral("saf")), 1);
    EXPECT_EQ(delegate->nextTypeSelectMatchFromRow(table.get(), 0, 4, QStringLiteral("xyz")), -1);
}

// --- keys ----------------------------------------------------------------------------------------------------------

TEST_F(RulesTable, SpaceEnablesWhenAnySelectedRuleIsDisabledAndControlArrowsMoveByGroups)
{
    setRows({1, 1, 1});
    window->makeKeyAndOrderFront(nullptr);
    const auto anyone = rule(2);
    anyone->setProcessOwnerScope(FWCProcessOwnerScopeAnyone);
    rule(0)->setProcessOwnerScope(FWCProcessOwnerScopeMe);
    const struct {
        const char* name;
        bool enabled0, enabled2;
        bool globalEditing;
        const char* expected;
    } cases[] = {
        {"a mixed selection enables all", false, true, true, "enable"},
        {"all enabled disables all", true, true, true, "disable"},
        {"a disabled rule of all users counts with global editing", true, false, true, "enable"},
        {"a disabled rule of all users is left out without it", true, false, false, "disable"},
    };
    for (const auto& c : cases) {
        host.calls.clear();
        rule(0)->setEnabled(c.enabled0);
        anyone->setEnabled(c.enabled2);
        FWUserDefaults::sharedInstance()->setBool(c.globalEditing, FWAllowGlobalEditing);
        select({0, 2});
        table->keyDown(keyEvent(u' ', NS::KeyCode::Space));
        EXPECT_EQ(host.calls, QStringList{QString::fromLatin1(c.expected)}) << c.name;
    }
    // In a suggestion scope the key beeps.
    host.calls.clear();
    host.scope = 34;
    table->keyDown(keyEvent(u' ', NS::KeyCode::Space));
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("beep")});

    host.calls.clear();
    const std::uint64_t control = NS::EventModifierFlagControl | NS::EventModifierFlagFunction;
    table->keyDown(keyEvent(0xF700, NS::KeyCode::UpArrow, control));
    table->keyDown(keyEvent(0xF701, NS::KeyCode::DownArrow, control));
    table->keyDown(keyEvent(0xF700, NS::KeyCode::UpArrow, control | NS::EventModifierFlagShift));
    table->keyDown(keyEvent(0xF701, NS::KeyCode::DownArrow, control | NS::EventModifierFlagShift));
    EXPECT_EQ(host.calls, (QStringList{"previous", "next", "previous+", "next+"}));
    // Without Control the arrows are the table's own.
    host.calls.clear();
    select({1});
    table->keyDown(keyEvent(0xF701, NS::KeyCode::DownArrow, NS::EventModifierFlagFunction));
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_EQ(table->selectedRowIndexes(), rows({2}));
}

// --- selection change ----------------------------------------------------------------------------------------------

TEST_F(RulesTable, StayingHalfASecondOnOneRuleApprovesItWhenApprovalIsAutomatic)
{
    setRows({1, 1, 1});
    FWUserDefaults::sharedInstance()->setBool(true, FWApproveRulesAutomatically);
    select({0});
    NS::Clock::advance(0.4);
    runOnce();
    select({1}); // moved on before the half second passed
    NS::Clock::advance(0.4);
    runOnce();
    EXPECT_TRUE(host.calls.isEmpty());
    NS::Clock::advance(0.1);
    runOnce();
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("approve")});

    // Several rows, or automatic approval off: nothing.
    host.calls.clear();
    select({0, 1});
    NS::Clock::advance(1);
    runOnce();
    FWUserDefaults::sharedInstance()->setBool(false, FWApproveRulesAutomatically);
    select({2});
    NS::Clock::advance(1);
    runOnce();
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(RulesTable, TheNameColumnWidthIsStoredUnlessItIsTheDefault)
{
    setRows({1});
    auto defaults = NS::UserDefaults::standardUserDefaults();
    const auto name = table->tableColumnWithIdentifier(QStringLiteral("name"));
    const auto resized = [&](const Ref<NS::TableColumn>& column) {
        delegate->tableViewColumnDidResize(NS::Notification(NS::TableViewColumnDidResizeNotification, table,
                                                            {{QStringLiteral("NSTableColumn"), QVariant::fromValue(std::static_pointer_cast<NS::Object>(column))}}));
    };
    name->setWidth(200);
    resized(name);
    EXPECT_EQ(defaults->objectForKey(FWCNameColumnWidthKey).toDouble(), 200.0);
    name->setWidth(170.0);
    resized(name);
    EXPECT_FALSE(defaults->objectForKey(FWCNameColumnWidthKey).isValid());
    // Another column, or a resize before the window's set-up, stores nothing.
    const auto summary = table->tableColumnWithIdentifier(QStringLiteral("summary"));
    summary->setWidth(300);
    resized(summary);
    host.loaded = false;
    name->setWidth(250);
    resized(name);
    EXPECT_FALSE(defaults->objectForKey(FWCNameColumnWidthKey).isValid());
}

// --- dragging ------------------------------------------------------------------------------------------------------

TEST_F(RulesTable, DraggedRulesAreTheirIdentifiersInRowOrderAndSuggestionsAreNotDragged)
{
    setRows({2, 1});
    auto pasteboard = NS::Pasteboard::pasteboardWithUniqueName();
    ASSERT_TRUE(delegate->writeRowsWithIndexes(table.get(), rows({0, 2}), pasteboard.get()).value());
    EXPECT_EQ(pasteboard->types(), QStringList{FWCRuleIdentifierPasteboardType});
    const QVariantList identifiers = FWCRuleIdentifiersFromPasteboardData(pasteboard->dataForType(FWCRuleIdentifierPasteboardType));
    ASSERT_EQ(identifiers.size(), 2);
    EXPECT_TRUE(NS::unwrap<FWModelObjectIdentifier>(identifiers[0])->isEqual(NS::unwrap<FWModelObjectIdentifier>(rule(0)->modelObjectIdentifier()).get()));
    EXPECT_TRUE(NS::unwrap<FWModelObjectIdentifier>(identifiers[1])->isEqual(NS::unwrap<FWModelObjectIdentifier>(rule(2)->modelObjectIdentifier()).get()));

    rule(1)->setCustomRuleName(QStringLiteral("suggestion"));
    auto other = NS::Pasteboard::pasteboardWithUniqueName();
    EXPECT_FALSE(delegate->writeRowsWithIndexes(table.get(), rows({0, 1}), other.get()).value());
    EXPECT_TRUE(other->types().isEmpty());
    // What another program may put on a pasteboard of that type: only an array of identifiers is taken.
    EXPECT_TRUE(FWCRuleIdentifiersFromPasteboardData(QByteArray("not an archive")).isEmpty());
    const QVariant identifier = rule(0)->modelObjectIdentifier();
    const QVariant mixed = QVariantList{identifier, QStringLiteral("/usr/bin/curl")};
    const QVariant lone = identifier;
    for (const QVariant& root : {mixed, lone})
        EXPECT_TRUE(FWCRuleIdentifiersFromPasteboardData(NS::KeyedArchiver::archivedDataWithRootObject(root)).isEmpty());
}

TEST_F(RulesTable, TheDragBadgeGrowsWithTheCount)
{
    auto icon = NS::make<NS::Image>(NS::Size{32, 32});
    icon->lockFocus();
    NS::Color::colorWithCalibratedRed(0.2, 0.4, 0.8, 1)->setFill();
    NS::NSRectFill(NS::makeRect(4, 4, 24, 24));
    icon->unlockFocus();
    icon->setName(QStringLiteral("RuleDragIcon"));

    NS::Point offset;
    EXPECT_EQ(FWCRulesTableDelegate::dragImageForRowCount(1, &offset), icon);
    EXPECT_EQ(offset, (NS::Point{-6, 6}));
    const double wide = FWCRulesTableDelegate::dragBadgeWidthForCount(100);
    EXPECT_GT(wide, 24 + 2);
    const struct {
        long count;
        double badge;
    } cases[] = {{2, 19}, {9, 19}, {10, 24}, {99, 24}, {100, wide}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(FWCRulesTableDelegate::dragBadgeWidthForCount(c.count), c.badge) << c.count;
        const auto image = FWCRulesTableDelegate::dragImageForRowCount(c.count, &offset);
        EXPECT_EQ(image->size(), (NS::Size{c.badge + 22, 38})) << c.count;
        EXPECT_EQ(offset, (NS::Point{c.badge / 2 - 2, 2})) << c.count;
    }
    // The badge of 9 rules as drawn: the icon, then the red badge with its white ring at the top right.
    const auto image = FWCRulesTableDelegate::dragImageForRowCount(9, &offset);
    NS::Ref<NS::BitmapImageRep> rep;
    for (const auto& r : image->representations())
        if ((rep = std::dynamic_pointer_cast<NS::BitmapImageRep>(r)))
            break;
    ASSERT_TRUE(rep);
    EXPECT_TRUE(fwtest::matchesReferenceImage(rep->qimage(), QStringLiteral("rule-drag-badge-9")));
}

TEST_F(RulesTable, TheFilterSidebarIsShownForADragAndHiddenAfterwards)
{
    host.leftCollapsed = true;
    delegate->draggingSessionWillBegin();
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("expand sidebar animated")});
    delegate->draggingSessionEnded(NS::DragOperationCopy);
    NS::Clock::advance(0.4);
    runOnce();
    EXPECT_FALSE(host.leftCollapsed) << "half a second after a drop";
    NS::Clock::advance(0.1);
    runOnce();
    EXPECT_TRUE(host.leftCollapsed);
    // A cancelled drag hides it at once; a drag that began with the sidebar shown leaves it alone.
    delegate->draggingSessionWillBegin();
    delegate->draggingSessionEnded(NS::DragOperationNone);
    runOnce();
    EXPECT_TRUE(host.leftCollapsed);
    host.calls.clear();
    host.leftCollapsed = false;
    delegate->draggingSessionWillBegin();
    delegate->draggingSessionEnded(NS::DragOperationCopy);
    NS::Clock::advance(1);
    runOnce();
    EXPECT_TRUE(host.calls.isEmpty());
}

// --- drops ---------------------------------------------------------------------------------------------------------

class Drop : public NS::DraggingInfo {
public:
    explicit Drop(NS::Ref<NS::Pasteboard> pasteboard) : m_pasteboard(std::move(pasteboard)) {}
    NS::Ref<NS::Pasteboard> draggingPasteboard() const override { return m_pasteboard; }
    NS::View* draggingSource() const override { return nullptr; }
    NS::Point draggingLocation() const override { return {}; }
    unsigned draggingSourceOperationMask() const override { return NS::DragOperationCopy; }
    NS::Ref<NS::Image> draggedImage() const override { return nullptr; }
    NS::Window* draggingDestinationWindow() const override { return nullptr; }
    std::uint64_t modifierFlags() const override { return 0; }

private:
    NS::Ref<NS::Pasteboard> m_pasteboard;
};

TEST_F(RulesTable, OneApplicationDroppedFromTheFileManagerOpensTheInspectorOnANewRule)
{
    QTemporaryDir tree;
    const auto write = [&](const QString& relative, const QByteArray& contents, bool executable) {
        const QString path = tree.path() + u'/' + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
        f.close();
        f.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner : QFile::ReadOwner | QFile::WriteOwner);
    };
    write(QStringLiteral("Mail.app/Contents/Info.plist"),
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
          "<string>Mail</string><key>CFBundlePackageType</key><string>APPL</string></dict></plist>",
          false);
    write(QStringLiteral("Mail.app/Contents/MacOS/Mail"), "\x7f" "ELF", true);
    write(QStringLiteral("notes.txt"), "text", false);
    const QString app = tree.path() + QStringLiteral("/Mail.app");
    const QString text = tree.path() + QStringLiteral("/notes.txt");

    // What the file manager puts on the drag: a text/uri-list.
    const auto dropped = [&](const QStringList& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        auto pasteboard = NS::Pasteboard::pasteboardWithUniqueName();
        pasteboard->setContentsFromMimeData(mime);
        Drop drop(pasteboard);
        EXPECT_EQ(delegate->validateDrop(table.get(), drop, 3, NS::TableViewDropOperation::Above), NS::DragOperationCopy);
        EXPECT_EQ(table->dropRow(), -1);
        EXPECT_EQ(table->dropOperation(), NS::TableViewDropOperation::On);
        return table->performDragOperation(drop);
    };
    EXPECT_FALSE(dropped({text}));
    EXPECT_FALSE(dropped({app, app}));
    EXPECT_TRUE(host.newRulePaths.isEmpty());
    EXPECT_TRUE(dropped({app}));
    EXPECT_EQ(host.newRulePaths, QStringList{app + QStringLiteral("/Contents/MacOS/Mail")});

    // Anything but file names is refused.
    auto strings = NS::Pasteboard::pasteboardWithUniqueName();
    strings->declareTypes({NS::PasteboardTypeString}, nullptr);
    strings->setStringForType(app, NS::PasteboardTypeString);
    Drop drop(strings);
    EXPECT_FALSE(delegate->acceptDrop(table.get(), drop, -1, NS::TableViewDropOperation::On).value());
    EXPECT_EQ(host.newRulePaths.size(), 1);
}

} // namespace
