#include "FWCRulesTableDelegate.h"
#include "FWCWindowTexts.h"

#include "FWCFileIconTransformer.h"
#include "FWCRuleCommands.h"
#include "FWCRuleSummaryCell.h"

#include "FWMiscFoundationFunctions.h"
#include "FWModelObjectIdentifier.h"
#include "FWSharedNotificationNames.h"
#include "FWSimulatorAppNames.h"
#include "FWUserDefaults.h"
#include "QVAbbreviationFilter.h"
#include "QVLocalizedString.h"

#include "appkit/BezierPath.h"
#include "appkit/Cell.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/Gradient.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/Menu.h"
#include "appkit/Pasteboard.h"
#include "appkit/StringDrawing.h"
#include "appkit/TableColumn.h"
#include "foundation/Log.h"
#include "foundation/Perform.h"
#include "foundation/Set.h"
#include "foundation/UserDefaults.h"

#include <cmath>

NS_DEFINE_CLASS(FWCRulesTableDelegate, 0)

namespace {

const QString NameColumn = QStringLiteral("name");
const QString SummaryColumn = QStringLiteral("summary");
const QString EnabledColumn = QStringLiteral("enabled");
const QString ProminenceColumn = QStringLiteral("prominenceIcon");


bool setContains(const NS::Ref<NS::Set>& set, const NS::Ref<FWCRule>& rule)
{
    return set && set->containsObject(QVariant::fromValue(std::static_pointer_cast<NS::Object>(rule)));
}
bool setIsNotEmpty(const NS::Ref<NS::Set>& set) { return set && set->count() > 0; }

// The column the current click is in: the rules table's own record of it, else the platform's.
NS::TableColumn* clickedColumnOf(NS::TableView* table)
{
    if (auto* rules = dynamic_cast<FWCTableView*>(table))
        return rules->clickedTableColumn().get();
    const long c = table->clickedColumn();
    return c >= 0 && c < table->numberOfColumns() ? table->tableColumns()[size_t(c)].get() : nullptr;
}

} // namespace

FWCRulesTableDelegate::~FWCRulesTableDelegate() { NS::cancelPreviousPerformRequests(this); }

// --- rows and groups -----------------------------------------------------------------------------------------------

NS::Ref<FWCRule> FWCRulesTableDelegate::ruleAtRow(long row) const
{
    const auto& rows = m_host.arrangedRuleDisplayContexts();
    if (row < 0 || row >= rows.size() || !rows[row])
        return nullptr;
    return rows[row]->rule();
}

bool FWCRulesTableDelegate::sameGroup(long a, long b) const
{
    const auto& rows = m_host.arrangedRuleDisplayContexts();
    if (a < 0 || b < 0 || a >= rows.size() || b >= rows.size())
        return false;
    const auto ga = rows[a]->ruleGroup(), gb = rows[b]->ruleGroup();
    return ga && ga == gb;
}

NS::Range FWCRulesTableDelegate::groupRangeForRowRange(NS::Range range) const
{
    const long n = numberOfRows();
    if (range.length == 0 || long(range.location) >= n)
        return range;
    long first = long(range.location);
    long last = std::min<long>(long(range.location + range.length) - 1, n - 1);
    while (first > 0 && sameGroup(first - 1, first))
        --first;
    while (last + 1 < n && sameGroup(last, last + 1))
        ++last;
    return NS::Range{quint64(first), quint64(last - first + 1)};
}

NS::IndexSet FWCRulesTableDelegate::expandSelection(const NS::IndexSet& rows) const
{
    NS::IndexSet expanded;
    for (const NS::Range& r : rows.ranges())
        expanded.addIndexesInRange(groupRangeForRowRange(r));
    return expanded;
}

