// A scripted agent for the daemon's end-to-end test. It opens the daemon link as the agent does (kernel
// client of type 37004, then the daemon session), becomes its user's active agent and, on every relayed
// "transaction did finish", fetches the attempts the daemon hands it. Each attempt is reported once as
//   attempt <identifier> <uid> <pid> <address> <port> <process path>
// and answered as the first argument says:
//   allow-until-quit-host   a rule: this program, outgoing, to this host on every port, allow, until quit
//   deny-once               no rule, the verdict deny
//   none                    no answer
// Other lines: "ready" once active, "answered <identifier>" after each reply, "refused <identifier> <name>"
// when the daemon raised an exception, "died" when the link dies (then the program ends with status 0).
// Exit status 2 when the link cannot be opened.

#include "FWConnectionAttempt.h"
#include "FWDaemonProxy.h"
#include "FWKextClient.h"
#include "FWProtectVerifiedProgram.h"
#include "FWRemoteEndpoint.h"
#include "FWRule.h"
#include "FWSharedNotificationNames.h"
#include "QVNotificationCenter.h"

#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Values.h"

#include <QSet>
#include <cstdio>
#include <unistd.h>

namespace {

// Verdicts of a reply.
constexpr quint32 kReplyRuleDecides = 0;
constexpr quint32 kReplyDeny = 2;

QString g_answer;
QSet<quint64> g_reported;
int g_token;

void report(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

FWRuleRef untilQuitRuleForHost(const FWConnectionAttempt& attempt)
{
    FWRuleRef rule = FWRule::ruleWithRemoteEndpoint(
        FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(attempt.IPAddress()->displayString()),
        FWRuleDirectionOutgoing);
    rule->setProcessPath(attempt.processPath());
    if (!attempt.viaProcessPath().isEmpty())
        rule->setViaProcessPath(attempt.viaProcessPath());
    rule->setUserID(quint32(::getuid()));
    rule->setAction(FWRuleFilterActionAllow);
    rule->setLifetime(FWRuleLifetimeUntilQuit);
    rule->setOrigin(FWRuleOriginAlert);
    rule->setApproved(true);
    return rule;
}

void checkAttempts()
{
    const NS::Ref<FWDaemonProtocol> session = FWDaemonProxy();
    if (!session)
        return;
    QVariantList attempts;
    try {
        attempts = session->pendingConnectionAttempts();
    } catch (const NS::Exception& e) {
        report(QStringLiteral("refused attempts %1 %2").arg(e.name(), e.reason()));
        return;
    }
    for (const QVariant& value : attempts) {
        const NS::Ref<FWConnectionAttempt> attempt = NS::unwrap<FWConnectionAttempt>(value);
        if (!attempt || g_reported.contains(attempt->identifier()))
            continue;
        g_reported.insert(attempt->identifier());
        report(QStringLiteral("attempt %1 %2 %3 %4 %5 %6")
                   .arg(attempt->identifier())
                   .arg(attempt->processOwnerUserID())
                   .arg(attempt->processID())
                   .arg(attempt->IPAddress() ? attempt->IPAddress()->displayString() : QStringLiteral("-"))
                   .arg(attempt->port())
                   .arg(attempt->processPath()));
        if (g_answer == QLatin1String("none"))
            continue;
        try {
            if (g_answer == QLatin1String("allow-until-quit-host") && attempt->IPAddress())
                session->replyToConnectionAttemptWithIdentifier(attempt->identifier(), kReplyRuleDecides,
                                                                untilQuitRuleForHost(*attempt), attempt->processID(),
                                                                attempt->viaProcessID());
            else
                session->replyToConnectionAttemptWithIdentifier(attempt->identifier(), kReplyDeny, nullptr,
                                                                attempt->processID(), attempt->viaProcessID());
            report(QStringLiteral("answered %1").arg(attempt->identifier()));
        } catch (const NS::Exception& e) {
            report(QStringLiteral("refused %1 %2").arg(attempt->identifier()).arg(e.name()));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    FWProtectVerifiedProgram(argv[0]);
    g_answer = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("none");
    FWSetClientType(37004);
    FWSetDaemonLinkKernel(FWDaemonLinkKernelUsingKextClient(37004));
    const NS::Ref<FWDaemonProtocol> session = FWDaemonProxy();
    if (!session) {
        report(QStringLiteral("no session: error %1").arg(FWDaemonConnectionError() ? FWDaemonConnectionError()->code() : 0));
        return 2;
    }
    NS::NotificationCenter::defaultCenter().addObserver(&g_token, FWDaemonConnectionDidDieNotification,
                                                        FWDaemonProxyConnection::notificationObject(),
                                                        [](const NS::Notification&) {
                                                            report(QStringLiteral("died"));
                                                            std::fflush(stdout);
                                                            ::_exit(0);
                                                        });
    QVNotificationCenter::defaultCenter()->addObserver(
        &g_token, [](const NS::Notification&) { checkAttempts(); }, FWDaemonTransactionDidFinishNotification);
    try {
        session->userSessionDidBecomeActive();
    } catch (const NS::Exception& e) {
        report(QStringLiteral("refused active %1").arg(e.name()));
        return 3;
    }
    report(QStringLiteral("ready"));
    checkAttempts();
    NS::RunLoop::current()->run();
    return 0;
}
