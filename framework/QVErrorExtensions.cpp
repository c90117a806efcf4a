#include "QVErrorExtensions.h"

#include "QVLocalizedString.h"

namespace QVErrorExtensions {

NS::Ref<NS::Error> localizedErrorWithDescription(const QString& descriptionKey, const QString& recoverySuggestionKey,
                                                 const QString& table)
{
    QVariantMap userInfo;
    if (!descriptionKey.isNull())
        userInfo.insert(NS::LocalizedDescriptionKey, QVLocalizedStringFromTable(descriptionKey, table));
    if (!recoverySuggestionKey.isNull())
        userInfo.insert(NS::LocalizedRecoverySuggestionErrorKey, QVLocalizedStringFromTable(recoverySuggestionKey, table));
    return NS::Error::errorWithDomain(NS::CocoaErrorDomain, 0, userInfo);
}

} // namespace QVErrorExtensions
