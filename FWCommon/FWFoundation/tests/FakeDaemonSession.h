#pragma once
// A daemon session served in the test's own process: it answers the protocol from memory and records the
// calls the preferences and the notification center make, so their batching and routing can be checked
// without a daemon.

#include "NullDaemonSession.h"

#include "foundation/Exception.h"
#include "foundation/Null.h"

#include <QHash>
#include <QStringList>

class FakeDaemonSession : public NS::Object, public NullDaemonSession {
    NS_OBJECT(FakeDaemonSession, NS::Object)
public:
    QVariantMap defaults;                 // what daemonUserDefaults answers
    std::vector<QVariantMap> updates;     // each updateDaemonUserDefaults: received
    QStringList observerCalls;            // "+name", "-name", "-(nil)"
    QStringList relayed;                  // "name/all" or "name/user"
    bool filterActive = true;
    std::vector<bool> filterCommands;
    int defaultsFetches = 0;
    int filterQueries = 0;

    bool isFilterActive() override
    {
        ++filterQueries;
        return filterActive;
    }
    void setFilterEnabled(bool enabled) override { filterCommands.push_back(enabled); }
    QVariantMap daemonUserDefaults() override
    {
        ++defaultsFetches;
        return defaults;
    }
    QString refusal; // when set, updateDaemonUserDefaults: raises this exception name and stores nothing
    void updateDaemonUserDefaults(QVariantMap changes) override
    {
        updates.push_back(changes);
        if (!refusal.isEmpty())
            NS::Exception::raise(refusal, QStringLiteral("changing it needs an administrator"));
    }
    void addObserverForNotificationName(QString name) override { observerCalls.append(QLatin1Char('+') + name); }
    void removeObserverForNotificationName(QString name) override
    {
        observerCalls.append(QLatin1Char('-') + (name.isNull() ? QStringLiteral("(nil)") : name));
    }
    void relayNotificationName(QString name, QVariantMap, bool toAllUsers) override
    {
        relayed.append(name + (toAllUsers ? QStringLiteral("/all") : QStringLiteral("/user")));
    }
};
NS_DEFINE_CLASS(FakeDaemonSession, 0) // include this header in one source per test program
