#include "FWCProfilePopoverViewController.h"

#include "FWCMapService.h"
#include "FWCPreferencesController.h"
#include "FWCProfileSwitchingBehavior.h"
#include "FWCUserDefaults.h"
#include "FWSharedNotificationNames.h"
#include "QVBlockExtensions.h"
#include "QVLocalizedString.h"

#include "appkit/Alert.h"
#include "appkit/AnimationContext.h"
#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Event.h"
#include "appkit/MenuItem.h"
#include "appkit/Pasteboard.h"
#include "appkit/PopUpButton.h"
#include "appkit/ScrollView.h"
#include "appkit/TableColumn.h"
#include "appkit/TextField.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "foundation/Date.h"
#include "foundation/Format.h"
#include "foundation/KeyValueObserving.h"
#include "foundation/Notification.h"

#include <QHash>
#include <algorithm>

NS_DEFINE_CLASS(FWCProfilePopoverViewController, 0)

namespace {

const QString kProfilePopoverTable = QStringLiteral("ProfilePopoverView");
QString popoverText(const char* key) { return QVLocalizedStringFromTable(QString::fromUtf8(key), kProfilePopoverTable); }

using Triggers = FWCProfilePopoverViewController::Triggers;

// Page sizes as laid out; the list page holds four rows between a narrow margin at the top (the list needs no
// header under the popover's edge) and its footer of buttons.
constexpr double PageWidth = 320;
constexpr double ListFooter = 32, ListTopMargin = 6;
constexpr double ListChrome = ListFooter + ListTopMargin;
const NS::Size DisabledPageSize{PageWidth, 140};
const NS::Size NoNetworksPageSize{PageWidth, 150};
const NS::Size MapPageSize{PageWidth, 330};
// The map page: a bar with the way back, the network's name and the gear menu above the map.
constexpr double MapBarHeight = 36;
constexpr double MapCornerRadius = 5;

double triggeredTime(const NS::Ref<FWCNetworkTrigger>& trigger)
{
    const QVariant date = trigger->lastTriggered();
    return date.canConvert<NS::Date>() && date.isValid() ? date.value<NS::Date>().timeIntervalSinceReferenceDate()
                                                         : -1e300;
}

void sortByLastTriggered(Triggers& triggers)
{
    std::stable_sort(triggers.begin(), triggers.end(),
                     [](const auto& a, const auto& b) { return triggeredTime(a) > triggeredTime(b); });
}

// A button of a page's footer: the first (the wider) at the left edge, the second at the right edge; it acts
// on the page's controller.
NS::Ref<NS::Button> footerButton(const QString& title, const char* action, int column)
{
    constexpr double margin = 6, gap = 4, firstWidth = 170;
    const double width = column == 0 ? firstWidth : PageWidth - 2 * margin - gap - firstWidth;
    auto button = NS::make<NS::Button>(NS::Rect{{column == 0 ? margin : PageWidth - margin - width, 4}, {width, 24}});
    button->setTitle(title);
    button->setAction(QString::fromLatin1(action));
    if (column != 0)
        button->setAutoresizingMask(NS::ViewMinXMargin);
    return button;
}

// The current animation group's duration; outside a group, the default group duration.
double animationDuration()
{
    const NS::AnimationContext* context = NS::AnimationContext::currentContext();
    return context ? context->duration() : 0.25;
}

} // namespace

FWCProfilePopoverViewController::FWCProfilePopoverViewController() : FWCProfilePopoverViewController(nullptr, {}) {}

FWCProfilePopoverViewController::FWCProfilePopoverViewController(const NS::Ref<FWCProfile>& profile, const Triggers& triggers)
    : m_profile(profile), m_triggers(triggers)
{
    sortByLastTriggered(m_triggers);
    buildPages();
}

FWCProfilePopoverViewController::~FWCProfilePopoverViewController()
{
    if (m_observing)
        FWCUserDefaults::sharedInstance()->removeObserver(this, FWAutomaticProfileSwitchingEnabled);
}

std::weak_ptr<FWCProfilePopoverViewController> FWCProfilePopoverViewController::weakSelf()
{
    return std::static_pointer_cast<FWCProfilePopoverViewController>(shared_from_this());
}

