#pragma once
// One event of the computer that explains gaps and changes in traffic, stamped with the live model's proper
// time: 0 sleep (with its duration), 1 this user's session became inactive, 2 it became active, 3 an
// application launched, 4 one terminated (with its name), 5 the active profile changed (with its name, or
// none).

#include "FWMDuplicationContext.h"

#include "foundation/Object.h"

#include <QString>

class FWMSystemEvent : public NS::Object, public FWMDuplicating {
    NS_OBJECT(FWMSystemEvent, NS::Object)
public:
    enum Type : int32_t { Sleep = 0, SessionResigned = 1, SessionActivated = 2, ApplicationLaunched = 3,
                          ApplicationTerminated = 4, ProfileSwitched = 5 };

    FWMSystemEvent() = default;
    FWMSystemEvent(int32_t type, int32_t properTime, double duration, const QString& name)
        : m_type(type), m_properTime(properTime), m_duration(duration), m_name(name)
    {
    }

    int32_t type() const { return m_type; }
    int32_t properTime() const { return m_properTime; }
    double duration() const { return m_duration; }
    const QString& name() const { return m_name; }

    QString description() const override;
    void initWithPrototype(const NS::Object& prototype, FWMDuplicationContext& context) override;
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    int32_t m_type = 0;
    int32_t m_properTime = 0;
    double m_duration = 0;
    QString m_name;
};
