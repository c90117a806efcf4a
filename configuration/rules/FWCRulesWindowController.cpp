#include "FWCRulesWindowController.h"

#include "FWCCheckboxCell.h"
#include "FWCFileIconTransformer.h"
#include "FWCOutlineView.h"
#include "FWCProfileSheets.h"
#include "FWCRuleBackupCommands.h"
#include "FWCRuleInspector.h"
#include "FWCRuleNameCell.h"
#include "FWCRuleSummaryCell.h"
#include "FWCRulesBottomBarController.h"
#include "FWCTopbarController.h"
#include "FWCRuleSuggestions.h"
#include "FWCRulesTableDelegate.h"
#include "FWCPasteboardTypes.h"
#include "FWCRulesWindowPanes.h"
#include "FWCTableView.h"
#include "FWCRulesWindowSelection.h"
#include "FWCUserDefaults.h"

#include "QVLocalizedString.h"
#include "QVGradientBackgroundView.h"
#include "QVModelObjectContext.h"
#include "QVSourceListCell.h"

#include "appkit/Alert.h"
#include "appkit/Popover.h"
#include "appkit/Pasteboard.h"
#include "appkit/Dragging.h"
#include "appkit/Workspace.h"
#include "foundation/Error.h"
#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Cursor.h"
#include "appkit/Screen.h"
#include "appkit/ScrollView.h"
#include "appkit/StringDrawing.h"
#include "appkit/ImageCell.h"
#include "appkit/TableColumn.h"
#include "appkit/TextContainer.h"
#include "appkit/TextField.h"
#include "appkit/TextStorage.h"
#include "appkit/TextView.h"
#include "appkit/TreeController.h"
#include "appkit/UserDefaultsController.h"
#include "appkit/KeyValueBinding.h"
#include "appkit/Window.h"
#include "foundation/AttributedString.h"
#include "foundation/Date.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/KeyValueObserving.h"
#include "foundation/Set.h"
#include "foundation/SortDescriptor.h"
#include "foundation/Perform.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "foundation/UserDefaults.h"
#include "foundation/ValueTransformer.h"

#include <unordered_set>

NS_DEFINE_CLASS(FWCRulesWindowController, 0)

namespace {

// Context pointers of the three observed application defaults.
char FWCShowCoveringRulesKVOContext;
char FWCShowRulesNotAssignedToProfilesKVOContext;
char FWCSuggestionsGroupingKVOContext;

const QString kSelectedObjects = QStringLiteral("selectedObjects");
const QString kIsLeaf = QStringLiteral("isLeaf");
const QString kIsHidden = QStringLiteral("isHidden");
const QString kChildren = QStringLiteral("children");
const QString kArrangedObjects = QStringLiteral("arrangedObjects");
const QString kSelectionIndexes = QStringLiteral("selectionIndexes");
const QString kActiveProfile = QStringLiteral("activeProfile");
const QString kCurrentNetworkSignature = QStringLiteral("currentNetworkSignature");
const QString kRuleDetailLevel = QStringLiteral("RuleDetailLevel");
const QString kAllowGlobalEditing = QStringLiteral("AllowGlobalEditing");
const QString kNetworkFilterStatus = QStringLiteral("NetworkFilterStatus");
const QString kAllowProfileSwitching = QStringLiteral("AllowProfileSwitching");
const QString kAutomaticProfileSwitchingEnabled = QStringLiteral("AutomaticProfileSwitchingEnabled");
const QString kAllowRuleAndProfileEditing = QStringLiteral("AllowRuleAndProfileEditing");

// The shared preferences the window follows, in the order it registers for them.
const QStringList& observedSharedKeys()
{
    static const QStringList keys{kNetworkFilterStatus,
                                  kAllowRuleAndProfileEditing,
                                  kAllowProfileSwitching,
                                  kAllowGlobalEditing,
                                  kAutomaticProfileSwitchingEnabled,
                                  FWCAdministratorModeKey,
                                  FWCAdministratorModeFilterFactoryRulesKey,
                                  FWCAdministratorModeFilterHiddenRulesKey,
                                  FWCAdministratorModeFilterRulesForCurrentUserKey,
                                  kRuleDetailLevel};
    return keys;
}

// Rule keys whose change leaves every row where it is.
bool keyLeavesArrangement(const QString& key)
{
    return key == QLatin1String("enabled") || key == QLatin1String("modificationDate") ||
           key == QLatin1String("semanticIdentifier") || key == QLatin1String("approved");
}

QList<NS::Ref<FWCRule>> rulesIn(const QVariant& objects)
{
    QList<NS::Ref<FWCRule>> rules;
    for (const QVariant& object : objects.toList())
        if (auto rule = NS::unwrap<FWCRule>(object))
            rules << rule;
    return rules;
}

// The window tells its controller each time it is about to be brought forward, so that a window left mostly
// off its screen comes back however it is shown (the document, a command, the app's reopening).
// The rules table: the window's own table class, telling its delegate when rows are dragged out and when
// the drag ended (the sidebar is shown for the drag).
class RulesTableView final : public FWCTableView {
public:
    using FWCTableView::FWCTableView;
    void draggedImageEndedAt(const NS::Ref<NS::Image>& image, const NS::Point& screenPoint, unsigned operation) override
    {
        FWCTableView::draggedImageEndedAt(image, screenPoint, operation);
        if (m_dragging) {
            m_dragging = false;
            if (const auto delegate = std::dynamic_pointer_cast<FWCRulesTableDelegate>(this->delegate()))
                delegate->draggingSessionEnded(operation);
        }
    }

protected:
    // Rows are written to the pasteboard only when a drag of them starts.
    std::optional<bool> writeRows(const NS::IndexSet& rows, NS::Pasteboard* pasteboard) override
    {
        const auto written = FWCTableView::writeRows(rows, pasteboard);
        if (written.value_or(false) && !m_dragging) {
            m_dragging = true;
            if (const auto delegate = std::dynamic_pointer_cast<FWCRulesTableDelegate>(this->delegate()))
                delegate->draggingSessionWillBegin();
        }
        return written;
    }

private:
    bool m_dragging = false;
};

class RulesWindow final : public NS::Window {
public:
    using NS::Window::Window;
    std::function<void()> willOrderFront;
    void makeKeyAndOrderFront(const NS::ObjectRef& sender) override
    {
        if (willOrderFront)
            willOrderFront();
        NS::Window::makeKeyAndOrderFront(sender);
    }
};

double areaOf(const NS::Rect& r) { return r.size.width > 0 && r.size.height > 0 ? r.size.width * r.size.height : 0; }

} // namespace

// --- life cycle ----------------------------------------------------------------------------------------------

void FWCRulesWindowController::registerDefaults()
{
    static const bool registered = [] {
        NS::UserDefaults::standardUserDefaults()->registerDefaults({{FWCShowDisabledRulesKey, true},
                                                                    {FWCShowCoveringRulesKey, true},
                                                                    {FWCShowRulesNotAssignedToProfilesKey, true},
                                                                    {QStringLiteral("NameColumnWidth"), 170.0},
                                                                    {FWCSuggestionsGroupingKey, 4}});
        NS::ValueTransformer::setValueTransformer(NS::make<FWCFileIconTransformer>(), QStringLiteral("FWCFileIcon"));
        return true;
    }();
    (void)registered;
}

FWCRulesWindowController::FWCRulesWindowController() : NS::WindowController(QStringLiteral("RulesWindow"))
{
    registerDefaults();
    FWCRegisterRuleTableComparators();
    m_arranger = FWCRulesArranger::arranger();
    updateRuleAndProfileEditingAllowedState();
    updateProfileSwitchingAllowedState();
}

// What the rules table's delegate asks of the window: the arranged rows and the window's state, and the
// commands of its keys, which act on the selection through the rule commands.
class FWCRulesWindowController::TableHost final : public FWCRulesTableHost {
public:
    explicit TableHost(FWCRulesWindowController& window) : m_window(window) {}
    const QList<NS::Ref<FWCRuleDisplayContext>>& arrangedRuleDisplayContexts() const override
    {
        return m_window.m_arranger->arrangedRuleDisplayContexts();
    }
    bool tableHasFocus() const override
    {
        const auto window = m_window.isWindowLoaded() ? m_window.window() : nullptr;
        return window && window->isKeyWindow() && m_window.m_tableView
            && window->firstResponder() == std::static_pointer_cast<NS::Responder>(m_window.m_tableView)
            && NS::Application::sharedApplication()->isActive();
    }
    qint64 filterScope() const override { return m_window.m_arranger->filterScope(); }
    bool windowDidLoad() const override { return m_window.m_windowDidLoad; }
    void enableSelectedRules(bool enable) override
    {
        if (m_window.m_commands)
            m_window.m_commands->enableSelectedRules(enable);
    }
    void selectPreviousGroup(bool extendSelection) override
    {
        if (m_window.m_commands)
            m_window.m_commands->selectPreviousGroup(extendSelection);
    }
    void selectNextGroup(bool extendSelection) override
    {
        if (m_window.m_commands)
            m_window.m_commands->selectNextGroup(extendSelection);
    }
    void approveSelection() override
    {
        if (m_window.m_commands)
            m_window.m_commands->approve();
    }
    void deleteSelectedRules() override
    {
        if (m_window.m_commands)
            m_window.m_commands->deleteRules();
    }
    void beep() override { m_window.beep(); }
    void newRuleForExternallySuppliedProcessPath(const QString& path) override
    {
        if (m_window.m_commands)
            m_window.m_commands->newRuleForExternallySuppliedProcessPath(path);
        else
            m_window.newRuleForExternallySuppliedProcessPath(path);
    }
    NS::Ref<NS::Menu> contextMenu() override { return m_window.rulesTableContextMenu(); }
    bool isLeftSidebarCollapsed() const override { return m_window.isLeftSidebarCollapsed(); }
    void setLeftSidebarCollapsed(bool collapsed, bool animate) override { m_window.setLeftSidebarCollapsed(collapsed, animate); }

private:
    FWCRulesWindowController& m_window;
};