void FWCProfilePopoverViewController::buildPages()
{
    m_disabledSize = DisabledPageSize;
    m_noNetworksSize = NoNetworksPageSize;
    m_mapSize = MapPageSize;
    const double listHeight = MaximumVisibleRows * (RowHeight + RowSpacing);
    m_networksSize = NS::Size{PageWidth, listHeight + ListChrome};

    m_disabledPage = NS::make<NS::View>(NS::Rect{{0, 0}, m_disabledSize});
    auto disabledText = NS::TextField::wrappingLabelWithString(popoverText("Automatic profile switching is turned off."));
    disabledText->setFrame({{20, 60}, {PageWidth - 40, 60}});
    disabledText->setAutoresizingMask(NS::ViewMinYMargin);
    m_disabledPage->addSubview(disabledText);

    // Pages follow the popover's size; their controls keep their place at the bottom.
    m_disabledPage->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    m_noNetworksPage = NS::make<NS::View>(NS::Rect{{0, 0}, m_noNetworksSize});
    m_noNetworksPage->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    m_info = NS::TextField::labelWithString(QString());
    m_info->setFrame({{20, 60}, {PageWidth - 40, 60}});
    m_info->setAutoresizingMask(NS::ViewMinYMargin);
    m_assign = footerButton(popoverText("Assign Current Network"), "assignCurrentNetworkAction:", 0);
    m_noNetworksPage->addSubview(m_info);
    m_noNetworksPage->addSubview(m_assign);
    m_noNetworksPage->addSubview(footerButton(popoverText("Known Networks…"), "showKnownNetworksAction:", 1));

    m_networksPage = NS::make<NS::View>(NS::Rect{{0, 0}, m_networksSize});
    m_networksPage->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    m_listAssign = footerButton(popoverText("Assign Current Network"), "assignCurrentNetworkAction:", 0);
    m_networksPage->addSubview(m_listAssign);
    m_networksPage->addSubview(footerButton(popoverText("Known Networks…"), "showKnownNetworksAction:", 1));
    // The list takes the page's height between its top margin and its footer, so that a popover sized for
    // fewer rows shows the first rows (and not the empty end of a taller list).
    m_scroll = NS::make<NS::ScrollView>(NS::Rect{{0, ListFooter}, {PageWidth, listHeight}});
    m_scroll->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    m_table = NS::make<FWCNetworkTriggerTableView>(NS::Rect{{0, 0}, {PageWidth, listHeight}});
    // A list of networks under the popover's own title: no column titles.
    m_table->setHeaderView(nullptr);
    auto column = NS::make<NS::TableColumn>(QStringLiteral("network"));
    column->setDataCell(NS::make<FWCNetworkTriggerCell>());
    m_table->addTableColumn(column);
    m_table->setRowHeight(RowHeight);
    m_table->setIntercellSpacing({0, RowSpacing});
    m_scroll->setDocumentView(m_table);
    m_scroll->setHasVerticalScroller(true);
    // The one column spans the list: clicks anywhere in a row reach its cell (a name to rename, its buttons).
    m_table->sizeLastColumnToFit();
    m_networksPage->addSubview(m_scroll);

    buildMapPage();

    m_stack = NS::make<QVStackView>(NS::Rect{{0, 0}, m_noNetworksSize});
    std::weak_ptr<NS::View> noNetworks = m_noNetworksPage;
    m_stack->setTransitionWillBeginHandler([this, noNetworks](QVStackViewTransition, bool, NS::View* shown) {
        if (shown == noNetworks.lock().get())
            updateAssignButton();
    });
    setView(m_stack);
}

