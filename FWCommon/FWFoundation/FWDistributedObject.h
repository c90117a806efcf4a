#pragma once
// The root of every model value that crosses a process boundary: rules, profiles, triggers, signatures,
// locations, addresses, ranges, sets, endpoints and identifiers. Such objects travel over Distributed Objects
// by copy; only a sender that explicitly asks for a reference gets a proxy.

#include "foundation/Coder.h"
#include "foundation/Object.h"

class FWDistributedObject : public NS::Object {
    NS_OBJECT(FWDistributedObject, NS::Object)
public:
    FWDistributedObject() = default;

    // By copy unless the port coder asks for a reference: then the platform's own replacement (a proxy for
    // the coder's connection) is used.
    NS::ObjectRef replacementObjectForCoder(NS::Coder& coder) override;

    // Nothing of its own to code; subclasses code all their fields.
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;
};
