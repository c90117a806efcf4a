#include "FWCNetworksListViewController.h"

#include "FWCDocument.h"
#include "FWCMapImageCache.h"
#include "FWCNetworkHighlightImageCell.h"
#include "FWCNetworkListButtonCell.h"
#include "FWCNetworkTypeCell.h"
#include "FWCNetworkWindowController.h"
#include "FWCNetworkTriggerDescription.h"
#include "FWCPreferencesController.h"

#include "QVNibLocalization.h"
#include "QVBlockExtensions.h"
#include "QVLocalizedString.h"

#include "appkit/AnimationContext.h"
#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Event.h"
#include "appkit/MenuItem.h"
#include "appkit/TableHeaderView.h"
#include "appkit/TextField.h"
#include "appkit/Window.h"
#include "appkit/WindowController.h"
#include "foundation/NotificationCenter.h"
#include "foundation/SortDescriptor.h"
#include "foundation/UserDefaults.h"

NS_DEFINE_CLASS(FWCNetworksListViewController, 0)

namespace {

const QString NameColumn = QStringLiteral("name");
const QString IndicatorColumn = QStringLiteral("currentTriggerIndicator");
const QString TypeColumn = QStringLiteral("type");
const QString ProfileActionColumn = QStringLiteral("profileAction");
const QString LastJoinedColumn = QStringLiteral("lastTriggered");
const QString MapColumn = QStringLiteral("map");
// The mark of the current network's row (and its white variant, "…H", for the selected row).
const QString ToggleColumnAction = QStringLiteral("_toggleTableColumnHidden:");
const char SelectionContext = 0;
const char kListArrangedContext = 0;

NS::SortDescriptorList defaultSortDescriptors()
{
    return {NS::SortDescriptor::sortDescriptorWithKey(QStringLiteral("displayName"), true,
                                                      QStringLiteral("localizedCaseInsensitiveCompare:"))};
}

} // namespace

FWCNetworksListViewController::FWCNetworksListViewController() = default;

FWCNetworksListViewController::~FWCNetworksListViewController()
{
    NS::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_observing && m_arrayController) {
        m_arrayController->removeObserver(this, QStringLiteral("selectedObjects"), const_cast<char*>(&SelectionContext));
        m_arrayController->removeObserver(this, QStringLiteral("arrangedObjects"), const_cast<char*>(&kListArrangedContext));
    }
}

