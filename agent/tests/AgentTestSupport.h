#pragma once
// Fakes for the agent's tests: a daemon session that hands out scripted work and records the agent's
// answers, a presenter that records what the agent shows and lets the test answer it, and a process source
// with a scripted set of running processes.

#include "FWAAlertPresenter.h"
#include "FWAProcessInformation.h"

#include "FWAlertParameters.h"
#include "NullDaemonSession.h"

#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/RunLoop.h"

#include <QHash>
#include <QSet>
#include <deque>

struct RecordedReply {
    quint64 identifier = 0;
    quint32 verdict = 0;
    NS::Ref<FWRule> rule;
    qint32 processID = 0;
    qint32 viaProcessID = 0;
};

class ScriptedAgentSession : public NS::Object, public NullDaemonSession {
    NS_OBJECT(ScriptedAgentSession, NS::Object)
public:
    QList<FWConnectionAttemptRef> attempts;        // what pendingConnectionAttempts answers (copies)
    std::deque<NS::Ref<FWAlertParameters>> alerts;  // handed out one by one
    NS::Ref<FWNetworkSignature> networkSignature;
    NS::Ref<FWProfile> profile;
    QList<qint64> graphicalSessionUsers;
    std::vector<RecordedReply> replies;
    std::vector<std::pair<qint32, qint32>> alertReplies;
    QStringList calls;                              // heartbeats and session changes, in order
    bool removeAnsweredAttempts = true;
    int attemptFetches = 0;

    QVariantList pendingConnectionAttempts() override
    {
        ++attemptFetches;
        QVariantList list;
        for (const auto& attempt : attempts)
            list.append(NS::wrap(std::dynamic_pointer_cast<FWConnectionAttempt>(attempt->copy())));
        return list;
    }
    NS::Ref<NS::Set> currentAquaSessionUIDSet() override
    {
        QVariantList ids;
        for (qint64 uid : graphicalSessionUsers)
            ids.append(uid);
        return NS::Set::setWithArray(ids);
    }
    void replyToConnectionAttemptWithIdentifier(quint64 identifier, quint32 verdict, NS::Ref<FWRule> rule,
                                                qint32 pid, qint32 viaPid) override
    {
        replies.push_back({identifier, verdict, rule, pid, viaPid});
        if (removeAnsweredAttempts)
            attempts.removeIf([&](const FWConnectionAttemptRef& a) { return a->identifier() == identifier; });
    }
    NS::Ref<FWDistributedObject> pendingAlertParameters() override
    {
        if (alerts.empty())
            return nullptr;
        auto next = alerts.front();
        alerts.pop_front();
        return next;
    }
    void replyToAlertWithIdentifier(qint32 identifier, qint32 result) override
    {
        alertReplies.emplace_back(identifier, result);
    }
    NS::Ref<FWNetworkSignature> currentNetworkAlertSignature() override { return networkSignature; }
    NS::Ref<FWProfile> activeProfile() override { return profile; }
    void clientIsAlive() override { calls.append(QStringLiteral("alive@%1").arg(NS::Clock::uptime() - 1000.0)); }
    void userSessionDidBecomeActive() override { calls.append(QStringLiteral("active")); }
    void userSessionDidResignActive() override { calls.append(QStringLiteral("resign")); }
};

// Each test program is one source file, so the class is defined here.
NS_DEFINE_CLASS(ScriptedAgentSession, 0)

class ScriptedPresenter : public FWAAlertPresenter {
public:
    struct Shown {
        FWConnectionAttemptRef attempt;
        FWALifetimeChoices choices;
    };
    std::vector<Shown> shown;
    ReplyHandler handler;
    bool connectionAlertVisible = false;
    bool detachedPopovers = false;
    bool networkAlertVisible = false;
    bool visibleNotifications = false;
    std::vector<NS::Ref<FWNetworkSignature>> networkAlerts;
    std::vector<FWAUserNotificationRequest> notifications;
    int hides = 0;
    int unhides = 0;
    int networkCancels = 0;
    int obsoletes = 0;

    bool isConnectionAlertVisible() const override { return connectionAlertVisible; }
    bool hasDetachedPopoverWindows() const override { return detachedPopovers; }
    FWConnectionAttemptRef shownConnectionAttempt() const override
    {
        return connectionAlertVisible && !shown.empty() ? shown.back().attempt : nullptr;
    }
    void runForConnectionAttempt(const FWConnectionAttemptRef& attempt, const FWALifetimeChoices& choices,
                                 ReplyHandler replyHandler) override
    {
        shown.push_back({attempt, choices});
        handler = std::move(replyHandler);
        connectionAlertVisible = true;
    }
    void connectionAttemptDidBecomeObsolete() override
    {
        ++obsoletes;
        answer(nullptr);
    }
    // The user (or the countdown) answers the alert on screen.
    void answer(const FWAConnectionAlertReplyRef& reply)
    {
        connectionAlertVisible = false;
        auto h = std::move(handler);
        handler = nullptr;
        if (h)
            h(reply, shown.back().attempt);
    }
    bool isNetworkAlertVisible() const override { return networkAlertVisible; }
    void runForNetworkSignature(const NS::Ref<FWNetworkSignature>& signature) override
    {
        networkAlerts.push_back(signature);
        networkAlertVisible = true;
    }
    void cancelNewNetworkAlert() override
    {
        ++networkCancels;
        networkAlertVisible = false;
    }
    void deliverNotification(const FWAUserNotificationRequest& n) override { notifications.push_back(n); }
    bool hasVisibleNotifications() const override { return visibleNotifications; }
    // Each notice as "message|informative|button".
    QStringList notices;
    void showNotice(const QString& message, const QString& informative, const QString& button) override
    {
        notices.append(message + u'|' + informative + u'|' + button);
    }
    void hideApplication() override { ++hides; }
    void unhideApplicationWithoutActivation() override { ++unhides; }
};

class ScriptedProcesses : public FWAProcessInformation {
public:
    QSet<qint32> running;
    QHash<qint32, QString> bundleIdentifiers;
    QHash<qint32, QString> bundlePaths;
    bool processExists(qint32 pid) override { return pid == 0 || running.contains(pid); }
    QHash<qint32, QString> paths;
    QString pathForPID(qint32 pid) override { return running.contains(pid) ? paths.value(pid) : QString(); }
    QString bundlePathForPID(qint32 pid) override { return running.contains(pid) ? bundlePaths.value(pid) : QString(); }
    QString bundleIdentifierForPID(qint32 pid) override
    {
        return running.contains(pid) ? bundleIdentifiers.value(pid) : QString();
    }
};

struct AttemptSpec {
    quint64 identifier = 1;
    QString processPath = QStringLiteral("/usr/bin/tool");
    QString viaProcessPath;
    qint32 pid = 100;
    qint32 viaPid = 0;
    quint32 uid = 1001;
    quint32 parentUID = 1001;
    QString address = QStringLiteral("192.0.2.7");
    std::optional<QStringList> names;
    qint16 protocol = 6;
    qint32 port = 443;
    quint16 flags = 0;
    double age = 0;
};

inline FWConnectionAttemptRef makeAttempt(const AttemptSpec& s)
{
    return NS::make<FWConnectionAttempt>(s.identifier, s.processPath, s.viaProcessPath, s.pid, s.viaPid, s.uid,
                                         s.parentUID,
                                         s.address.isEmpty() ? nullptr : FWIPAddress::addressFromDisplayString(s.address),
                                         s.names, s.protocol, s.port, s.flags,
                                         NS::Date(NS::Clock::now() - s.age));
}

inline void runLoopPass() { NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast()); }
