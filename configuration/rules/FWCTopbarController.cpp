#include "FWCTopbarController.h"

#include "FWCDestination.h"
#include "FWCRulesArrangement.h"
#include "FWCSuggestionsGroup.h"
#include "FWCRuleSuggestions.h"

#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVGradientBackgroundView.h"
#include "QVLocalizedString.h"

#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/Gradient.h"
#include "appkit/KeyValueBinding.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/PopUpButton.h"
#include "appkit/StringDrawing.h"
#include "appkit/UserDefaultsController.h"
#include "foundation/AttributedString.h"
#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/Perform.h"
#include "foundation/UserDefaults.h"

#include <algorithm>
#include <cmath>

NS_DEFINE_CLASS(FWCTopbarController, 0)

namespace {

constexpr double BarHeight = 30;

QVariant wrapRule(const NS::Ref<FWCRule>& rule) { return QVariant::fromValue(std::static_pointer_cast<NS::Object>(rule)); }

NS::Ref<FWCRule> topbarDuplicateOf(const NS::Ref<FWCRule>& rule)
{
    return rule ? std::dynamic_pointer_cast<FWCRule>(rule->duplicate()) : nullptr;
}

qint64 groupingOf(const FWCRule& rule)
{
    const auto group = FWCRuleSuggestionsGroup(rule);
    return group ? group->grouping() : FWCSuggestionsGroup::GroupingBySummary;
}

QStringList destinationNames(const FWCRule& rule)
{
    const auto destination = std::dynamic_pointer_cast<FWCDestination>(rule.destination());
    return destination ? destination->names() : QStringList();
}

bool isAnyPortRange(NS::Range range) { return range.location == 0 && range.length == FWCRule::AllPortsLength; }

std::set<QString> parentDomainsOfNames(const QStringList& names)
{
    std::set<QString> domains;
    for (const QString& name : names)
        for (const QString& domain : FWCTopbarController::subDomainsFromDomainName(name))
            domains.insert(domain);
    return domains;
}

QStringList toList(const std::set<QString>& set) { return QStringList(set.begin(), set.end()); }

} // namespace

// --- creation ------------------------------------------------------------------------------------------------------

FWCTopbarController::FWCTopbarController()
{
    throw NS::Exception(NS::InternalInconsistencyException,
                        QStringLiteral("FWCTopbarController doesn't allow creation with default init message"));
}

