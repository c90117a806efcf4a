#pragma once
// The rule of the daemon-backed store: a proxy over one shared FWRule (the core rule, held as given, not
// copied) that translates every property between the app's value sets and the shared ones:
//
//   action        core 0 none, 1 allow, 2 deny, 3 ask  <->  app 3, 0, 1, 2; a core value above 3 is logged
//                 and reads as none; an app value outside 0-2 writes none
//   direction     core 0 incoming, 1 outgoing  <->  app 1, 0 (any other app value writes outgoing)
//   lifetime      1-5 kept, anything else 0 (permanent), both ways
//   origin        1-12 kept; core 14/15 <-> app 13/14; core 13 and values above 15 read 0; other writes 0
//   protocol      written clamped to 255
//   portRange     written intersected with ports 0-65535; an empty intersection writes all ports
//   factoryIdentifier  written as its low 32 bits
//   enabled       NOT the core's disabled flag
//   helpText, customRuleName   the core's factoryHelpText, customName
//   semanticIdentifier         the version of the core's identifier (writing makes an identifier with the
//                              core's base; none while the core has no base)
//   destination   made from the core's remote endpoint on first read and kept; writing keeps the object and
//                 sets the core's endpoint from it
//   profile       held by the proxy; reaches the core only as the profile's identifier (setProfile, the
//                 context's write hook), and is found again from that identifier by the read hook
//
// The proxy's identifier in a context is the base identifier of the core's identifier, or a temporary
// identifier tied to the core object while the daemon has not stored it.

#include "FWCCoreModelObjectProxy.h"
#include "FWCRule.h"
#include "FWRule.h"

#include <functional>

class FWCCoreRuleProxy : public FWCRule, public FWCCoreModelObjectProxy {
    NS_OBJECT(FWCCoreRuleProxy, FWCRule)
public:
    // How rule destinations and shared remote endpoints convert into each other. Unset, a destination is
    // the endpoint itself, and an object other than an endpoint gives the endpoint of its "remoteEndpoint" key.
    struct DestinationConversion {
        std::function<NS::ObjectRef(const NS::Ref<FWRemoteEndpoint>&)> destinationWithRemoteEndpoint;
        std::function<NS::Ref<FWRemoteEndpoint>(const NS::ObjectRef&)> remoteEndpointOfDestination;
    };
    // The library connects FWCDestination when it starts.
    static void setDestinationConversion(DestinationConversion conversion);
    static DestinationConversion destinationConversion();

    // A new shared rule (FWRule's defaults) made in this app (origin 4); the identifier is ignored.
    void initWithModelObjectIdentifier(const QVariant& identifier) override;
    void initWithCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject) override;
    NS::Ref<FWModelObject> coreModelObject() const override { return m_rule; }
    FWRuleRef coreRule() const { return m_rule; }
    // Replaces the core rule and drops the cached destination; the profile stays.
    void setCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject) override;
    void replaceCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject) override;

    QVariant modelObjectIdentifier() const override;
    NS::ObjectRef copy() const override; // a copy of the core rule in a new proxy with the same profile

    QVariant userID() const override;
    void setUserID(const QVariant& userID) override;
    qint64 factoryIdentifier() const override;
    void setFactoryIdentifier(qint64 value) override;
    qint64 origin() const override;
    void setOrigin(qint64 value) override;
    quint64 semanticIdentifier() const override;
    void setSemanticIdentifier(quint64 value) override;
    QString processPath() const override;
    void setProcessPath(const QString& value) override;
    QString viaProcessPath() const override;
    void setViaProcessPath(const QString& value) override;
    NS::ObjectRef destination() const override;
    void setDestination(const NS::ObjectRef& value) override;
    NS::Ref<FWCProfile> profile() const override { return m_profile; }
    // A value that is no FWCProfile is logged and taken as nil. A core profile proxy (or nil) also sets the
    // core's profile identifier; another profile class leaves it.
    void setProfile(const NS::ObjectRef& value) override;
    QString helpText() const override;
    void setHelpText(const QString& value) override;
    QString customHelpText() const override;
    void setCustomHelpText(const QString& value) override;
    QString customRuleName() const override;
    void setCustomRuleName(const QString& value) override;
    QString moduleName() const override;
    void setModuleName(const QString& value) override;
    QVariant creationDate() const override;
    void setCreationDate(const QVariant& value) override; // sets the modification date too
    QVariant modificationDate() const override;
    void setModificationDate(const QVariant& value) override;
    QVariant expiryDate() const override;
    void setExpiryDate(const QVariant& value) override;
    bool isApproved() const override;
    void setApproved(bool value) override;
    bool isEnabled() const override;
    void setEnabled(bool value) override;
    bool isProtected() const override;
    void setProtected(bool value) override;
    bool isHidden() const override;
    void setHidden(bool value) override;
    bool isDeleted() const override;
    void setDeleted(bool value) override;
    bool isInformational() const override;
    void setInformational(bool value) override;
    NS::Range portRange() const override;
    void setPortRange(NS::Range value) override;
    quint64 protocol() const override;
    void setProtocol(quint64 value) override;
    qint64 action() const override;
    void setAction(qint64 value) override;
    qint64 direction() const override;
    void setDirection(qint64 value) override;
    qint64 lifetime() const override;
    void setLifetime(qint64 value) override;
    qint64 suggestionType() const override;
    // Against another proxy: the shared order of precedence of the two shared rules.
    int comparePrecedence(const FWCRule* other) const override;
    void renewSemanticIdentifier() override; // version 0: the daemon stores the next version

    // Without a profile: clears the core's profile identifier, YES. With a profile the daemon has not stored
    // yet: NO, nothing changed (the context writes the rule again once the profile has its identifier).
    // Otherwise the core gets the profile's identifier, YES.
    bool modelObjectContextWillWriteObjectsToStore(QVModelObjectContext* context) override;
    // Finds the profile registered under the base identifier of the core's profile identifier.
    void modelObjectContextDidReadObjectsFromStore(QVModelObjectContext* context) override;

    // The value mappings, app <-> shared.
    static qint64 appActionForCoreAction(quint8 action); // logs values above 3
    static FWRuleFilterAction coreActionForAppAction(qint64 action);
    static qint64 appDirectionForCoreDirection(qint32 direction);
    static qint32 coreDirectionForAppDirection(qint64 direction);
    static qint64 appLifetimeForCoreLifetime(quint8 lifetime);
    static FWRuleLifetime coreLifetimeForAppLifetime(qint64 lifetime);
    static qint64 appOriginForCoreOrigin(quint8 origin);
    static FWRuleOrigin coreOriginForAppOrigin(qint64 origin);
    static quint32 coreProtocolForAppProtocol(quint64 protocol);
    static NS::Range corePortRangeForAppPortRange(NS::Range range);

private:
    template <class F> void change(const char* key, F&& mutate)
    {
        if (m_rule)
            changeValue(QString::fromLatin1(key), std::forward<F>(mutate));
    }

    FWRuleRef m_rule;
    mutable NS::ObjectRef m_destination;
    mutable bool m_destinationCached = false;
    NS::Ref<FWCProfile> m_profile;
};
