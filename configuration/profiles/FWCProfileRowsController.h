#pragma once
// The profile rows of the rules window's sidebar and what they do: one row for the rules that belong to no
// profile (in effect in every profile) followed by one row per profile, sorted by title; activating,
// creating, renaming and deleting profiles; the rows' context menu, delete keys and double click; rules and
// network triggers dropped onto a row; the look of a row's popover button.
//
// The sidebar owns the outline and its nodes; it shows rows() and calls in here. What this controller needs
// of the window (the lock and switch states, the scope, sheets, in-place editing, the popover) it asks
// through FWCProfileRowsHost.
//
// Deleting a profile that still holds rules or that networks switch to asks first (FWCDeleteProfileAlert).
// Rules the person keeps lose their profile and become disabled and unapproved, so they stay out of effect
// until the person looks at them (the window then shows the unapproved rules). Changes refused for protected
// rules, or for all users' rules while global editing is off, are reported and change nothing.

#include "FWCDocument.h"
#include "FWCNetworkTrigger.h"
#include "FWCPasteboardTypes.h"
#include "FWCProfile.h"
#include "FWCRule.h"
#include "FWCRuleCommands.h"

#include <QList>
#include <QString>
#include <functional>

namespace NS {
class Event;
class Pasteboard;
class Window;
} // namespace NS

// One row of the profiles group; the first has no profile. A row is kept while its profile stays registered.
class FWCProfileRow : public NS::Object {
    NS_OBJECT(FWCProfileRow, NS::Object)
public:
    static constexpr int Tag = 129;
    using NameChecker = std::function<bool(const QString& name)>;

    NS::Ref<FWCProfile> profile() const { return m_profile; }
    bool isAllProfilesRow() const { return !m_profile; }
    int tag() const { return Tag; }
    QString title() const { return m_title; }
    QString imageName() const { return m_image; }
    QString highlightedImageName() const { return m_highlightedImage; }
    // The in-place rename: NO when another registered profile already has exactly this name.
    bool acceptsName(const QString& name) const { return !m_checker || m_checker(name); }

private:
    friend class FWCProfileRowsController;
    NS::Ref<FWCProfile> m_profile;
    QString m_title, m_image, m_highlightedImage;
    NameChecker m_checker;
};

// What the controller asks of the rules window.
class FWCProfileRowsHost {
public:
    virtual ~FWCProfileRowsHost() = default;
    virtual bool ruleAndProfileEditingAllowed() const = 0;
    virtual bool profileSwitchingAllowed() const = 0;
    virtual bool automaticProfileSwitchingEnabled() const = 0;
    virtual void setFilterScope(int tag) = 0;
    // Shows the refusal as a sheet on the window, with no completion action.
    virtual void showAlert(const FWCRuleAlertText& alert) = 0;
    // The window the delete-profile sheet attaches to.
    virtual NS::Ref<NS::Window> sheetWindow() const = 0;
    // The rows changed: the sidebar shows them (keeping its selection).
    virtual void profileRowsDidChange() = 0;
    // Selects the row and edits its title in place.
    virtual void editTitleOfProfileRow(const NS::Ref<FWCProfileRow>& row) = 0;
    virtual bool isProfilePopoverOpen() const = 0;
    virtual void closeProfilePopover() = 0;
};

// One item of a row's context menu (title keys of the table "RulesWindow"; every item targets the window and
// carries the row's profile).
struct FWCProfileMenuItem {
    QString titleKey;
    QString action;
    NS::Ref<FWCProfile> representedObject;
    bool separator = false;
};

// The look of a row's popover button.
struct FWCProfileRowButtonLook {
    bool permanent = false; // shown without the mouse over it
    QString image;          // empty: none
    QString mouseOverImage; // empty: none
    QString pressedImage = QStringLiteral("Sidebar_RoundNextButtonPressed");
    QString action = QStringLiteral("showPopoverForProfileAction:");
    bool operator==(const FWCProfileRowButtonLook&) const = default;
};