void FWCNetworksListViewController::loadView()
{
    auto container = NS::make<NS::View>(NS::Rect{{0, 0}, {640, 560}});
    const NS::Rect b = container->bounds();
    const double detailsHeight = 240;
    // The list: the table in a scroll view, which shows the table's header above the rows.
    const double listHeight = b.size.height - detailsHeight - 1;
    m_tableScrollView = NS::make<NS::ScrollView>(NS::Rect{{0, detailsHeight + 1}, {b.size.width, listHeight}});
    m_tableScrollView->setHasVerticalScroller(true);
    m_tableScrollView->setAutohidesScrollers(true);
    m_tableScrollView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    m_tableView = NS::make<QVTableView>(NS::Rect{{0, 0}, {b.size.width, listHeight}});
    m_tableView->setAllowsMultipleSelection(true);
    m_tableView->setRowHeight(20);
    struct ColumnLayout {
        QString identifier, titleKey;
        double width;
    };
    const ColumnLayout layouts[] = {{IndicatorColumn, QString(), 20},
                                {NameColumn, QStringLiteral("Name"), 130},
                                {TypeColumn, QStringLiteral("Type"), 100},
                                {ProfileActionColumn, QStringLiteral("Action When Joined"), 170},
                                {LastJoinedColumn, QStringLiteral("Last Joined"), 90},
                                {MapColumn, QStringLiteral("Map"), 100}};
    for (const ColumnLayout& layout : layouts) {
        auto column = NS::make<NS::TableColumn>(layout.identifier);
        column->setTitle(layout.titleKey.isEmpty() ? QString() : QVLocalizedStringFromTable(layout.titleKey, QStringLiteral("NetworksWindow")));
        column->setWidth(layout.width);
        if (layout.identifier == NameColumn)
            column->setSortDescriptorPrototype(defaultSortDescriptors().front());
        else if (layout.identifier == TypeColumn)
            column->setSortDescriptorPrototype(NS::SortDescriptor::sortDescriptorWithKey(
                QStringLiteral("interfaceName"), true, QStringLiteral("localizedCaseInsensitiveCompare:")));
        else if (layout.identifier == LastJoinedColumn)
            column->setSortDescriptorPrototype(NS::SortDescriptor::sortDescriptorWithKey(QStringLiteral("lastTriggered"), true));
        else
            column->setSortDescriptorPrototype(nullptr);
        if (layout.identifier == ProfileActionColumn) {
            column->setDataCell(NS::make<NS::PopUpButtonCell>());
            m_profileActionTableColumn = column;
        } else if (layout.identifier == IndicatorColumn) {
            column->setDataCell(NS::make<FWCNetworkHighlightImageCell>());
        } else if (layout.identifier == TypeColumn) {
            column->setDataCell(NS::make<FWCNetworkTypeCell>());
        } else if (layout.identifier == MapColumn) {
            // A located network's button shows it on the map tab.
            auto button = NS::make<FWCNetworkListButtonCell>();
            button->setButtonType(NS::ButtonType::MomentaryPushIn);
            button->setBordered(false);
            button->setTitle(QVLocalizedStringFromTable(QStringLiteral("Show on Map"), QStringLiteral("NetworksWindow")));
            column->setDataCell(button);
        }
        column->setEditable(layout.identifier == NameColumn || layout.identifier == ProfileActionColumn);
        m_tableView->addTableColumn(column);
    }
    m_tableScrollView->setDocumentView(m_tableView);
    container->addSubview(m_tableScrollView);

    m_tableDetailsDividingHorizontalLine = NS::make<NS::Box>(NS::Rect{{0, detailsHeight}, {b.size.width, 1}});
    m_tableDetailsDividingHorizontalLine->setBoxType(NS::BoxType::Separator);
    m_tableDetailsDividingHorizontalLine->setAutoresizingMask(NS::ViewWidthSizable);
    container->addSubview(m_tableDetailsDividingHorizontalLine);

    m_detailsContainerView = NS::make<NS::TabView>(NS::Rect{{0, 0}, {b.size.width, detailsHeight}});
    m_detailsContainerView->setTabViewType(NS::TabViewType::NoTabsNoBorder);
    m_detailsContainerView->setAutoresizingMask(NS::ViewWidthSizable);
    m_mapViewController = NS::make<FWCNetworkTriggerMapViewController>();
    auto detailsItem = NS::make<NS::TabViewItem>(QVariant(QStringLiteral("map")));
    auto details = NS::make<NS::View>(m_detailsContainerView->bounds());
    auto mapView = m_mapViewController->view();
    mapView->setFrame(NS::Rect{{8, 8}, {detailsHeight - 16, detailsHeight - 16}});
    details->addSubview(mapView);
    m_reverseLocationTextField = NS::TextField::labelWithString(QString());
    m_reverseLocationTextField->setFrame(NS::Rect{{detailsHeight, 8}, {b.size.width - detailsHeight - 8, detailsHeight - 16}});
    details->addSubview(m_reverseLocationTextField);
    detailsItem->setView(details);
    m_detailsContainerView->addTabViewItem(detailsItem);
    container->addSubview(m_detailsContainerView);

    m_disabledView = NS::make<NS::View>(listFrame());
    m_disabledView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    layOutDisabledView();
    setView(container);

    // awakeFromNib
    m_tableView->setDataSource(self());
    m_tableView->setDelegate(self());
    m_enabled = true;
    m_mapViewController->setDelegate(std::dynamic_pointer_cast<FWCNetworkTriggerMapViewControllerDelegate>(self()));
    m_mapViewController->setDefaultMapImage(NS::Image::imageNamed(QStringLiteral("EuropeMapSmall")));
    m_mapViewController->setShowsMapBorder(true);
    m_tableView->headerView()->setMenu(menuForHeadersOfTableView());
    restoreSortDescriptors();
    if (m_arrayController) {
        m_arrayController->addObserver(this, QStringLiteral("selectedObjects"), 0, const_cast<char*>(&SelectionContext));
        m_arrayController->addObserver(this, QStringLiteral("arrangedObjects"), 0, const_cast<char*>(&kListArrangedContext));
        m_observing = true;
    }
    NS::NotificationCenter::defaultCenter().addObserver(
        this, NS::PopUpButtonCellWillPopUpNotification, nullptr, [this](const NS::Notification& note) {
            auto cell = std::dynamic_pointer_cast<NS::PopUpButtonCell>(note.object());
            if (cell && m_tableView && cell->controlView() == m_tableView.get() && willPopUpProfileActionPopUpBlock)
                willPopUpProfileActionPopUpBlock(cell.get());
        });
    arrangedObjectsDidChange();
    selectionDidChange();
}