// What the top bar asks of the window: its scope and selection, and the commands of its buttons.
class FWCRulesWindowController::TopbarHost final : public FWCTopbarRulesWindow {
public:
    explicit TopbarHost(FWCRulesWindowController& window) : m_window(window) {}
    qint64 filterScope() const override { return m_window.m_arranger->filterScope(); }
    NS::Ref<FWCProfile> filterProfile() const override { return m_window.filterProfile(); }
    QList<NS::Ref<FWCRule>> selectedRules() const override { return m_window.selectedRules(); }
    qint64 ruleDetailLevel() const override { return m_window.m_arranger->ruleDetailLevel(); }
    bool ruleAndProfileEditingAllowed() const override { return m_window.ruleAndProfileEditingAllowed(); }
    bool selectionContainsInvalidRules() const override
    {
        return m_window.m_commands && m_window.m_commands->selectionContainsInvalidRules();
    }
    NS::Ref<FWCProfile> profileForNewRules() const override { return m_window.filterProfile(); }
    void insertRules(const QList<NS::Ref<FWCRule>>& rules) override
    {
        QVModelObjectContext* context = m_window.modelObjectContext();
        if (!context || rules.isEmpty())
            return;
        QVModelObjectContext::Objects objects;
        for (const auto& rule : rules)
            objects.push_back(rule);
        context->insertObjects(objects);
    }
    void deleteRules(const QList<NS::Ref<FWCRule>>& rules) override
    {
        if (m_window.m_commands)
            m_window.m_commands->deleteRulesFromDocument(rules);
    }
    void approveRulesAndUnderlyingRules(const QList<NS::Ref<FWCRule>>& rules) override
    {
        FWCRuleCommands::approveRulesAndUnderlyingRules(rules);
    }
    void handleSuggestionsConvertedToNewRules(const QList<NS::Ref<FWCRule>>& suggestions,
                                              const QList<NS::Ref<FWCRule>>& newRules) override
    {
        m_window.handleSuggestionsConvertedToNewRules(suggestions, newRules);
    }
    void performRulesWindowAction(const QString& action, const NS::ObjectRef& sender) override
    {
        (void)sender;
        FWCRuleCommands* commands = m_window.ruleCommands();
        if (!commands)
            return;
        if (action == u"delete:")
            commands->deleteRules();
        else if (action == u"repairProcessPath:" && m_window.m_backupCommands)
            m_window.m_backupCommands->repairProcessPath();
        else if (action == u"approve:")
            commands->approve();
        else if (action == u"turnIntoPermanentRule:")
            commands->turnIntoPermanentRule();
        else if (action == u"edit:")
            commands->edit();
    }

private:
    FWCRulesWindowController& m_window;
};

FWCRulesWindowController::~FWCRulesWindowController()
{
    stopObserving();
    // Delayed updates of the bar and the table's delegate ask this window; none may come after it.
    if (m_topbar)
        NS::cancelPreviousPerformRequests(m_topbar.get());
    if (m_tableDelegate)
        NS::cancelPreviousPerformRequests(m_tableDelegate.get());
    if (m_inspector)
        NS::NotificationCenter::defaultCenter().removeObserver(m_inspector.get());
    if (m_tableView) {
        m_tableView->setDelegate(nullptr);
        m_tableView->setDataSource(nullptr);
    }
    if (const auto panel = adminInspectorWindow())
        panel->orderOut(nullptr);
}

FWCTableView* FWCRulesWindowController::rulesTableView() const { return dynamic_cast<FWCTableView*>(m_tableView.get()); }

NS::Ref<FWCDocument> FWCRulesWindowController::rulesDocument() const
{
    return std::dynamic_pointer_cast<FWCDocument>(document());
}

QVModelObjectContext* FWCRulesWindowController::modelObjectContext() const
{
    const auto doc = rulesDocument();
    return doc ? doc->modelObjectContext().get() : nullptr;
}

QString FWCRulesWindowController::windowTitleForDocumentDisplayName(const QString&)
{
    return QVLocalizedStringFromTable(QStringLiteral("Ferrowall Configuration"), QStringLiteral("RulesWindow"));
}

NS::Ref<NS::TableView> FWCRulesWindowController::makeRulesTableView(const NS::Rect& frame)
{
    auto table = NS::make<RulesTableView>(frame);
    // Each column draws with its own cell: the check box that toggles only on its box, the name drawn once
    // per rule group, the summary with the rule's icons and profile badge. The table's delegate gives the
    // name and summary cells their rows (display context, rule) before each is drawn.
    struct Column {
        const char* identifier;
        const char* key;
        double width;
        NS::Ref<NS::Cell> (*makeCell)();
    };
    // The check box stands just before the summary, where it comes back after it was hidden.
    for (const Column& c : {Column{"prominenceIcon", "prominenceIcon", 20, [] { return NS::Ref<NS::Cell>(NS::make<NS::ImageCell>()); }},
                            Column{"name", "ruleName", 170, [] { return NS::Ref<NS::Cell>(NS::make<FWCRuleNameCell>()); }},
                            Column{"enabled", "enabled", 24, [] { return NS::Ref<NS::Cell>(NS::make<FWCCheckboxCell>()); }},
                            Column{"summary", "summary", 400,
                                   [] { return NS::Ref<NS::Cell>(NS::make<FWCRuleSummaryCell>()); }}}) {
        auto column = NS::make<NS::TableColumn>(QString::fromLatin1(c.identifier));
        column->setWidth(c.width);
        column->setDataCell(c.makeCell());
        if (column->identifier() == QLatin1String("name"))
            column->setSortDescriptorPrototype(NS::SortDescriptor::sortDescriptorWithKey(
                QStringLiteral("sortByNameDisplayContext"), true, QStringLiteral("compareNameAndPrecedence:")));
        if (column->identifier() == QLatin1String("prominenceIcon")) {
            // Unapproved, temporary and all users' rules show their mark here; the header shows what the
            // column is about with a picture.
            column->setHeaderCell(NS::make<FWCImageHeaderCell>(NS::Image::imageNamed(QStringLiteral("ProminenceColumnHeader"))));
            column->setResizingMask(0);
        }
        if (column->identifier() == QLatin1String("summary"))
            column->setMinWidth(150);
        table->addTableColumn(column);
        NS::bind(column, NS::ValueBinding, rulesController(), QStringLiteral("arrangedObjects.") + QString::fromLatin1(c.key));
    }
    // The headers show no titles: their tool tips say what each column holds (and name the headers for
    // assistive software).
    const std::pair<const char*, QString> headerTips[] = {
        {"prominenceIcon", QVLocalizedStringFromTable(QStringLiteral("Unapproved, temporary or for all users"), QStringLiteral("RulesWindow"))},
        {"name", QVLocalizedStringFromTable(QStringLiteral("Name"), QStringLiteral("RulesWindow"))},
        {"enabled", QVLocalizedStringFromTable(QStringLiteral("Active"), QStringLiteral("RulesWindow"))},
        {"summary", QVLocalizedStringFromTable(QStringLiteral("Rule"), QStringLiteral("RulesWindow"))}};
    for (const auto& [identifier, tip] : headerTips)
        table->tableColumnWithIdentifier(QString::fromLatin1(identifier))->setHeaderToolTip(tip);
    // The columns keep the order and widths the user gave them.
    table->setColumnsAutosaveName(QStringLiteral("RulesTable"));
    return table;
}