FWCTopbarController::FWCTopbarController(const NS::Ref<NS::View>& view, FWCTopbarRulesWindow& window)
    : m_attachView(view), m_window(&window)
{
    for (int mode = ModeInvalidRules; mode <= ModeUnapprovedRules; ++mode)
        m_bars << NS::make<QVGradientBackgroundView>(NS::Rect{{0, 0}, {400, BarHeight}});

    // The suggestion bar: allow and deny buttons (tags 1 and 0), the pull-down of variants and the grouping.
    const auto suggestionBar = m_bars[ModeSuggestions - 1];
    m_allowButton = NS::make<NS::Button>(NS::Rect{{8, 4}, {70, 22}});
    m_allowButton->setTitle(QVLocalizedString(QStringLiteral("_suggestionAllowButton")));
    m_allowButton->setTag(1);
    m_denyButton = NS::make<NS::Button>(NS::Rect{{82, 4}, {70, 22}});
    m_denyButton->setTitle(QVLocalizedString(QStringLiteral("_suggestionDenyButton")));
    m_denyButton->setTag(0);
    m_morePopUp = NS::make<NS::PopUpButton>(NS::Rect{{156, 4}, {100, 22}}, true);
    m_groupingPopUp = NS::make<NS::PopUpButton>(NS::Rect{{260, 4}, {130, 22}}, false);
    auto grouping = NS::make<NS::Menu>(QString());
    const QString groupingKeys[] = {QStringLiteral("_suggestionGroupBySummary"), QStringLiteral("_suggestionGroupByProcess"),
                                    QStringLiteral("_suggestionGroupByPort"), QStringLiteral("_suggestionGroupByHost"),
                                    QStringLiteral("_suggestionGroupByDomain")};
    for (int tag = 0; tag < 5; ++tag) {
        auto item = NS::make<NS::MenuItem>(QVLocalizedString(groupingKeys[tag]), QString(), QString());
        item->setTag(tag);
        grouping->addItem(item);
    }
    m_groupByPortItem = grouping->itemAtIndex(FWCSuggestionsGroup::GroupingByProcessAndPortRange);
    m_groupByHostItem = grouping->itemAtIndex(FWCSuggestionsGroup::GroupingByProcessAndDestination);
    m_groupingPopUp->setMenu(grouping);
    m_groupingPopUp->selectItemWithTag(NS::UserDefaults::standardUserDefaults()->integerForKey(FWCSuggestionsGroupingKey));
    // Choosing a grouping stores it; the rules window follows the stored value and groups again.
    NS::bind(m_groupingPopUp, NS::SelectedTagBinding, NS::UserDefaultsController::sharedUserDefaultsController(),
             QStringLiteral("values.") + FWCSuggestionsGroupingKey);
    layOutBar(*suggestionBar, {m_allowButton, m_denyButton, m_morePopUp, m_groupingPopUp});

    // The other bars: their buttons (targets are set once the controller is shared) and the two check boxes
    // bound to the settings the rules window follows. The scope's description above the bar says what the
    // scope shows.
    const auto button = [this](const QString& title, const char* action) {
        auto b = NS::Button::buttonWithTitle(title, nullptr, QString::fromLatin1(action));
        m_actionButtons << b;
        return b;
    };
    const auto checkbox = [](const QString& title, const QString& setting) {
        auto b = NS::Button::checkboxWithTitle(title, nullptr, QString());
        NS::bind(b, NS::ValueBinding, NS::UserDefaultsController::sharedUserDefaultsController(), QStringLiteral("values.") + setting);
        return b;
    };
    m_repairButton = button(QVLocalizedString(QStringLiteral("_invalidRulesRepairButton")), "repairProcessPath:");
    layOutBar(*m_bars[ModeInvalidRules - 1], {m_repairButton, button(QVLocalizedString(QStringLiteral("_invalidRulesDeleteButton")), "delete:")});
    m_showRulesNotAssignedToProfilesCheckbox = checkbox(QVLocalizedString(QStringLiteral("_showRulesNotAssignedToProfilesCheckbox")), FWCShowRulesNotAssignedToProfilesKey);
    layOutBar(*m_bars[ModeProfile - 1], {m_showRulesNotAssignedToProfilesCheckbox});
    m_showOverridingRulesCheckbox = checkbox(QVLocalizedString(QStringLiteral("_showOverridingRulesCheckbox")), FWCShowCoveringRulesKey);
    layOutBar(*m_bars[ModeRedundantRules - 1], {m_showOverridingRulesCheckbox});
    layOutBar(*m_bars[ModeTemporaryRules - 1], {button(QVLocalizedString(QStringLiteral("_temporaryRulesMakePermanentButton")), "turnIntoPermanentRule:")});
    layOutBar(*m_bars[ModeUnapprovedRules - 1], {button(QVLocalizedString(QStringLiteral("_unapprovedRulesApproveButton")), "approve:")});
    initBackgroundViews();
}

void FWCTopbarController::layOutBar(QVGradientBackgroundView& bar, const QList<NS::Ref<NS::Control>>& controls)
{
    // Left to right, buttons as wide as their titles need, centred in the bar's height; the bar spans the
    // table and stays at its top when the window is resized.
    bar.setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMinYMargin);
    double x = 8;
    for (const auto& control : controls) {
        if (std::dynamic_pointer_cast<NS::Button>(control))
            control->sizeToFit();
        NS::Rect frame = control->frame();
        frame.origin = NS::Point{x, std::floor((BarHeight - frame.size.height) / 2)};
        control->setFrame(frame);
        bar.addSubview(control);
        x += frame.size.width + 8;
    }
}

NS::Ref<FWCTopbarController> FWCTopbarController::controllerWithToAttachView(const NS::Ref<NS::View>& view, FWCTopbarRulesWindow& window)
{
    auto controller = NS::make<FWCTopbarController>(view, window);
    for (const auto& button : {controller->m_allowButton, controller->m_denyButton}) {
        button->setTarget(controller);
        button->setAction(QStringLiteral("convertSuggestionsToRules:"));
    }
    for (const auto& button : controller->m_actionButtons)
        button->setTarget(controller);
    controller->updateButtonsEnabledState();
    return controller;
}