NS::Rect FWCRulesTableDelegate::groupRectForRect(NS::TableView* table, const NS::Rect& rect) const
{
    const double pitch = table->rowHeight() + table->intercellSpacing().height;
    const long n = table->numberOfRows();
    if (pitch <= 0 || n <= 0)
        return rect;
    const long first = std::clamp<long>(long(std::trunc(NS::NSMinY(rect) / pitch)), 0, n);
    const long end = std::clamp<long>(long(std::ceil(NS::NSMaxY(rect) / pitch)), 0, n);
    const NS::Range rows = end > first ? NS::Range{quint64(first), quint64(end - first)} : NS::Range{0, 0};
    const NS::Range group = groupRangeForRowRange(rows);
    NS::Rect widened = rect;
    if (rows.length == 0)
        return widened;
    if (group.location < rows.location)
        widened = NS::NSUnionRect(widened, table->rectOfRow(long(group.location)));
    if (group.location + group.length > rows.location + rows.length)
        widened = NS::NSUnionRect(widened, table->rectOfRow(long(group.location + group.length) - 1));
    return widened;
}

QList<NS::Ref<FWCRule>> FWCRulesTableDelegate::selectedRules(NS::TableView* table) const
{
    QList<NS::Ref<FWCRule>> rules;
    for (quint64 row : table->selectedRowIndexes().indexes())
        if (auto rule = ruleAtRow(long(row)))
            rules << rule;
    return rules;
}

// --- colours -------------------------------------------------------------------------------------------------------

NS::Ref<NS::Color> FWCRulesTableDelegate::coveringRuleColor() { return NS::Color::colorWithCalibratedRed(0.95, 0.86, 0.35, 1.0); }
NS::Ref<NS::Color> FWCRulesTableDelegate::coveredRuleColor() { return NS::Color::colorWithCalibratedRed(1.0, 0.66, 0.66, 1.0); }
NS::Ref<NS::Color> FWCRulesTableDelegate::groupSeparatorColor() { return NS::Color::colorWithCalibratedWhite(1.0, 0.1); }

std::optional<NS::Ref<NS::Color>> FWCRulesTableDelegate::backgroundColorOfRow(NS::TableView* table, long row)
{
    const auto& rows = m_host.arrangedRuleDisplayContexts();
    const long count = long(rows.size());
    if (m_host.tableHasFocus() && table->numberOfSelectedRows() == 1) {
        const long selected = long(table->selectedRowIndexes().firstIndex());
        if (row < 0 || row >= count || selected < 0 || selected >= count) {
            NS::logMessage(QStringLiteral("Internal error in backgroundColorOfRow: row %1 or selected row %2 out of bounds %3)")
                               .arg(row)
                               .arg(selected)
                               .arg(count));
        } else {
            const auto r = rows[row]->rule(), s = rows[selected]->rule();
            if (r && s) {
                if (setIsNotEmpty(r->coveringRules()) && setContains(s->coveredByRules(), r))
                    return coveringRuleColor();
                if (setIsNotEmpty(r->coveredByRules()) && setContains(s->coveringRules(), r))
                    return coveredRuleColor();
            }
        }
    }
    if (row < 0 || row >= count)
        return NS::Ref<NS::Color>();
    return rows[row]->tableRowBackgroundColor();
}

std::optional<NS::Ref<NS::Color>> FWCRulesTableDelegate::horizontalGridColorForRow(NS::TableView* table, long row)
{
    (void)table;
    const auto& rows = m_host.arrangedRuleDisplayContexts();
    if (row >= 0 && row < rows.size() && rows[row]->isLastInGroup())
        return groupSeparatorColor();
    return NS::Ref<NS::Color>();
}

std::optional<NS::Rect> FWCRulesTableDelegate::needsDisplayInRect(NS::TableView* table, const NS::Rect& rect)
{
    return groupRectForRect(table, rect);
}

std::optional<bool> FWCRulesTableDelegate::shouldSuppressDelayedRowSelectionForTableColumn(NS::TableView* table, NS::TableColumn* column)
{
    (void)table;
    return column && column->identifier() == NameColumn;
}

// --- selection -----------------------------------------------------------------------------------------------------

std::optional<NS::IndexSet> FWCRulesTableDelegate::adjustSelectionIndexesForProposedSelection(NS::TableView* table, const NS::IndexSet& proposed)
{
    NS::TableColumn* column = clickedColumnOf(table);
    if (!column || column->identifier() == NameColumn)
        return expandSelection(proposed);
    return proposed;
}

