#pragma once
// The configuration app's rule: an abstract model class whose stored state is 25 properties in the app's own
// value sets. FWCCoreRuleProxy stores them in a shared FWRule of the daemon and translates every value;
// FWCConcreteRule stores them itself (the stand-alone store). This class answers the defaults below and
// ignores writes for every property a subclass does not store.
//
// App values: action 0 allow, 1 deny, 2 ask, 3 none (a suggestion without a chosen action); direction 0
// outgoing, 1 incoming; processOwnerScope 0 me, 1 the system, 2 anyone (derived from userID: a number other
// than 0, the number 0, nil); lifetime as the shared rule numbers it (0 permanent ... 5 until restart);
// origin as the shared rule numbers 0-12, then 13 for permissive mode and 14 for an OS update.
//
// Values: dates are NS::Date in a QVariant (nil: none); the destination is an FWCDestination (the library
// connects it to the proxies at start-up, see FWCCoreRuleProxy::setDestinationConversion); the profile an
// FWCProfile.

#include "FWCModelObject.h"
#include "FWCProfile.h"

#include "appkit/KeyValueBinding.h"

#include "foundation/Range.h"
#include "foundation/Set.h"

#include <QVariantMap>
#include <optional>

namespace NS {
class AttributedString;
class Color;
class Error;
class Image;
} // namespace NS
struct FWCRuleDisplayValues;

enum FWCRuleAction : qint64 {
    FWCRuleActionAllow = 0,
    FWCRuleActionDeny = 1,
    FWCRuleActionAsk = 2,
    FWCRuleActionNone = 3,
};

enum FWCRuleDirection : qint64 {
    FWCRuleDirectionOutgoing = 0,
    FWCRuleDirectionIncoming = 1,
};

enum FWCProcessOwnerScope : qint64 {
    FWCProcessOwnerScopeMe = 0,
    FWCProcessOwnerScopeSystem = 1,
    FWCProcessOwnerScopeAnyone = 2,
};

// The domain of the rule's validation errors.
inline const QString FWCRuleErrorDomain = QStringLiteral("FWCRuleErrorDomain");

class FWCRule : public FWCModelObject, public NS::KeyValueValidating {
    NS_OBJECT(FWCRule, FWCModelObject)
public:
    static constexpr quint64 AllPortsLength = 65536;