class FWCProfileRowsController : public NS::Object {
    NS_OBJECT(FWCProfileRowsController, NS::Object)
public:
    static constexpr int UnapprovedRulesScope = 20;
    static constexpr int ProfileScopeBit = 0x80;
    static constexpr std::uint64_t OptionKeyMask = 0x80000;

    FWCProfileRowsController(FWCDocument& document, FWCProfileRowsHost& host);

    // --- rows ------------------------------------------------------------------------------------------------
    const QList<NS::Ref<FWCProfileRow>>& rows() const { return m_rows; }
    // Rebuilds the rows from the registered profiles and the active profile; rows of profiles still
    // registered are kept.
    void updateProfilesList();
    NS::Ref<FWCProfileRow> rowForProfile(const NS::Ref<FWCProfile>& profile) const; // nil: the all-profiles row

    // --- queries -----------------------------------------------------------------------------------------
    QList<NS::Ref<FWCProfile>> allProfiles() const;
    QList<NS::Ref<FWCNetworkTrigger>> allNetworkTriggers() const;
    // The triggers whose behaviour switches to this very profile.
    QList<NS::Ref<FWCNetworkTrigger>> networkTriggersForProfile(const NS::Ref<FWCProfile>& profile) const;
    // The profile new rules get: the filter profile; none on the all-profiles row (a profile scope without a
    // filter profile); otherwise the active profile.
    NS::Ref<FWCProfile> profileForNewRules(const NS::Ref<FWCProfile>& filterProfile, int scope) const;

    // --- operations --------------------------------------------------------------------------------------
    void toggleActiveProfile(const NS::Ref<FWCProfile>& profile);
    QString untitledProfileName() const;
    // Creates and inserts a profile, rebuilds the rows and, 0.1 s later, starts renaming it.
    NS::Ref<FWCProfile> createNewProfile();
    void renameProfile(const NS::Ref<FWCProfile>& profile);
    void deleteProfile(const NS::Ref<FWCProfile>& profile);

    // --- the outline's questions about profile rows ------------------------------------------------------
    // The sidebar passes nil for rows that are not profile rows, and selects the clicked row (only it)
    // before it shows a menu.
    QList<FWCProfileMenuItem> menuItemsForRow(const NS::Ref<FWCProfileRow>& row) const; // empty: no menu
    bool consumesKeyDown(const NS::Event& event, const NS::Ref<FWCProfileRow>& lastSelectedRow);
    bool shouldBecomeFirstResponderOnClick(const NS::Ref<FWCProfileRow>& row) const;
    void doubleClick(const NS::Ref<FWCProfileRow>& row);
    // A drop onto the row (child index -1 on a non-group row): copy with Option, else move; none otherwise.
    unsigned validateDrop(const NS::Ref<FWCProfileRow>& row, long childIndex, std::uint64_t modifierFlags) const;
    bool acceptDrop(const NS::Ref<FWCProfileRow>& row, NS::Pasteboard& pasteboard, std::uint64_t modifierFlags);

    FWCProfileRowButtonLook popoverButtonLook(const NS::Ref<FWCProfileRow>& row, bool highlighted,
                                              const NS::Ref<FWCProfileRow>& popoverRow) const;

private:
    QList<NS::Ref<FWCRule>> ownRulesInProfile(const NS::Ref<FWCProfile>& profile) const;
    void finishDeletingProfile(const NS::Ref<FWCProfile>& profile, const QList<NS::Ref<FWCRule>>& ownRules,
                               const QList<NS::Ref<FWCRule>>& otherRules,
                               const QList<NS::Ref<FWCNetworkTrigger>>& triggers, bool deleteOwn, bool deleteOther);
    void showAlertOnNextTurn(const FWCRuleAlertText& alert);
    bool acceptRuleDrop(const NS::Ref<FWCProfile>& profile, const QByteArray& data, bool copy);

    FWCDocument& m_document;
    FWCProfileRowsHost& m_host;
    QList<NS::Ref<FWCProfileRow>> m_rows;
};