FWCTopbarController::~FWCTopbarController() { NS::cancelPreviousPerformRequests(this); }

void FWCTopbarController::initBackgroundViews()
{
    const auto gradient = NS::Gradient::gradientWithStartingColor(
        NS::Color::colorWithCalibratedRed(120 / 255.0, 143 / 255.0, 164 / 255.0, 1.0),
        NS::Color::colorWithCalibratedRed(133 / 255.0, 159 / 255.0, 183 / 255.0, 1.0));
    for (const auto& bar : m_bars) {
        bar->setGradient(gradient);
        bar->setGradientAngle(90);
    }
    // Titles and texts in white on the blue bars.
    for (const auto& box : {m_showRulesNotAssignedToProfilesCheckbox, m_showOverridingRulesCheckbox}) {
        if (!box)
            continue;
        box->buttonCell()->setAttributedTitle(
            NS::AttributedString(box->title(), {{NS::ForegroundColorAttributeName, NS::wrap(NS::Color::whiteColor())}}));
    }
    updateMenus();
}

// --- choosing the bar ----------------------------------------------------------------------------------------------

int FWCTopbarController::modeForFilterScope(qint64 scope, bool hasFilterProfile, bool approveRulesAutomatically)
{
    if (scope == FWCFilterScopeInvalidRules)
        return ModeInvalidRules;
    if (scope == FWCFilterScopeRedundantRules)
        return ModeRedundantRules;
    if (scope & FWCFilterScopeProfileBit)
        return hasFilterProfile ? ModeProfile : ModeNone;
    if (scope & FWCFilterScopeSuggestionBit)
        return ModeSuggestions;
    if (scope == 19)
        return ModeTemporaryRules;
    if (scope == 20)
        return approveRulesAutomatically ? ModeNone : ModeUnapprovedRules;
    return ModeNone;
}

NS::Ref<QVGradientBackgroundView> FWCTopbarController::topbarViewFromMode(int mode) const
{
    if (mode < ModeInvalidRules || mode > ModeUnapprovedRules)
        return nullptr;
    return m_bars[mode - 1];
}

void FWCTopbarController::hideCurrentTopBar()
{
    if (const auto bar = topbarViewFromMode(m_currentMode))
        bar->removeFromSuperview();
}

void FWCTopbarController::selectedFilterScopeDidChange()
{
    const int mode = modeForFilterScope(m_window->filterScope(), bool(m_window->filterProfile()),
                                        FWUserDefaults::sharedInstance()->boolForKey(FWApproveRulesAutomatically));
    if (mode != m_currentMode) {
        hideCurrentTopBar();
        const bool visibilityChange = (mode == ModeNone) != (m_currentMode == ModeNone);
        m_currentMode = mode;
        rearrangeTableViewToFitTopBar(topbarViewFromMode(mode), visibilityChange);
    }
    updateTopbarState();
}

void FWCTopbarController::rearrangeTableViewToFitTopBar(const NS::Ref<QVGradientBackgroundView>& bar, bool barVisibleChange)
{
    const auto scrollView = m_attachView.lock();
    if (!scrollView)
        return;
    NS::View* container = scrollView->superview();
    NS::Rect frame = scrollView->frame();
    const double height = bar ? bar->bounds().size.height : m_oldTopBarHeight;
    if (barVisibleChange && !bar) {
        frame.size.height += height;
    } else if (barVisibleChange) {
        frame.size.height -= height + 1;
        m_oldTopBarHeight = height + 1;
    }
    scrollView->setFrame(frame);
    if (bar && container) {
        // Right above the scroll view's shortened frame: what the container shows above the table (the
        // scope's description) stays visible.
        bar->setFrame(NS::Rect{{frame.origin.x, frame.origin.y + frame.size.height + 1}, {frame.size.width, bar->frame().size.height}});
        container->addSubview(bar, NS::WindowOrderingMode::Above, nullptr);
    }
}

// --- state ---------------------------------------------------------------------------------------------------------