void FWCProfilePopoverViewController::buildMapPage()
{
    m_mapPage = NS::make<NS::View>(NS::Rect{{0, 0}, m_mapSize});
    const double barY = m_mapSize.height - MapBarHeight;
    m_back = NS::make<NS::Button>(NS::Rect{{8, barY + 6}, {60, 24}});
    m_back->setTitle(popoverText("Back"));
    m_back->setAction(QStringLiteral("backAction:"));
    m_mapPage->addSubview(m_back);
    m_mapName = NS::TextField::labelWithString(QString());
    m_mapName->setFrame(NS::Rect{{76, barY + 8}, {PageWidth - 76 - 52, 20}});
    m_mapPage->addSubview(m_mapName);

    // The gear: a pull-down whose first item is its face.
    m_gear = NS::make<NS::PopUpButton>(NS::Rect{{PageWidth - 48, barY + 6}, {40, 24}}, true);
    m_gear->addItemWithTitle(QString());
    const struct {
        const char* title;
        const char* action;
    } items[] = {{"Show Network Details…", "showNetworkDetailsAction:"}, {"Known Networks…", "showKnownNetworksAction:"}};
    for (const auto& entry : items) {
        m_gear->addItemWithTitle(popoverText(entry.title));
        m_gear->lastItem()->setAction(QString::fromLatin1(entry.action));
    }
    m_gear->menu()->addItem(NS::MenuItem::separatorItem());
    m_locationItem = NS::make<NS::MenuItem>(QVLocalizedStringFromTable(QStringLiteral("Update Location"), QStringLiteral("NetworksWindow")),
                                            QStringLiteral("deleteRefreshNetworkLocationAction:"), QString());
    m_gear->menu()->addItem(m_locationItem);
    m_mapPage->addSubview(m_gear);

    m_mapController = NS::make<FWCNetworkTriggerMapViewController>();
    auto map = m_mapController->view();
    map->setFrame(NS::Rect{{0, 0}, {PageWidth, barY}});
    map->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    m_mapPage->addSubview(map);
}

NS::Ref<NS::Menu> FWCProfilePopoverViewController::gearMenu() const { return m_gear->menu(); }

NS::Ref<FWCProfilePopoverViewController>
FWCProfilePopoverViewController::popoverViewControllerWithProfile(const NS::Ref<FWCProfile>& profile, const Triggers& triggers)
{
    auto controller = NS::make<FWCProfilePopoverViewController>(profile, triggers);
    controller->awakeFromNib();
    return controller;
}

void FWCProfilePopoverViewController::awakeFromNib()
{
    m_table->setDataSource(self());
    m_table->setDelegate(self());
    if (auto cell = std::dynamic_pointer_cast<FWCNetworkTriggerCell>(m_table->tableColumns().front()->dataCell())) {
        // The cell's buttons act on this controller.
        cell->setTarget(self());
        cell->setForgetNetworkAction(QStringLiteral("forgetNetworkAction:"));
        cell->setInfoAction(QStringLiteral("infoAction:"));
        for (const int tag : {FWCNetworkTriggerCell::ForgetButtonTag, FWCNetworkTriggerCell::InfoButtonTag})
            if (const auto button = cell->buttonCellForTag(tag))
                button->setTarget(self());
    }
    m_table->reloadData();
    updateStackViewRootView();

    // The map page's map: no hover buttons (the gear menu has the location item), its own default picture,
    // no border, the popover's rounded bottom corners; and the page's controls act on this controller.
    m_mapController->setDelegate(std::dynamic_pointer_cast<FWCNetworkTriggerMapViewControllerDelegate>(self()));
    m_mapController->setHideHoverButtons(true);
    m_mapController->setDefaultMapImage(NS::Image::imageNamed(QStringLiteral("EuropeMapPopover")));
    m_mapController->setShowsMapBorder(false);
    m_mapController->setMapBottomRoundedCornerRadius(MapCornerRadius);
    m_back->setTarget(self());
    for (const auto& page : {m_noNetworksPage, m_networksPage})
        for (const auto& subview : page->subviews())
            if (const auto button = std::dynamic_pointer_cast<NS::Button>(subview))
                button->setTarget(self());
    for (const NS::Ref<NS::MenuItem>& item : m_gear->menu()->itemArray())
        if (!item->action().isEmpty())
            item->setTarget(self());
    m_locationItem->setTag(1);
}

void FWCProfilePopoverViewController::setCanAddNetworkTriggerForCurrentNetworkSignature(bool on)
{
    m_canAdd = on;
    updateAssignButton();
}

void FWCProfilePopoverViewController::setNetworkTriggerForCurrentNetworkSignature(const NS::Ref<FWCNetworkTrigger>& trigger)
{
    if (trigger == m_current)
        return;
    m_current = trigger;
    updateAssignButton();
    reflectModelUpdatesInNetworkTriggers();
}