std::optional<NS::IndexSet> FWCRulesTableDelegate::selectionIndexesForProposedSelection(NS::TableView* table, const NS::IndexSet& proposed)
{
    auto* rules = dynamic_cast<FWCTableView*>(table);
    if (!rules || !rules->isHandlingClick())
        return proposed;
    return adjustSelectionIndexesForProposedSelection(table, proposed);
}

std::optional<bool> FWCRulesTableDelegate::shouldPreserveMultipleSelectionAtMouseDown(NS::TableView* table, const NS::Ref<NS::Event>& event)
{
    (void)table, (void)event;
    return true;
}

// --- cells ---------------------------------------------------------------------------------------------------------

void FWCRulesTableDelegate::willDisplayCell(NS::TableView* table, NS::Cell* cell, NS::TableColumn* column, long row)
{
    const auto& rows = m_host.arrangedRuleDisplayContexts();
    if (!cell || !column || row < 0 || row >= rows.size())
        return;
    const QString identifier = column->identifier();
    if (identifier == NameColumn) {
        const auto& context = rows[row];
        bool groupSelected = table->isRowSelected(row);
        for (long r = row - 1; !groupSelected && sameGroup(r, row); --r)
            groupSelected = table->isRowSelected(r);
        for (long r = row + 1; !groupSelected && sameGroup(row, r); ++r)
            groupSelected = table->isRowSelected(r);
        context->setIsFirstInGroup(!sameGroup(row - 1, row));
        context->setIsLastInGroup(!sameGroup(row, row + 1));
        context->setPreviousIsSelected(sameGroup(row - 1, row) && table->isRowSelected(row - 1));
        context->setNextIsSelected(sameGroup(row, row + 1) && table->isRowSelected(row + 1));
        if (auto* text = dynamic_cast<NS::TextFieldCell*>(cell)) {
            const bool focused = m_host.tableHasFocus();
            text->setBackgroundColor(groupSelected ? (focused ? NS::Color::alternateSelectedControlColor()
                                                              : NS::Color::secondarySelectedControlColor())
                                                   : nullptr);
        }
        cell->setRepresentedObject(QVariant::fromValue(std::static_pointer_cast<NS::Object>(context)));
    } else if (identifier == SummaryColumn) {
        if (auto* summary = dynamic_cast<FWCRuleSummaryCell*>(cell))
            summary->setDrawsProfileBadge(!FWCRuleCommands::isSuggestionScope(m_host.filterScope()));
        cell->setRepresentedObject(QVariant::fromValue(std::static_pointer_cast<NS::Object>(rows[row]->rule())));
    } else if (identifier == EnabledColumn) {
        const auto rule = rows[row]->rule();
        cell->setEnabled(!(rule && rule->isGlobal() && !FWCRuleCommands::globalEditingAllowed()));
    }
}

// --- tool tips -----------------------------------------------------------------------------------------------------

QString FWCRulesTableDelegate::nameToolTipForRow(long row) const
{
    const auto rule = ruleAtRow(row);
    if (!rule)
        return {};
    const QString path = rule->processPath();
    const QString simulator = QVLocalizedStringFromTable(QStringLiteral("iOS Simulator → "), QStringLiteral("DisplayStrings"));
    switch (FWCFileIconTransformer::typeOfProcessAtPath(path)) {
    case FWCProcessTypeUnexaminable:
        return FWCRulesWindowText(QStringLiteral("nonExistentPathToolTipFormat %@")).replace(QStringLiteral("%@"), rule->processBundlePath());
    case FWCProcessTypeUnsupported:
        return FWCRulesWindowText(QStringLiteral("nonProcessPathToolTipFormat %@")).replace(QStringLiteral("%@"), rule->processBundlePath());
    case FWCProcessTypeSimulatorApplication:
        return simulator + (path.startsWith(FWSimulatorAppNamePrefix) ? path.mid(FWSimulatorAppNamePrefix.size()) : path);
    case FWCProcessTypeMissingSimulatorApplication:
        return FWCRulesWindowText(QStringLiteral("nonExistentPathToolTipFormat %@")).replace(QStringLiteral("%@"), simulator);
    default:
        return rule->processBundlePath();
    }
}

