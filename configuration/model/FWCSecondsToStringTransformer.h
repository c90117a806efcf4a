#pragma once
// A number of seconds as text: "1 second", "5 seconds" (words from table "Preferences"); nil for anything
// that is no number. One way only.

#include "foundation/ValueTransformer.h"

class FWCSecondsToStringTransformer : public NS::ValueTransformer {
    NS_OBJECT(FWCSecondsToStringTransformer, NS::ValueTransformer)
public:
    QString transformedValueClass() const override { return QStringLiteral("NSString"); }
    bool allowsReverseTransformation() const override { return false; }
    QVariant transformedValue(const QVariant& value) const override;
};