bool FWCProfilePopoverViewController::switchingEnabled()
{
    return FWCUserDefaults::sharedInstance()->boolForKey(FWAutomaticProfileSwitchingEnabled);
}

bool FWCProfilePopoverViewController::canAddNetworkTriggerForCurrentNetwork() const
{
    if (!m_canAdd)
        return false;
    const auto behavior = m_current ? m_current->profileSwitchingBehavior() : nullptr;
    const bool activatesThisProfile = behavior && behavior->updatesProfile() && behavior->profile() == m_profile;
    return !m_current || !activatesThisProfile;
}

void FWCProfilePopoverViewController::updateAssignButton()
{
    const bool enabled = canAddNetworkTriggerForCurrentNetwork();
    m_assign->setEnabled(enabled);
    m_listAssign->setEnabled(enabled);
}

// --- pages and sizes -------------------------------------------------------------------------------------------

void FWCProfilePopoverViewController::updateStackViewRootView()
{
    const auto top = m_stack->topView();
    if (!switchingEnabled()) {
        if (top != m_disabledPage)
            m_stack->setView(m_disabledPage);
    } else if (!top || top == m_disabledPage) {
        m_stack->setView(m_noNetworksPage);
        if (!m_triggers.isEmpty()) {
            m_stack->pushView(m_networksPage, false);
        } else {
            m_info->setStringValue(m_profile ? popoverText("There are no networks assigned to this profile yet.")
                                             : popoverText("There are no networks assigned yet."));
        }
    }
    updateViewSizeForView(m_stack->topView());
}

NS::Size FWCProfilePopoverViewController::sizeForNetworkTriggerCount(qsizetype n) const
{
    const double shown = double(std::min<qsizetype>(n, MaximumVisibleRows));
    const double list = shown * (m_table->rowHeight() + m_table->intercellSpacing().height);
    // Header and footer of the list page as laid out (the page itself is resized with the popover).
    const double chrome = m_networksSize.height - MaximumVisibleRows * (RowHeight + RowSpacing);
    return NS::Size{m_networksSize.width, list + chrome};
}

void FWCProfilePopoverViewController::updateViewSizeForNetworkTriggerCount(qsizetype n)
{
    m_scroll->setVerticalScrollElasticity(NS::ScrollElasticity::None);
    setContentSize(sizeForNetworkTriggerCount(n));
}

void FWCProfilePopoverViewController::updateViewSizeForView(const NS::Ref<NS::View>& page)
{
    if (page == m_networksPage) {
        updateViewSizeForNetworkTriggerCount(m_triggers.size());
        giveTableTheKeyboard();
    } else if (page == m_noNetworksPage) {
        setContentSize(m_noNetworksSize);
    } else if (page == m_disabledPage) {
        setContentSize(m_disabledSize);
    } else if (page == m_mapPage) {
        setContentSize(m_mapSize);
    }
}

void FWCProfilePopoverViewController::giveTableTheKeyboard() { m_table->takeKeyboard(); }

void FWCProfilePopoverViewController::setContentSize(NS::Size size)
{
    if (m_popover) {
        m_popover->setContentSize(size);
    } else {
        NS::Rect frame = view()->frame();
        frame.size = size;
        view()->setFrame(frame);
    }
}

NS::Size FWCProfilePopoverViewController::pageSize(const NS::Ref<NS::View>& page) const
{
    if (page == m_disabledPage)
        return m_disabledSize;
    if (page == m_noNetworksPage)
        return m_noNetworksSize;
    if (page == m_mapPage)
        return m_mapSize;
    return m_networksSize;
}

NS::Size FWCProfilePopoverViewController::contentSize() const
{
    return m_popover ? m_popover->contentSize() : const_cast<FWCProfilePopoverViewController*>(this)->view()->frame().size;
}

// --- the list --------------------------------------------------------------------------------------------------

