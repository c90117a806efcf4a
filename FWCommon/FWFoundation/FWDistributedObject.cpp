#include "FWDistributedObject.h"

#include "distributedobjects/PortCoder.h"

NS_DEFINE_CLASS(FWDistributedObject, 0)

// Model values travel by copy over Distributed Objects by default; a sender still gets a reference when it
// declares the argument byref.
[[maybe_unused]] static const bool FWDistributedObject_byCopy =
    (NS::PortCoder::registerByCopyClass(FWDistributedObject::classInfo()), true);

NS::ObjectRef FWDistributedObject::replacementObjectForCoder(NS::Coder& coder)
{
    if (coder.isByref())
        return NS::Object::replacementObjectForCoder(coder);
    return self();
}

void FWDistributedObject::encodeWithCoder(NS::Coder&) const {}

bool FWDistributedObject::initWithCoder(NS::Coder&) { return true; }