void FWCRulesWindowController::loadWindow()
{
    // Sidebar on the left; the scope's description and the rules table on the right.
    const double width = 1010, height = 600, sidebar = 200, description = 56;
    auto window = NS::make<RulesWindow>(NS::Rect{{0, 0}, {width, height}},
                                       NS::WindowStyleMaskTitled | NS::WindowStyleMaskClosable |
                                           NS::WindowStyleMaskMiniaturizable | NS::WindowStyleMaskResizable);
    window->setReleasedWhenClosed(false);
    window->willOrderFront = [this] { bringBackOnScreen(); };
    auto content = NS::make<NS::View>(NS::Rect{{0, 0}, {width, height}});
    window->setContentView(content);

    m_filterSidebarView = NS::make<NS::ScrollView>(NS::Rect{{0, 0}, {sidebar, height}});
    m_filterSidebarView->setHasVerticalScroller(true);
    // The scroller only when the list is longer than the sidebar: a standing one takes the room of the
    // longest scope names.
    m_filterSidebarView->setAutohidesScrollers(true);
    m_filterSidebarView->setAutoresizingMask(NS::ViewHeightSizable);
    m_outlineView = NS::make<FWCOutlineView>(NS::Rect{{0, 0}, {sidebar, height}});
    m_outlineView->setSelectionHighlightStyle(NS::TableViewSelectionHighlightStyle::SourceList);
    m_outlineView->setHeaderView(nullptr);
    auto column = NS::make<NS::TableColumn>(QStringLiteral("title"));
    column->setWidth(sidebar);
    column->setDataCell(NS::make<QVSourceListCell>());
    // A double click on a row switches profiles; titles are edited only when a rename asks for it.
    column->setEditable(false);
    m_outlineView->addTableColumn(column);
    m_filterSidebarView->setDocumentView(m_outlineView);
    content->addSubview(m_filterSidebarView);

    auto main = NS::make<NS::View>(NS::Rect{{sidebar, 0}, {width - sidebar, height}});
    main->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    content->addSubview(main);
    m_descriptionTextView = NS::make<NS::TextView>(NS::Rect{{0, height - description}, {width - sidebar, description}});
    m_descriptionTextView->setEditable(false);
    m_descriptionTextView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMinYMargin);
    main->addSubview(m_descriptionTextView);
    m_tableScrollView = NS::make<NS::ScrollView>(NS::Rect{{0, 0}, {width - sidebar, height - description}});
    m_tableScrollView->setHasVerticalScroller(true);
    m_tableScrollView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    m_tableView = makeRulesTableView(NS::Rect{{0, 0}, {width - sidebar, height - description}});
    m_tableHost = std::make_unique<TableHost>(*this);
    m_tableDelegate = NS::make<FWCRulesTableDelegate>(*m_tableHost);
    m_tableView->setDelegate(m_tableDelegate);
    m_tableView->setDataSource(m_tableDelegate);
    m_tableScrollView->setDocumentView(m_tableView);
    main->addSubview(m_tableScrollView);
    makePanes(*content, *main); // the info view on the right
    setWindow(window);
}

void FWCRulesWindowController::windowDidLoad()
{
    const auto window = this->window();
    window->setDelegate(std::static_pointer_cast<NS::WindowDelegate>(
        std::static_pointer_cast<FWCRulesWindowController>(self())));
    attachToolbar(); // before the saved frame, which includes the toolbar
    setWindowFrameAutosaveName(QStringLiteral("RulesWindow"));
    window->setExcludedFromWindowsMenu(true);
    window->setCollectionBehavior(window->collectionBehavior() | 0x80);

    if (const auto doc = rulesDocument()) {
        m_commands.emplace(*doc, *this);
        makeProfileRows(*doc);
        m_backupCommands = std::make_unique<FWCRuleBackupCommands>(*doc, *m_commands, *this, [this]() -> NS::Ref<NS::Window> {
            return isWindowLoaded() ? this->window() : nullptr;
        });
        // The factory-defaults sheet offers to keep other users' rules, the profiles and the network triggers.
        m_backupCommands->setRestoreSheet([](const NS::Ref<NS::Window>& window, bool profiles, bool triggers,
                                             std::function<void(const FWCRestoreFactoryDefaultsAnswer&)> completion) {
            auto alert = FWCRestoreFactoryDefaultsAlert::restoreFactoryDefaultsAlert();
            alert->setShowsOptionForPreservingProfiles(profiles);
            alert->setShowsOptionForPreservingNetworkTriggers(triggers);
            alert->beginSheetModalForWindow(window, [completion](bool cancelled, bool authorized, unsigned options) {
                if (completion)
                    completion(FWCRestoreFactoryDefaultsAnswer{cancelled, authorized, options});
            });
        });
    }
    rulesController()->setAvoidsEmptySelection(false);
    m_tableView->setIntercellSpacing(NS::Size{0, 0});
    m_tableView->setRowHeight(20.0);
    m_tableView->setAllowsMultipleSelection(true);
    // A program or application dropped on the table opens the rule sheet for it; a vertical drag over the
    // rows extends the selection (rules are dragged out sideways, onto a profile).
    NS::registerForDraggedTypes(m_tableView.get(), {NS::FilenamesPboardType});
    m_tableView->setVerticalMotionCanBeginDrag(false);
    // The name column takes its stored width from the summary column, so the total stays.
    const auto defaults = NS::UserDefaults::standardUserDefaults();
    if (const auto name = m_tableView->tableColumnWithIdentifier(QStringLiteral("name"))) {
        const double stored = defaults->doubleForKey(QStringLiteral("NameColumnWidth"));
        if (stored > 0) {
            const double difference = stored - name->width();
            name->setWidth(stored);
            if (const auto summary = m_tableView->tableColumnWithIdentifier(QStringLiteral("summary")))
                summary->setWidth(summary->width() - difference);
        }
    }
    m_tableView->sizeToFit(); // the last column takes the room the others leave
    const auto nameColumn = m_tableView->tableColumnWithIdentifier(QStringLiteral("name"));
    m_arranger->resetFilterAndSortDescriptors(nameColumn ? nameColumn->sortDescriptorPrototype() : nullptr);
    m_arranger->restoreSortDescriptorsFromUserDefaults();

    createFilterListRoot();

    m_filterTreeController = NS::make<NS::TreeController>();
    m_filterTreeController->setChildrenKeyPath(QStringLiteral("children"));
    m_filterTreeController->setLeafKeyPath(QStringLiteral("isLeaf"));
    m_filterTreeController->setContent(NS::KVTraits<QList<NS::Ref<FWCSourceListNode>>>::toVariant(m_filterListRoot->children()));
    m_outlineView->setDelegate(self());
    NS::bind(m_outlineView->tableColumns().front(), NS::ValueBinding, m_filterTreeController,
             QStringLiteral("arrangedObjects.title"));
    m_filterTreeController->addObserver(this, kSelectedObjects);
    for (const auto& top : m_filterTreeController->arrangedObjects()->childNodes())
        m_outlineView->expandItem(NS::wrap(top), true);
    selectSidebarNode(filterListItemForFilterScope(FWCFilterScopeAllRules));
    // Rules and network triggers are dropped onto profile rows; a double click switches profiles.
    m_outlineView->setDataSource(self());
    NS::registerForDraggedTypes(m_outlineView.get(), {FWCRuleIdentifierPasteboardType, FWCNetworkTriggerPasteboardType});
    m_outlineView->setDraggingSourceOperationMask(NS::DragOperationNone, false);
    m_outlineView->setTarget(self());
    m_outlineView->setDoubleAction(QStringLiteral("outlineViewDoubleAction:"));
    // A double click on a rule opens it in the inspector (through the responder chain, as the menu's item).
    m_tableView->setDoubleAction(QStringLiteral("edit:"));

    updateRulesControllerContent();
    m_arranger->setSuggestionsGrouping(defaults->integerForKey(FWCSuggestionsGroupingKey));
    m_arranger->setRuleDetailLevel(FWCUserDefaults::sharedInstance()->valueForKey(kRuleDetailLevel).toLongLong());
    startObserving();
    updateRuleCounts();

    m_descriptionTextView->setTextContainerInset(NS::Size{15.0, 0});
    m_descriptionTextView->setLinkTextAttributes(
        {{NS::ForegroundColorAttributeName, NS::wrap(NS::Color::colorWithSRGBRed(0.0, 0.4, 0.9, 1.0))},
         {NS::CursorAttributeName, NS::wrap(NS::Cursor::pointingHandCursor())}});
    setUpSidebars();
    installTopBar(*m_tableScrollView);
    initBottomBars();
    m_windowDidLoad = true;
    sidebarSelectionDidChange();
    updateInfoView();
}

