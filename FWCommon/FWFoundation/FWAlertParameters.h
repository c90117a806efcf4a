#pragma once
// One general alert request as the daemon hands it to the agent: the request's identifier (the key of the
// agent's reply) and the alert code (what to show). An immutable value that crosses to the agent by copy.
//
// Keyed coding: int32 "identifier", then int32 "contextID". Sequential coding (the daemon link): "i"
// identifier, then "i" contextID. Any code is kept as it came; the agent shows nothing for codes it does not
// know.

#include "FWDistributedObject.h"

class FWAlertParameters : public FWDistributedObject {
    NS_OBJECT(FWAlertParameters, FWDistributedObject)
public:
    FWAlertParameters() = default;
    FWAlertParameters(qint32 contextID, qint32 identifier) : m_identifier(identifier), m_contextID(contextID) {}
    static NS::Ref<FWAlertParameters> initWithContextID(qint32 contextID, qint32 identifier);

    qint32 identifier() const { return m_identifier; }
    qint32 contextID() const { return m_contextID; }

    bool isEqual(const NS::Object* other) const override;
    size_t hash() const override;
    NS::ObjectRef copy() const override;
    QString description() const override;

    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    qint32 m_identifier = 0;
    qint32 m_contextID = 0;
};

using FWAlertParametersRef = NS::Ref<FWAlertParameters>;