void FWCProfilePopoverViewController::setNetworkTriggers(const Triggers& triggers)
{
    Triggers sorted = triggers;
    sortByLastTriggered(sorted);
    const Triggers old = m_triggers;
    NS::IndexSet removed, inserted;
    for (qsizetype i = 0; i < old.size(); ++i)
        if (!sorted.contains(old[i]))
            removed.addIndex(quint64(i));
    for (qsizetype i = 0; i < sorted.size(); ++i)
        if (!old.contains(sorted[i]))
            inserted.addIndex(quint64(i));
    m_triggers = sorted;
    m_table->beginUpdates();
    if (removed.count())
        m_table->removeRowsAtIndexes(removed, NS::TableViewAnimationSlideUp | NS::TableViewAnimationEffectFade);
    if (inserted.count())
        m_table->insertRowsAtIndexes(inserted, NS::TableViewAnimationSlideDown | NS::TableViewAnimationEffectFade);
    m_table->endUpdates();
}

void FWCProfilePopoverViewController::addNetworkTriggers(const Triggers& triggers)
{
    if (!additionInProgress())
        m_target = m_triggers;
    for (const auto& trigger : triggers)
        if (trigger && !m_target.contains(trigger))
            m_target.append(trigger);
    auto self = weakSelf();
    auto show = [self] {
        auto me = self.lock();
        if (!me)
            return;
        const qsizetype n = me->m_target.size();
        me->updateViewSizeForNetworkTriggerCount(n);
        // Only the last of several quick additions finds the target unchanged and sets the list.
        QVBlockExtensions::performOnMainQueueAfterDelay(me.get(), animationDuration(), [self, n] {
            auto me = self.lock();
            if (me && me->m_target.size() == n)
                me->setNetworkTriggers(me->m_target);
        });
    };
    if (m_stack->topView() == m_noNetworksPage)
        m_stack->pushView(m_networksPage, true, show);
    else
        show();
}

void FWCProfilePopoverViewController::removeNetworkTriggers(const Triggers& triggers)
{
    m_target.removeIf([&](const auto& t) { return triggers.contains(t); });
    Triggers remaining = m_triggers;
    remaining.removeIf([&](const auto& t) { return triggers.contains(t); });
    setNetworkTriggers(remaining);
    auto self = weakSelf();
    QVBlockExtensions::performOnMainQueueAfterDelay(this, animationDuration(), [self] {
        auto me = self.lock();
        if (!me)
            return;
        if (!me->m_triggers.isEmpty()) {
            if (!me->additionInProgress())
                me->updateViewSizeForView(me->m_stack->topView());
        } else if (!me->additionInProgress() && me->m_stack->topView() != me->m_mapPage) {
            me->fallBackToNoNetworksPage();
        }
    });
}

void FWCProfilePopoverViewController::fallBackToNoNetworksPage()
{
    setContentSize(m_noNetworksSize);
    auto self = weakSelf();
    QVBlockExtensions::performOnMainQueueAfterDelay(this, animationDuration() + FallBackExtraDelay, [self] {
        auto me = self.lock();
        if (!me || me->additionInProgress() || !me->m_triggers.isEmpty() || me->m_stack->topView() == me->m_mapPage)
            return;
        const auto& stack = me->m_stack->viewStack();
        if (std::find(stack.begin(), stack.end(), me->m_noNetworksPage) != stack.end() &&
            me->m_stack->topView() != me->m_noNetworksPage)
            me->m_stack->popToView(me->m_noNetworksPage, true);
    });
}

void FWCProfilePopoverViewController::reflectModelUpdatesInNetworkTriggers()
{
    if (m_inspected)
        m_mapName->setStringValue(m_inspected->displayName());
    if (m_triggers.isEmpty())
        return;
    const Triggers before = m_triggers;
    sortByLastTriggered(m_triggers);
    const qsizetype from = before.indexOf(m_triggers.first());
    m_table->beginUpdates();
    if (from > 0)
        m_table->moveRowAtIndex(from, 0);
    m_table->endUpdates();
}

void FWCProfilePopoverViewController::highlightNetworkTrigger(const NS::Ref<FWCNetworkTrigger>& trigger)
{
    if (!m_popover) {
        m_toHighlight = trigger;
        return;
    }
    const qsizetype row = m_triggers.indexOf(trigger);
    m_table->highlightRow(row < 0 ? FWCNetworkTriggerTableView::NotFound : long(row));
}

// --- actions ---------------------------------------------------------------------------------------------------

