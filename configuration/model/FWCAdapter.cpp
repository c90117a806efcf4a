#include "FWCAdapter.h"

#include "FWCConcreteRule.h"
#include "FWCCoreAdapter.h"
#include "FWCProfile.h"

#include "foundation/UserDefaults.h"

NS_DEFINE_CLASS(FWCAdapter, 0)
NS_DEFINE_CLASS(FWCFlatFileAdapter, 0)

NS::Ref<QVModelObject> FWCAdapter::instanceOf(const NS::ClassInfo* cls)
{
    if (!cls)
        return nullptr;
    auto object = std::dynamic_pointer_cast<QVModelObject>(NS::ClassRegistry::instantiate(cls->name));
    if (object)
        object->initWithModelObjectIdentifier(QVariant());
    return object;
}

NS::Ref<QVModelObject> FWCAdapter::createNewRule() const { return instanceOf(ruleClass()); }
NS::Ref<QVModelObject> FWCAdapter::createNewProfile() const { return instanceOf(profileClass()); }
NS::Ref<QVModelObject> FWCAdapter::createNewNetworkTrigger() const { return instanceOf(networkTriggerClass()); }

NS::Ref<FWCAdapter> FWCAdapter::flatFileAdapter() { return NS::make<FWCFlatFileAdapter>(); }

NS::Ref<FWCAdapter> FWCAdapter::coreAdapter()
{
    auto adapter = NS::make<FWCCoreAdapter>();
    adapter->initWithBridge(FWCCoreModelSupport::sharedInstance());
    return adapter;
}

NS::Ref<FWCAdapter> FWCAdapter::defaultAdapter()
{
    if (NS::UserDefaults::standardUserDefaults()->boolForKey(QStringLiteral("UseFlatFileAdapter")))
        return flatFileAdapter();
    return coreAdapter();
}

const NS::ClassInfo* FWCFlatFileAdapter::ruleClass() const { return &FWCConcreteRule::classInfo(); }
const NS::ClassInfo* FWCFlatFileAdapter::profileClass() const { return &FWCConcreteProfile::classInfo(); }
