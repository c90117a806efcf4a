#include "FWCSecondsToStringTransformer.h"

#include "QVLocalizedString.h"

#include "foundation/Format.h"
#include "foundation/Number.h"

NS_DEFINE_CLASS(FWCSecondsToStringTransformer, 0)

QVariant FWCSecondsToStringTransformer::transformedValue(const QVariant& value) const
{
    if (!NS::isNumber(value))
        return QVariant();
    const qint64 seconds = NS::integerValue(value);
    const QString word = QVLocalizedStringFromTable(seconds == 1 ? QStringLiteral("second") : QStringLiteral("seconds"),
                                                    QStringLiteral("Preferences"));
    return NS::format("%ld %@", seconds, word);
}
