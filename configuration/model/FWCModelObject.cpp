#include "FWCModelObject.h"

#include "foundation/KeyValueCoding.h"
#include "foundation/Null.h"

#include <unistd.h>

NS_DEFINE_CLASS(FWCModelObject, 0)
NS_PROPERTIES(FWCModelObject, NS::attribute("userID", &FWCModelObject::userID, &FWCModelObject::setUserID),
              NS::attribute("global", &FWCModelObject::isGlobal, &FWCModelObject::setGlobal).affectedBy({"userID"}),
              NS::attribute("modelObjectIdentifier", &QVModelObject::modelObjectIdentifier))

QStringList FWCModelObject::propertyKeys() const { return {QStringLiteral("userID")}; }

void FWCModelObject::setGlobal(bool global) { setUserID(global ? QVariant() : QVariant(quint32(::getuid()))); }

QVariant FWCModelObject::normalizedUserID(const QVariant& value)
{
    if (!value.isValid() || NS::isNull(value))
        return {};
    return QVariant(quint32(NS::unsignedLongLongValue(value)));
}
