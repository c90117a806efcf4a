#include "FWCPasteboardTypes.h"

#include "FWCRule.h"

#include "FWModelObjectIdentifier.h"

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"

namespace {

bool isIntegerType(const QVariant& value)
{
    const int type = value.typeId();
    return type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::LongLong || type == QMetaType::ULongLong;
}

} // namespace

bool FWCIsDraggableRuleIdentifier(const QVariant& identifier)
{
    if (isIntegerType(identifier))
        return identifier.typeId() == QMetaType::ULongLong || identifier.typeId() == QMetaType::UInt
            ? identifier.toULongLong() > 0
            : identifier.toLongLong() > 0;
    return NS::unwrap<FWModelObjectIdentifier>(identifier) != nullptr;
}

QByteArray FWCRuleIdentifierPasteboardData(const QList<NS::Ref<FWCRule>>& rules)
{
    QVariantList identifiers;
    for (const auto& rule : rules) {
        if (!rule || rule->isSuggestion())
            return {};
        const QVariant identifier = rule->modelObjectIdentifier();
        if (!FWCIsDraggableRuleIdentifier(identifier))
            return {};
        identifiers << identifier;
    }
    QString error;
    return NS::KeyedArchiver::archivedDataWithRootObject(identifiers, &error);
}

QVariantList FWCRuleIdentifiersFromPasteboardData(const QByteArray& data)
{
    QString error;
    const QVariant root = NS::KeyedUnarchiver::unarchivedObjectOfClasses({&FWModelObjectIdentifier::classInfo()}, data, &error);
    // Property-list values pass any allow-list: an array holding anything but identifiers is refused whole.
    if (root.typeId() != QMetaType::QVariantList)
        return {};
    QVariantList identifiers = root.toList();
    for (QVariant& identifier : identifiers) {
        if (!FWCIsDraggableRuleIdentifier(identifier))
            return {};
        if (isIntegerType(identifier))
            identifier = QVariant(identifier.toULongLong());
    }
    return identifiers;
}
