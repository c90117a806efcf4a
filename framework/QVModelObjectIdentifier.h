#pragma once
// Identifiers of model objects. An identifier is any value that answers copy, equality and hash (strings,
// numbers, or identifier objects) and never changes after it was handed out; contexts key their tables by
// it. The temporary identifiers stand in for identifiers a store has not assigned yet.

#include "foundation/Object.h"

#include <QVariant>

// An identifier without content: equal only to itself, hashed by identity, its own copy.
class QVTemporaryModelObjectIdentifier : public NS::Object {
    NS_OBJECT(QVTemporaryModelObjectIdentifier, NS::Object)
public:
    QVTemporaryModelObjectIdentifier() = default;
    bool isEqual(const NS::Object* other) const override { return other == this; }
    size_t hash() const override { return size_t(reinterpret_cast<std::uintptr_t>(this)); }
    NS::ObjectRef copy() const override;
};

// A temporary identifier carrying a number: equal to any of its class (or a subclass) with the same number.
class QVTemporaryIntegerModelObjectIdentifier : public QVTemporaryModelObjectIdentifier {
    NS_OBJECT(QVTemporaryIntegerModelObjectIdentifier, QVTemporaryModelObjectIdentifier)
public:
    explicit QVTemporaryIntegerModelObjectIdentifier(quint64 value = 0) : m_value(value) {}
    quint64 unsignedIntegerValue() const { return m_value; }
    bool isEqual(const NS::Object* other) const override;
    size_t hash() const override { return size_t(m_value); }
    QString description() const override; // "<Class: 0x2a>" for 42

private:
    quint64 m_value;
};

namespace QVModelObjectIdentifiers {
QVariant temporaryModelObjectIdentifier();
QVariant temporaryModelObjectIdentifierWithUnsignedInteger(quint64 value);
// True only for the temporary identifiers.
bool isTemporaryModelObjectIdentifier(const QVariant& identifier);
} // namespace QVModelObjectIdentifiers