NS::Rect FWCNetworksListViewController::listFrame() const
{
    // The scroll view with the header in it.
    return m_tableScrollView->frame();
}

void FWCNetworksListViewController::layOutDisabledView()
{
    const NS::Rect b = m_disabledView->bounds();
    const double middle = b.size.height / 2;
    auto title = NS::TextField::labelWithString(QVLocalizedStringFromTable(QStringLiteral("Automatic Profile Switching Is Off"), QStringLiteral("NetworksWindow")));
    title->setFont(NS::Font::boldSystemFontOfSize(NS::Font::systemFontSize()));
    title->setAlignment(NS::TextAlignment::Center);
    title->setFrame(NS::Rect{{20, middle + 24}, {b.size.width - 40, 20}});
    auto explanation = NS::TextField::wrappingLabelWithString(
        QVLocalizedStringFromTable(QStringLiteral("Joining a network switches profiles only while automatic profile switching is on."),
                                   QStringLiteral("NetworksWindow")));
    explanation->setAlignment(NS::TextAlignment::Center);
    explanation->setFrame(NS::Rect{{20, middle - 10}, {b.size.width - 40, 32}});
    auto button = NS::Button::buttonWithTitle(QVLocalizedStringFromTable(QStringLiteral("Open Preferences…"), QStringLiteral("NetworksWindow")), self(),
                                              QStringLiteral("openAutomaticProfileSwitchingPreferences:"));
    button->sizeToFit();
    const NS::Size size = button->frame().size;
    button->setFrame(NS::Rect{{(b.size.width - size.width) / 2, middle - 20 - size.height}, size});
    for (const NS::Ref<NS::View>& view : std::initializer_list<NS::Ref<NS::View>>{title, explanation, button}) {
        view->setAutoresizingMask(NS::ViewMinXMargin | NS::ViewMaxXMargin | NS::ViewMinYMargin | NS::ViewMaxYMargin);
        m_disabledView->addSubview(view);
    }
}

void FWCNetworksListViewController::restoreSortDescriptors()
{
    NS::SortDescriptorList descriptors;
    const QVariant stored = NS::UserDefaults::standardUserDefaults()->objectForKey(FWCNetworksListTableSortDescriptorsKey);
    if (stored.typeId() == QMetaType::QByteArray)
        descriptors = NS::unarchivedSortDescriptors(stored.toByteArray());
    // A stored empty list (or data that is no such list) leaves the default sort.
    if (descriptors.empty())
        descriptors = defaultSortDescriptors();
    m_tableView->setSortDescriptors(descriptors);
    if (m_arrayController)
        m_arrayController->setSortDescriptors(descriptors);
}

NS::Ref<NS::Menu> FWCNetworksListViewController::menuForHeadersOfTableView()
{
    auto menu = NS::make<NS::Menu>();
    for (const NS::Ref<NS::TableColumn>& column : m_tableView->tableColumns()) {
        if (column->identifier() == NameColumn || column->identifier() == IndicatorColumn)
            continue;
        auto item = NS::make<NS::MenuItem>(column->title(), ToggleColumnAction, QString());
        item->setState(column->isHidden() ? NS::ControlStateValueOff : NS::ControlStateValueOn);
        item->setRepresentedObject(NS::wrap(column));
        item->setTarget(self());
        menu->addItem(item);
    }
    return menu;
}

void FWCNetworksListViewController::toggleTableColumnHidden(const NS::ObjectRef& sender)
{
    auto item = std::dynamic_pointer_cast<NS::MenuItem>(sender);
    auto column = item ? NS::unwrap<NS::TableColumn>(item->representedObject()) : nullptr;
    if (!column)
        return;
    column->setHidden(!column->isHidden());
    m_tableView->headerView()->setMenu(menuForHeadersOfTableView());
}

