#pragma once
// The interface of the app's proxies over the daemon's shared model objects (rules, profiles, network
// triggers). A proxy holds one shared object (its core object) and translates between it and the app's
// model properties.
//
// FWCReplaceCoreModelObject is how a proxy takes over the stored version of its core object that the daemon
// hands back: it compares the proxy with a temporary proxy of the same class over the new object and
// announces only the keys whose values differ ("modelObjectIdentifier" first when the identifiers differ,
// then the class's property keys in order; a key only the proxy holds, such as a rule's profile, counts as
// changed whenever the proxy has a value for it). Will-change notifications go out in that order, then the
// core object is replaced, then did-change notifications in the reverse order.

#include "FWCModelObject.h"
#include "FWModelObject.h"

class FWCCoreModelObjectProxy {
public:
    virtual ~FWCCoreModelObjectProxy() = default;

    // Wraps the object (the proxy's set-up after construction); an object of the wrong class leaves the
    // proxy without a core object.
    virtual void initWithCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject) = 0;
    virtual NS::Ref<FWModelObject> coreModelObject() const = 0;
    virtual void setCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject) = 0;
    virtual void replaceCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject) = 0;
};

// The proxy must be an FWCModelObject that adopts FWCCoreModelObjectProxy and whose class can be made by name.
void FWCReplaceCoreModelObject(FWCModelObject& proxy, const NS::Ref<FWModelObject>& newCoreModelObject);

// The proxy interface of a model object, nil when it is no proxy.
FWCCoreModelObjectProxy* FWCCoreProxy(const NS::ObjectRef& object);
