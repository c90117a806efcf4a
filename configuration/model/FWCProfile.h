#pragma once
// The app's profile: a model object with a name and a creation date. Profiles belong to the machine, so the
// stored profile has no owner.
//
// FWCCoreProfileProxy stands for one shared FWProfile of the daemon; its identifier in an object context is
// the base identifier (a number) of the shared profile's identifier, or, while the daemon has not stored the
// profile, a temporary identifier that lasts as long as the shared object. FWCConcreteProfile keeps its
// values itself (the stand-alone store). The profile's presentation and its network triggers build on these.

#include "FWCCoreModelObjectProxy.h"
#include "FWProfile.h"

#include <mutex>

class FWCProfile : public FWCModelObject {
    NS_OBJECT(FWCProfile, FWCModelObject)
public:
    QStringList propertyKeys() const override; // userID, creationDate, name

    virtual QString name() const { return {}; }
    virtual void setName(const QString& name) { (void)name; }
    virtual QVariant creationDate() const { return {}; } // NS::Date or nil
    virtual void setCreationDate(const QVariant& date) { (void)date; }
};

class FWCCoreProfileProxy : public FWCProfile, public FWCCoreModelObjectProxy {
    NS_OBJECT(FWCCoreProfileProxy, FWCProfile)
public:
    // A new shared profile.
    void initWithModelObjectIdentifier(const QVariant& identifier) override;
    void initWithCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject) override;
    NS::Ref<FWModelObject> coreModelObject() const override { return m_profile; }
    NS::Ref<FWProfile> coreProfile() const { return m_profile; }
    void setCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject) override;
    void replaceCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject) override;

    QVariant modelObjectIdentifier() const override;
    QString name() const override;
    void setName(const QString& name) override;
    QVariant creationDate() const override;
    void setCreationDate(const QVariant& date) override;

    NS::ObjectRef copy() const override; // a copy of the shared profile in a new proxy

private:
    NS::Ref<FWProfile> m_profile;
};

class FWCConcreteProfile : public FWCProfile {
    NS_OBJECT(FWCConcreteProfile, FWCProfile)
public:
    void initWithModelObjectIdentifier(const QVariant& identifier) override;
    QVariant modelObjectIdentifier() const override { return m_identifier; }
    QString name() const override;
    void setName(const QString& name) override;
    QVariant creationDate() const override;
    void setCreationDate(const QVariant& date) override;

private:
    mutable std::mutex m_lock;
    QVariant m_identifier;
    QString m_name;
    QVariant m_creationDate;
};

// The identifier of a proxy in an object context: the base identifier of the shared object's identifier, or
// a temporary identifier tied to the shared object (to the proxy while there is none).
QVariant FWCProxyModelObjectIdentifier(const FWModelObject* core, const void* proxy);