NS::ActionHandler FWCNetworksListViewController::actionHandler(const QString& action)
{
    if (action == ToggleColumnAction)
        return NS::bindAction(this, &FWCNetworksListViewController::toggleTableColumnHidden);
    if (action == u"openAutomaticProfileSwitchingPreferences:")
        return NS::bindAction(this, &FWCNetworksListViewController::openAutomaticProfileSwitchingPreferences);
    return NS::ViewController::actionHandler(action);
}

NS::Ref<FWCNetworkTrigger> FWCNetworksListViewController::triggerAtRow(long row) const
{
    if (!m_arrayController || row < 0 || row >= m_arrayController->arrangedObjects().size())
        return nullptr;
    return NS::unwrap<FWCNetworkTrigger>(m_arrayController->arrangedObjects().at(row));
}

NS::Ref<FWCNetworkTrigger> FWCNetworksListViewController::currentNetworkTrigger() const
{
    NS::Window* window = isViewLoaded() ? const_cast<FWCNetworksListViewController*>(this)->view()->window() : nullptr;
    NS::WindowController* controller = window ? window->windowController() : nullptr;
    auto document = controller ? std::dynamic_pointer_cast<FWCDocument>(controller->document()) : nullptr;
    return document ? document->networkTriggerForCurrentNetworkSignature() : nullptr;
}

std::optional<long> FWCNetworksListViewController::numberOfRowsInTableView(NS::TableView*)
{
    return m_arrayController ? long(m_arrayController->arrangedObjects().size()) : 0;
}

std::optional<QVariant> FWCNetworksListViewController::objectValueForTableColumn(NS::TableView*, NS::TableColumn* column, long row)
{
    const NS::Ref<FWCNetworkTrigger> trigger = triggerAtRow(row);
    if (!trigger || !column)
        return QVariant();
    const QString id = column->identifier();
    if (id == NameColumn)
        return QVariant(trigger->displayName());
    if (id == IndicatorColumn)
        return NS::wrap(trigger->currentNetworkIndicatorImage()); // nil unless it is the current network's
    if (id == TypeColumn) {
        const NS::Ref<FWNetworkSignature> signature = trigger->networkSignature();
        // The system's name of the kind of network: a table may have a word for it, else it stands as it is.
        return QVariant(signature ? QVLocalizedText(signature->interfaceName(), QStringLiteral("NetworksWindow"), nullptr) : QString());
    }
    if (id == ProfileActionColumn) // the pop-up's index of the trigger's behaviour
        return QVariant(qlonglong(indexOfBehavior(trigger->profileSwitchingBehavior())));
    if (id == LastJoinedColumn)
        return trigger->lastTriggered();
    return QVariant();
}

std::optional<bool> FWCNetworksListViewController::setObjectValue(NS::TableView*, const QVariant& value, NS::TableColumn* column, long row)
{
    const NS::Ref<FWCNetworkTrigger> trigger = triggerAtRow(row);
    if (!trigger || !column)
        return false;
    if (column->identifier() == NameColumn) {
        trigger->setDisplayName(value.toString());
        return true;
    }
    if (column->identifier() == MapColumn) {
        // The row's map button was clicked: the map tab shows this network alone.
        NS::Window* window = m_tableView ? m_tableView->window() : nullptr;
        auto controller = window ? dynamic_cast<FWCNetworkWindowController*>(window->windowController()) : nullptr;
        if (!controller || !trigger->geographicLocation())
            return false;
        controller->focusMapOnNetworkTrigger(trigger);
        return true;
    }
    if (column->identifier() == ProfileActionColumn) {
        // The pop-up answers the index of the chosen item; a behaviour may also come as itself.
        NS::Ref<FWCProfileSwitchingBehavior> behavior = NS::unwrap<FWCProfileSwitchingBehavior>(value);
        bool isIndex = false;
        const qlonglong index = value.toLongLong(&isIndex);
        if (!behavior && isIndex && m_behaviorController && index >= 0 && index < m_behaviorController->arrangedObjects().size())
            behavior = NS::unwrap<FWCProfileSwitchingBehavior>(m_behaviorController->arrangedObjects().at(index));
        if (behavior) {
            trigger->setProfileSwitchingBehavior(behavior);
            return true;
        }
    }
    return false;
}

