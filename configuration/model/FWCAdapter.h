#pragma once
// The object stores of the configuration app's document. FWCAdapter is the abstract store: it reads and
// writes nothing, makes no objects and knows no active profile, network signature or other users' rules.
// FWCCoreAdapter keeps nothing itself and maps every operation to the daemon bridge, wrapping the daemon's
// shared objects into the app's proxies; FWCFlatFileAdapter is an empty in-memory store chosen by the
// development default UseFlatFileAdapter.

#include "QVModelObjectStore.h"

#include "FWNetworkSignature.h"

#include "foundation/Object.h"

#include <optional>

class QVModelObjectContext;

class FWCAdapter : public NS::Object, public QVModelObjectStore {
    NS_OBJECT(FWCAdapter, NS::Object)
public:
    FWCAdapter() = default;

    // The classes of new rules, profiles and network triggers; nil here.
    virtual const NS::ClassInfo* ruleClass() const { return nullptr; }
    virtual const NS::ClassInfo* profileClass() const { return nullptr; }
    virtual const NS::ClassInfo* networkTriggerClass() const { return nullptr; }

    virtual void restoreFactoryDefaultsWithOptions(unsigned options) { (void)options; }
    // False with the reason in *error when the backup could not be written.
    virtual bool exportRulesToFile(const QString& path, QString* error)
    {
        (void)path;
        if (error)
            *error = QStringLiteral("no rules store to export from");
        return false;
    }
    // False with the daemon's reason in *error (empty when it gave none) when the backup was not taken.
    virtual bool importRulesFromBackup(const QString& path, QString* error)
    {
        (void)path;
        if (error)
            error->clear();
        return false;
    }
    virtual Objects fetchObjectsWithCoreIdentifiers(const QVariantList& identifiers)
    {
        (void)identifiers;
        return {};
    }
    Objects readObjectsFromStore() override { return {}; }

    // A new object of the class (made by name, set up with a nil identifier); nil without a class.
    NS::Ref<QVModelObject> createNewRule() const;
    NS::Ref<QVModelObject> createNewProfile() const;
    NS::Ref<QVModelObject> createNewNetworkTrigger() const;

    virtual NS::Ref<QVModelObject> activeProfileInModelObjectContext(const QVModelObjectContext* context) const
    {
        (void)context;
        return nullptr;
    }
    virtual void setActiveProfile(const NS::Ref<QVModelObject>& profile) { (void)profile; }
    // nil (nullopt) when the store cannot tell.
    virtual std::optional<Objects> rulesOfOtherUsersInProfile(const NS::Ref<QVModelObject>& profile) const
    {
        (void)profile;
        return std::nullopt;
    }
    virtual NS::Ref<FWNetworkSignature> currentNetworkSignature() const { return nullptr; }

    static NS::Ref<FWCAdapter> flatFileAdapter();
    static NS::Ref<FWCAdapter> coreAdapter();
    // The flat-file store when the app's UseFlatFileAdapter default is YES, else the daemon's.
    static NS::Ref<FWCAdapter> defaultAdapter();

private:
    static NS::Ref<QVModelObject> instanceOf(const NS::ClassInfo* cls);
};

// A store that starts empty and keeps its objects only in the document's memory.
class FWCFlatFileAdapter : public FWCAdapter {
    NS_OBJECT(FWCFlatFileAdapter, FWCAdapter)
public:
    const NS::ClassInfo* ruleClass() const override;
    const NS::ClassInfo* profileClass() const override;
    unsigned implementedOperations() const override { return SaveObjects; }
    void saveObjects(const Objects& objects) override { (void)objects; }
};