    ~FWCRule() override;
    // After the base: all ports, and the rule observes its own "approved" and "helpText" so that every
    // change of them is announced (a change of "helpText" drops the rendered help text).
    void initWithModelObjectIdentifier(const QVariant& identifier) override;
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change,
                                void* context) override;
    // Approval is tracked and saved but never undone.
    QStringList propertyKeysExcludedFromUndo() const override { return {QStringLiteral("approved")}; }

    // The keys of FWCModelObject followed by the rule's 26 keys in alphabetical order.
    QStringList propertyKeys() const override;

    virtual qint64 factoryIdentifier() const { return 0; }
    virtual void setFactoryIdentifier(qint64 value) { (void)value; }
    virtual qint64 origin() const { return 4; }
    virtual void setOrigin(qint64 value) { (void)value; }
    virtual quint64 semanticIdentifier() const { return 0; }
    virtual void setSemanticIdentifier(quint64 value) { (void)value; }
    virtual QString processPath() const { return {}; }
    virtual void setProcessPath(const QString& value) { (void)value; }
    virtual QString viaProcessPath() const { return {}; }
    virtual void setViaProcessPath(const QString& value) { (void)value; }
    virtual NS::ObjectRef destination() const { return nullptr; }
    virtual void setDestination(const NS::ObjectRef& value) { (void)value; }
    virtual NS::Ref<FWCProfile> profile() const { return nullptr; }
    virtual void setProfile(const NS::ObjectRef& value) { (void)value; }
    virtual QString helpText() const { return {}; }
    virtual void setHelpText(const QString& value) { (void)value; }
    virtual QString customHelpText() const { return {}; }
    virtual void setCustomHelpText(const QString& value) { (void)value; }
    virtual QString customRuleName() const { return {}; }
    virtual void setCustomRuleName(const QString& value) { (void)value; }
    virtual QString moduleName() const { return {}; }
    virtual void setModuleName(const QString& value) { (void)value; }
    virtual QVariant creationDate() const { return {}; }
    virtual void setCreationDate(const QVariant& value) { (void)value; }
    virtual QVariant modificationDate() const { return {}; }
    virtual void setModificationDate(const QVariant& value) { (void)value; }
    virtual QVariant expiryDate() const { return {}; }
    virtual void setExpiryDate(const QVariant& value) { (void)value; }
    virtual bool isApproved() const { return true; }
    virtual void setApproved(bool value) { (void)value; }
    virtual bool isEnabled() const { return true; }
    virtual void setEnabled(bool value) { (void)value; }
    virtual bool isProtected() const { return false; }
    virtual void setProtected(bool value) { (void)value; }
    virtual bool isHidden() const { return false; }
    virtual void setHidden(bool value) { (void)value; }
    virtual bool isDeleted() const { return false; }
    virtual void setDeleted(bool value) { (void)value; }
    virtual bool isInformational() const { return false; }
    virtual void setInformational(bool value) { (void)value; }
    virtual NS::Range portRange() const { return NS::Range{0, AllPortsLength}; }
    virtual void setPortRange(NS::Range value) { (void)value; }
    virtual quint64 protocol() const { return 0; }
    virtual void setProtocol(quint64 value) { (void)value; }
    virtual qint64 action() const { return FWCRuleActionAllow; }
    virtual void setAction(qint64 value) { (void)value; }
    virtual qint64 direction() const { return FWCRuleDirectionOutgoing; }
    virtual void setDirection(qint64 value) { (void)value; }
    virtual qint64 lifetime() const { return 0; }
    virtual void setLifetime(qint64 value) { (void)value; }

    // Derived from userID (observers of it hear of userID's changes). Values other than 1 and 2 write the
    // current user.
    qint64 processOwnerScope() const;
    void setProcessOwnerScope(qint64 scope);
    // 0 for an ordinary rule, 1 to 6 for a suggestion (derived from the origin).
    virtual qint64 suggestionType() const { return 0; }
    // The order of precedence: -1 when the receiver is weaker than the other rule, 1 when stronger, 0 for the
    // same rank. Rules without a comparison of their own answer 0.
    virtual int comparePrecedence(const FWCRule* other) const
    {
        (void)other;
        return 0;
    }
    // How far this rule lies inside the other: 0 unrelated, 1 overlapping, 2 inside, 3 the same (see
    // FWCRuleResemblance.h). Option 1: process paths count by presence only; option 2: profiles are ignored.
    virtual int resemblanceWithRule(const FWCRule* other, int options) const;
    // What the rule consolidation last reported for the rule (not stored, not copied): the rules that cover
    // it, and the set the consolidation reports with rulesCoveredByRule. Sets of FWCRule; nil before a report.
    NS::Ref<NS::Set> coveredByRules() const { return m_coveredByRules; }
    void setCoveredByRules(const NS::Ref<NS::Set>& rules) { setAndNotify(QStringLiteral("coveredByRules"), m_coveredByRules, rules); }
    NS::Ref<NS::Set> coveringRules() const { return m_coveringRules; }
    void setCoveringRules(const NS::Ref<NS::Set>& rules) { setAndNotify(QStringLiteral("coveringRules"), m_coveringRules, rules); }
    // Drops both sets without a word: they hold the rules that cover each other, a cycle of references that
    // outlives the document unless its rules let go when it closes.
    void forgetConsolidation()
    {
        m_coveredByRules.reset();
        m_coveringRules.reset();
    }
    // Marks the content as changed: a proxy hands the daemon version 0 (it stores the next version); a
    // concrete rule counts up.
    virtual void renewSemanticIdentifier() {}

    // --- The rule as text (the clipboard) and its port and protocol fields -------------------------------
    QString stringRepresentation() const;
    // The values of a rule read from its text, keyed by the rule's property names (nullopt: no rule).
    static std::optional<QVariantMap> valueDictionaryFromStringRepresentation(const QString& text);
    static std::optional<NS::Range> portRangeFromString(const QString& text, NS::Ref<NS::Error>* error);
    static NS::Range portRangeFromString(const QString& text);
    static std::optional<quint64> protocolFromString(const QString& text, NS::Ref<NS::Error>* error);
    static qint64 protocolFromString(const QString& text);
    static QString portRangeDescriptionForPortRange(NS::Range range);
    static QString protocolDescriptionForProtocol(quint64 protocol);
    QString portRangeDescription() const; // changes with "portRange"
    QString protocolDescription() const;  // changes with "protocol"

    // The help text shown and edited: the custom help text when there is one (also an empty one), else the
    // stored help text rendered for the user's languages ("" when that gives nothing). Writing sets the
    // custom help text ("" for nil), so a cleared field hides the delivered text.
    QString localizedHelpText() const;
    void setLocalizedHelpText(const QString& text);

    // --- Derived state the display reads ---------------------------------------------------------------------
    bool isTemporaryRule() const { return lifetime() != 0; }
    // Enabled, and the network filter on (the shared preference NetworkFilterStatus).
    bool isActive() const;
    bool isEditable() const { return !isProtected(); }
    bool isFactoryRule() const { return factoryIdentifier() != 0; }
    bool isRedundant() const { return bool(coveredByRules()); }
    bool isCovering() const { return bool(coveringRules()); }
    // The process path names something a rule may name (see FWCFileIconTransformer); the via path the same,
    // NO without one. Valid: the process path, and the via path when there is one.
    bool isProcessPathValid() const;
    bool isViaProcessPathValid() const;
    bool isValid() const;
    bool isSuggestion() const { return suggestionType() != 0; }
    // The application bundle of the process path (the path itself outside a bundle). Writing stores the
    // bundle's executable (the value itself when it is no bundle).
    QString processBundlePath() const;
    void setProcessBundlePath(const QString& path);
    // The process's display name (FWCProcessDisplayNameForPath). Writing resolves the name
    // (FWCResolveProcessPathForName): a blank name or "Any Process" gives any process, an unknown name the
    // path "/" + name (which shows as invalid until repaired), an application its executable.
    QString processName() const;
    void setProcessName(const QString& name);
    // The via path's display name (its file manager name, or last component when missing) and the via path;
    // null without a via path, "∅" when the result shows nothing.
    QString viaProcessDisplayName() const;
    QString viaProcessDisplayPath() const;
    // "<process name> via <via name>", or the process name alone. Writing splits at the first " via " (the
    // localized word with one blank each side): the part before is the process name, the part after the via
    // process (resolved like a name; unknown: none); without it the via path is cleared.
    QString processAndViaName() const;
    void setProcessAndViaName(const QString& text);
    // The destination's type (any without a destination). Writing switches the destination: hosts to
    // addresses resolves them, hosts to domain drops each host's first label when it has more than two,
    // domain to hosts keeps the names (the placeholder domain alone becomes the placeholder host), anything
    // else is a fresh destination of the type. Writing the current type keeps the destination.
    qint64 destinationType() const;
    void setDestinationType(qint64 type);
    QString destinationArgument() const;
    // The bundle identifier of the process's bundle when that is an existing folder; null otherwise.
    QString processBundleIdentifier() const;
    QString enclosingFolder() const;
    bool isGUIApplication() const;
    bool isIOSSimulatorApplicationRule() const;

    // Repairs a missing process or via path by looking its name up again; answers isValid afterwards.
    bool repairProcessPath();
    // Repairs every invalid rule; answers how many were repaired and hands out the others, in order (an
    // empty list when there are none).
    static int repairProcessPathOfRules(const QList<NS::Ref<FWCRule>>& rules, QList<NS::Ref<FWCRule>>* irreparableRules);
    void turnIntoPermanentRule();

    // Unapproved rules first, then approved temporary ones, ordinary ones and protected permanent ones; within
    // a level the newer rule first. -1, 0 or 1.
    int compareProminence(const FWCRule* other) const;
    // The older rule first; two distinct rules created at the same time never compare as the same.
    int compareCreationDate(const FWCRule* other) const;

    // Key-value validation: a protected rule cannot be disabled (FWCRuleErrorDomain, code 0).
    bool validateEnabled(QVariant* value, NS::Ref<NS::Error>* error) const;
    std::optional<bool> validateValue(QVariant* value, const QString& key, NS::Ref<NS::Error>* error) override;

    // A user's edit of one key, reported by the object context once its undo is registered: any edit but
    // of "enabled" makes the rule one made in this app (origin 4, so an edited suggestion is none any more);
    // every edit approves it and dates it now; edits of the content renew its semantic identifier. Edits of
    // the modification date, semantic identifier and origin themselves change nothing.
    void modelObjectContextDidRegisterUndo(QVModelObjectContext* context, const QString& keyPath,
                                           const QVariantMap& change) override;
    // The rule's profile deleted: no profile; the rule itself: its consolidation sets dropped.
    void modelObjectContextWillDeleteObject(QVModelObjectContext* context, const NS::Ref<QVModelObject>& object) override;

    // --- How the rule reads in the rules window (texts, colours, icons; see FWCRuleDisplay) -------------
    QString summary() const;
    NS::Ref<NS::AttributedString> attributedSummary() const;
    QString filterSummary() const;
    NS::Ref<NS::AttributedString> detailedSummary() const;
    QString ruleName() const;
    QString creationDateDisplayString() const;
    QString processPathDisplayString() const;
    QString abbreviatedProcessAndViaPath() const;
    QString processAndViaPath() const;
    bool shouldBeShownDimmedInRuleList() const;
    NS::Ref<NS::Color> summaryTextColor() const;
    NS::Ref<NS::Color> ruleNameTextColor() const;
    QString destinationLabel() const;
    NS::Ref<NS::Color> destinationLabelTextColor() const;
    QString destinationToolTip() const;
    NS::Ref<NS::Image> smallApplicationIcon() const;
    NS::Ref<NS::Image> actionIcon() const;
    NS::Ref<NS::Image> highlightedActionIcon() const;
    NS::Ref<NS::Image> prominenceIcon() const;
    QString prominenceToolTip() const;

    // The values the display texts are made of.
    FWCRuleDisplayValues displayValues() const;

private:
    NS::Ref<NS::Set> m_coveredByRules;
    NS::Ref<NS::Set> m_coveringRules;
    // The rendering of the stored help text, and the text it was rendered from.
    mutable std::optional<QString> m_renderedHelpTextSource;
    mutable QString m_renderedHelpText;
    bool m_observingSelf = false;
};
