#include "FWModelObject.h"

#include "FWCodingSupport.h"

NS_DEFINE_CLASS(FWModelObject, 0)
NS_PROPERTIES(FWModelObject,
              NS::toOne("modelObjectID", &FWModelObject::modelObjectID, &FWModelObject::setModelObjectID),
              FWCoding::userIDProperty<FWModelObject>("userID", &FWModelObject::userID, &FWModelObject::setUserID),
              NS::attribute("userScope", &FWModelObject::userScope).affectedBy({QStringLiteral("userID")}))

FWModelObject::FWModelObject(FWModelObjectIdentifierRef modelObjectID) : m_modelObjectID(std::move(modelObjectID)) {}

NS::Ref<FWModelObject> FWModelObject::initWithModelObjectID(FWModelObjectIdentifierRef modelObjectID)
{
    return NS::make<FWModelObject>(std::move(modelObjectID));
}

FWModelObjectIdentifierRef FWModelObject::modelObjectID() const
{
    std::lock_guard guard(m_propertyLock);
    return m_modelObjectID;
}

void FWModelObject::setModelObjectID(const FWModelObjectIdentifierRef& modelObjectID)
{
    // Identifiers copy to themselves, so the copy keeps the uniqued instance.
    FWModelObjectIdentifierRef copied =
        modelObjectID ? std::static_pointer_cast<FWModelObjectIdentifier>(modelObjectID->copy()) : nullptr;
    changeValue(QStringLiteral("modelObjectID"), [&] {
        std::lock_guard guard(m_propertyLock);
        m_modelObjectID = std::move(copied);
    });
}

std::optional<quint32> FWModelObject::userID() const { return std::nullopt; }

void FWModelObject::setUserID(std::optional<quint32> userID)
{
    if (!userID)
        return;
    NS::Exception::raise(QStringLiteral("Abstract implementation called"),
                         QStringLiteral("class:%1 uid:%2").arg(className()).arg(*userID));
}

qint32 FWModelObject::userScope() const
{
    const std::optional<quint32> uid = userID();
    if (!uid)
        return 2;
    return *uid == 0 ? 1 : 0;
}

bool FWModelObject::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    if (!other || !other->isKindOfClass(objectClassInfo()))
        return false;
    return isEqualToModelObject(static_cast<const FWModelObject*>(other));
}

bool FWModelObject::isEqualToModelObject(const FWModelObject* other) const
{
    if (other == this)
        return true;
    if (!other)
        return false;
    FWModelObjectIdentifierRef mine = modelObjectID();
    FWModelObjectIdentifierRef theirs = other->modelObjectID();
    return NS::isEqual(mine, theirs);
}

size_t FWModelObject::hash() const
{
    FWModelObjectIdentifierRef identifier = modelObjectID();
    return identifier ? identifier->hash() : 0;
}

NS::ObjectRef FWModelObject::copy() const
{
    const NS::ClassInfo& cls = objectClassInfo();
    NS::ObjectRef made = cls.factory ? cls.factory() : nullptr;
    auto copied = std::dynamic_pointer_cast<FWModelObject>(made);
    if (!copied)
        NS::Exception::raise(NS::InvalidArgumentException,
                             QStringLiteral("-[%1 copyWithZone:]: class cannot be instantiated").arg(className()));
    copied->setModelObjectID(modelObjectID());
    return copied;
}

QString FWModelObject::description() const
{
    FWModelObjectIdentifierRef identifier = modelObjectID();
    return QStringLiteral("%1 modelObjectID:%2")
        .arg(FWDistributedObject::description(), identifier ? identifier->description() : QStringLiteral("(null)"));
}

void FWModelObject::encodeWithCoder(NS::Coder& coder) const
{
    // The base class codes nothing, so it is not called.
    FWModelObjectIdentifierRef identifier = modelObjectID();
    if (coder.allowsKeyedCoding())
        coder.encodeObject(NS::wrap(identifier), QStringLiteral("modelObjectID"));
    else
        coder.encodeObject(NS::wrap(identifier));
}

bool FWModelObject::initWithCoder(NS::Coder& coder)
{
    try {
        QVariant value = coder.allowsKeyedCoding() ? coder.decodeObject(QStringLiteral("modelObjectID"))
                                                   : coder.decodeObject();
        m_modelObjectID = FWCoding::toObject<FWModelObjectIdentifier>(value, "modelObjectID");
        return true;
    } catch (const std::exception& e) {
        FWCoding::logException("-[FWModelObject initWithCoder:]", e);
        return false;
    }
}
