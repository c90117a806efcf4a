#pragma once
// The commands of the rules window (new rule, duplicate, paste, delete, enable, approve, copy as text, ...),
// the table's context menu and the validation of the window's menu and toolbar items, as logic over the
// document and the window's selection. The rules window implements FWCRuleSelection (its array controller's
// selection, its filter settings, its sheets and the inspector); tests put a recording one in its place.
//
// Every change goes through the document's model-object context: it records the change for undo and saves
// it to the daemon at the end of the event, so a command that makes or deletes many rules is one save.
//
// The window itself keeps what is only about its views: making the table first responder, the sidebars, the
// help, the profile popover, storing sort descriptors, refusing a second inspector, and the backup,
// factory-default and path-repair commands.
//
// Menu titles, alert texts and error texts are localization keys of the table "RulesWindow"; the window
// localizes them when it shows them.

#include "FWCProfile.h"
#include "FWCRule.h"

#include <QList>
#include <QString>
#include <optional>

class FWCDocument;
namespace NS {
class Error;
class Pasteboard;
class Window;
} // namespace NS

// The right that opens and closes the editing lock.
inline constexpr char FWCToggleRuleEditingEnabledRight[] = "io.quorv.FerrowallConfiguration.toggleRuleEditingEnabled";
// Asks for that right (through polkit: an administrator's password, perhaps), defining it first when the
// policy database lacks it; blocks while the user is asked. False when refused or cancelled; when nobody could
// be asked, the person is told so on `window` (FWCRightRequest.h).
bool FWCAcquireToggleRuleEditingEnabledRight(const NS::Ref<NS::Window>& window);

// An alert the window shows as a sheet with one "OK" button (a refused deletion).
struct FWCRuleAlertText {
    QString messageKey;
    QString informativeKey;
    bool operator==(const FWCRuleAlertText&) const = default;
};

// What the commands ask of the rules window.
class FWCRuleSelection {
public:
    virtual ~FWCRuleSelection() = default;
    // The selected rules in selection order (suggestions among them), the first selected row, the number
    // of arranged rules; selecting a row.
    virtual QList<NS::Ref<FWCRule>> selectedRules() const = 0;
    virtual std::optional<int> selectionIndex() const = 0;
    virtual int numberOfArrangedRules() const = 0;
    virtual void setSelectionIndex(int row) = 0;
    // Rows by groups of rules (as the table groups them): the selected rows in ascending order, the rows
    // extended to whole groups, the rows of the group holding a row; selecting rows; scrolling a row into
    // view and selecting it once more as an extension, so that it becomes the table's anchor.
    virtual QList<int> selectionIndexes() const = 0;
    virtual QList<int> rowsExtendedToWholeGroups(const QList<int>& rows) const = 0;
    virtual QList<int> groupRowsForRow(int row) const = 0;
    virtual void setSelectionIndexes(const QList<int>& rows) = 0;
    virtual void scrollRowToVisibleAndAnchor(int row) = 0;
    // Selects the rules once the current event has been handled (they are arranged by then).
    virtual void scheduleRulesForSelection(const QList<NS::Ref<FWCRule>>& rules) = 0;
    // Rules shown outside the filter (just edited) are shown no longer.
    virtual void forgetAdditionalRulesToShow(const QList<NS::Ref<FWCRule>>& rules) = 0;

    // Filter, search and sort state (tags as the window's menus number them).
    virtual int filterScope() const = 0;
    virtual void setFilterScope(int tag) = 0;
    virtual int filterStringScope() const = 0;
    virtual void setFilterStringScope(int tag) = 0;
    virtual void setFilterString(const QString& text) = 0;
    virtual NS::Ref<FWCProfile> filterProfile() const = 0; // nil outside a profile scope
    // 0 name, 1 precedence, 2 creation date; nullopt for another order.
    virtual std::optional<int> sortOrderTag() const = 0;
    virtual void setSortOrderForTag(int tag) = 0;
    virtual bool disabledRulesVisibility() const = 0;
    virtual void setDisabledRulesVisibility(bool visible) = 0;
    virtual bool isLeftSidebarCollapsed() const = 0;
    virtual bool isRightSidebarCollapsed() const = 0;