std::optional<QString> FWCRulesTableDelegate::toolTipForCell(NS::TableView* table, NS::Cell* cell, NS::Rect* rect,
                                                             NS::TableColumn* column, long row)
{
    (void)cell;
    if (!column)
        return QString();
    if (column->identifier() == NameColumn) {
        if (rect) {
            const long index = table->columnWithIdentifier(NameColumn);
            *rect = NS::NSIntersectionRect(groupRectForRect(table, *rect), table->rectOfColumn(index));
        }
        return nameToolTipForRow(row);
    }
    if (column->identifier() == ProminenceColumn)
        if (auto rule = ruleAtRow(row))
            return rule->prominenceToolTip();
    return QString();
}

// --- type-select ---------------------------------------------------------------------------------------------------

std::optional<long> FWCRulesTableDelegate::nextTypeSelectMatchFromRow(NS::TableView* table, long startRow, long endRow,
                                                                      const QString& searchString)
{
    // The whole list is searched each time, so that the best match wins wherever it lies.
    (void)table, (void)startRow, (void)endRow;
    QVariantList rules;
    for (const auto& context : m_host.arrangedRuleDisplayContexts())
        rules << QVariant::fromValue(std::static_pointer_cast<NS::Object>(context->rule()));
    const QVariantList matches = QVAbbreviationFilter::filteredArrayUsingAbbreviation(rules, searchString, QStringLiteral("ruleName"));
    if (matches.isEmpty())
        return -1;
    const NS::ObjectRef best = matches.first().value<NS::ObjectRef>();
    for (long row = 0; row < rules.size(); ++row)
        if (rules[row].value<NS::ObjectRef>() == best)
            return row;
    return -1;
}

// --- keys ----------------------------------------------------------------------------------------------------------

NS::ActionHandler FWCRulesTableDelegate::actionHandler(const QString& action)
{
    if (action == u"delete:")
        return [this](const NS::ObjectRef&) { m_host.deleteSelectedRules(); };
    return NS::ActionTarget::actionHandler(action);
}

std::optional<bool> FWCRulesTableDelegate::processKeyDown(NS::TableView* table, const NS::Ref<NS::Event>& event)
{
    if (!event || event->characters().isEmpty())
        return false;
    const char16_t key = event->characters().at(0).unicode();
    const std::uint64_t flags = event->modifierFlags();
    const bool control = flags & NS::EventModifierFlagControl;
    const bool shift = flags & NS::EventModifierFlagShift;
    if (key == u' ') {
        if (FWCRuleCommands::isSuggestionScope(m_host.filterScope())) {
            m_host.beep();
            return true;
        }
        // Rules of all users count only while global editing is allowed.
        const bool global = FWCRuleCommands::globalEditingAllowed();
        bool anyDisabled = false;
        for (const auto& rule : selectedRules(table))
            if (!rule->isEnabled() && (global || rule->processOwnerScope() != FWCProcessOwnerScopeAnyone))
                anyDisabled = true;
        m_host.enableSelectedRules(anyDisabled);
        return true;
    }
    if (control && key == 0xF700) {
        m_host.selectPreviousGroup(shift);
        return true;
    }
    if (control && key == 0xF701) {
        m_host.selectNextGroup(shift);
        return true;
    }
    return false;
}

std::optional<NS::Ref<NS::Menu>> FWCRulesTableDelegate::willReturnMenu(NS::TableView* table, const NS::Ref<NS::Menu>& menu,
                                                                       NS::TableColumn* column)
{
    (void)column;
    // Another table, or a rules table with nothing selected, keeps the menu it proposed.
    if (!table || dynamic_cast<FWCRulesTableDelegate*>(table->delegate().get()) != this)
        return menu;
    if (auto built = m_host.contextMenu())
        return built;
    return menu;
}

// --- selection change ----------------------------------------------------------------------------------------------

void FWCRulesTableDelegate::tableViewSelectionDidChange(const NS::Notification& note)
{
    if (!FWUserDefaults::sharedInstance()->boolForKey(FWApproveRulesAutomatically))
        return;
    NS::cancelPreviousPerformRequests(this, &FWCRulesTableDelegate::performDelayedApprove, QVariant());
    auto* table = dynamic_cast<NS::TableView*>(note.object().get());
    if (table && table->numberOfSelectedRows() == 1)
        NS::performSelector(this, &FWCRulesTableDelegate::performDelayedApprove, QVariant(), 0.5);
}