void FWCNetworksListViewController::sortDescriptorsDidChange(NS::TableView* table, const NS::SortDescriptorList&)
{
    if (m_arrayController)
        m_arrayController->setSortDescriptors(table->sortDescriptors());
}

std::optional<bool> FWCNetworksListViewController::processKeyDown(NS::TableView* table, const NS::Ref<NS::Event>& event)
{
    const QString characters = event ? event->characters() : QString();
    if (characters.isEmpty() || characters.at(0).unicode() != 127)
        return false;
    auto application = NS::Application::sharedApplicationIfExists();
    return application && application->sendAction(QStringLiteral("delete:"), nullptr, table ? table->self() : nullptr);
}

long FWCNetworksListViewController::indexOfBehavior(const NS::Ref<FWCProfileSwitchingBehavior>& behavior) const
{
    if (!m_behaviorController)
        return -1;
    const NS::Ref<FWCProfileSwitchingBehavior> wanted = behavior ? behavior : NS::make<FWCProfileSwitchingBehavior>();
    const QVariantList& choices = m_behaviorController->arrangedObjects();
    for (qsizetype i = 0; i < choices.size(); ++i)
        if (auto choice = NS::unwrap<FWCProfileSwitchingBehavior>(choices[i]); choice && choice->isEqual(wanted.get()))
            return long(i);
    return -1;
}

void FWCNetworksListViewController::willDisplayCell(NS::TableView* table, NS::Cell* cell, NS::TableColumn* column, long row)
{
    if (auto type = dynamic_cast<FWCNetworkTypeCell*>(cell)) {
        const NS::Ref<FWCNetworkTrigger> trigger = triggerAtRow(row);
        type->setInterfaceImage(trigger ? trigger->interfaceImage() : nullptr);
        return;
    }
    if (column && column->identifier() == MapColumn) {
        // Only a network with a recorded location has a place on the map.
        const NS::Ref<FWCNetworkTrigger> trigger = triggerAtRow(row);
        cell->setEnabled(trigger && trigger->geographicLocation());
        return;
    }
    auto popUp = dynamic_cast<NS::PopUpButtonCell*>(cell);
    if (!popUp)
        return;
    // Pop-up cells draw highlighted in a selected row.
    popUp->setHighlighted(table->isRowSelected(row));
    if (!column || column->identifier() != ProfileActionColumn || !m_behaviorController)
        return;
    // The choices, one item each (the marker too: the window turns it into a separator before the menu opens).
    popUp->removeAllItems();
    const QVariantList& choices = m_behaviorController->arrangedObjects();
    for (qsizetype i = 0; i < choices.size(); ++i) {
        const auto behavior = NS::unwrap<FWCProfileSwitchingBehavior>(choices[i]);
        popUp->addItemWithTitle(behavior ? behavior->name() : QStringLiteral("-%1").arg(i));
        popUp->lastItem()->setRepresentedObject(choices[i]);
    }
    const NS::Ref<FWCNetworkTrigger> trigger = triggerAtRow(row);
    popUp->selectItemAtIndex(trigger ? indexOfBehavior(trigger->profileSwitchingBehavior()) : -1);
}

void FWCNetworksListViewController::didClickTableColumn(NS::TableView* table, NS::TableColumn*)
{
    NS::UserDefaults::standardUserDefaults()->setObject(QVariant(NS::archivedSortDescriptors(table->sortDescriptors())),
                                                        FWCNetworksListTableSortDescriptorsKey);
}

void FWCNetworksListViewController::tableViewSelectionDidChange(const NS::Notification&)
{
    if (m_syncingSelection || !m_arrayController)
        return;
    m_syncingSelection = true;
    m_arrayController->setSelectionIndexes(m_tableView->selectedRowIndexes());
    m_syncingSelection = false;
}

void FWCNetworksListViewController::observeValueForKeyPath(const QString&, NS::Object* object, const QVariantMap&, void* context)
{
    if (object != m_arrayController.get())
        return;
    if (context == &SelectionContext)
        selectionDidChange();
    else if (context == &kListArrangedContext)
        arrangedObjectsDidChange();
}

