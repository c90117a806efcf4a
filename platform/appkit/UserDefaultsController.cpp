#include "appkit/UserDefaultsController.h"

#include "foundation/KeyValueCoding.h"
#include "foundation/UserDefaults.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(UserDefaultsController, "NSUserDefaultsController", 0)
NS_PROPERTIES(UserDefaultsController, NS::toOne("values", &UserDefaultsController::values))

Ref<UserDefaultsController> UserDefaultsController::sharedUserDefaultsController()
{
    static const auto* shared = new Ref<UserDefaultsController>(make<UserDefaultsController>()); // never destroyed
    return *shared;
}

Ref<UserDefaults> UserDefaultsController::defaults() const { return UserDefaults::standardUserDefaults(); }

ObjectRef UserDefaultsController::values() const { return defaults(); }

} // namespace NS
