#include "FWCRulesBottomBarController.h"
#include "FWCWindowTexts.h"

#include "FWCRuleCommands.h"

#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVGradientBackgroundView.h"
#include "QVLocalizedString.h"

#include "appkit/Alert.h"
#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/Gradient.h"
#include "appkit/Image.h"
#include "appkit/PopUpButton.h"
#include "appkit/TableColumn.h"
#include "appkit/TableView.h"
#include "appkit/TextField.h"
#include "foundation/UndoManager.h"

NS_DEFINE_CLASS(FWCRulesBottomBarController, 0)

namespace {


constexpr double SummaryPaneMinimum = 100; // the summary, above the divider
constexpr double NotesPaneMinimumSpace = 110; // the notes, below it

} // namespace

// --- the bars ------------------------------------------------------------------------------------------------------

void FWCRulesBottomBarController::initBottomBars(const FWCRulesBottomBarViews& views, bool leftSidebarCollapsed,
                                                 bool rightSidebarCollapsed)
{
    m_views = views;
    const auto gradient = NS::Gradient::gradientWithStartingColor(NS::Color::colorWithCalibratedWhite(0.74, 1.0),
                                                                  NS::Color::colorWithCalibratedWhite(0.92, 1.0));
    for (const auto& bar : {views.leftBar, views.centerBar, views.rightBar}) {
        if (!bar)
            continue;
        bar->setGradient(gradient);
        bar->setGradientAngle(90);
        bar->setBorderColor(NS::Color::colorWithCalibratedWhite(0.65, 1.0));
        bar->setTopBorderWidth(1);
        bar->setMouseCanMoveWindow(true);
    }
    // The table's scroll view gives the middle bar its height at the bottom.
    if (views.centerBar && views.tableScrollView) {
        NS::Rect frame = views.tableScrollView->frame();
        const double h = views.centerBar->frame().size.height;
        frame.origin.y += h;
        frame.size.height -= h;
        views.tableScrollView->setFrame(frame);
        views.centerBar->setFrame(NS::Rect{{0, 0}, {frame.size.width, h}});
        if (NS::View* container = views.tableScrollView->superview())
            container->addSubview(views.centerBar);
    }
    // The sidebar and the info view are fitted above their bars.
    for (const auto& [view, bar] : {std::pair{views.sidebarScrollView, views.leftBar}, std::pair{views.infoView, views.rightBar}}) {
        if (!view || !bar)
            continue;
        NS::View* container = view->superview();
        if (!container)
            continue;
        const NS::Rect bounds = container->bounds();
        const double h = bar->frame().size.height;
        view->setFrame(NS::Rect{{bounds.origin.x, bounds.origin.y + h}, {bounds.size.width, bounds.size.height - h}});
        bar->setFrame(NS::Rect{{0, 0}, {bounds.size.width, h}});
        container->addSubview(bar);
    }
    updateBottomBarToggleButtons(leftSidebarCollapsed, rightSidebarCollapsed);
}

QString FWCRulesBottomBarController::countLabelText(qint64 arranged, qint64 selected, bool suggestionScope)
{
    if (arranged == 0)
        return QString();
    const QString noun = suggestionScope ? QStringLiteral("suggestion") : QStringLiteral("rule");
    if (selected > 1)
        return FWCRulesWindowText(QStringLiteral("%ld of %ld %1s").arg(noun))
            .replace(QStringLiteral("%ld of %ld"), QStringLiteral("%1 of %2").arg(selected).arg(arranged));
    const QString key = arranged == 1 ? QStringLiteral("%ld %1").arg(noun) : QStringLiteral("%ld %1s").arg(noun);
    return FWCRulesWindowText(key).replace(QStringLiteral("%ld"), QString::number(arranged));
}

void FWCRulesBottomBarController::updateBottomBarLabel(qint64 arranged, qint64 selected, qint64 filterScope)
{
    if (m_views.centerLabel)
        m_views.centerLabel->setStringValue(countLabelText(arranged, selected, FWCRuleCommands::isSuggestionScope(filterScope)));
}

QString FWCRulesBottomBarController::leftToggleImageName(bool leftSidebarCollapsed)
{
    return leftSidebarCollapsed ? QStringLiteral("ToggleRightSidebar") : QStringLiteral("ToggleLeftSidebar");
}

QString FWCRulesBottomBarController::rightToggleImageName(bool rightSidebarCollapsed)
{
    return rightSidebarCollapsed ? QStringLiteral("ToggleLeftSidebar") : QStringLiteral("ToggleRightSidebar");
}

void FWCRulesBottomBarController::updateBottomBarToggleButtons(bool leftSidebarCollapsed, bool rightSidebarCollapsed)
{
    if (m_views.leftToggleButton)
        m_views.leftToggleButton->setImage(NS::Image::imageNamed(leftToggleImageName(leftSidebarCollapsed)));
    if (m_views.rightToggleButton)
        m_views.rightToggleButton->setImage(NS::Image::imageNamed(rightToggleImageName(rightSidebarCollapsed)));
}

// --- the enabled column --------------------------------------------------------------------------------------------

