#include "QVSULog.h"

#include "QVLocalizedString.h"
#include "foundation/Date.h"
#include "foundation/Log.h"
#include "foundation/Object.h"
#include "foundation/UserDefaults.h"

#include <QByteArray>

namespace QVSU {

QString localized(const QString& key) { return QVLocalizedStringFromTable(key, LocalizationTable); }

std::optional<QString> localizedIfPresent(const QString& key)
{
    bool found = false;
    const QString text = QVLocalizedString(key, LocalizationTable, nullptr, &found);
    return found ? std::optional(text) : std::nullopt;
}

QString valueClassName(const QVariant& value)
{
    if (!value.isValid())
        return QStringLiteral("nil");
    switch (value.typeId()) {
    case QMetaType::QString:
        return QStringLiteral("NSString");
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return QStringLiteral("NSNumber");
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return QStringLiteral("NSDictionary");
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return QStringLiteral("NSArray");
    case QMetaType::QByteArray:
        return QStringLiteral("NSData");
    default:
        break;
    }
    if (value.canConvert<NS::Date>() && value.userType() == qMetaTypeId<NS::Date>())
        return QStringLiteral("NSDate");
    return QString::fromUtf8(value.typeName());
}

void logLine(const QString& text) { NS::logMessage(QStringLiteral("Software Update: ") + text); }

void debugLogLine(const QString& text)
{
    if (NS::UserDefaults::standardUserDefaults()->boolForKey(DebugLogsEnabledKey))
        NS::logMessage(QStringLiteral("Software Update Debug: ") + text);
}

} // namespace QVSU
