#pragma once
// The configuration app's one document: the owner of the object store, of the model-object context with the
// proxies of every rule, profile and network trigger the app shows, of the active profile and of the
// background analysis of covered and covering rules. It is never read from or written to a file: saving
// writes the context's changes to the daemon.
//
// Keeping in step with the daemon: every change the store reports makes the context read the whole store
// again (no unsaved change is recorded for it); the store's active profile and network signature changes
// become key-value changes of "activeProfile" (notified by hand) and "currentNetworkSignature".
//
// Rule consolidation: after every change of rules a new run covers the process paths of the changed rules
// (from their current values and the snapshots before the change; all rules as soon as one of them is a
// rule for any process), merged with the scope of a run that has not reported yet, which is cancelled. The
// analysis itself is made by the factory set with setRuleConsolidationFactory, by default FWCRuleConsolidator
// on a worker thread; with an empty factory the document starts no run.

#include "FWCAdapter.h"
#include "FWCNetworkTrigger.h"
#include "FWCProfile.h"
#include "FWCRule.h"

#include "QVModelDocument.h"

#include "foundation/NotificationCenter.h"

#include <QSet>
#include <functional>
#include <optional>

class FWCDocument;
class QVCommandURL;

inline const QString FWCRuleConsolidationStatusDidChangeNotification =
    QStringLiteral("FWCRuleConsolidationStatusDidChangeNotification");

// One run of the consolidation, as the document sees it: what it analysed and what it found.
class FWCRuleConsolidationRun {
public:
    virtual ~FWCRuleConsolidationRun() = default;
    virtual void cancelExecution() = 0;
    // The process paths the run covered (nullopt: all rules) and the rules it analysed.
    virtual std::optional<QSet<QString>> affectedProcessPaths() const = 0;
    virtual QList<NS::Ref<FWCRule>> affectedRules() const = 0;
    virtual NS::Ref<NS::Set> rulesCoveringRule(const NS::Ref<FWCRule>& rule) const = 0;
    virtual NS::Ref<NS::Set> rulesCoveredByRule(const NS::Ref<FWCRule>& rule) const = 0;
};

class FWCDocument : public QVModelDocument {
    NS_OBJECT(FWCDocument, QVModelDocument)
public:
    // The process paths a run covers; nullopt: all rules.
    using ProcessPaths = std::optional<QSet<QString>>;
    // Starts a run over the rules for the paths with the options; it reports to
    // ruleConsolidatorDidFinishConsolidation on the main thread.
    using ConsolidationFactory = std::function<std::shared_ptr<FWCRuleConsolidationRun>(
        const QList<NS::Ref<FWCRule>>& rules, const ProcessPaths& affectedPaths, int options, FWCDocument* document)>;
    static void setRuleConsolidationFactory(ConsolidationFactory factory);

    explicit FWCDocument(const NS::Ref<FWCAdapter>& adapter);
    ~FWCDocument() override;

    NS::Ref<FWCAdapter> adapter() const { return m_adapter; }

    // --- store operations ----------------------------------------------------------------------------------
    // Forwarded to the store; a restore also empties the undo history.
    void restoreFactoryDefaultsWithOptions(unsigned options);
    bool exportRulesToFile(const QString& path, QString* error);
    bool importRulesFromBackup(const QString& path, QString* error = nullptr);

    // --- new objects (not inserted; the caller inserts them) -------------------------------------------------
    // The store's new rule, owned by the current user, created now, allow, approved, outgoing, in the profile.
    NS::Ref<FWCRule> createNewRuleWithProfile(const NS::Ref<FWCProfile>& profile) const;
    NS::Ref<FWCProfile> createNewProfileWithName(const QString& name) const;

    // A trigger for the current network that switches to the profile (and updates it), inserted and saved at
    // once, then asked for its location; nothing without a current network or a trigger class.
    void addNetworkTriggerForCurrentNetworkWithProfile(const NS::Ref<FWCProfile>& profile);
    void startUpdatingGeographicLocationOfCurrentNetworkTrigger();

    // --- edits -----------------------------------------------------------------------------------------------
    // Deletes, in one step, every suggestion that lies inside one of the rules (profiles ignored).
    void deleteSuggestionsCoveredByRules(const QList<NS::Ref<FWCRule>>& rules);