void FWCRulesWindowController::startObserving()
{
    if (m_observing)
        return;
    m_observing = true;
    auto& center = NS::NotificationCenter::defaultCenter();
    const auto doc = rulesDocument();
    if (QVModelObjectContext* context = modelObjectContext()) {
        center.addObserver(this, QVModelObjectContextObjectsDidChangeNotification, context,
                           [this](const NS::Notification& n) { modelObjectsDidChange(n); });
        center.addObserver(this, QVModelObjectContextRefusedToDeleteUnregisteredObjectsNotification, context,
                           [this](const NS::Notification& n) { modelObjectContextRefusedToDeleteUnregisteredObjects(n); });
    }
    if (doc)
        center.addObserver(this, FWCRuleConsolidationStatusDidChangeNotification, doc.get(),
                           [this](const NS::Notification& n) { ruleConsolidationStatusDidChange(n); });
    rulesController()->addObserver(this, kArrangedObjects);
    rulesController()->addObserver(this, kSelectionIndexes);
    if (doc) {
        doc->addObserver(this, kActiveProfile);
        doc->addObserver(this, kCurrentNetworkSignature);
    }
    m_observedDocument = doc;
    const auto shared = FWCUserDefaults::sharedInstance();
    for (const QString& key : observedSharedKeys())
        shared->addObserver(this, key);
    m_observedSharedKeys = observedSharedKeys();
    const auto values = NS::UserDefaultsController::sharedUserDefaultsController();
    values->addObserver(this, QStringLiteral("values.") + FWCShowCoveringRulesKey, NS::KeyValueObservingOptionNew,
                        &FWCShowCoveringRulesKVOContext);
    values->addObserver(this, QStringLiteral("values.") + FWCShowRulesNotAssignedToProfilesKey,
                        NS::KeyValueObservingOptionNew, &FWCShowRulesNotAssignedToProfilesKVOContext);
    values->addObserver(this, QStringLiteral("values.") + FWCSuggestionsGroupingKey, NS::KeyValueObservingOptionNew,
                        &FWCSuggestionsGroupingKVOContext);
}

void FWCRulesWindowController::stopObserving()
{
    if (!m_observing)
        return;
    m_observing = false;
    NS::NotificationCenter::defaultCenter().removeObserver(this);
    rulesController()->removeObserver(this, kArrangedObjects);
    rulesController()->removeObserver(this, kSelectionIndexes);
    if (const auto doc = m_observedDocument.lock()) {
        doc->removeObserver(this, kActiveProfile);
        doc->removeObserver(this, kCurrentNetworkSignature);
    }
    const auto shared = FWCUserDefaults::sharedInstance();
    for (const QString& key : m_observedSharedKeys)
        shared->removeObserver(this, key);
    const auto values = NS::UserDefaultsController::sharedUserDefaultsController();
    values->removeObserver(this, QStringLiteral("values.") + FWCShowCoveringRulesKey, &FWCShowCoveringRulesKVOContext);
    values->removeObserver(this, QStringLiteral("values.") + FWCShowRulesNotAssignedToProfilesKey,
                           &FWCShowRulesNotAssignedToProfilesKVOContext);
    values->removeObserver(this, QStringLiteral("values.") + FWCSuggestionsGroupingKey, &FWCSuggestionsGroupingKVOContext);
    if (m_filterTreeController)
        m_filterTreeController->removeObserver(this, kSelectedObjects);
    if (m_filterListRoot)
        for (const auto& group : m_filterListRoot->allChildren()) {
            group->removeObserver(this, kIsLeaf);
            group->removeObserver(this, kIsHidden);
            group->removeObserver(this, kChildren);
        }
}

void FWCRulesWindowController::showWindow()
{
    NS::WindowController::showWindow(nullptr);
    updateAdminInspectorWindow();
}

void FWCRulesWindowController::bringBackOnScreen()
{
    const auto window = isWindowLoaded() ? this->window() : nullptr;
    if (!window || !window->isVisible())
        return;
    NS::Ref<NS::Screen> screen = window->screen();
    if (!screen)
        screen = NS::Screen::mainScreen();
    if (!screen)
        return;
    const NS::Rect corrected = correctedFrame(window->frame(), screen->frame());
    if (!(corrected == window->frame()))
        window->setFrame(corrected, true);
}

NS::Rect FWCRulesWindowController::correctedFrame(const NS::Rect& frame, const NS::Rect& screenFrame)
{
    const double whole = areaOf(frame);
    if (whole <= 0)
        return frame;
    const double left = std::max(frame.origin.x, screenFrame.origin.x);
    const double right = std::min(frame.origin.x + frame.size.width, screenFrame.origin.x + screenFrame.size.width);
    const double bottom = std::max(frame.origin.y, screenFrame.origin.y);
    const double top = std::min(frame.origin.y + frame.size.height, screenFrame.origin.y + screenFrame.size.height);
    const double visible = right > left && top > bottom ? (right - left) * (top - bottom) : 0;
    if (visible / whole >= 0.45)
        return frame;
    NS::Rect moved = frame;
    moved.origin.x = std::min(moved.origin.x, screenFrame.origin.x + screenFrame.size.width - frame.size.width);
    moved.origin.x = std::max(moved.origin.x, screenFrame.origin.x);
    moved.origin.y = std::max(moved.origin.y, screenFrame.origin.y);
    return moved;
}

void FWCRulesWindowController::windowWillClose(const NS::Notification&)
{
    if (const auto panel = adminInspectorWindow())
        panel->orderOut(nullptr);
}

// --- sidebar -------------------------------------------------------------------------------------------------

NS::Ref<FWCSourceListNode> FWCRulesWindowController::filterListItemForFilterScope(qint64 tag) const
{
    return tag >= 0 && tag < qint64(m_filterListItemsByFilterScope.size()) ? m_filterListItemsByFilterScope[size_t(tag)]
                                                                            : nullptr;
}

void FWCRulesWindowController::createFilterListRoot()
{
    const auto text = [](const char* key) {
        return QVLocalizedStringFromTable(QString::fromLatin1(key), QStringLiteral("RulesWindow"));
    };
    const auto remember = [this](const QList<NS::Ref<FWCSourceListNode>>& nodes) {
        for (const auto& node : nodes)
            if (node->semanticTag() >= 0 && node->semanticTag() <= 129)
                m_filterListItemsByFilterScope[size_t(node->semanticTag())] = node;
        return nodes;
    };
    m_filterListRulesNode = NS::make<FWCSourceListNode>();
    m_filterListRulesNode->setTitle(text("Rules"));
    m_filterListRulesNode->setAllChildren(remember(FWCSourceListNodesFromRecords(FWCRulesFilterScopeRecords())));
    m_filterListSuggestionsNode = NS::make<FWCSourceListNode>();
    m_filterListSuggestionsNode->setTitle(text("Suggestions"));
    m_filterListSuggestionsNode->setAllChildren(remember(FWCSourceListNodesFromRecords(FWCSuggestionsFilterScopeRecords())));
    m_filterListProfilesNode = NS::make<FWCSourceListNode>();
    m_filterListProfilesNode->setTitle(text("Profiles"));
    m_filterListRoot = NS::make<FWCSourceListNode>();
    m_filterListRoot->setAllChildren({m_filterListRulesNode, m_filterListSuggestionsNode, m_filterListProfilesNode});
    updateProfilesList();
    for (const auto& group : m_filterListRoot->allChildren()) {
        group->addObserver(this, kIsLeaf, NS::KeyValueObservingOptionNew);
        group->addObserver(this, kIsHidden, NS::KeyValueObservingOptionNew);
        group->addObserver(this, kChildren);
    }
}

NS::Ref<FWCSourceListNode> FWCRulesWindowController::nodeOfItem(const QVariant& item)
{
    if (const auto treeNode = NS::unwrap<NS::TreeNode>(item))
        return NS::unwrap<FWCSourceListNode>(treeNode->representedObject());
    return NS::unwrap<FWCSourceListNode>(item);
}

bool FWCRulesWindowController::selectSidebarNode(const NS::Ref<FWCSourceListNode>& node)
{
    if (!node || !m_filterTreeController)
        return false;
    // The tree node that shows the row: its place in the tree is what the tree controller selects (the
    // node's own index path can run ahead of the tree while a group is being shown or hidden).
    std::function<NS::Ref<NS::TreeNode>(const NS::Ref<NS::TreeNode>&)> find = [&](const NS::Ref<NS::TreeNode>& parent) {
        for (const auto& child : parent->childNodes()) {
            if (NS::unwrap<FWCSourceListNode>(child->representedObject()) == node)
                return child;
            if (auto found = find(child))
                return found;
        }
        return NS::Ref<NS::TreeNode>();
    };
    if (const auto treeNode = find(m_filterTreeController->arrangedObjects()))
        return m_filterTreeController->setSelectionIndexPath(treeNode->indexPath());
    const auto path = node->indexPath();
    if (!path || path->isEmpty())
        return false;
    return m_filterTreeController->setSelectionIndexPath(NS::IndexPath(path->begin(), path->end()));
}

void FWCRulesWindowController::sidebarSelectionDidChange()
{
    if (m_updatingSidebarSelection || !m_filterTreeController)
        return;
    const auto nodes = m_filterTreeController->selectedNodes();
    qint64 tag = 0;
    NS::Ref<FWCSourceListNode> node;
    if (!nodes.empty()) {
        node = NS::unwrap<FWCSourceListNode>(nodes.back()->representedObject());
        tag = node ? node->semanticTag() : 0;
        if (tag == -1)
            tag = FWCFilterScopeAllRules;
    }
    if (tag == FWCFilterScopeProfile) {
        const auto current = filterProfile();
        const auto chosen = node->profile();
        if (current && current != chosen && !NS::isEqual(current, chosen)) {
            setFilterString(QString());
            setFilterStringScope(0);
        }
        m_arranger->setFilterProfile(chosen);
    }
    m_updatingSidebarSelection = true;
    setFilterScope(tag);
    m_updatingSidebarSelection = false;
}