void FWCTopbarController::updateTopbarStateAfterDelay()
{
    // Changes of the selection, the arranged rules and the profile within one turn are handled once.
    NS::cancelPreviousPerformRequests(this, &FWCTopbarController::updateTopbarState, QVariant());
    NS::performSelector(this, &FWCTopbarController::updateTopbarState, QVariant(), 0.0);
}

void FWCTopbarController::updateTopbarState()
{
    if (m_currentMode == ModeNone) {
        m_selection.clear();
        return;
    }
    m_selection = m_window->selectedRules();
    updateButtonsEnabledState();
    updateMenus();
}

void FWCTopbarController::updateButtonsEnabledState()
{
    bool enabled = !m_selection.isEmpty() && m_window->ruleAndProfileEditingAllowed();
    if (enabled && m_currentMode == ModeUnapprovedRules)
        enabled = std::any_of(m_selection.begin(), m_selection.end(), [](const NS::Ref<FWCRule>& r) { return !r->isApproved(); });
    if (enabled && m_currentMode == ModeTemporaryRules)
        enabled = std::any_of(m_selection.begin(), m_selection.end(), [](const NS::Ref<FWCRule>& r) { return r->lifetime() != 0; });
    m_buttonsEnabled = enabled;
    if (m_currentMode == ModeInvalidRules)
        m_repairButtonEnabled = enabled && m_window->selectionContainsInvalidRules();
    for (const auto& button : {std::static_pointer_cast<NS::Control>(m_allowButton), std::static_pointer_cast<NS::Control>(m_denyButton),
                               std::static_pointer_cast<NS::Control>(m_morePopUp)})
        button->setEnabled(m_buttonsEnabled);
    for (const auto& button : m_actionButtons)
        button->setEnabled(button == m_repairButton ? m_repairButtonEnabled : m_buttonsEnabled);
}

void FWCTopbarController::updateGroupingPopUpMenuItems()
{
    const bool portsHidden = m_window->ruleDetailLevel() == 3;
    m_groupByPortItem->setHidden(portsHidden);
    if (portsHidden && m_groupingPopUp->selectedItem() == m_groupByPortItem) {
        NS::UserDefaults::standardUserDefaults()->setInteger(FWCSuggestionsGroup::GroupingBySummary, FWCSuggestionsGroupingKey);
        m_groupingPopUp->selectItemWithTag(FWCSuggestionsGroup::GroupingBySummary);
    }
}

// --- domains -------------------------------------------------------------------------------------------------------

QStringList FWCTopbarController::subDomainsFromDomainName(const QString& name)
{
    QString host = name;
    if (host.startsWith(QLatin1String("www.")))
        host = host.mid(4);
    // Empty labels (a trailing dot, two dots in a row) name no domain.
    const QStringList labels = host.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    QStringList domains;
    if (labels.isEmpty())
        return domains;
    QString suffix = labels.last();
    for (qsizetype i = labels.size() - 2; i >= 0; --i) {
        suffix = labels[i] + QLatin1Char('.') + suffix;
        domains << suffix;
    }
    return domains;
}

QStringList FWCTopbarController::sortedDomainNamesArray(const QStringList& names)
{
    QStringList sorted = names;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        const QStringList la = a.split(QLatin1Char('.')), lb = b.split(QLatin1Char('.'));
        if (la.size() != lb.size())
            return la.size() < lb.size();
        for (qsizetype i = 0; i < la.size(); ++i)
            if (const int c = la[i].compare(lb[i]); c != 0)
                return c < 0;
        return false;
    });
    return sorted;
}

QString FWCTopbarController::portText(NS::Range range)
{
    if (range.length == 1)
        return QString::number(range.location);
    return QStringLiteral("%1 - %2").arg(range.location).arg(range.location + range.length - 1);
}

// --- the suggestion menu -------------------------------------------------------------------------------------------

void FWCTopbarController::addMenuItem(NS::Menu& menu, const QString& title, bool allow, const NS::Ref<FWCRule>& rule) const
{
    auto item = NS::make<NS::MenuItem>(title, QStringLiteral("convertSuggestionsToRules:"), QString());
    item->setTarget(std::const_pointer_cast<NS::Object>(self()));
    item->setTag(allow ? 1 : 0);
    item->setRepresentedObject(wrapRule(rule));
    menu.addItem(item);
}