void FWCProfilePopoverViewController::assignCurrentNetworkAction()
{
    const auto trigger = m_current;
    const auto behavior = trigger ? trigger->profileSwitchingBehavior() : nullptr;
    if (behavior && behavior->updatesProfile() && behavior->profile() != m_profile) {
        auto alert = NS::make<NS::Alert>();
        const auto other = behavior->profile();
        if (other) {
            alert->setMessageText(popoverText("The current network is already assigned to another profile"));
            alert->setInformativeText(
                m_profile ? NS::format(popoverText("The current action when joining the network “%@” is to activate the profile “%@”. "
                                            "Do you want to assign it to the profile “%@”?"),
                                       trigger->displayName(), other->name(), m_profile->name())
                          : NS::format(popoverText("The current action when joining the network “%@” is to activate the profile “%@”. "
                                            "Do you want to set the action to deactivate the active profile?"),
                                       trigger->displayName(), other->name()));
        } else {
            alert->setMessageText(popoverText("The current network is already assigned otherwise"));
            alert->setInformativeText(NS::format(popoverText("The current action when joining the network “%@” is to deactivate "
                                                      "the active profile. Do you want to assign it to the profile “%@”?"),
                                                 trigger->displayName(), m_profile ? m_profile->name() : QString()));
        }
        alert->addButtonWithTitle(popoverText("Assign"));
        alert->addButtonWithTitle(popoverText("Cancel"));
        if (alert->runModal() == NS::ModalResponseCode::AlertFirstButton)
            trigger->setProfileSwitchingBehavior(FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(m_profile, true));
        return;
    }
    if (auto delegate = m_delegate.lock())
        delegate->profilePopoverViewControllerAddNetworkTriggerCurrentNetwork(this);
}

NS::Ref<FWCNetworkTrigger> FWCProfilePopoverViewController::selectedTrigger() const
{
    const long row = m_table->selectedRow();
    if (row < 0 || row >= long(m_triggers.size()))
        return nullptr;
    return m_triggers[row];
}

void FWCProfilePopoverViewController::forgetNetworkAction()
{
    if (auto trigger = selectedTrigger())
        if (auto delegate = m_delegate.lock())
            delegate->deleteNetworkTrigger(this, trigger);
}

void FWCProfilePopoverViewController::infoAction()
{
    const auto trigger = selectedTrigger();
    if (!trigger)
        return;
    m_inspected = trigger;
    m_mapName->setStringValue(trigger->displayName());
    const bool current = trigger == m_current;
    m_mapController->setNetworkTrigger(trigger, current);
    setContentSize(m_mapSize);
    std::weak_ptr<FWCNetworkTriggerMapViewController> map = m_mapController;
    m_stack->pushView(m_mapPage, true, [map] {
        if (auto controller = map.lock())
            controller->updateView();
    });
    m_locationItem->setTitle(current ? QVLocalizedStringFromTable(QStringLiteral("Update Location"), QStringLiteral("NetworksWindow"))
                                     : QVLocalizedStringFromTable(QStringLiteral("Delete Location Information"),
                                                                  QStringLiteral("NetworksWindow")));
    m_locationItem->setTag(current ? 0 : 1);
}

void FWCProfilePopoverViewController::backAction()
{
    m_inspected = nullptr;
    auto self = weakSelf();
    m_stack->popToView(m_networksPage, true, [self] {
        auto me = self.lock();
        if (!me)
            return;
        if (!me->additionInProgress() && me->m_triggers.isEmpty())
            me->fallBackToNoNetworksPage();
        else
            me->updateViewSizeForView(me->m_stack->topView());
    });
}

void FWCProfilePopoverViewController::showNetworkDetailsAction()
{
    if (auto delegate = m_delegate.lock())
        delegate->showNetworksWindowFocusingOnNetworkTrigger(this, m_inspected);
}

void FWCProfilePopoverViewController::showKnownNetworksAction()
{
    if (auto delegate = m_delegate.lock())
        delegate->profilePopoverViewControllerShowNetworksWindow(this);
}