    // The lock and the profile switch (shared preferences mirrored by the window).
    virtual bool ruleAndProfileEditingAllowed() const = 0;
    virtual bool profileSwitchingAllowed() const = 0;

    // The window's answers to the person.
    virtual void beep() = 0;
    virtual void presentErrorSheet(const NS::Ref<NS::Error>& error) = 0;
    virtual void runAlertSheet(const FWCRuleAlertText& alert) = 0;
    // The inspector as a sheet: editing the rules in place, or new rules inserted into the document's
    // context when the person confirms. A second inspector while one runs beeps (the window's duty).
    // FWCRuleInspector::runForRules runs the sheet and answers false while one runs.
    virtual void runInspector(const QList<NS::Ref<FWCRule>>& rules, bool insertWhenConfirmed) = 0;
    virtual NS::Ref<NS::Pasteboard> pasteboard() const = 0; // the general pasteboard

    // The toolbar's visible search item: the toolbar is shown and the item's field becomes the first
    // responder; false when the toolbar shows no search item.
    virtual bool focusSearchField() = 0;
    // Shows the file selected in the file manager.
    virtual void revealInFileViewer(const QString& path) = 0;
    // Rules shown outside the filter are dropped and the rules arranged again.
    virtual void refreshArrangement() = 0;
    // Asks for the right to open and close the editing lock (an administrator's password, perhaps).
    virtual bool acquireEditingLockRight() = 0;
    virtual void playSound(const QString& name) = 0;
};

// One item of the table's context menu: a separator, or a title key (with an argument for "%@"), an
// action and a tag; the "Allow" and "Deny" items go to the top bar's controller.
struct FWCRuleMenuItem {
    QString titleKey;
    QString titleArgument;
    QString action;
    int tag = 0;
    bool separator = false;
    bool targetsTopBar = false;
    static FWCRuleMenuItem separatorItem()
    {
        FWCRuleMenuItem item;
        item.separator = true;
        return item;
    }
};

// A menu or toolbar item as validation adjusts it; null texts are left as they are.
struct FWCRuleItemAppearance {
    QString action;
    int tag = 0;
    std::optional<bool> stateOn;
    QString title;
    QString label;
    QString toolTip;
    QString imageName;
};

class FWCRuleCommands {
public:
    FWCRuleCommands(FWCDocument& document, FWCRuleSelection& window);

    // Filter scope tags: suggestion scopes have bit 0x20, the invalid and redundant rules scopes bit 0x40.
    static constexpr int SuggestionScopeBit = 0x20;
    static constexpr int ProblemScopeBit = 0x40;
    static constexpr int AllRulesScope = 17;
    static bool isSuggestionScope(qint64 scope) { return (scope & SuggestionScopeBit) != 0; }
    // Whether the user may change rules that are not theirs alone ("AllowGlobalEditing").
    static bool globalEditingAllowed();

    // --- selection queries ------------------------------------------------------------------------------
    QList<NS::Ref<FWCRule>> editableSelectedRules() const; // empty: none
    QString selectedProcessName() const;                   // null when the rules differ or none selected
    QString selectedProcessPath() const;                   // a simulator name as its application's path
    QString selectedProcessPathForCreatingNewRule() const; // as stored
    bool isSingleProcessPathSelected() const;
    bool selectedRulesReferToSameProcessPath() const;
    bool selectedRulesContainSuggestions() const;
    bool selectionContainsCustomHelpText() const;
    bool selectionContainsUnapprovedRules() const;
    bool selectionContainsProtectedRules() const;
    bool selectionContainsEnabledProtectedRules() const;
    bool selectionContainsTemporaryRules(bool temporary) const;
    bool selectionContainsInvalidRules() const;
    bool selectionContainsInvalidRulesOnly() const;
    bool selectionContainsGlobalRules(bool global) const;
    bool selectionContainsEnabledRulesRespectingGlobalEditing(bool enabled) const;
    bool selectionContainsRulesWithProfile() const;
    // Whether the rules may be deleted; a refusal while editing is allowed comes with its alert.
    bool canDeleteRules(const QList<NS::Ref<FWCRule>>& rules, std::optional<FWCRuleAlertText>* alert) const;
    // The refusal alert of a modification (0 set profile, 1 remove profile, 2 delete); nullopt: allowed.
    static std::optional<FWCRuleAlertText> alertForModification(qint64 modification, const QList<NS::Ref<FWCRule>>& rules);

