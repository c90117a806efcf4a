#pragma once
// The name of one stored object: a 64-bit base identifier that stays the same for the object's whole life,
// and a 64-bit version that the daemon raises on every stored change. Identifiers are immutable and uniqued
// within a process: every identifier made by modelObjectIdentifierWithBaseIdentifier() or by decoding is the
// single live instance for its (base, version) pair. Identity comparison therefore works for them, but
// equality never relies on it.

#include "FWDistributedObject.h"

#include <QVariantMap>

// The two numbers of an identifier, as getIdentifier() fills them.
struct FWModelObjectIdentifierRecord {
    quint64 baseIdentifier = 0;
    quint64 version = 0;
};

class FWModelObjectIdentifier : public FWDistributedObject {
    NS_OBJECT(FWModelObjectIdentifier, FWDistributedObject)
public:
    FWModelObjectIdentifier() = default;
    // Plain initializer: the instance is not uniqued.
    FWModelObjectIdentifier(quint64 baseIdentifier, quint64 version);
    static NS::Ref<FWModelObjectIdentifier> initWithBaseIdentifier(quint64 baseIdentifier, quint64 version);

    // nil when the base is 0; otherwise the uniqued instance for (base, version).
    static NS::Ref<FWModelObjectIdentifier> modelObjectIdentifierWithBaseIdentifier(quint64 baseIdentifier,
                                                                                   quint64 version);
    // A fresh base made from the current time and a 16-bit counter, version 1; uniqued.
    static NS::Ref<FWModelObjectIdentifier> uniqueModelObjectIdentifier();
    // Reads "baseIdentifier" and "version" as signed 64-bit values; nil when the base is 0 or missing.
    static NS::Ref<FWModelObjectIdentifier> modelObjectIdentifierWithDictionary(const QVariantMap& dictionary);

    quint64 baseIdentifier() const { return m_base; }
    quint64 version() const { return m_version; }
    QVariantMap dictionaryRepresentation() const;
    void getIdentifier(FWModelObjectIdentifierRecord* record) const;

    bool isEqual(const NS::Object* other) const override;
    size_t hash() const override; // base * 2 + version, wrapping
    NS::ObjectRef copy() const override; // the same object
    QString description() const override;

    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;
    NS::ObjectRef awakeAfterUsingCoder(NS::Coder& coder) override; // answers the uniqued instance

    // The single live instance equal to the candidate: the one already known, or the candidate itself,
    // which is then entered. Safe from any thread.
    static NS::Ref<FWModelObjectIdentifier> uniquedIdentifier(const NS::Ref<FWModelObjectIdentifier>& candidate);

private:
    quint64 m_base = 0;
    quint64 m_version = 0;
};

using FWModelObjectIdentifierRef = NS::Ref<FWModelObjectIdentifier>;