NS::Ref<FWCRule> FWCTopbarController::anyConnectionRule(const NS::Ref<FWCRule>& rule) const
{
    auto any = topbarDuplicateOf(rule);
    if (!any)
        return nullptr;
    any->setDestination(FWCDestination::destinationWithType(FWCDestinationTypeAny));
    any->setPortRange(NS::Range{0, FWCRule::AllPortsLength});
    any->setProtocol(0);
    any->setViaProcessPath(QString());
    return any;
}

bool FWCTopbarController::createMenuForSingleSuggestionSelectionSpecific(NS::Menu& menu, bool allow) const
{
    const NS::Ref<FWCRule> r = m_selection.value(0);
    if (!r)
        return false;
    const QString verb = allow ? QStringLiteral("Allow") : QStringLiteral("Deny");
    const auto any = anyConnectionRule(r);
    addMenuItem(menu, QVLocalizedString(QStringLiteral("_suggestion%1AnyConnection").arg(verb)), allow, any);
    if (groupingOf(*r) != FWCSuggestionsGroup::GroupingBySummary)
        return true;
    if (!isAnyPortRange(r->portRange())) {
        auto port = topbarDuplicateOf(any);
        port->setPortRange(r->portRange());
        addMenuItem(menu, QVLocalizedString(QStringLiteral("_suggestion%1SpecificPort %@").arg(verb)).replace(QStringLiteral("%@"), portText(r->portRange())),
                    allow, port);
    }
    for (const QString& domain : sortedDomainNamesArray(toList(parentDomainsOfNames(destinationNames(*r))))) {
        auto rule = topbarDuplicateOf(r);
        rule->setDestination(FWCDestination::destinationWithDomainNames({domain}));
        addMenuItem(menu, QVLocalizedString(QStringLiteral("_suggestion%1SpecificDomain %@").arg(verb)).replace(QStringLiteral("%@"), domain),
                    allow, rule);
    }
    return true;
}

bool FWCTopbarController::createMenuForMultiSuggestionSelectionSpecific(NS::Menu& menu, bool allow) const
{
    const NS::Ref<FWCRule> r = m_selection.value(0);
    if (!r)
        return false;
    std::set<QString> common = parentDomainsOfNames(destinationNames(*r));
    bool samePorts = true;
    for (const auto& s : m_selection) {
        if (s->processPath() != r->processPath())
            return false;
        if (s->portRange().location != r->portRange().location || s->portRange().length != r->portRange().length)
            samePorts = false;
        for (const QString& name : destinationNames(*s)) {
            const QStringList parents = subDomainsFromDomainName(name);
            std::set<QString> kept;
            for (const QString& d : common)
                if (parents.contains(d))
                    kept.insert(d);
            common = std::move(kept);
        }
    }
    const QString verb = allow ? QStringLiteral("Allow") : QStringLiteral("Deny");
    addMenuItem(menu, QVLocalizedString(QStringLiteral("_suggestion%1AnyConnection").arg(verb)), allow, anyConnectionRule(r));
    if (groupingOf(*r) == FWCSuggestionsGroup::GroupingBySummary) {
        for (const QString& domain : sortedDomainNamesArray(toList(common))) {
            auto rule = topbarDuplicateOf(r);
            rule->setDestination(FWCDestination::destinationWithDomainNames({domain}));
            addMenuItem(menu, QVLocalizedString(QStringLiteral("_suggestion%1SpecificDomain %@").arg(verb)).replace(QStringLiteral("%@"), domain),
                        allow, rule);
        }
        if (samePorts) {
            auto port = topbarDuplicateOf(r);
            port->setDestination(FWCDestination::destinationWithType(FWCDestinationTypeAny));
            port->setPortRange(r->portRange());
            addMenuItem(menu, QVLocalizedString(QStringLiteral("_suggestion%1SpecificPort %@").arg(verb)).replace(QStringLiteral("%@"), portText(r->portRange())),
                        allow, port);
        }
    }
    return true;
}