    // --- windows -----------------------------------------------------------------------------------------------
    // The rules window's controller is made by name ("FWCRulesWindowController", window nib "RulesWindow")
    // once that class is in the program; it stays with the document when its window closes.
    void makeWindowControllers() override;
    void removeWindowController(const NS::Ref<NS::WindowController>& controller) override;
    NS::Ref<NS::WindowController> rulesWindowController() const;
    NS::Ref<NS::WindowController> _windowControllerForClass(const NS::ClassInfo* cls) const;
    // The rules window in front; a new rule for a program handed to the app (through the rules window).
    void showRulesWindow();
    void newRuleForProcessPath(const QString& path);
    // The networks window's controller (class "FWCNetworkWindowController", which loads its window nib
    // "NetworksWindow") is made on first use and kept with the document; nil while that class is not in the
    // program. Focusing goes through FWCNetworksWindowCommands.
    NS::Ref<NS::WindowController> _showNetworksWindow();
    void showNetworksWindow();
    void showNetworksWindowFocusingOnNetworkTrigger(const NS::Ref<FWCNetworkTrigger>& trigger);

    // --- command URLs (see FWCCommandURLs) ---------------------------------------------------------------------
    void openCommandURL(const NS::Ref<QVCommandURL>& url);

    // --- queries ---------------------------------------------------------------------------------------------
    NS::Ref<FWCProfile> activeProfile() const { return m_activeProfile; }
    // Makes it the active profile and tells the daemon.
    void setActiveProfile(const NS::Ref<FWCProfile>& profile);
    NS::Ref<FWNetworkSignature> currentNetworkSignature() const;
    // The first registered network trigger whose signature matches exactly (accuracy 1.0); nil for none.
    NS::Ref<FWCNetworkTrigger> networkTriggerForNetworkSignature(const NS::Ref<FWNetworkSignature>& signature) const;
    NS::Ref<FWCNetworkTrigger> networkTriggerForCurrentNetworkSignature() const;
    // Other users' rules in the profile, resolved against this document's context but not registered.
    std::optional<QList<NS::Ref<FWCRule>>> rulesOfOtherUsersInProfile(const NS::Ref<FWCProfile>& profile) const;
    QList<NS::Ref<FWCRule>> _allSuggestions() const;

    // --- consolidation ---------------------------------------------------------------------------------------
    void consolidateAllRules();
    // The scope a context change notification's user info asks for: an empty set when no rule changed.
    static ProcessPaths affectedProcessPaths(const QVariantMap& changeUserInfo);
    void modelObjectsDidChange(const QVariantMap& changeUserInfo);
    // A run reports (on the main thread): its sets are given to the rules it analysed, a partial run keeping
    // a rule for any process's old entries of paths it did not look at;
    // FWCRuleConsolidationStatusDidChangeNotification (object: the document) when any set changed. The report
    // of the current run ends it; an older, cancelled run's report is applied the same way.
    void ruleConsolidatorDidFinishConsolidation(const FWCRuleConsolidationRun* run);
    bool isConsolidating() const { return bool(m_consolidator); }
    ProcessPaths consolidationScope() const { return m_consolidationScope; }

    // --- the store's notifications ---------------------------------------------------------------------------
    void adapterModelObjectsDidChange(const QVariantMap& userInfo);
    void activeProfileDidChange();
    void currentNetworkSignatureDidChange();

    QString displayName() const override { return QString(QLatin1String("")); }
    // Save and Revert only while the document does not save at once and has unsaved changes.
    bool validateUserInterfaceItem(const QString& action) const override;
    bool automaticallyNotifiesObserversForKey(const QString& key) const override;

private:
    void _setActiveProfile(const NS::Ref<FWCProfile>& profile, bool propagateToAdapter);
    void _updateActiveProfile();
    void startConsolidation(const ProcessPaths& paths);
    QList<NS::Ref<FWCRule>> registeredRules() const;

    NS::Ref<FWCAdapter> m_adapter;
    NS::Ref<FWCProfile> m_activeProfile;
    std::shared_ptr<FWCRuleConsolidationRun> m_consolidator;
    ProcessPaths m_consolidationScope;
    NS::NotificationCenter::Token m_contextToken;
};
