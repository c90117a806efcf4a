#pragma once
// Private: the per-object extension record behind NS::Object::extras(). Only the foundation layer includes
// this header; add fields here, not to Object.

#include "foundation/Object.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace NS::detail {

struct Association {
    const void* key = nullptr;
    QVariant value;          // strong values (retain, copy, and non-object assign values)
    Weak<Object> weakObject; // assign policy for objects
    bool weak = false;
};

struct ObservationInfo; // KeyValueObserving.cpp

struct ObjectExtras {
    std::mutex mutex;
    std::vector<Association> associations;
    std::shared_ptr<ObservationInfo> observation; // registrations on this object; guarded by mutex
    std::atomic<bool> observed{false};            // fast check: observation holds any registration
};

} // namespace NS::detail
