#pragma once
// The bar above the rules table for some filter scopes: invalid rules (repair or delete), a profile (show
// rules not assigned to profiles), redundant rules, suggestions (turn them into rules, with a menu of
// narrower and broader variants and a grouping choice), temporary rules (make them permanent) and
// unapproved rules (approve them). The controller picks the bar from the scope, makes room for it above the
// table's scroll view, keeps its buttons' enabled state in step with the selection, builds the suggestion
// menu, and turns suggestions into rules; the other buttons' actions go to the rules window. The bar sits
// right above the shortened scroll view, so what its container shows above the table (the scope's
// description) stays visible. The two check boxes and the grouping pop-up are bound to the settings
// "ShowRulesNotAssignedToProfiles", "ShowCoveringRules" and "SuggestionsGrouping", which the rules window
// follows.
//
// Modes (the bar shown): 0 none, 1 invalid rules (scope 65), 2 a profile (bit 0x80 while the window has a
// filter profile), 3 redundant rules (66), 4 suggestions (bit 0x20), 5 temporary rules (19), 6 unapproved
// rules (20, only while rules are not approved automatically).
//
// The rules window tells the controller about its changes: selectedFilterScopeDidChange on a scope change,
// updateTopbarStateAfterDelay when the selection, the arranged rules or the filter profile change,
// updateButtonsEnabledState when editing is allowed or forbidden, updateGroupingPopUpMenuItems when the rule
// detail level changes. Menu titles are keys of the default table ("Localizable").

#include "FWCProfile.h"
#include "FWCRule.h"

#include "appkit/Responder.h"
#include "foundation/Object.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <set>

namespace NS {
class Button;
class Control;
class Menu;
class MenuItem;
class PopUpButton;
class View;
} // namespace NS
class QVGradientBackgroundView;

// What the bar asks of the rules window.
class FWCTopbarRulesWindow {
public:
    virtual ~FWCTopbarRulesWindow() = default;
    virtual qint64 filterScope() const = 0;
    virtual NS::Ref<FWCProfile> filterProfile() const = 0;
    virtual QList<NS::Ref<FWCRule>> selectedRules() const = 0;
    virtual qint64 ruleDetailLevel() const = 0;
    virtual bool ruleAndProfileEditingAllowed() const = 0;
    virtual bool selectionContainsInvalidRules() const = 0;
    virtual NS::Ref<FWCProfile> profileForNewRules() const = 0;
    // Into and out of the document's object context.
    virtual void insertRules(const QList<NS::Ref<FWCRule>>& rules) = 0;
    virtual void deleteRules(const QList<NS::Ref<FWCRule>>& rules) = 0;
    virtual void approveRulesAndUnderlyingRules(const QList<NS::Ref<FWCRule>>& rules) = 0;
    virtual void handleSuggestionsConvertedToNewRules(const QList<NS::Ref<FWCRule>>& suggestions,
                                                      const QList<NS::Ref<FWCRule>>& newRules) = 0;
    // The window's own actions: "delete:", "repairProcessPath:", "approve:", "turnIntoPermanentRule:", "edit:".
    virtual void performRulesWindowAction(const QString& action, const NS::ObjectRef& sender) = 0;
};

class FWCTopbarController : public NS::Object, public NS::ActionTarget {
    NS_OBJECT(FWCTopbarController, NS::Object)
public:
    enum Mode : int {
        ModeNone = 0,
        ModeInvalidRules = 1,
        ModeProfile = 2,
        ModeRedundantRules = 3,
        ModeSuggestions = 4,
        ModeTemporaryRules = 5,
        ModeUnapprovedRules = 6,
    };

    // The only way to make one: above `view` (the table's scroll view), for the rules window (not owned).
    static NS::Ref<FWCTopbarController> controllerWithToAttachView(const NS::Ref<NS::View>& view, FWCTopbarRulesWindow& window);
    // Raises NSInternalInconsistencyException: the controller needs its view and window.
    FWCTopbarController();
    FWCTopbarController(const NS::Ref<NS::View>& view, FWCTopbarRulesWindow& window);
    ~FWCTopbarController() override;

    static int modeForFilterScope(qint64 scope, bool hasFilterProfile, bool approveRulesAutomatically);

