#include "FWCCoreModelObjectProxy.h"

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Values.h"

#include <QStringList>

void FWCReplaceCoreModelObject(FWCModelObject& proxy, const NS::Ref<FWModelObject>& newCoreModelObject)
{
    auto* target = dynamic_cast<FWCCoreModelObjectProxy*>(&proxy);
    if (!target)
        NS::raise(NS::InvalidArgumentException, "%@ is no proxy of a shared model object", proxy.className());
    auto temporary = std::dynamic_pointer_cast<FWCModelObject>(NS::ClassRegistry::instantiate(proxy.className()));
    auto* temporaryProxy = dynamic_cast<FWCCoreModelObjectProxy*>(temporary.get());
    if (!temporaryProxy)
        NS::raise(NS::InvalidArgumentException, "%@ cannot be made by name", proxy.className());
    temporaryProxy->initWithCoreModelObject(newCoreModelObject);

    QStringList changed;
    if (!NS::isEqualValue(temporary->modelObjectIdentifier(), proxy.modelObjectIdentifier()))
        changed << QStringLiteral("modelObjectIdentifier");
    for (const QString& key : proxy.propertyKeys()) {
        const QVariant mine = proxy.valueForKey(key);
        const QVariant theirs = temporary->valueForKey(key);
        if (!NS::isEqualValue(theirs, mine))
            changed << key;
    }
    temporary.reset();

    for (const QString& key : changed)
        proxy.willChangeValueForKey(key);
    target->setCoreModelObject(newCoreModelObject);
    for (auto it = changed.crbegin(); it != changed.crend(); ++it)
        proxy.didChangeValueForKey(*it);
}

FWCCoreModelObjectProxy* FWCCoreProxy(const NS::ObjectRef& object)
{
    return dynamic_cast<FWCCoreModelObjectProxy*>(object.get());
}