void FWCRulesWindowController::setFilterScope(qint64 tag)
{
    // Another scope clears the search: the toolbar's field, bound to the search string, shows that.
    const bool clearsSearch = tag != m_arranger->filterScope() && !m_arranger->filterString().isEmpty();
    if (clearsSearch)
        willChangeValueForKey(QStringLiteral("filterString"));
    m_arranger->setFilterScope(tag);
    if (clearsSearch)
        didChangeValueForKey(QStringLiteral("filterString"));
    updateSearchItem();
    if (!m_updatingSidebarSelection && m_filterTreeController && tag != FWCFilterScopeProfile) {
        // A scope chosen elsewhere (a command, a selection) shows as the selected sidebar row.
        m_updatingSidebarSelection = true;
        if (const auto node = filterListItemForFilterScope(tag))
            selectSidebarNode(node);
        m_updatingSidebarSelection = false;
    }
    if (m_descriptionTextView)
        if (const auto description = filterScopeDescription())
            m_descriptionTextView->textStorage()->setAttributedString(*description);
    if (m_topbar)
        m_topbar->selectedFilterScopeDidChange();
    updateEnabledColumnVisibility();
    updateBottomBarLabel();
}

void FWCRulesWindowController::setFilterProfile(const NS::Ref<FWCProfile>& profile)
{
    m_arranger->setFilterProfile(profile);
    if (m_topbar) {
        m_topbar->selectedFilterScopeDidChange();
        m_topbar->updateTopbarStateAfterDelay();
    }
}

QString FWCRulesWindowController::filterScopeTitle() const
{
    const auto p = FWCFilterScopePresentationForTag(filterScope(), bool(filterProfile()));
    return p ? p->title : QString();
}

QString FWCRulesWindowController::filterScopeIcon() const
{
    const auto p = FWCFilterScopePresentationForTag(filterScope(), bool(filterProfile()));
    return p ? p->imageName : QString();
}

NS::Ref<NS::AttributedString> FWCRulesWindowController::filterScopeDescription() const
{
    const auto p = FWCFilterScopePresentationForTag(filterScope(), bool(filterProfile()));
    if (!p)
        return nullptr;
    return FWCFilterScopeDescriptionFromText(QVLocalizedStringFromTable(p->descriptionKey, QStringLiteral("RulesWindow")));
}

void FWCRulesWindowController::updateRuleCounts()
{
    if (!m_filterListRoot)
        return;
    QList<NS::Ref<FWCRule>> visible;
    if (QVModelObjectContext* context = modelObjectContext()) {
        const FWCRulePredicate general = m_arranger->generalVisibilityPredicate();
        for (const QVariant& object : context->enumeratorOfRegisteredObjectsOfClass(&FWCRule::classInfo())->allObjects())
            if (const auto rule = NS::unwrap<FWCRule>(object); rule && (!general || general(*rule)))
                visible << rule;
    }
    FWCSidebarCounter counter;
    const bool showUnassigned = NS::UserDefaults::standardUserDefaults()->boolForKey(FWCShowRulesNotAssignedToProfilesKey);
    counter.predicateForScope = [showUnassigned](qint64 tag, const NS::Ref<FWCProfile>& profile) {
        return FWCPredicateForFilterScope(tag, profile, showUnassigned, false);
    };
    counter.isSelected = [this](const FWCSourceListNode& node) {
        if (!m_filterTreeController)
            return false;
        for (const auto& treeNode : m_filterTreeController->selectedNodes())
            if (NS::unwrap<FWCSourceListNode>(treeNode->representedObject()).get() == &node)
                return true;
        return false;
    };
    counter.selectAllRules = [this] { setFilterScope(qint64(FWCFilterScopeAllRules)); };
    counter.suggestionsGroup = m_filterListSuggestionsNode.get();
    const FWCSidebarNodeInfo info = counter.countNode(*m_filterListRoot, visible);
    if (info.changedBadges != 0 && m_outlineView)
        m_outlineView->reloadData();
}

void FWCRulesWindowController::rearrangeSidebar(bool groupsChanged)
{
    if (!m_filterTreeController || !m_outlineView)
        return;
    // The tree's nodes are made anew; the groups that were open stay open.
    std::unordered_set<const NS::Object*> open;
    for (const auto& top : m_filterTreeController->arrangedObjects()->childNodes())
        if (m_outlineView->isItemExpanded(NS::wrap(top)))
            open.insert(NS::unwrapObject(top->representedObject()).get());
    if (groupsChanged)
        m_filterTreeController->setContent(
            NS::KVTraits<QList<NS::Ref<FWCSourceListNode>>>::toVariant(m_filterListRoot->children()));
    else
        m_filterTreeController->rearrangeObjects();
    for (const auto& top : m_filterTreeController->arrangedObjects()->childNodes())
        if (open.count(NS::unwrapObject(top->representedObject()).get()) && !m_outlineView->isItemExpanded(NS::wrap(top)))
            m_outlineView->expandItem(NS::wrap(top));
}

// --- outline delegate ------------------------------------------------------------------------------------------

std::optional<bool> FWCRulesWindowController::isGroupItem(NS::OutlineView*, const QVariant& item)
{
    const auto node = nodeOfItem(item);
    return node && node->parent() == m_filterListRoot;
}

std::optional<bool> FWCRulesWindowController::shouldSelectItem(NS::OutlineView* outline, const QVariant& item)
{
    return !isGroupItem(outline, item).value_or(false);
}

std::optional<bool> FWCRulesWindowController::shouldEditTableColumn(NS::OutlineView*, NS::TableColumn*, const QVariant& item)
{
    const auto node = nodeOfItem(item);
    const bool editingAllowed = FWCUserDefaults::sharedInstance()->valueForKey(kAllowRuleAndProfileEditing).toBool();
    return node && node->profile() && editingAllowed;
}

bool FWCRulesWindowController::shouldShowOutlineCellForItem(const QVariant& item) const
{
    const auto node = nodeOfItem(item);
    const auto path = node ? node->indexPath() : std::nullopt;
    return path && !path->isEmpty() && path->front() != 0;
}

void FWCRulesWindowController::willDisplayCell(NS::OutlineView* outline, NS::Cell* cell, NS::TableColumn*, const QVariant& item)
{
    auto* sourceCell = dynamic_cast<QVSourceListCell*>(cell);
    const auto node = nodeOfItem(item);
    if (!sourceCell || !node)
        return;
    sourceCell->setCellImage(node->image());
    sourceCell->setHighlightedImage(node->highlightedImage());
    if (node->parent() == m_filterListProfilesNode) {
        sourceCell->setSourceListCellType(QVSourceListCellType::Button);
        prepareProfileCell(*sourceCell, *node);
        return;
    }
    sourceCell->setSourceListCellType(QVSourceListCellType::Badge);
    const bool group = isGroupItem(outline, item).value_or(false);
    const bool collapsed = outline && !outline->isItemExpanded(item);
    if (node->badgeValue() >= 1 && (!group || (collapsed && shouldShowOutlineCellForItem(item))))
        sourceCell->setBadgeText(QString::number(node->badgeValue()));
    else
        sourceCell->setBadgeText(QString());
    sourceCell->setBadgeColor(node->badgeColor());
}

// --- arranging and selection --------------------------------------------------------------------------------------

void FWCRulesWindowController::rearrangeRules() { m_arranger->rearrangeRules(); }

void FWCRulesWindowController::updateRulesControllerContent()
{
    if (QVModelObjectContext* context = modelObjectContext())
        m_arranger->updateRulesControllerContent(*context);
}

QList<const FWCRuleGroup*> FWCRulesWindowController::rowGroups() const
{
    QList<const FWCRuleGroup*> groups;
    for (const auto& context : m_arranger->arrangedRuleDisplayContexts())
        groups << context->ruleGroup().get();
    return groups;
}

QList<NS::Ref<FWCRule>> FWCRulesWindowController::arrangedRules() const
{
    return rulesIn(rulesController()->arrangedObjects());
}

NS::Range FWCRulesWindowController::groupRangeForRowRange(NS::Range rows) const
{
    return FWCGroupRangeForRowRange(rowGroups(), rows);
}

NS::IndexSet FWCRulesWindowController::expandSelection(const NS::IndexSet& selection) const
{
    return FWCExpandSelectionToGroups(rowGroups(), selection);
}

std::optional<QList<NS::Ref<FWCRule>>>
FWCRulesWindowController::proposedSelectionInCurrentScopeForRules(const QList<NS::Ref<FWCRule>>& rules) const
{
    return FWCProposedSelectionForRules(rules, arrangedRules(), filterScope());
}

QList<NS::Ref<FWCRule>> FWCRulesWindowController::selectedRules() const
{
    return rulesIn(rulesController()->selectedObjects());
}

NS::Ref<FWCProfile> FWCRulesWindowController::filterProfile() const
{
    return m_arranger->filterScope() == FWCFilterScopeProfile ? m_arranger->filterProfile() : nullptr;
}