    // --- operations ---------------------------------------------------------------------------------------
    static void approveRulesAndUnderlyingRules(const QList<NS::Ref<FWCRule>>& rules);
    void newRuleForProcessPath(const QString& path);
    void enableSelectedRules(bool on);
    NS::Ref<NS::Error> disableProtectedRuleError() const;
    // Deletes the rules from the document's context as one step; a row stays selected where rules remain.
    void deleteRulesFromDocument(const QList<NS::Ref<FWCRule>>& rules);

    // --- commands (the sender's tag where it matters) ---------------------------------------------------
    void enable() { enableSelectedRules(true); }
    void disable() { enableSelectedRules(false); }
    void approve();
    void edit(bool commandDoubleClick = false);
    void newRule(bool fromToolbarWithOption = false);
    void newRuleForSelection();
    void duplicate();
    void deleteRules() { cutOrDeleteSelectedRules(false); }
    void cut() { cutOrDeleteSelectedRules(true); }
    void copy();
    void paste() { pasteFromPasteboard(false); }
    void pasteToSelection() { pasteFromPasteboard(true); }
    void turnIntoPermanentRule();
    void turnIntoGlobalRule();
    void restoreHelpText();
    void copyProcessPath();
    void focusOnRulesAffectingSelection();
    void takeSortOrderFrom(int tag) { m_window.setSortOrderForTag(tag); }
    void takeFilterScopeFrom(int tag) { m_window.setFilterScope(tag); }
    void changeFilterStringScope(int tag) { m_window.setFilterStringScope(tag); }
    void toggleDisabledRulesVisibility() { m_window.setDisabledRulesVisibility(!m_window.disabledRulesVisibility()); }
    // Moving by groups: the selection grown to whole groups, shrunk to its first row, or moved (or, when
    // extending, grown) to the previous or next group; at either end the selection stays.
    void selectGroups();
    void moveLeft() { selectGroups(); }
    void moveRight();
    void selectPreviousGroup(bool extendSelection);
    void selectNextGroup(bool extendSelection);
    void showInFinder();
    bool searchRules(); // false (and a beep) without a search field
    void searchAllRules();
    void refresh() { m_window.refreshArrangement(); }
    // The editing lock: asks for the right once while the lock stays open, then flips the shared preference
    // AllowRuleAndProfileEditing and plays the lock's sound.
    void toggleRuleEditingEnabled();
    // The window drops the grant when the lock closes or profile switching is turned off.
    void forgetEditingLockAuthorization() { m_authorized = false; }
    bool isEditingLockAuthorized() const { return m_authorized; }
    // A program handed to the app from outside: an iOS simulator application becomes its simulator name.
    void newRuleForExternallySuppliedProcessPath(const QString& path);

    // The error hooks: the bare error of the enabled checkbox becomes the three-option error of the
    // selection; recovery option 0 disables all, 2 the unprotected ones, 1 nothing.
    NS::Ref<NS::Error> willPresentError(const NS::Ref<NS::Error>& error) const;
    bool attemptRecoveryFromError(const NS::Ref<NS::Error>& error, int optionIndex);

    // --- the context menu and item validation -------------------------------------------------------------
    QList<FWCRuleMenuItem> contextMenuItems() const; // empty when nothing is selected: the proposed menu
    bool validateUserInterfaceItem(const QString& action) const;
    bool validateMenuItem(FWCRuleItemAppearance& item) const;
    bool validateToolbarItem(FWCRuleItemAppearance& item) const;

private:
    bool editingAllowed() const { return m_window.ruleAndProfileEditingAllowed(); }
    void enableRules(bool on, bool unprotectedOnly);
    void cutOrDeleteSelectedRules(bool cut);
    void pasteFromPasteboard(bool adjustToSelectedProcess);

    FWCDocument& m_document;
    FWCRuleSelection& m_window;
    bool m_authorized = false;
};
