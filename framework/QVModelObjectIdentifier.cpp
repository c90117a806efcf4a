#include "QVModelObjectIdentifier.h"

#include "foundation/Format.h"

NS_DEFINE_CLASS(QVTemporaryModelObjectIdentifier, 0)
NS_DEFINE_CLASS(QVTemporaryIntegerModelObjectIdentifier, 0)

NS::ObjectRef QVTemporaryModelObjectIdentifier::copy() const
{
    return std::const_pointer_cast<NS::Object>(self());
}

bool QVTemporaryIntegerModelObjectIdentifier::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    auto number = dynamic_cast<const QVTemporaryIntegerModelObjectIdentifier*>(other);
    return number && number->isKindOfClass(objectClassInfo()) && number->m_value == m_value;
}

QString QVTemporaryIntegerModelObjectIdentifier::description() const
{
    return NS::format("<%@: %p>", className(), m_value);
}

namespace QVModelObjectIdentifiers {

QVariant temporaryModelObjectIdentifier() { return NS::wrap(NS::make<QVTemporaryModelObjectIdentifier>()); }

QVariant temporaryModelObjectIdentifierWithUnsignedInteger(quint64 value)
{
    return NS::wrap(NS::make<QVTemporaryIntegerModelObjectIdentifier>(value));
}

bool isTemporaryModelObjectIdentifier(const QVariant& identifier)
{
    return NS::unwrap<QVTemporaryModelObjectIdentifier>(identifier) != nullptr;
}

} // namespace QVModelObjectIdentifiers
