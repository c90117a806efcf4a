#pragma once
// A daemon session in the test's own process that serves model objects as the daemon does: stored objects
// by base identifier, a new base with version 1 on insert, the stored version plus one for an update of
// version 0. It records the fetch options, the profile activations and the resets it is sent, and can be
// told to answer inserts and updates with a chosen array instead.

#include "FakeDaemonSession.h"

#include "FWProfile.h"
#include "FWRule.h"

#include "foundation/Values.h"

#include <QSet>
#include <optional>

class ModelDaemonSession : public FakeDaemonSession {
public:
    QList<NS::Ref<FWModelObject>> stored;
    QVariantList fetchAnswer;                 // when set (non-empty), what every fetch answers
    std::optional<QVariantList> writeAnswer;  // when set, what inserts and updates answer
    std::vector<quint32> fetchOptions;
    QStringList fetchClassNames;
    std::vector<NS::Ref<FWProfile>> activations;
    std::vector<quint32> resets;
    std::vector<QVariantList> deletedSets;
    NS::Ref<FWProfile> active;
    NS::Ref<FWNetworkSignature> signature;
    quint64 nextBase = 1000;

    QVariantList modelObjectsOfClassNamed(QString className, quint32 options) override
    {
        fetchOptions.push_back(options);
        fetchClassNames.append(className.isNull() ? QStringLiteral("(nil)") : className);
        if (!fetchAnswer.isEmpty())
            return fetchAnswer;
        QVariantList out;
        for (const auto& object : stored) {
            // Hidden objects with option 2 only, other users' objects with option 4 only.
            auto rule = std::dynamic_pointer_cast<FWRule>(object);
            if (rule && rule->isHidden() && !(options & 2))
                continue;
            if (object->userScope() == 0 && object->userID() != std::optional<quint32>(caller) && !(options & 4))
                continue;
            out.append(NS::wrap(object->copy()));
        }
        return out;
    }
    quint32 caller = 0; // the session's user
    QVariantList insertModelObjects(QVariantList objects) override
    {
        if (writeAnswer)
            return *writeAnswer;
        QVariantList out;
        for (const QVariant& value : objects) {
            auto object = std::static_pointer_cast<FWModelObject>(NS::unwrap<FWModelObject>(value)->copy());
            object->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(nextBase++, 1));
            stored.append(object);
            out.append(NS::wrap(object->copy()));
        }
        return out;
    }
    QVariantList updateModelObjects(QVariantList objects) override
    {
        if (writeAnswer)
            return *writeAnswer;
        QVariantList out;
        for (const QVariant& value : objects) {
            auto object = std::static_pointer_cast<FWModelObject>(NS::unwrap<FWModelObject>(value)->copy());
            const quint64 base = object->modelObjectID()->baseIdentifier();
            for (auto& s : stored) {
                if (s->modelObjectID()->baseIdentifier() != base)
                    continue;
                quint64 version = object->modelObjectID()->version();
                if (version == 0)
                    version = s->modelObjectID()->version() + 1;
                object->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, version));
                s = object;
            }
            out.append(NS::wrap(object->copy()));
        }
        return out;
    }
    // Whether a deletion also removes the stored objects, as the daemon does (else it is only recorded).
    bool deletionRemovesStored = false;
    void deleteModelObjects(NS::Ref<NS::Set> identifiers) override
    {
        deletedSets.push_back(identifiers->allObjects());
        if (!deletionRemovesStored)
            return;
        QSet<quint64> bases;
        for (const QVariant& value : identifiers->allObjects())
            bases.insert(NS::unwrap<FWModelObjectIdentifier>(value)->baseIdentifier());
        stored.removeIf([&](const NS::Ref<FWModelObject>& o) { return bases.contains(o->modelObjectID()->baseIdentifier()); });
    }
    void resetWithOptions(quint32 options) override { resets.push_back(options); }
    void activateProfile(NS::Ref<FWProfile> profile) override
    {
        activations.push_back(profile);
        active = profile;
    }
    NS::Ref<FWProfile> activeProfile() override { return active; }
    NS::Ref<FWNetworkSignature> currentNetworkSignature() override { return signature; }
};
