#pragma once
// The rules window's bottom edge and editing state: the three bars under the sidebar, the table and the info
// view (the rule count in the middle, the sidebar toggles at the sides), the enabled column shown only where
// enabling rules makes sense, the editing permissions mirrored from the shared preferences, the alert that
// refuses to move or delete protected (and, unless global editing is allowed, global) rules, and the limits
// of the info view's split view (summary above, notes below, the notes header as the divider's handle).
//
// The rules window owns one, lets it lay out the bars once its window has loaded, and calls it when the
// arranged or selected rules, the scope, the disabled-rule visibility or the sidebars change.

#include "FWCRule.h"

#include "appkit/SplitView.h"
#include "foundation/Object.h"

#include <QList>
#include <QString>
#include <functional>

namespace NS {
class Alert;
class Button;
class PopUpButton;
class TableColumn;
class TableView;
class TextField;
class UndoManager;
class View;
} // namespace NS
class QVGradientBackgroundView;

// The views the bars are fitted around (from the window's interface).
struct FWCRulesBottomBarViews {
    NS::Ref<QVGradientBackgroundView> leftBar, centerBar, rightBar;
    NS::Ref<NS::View> tableScrollView, sidebarScrollView, infoView;
    NS::Ref<NS::TextField> centerLabel;
    NS::Ref<NS::Button> leftToggleButton, rightToggleButton;
};

class FWCRulesBottomBarController : public NS::Object, public NS::SplitViewDelegate {
    NS_OBJECT(FWCRulesBottomBarController, NS::Object)
public:
    FWCRulesBottomBarController() = default;

    // --- the bars -------------------------------------------------------------------------------------------
    // Gradients and borders, the scroll views shortened by the bars' heights, the bars placed under them.
    void initBottomBars(const FWCRulesBottomBarViews& views, bool leftSidebarCollapsed, bool rightSidebarCollapsed);
    // "" with no rules; "2 of 3 rules" with more than one selected; "1 rule", "3 rules" otherwise (the
    // suggestion forms in a suggestion scope).
    static QString countLabelText(qint64 arranged, qint64 selected, bool suggestionScope);
    void updateBottomBarLabel(qint64 arranged, qint64 selected, qint64 filterScope);
    static QString leftToggleImageName(bool leftSidebarCollapsed);
    static QString rightToggleImageName(bool rightSidebarCollapsed);
    void updateBottomBarToggleButtons(bool leftSidebarCollapsed, bool rightSidebarCollapsed);

    // --- the enabled column --------------------------------------------------------------------------------
    // Wanted while disabled rules are shown outside the suggestion scopes.
    static bool enabledColumnWanted(bool disabledRulesVisible, qint64 filterScope);
    // Takes the column out of the table (keeping it) or puts it back just before "summary".
    void updateEnabledColumnVisibility(NS::TableView& table, bool disabledRulesVisible, qint64 filterScope);
    NS::Ref<NS::TableColumn> heldEnabledColumn() const { return m_enabledColumn; }

    // --- editing permissions -------------------------------------------------------------------------------
    bool ruleAndProfileEditingAllowed() const { return m_ruleAndProfileEditingAllowed; }
    // Forbidding editing empties the undo history: nothing done while it was allowed can be undone later.
    void setRuleAndProfileEditingAllowed(bool allowed);
    bool profileSwitchingAllowed() const { return m_profileSwitchingAllowed; }
    void setProfileSwitchingAllowed(bool allowed) { m_profileSwitchingAllowed = allowed; }
    // From the shared preferences; a closed permission drops the editing lock's authorization.
    void updateRuleAndProfileEditingAllowedState();
    void updateProfileSwitchingAllowedState();
    void toggleRuleAndProfileEditingAllowedState();
    // What the window gives for the permission changes: its document's undo manager, the lock's
    // authorization dropped, the enabled column updated.
    void setUndoManager(const NS::Ref<NS::UndoManager>& manager) { m_undoManager = manager; }
    void setForgetAuthorization(std::function<void()> forget) { m_forgetAuthorization = std::move(forget); }
    void setEditingAllowedDidChange(std::function<void()> changed) { m_editingAllowedDidChange = std::move(changed); }

    // --- refusals ----------------------------------------------------------------------------------------------
    // 0 set profile, 1 remove profile, 2 delete: nil when allowed, else an alert with one "OK" button.
    static NS::Ref<NS::Alert> alertForModification(qint64 modification, const QList<NS::Ref<FWCRule>>& rules);

    // --- the info view's split view ----------------------------------------------------------------------------
    void setNotesHeader(const NS::Ref<NS::View>& header, const NS::Ref<NS::PopUpButton>& menu)
    {
        m_notesHeader = header;
        m_notesMenu = menu;
    }
    std::optional<double> constrainMinCoordinate(NS::SplitView* split, double proposedMin, long dividerIndex) override;
    std::optional<double> constrainMaxCoordinate(NS::SplitView* split, double proposedMax, long dividerIndex) override;
    std::optional<bool> shouldAdjustSizeOfSubview(NS::SplitView* split, NS::View* subview) override;
    std::optional<NS::Rect> effectiveRectForDrawnRect(NS::SplitView* split, const NS::Rect& proposedEffective, const NS::Rect& drawn,
                                                      long dividerIndex) override;

private:
    FWCRulesBottomBarViews m_views;
    NS::Ref<NS::TableColumn> m_enabledColumn;
    bool m_ruleAndProfileEditingAllowed = true;
    bool m_profileSwitchingAllowed = true;
    NS::Ref<NS::UndoManager> m_undoManager;
    std::function<void()> m_forgetAuthorization, m_editingAllowedDidChange;
    NS::Weak<NS::View> m_notesHeader;
    NS::Weak<NS::PopUpButton> m_notesMenu;
};
