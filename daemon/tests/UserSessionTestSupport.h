#pragma once
// A daemon without its controller for the tests of general alerts and user sessions: a fresh rule store,
// recorded relays, kernel uploads and saves, recorded program starts with scripted exit statuses, a scripted
// process table, and the virtual clock with the main run loop drained after each step.

#include "FWDConsoleUser.h"
#include "FWDGeneralAlerts.h"
#include "FWDNotificationCenter.h"
#include "FWDRelay.h"
#include "FWDSettings.h"
#include "FWDUserContext.h"
#include "FWDUserSessionHooks.h"
#include "FWDUserSessions.h"

#include "FWRemoteEndpoint.h"
#include "FWRule.h"

#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <QHash>
#include <gtest/gtest.h>

namespace fwtest {

struct Relay {
    QString name;
    QVariantMap userInfo;
    std::optional<quint32> userID;
    double uptime;
};

struct ProgramRun {
    QStringList argv;
    QStringList environment;
    double uptime;
};

inline FWRuleRef makeRule(const QString& address, std::optional<quint32> owner, FWRuleLifetime lifetime,
                          FWRuleFilterAction action = FWRuleFilterActionDeny)
{
    FWRuleRef rule = FWRule::ruleWithRemoteEndpoint(
        FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(address), FWRuleDirectionOutgoing);
    rule->setUserID(owner);
    rule->setAction(action);
    rule->setLifetime(lifetime);
    rule->setProcessPath(QStringLiteral("/usr/bin/curl"));
    return rule;
}

class UserSessionFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        drain();
        FWDSettings::hooks() = {};
        FWDSettings::hooks().uploadRuleTables = [this](const QByteArray&, const QByteArray&) { ++uploads; };
        FWDSettings::hooks().scheduleSave = [this] { ++saves; };
        store = NS::make<FWDSettings>();
        FWDSettings::setShared(store);
        FWDSetRelayDelivery([this](const QString& name, const QVariantMap& info, std::optional<quint32> user,
                                   const FWDClientContact*) {
            relays.append({name, info, user, NS::Clock::uptime()});
        });
        FWDUserSessionHooks::shared() = {};
        FWDUserSessionHooks& hooks = FWDUserSessionHooks::shared();
        hooks.runProgram = [this](const QStringList& argv, const QStringList& env, std::function<void(int)> done) {
            runs.append({argv, env, NS::Clock::uptime()});
            const int status = exitStatuses.isEmpty() ? 0 : exitStatuses.takeFirst();
            NS::DispatchQueue::main()->async([done, status] { done(status); });
        };
        hooks.processesOfUser = [this](quint32 uid) { return processes.value(uid); };
        hooks.userHasClientSession = [this](quint32 uid) { return sessionUsers.contains(uid); };
        FWDUserSessionSettings::shared() = FWDUserSessionSettings();
        FWDUserSessionSettings::shared().userSessionProcessName = QStringLiteral("systemd");
        FWDNotificationCenter::defaultCenter().removeAllAlerts();
        FWDResetUserContextsForTesting();
        FWDUserSessions::shared().resetForTesting();
        FWDUserSessions::shared().observe(nullptr);
    }

    void TearDown() override
    {
        FWDUserSessions::shared().stopObserving();
        FWDUserSessions::shared().resetForTesting();
        drain();
        FWDSetConsoleUserSource(nullptr);
        FWDSetRelayDelivery(nullptr);
        FWDUserSessionHooks::shared() = FWDUserSessionHooks::makeDefault();
        FWDUserSessionSettings::shared() = FWDUserSessionSettings();
        FWDNotificationCenter::defaultCenter().removeAllAlerts();
        FWDResetUserContextsForTesting();
        FWDSettings::setShared(nullptr);
        FWDSettings::hooks() = {};
        NS::Clock::useRealTime();
    }

    // Runs what is due on the main loop now: queued blocks, relays, queued notifications.
    static void drain()
    {
        for (int pass = 0; pass < 8; ++pass)
            NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    }
    static void advance(double seconds)
    {
        NS::Clock::advance(seconds);
        drain();
    }

    QList<Relay> relaysNamed(const QString& name) const
    {
        QList<Relay> result;
        for (const Relay& relay : relays)
            if (relay.name == name)
                result.append(relay);
        return result;
    }

    FWRuleRef insert(const FWRuleRef& rule)
    {
        store->insertModelObjects({rule}, nullptr);
        return rule;
    }

    NS::Ref<FWDSettings> store;
    QList<Relay> relays;
    QList<ProgramRun> runs;
    QList<int> exitStatuses; // of the next program runs; 0 when empty
    QHash<quint32, QList<QPair<qint32, QString>>> processes;
    QSet<quint32> sessionUsers;
    int uploads = 0;
    int saves = 0;
};

} // namespace fwtest