std::optional<int> FWCRulesWindowController::selectionIndex() const
{
    const NS::IndexSet selected = rulesController()->selectionIndexes();
    if (selected.isEmpty())
        return std::nullopt;
    return int(selected.firstIndex());
}

int FWCRulesWindowController::numberOfArrangedRules() const { return int(rulesController()->arrangedObjects().size()); }

void FWCRulesWindowController::setSelectionIndex(int row)
{
    rulesController()->setSelectionIndexes(row >= 0 ? NS::IndexSet(quint64(row)) : NS::IndexSet());
}

QList<int> FWCRulesWindowController::selectionIndexes() const
{
    QList<int> rows;
    for (quint64 index : rulesController()->selectionIndexes().indexes())
        rows << int(index);
    return rows;
}

QList<int> FWCRulesWindowController::rowsExtendedToWholeGroups(const QList<int>& rows) const
{
    NS::IndexSet set;
    for (int row : rows)
        if (row >= 0)
            set.addIndex(quint64(row));
    QList<int> out;
    for (quint64 index : expandSelection(set).indexes())
        out << int(index);
    return out;
}

QList<int> FWCRulesWindowController::groupRowsForRow(int row) const
{
    QList<int> out;
    if (row < 0)
        return out;
    const NS::Range range = groupRangeForRowRange(NS::Range{quint64(row), 1});
    for (quint64 i = range.location; i < range.location + range.length; ++i)
        out << int(i);
    return out;
}

void FWCRulesWindowController::setSelectionIndexes(const QList<int>& rows)
{
    NS::IndexSet set;
    for (int row : rows)
        if (row >= 0)
            set.addIndex(quint64(row));
    rulesController()->setSelectionIndexes(set);
}

void FWCRulesWindowController::scrollRowToVisibleAndAnchor(int row)
{
    if (!m_tableView || row < 0)
        return;
    // The window's own table brings the row's whole group into view and selects its adjusted rows.
    if (FWCTableView* table = rulesTableView()) {
        table->scrollRowToVisible(row);
        table->selectRowIndexes(NS::IndexSet(quint64(row)), true);
        return;
    }
    m_tableView->scrollRowToVisible(row);
    m_tableView->selectRowIndexes(NS::IndexSet(quint64(row)), true);
}

void FWCRulesWindowController::forgetAdditionalRulesToShow(const QList<NS::Ref<FWCRule>>& rules)
{
    for (const auto& rule : rules)
        m_arranger->removeAdditionalRuleToShow(rule.get());
}

std::optional<int> FWCRulesWindowController::sortOrderTag() const
{
    const auto& descriptors = rulesController()->sortDescriptors();
    if (descriptors.empty() || !descriptors.front())
        return std::nullopt;
    const QString key = descriptors.front()->key();
    if (key == QLatin1String("sortByNameDisplayContext"))
        return 0;
    if (key == QLatin1String("sortByPrecedenceDisplayContext"))
        return 1;
    if (key == QLatin1String("creationDate"))
        return 2;
    return std::nullopt;
}

void FWCRulesWindowController::setSortOrderForTag(int tag)
{
    NS::Ref<NS::SortDescriptor> descriptor;
    if (tag == 0)
        descriptor = NS::SortDescriptor::sortDescriptorWithKey(QStringLiteral("sortByNameDisplayContext"), true,
                                                              QStringLiteral("compareNameAndPrecedence:"));
    else if (tag == 1)
        descriptor = NS::SortDescriptor::sortDescriptorWithKey(QStringLiteral("sortByPrecedenceDisplayContext"), true,
                                                              QStringLiteral("comparePrecedence:"));
    else if (tag == 2)
        descriptor = NS::SortDescriptor::sortDescriptorWithKey(QStringLiteral("creationDate"), false,
                                                              QStringLiteral("compareCreationDate:"));
    if (!descriptor)
        return;
    rulesController()->setSortDescriptors({descriptor});
    FWCRulesArranger::storeSortDescriptorsInUserDefaults(rulesController()->sortDescriptors());
}

bool FWCRulesWindowController::ruleAndProfileEditingAllowed() const
{
    return FWCUserDefaults::sharedInstance()->valueForKey(kAllowRuleAndProfileEditing).toBool();
}

bool FWCRulesWindowController::profileSwitchingAllowed() const
{
    return FWCUserDefaults::sharedInstance()->valueForKey(kAllowProfileSwitching).toBool();
}

void FWCRulesWindowController::beep() { NS::NSBeep(); }

void FWCRulesWindowController::presentErrorSheet(const NS::Ref<NS::Error>& error)
{
    if (!error)
        return;
    auto alert = NS::make<NS::Alert>();
    alert->setMessageText(error->localizedDescription());
    alert->setInformativeText(error->localizedRecoverySuggestion());
    beginAlertSheet(alert);
}

void FWCRulesWindowController::runAlertSheet(const FWCRuleAlertText& text)
{
    const auto localized = [](const QString& key) { return QVLocalizedStringFromTable(key, QStringLiteral("RulesWindow")); };
    auto alert = NS::make<NS::Alert>();
    alert->setMessageText(localized(text.messageKey));
    alert->setInformativeText(localized(text.informativeKey));
    alert->addButtonWithTitle(localized(QStringLiteral("OK")));
    beginAlertSheet(alert);
}

void FWCRulesWindowController::runInspector(const QList<NS::Ref<FWCRule>>& rules, bool insertWhenConfirmed)
{
    if (rules.isEmpty())
        return;
    const auto window = isWindowLoaded() ? this->window() : nullptr;
    if (!window) {
        if (insertWhenConfirmed)
            insertRulesAtOnce(rules);
        return;
    }
    NS::Ref<QVModelObjectContext> context;
    if (insertWhenConfirmed) {
        const auto doc = rulesDocument();
        context = doc ? doc->modelObjectContext() : nullptr;
        if (!context)
            return; // new rules are never edited outside a context
    }
    if (!m_inspector) {
        m_inspector = FWCRuleInspector::ruleInspector();
        // Observed under the inspector's key, so that the window's own observations come and go without it.
        auto& center = NS::NotificationCenter::defaultCenter();
        center.addObserver(m_inspector.get(), QVModelObjectInspectorDidInsertObjectsNotification, m_inspector.get(),
                           [this](const NS::Notification& n) {
                               inspectorDidInsertObjects(rulesIn(n.userInfo().value(QStringLiteral("objects"))));
                           });
        center.addObserver(m_inspector.get(), QVModelObjectInspectorDidUpdateObjectsNotification, m_inspector.get(),
                           [this](const NS::Notification& n) {
                               inspectorDidUpdateObjects(rulesIn(n.userInfo().value(QStringLiteral("updatedObjects"))));
                           });
    }
    if (!m_inspector->runForRules(window, rules, context))
        beep();
}

NS::Ref<NS::Pasteboard> FWCRulesWindowController::pasteboard() const { return NS::Pasteboard::generalPasteboard(); }

void FWCRulesWindowController::revealInFileViewer(const QString& path)
{
    if (!path.isEmpty())
        NS::Workspace::sharedWorkspace()->selectFile(path, QString());
}

void FWCRulesWindowController::refreshArrangement()
{
    m_arranger->removeAllAdditionalRulesToShow();
    rearrangeRules();
}

void FWCRulesWindowController::applySelection(const std::optional<QList<NS::Ref<FWCRule>>>& rules)
{
    QVariantList objects;
    if (rules)
        for (const auto& rule : *rules)
            objects << NS::wrap(rule);
    rulesController()->setSelectedObjects(objects);
}

bool FWCRulesWindowController::selectAndShowRules(const QList<NS::Ref<FWCRule>>& rules)
{
    NS::WindowController::showWindow(nullptr);
    if (const auto window = this->window(); window && m_tableView)
        window->makeFirstResponder(m_tableView);
    if (rules.isEmpty()) {
        rulesController()->setSelectionIndexes(NS::IndexSet());
        return true;
    }
    auto proposed = proposedSelectionInCurrentScopeForRules(rules);
    if (!proposed) {
        setFilterString(QString());
        rearrangeRules();
        proposed = proposedSelectionInCurrentScopeForRules(rules);
    }
    if (!proposed) {
        const qint64 scope = FWCFilterScopeForRules(rules);
        setFilterScope(scope);
        rearrangeRules();
        proposed = proposedSelectionInCurrentScopeForRules(rules);
        if (scope != FWCFilterScopeAllRules && !proposed) {
            setFilterScope(qint64(FWCFilterScopeAllRules));
            rearrangeRules();
            proposed = proposedSelectionInCurrentScopeForRules(rules);
            if (!proposed)
                proposed = rules;
        }
    }
    applySelection(proposed);
    if (!m_tableView)
        return !rulesController()->selectionIndexes().isEmpty();
    const NS::IndexSet selected = m_tableView->selectedRowIndexes();
    if (selected.isEmpty())
        return false;
    const NS::Rect first = m_tableView->rectOfRow(long(selected.firstIndex()));
    const NS::Rect last = m_tableView->rectOfRow(long(selected.lastIndex()));
    NS::ScrollView::scrollRectToVisible(m_tableView.get(), NS::NSUnionRect(first, last));
    return true;
}

