#pragma once
// The shared user-defaults controller: its "values" key stands for the standard user defaults, so that
// "values.SomeKey" reads, writes and observes the default SomeKey (bindings and key-value observers use it).

#include "foundation/Object.h"

namespace NS {

class UserDefaults;

class UserDefaultsController : public Object {
    NS_OBJECT(UserDefaultsController, Object)
public:
    static Ref<UserDefaultsController> sharedUserDefaultsController();
    Ref<UserDefaults> defaults() const;
    // The object behind "values": the standard user defaults, whose keys are the defaults' keys.
    ObjectRef values() const;
};

} // namespace NS