bool FWCRulesBottomBarController::enabledColumnWanted(bool disabledRulesVisible, qint64 filterScope)
{
    return disabledRulesVisible && !FWCRuleCommands::isSuggestionScope(filterScope);
}

void FWCRulesBottomBarController::updateEnabledColumnVisibility(NS::TableView& table, bool disabledRulesVisible, qint64 filterScope)
{
    const bool wanted = enabledColumnWanted(disabledRulesVisible, filterScope);
    if (wanted && m_enabledColumn) {
        table.addTableColumn(m_enabledColumn);
        const long summary = table.columnWithIdentifier(QStringLiteral("summary"));
        const long added = table.columnWithIdentifier(m_enabledColumn->identifier());
        if (summary >= 0 && added >= 0 && added != summary)
            table.moveColumn(added, summary < added ? summary : summary - 1);
        m_enabledColumn.reset();
        table.sizeToFit();
    } else if (!wanted && !m_enabledColumn) {
        if (auto column = table.tableColumnWithIdentifier(QStringLiteral("enabled"))) {
            m_enabledColumn = column;
            table.removeTableColumn(column);
            table.sizeToFit();
        }
    }
}

// --- editing permissions -------------------------------------------------------------------------------------------

void FWCRulesBottomBarController::setRuleAndProfileEditingAllowed(bool allowed)
{
    m_ruleAndProfileEditingAllowed = allowed;
    if (m_editingAllowedDidChange)
        m_editingAllowedDidChange();
    if (!allowed && m_undoManager)
        m_undoManager->removeAllActions();
}

void FWCRulesBottomBarController::updateRuleAndProfileEditingAllowedState()
{
    const bool allowed = FWUserDefaults::sharedInstance()->boolForKey(FWAllowRuleAndProfileEditing);
    setRuleAndProfileEditingAllowed(allowed);
    if (!allowed && m_forgetAuthorization)
        m_forgetAuthorization();
}

void FWCRulesBottomBarController::updateProfileSwitchingAllowedState()
{
    const bool allowed = FWUserDefaults::sharedInstance()->boolForKey(QStringLiteral("AllowProfileSwitching"));
    setProfileSwitchingAllowed(allowed);
    if (!allowed && m_forgetAuthorization)
        m_forgetAuthorization();
}

void FWCRulesBottomBarController::toggleRuleAndProfileEditingAllowedState()
{
    // The change comes back through the observation of the preference.
    FWUserDefaults::sharedInstance()->setBool(!m_ruleAndProfileEditingAllowed, FWAllowRuleAndProfileEditing);
}

// --- refusals ------------------------------------------------------------------------------------------------------

NS::Ref<NS::Alert> FWCRulesBottomBarController::alertForModification(qint64 modification, const QList<NS::Ref<FWCRule>>& rules)
{
    const auto text = FWCRuleCommands::alertForModification(modification, rules);
    if (!text)
        return nullptr;
    auto alert = NS::make<NS::Alert>();
    alert->setMessageText(FWCRulesWindowText(text->messageKey));
    alert->setInformativeText(FWCRulesWindowText(text->informativeKey));
    alert->addButtonWithTitle(FWCRulesWindowText(QStringLiteral("OK")));
    return alert;
}

// --- the info view's split view ------------------------------------------------------------------------------------

std::optional<double> FWCRulesBottomBarController::constrainMinCoordinate(NS::SplitView* split, double proposedMin, long dividerIndex)
{
    (void)split;
    if (dividerIndex != 0)
        return proposedMin;
    return SummaryPaneMinimum;
}

std::optional<double> FWCRulesBottomBarController::constrainMaxCoordinate(NS::SplitView* split, double proposedMax, long dividerIndex)
{
    if (dividerIndex != 0 || !split)
        return proposedMax;
    return split->bounds().size.height - NotesPaneMinimumSpace;
}

std::optional<bool> FWCRulesBottomBarController::shouldAdjustSizeOfSubview(NS::SplitView* split, NS::View* subview)
{
    if (!split || split->subviews().size() < 2)
        return std::nullopt;
    NS::View* first = split->subviews()[0].get();
    NS::View* second = split->subviews()[1].get();
    if (subview != first && subview != second)
        return std::nullopt;
    // The notes keep their minimum while the summary can still give up room; otherwise the notes take the change.
    const bool firstTakesChange = first->frame().size.height > SummaryPaneMinimum && second->frame().size.height < NotesPaneMinimumSpace;
    return firstTakesChange ? subview == first : subview == second;
}

std::optional<NS::Rect> FWCRulesBottomBarController::effectiveRectForDrawnRect(NS::SplitView* split, const NS::Rect& proposedEffective,
                                                                             const NS::Rect& drawn, long dividerIndex)
{
    (void)split, (void)drawn;
    const auto header = m_notesHeader.lock();
    const auto menu = m_notesMenu.lock();
    if (dividerIndex != 0 || !header || !menu)
        return proposedEffective;
    // The notes header is the divider's handle, except over its menu.
    return NS::Rect{proposedEffective.origin, {menu->frame().origin.x, header->bounds().size.height}};
}