void FWCRulesWindowController::scheduleRulesForSelectionAfterUIEventFinishes(const QList<NS::Ref<FWCRule>>& rules)
{
    for (const auto& rule : rules)
        if (rule && !m_rulesScheduledForSelection.contains(rule))
            m_rulesScheduledForSelection << rule;
}

// --- model sync ----------------------------------------------------------------------------------------------

void FWCRulesWindowController::modelObjectsDidChange(const NS::Notification& notification)
{
    const QVariantMap info = notification.userInfo();
    QList<NS::Ref<FWCRule>> insertedRules, deletedRules;
    bool rulesChanged = false, profilesChanged = false;
    for (const QVariant& object : info.value(QStringLiteral("insertedObjects")).toList()) {
        if (auto rule = NS::unwrap<FWCRule>(object)) {
            insertedRules << rule;
            rulesChanged = true;
        } else if (NS::unwrap<FWCProfile>(object)) {
            profilesChanged = true;
        }
    }
    for (const QVariant& object : info.value(QStringLiteral("deletedObjects")).toList()) {
        if (auto rule = NS::unwrap<FWCRule>(object)) {
            if (FWCRuleIsInSuggestionsGroup(*rule)) {
                if (const auto group = FWCRuleSuggestionsGroup(*rule))
                    group->removeSuggestion(rule);
            } else {
                deletedRules << rule;
            }
            rulesChanged = true;
        } else if (NS::unwrap<FWCProfile>(object)) {
            profilesChanged = true;
        }
    }
    reflectNetworkTriggerChangesInProfilePopover(info);

    const auto updated = NS::unwrap<QVMapTable>(info.value(QStringLiteral("updatedObjects")));
    const auto updatedKeys = NS::unwrap<QVMapTable>(info.value(QStringLiteral("updatedKeys")));
    if (updated && updated->count() > 0) {
        bool needsRearranging = false;
        const qint64 scope = filterScope();
        for (const auto& object : updated->keys()) {
            const QStringList keys = updatedKeys ? updatedKeys->objectForKey(object.get()).toStringList() : QStringList();
            if (const auto rule = std::dynamic_pointer_cast<FWCRule>(object)) {
                if (!needsRearranging)
                    for (const QString& key : keys)
                        if (!keyLeavesArrangement(key)) {
                            needsRearranging = true;
                            break;
                        }
                if (scope == FWCFilterScopeRedundantRules && keys.contains(QStringLiteral("enabled")) && !rule->isEnabled())
                    if (const auto covering = rule->coveringRules())
                        for (const auto& covered : covering->allObjects())
                            if (auto r = NS::unwrap<FWCRule>(covered))
                                m_arranger->addAdditionalRuleToShow(r);
            } else if (std::dynamic_pointer_cast<FWCProfile>(object)) {
                profilesChanged = true;
            }
        }
        QVModelObjectContext* context = modelObjectContext();
        if (!context || !context->isRefreshingRegisteredObjects()) {
            // An edited rule stays listed, even when it no longer matches the filter.
            std::unordered_set<const NS::Object*> arranged;
            for (const QVariant& object : rulesController()->arrangedObjects())
                arranged.insert(NS::unwrapObject(object).get());
            for (const auto& object : updated->keys())
                if (arranged.count(object.get()))
                    if (auto rule = std::dynamic_pointer_cast<FWCRule>(object))
                        m_arranger->addAdditionalRuleToShow(rule);
        }
        if (needsRearranging) {
            clearSuggestionsGroup();
            rearrangeRules();
        }
    }
    if (profilesChanged)
        updateProfilesList();
    updateRuleCounts();
    if (rulesChanged) {
        clearSuggestionsGroup();
        updateRulesControllerContent();
        const bool undo = info.value(QStringLiteral("includesChangesDueToUndoOperation")).toBool();
        if (!insertedRules.isEmpty() && undo) {
            // The arrangement makes the suggestions group again; ask it which grouped suggestions stand for
            // the restored rules.
            QList<NS::Ref<FWCRule>> grouped;
            if (const auto group = m_arranger->suggestionsGroup())
                grouped = group->groupedSuggestionsForUnderlyingRules(insertedRules);
            if (!grouped.isEmpty()) {
                for (const auto& rule : deletedRules)
                    m_arranger->removeAdditionalRuleToShow(rule.get());
                rearrangeRules();
                selectAndShowRules(grouped);
            } else {
                selectAndShowRules(insertedRules);
            }
        } else if (!m_rulesScheduledForSelection.isEmpty()) {
            const auto scheduled = m_rulesScheduledForSelection;
            selectAndShowRules(scheduled);
        }
        m_rulesScheduledForSelection.clear();
    }
}

void FWCRulesWindowController::modelObjectContextRefusedToDeleteUnregisteredObjects(const NS::Notification& notification)
{
    QVModelObjectContext* context = modelObjectContext();
    for (const auto& rule : rulesIn(notification.userInfo().value(QStringLiteral("unregisteredObjects")))) {
        if (!FWCRuleIsInSuggestionsGroup(*rule))
            continue;
        if (context) {
            QVModelObjectContext::Objects underlying;
            for (const auto& r : FWCRuleUnderlyingRuleList(*rule))
                underlying.push_back(r);
            context->deleteObjects(underlying);
        }
        if (const auto group = FWCRuleSuggestionsGroup(*rule))
            group->removeSuggestion(rule);
    }
}

void FWCRulesWindowController::ruleConsolidationStatusDidChange(const NS::Notification&)
{
    if (filterScope() == FWCFilterScopeRedundantRules)
        rearrangeRules();
    else
        updateRowBackgroundColors();
    updateRuleCounts();
}

void FWCRulesWindowController::installTopBar(NS::ScrollView& tableScrollView)
{
    (void)tableScrollView;
    if (!m_tableScrollView)
        return;
    m_topbarHost = std::make_unique<TopbarHost>(*this);
    m_topbar = FWCTopbarController::controllerWithToAttachView(m_tableScrollView, *m_topbarHost);
    m_topbar->selectedFilterScopeDidChange();
}

void FWCRulesWindowController::initBottomBars()
{
    if (!m_tableScrollView)
        return;
    m_bottomBar = NS::make<FWCRulesBottomBarController>();
    FWCRulesBottomBarViews views;
    const double barHeight = 23;
    const double width = m_tableScrollView->frame().size.width;
    views.centerBar = NS::make<QVGradientBackgroundView>(NS::Rect{{0, 0}, {width, barHeight}});
    views.centerBar->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMaxYMargin);
    m_bottomBarLabel = NS::TextField::labelWithString(QString());
    m_bottomBarLabel->setFrame(NS::Rect{{0, 3}, {width, 17}});
    m_bottomBarLabel->setAlignment(NS::TextAlignment::Center);
    m_bottomBarLabel->setAutoresizingMask(NS::ViewWidthSizable);
    views.centerBar->addSubview(m_bottomBarLabel);
    views.centerLabel = m_bottomBarLabel;
    views.tableScrollView = m_tableScrollView;
    initSideBottomBars(views);
    m_bottomBar->initBottomBars(views, isLeftSidebarCollapsed(), isRightSidebarCollapsed());
    if (m_panes) {
        m_bottomBar->setNotesHeader(m_panes->notesBackgroundView, m_panes->notesMenuPopUp);
        m_panes->infoSplitView->setDelegate(m_bottomBar);
    }
    updateBottomBarToggleButtons();
    if (const auto doc = rulesDocument())
        m_bottomBar->setUndoManager(doc->undoManager());
    m_bottomBar->setForgetAuthorization([this] {
        if (m_commands)
            m_commands->forgetEditingLockAuthorization();
    });
    m_bottomBar->setEditingAllowedDidChange([this] {
        if (m_topbar)
            m_topbar->updateButtonsEnabledState();
        updateEnabledColumnVisibility();
    });
    m_bottomBar->setRuleAndProfileEditingAllowed(ruleAndProfileEditingAllowed());
    m_bottomBar->setProfileSwitchingAllowed(profileSwitchingAllowed());
    updateEnabledColumnVisibility();
    updateBottomBarLabel();
}

void FWCRulesWindowController::updateBottomBarLabel()
{
    if (m_bottomBar)
        m_bottomBar->updateBottomBarLabel(numberOfArrangedRules(), qint64(rulesController()->selectionIndexes().count()),
                                          m_arranger->filterScope());
}

void FWCRulesWindowController::updateEnabledColumnVisibility()
{
    if (m_bottomBar && m_tableView)
        m_bottomBar->updateEnabledColumnVisibility(*m_tableView, disabledRulesVisibility(), m_arranger->filterScope());
}

void FWCRulesWindowController::updateRuleAndProfileEditingAllowedState()
{
    if (m_bottomBar)
        m_bottomBar->updateRuleAndProfileEditingAllowedState();
}

void FWCRulesWindowController::updateProfileSwitchingAllowedState()
{
    if (m_bottomBar)
        m_bottomBar->updateProfileSwitchingAllowedState();
}

