#pragma once
// The two alert sheets of the rules window that ask before destructive profile and configuration changes.
//
// FWCDeleteProfileAlert asks before a profile is deleted that still holds rules or that network triggers
// switch to. Its checkboxes (shown only for the kinds of rules the profile holds) choose whether the current
// user's rules and other users' rules go with the profile. The answer is (cancelled, delete own rules,
// delete other users' rules); a hidden checkbox always answers NO.
//
// FWCRestoreFactoryDefaultsAlert asks before the configuration is reset to the factory defaults; its
// checkboxes choose what is preserved. The answer is (cancelled, authorized, reset options): the options are
// the bits of the daemon's reset (1 own rules, 2 other users' rules, 4 profiles, 8 network triggers). A reset
// beyond the user's own rules needs the administrator right "restoreFactoryDefaults"; the caller resets only
// when the sheet was not cancelled and the reset is authorized.
//
// The checkboxes are built here (their titles come from the sheets' strings tables); texts are keys of the
// tables "DeleteProfileSheetAcessoryView" and "RestoreFactoryDefaultsSheetAccessoryView".

#include "appkit/Alert.h"

#include <functional>

class FWCDeleteProfileAlert : public NS::Alert {
    NS_OBJECT(FWCDeleteProfileAlert, NS::Alert)
public:
    using CompletionHandler = std::function<void(bool cancelled, bool deleteOwnedRules, bool deleteUnownedRules)>;

    FWCDeleteProfileAlert();
    static NS::Ref<FWCDeleteProfileAlert> deleteProfileAlert();

    NS::Ref<NS::View> checkboxesContainer() const { return m_container; }
    NS::Ref<NS::Button> deleteOwnedRulesCheckbox() const { return m_owned; }
    NS::Ref<NS::Button> deleteUnownedRulesCheckbox() const { return m_unowned; }

    // Kept as the visibility of the matching checkbox.
    bool containsOwnedRules() const;
    void setContainsOwnedRules(bool on);
    bool containsUnownedRules() const;
    void setContainsUnownedRules(bool on);
    bool hasAssociatedNetworkTriggers() const { return m_hasTriggers; }
    void setHasAssociatedNetworkTriggers(bool on) { m_hasTriggers = on; }

    // Sets up texts, buttons and the accessory view, then shows the sheet on the window.
    void beginSheetModalForWindow(const NS::Ref<NS::Window>& window, CompletionHandler handler);
    // The accessory view takes the frames of the visible checkboxes (zero with none).
    void updateFrame();

private:
    NS::Ref<NS::View> m_container;
    NS::Ref<NS::Button> m_owned, m_unowned;
    NS::Rect m_ownedFrame, m_unownedFrame;
    bool m_hasTriggers = false;
};

class FWCRestoreFactoryDefaultsAlert : public NS::Alert {
    NS_OBJECT(FWCRestoreFactoryDefaultsAlert, NS::Alert)
public:
    static constexpr unsigned ResetOwnRules = 1, ResetOtherUsersRules = 2, ResetProfiles = 4, ResetNetworkTriggers = 8;
    using CompletionHandler = std::function<void(bool cancelled, bool authorized, unsigned options)>;

    FWCRestoreFactoryDefaultsAlert();
    static NS::Ref<FWCRestoreFactoryDefaultsAlert> restoreFactoryDefaultsAlert();

    NS::Ref<NS::View> checkboxesContainer() const { return m_container; }
    NS::Ref<NS::Button> preserveOtherUsersRulesCheckbox() const { return m_otherUsers; }
    NS::Ref<NS::Button> preserveProfilesCheckbox() const { return m_profiles; }
    NS::Ref<NS::Button> preserveNetworksTriggersCheckbox() const { return m_triggers; }

    bool showsOptionForPreservingProfiles() const { return m_showsProfiles; }
    void setShowsOptionForPreservingProfiles(bool on) { m_showsProfiles = on; }
    bool showsOptionForPreservingNetworkTriggers() const { return m_showsTriggers; }
    void setShowsOptionForPreservingNetworkTriggers(bool on) { m_showsTriggers = on; }

    bool preservesOtherUsersRules() const;
    void setPreservesOtherUsersRules(bool on);
    // YES while other users' rules are preserved (their rules may name the profiles), else the checkbox.
    bool preservesProfiles() const;
    void setPreservesProfiles(bool on);
    bool preservesNetworkTriggers() const;
    void setPreservesNetworkTriggers(bool on);
    bool mustPreserveProfiles() const { return preservesOtherUsersRules(); }

    void beginSheetModalForWindow(const NS::Ref<NS::Window>& window, CompletionHandler handler);
    // The listed checkboxes stacked from the top (18 points each, 4 apart), the view as wide as the widest.
    void updateFrame();
    // The options for the checkboxes as they stand.
    unsigned resetOptions() const;
    // Defines the right when missing, then asks for it with the sheet's prompt.
    virtual bool authorizeRestoreFactoryDefaults();

private:
    NS::Ref<NS::View> m_container;
    NS::Ref<NS::Button> m_otherUsers, m_profiles, m_triggers;
    bool m_showsProfiles = false, m_showsTriggers = false;
};

inline constexpr char FWCRestoreFactoryDefaultsRight[] = "io.quorv.FerrowallConfiguration.restoreFactoryDefaults";