    int currentMode() const { return m_currentMode; }
    NS::Ref<QVGradientBackgroundView> topbarViewFromMode(int mode) const; // nil for mode 0
    QList<NS::Ref<FWCRule>> selection() const { return m_selection; }
    double oldTopBarHeight() const { return m_oldTopBarHeight; }
    bool buttonsEnabled() const { return m_buttonsEnabled; }
    bool repairButtonEnabled() const { return m_repairButtonEnabled; }
    NS::Ref<NS::PopUpButton> suggestionTopbarMorePopUp() const { return m_morePopUp; }
    NS::Ref<NS::PopUpButton> suggestionTopbarGroupingPopUp() const { return m_groupingPopUp; }
    NS::Ref<NS::MenuItem> groupByPortMenuItem() const { return m_groupByPortItem; }
    NS::Ref<NS::Button> allowButton() const { return m_allowButton; }
    NS::Ref<NS::Button> showRulesNotAssignedToProfilesCheckbox() const { return m_showRulesNotAssignedToProfilesCheckbox; }
    NS::Ref<NS::Button> showOverridingRulesCheckbox() const { return m_showOverridingRulesCheckbox; }
    NS::Ref<NS::Button> denyButton() const { return m_denyButton; }

    // --- what the rules window calls --------------------------------------------------------------------
    void selectedFilterScopeDidChange();
    void updateTopbarStateAfterDelay();
    void updateTopbarState();
    void updateButtonsEnabledState();
    void updateGroupingPopUpMenuItems();

    // --- the suggestion menu ----------------------------------------------------------------------------
    // The parent domains of a host name: every suffix of two or more labels, after a leading "www.".
    static QStringList subDomainsFromDomainName(const QString& name);
    // Fewer labels first, then label by label.
    static QStringList sortedDomainNamesArray(const QStringList& names);
    // "443", or "5000 - 5010".
    static QString portText(NS::Range range);
    void updateMenus();
    bool createMenuForSingleSuggestionSelectionSpecific(NS::Menu& menu, bool allow) const;
    bool createMenuForMultiSuggestionSelectionSpecific(NS::Menu& menu, bool allow) const;

    // --- actions ------------------------------------------------------------------------------------------
    // A menu item's prepared rule, or every selected suggestion (which are then deleted); allow for tag 1 or
    // a sender without a tag, deny otherwise.
    void convertSuggestionsToRules(const NS::ObjectRef& sender);
    void deleteRules(const NS::ObjectRef& sender);
    void repairProcessPath(const NS::ObjectRef& sender);
    void approve(const NS::ObjectRef& sender);
    void turnIntoPermanentRule(const NS::ObjectRef& sender);
    // The actions above; "edit:" (the menu's customize item) goes to the rules window.
    NS::ActionHandler actionHandler(const QString& action) override;

private:
    void initBackgroundViews();
    void layOutBar(QVGradientBackgroundView& bar, const QList<NS::Ref<NS::Control>>& controls);
    void hideCurrentTopBar();
    void rearrangeTableViewToFitTopBar(const NS::Ref<QVGradientBackgroundView>& bar, bool barVisibleChange);
    void addMenuItem(NS::Menu& menu, const QString& title, bool allow, const NS::Ref<FWCRule>& rule) const;
    NS::Ref<FWCRule> anyConnectionRule(const NS::Ref<FWCRule>& rule) const;

    NS::Weak<NS::View> m_attachView;
    FWCTopbarRulesWindow* m_window = nullptr;
    QList<NS::Ref<FWCRule>> m_selection;
    int m_currentMode = ModeNone;
    double m_oldTopBarHeight = 0;
    bool m_buttonsEnabled = false;
    bool m_repairButtonEnabled = false;
    QList<NS::Ref<QVGradientBackgroundView>> m_bars; // in mode order, 1 to 6
    NS::Ref<NS::PopUpButton> m_morePopUp, m_groupingPopUp;
    NS::Ref<NS::MenuItem> m_groupByPortItem, m_groupByHostItem;
    NS::Ref<NS::Button> m_allowButton, m_denyButton;
    // The buttons of the invalid, temporary and unapproved rules' bars (the repair button among them).
    QList<NS::Ref<NS::Button>> m_actionButtons;
    NS::Ref<NS::Button> m_repairButton;
    NS::Ref<NS::Button> m_showRulesNotAssignedToProfilesCheckbox, m_showOverridingRulesCheckbox;
};