void FWCRulesTableDelegate::performDelayedApprove() { m_host.approveSelection(); }

void FWCRulesTableDelegate::tableViewColumnDidResize(const NS::Notification& note)
{
    if (!m_host.windowDidLoad())
        return;
    const auto column = std::dynamic_pointer_cast<NS::TableColumn>(note.userInfo().value(QStringLiteral("NSTableColumn")).value<NS::ObjectRef>());
    if (!column || column->identifier() != NameColumn)
        return;
    auto defaults = NS::UserDefaults::standardUserDefaults();
    const QVariant registered = defaults->volatileDomainForName(NS::RegistrationDomain).value(FWCNameColumnWidthKey);
    const double standard = registered.isValid() ? registered.toDouble() : FWCDefaultNameColumnWidth;
    if (column->width() != standard)
        defaults->setDouble(column->width(), FWCNameColumnWidthKey);
    else
        defaults->removeObject(FWCNameColumnWidthKey);
}

// --- data source ---------------------------------------------------------------------------------------------------

std::optional<long> FWCRulesTableDelegate::numberOfRowsInTableView(NS::TableView* table)
{
    (void)table;
    return numberOfRows();
}

std::optional<QVariant> FWCRulesTableDelegate::objectValueForTableColumn(NS::TableView* table, NS::TableColumn* column, long row)
{
    (void)table;
    const auto rule = ruleAtRow(row);
    if (!rule || !column)
        return QVariant();
    const QString identifier = column->identifier();
    if (identifier == NameColumn)
        return rule->ruleName();
    if (identifier == SummaryColumn)
        return rule->summary();
    if (identifier == EnabledColumn)
        return rule->isEnabled() ? 1 : 0;
    return QVariant();
}

// --- dragging rules out --------------------------------------------------------------------------------------------

std::optional<bool> FWCRulesTableDelegate::writeRowsWithIndexes(NS::TableView* table, const NS::IndexSet& rows, NS::Pasteboard* pasteboard)
{
    (void)table;
    QList<NS::Ref<FWCRule>> rules;
    for (quint64 row : rows.indexes())
        if (auto rule = ruleAtRow(long(row)))
            rules << rule;
    const QByteArray data = FWCRuleIdentifierPasteboardData(rules);
    if (data.isEmpty() || !pasteboard)
        return false;
    pasteboard->declareTypes({FWCRuleIdentifierPasteboardType}, nullptr);
    pasteboard->setDataForType(data, FWCRuleIdentifierPasteboardType);
    return true;
}

void FWCRulesTableDelegate::draggingSessionWillBegin()
{
    if (!m_host.isLeftSidebarCollapsed())
        return;
    m_collapseAfterDrag = true;
    m_host.setLeftSidebarCollapsed(false, true);
}

void FWCRulesTableDelegate::draggingSessionEnded(unsigned operation)
{
    if (!m_collapseAfterDrag)
        return;
    m_collapseAfterDrag = false;
    NS::performSelector(this, &FWCRulesTableDelegate::collapseLeftSidebar, QVariant(), operation != NS::DragOperationNone ? 0.5 : 0.0);
}

void FWCRulesTableDelegate::collapseLeftSidebar() { m_host.setLeftSidebarCollapsed(true, true); }

// --- the drag badge ------------------------------------------------------------------------------------------------

namespace {

QVariantMap badgeTextAttributes()
{
    return {{NS::FontAttributeName, QVariant::fromValue(std::static_pointer_cast<NS::Object>(NS::Font::systemFontOfSize(11)))},
            {NS::ForegroundColorAttributeName, QVariant::fromValue(std::static_pointer_cast<NS::Object>(NS::Color::whiteColor()))}};
}

} // namespace

double FWCRulesTableDelegate::dragBadgeWidthForCount(long count)
{
    if (count < 10)
        return 19;
    if (count < 100)
        return 24;
    return NS::stringSizeWithAttributes(QString::number(count), badgeTextAttributes()).width + 12;
}

