#pragma once
// Private: the per-object extension record behind NS::Object::extras(). Only the foundation layer includes
// this header; add fields here, not to Object.

#include "foundation/Object.h"

#include <mutex>
#include <vector>

namespace NS::detail {

struct Association {
    const void* key = nullptr;
    QVariant value;          // strong values (retain, copy, and non-object assign values)
    Weak<Object> weakObject; // assign policy for objects
    bool weak = false;
};

struct ObjectExtras {
    std::mutex mutex;
    std::vector<Association> associations;
};

} // namespace NS::detail
