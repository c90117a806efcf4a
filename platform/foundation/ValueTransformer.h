#pragma once
// Value transformers and the process-wide registry of named transformers (used by bindings and by code that
// converts values for display). The built-in names are registered from the start.

#include "foundation/Object.h"

#include <QStringList>

namespace NS {

inline const QString NegateBooleanTransformerName = QStringLiteral("NSNegateBoolean");
inline const QString IsNilTransformerName = QStringLiteral("NSIsNil");
inline const QString IsNotNilTransformerName = QStringLiteral("NSIsNotNil");

class ValueTransformer : public Object {
    NS_OBJECT(ValueTransformer, Object)
public:
    // The class name of the values transformedValue answers; default "NSObject".
    virtual QString transformedValueClass() const;
    // Default true.
    virtual bool allowsReverseTransformation() const;
    // Default: the value itself.
    virtual QVariant transformedValue(const QVariant& value) const;
    // Default: raises NSInvalidArgumentException when reverse transformation is not allowed, otherwise
    // answers transformedValue(value).
    virtual QVariant reverseTransformedValue(const QVariant& value) const;

    // Registers a transformer under a name; nil removes the name.
    static void setValueTransformer(const Ref<ValueTransformer>& transformer, const QString& name);
    // The transformer registered under name. A name that is not registered but names a registered
    // ValueTransformer subclass gets a new instance of that class, registered under the name.
    static Ref<ValueTransformer> valueTransformerForName(const QString& name);
    static QStringList valueTransformerNames();
};

} // namespace NS
