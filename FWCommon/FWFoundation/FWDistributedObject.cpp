#include "FWDistributedObject.h"

NS_DEFINE_CLASS(FWDistributedObject, 0)

NS::ObjectRef FWDistributedObject::replacementObjectForCoder(NS::Coder& coder)
{
    if (coder.isByref())
        return NS::Object::replacementObjectForCoder(coder);
    return self();
}

void FWDistributedObject::encodeWithCoder(NS::Coder&) const {}

bool FWDistributedObject::initWithCoder(NS::Coder&) { return true; }
