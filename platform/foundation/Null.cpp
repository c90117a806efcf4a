#include "foundation/Null.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(Null, "NSNull", 0)

Ref<Null> Null::null()
{
    static const Ref<Null> instance = make<Null>();
    return instance;
}

bool Null::isEqual(const Object* other) const { return dynamic_cast<const Null*>(other) != nullptr; }

ObjectRef Null::copy() const { return null(); }

QVariant null() { return wrap(Null::null()); }

bool isNull(const QVariant& value)
{
    return holdsObject(value) && dynamic_cast<const Null*>(unwrapObject(value).get()) != nullptr;
}

} // namespace NS
