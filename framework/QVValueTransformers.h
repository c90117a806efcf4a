#pragma once
// The named value transformers of the framework, for bindings in interface files:
//   "QVAbbreviatedPath" (reversible)  home folder <-> "~"
//   "QVEnabledTextColor"              control text colour when the value is true, else the disabled one
//   "QVFilename"                      the last path component
//   "QVIsZero", "QVIsNotZero", "QVIsOne", "QVIsNotOne"   tests on the value's 32-bit integer value
//   "QVIsEmpty", "QVIsNotEmpty"       count (collections), else length (strings, data), else nil-ness
//   "QVIntValue" (reversible)         a number from the value's 32-bit integer value
//   "QVEmptyString" (reversible)      the value, or "" when its length is 0
// They are registered when the program starts, in every program that links the framework (its link options
// keep the registering object file in the program even when no code names a transformer).
// QVRegisterValueTransformers() does it explicitly (it is idempotent) for code that runs before that, such as
// other start-up initializers.

#include "foundation/ValueTransformer.h"

void QVRegisterValueTransformers();

class QVAbbreviatedPathTransformer : public NS::ValueTransformer {
    NS_OBJECT(QVAbbreviatedPathTransformer, NS::ValueTransformer)
public:
    QString transformedValueClass() const override { return QStringLiteral("NSString"); }
    bool allowsReverseTransformation() const override { return true; }
    QVariant transformedValue(const QVariant& value) const override;
    QVariant reverseTransformedValue(const QVariant& value) const override;
};

class QVFilenameTransformer : public NS::ValueTransformer {
    NS_OBJECT(QVFilenameTransformer, NS::ValueTransformer)
public:
    QString transformedValueClass() const override { return QStringLiteral("NSString"); }
    bool allowsReverseTransformation() const override { return false; }
    QVariant transformedValue(const QVariant& value) const override;
};

// The four integer tests: the value's 32-bit integer value compared with `reference`, optionally negated.
class QVIntegerTestTransformer : public NS::ValueTransformer {
    NS_OBJECT(QVIntegerTestTransformer, NS::ValueTransformer)
public:
    QVIntegerTestTransformer(int reference = 0, bool negate = false) : m_reference(reference), m_negate(negate) {}
    QString transformedValueClass() const override { return QStringLiteral("NSNumber"); }
    bool allowsReverseTransformation() const override { return false; }
    QVariant transformedValue(const QVariant& value) const override;

private:
    int m_reference;
    bool m_negate;
};
class QVIsZeroTransformer : public QVIntegerTestTransformer {
    NS_OBJECT(QVIsZeroTransformer, QVIntegerTestTransformer)
public:
    QVIsZeroTransformer() : QVIntegerTestTransformer(0, false) {}
};
class QVIsNotZeroTransformer : public QVIntegerTestTransformer {
    NS_OBJECT(QVIsNotZeroTransformer, QVIntegerTestTransformer)
public:
    QVIsNotZeroTransformer() : QVIntegerTestTransformer(0, true) {}
};
class QVIsOneTransformer : public QVIntegerTestTransformer {
    NS_OBJECT(QVIsOneTransformer, QVIntegerTestTransformer)
public:
    QVIsOneTransformer() : QVIntegerTestTransformer(1, false) {}
};
class QVIsNotOneTransformer : public QVIntegerTestTransformer {
    NS_OBJECT(QVIsNotOneTransformer, QVIntegerTestTransformer)
public:
    QVIsNotOneTransformer() : QVIntegerTestTransformer(1, true) {}
};

class QVIsEmptyTransformer : public NS::ValueTransformer {
    NS_OBJECT(QVIsEmptyTransformer, NS::ValueTransformer)
public:
    bool allowsReverseTransformation() const override { return false; }
    QVariant transformedValue(const QVariant& value) const override;
    // Count 0 for collections, else length 0 for strings and data, else nil.
    static bool isEmptyValue(const QVariant& value);
};
class QVIsNotEmptyTransformer : public NS::ValueTransformer {
    NS_OBJECT(QVIsNotEmptyTransformer, NS::ValueTransformer)
public:
    bool allowsReverseTransformation() const override { return false; }
    QVariant transformedValue(const QVariant& value) const override;
};

class QVIntValueTransformer : public NS::ValueTransformer {
    NS_OBJECT(QVIntValueTransformer, NS::ValueTransformer)
public:
    QString transformedValueClass() const override { return QStringLiteral("NSNumber"); }
    bool allowsReverseTransformation() const override { return true; }
    QVariant transformedValue(const QVariant& value) const override;
    QVariant reverseTransformedValue(const QVariant& value) const override { return transformedValue(value); }
};

class QVEmptyStringTransformer : public NS::ValueTransformer {
    NS_OBJECT(QVEmptyStringTransformer, NS::ValueTransformer)
public:
    QString transformedValueClass() const override { return QStringLiteral("NSString"); }
    bool allowsReverseTransformation() const override { return true; }
    QVariant transformedValue(const QVariant& value) const override;
};