void FWCRulesWindowController::updateRowBackgroundColors()
{
    if (FWCTableView* table = rulesTableView()) {
        table->updateRowBackgroundColors();
        return;
    }
    if (m_tableView)
        m_tableView->setNeedsDisplay(true);
}

void FWCRulesWindowController::inspectorDidInsertObjects(const QList<NS::Ref<FWCRule>>& rules)
{
    scheduleRulesForSelectionAfterUIEventFinishes(rules);
    if (const auto doc = rulesDocument())
        doc->deleteSuggestionsCoveredByRules(rules);
    clearSuggestionsGroup();
}

void FWCRulesWindowController::inspectorDidUpdateObjects(const QList<NS::Ref<FWCRule>>& rules)
{
    const QVariant now = QVariant::fromValue(NS::Date::now());
    QVModelObjectContext* context = modelObjectContext();
    QVModelObjectContext::Objects toInsert;
    for (const auto& rule : rules) {
        if (!FWCRuleIsInSuggestionsGroup(*rule))
            continue;
        // A grouped suggestion that was edited becomes a rule of its own, in place of what it stood for.
        toInsert.push_back(rule);
        if (context) {
            QVModelObjectContext::Objects underlying;
            for (const auto& r : FWCRuleUnderlyingRuleList(*rule))
                underlying.push_back(r);
            context->deleteObjects(underlying);
        }
        if (const auto group = FWCRuleSuggestionsGroup(*rule))
            group->removeSuggestion(rule);
        rule->setOrigin(4);
        rule->setCreationDate(now);
        m_arranger->addAdditionalRuleToShow(rule);
    }
    if (context && !toInsert.empty())
        context->insertObjects(toInsert);
    if (const auto doc = rulesDocument())
        doc->deleteSuggestionsCoveredByRules(rules);
    clearSuggestionsGroup();
}

void FWCRulesWindowController::handleSuggestionsConvertedToNewRules(const QList<NS::Ref<FWCRule>>& suggestions,
                                                                    const QList<NS::Ref<FWCRule>>& newRules)
{
    for (const auto& rule : suggestions)
        m_arranger->removeAdditionalRuleToShow(rule.get());
    for (const auto& rule : newRules)
        m_arranger->addAdditionalRuleToShow(rule);
    scheduleRulesForSelectionAfterUIEventFinishes(newRules);
    if (const auto doc = rulesDocument())
        doc->deleteSuggestionsCoveredByRules(newRules);
    clearSuggestionsGroup();
}

void FWCRulesWindowController::observeValueForKeyPath(const QString& keyPath, NS::Object* object,
                                                      const QVariantMap& change, void* context)
{
    if (object == rulesController().get()) {
        updateBottomBarLabel();
        updateInfoView();
        if (m_topbar)
            m_topbar->updateTopbarStateAfterDelay();
        return;
    }
    if (object && object == m_observedDocument.lock().get()) {
        if (keyPath == kActiveProfile)
            updateProfilesList();
        else if (keyPath == kCurrentNetworkSignature)
            currentNetworkSignatureDidChange();
        return;
    }
    const auto shared = FWCUserDefaults::sharedInstance();
    if (object == shared.get()) {
        if (keyPath == kAllowGlobalEditing) {
            if (!shared->valueForKey(kAllowGlobalEditing).toBool())
                if (const auto doc = rulesDocument(); doc && doc->undoManager())
                    doc->undoManager()->removeAllActions();
            if (m_tableView)
                if (const long column = m_tableView->columnWithIdentifier(QStringLiteral("enabled")); column >= 0)
                    m_tableView->setNeedsDisplayInRect(m_tableView->rectOfColumn(column));
        } else if (keyPath == kAutomaticProfileSwitchingEnabled) {
            if (m_outlineView)
                m_outlineView->reloadData();
        } else if (keyPath == kNetworkFilterStatus) {
            if (m_tableView)
                if (const long column = m_tableView->columnWithIdentifier(QStringLiteral("summary")); column >= 0)
                    m_tableView->setNeedsDisplayInRect(m_tableView->rectOfColumn(column));
        } else if (keyPath == FWCAdministratorModeKey) {
            updateAdminInspectorWindow();
            rearrangeRules();
        } else if (keyPath == FWCAdministratorModeFilterFactoryRulesKey ||
                   keyPath == FWCAdministratorModeFilterHiddenRulesKey ||
                   keyPath == FWCAdministratorModeFilterRulesForCurrentUserKey) {
            rearrangeRules();
        } else if (keyPath == kAllowRuleAndProfileEditing) {
            updateRuleAndProfileEditingAllowedState();
        } else if (keyPath == kAllowProfileSwitching) {
            updateProfileSwitchingAllowedState();
        } else if (keyPath == kRuleDetailLevel) {
            m_arranger->setRuleDetailLevel(shared->valueForKey(kRuleDetailLevel).toLongLong());
            clearSuggestionsGroup();
            rearrangeRules();
            if (m_topbar)
                m_topbar->updateGroupingPopUpMenuItems();
        }
        return;
    }
    if (m_filterTreeController && object == m_filterTreeController.get() && keyPath == kSelectedObjects) {
        sidebarSelectionDidChange();
        return;
    }
    if (auto* node = dynamic_cast<FWCSourceListNode*>(object)) {
        const auto expandNode = [this, node] {
            if (!m_filterTreeController || !m_outlineView)
                return;
            for (const auto& top : m_filterTreeController->arrangedObjects()->childNodes())
                if (NS::unwrap<FWCSourceListNode>(top->representedObject()).get() == node)
                    m_outlineView->expandItem(NS::wrap(top));
        };
        if (keyPath == kChildren) {
            // A row shown or hidden in a group: the tree follows, keeping the selected row.
            rearrangeSidebar(false);
        } else if (keyPath == kIsLeaf) {
            if (!node->isLeaf())
                expandNode();
        } else if (keyPath == kIsHidden && m_filterTreeController) {
            rearrangeSidebar(true);
            if (!node->isHidden()) {
                const NS::Weak<NS::Object> weak = self();
                NS::Timer::scheduledTimer(0.1, false, [weak, expandNode](NS::Timer&) {
                    if (weak.lock())
                        expandNode();
                });
            }
        }
        return;
    }
    if (context == &FWCShowCoveringRulesKVOContext) {
        if (filterScope() == FWCFilterScopeRedundantRules)
            m_arranger->updateAdditionalRulesToShowForRedundantScope();
        rearrangeRules();
    } else if (context == &FWCShowRulesNotAssignedToProfilesKVOContext) {
        rearrangeRules();
    } else if (context == &FWCSuggestionsGroupingKVOContext) {
        m_arranger->removeAllAdditionalRulesToShow();
        m_arranger->setSuggestionsGrouping(NS::UserDefaults::standardUserDefaults()->integerForKey(FWCSuggestionsGroupingKey));
    }
    (void)change;
}

// --- commands from the document and other programs ------------------------------------------------------------------

bool FWCRulesWindowController::hasAttachedSheet() const
{
    return isWindowLoaded() && const_cast<FWCRulesWindowController*>(this)->window()->attachedSheet() != nullptr;
}

void FWCRulesWindowController::setDisabledRulesVisibility(bool visible)
{
    m_arranger->setDisabledRulesVisibility(visible);
    updateEnabledColumnVisibility();
}


void FWCRulesWindowController::beginAlertSheet(const NS::Ref<NS::Alert>& alert)
{
    if (alert)
        alert->beginSheetModalForWindow(window(), nullptr);
}

void FWCRulesWindowController::setSelectedProfile(const NS::Ref<FWCProfile>& profile)
{
    // The profile's row when the profile rows are there; otherwise the profile scope directly.
    if (m_filterListProfilesNode)
        for (const auto& node : m_filterListProfilesNode->allChildren())
            if (node->profile() == profile && selectSidebarNode(node))
                return;
    m_arranger->setFilterProfile(profile);
    setFilterScope(qint64(FWCFilterScopeProfile));
}


void FWCRulesWindowController::inspectAndInsertRules(const QList<NS::Ref<FWCRule>>& rules)
{
    runInspector(rules, true);
}

void FWCRulesWindowController::insertRulesAtOnce(const QList<NS::Ref<FWCRule>>& rules)
{
    // Without the inspector sheet the new rules are inserted at once, and selected when they arrive.
    QVModelObjectContext* context = modelObjectContext();
    if (!context || rules.isEmpty())
        return;
    QVModelObjectContext::Objects objects;
    for (const auto& rule : rules)
        objects.push_back(rule);
    context->insertObjects(objects);
    inspectorDidInsertObjects(rules);
}

void FWCRulesWindowController::newRuleForExternallySuppliedProcessPath(const QString& path)
{
    const auto doc = rulesDocument();
    if (!doc || path.isEmpty())
        return;
    const NS::Ref<FWCRule> rule = doc->createNewRuleWithProfile(filterScope() == FWCFilterScopeProfile ? filterProfile() : nullptr);
    if (!rule)
        return;
    rule->setProcessPath(path);
    inspectAndInsertRules({rule});
}