NS::Ref<NS::Image> FWCRulesTableDelegate::dragImageForRowCount(long count, NS::Point* offset)
{
    const NS::Ref<NS::Image> icon = NS::Image::imageNamed(QStringLiteral("RuleDragIcon"));
    if (count <= 1) {
        if (offset)
            *offset = NS::Point{-6, 6};
        return icon;
    }
    const double w = dragBadgeWidthForCount(count);
    auto image = NS::make<NS::Image>(NS::Size{w + 22, 38});
    image->lockFocus();
    NS::Color::clearColor()->setFill();
    NS::NSRectFillUsingOperation(NS::Rect{{0, 0}, image->size()}, NS::CompositingOperation::Copy);
    if (icon)
        icon->drawInRect(NS::Rect{{0, 6}, {32, 32}}, NS::ZeroRect, NS::CompositingOperation::SourceOver, 1.0);
    NS::Rect badge{{image->size().width - w, 0}, {w, 19}};
    const auto fillRounded = [](const NS::Rect& r) { NS::BezierPath::bezierPathWithRoundedRect(r, 9.5, 9.5)->fill(); };
    NS::Color::colorWithCalibratedRed(146 / 255.0, 40 / 255.0, 8 / 255.0, 1.0)->setFill();
    fillRounded(badge);
    badge = NS::NSInsetRect(badge, 1, 1);
    NS::Color::whiteColor()->setFill();
    fillRounded(badge);
    badge = NS::NSInsetRect(badge, 1, 1);
    const NS::Rect textRect = badge;
    NS::Color::colorWithCalibratedRed(188 / 255.0, 41 / 255.0, 29 / 255.0, 1.0)->setFill();
    fillRounded(badge);
    badge = NS::NSInsetRect(badge, 1, 1);
    NS::Gradient::gradientWithStartingColor(NS::Color::colorWithCalibratedWhite(1.0, 0.3), NS::Color::colorWithCalibratedWhite(1.0, 0.0))
        ->drawInBezierPath(*NS::BezierPath::bezierPathWithRoundedRect(badge, 9.5, 9.5), 270);
    const QString text = QString::number(count);
    const QVariantMap attributes = badgeTextAttributes();
    const NS::Size size = NS::stringSizeWithAttributes(text, attributes);
    NS::drawStringAtPoint(text,
                          NS::Point{textRect.origin.x + (textRect.size.width - size.width) / 2,
                                    textRect.origin.y + (textRect.size.height - size.height) / 2},
                          attributes);
    image->unlockFocus();
    if (offset)
        *offset = NS::Point{w / 2 - 2, 2};
    return image;
}

std::optional<NS::Ref<NS::Image>> FWCRulesTableDelegate::dragImageForRowsWithIndexes(NS::TableView* table, const NS::IndexSet& rows,
                                                                                     const std::vector<NS::Ref<NS::TableColumn>>& columns,
                                                                                     const NS::Ref<NS::Event>& event, NS::Point* offset)
{
    (void)table, (void)columns, (void)event;
    return dragImageForRowCount(long(rows.count()), offset);
}

// --- drops ---------------------------------------------------------------------------------------------------------

std::optional<unsigned> FWCRulesTableDelegate::validateDrop(NS::TableView* table, NS::DraggingInfo& info, long row,
                                                            NS::TableViewDropOperation operation)
{
    (void)info, (void)row, (void)operation;
    table->setDropRow(-1, NS::TableViewDropOperation::On);
    return NS::DragOperationCopy;
}

std::optional<bool> FWCRulesTableDelegate::acceptDrop(NS::TableView* table, NS::DraggingInfo& info, long row,
                                                      NS::TableViewDropOperation operation)
{
    (void)table, (void)row, (void)operation;
    const NS::Ref<NS::Pasteboard> pasteboard = info.draggingPasteboard();
    if (!pasteboard || !pasteboard->types().contains(NS::FilenamesPboardType))
        return false;
    const QVariantList files = pasteboard->propertyListForType(NS::FilenamesPboardType).toList();
    if (files.size() != 1)
        return false;
    const QString path = QVExecutablePathForBundlePath(files.first().toString());
    if (path.isEmpty() || !FWCFileIconTransformer::isValidProcessPath(path))
        return false;
    m_host.newRuleForExternallySuppliedProcessPath(path);
    return true;
}
