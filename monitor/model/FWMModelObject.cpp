#include "FWMModelObject.h"

#include "foundation/Exception.h"

#include <cstdlib>
#include <cstring>
#include <vector>

NS_DEFINE_CLASS(FWMModelObject, 0)

struct FWMModelObject::Observers {
    uint32_t count;
    uint32_t room;
    FWMModelObject* list[1]; // `room` entries
};

namespace {
bool gRaiseOnDuplicate = false;

size_t blockSize(uint32_t room)
{
    return offsetof(FWMModelObject::Observers, list) + sizeof(FWMModelObject*) * room;
}
} // namespace

FWMModelObject::~FWMModelObject()
{
    std::free(m_observers);
}

void FWMModelObject::setRaiseOnDuplicateObserverRegistration(bool raise)
{
    gRaiseOnDuplicate = raise;
}

size_t FWMModelObject::addressHash(const void* object)
{
    const auto a = reinterpret_cast<uintptr_t>(object);
    return a ^ (a >> 4) ^ (a >> 12) ^ (a >> 8);
}

size_t FWMModelObject::hash() const
{
    return addressHash(this);
}

void FWMModelObject::fwmObservedObject(FWMModelObject*, const void*) {}

uint32_t FWMModelObject::fwmObserverCount() const
{
    return m_observers ? m_observers->count : 0;
}

uint32_t FWMModelObject::fwmObserverRoom() const
{
    return m_observers ? m_observers->room : 0;
}

bool FWMModelObject::fwmHasObserver(const FWMModelObject* observer) const
{
    if (!m_observers)
        return false;
    for (uint32_t i = 0; i < m_observers->count; ++i)
        if (m_observers->list[i] == observer)
            return true;
    return false;
}

void FWMModelObject::fwmAddObserver(FWMModelObject* observer)
{
    if (!observer)
        return;
    if (!m_observers) {
        auto* block = static_cast<Observers*>(std::malloc(blockSize(3)));
        if (!block)
            NS::Exception::raise(NS::InternalInconsistencyException,
                                 QStringLiteral("Error adding first FWMObserver to %1").arg(description()));
        block->count = 0;
        block->room = 3;
        m_observers = block;
    } else if (fwmHasObserver(observer)) {
        if (gRaiseOnDuplicate)
            NS::Exception::raise(NS::InternalInconsistencyException, QStringLiteral("Duplicate fwmObserver registration"));
        return;
    }
    if (m_observers->count == m_observers->room) {
        uint32_t room = 3;
        while (room < m_observers->count + 1)
            room = room * 2 + 1;
        auto* grown = static_cast<Observers*>(std::realloc(m_observers, blockSize(room)));
        if (!grown)
            NS::Exception::raise(NS::InternalInconsistencyException,
                                 QStringLiteral("Error adding FWMObserver to %1").arg(description()));
        grown->room = room;
        m_observers = grown;
    }
    m_observers->list[m_observers->count++] = observer;
    ++m_mutations;
}

void FWMModelObject::fwmRemoveObserver(FWMModelObject* observer)
{
    if (!m_observers)
        return;
    for (uint32_t i = 0; i < m_observers->count; ++i) {
        if (m_observers->list[i] == observer) {
            std::memmove(&m_observers->list[i], &m_observers->list[i + 1],
                         sizeof(FWMModelObject*) * (m_observers->count - i - 1));
            --m_observers->count;
            ++m_mutations;
            return;
        }
    }
}

void FWMModelObject::fwmNotifyObservers(const void* change)
{
    if (!m_observers || m_observers->count == 0)
        return;
    // Deliver to the observers registered now; an observer may change the list (its own or another's
    // registration) from inside its callback, so the delivery works on a copy and, once the list changed,
    // calls only those still registered.
    FWMModelObject* local[8];
    std::vector<FWMModelObject*> heap;
    const uint32_t n = m_observers->count;
    FWMModelObject** copy = local;
    if (n > 8) {
        heap.assign(m_observers->list, m_observers->list + n);
        copy = heap.data();
    } else {
        std::memcpy(local, m_observers->list, sizeof(FWMModelObject*) * n);
    }
    // The sender may be released by an observer; keep it for the delivery when it is shared.
    NS::ObjectRef keep = weak_from_this().lock();
    const uint32_t mutations = m_mutations;
    for (uint32_t i = 0; i < n; ++i) {
        if (m_mutations != mutations && !fwmHasObserver(copy[i]))
            continue;
        copy[i]->fwmObservedObject(this, change);
    }
}
