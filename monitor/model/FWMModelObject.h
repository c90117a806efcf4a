#pragma once
// The base of the monitor's model objects: an ordinary object plus a light list of observers that are told
// about changes synchronously, in registration order, without retaining them. The list lives in one heap
// block with room for 2^k - 1 observers (3, 7, 15, ...), made with the first registration.
//
// Observers must leave the list before they go. An observer that leaves (or one that is added) while a
// notification is being delivered does not disturb the delivery to the others; one removed during the
// delivery is not called afterwards.

#include "FWMDuplicationContext.h"

#include "foundation/Object.h"

#include <cstddef>
#include <cstdint>

class FWMModelObject : public NS::Object, public FWMDuplicating {
    NS_OBJECT(FWMModelObject, NS::Object)
public:
    FWMModelObject() = default;
    ~FWMModelObject() override;

    // Appends an observer. A second registration of the same observer is ignored, or raises
    // NSInternalInconsistencyException "Duplicate fwmObserver registration" with the class-wide switch on.
    void fwmAddObserver(FWMModelObject* observer);
    // Removes the first occurrence; the others keep their order. An unknown observer is ignored.
    void fwmRemoveObserver(FWMModelObject* observer);
    // Calls fwmObservedObject(this, change) on every observer in registration order.
    void fwmNotifyObservers(const void* change);

    // The one callback of an observer; `change` is the sender's change record (or, for the data model's
    // clock tick, a pointer to the tick's NS::Date).
    virtual void fwmObservedObject(FWMModelObject* object, const void* change);

    static void setRaiseOnDuplicateObserverRegistration(bool raise);

    // A plain new object: observers are not copied.
    void initWithPrototype(const NS::Object&, FWMDuplicationContext&) override {}

    FWMModelObject* modelObject() { return this; }
    size_t hash() const override; // from the address: a ^ (a >> 4) ^ (a >> 12) ^ (a >> 8)
    static size_t addressHash(const void* object);

    // For tests and statistics.
    uint32_t fwmObserverCount() const;
    uint32_t fwmObserverRoom() const;
    bool fwmHasObserver(const FWMModelObject* observer) const;

    struct Observers;

private:
    Observers* m_observers = nullptr;
    uint32_t m_mutations = 0; // changes of the list, so a delivery notices removals
};
