#pragma once
// "QVEnabledTextColor": the control text colour when the value's boolean value is true, otherwise the
// disabled control text colour. One way only.

#include "foundation/ValueTransformer.h"

class QVEnabledTextColorTransformer : public NS::ValueTransformer {
    NS_OBJECT(QVEnabledTextColorTransformer, NS::ValueTransformer)
public:
    QString transformedValueClass() const override { return QStringLiteral("NSColor"); }
    bool allowsReverseTransformation() const override { return false; }
    QVariant transformedValue(const QVariant& value) const override;
};