void FWCProfilePopoverViewController::deleteRefreshNetworkLocationAction(long)
{
    // The map does what its hover button would: the current network's location is looked up again, another
    // network's recorded location is forgotten. The item's validation has checked which one applies.
    if (m_inspected && m_mapController->networkTrigger() == m_inspected)
        m_mapController->updateButtonClicked(nullptr);
}

void FWCProfilePopoverViewController::openMapBoxWebsiteInDefaultBrowser()
{
    NS::Workspace::sharedWorkspace()->openURL(QUrl(FWCMapService().attributionURL));
}

void FWCProfilePopoverViewController::didClosePopover(FWCNetworkTriggerMapViewController*, NS::Popover*)
{
    // The status popover went away: this popover follows, unless the click that closed it was inside this
    // popover or Escape closed just the status popover.
    if (!m_popover)
        return;
    auto application = NS::Application::sharedApplicationIfExists();
    const NS::Ref<NS::Event> event = application ? application->currentEvent() : nullptr;
    if (event) {
        const NS::EventType type = event->type();
        NS::Window* own = isViewLoaded() ? view()->window() : nullptr;
        // A click in this popover (the info button clicked again, say). While a button tracks the mouse the
        // event being handled is still its mouse-down.
        const bool click = type == NS::EventType::LeftMouseUp || type == NS::EventType::RightMouseUp
                        || type == NS::EventType::LeftMouseDown || type == NS::EventType::RightMouseDown;
        if (click && own && event->window().get() == own)
            return;
        if (type == NS::EventType::KeyUp && !event->characters().isEmpty() && event->characters().at(0) == QChar(27))
            return;
    }
    m_popover->close();
}

void FWCProfilePopoverViewController::openAutomaticProfileSwitchingPreferencesAction()
{
    if (auto preferences = FWCPreferencesController::sharedInstance())
        preferences->showPaneWithIdentifier(QStringLiteral("profileswitching"));
}

NS::ActionHandler FWCProfilePopoverViewController::actionHandler(const QString& action)
{
    using C = FWCProfilePopoverViewController;
    static const QHash<QString, void (C::*)()> actions = {
        {QStringLiteral("assignCurrentNetworkAction:"), &C::assignCurrentNetworkAction},
        {QStringLiteral("forgetNetworkAction:"), &C::forgetNetworkAction},
        {QStringLiteral("infoAction:"), &C::infoAction},
        {QStringLiteral("backAction:"), &C::backAction},
        {QStringLiteral("showNetworkDetailsAction:"), &C::showNetworkDetailsAction},
        {QStringLiteral("showKnownNetworksAction:"), &C::showKnownNetworksAction},
        {QStringLiteral("openAutomaticProfileSwitchingPreferencesAction:"), &C::openAutomaticProfileSwitchingPreferencesAction},
        {QStringLiteral("openMapBoxWebsiteInDefaultBrowser:"), &C::openMapBoxWebsiteInDefaultBrowser},
    };
    if (const auto it = actions.find(action); it != actions.end())
        return NS::bindAction(this, *it);
    if (action == QLatin1String("deleteRefreshNetworkLocationAction:"))
        return [this](const NS::ObjectRef& sender) {
            const auto item = std::dynamic_pointer_cast<NS::MenuItem>(sender);
            deleteRefreshNetworkLocationAction(item ? item->tag() : m_locationItem->tag());
        };
    return NS::ViewController::actionHandler(action);
}

std::optional<bool> FWCProfilePopoverViewController::validateMenuItem(NS::MenuItem* menuItem)
{
    if (!menuItem)
        return false;
    NS::MenuItem& item = *menuItem;
    const QString action = item.action();
    if (action == QLatin1String("showKnownNetworksAction:") || action == QLatin1String("showNetworkDetailsAction:"))
        return true;
    if (action == QLatin1String("deleteRefreshNetworkLocationAction:")) {
        if (item.tag() == 1)
            return m_inspected && m_inspected->geographicLocation();
        if (item.tag() == 0)
            return m_inspected && m_inspected == m_current;
        return false;
    }
    if (action == QLatin1String("assignCurrentNetworkAction:")) {
        item.setTitle(popoverText("Assign Current Network"));
        return canAddNetworkTriggerForCurrentNetwork();
    }
    return NS::ViewController::validateMenuItem(menuItem);
}

