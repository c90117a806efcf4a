#pragma once
// One lifetime the connection alert offers for the rule it makes (forever, once, until the process quits,
// for 15 minutes, ...): its localized title, whether it can be chosen, the kind of rule lifetime it stands
// for, whether it stops making sense once the requesting process has ended, and its hot key.
//
// The alert compares options by identity: the option a reply carries must be one of the objects that were
// offered, so `temporaryOptions` makes new objects at every call and callers keep the array they offered.
// `untilQuitOption` is a separate until-quit option for answers the alert gives by itself; it is never in the
// offered list, has no hot key and stays enabled when the process ends.

#include "foundation/Object.h"

#include <QString>
#include <vector>

enum FWARuleLifetimeOptionTag : qint64 {
    FWARuleLifetimeOptionTagForever = 0,
    FWARuleLifetimeOptionTagGlobal = 1,
    FWARuleLifetimeOptionTagTemporary = 2,
};

enum FWATemporaryLifetimeOption : qint64 {
    FWATemporaryLifetimeOptionOnce = 0,
    FWATemporaryLifetimeOptionUntilQuit = 1,
    FWATemporaryLifetimeOptionUntilLogout = 2,
    FWATemporaryLifetimeOptionUntilRestart = 3,
    FWATemporaryLifetimeOptionTimed = 4,
};

class FWARuleLifetimeOption;
using FWARuleLifetimeOptionRef = NS::Ref<FWARuleLifetimeOption>;

class FWARuleLifetimeOption : public NS::Object {
    NS_OBJECT(FWARuleLifetimeOption, NS::Object)
public:
    FWARuleLifetimeOption() = default;

    static FWARuleLifetimeOptionRef foreverOption(bool enabled);
    static FWARuleLifetimeOptionRef globalOption(bool enabled);
    static FWARuleLifetimeOptionRef untilQuitOption();
    // Ten entries: until quit, until logout, until restart, separator, 15 min, 30 min, 1 hour, 2 hours,
    // separator, once. A separator is an empty reference.
    static std::vector<FWARuleLifetimeOptionRef> temporaryOptions();
    static unsigned untilQuitOptionIndex() { return 0; }

    QString title() const { return m_title; }
    QString tooltip() const { return m_tooltip; }
    qint64 tag() const { return m_tag; }
    bool enabled() const { return m_enabled; }
    double temporaryLifeTime() const { return m_temporaryLifeTime; }
    bool disableOnProcessTermination() const { return m_disableOnProcessTermination; }
    qint64 temporaryLifetimeOption() const { return m_temporaryLifetimeOption; }
    QString hotKey() const { return m_hotKey; }

    bool isOnce() const
    {
        return m_tag == FWARuleLifetimeOptionTagTemporary && m_temporaryLifetimeOption == FWATemporaryLifetimeOptionOnce;
    }

    QString description() const override;

private:
    static FWARuleLifetimeOptionRef _initTemporaryWithName(const QString& titleKey, double seconds,
                                                           qint64 temporaryOption, bool disableOnProcessTermination,
                                                           const QString& hotKey);
    QString m_title;
    QString m_tooltip;
    qint64 m_tag = FWARuleLifetimeOptionTagForever;
    bool m_enabled = true;
    double m_temporaryLifeTime = 0;
    bool m_disableOnProcessTermination = false;
    qint64 m_temporaryLifetimeOption = FWATemporaryLifetimeOptionOnce;
    QString m_hotKey;
};