void FWCNetworksListViewController::arrangedObjectsDidChange()
{
    if (!m_tableView)
        return;
    m_tableView->reloadData();
    selectionDidChange();
}

void FWCNetworksListViewController::selectionDidChange()
{
    if (!m_tableView || !m_arrayController)
        return;
    if (!m_syncingSelection) {
        m_syncingSelection = true;
        m_tableView->selectRowIndexes(m_arrayController->selectionIndexes(), false);
        m_syncingSelection = false;
    }
    const QVariantList selected = m_arrayController->selectedObjects();
    // The details map shows one network only.
    const NS::Ref<FWCNetworkTrigger> single = selected.size() == 1 ? NS::unwrap<FWCNetworkTrigger>(selected.first()) : nullptr;
    const NS::Ref<FWCNetworkTrigger> current = currentNetworkTrigger();
    m_mapViewController->setNetworkTrigger(single, single && single == current);
    m_reverseLocationTextField->setStringValue(single ? FWCNetworkTriggerLocalizedAddressString(*single) : QString());
}

void FWCNetworksListViewController::noteCurrentNetworkSignatureDidChange()
{
    view();
    m_mapViewController->noteCurrentNetworkSignatureDidChange();
    m_tableView->reloadData();
}

void FWCNetworksListViewController::updateView() { mapViewController()->updateView(); }

void FWCNetworksListViewController::scrollToFirstSelectedNetwork()
{
    view();
    const NS::IndexSet rows = m_tableView->selectedRowIndexes();
    if (!rows.isEmpty())
        m_tableView->scrollRowToVisible(long(rows.firstIndex()));
}

void FWCNetworksListViewController::openAutomaticProfileSwitchingPreferences(const NS::ObjectRef&)
{
    if (auto preferences = FWCPreferencesController::sharedInstance())
        preferences->showPaneWithIdentifier(QStringLiteral("profileswitching"));
}

void FWCNetworksListViewController::setEnabled(bool enabled)
{
    view();
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    const NS::Ref<NS::View> disabled = m_disabledView;
    const NS::Ref<NS::View> details = m_detailsContainerView;
    if (!enabled) {
        m_tableView->headerView()->setMenu(nullptr);
        m_tableView->setEnabled(false);
        details->setHidden(true);
        disabled->setFrame(listFrame());
        disabled->setAlphaValue(0);
        view()->addSubview(disabled);
        QVBlockExtensions::runAnimations([disabled](NS::AnimationContext&) { NS::ViewAnimator(disabled).setAlphaValue(1); });
        return;
    }
    m_tableView->headerView()->setMenu(menuForHeadersOfTableView());
    m_tableView->setEnabled(true);
    disabled->setAlphaValue(1);
    QVBlockExtensions::runAnimations([disabled](NS::AnimationContext&) { NS::ViewAnimator(disabled).setAlphaValue(0); },
                                     [disabled, details] {
                                         disabled->removeFromSuperview();
                                         details->setAlphaValue(0);
                                         details->setHidden(false);
                                         QVBlockExtensions::runAnimations(
                                             [details](NS::AnimationContext&) { NS::ViewAnimator(details).setAlphaValue(1); });
                                     });
}

void FWCNetworksListViewController::willStartUpdatingGeographicLocationOfNetworkTrigger(FWCNetworkTriggerMapViewController*,
                                                                                        const NS::Ref<FWCNetworkTrigger>&)
{
    if (!m_arrayController)
        return;
    for (const QVariant& v : m_arrayController->selectedObjects())
        if (auto trigger = NS::unwrap<FWCNetworkTrigger>(v)) {
            trigger->setGeographicLocation(nullptr);
            trigger->setGeographicLocationStatus(FWGeographicLocationStatus::notYetUpdatedStatus());
        }
    QList<NS::Ref<FWCNetworkTrigger>> arranged;
    for (const QVariant& v : m_arrayController->arrangedObjects())
        if (auto trigger = NS::unwrap<FWCNetworkTrigger>(v))
            arranged.append(trigger);
    FWCMapImageCache::clearMapImagesForNetworkTriggers(arranged);
}