// --- popover ---------------------------------------------------------------------------------------------------

std::optional<bool> FWCProfilePopoverViewController::popoverShouldClose(NS::Popover*)
{
    // The first close request during a rename only ends the rename.
    if (m_table->editedRow() >= 0 || m_table->currentEditor()) {
        m_table->abortEditing();
        giveTableTheKeyboard();
        return false;
    }
    return true;
}

void FWCProfilePopoverViewController::popoverWillShow(const NS::Notification& note)
{
    if (!m_observing) {
        FWCUserDefaults::sharedInstance()->addObserver(this, FWAutomaticProfileSwitchingEnabled, 0, nullptr);
        m_observing = true;
    }
    m_popover = dynamic_cast<NS::Popover*>(note.object().get());
    updateAssignButton();
    updateViewSizeForView(m_stack->topView());
}

void FWCProfilePopoverViewController::popoverDidShow(const NS::Notification&)
{
    if (m_stack->topView() == m_networksPage)
        giveTableTheKeyboard();
    if (m_toHighlight) {
        const auto trigger = m_toHighlight;
        m_toHighlight = nullptr;
        highlightNetworkTrigger(trigger);
    }
}

void FWCProfilePopoverViewController::popoverDidClose(const NS::Notification&)
{
    // The popover is released after it closes; sizes go to the view from now on.
    m_popover = nullptr;
    if (m_observing) {
        FWCUserDefaults::sharedInstance()->removeObserver(this, FWAutomaticProfileSwitchingEnabled);
        m_observing = false;
    }
}

void FWCProfilePopoverViewController::observeValueForKeyPath(const QString& keyPath, NS::Object* object,
                                                             const QVariantMap& change, void* context)
{
    if (object == FWCUserDefaults::sharedInstance().get()) {
        updateStackViewRootView();
        return;
    }
    NS::ViewController::observeValueForKeyPath(keyPath, object, change, context);
}

// --- table -----------------------------------------------------------------------------------------------------

std::optional<long> FWCProfilePopoverViewController::numberOfRowsInTableView(NS::TableView*) { return long(m_triggers.size()); }

std::optional<QVariant> FWCProfilePopoverViewController::objectValueForTableColumn(NS::TableView*, NS::TableColumn*, long row)
{
    if (row < 0 || row >= long(m_triggers.size()))
        return QVariant();
    return NS::wrap(m_triggers[row]);
}

std::optional<bool> FWCProfilePopoverViewController::setObjectValue(NS::TableView*, const QVariant& value, NS::TableColumn*, long row)
{
    if (row < 0 || row >= long(m_triggers.size()))
        return false;
    if (auto delegate = m_delegate.lock())
        delegate->setCustomName(this, value.toString(), m_triggers[row]);
    return true;
}

void FWCProfilePopoverViewController::willDisplayCell(NS::TableView*, NS::Cell* cell, NS::TableColumn*, long row)
{
    if (auto triggerCell = dynamic_cast<FWCNetworkTriggerCell*>(cell))
        triggerCell->setIsCurrentNetwork(row >= 0 && row < long(m_triggers.size()) && m_current && m_triggers[row] == m_current);
}

std::optional<bool> FWCProfilePopoverViewController::writeRowsWithIndexes(NS::TableView*, const NS::IndexSet& rows,
                                                                         NS::Pasteboard* pasteboard)
{
    if (!pasteboard)
        return false;
    QVariantList identifiers;
    for (quint64 row : rows.indexes())
        if (row < quint64(m_triggers.size()))
            identifiers.append(m_triggers[qsizetype(row)]->modelObjectIdentifier());
    pasteboard->clearContents();
    pasteboard->declareTypes({FWCProfilePopoverNetworkTriggerPasteboardType}, nullptr);
    return pasteboard->setPropertyListForType(identifiers, FWCProfilePopoverNetworkTriggerPasteboardType);
}

std::optional<bool> FWCProfilePopoverViewController::didProcessKeyDownEvent(FWCNetworkTriggerTableView*, const NS::Ref<NS::Event>& event)
{
    if (event && !event->characters().isEmpty() && event->characters().at(0) == QChar(0x7F)) {
        forgetNetworkAction();
        return true;
    }
    return false;
}