void FWCTopbarController::updateMenus()
{
    if (m_currentMode != ModeSuggestions || !m_morePopUp)
        return;
    auto menu = NS::make<NS::Menu>(QString());
    auto title = NS::make<NS::MenuItem>(QVLocalizedString(QStringLiteral("_suggestionMoreButtonName")), QString(), QString());
    title->setHidden(true);
    menu->addItem(title);
    const auto build = [&](bool (FWCTopbarController::*specific)(NS::Menu&, bool) const) {
        for (const bool allow : {true, false})
            if ((this->*specific)(*menu, allow))
                menu->addItem(NS::MenuItem::separatorItem());
    };
    if (m_selection.size() == 1)
        build(&FWCTopbarController::createMenuForSingleSuggestionSelectionSpecific);
    else if (m_selection.size() > 1)
        build(&FWCTopbarController::createMenuForMultiSuggestionSelectionSpecific);
    auto customize = NS::make<NS::MenuItem>(QVLocalizedString(QStringLiteral("_suggestionCustomizeRule")), QStringLiteral("edit:"), QString());
    customize->setTarget(self());
    menu->addItem(customize);
    m_morePopUp->setMenu(menu);
}

// --- actions -------------------------------------------------------------------------------------------------------

void FWCTopbarController::convertSuggestionsToRules(const NS::ObjectRef& sender)
{
    auto keep = self();
    const auto* tagged = dynamic_cast<const NS::ValidatedUserInterfaceItem*>(sender.get());
    const qint64 action = (!tagged || tagged->tag() == 1) ? FWCRuleActionAllow : FWCRuleActionDeny;
    const QList<NS::Ref<FWCRule>> selection = m_window->selectedRules();
    QList<NS::Ref<FWCRule>> newRules, suggestionsToDelete;
    NS::Ref<FWCRule> prepared;
    if (const auto* item = dynamic_cast<const NS::MenuItem*>(sender.get()))
        prepared = std::dynamic_pointer_cast<FWCRule>(item->representedObject().value<NS::ObjectRef>());
    if (prepared) {
        newRules << prepared;
    } else {
        for (const auto& suggestion : selection)
            if (auto rule = topbarDuplicateOf(suggestion))
                newRules << rule;
        suggestionsToDelete = selection;
    }
    for (const auto& rule : newRules) {
        rule->setOrigin(4);
        rule->setAction(action);
        rule->setApproved(true);
        rule->setEnabled(true);
        rule->turnIntoPermanentRule();
        rule->setProfile(m_window->profileForNewRules());
        rule->setCreationDate(QVariant::fromValue(NS::Date::now()));
    }
    m_window->insertRules(newRules);
    m_window->approveRulesAndUnderlyingRules(selection);
    if (!suggestionsToDelete.isEmpty())
        m_window->deleteRules(suggestionsToDelete);
    m_window->handleSuggestionsConvertedToNewRules(selection, newRules);
}

void FWCTopbarController::deleteRules(const NS::ObjectRef& sender) { m_window->performRulesWindowAction(QStringLiteral("delete:"), sender); }
void FWCTopbarController::repairProcessPath(const NS::ObjectRef& sender)
{
    m_window->performRulesWindowAction(QStringLiteral("repairProcessPath:"), sender);
}
void FWCTopbarController::approve(const NS::ObjectRef& sender) { m_window->performRulesWindowAction(QStringLiteral("approve:"), sender); }
void FWCTopbarController::turnIntoPermanentRule(const NS::ObjectRef& sender)
{
    m_window->performRulesWindowAction(QStringLiteral("turnIntoPermanentRule:"), sender);
}

NS::ActionHandler FWCTopbarController::actionHandler(const QString& action)
{
    if (action == u"convertSuggestionsToRules:")
        return NS::bindAction(this, &FWCTopbarController::convertSuggestionsToRules);
    if (action == u"delete:")
        return NS::bindAction(this, &FWCTopbarController::deleteRules);
    if (action == u"repairProcessPath:")
        return NS::bindAction(this, &FWCTopbarController::repairProcessPath);
    if (action == u"approve:")
        return NS::bindAction(this, &FWCTopbarController::approve);
    if (action == u"turnIntoPermanentRule:")
        return NS::bindAction(this, &FWCTopbarController::turnIntoPermanentRule);
    if (action == u"edit:")
        return [this](const NS::ObjectRef& sender) { m_window->performRulesWindowAction(QStringLiteral("edit:"), sender); };
    return NS::ActionTarget::actionHandler(action);
}
