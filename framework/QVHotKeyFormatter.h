#pragma once
// Shows a shortcut's string form ("256@49") as its display name; typed text is never parsed.

#include "foundation/Object.h"

#include <QString>
#include <QVariant>

class QVHotKeyFormatter : public NS::Object {
    NS_OBJECT(QVHotKeyFormatter, NS::Object)
public:
    // The display name of the shortcut parsed from the value's text; null for an empty value, the clear
    // shortcut or an invalid one.
    QString stringForObjectValue(const QVariant& value) const;
    // Always false.
    bool getObjectValue(QVariant* value, const QString& string, QString* errorDescription) const;
};
