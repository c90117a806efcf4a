#pragma once
// The app's network trigger: a model object that recognises a network by its signature, with its name, its
// last join, its recorded location (or where finding one stands) and what joining it does (a profile-
// switching behaviour). This class answers nothing and ignores writes; FWCCoreNetworkTriggerProxy stands for
// one shared FWNetworkTrigger of the daemon, under the base identifier of the shared trigger (a temporary
// identifier while the daemon has not stored it). The shared trigger stores a behaviour as the profile's
// identifier and the update flag; the proxy keeps the behaviour itself and writes the identifier once the
// daemon has stored the profile.

#include "FWCCoreModelObjectProxy.h"
#include "FWCProfileSwitchingBehavior.h"
#include "FWNetworkTrigger.h"

#include "appkit/Image.h"

class FWCNetworkTrigger : public FWCModelObject {
    NS_OBJECT(FWCNetworkTrigger, FWCModelObject)
public:
    // userID, lastTriggered, customName, networkSignature, geographicLocationOrStatus, profileSwitchingBehavior
    QStringList propertyKeys() const override;

    virtual QString customName() const { return {}; }
    virtual void setCustomName(const QString& name) { (void)name; }
    virtual NS::Ref<FWNetworkSignature> networkSignature() const { return nullptr; }
    virtual void setNetworkSignature(const NS::Ref<FWNetworkSignature>& signature) { (void)signature; }
    virtual QVariant lastTriggered() const { return {}; }                 // NS::Date or nil
    virtual void setLastTriggered(const QVariant& date) { (void)date; } // NS::Date or nil
    // The name shown for the network: the custom name, else the name made from the signature.
    virtual QString displayName() const { return {}; }
    virtual void setDisplayName(const QString& name) { (void)name; }
    // The network signature's interface name (empty without a signature).
    QString interfaceName() const;
    // The picture of the kind of network (Ethernet, Wi-Fi, Bluetooth, iPhone, FireWire, VPN); nil for any
    // other kind and without a signature.
    NS::Ref<NS::Image> interfaceImage() const;
    // The recorded location of the network (nil: none), and where finding one stands (nil: none here).
    virtual NS::Ref<FWGeographicLocation> geographicLocation() const { return nullptr; }
    virtual NS::Ref<FWGeographicLocationStatus> geographicLocationStatus() const { return nullptr; }
    virtual void setGeographicLocation(const NS::Ref<FWGeographicLocation>& location) { (void)location; }
    virtual void setGeographicLocationStatus(const NS::Ref<FWGeographicLocationStatus>& status) { (void)status; }
    // The one stored value that holds either the location or where finding one stands (nil: neither).
    QVariant geographicLocationOrStatus() const;
    void setGeographicLocationOrStatus(const QVariant& value);
    // What joining the network does (nil here).
    virtual NS::Ref<FWCProfileSwitchingBehavior> profileSwitchingBehavior() const { return nullptr; }
    virtual void setProfileSwitchingBehavior(const NS::Ref<FWCProfileSwitchingBehavior>& behavior) { (void)behavior; }
    // The profile the network switches to (nil: none), and whether joining the network updates it.
    void setSwitchingProfile(const NS::ObjectRef& profile, bool updatesProfile);
    // Marks the trigger of the network the computer is on now: a value attached to this object, not a
    // property (never copied, compared or stored). NO until set.
    bool isNetworkTriggerForCurrentNetworkSignature() const;
    void setIsNetworkTriggerForCurrentNetworkSignature(bool flag);
    // The compass while the trigger is marked as the current network's (nil otherwise), 10 by 10 points;
    // the white variant ("CompassH") is for a highlighted row.
    NS::Ref<NS::Image> currentNetworkIndicatorImage() const;
    static NS::Ref<NS::Image> isCurrentNetworkIndicatorImageWithHighlight(bool highlight);
    // Asks for the network's geographic location; nothing here.
    virtual void startUpdatingGeographicLocation() {}
};

class FWCCoreNetworkTriggerProxy : public FWCNetworkTrigger, public FWCCoreModelObjectProxy {
    NS_OBJECT(FWCCoreNetworkTriggerProxy, FWCNetworkTrigger)
public:
    void initWithModelObjectIdentifier(const QVariant& identifier) override; // a new shared trigger
    void initWithCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject) override;
    NS::Ref<FWModelObject> coreModelObject() const override { return m_trigger; }
    void setCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject) override;
    void replaceCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject) override;

    QVariant modelObjectIdentifier() const override;
    QString customName() const override;
    void setCustomName(const QString& name) override;
    NS::Ref<FWNetworkSignature> networkSignature() const override;
    void setNetworkSignature(const NS::Ref<FWNetworkSignature>& signature) override;
    QVariant lastTriggered() const override;
    void setLastTriggered(const QVariant& date) override;
    QString displayName() const override;
    // A name equal to the default name clears the custom name, so that the name then follows the network's
    // signature; any other name becomes the custom name.
    void setDisplayName(const QString& name) override;
    NS::Ref<FWGeographicLocation> geographicLocation() const override;
    NS::Ref<FWGeographicLocationStatus> geographicLocationStatus() const override;
    void setGeographicLocation(const NS::Ref<FWGeographicLocation>& location) override;
    // A status "available" is never stored: the shared trigger refuses it, and nothing changes.
    void setGeographicLocationStatus(const NS::Ref<FWGeographicLocationStatus>& status) override;
    // The flag reaches the shared trigger, and so does the identifier of a core profile proxy's shared
    // profile (nil without a profile); a profile of another class leaves the stored identifier as it was.
    NS::Ref<FWCProfileSwitchingBehavior> profileSwitchingBehavior() const override { return m_behavior; }
    // Records that the current user asks for the network's location (status "update requested"); the
    // caller saves the change.
    void startUpdatingGeographicLocation() override;
    void setProfileSwitchingBehavior(const NS::Ref<FWCProfileSwitchingBehavior>& behavior) override;

    // Before a write: NO (nothing changed) while the behaviour's profile has no stored identifier yet, so
    // that the trigger is written again once it has; otherwise the profile's identifier is stored.
    bool modelObjectContextWillWriteObjectsToStore(QVModelObjectContext* context) override;
    // After a read: the behaviour again from the stored identifier and flag; an identifier that names no
    // registered profile reads as no profile and is cleared.
    void modelObjectContextDidReadObjectsFromStore(QVModelObjectContext* context) override;

    NS::ObjectRef copy() const override;

private:
    NS::Ref<FWNetworkTrigger> m_trigger;
    NS::Ref<FWCProfileSwitchingBehavior> m_behavior;
};
