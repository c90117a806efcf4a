// A configuration client for the daemon's end-to-end test: it opens the daemon link as the configuration
// app does (kernel client of type 37003, then the daemon session) and runs one command, reporting on its
// standard output:
//   insert <address> <process path>   inserts an outgoing allow rule of this user; "inserted <base id>"
//   count <process path>               "count <n>": the stored rules for that process (all users, hidden too)
//   rules                              "rules <n>": every stored rule
//   insert-many <n> <prefix>           inserts n outgoing allow rules of this user for "<prefix><i>", 5,000
//                                      a call: "inserted-many <n>"
//   count-prefix <prefix>              "count <n>": the stored rules whose process path begins with prefix
//   lifetimes <process path>           "lifetimes[ <lifetime>:<action>]...": the stored rules of the process
//   silent on|off                      switches silent mode; "silent on" / "silent off"
//   claim <uid>                        asks the daemon's root object for a session of another user:
//                                      "claim refused" or "claim granted"
//   names <address>                    "names[ <name>]...": the daemon's DNS names of the address
//   stream <prefix> [<limit>]          inserts <prefix><n>, <prefix><n+1>, ... one at a time (see below)
//   export <path>                      asks the daemon to write the configuration to the file: "exported"
//   restore <path>                     asks the daemon to restore the file: "restored", or the refusal as
//                                      "exception <name> <reason>" (status 3)
// Exit status 0 on success, 2 when the link cannot be opened, 3 when the command failed.

#include "FWDaemonProxy.h"
#include "FWIPAddress.h"
#include "FWKextClient.h"
#include "FWProtectVerifiedProgram.h"
#include "FWRemoteEndpoint.h"
#include "FWRule.h"
#include "QVComponentData.h"

#include "distributedobjects/Connection.h"

#include "foundation/Exception.h"
#include "foundation/Values.h"

#include <QSet>
#include <cstdio>
#include <unistd.h>

namespace {

void report(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QList<FWRuleRef> allRules(const NS::Ref<FWDaemonProtocol>& daemon)
{
    QList<FWRuleRef> rules;
    // Hidden and all users' objects too.
    for (const QVariant& value : daemon->modelObjectsOfClassNamed(QStringLiteral("FWRule"), 2 | 4))
        if (FWRuleRef rule = NS::unwrap<FWRule>(value))
            rules.append(rule);
    return rules;
}

} // namespace

int main(int argc, char** argv)
{
    FWProtectVerifiedProgram(argv[0]);
    if (argc < 2)
        return 1;
    FWSetClientType(37003);
    FWSetDaemonLinkKernel(FWDaemonLinkKernelUsingKextClient(37003));
    NS::Ref<FWDaemonProtocol> daemon = FWDaemonProxy();
    if (!daemon) {
        report(QStringLiteral("no session: error %1").arg(FWDaemonConnectionError() ? FWDaemonConnectionError()->code() : 0));
        return 2;
    }
    const QString command = QString::fromLocal8Bit(argv[1]);
    try {
        if (command == QLatin1String("insert") && argc == 4) {
            FWRuleRef rule = FWRule::ruleWithRemoteEndpoint(
                FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(QString::fromLocal8Bit(argv[2])),
                FWRuleDirectionOutgoing);
            rule->setUserID(quint32(::getuid()));
            rule->setAction(FWRuleFilterActionAllow);
            rule->setProcessPath(QString::fromLocal8Bit(argv[3]));
            const QVariantList stored = daemon->insertModelObjects({NS::wrap(rule)});
            FWRuleRef answer = stored.isEmpty() ? nullptr : NS::unwrap<FWRule>(stored.first());
            if (!answer || !answer->modelObjectID())
                return 3;
            report(QStringLiteral("inserted %1").arg(answer->modelObjectID()->baseIdentifier()));
        } else if (command == QLatin1String("count") && argc == 3) {
            int n = 0;
            for (const FWRuleRef& rule : allRules(daemon))
                n += rule->processPath() == QString::fromLocal8Bit(argv[2]) ? 1 : 0;
            report(QStringLiteral("count %1").arg(n));
        } else if (command == QLatin1String("lifetimes") && argc == 3) {
            QString line = QStringLiteral("lifetimes");
            for (const FWRuleRef& rule : allRules(daemon))
                if (rule->processPath() == QString::fromLocal8Bit(argv[2]))
                    line += QStringLiteral(" %1:%2").arg(int(rule->lifetime())).arg(int(rule->action()));
            report(line);
        } else if (command == QLatin1String("silent") && argc == 3) {
            const bool on = QString::fromLocal8Bit(argv[2]) == QLatin1String("on");
            daemon->updateDaemonUserDefaults({{QStringLiteral("SilentModeEnabled"), on}});
            report(on ? QStringLiteral("silent on") : QStringLiteral("silent off"));
        } else if (command == QLatin1String("claim") && argc == 3) {
            auto connection = NS::Connection::connectionWithRegisteredName(FWDaemonConnectionName());
            if (!connection)
                return 2;
            connection->setDelegate(QVComponentData::sharedInstance());
            auto root = FWDaemonConnectionProtocol::proxyWithTarget(connection->rootProxy());
            bool granted = false;
            try {
                granted = bool(root->sessionForUserID(QString::fromLocal8Bit(argv[2]).toUInt(), 37003, qint32(::getpid())));
            } catch (const NS::Exception&) {
            }
            connection->invalidate();
            report(granted ? QStringLiteral("claim granted") : QStringLiteral("claim refused"));
        } else if (command == QLatin1String("names") && argc == 3) {
            QString line = QStringLiteral("names");
            if (NS::Ref<FWIPAddress> address = FWIPAddress::addressFromDisplayString(QString::fromLocal8Bit(argv[2])))
                for (const QVariant& name : daemon->DNSNamesForAddress(address))
                    line += QLatin1Char(' ') + name.toString();
            report(line);
        } else if (command == QLatin1String("stream") && (argc == 3 || argc == 4)) {
            // First "holds <m>" when the daemon's rules of the stream are exactly <prefix>0 ... <prefix><m-1>
            // ("gap ..." and the end otherwise), then inserts <prefix><m>, <prefix><m+1>, ... one at a time,
            // a line "inserted <n>" for each acknowledged insert, until the daemon goes away or, with a
            // <limit>, after that many inserts.
            const QString prefix = QString::fromLocal8Bit(argv[2]);
            QSet<int> numbers;
            for (const FWRuleRef& rule : allRules(daemon))
                if (rule->processPath().startsWith(prefix))
                    numbers.insert(rule->processPath().mid(prefix.size()).toInt());
            int n = 0;
            while (numbers.contains(n))
                ++n;
            if (n != numbers.size()) {
                report(QStringLiteral("gap after %1 of %2").arg(n).arg(numbers.size()));
                return 4;
            }
            report(QStringLiteral("holds %1").arg(n));
            const int limit = argc == 4 ? QString::fromLocal8Bit(argv[3]).toInt() : -1;
            for (int inserted = 0; limit < 0 || inserted < limit; ++n, ++inserted) {
                FWRuleRef rule = FWRule::ruleWithRemoteEndpoint(FWRemoteEndpoint::remoteEndpointAny(),
                                                                FWRuleDirectionOutgoing);
                rule->setUserID(quint32(::getuid()));
                rule->setAction(FWRuleFilterActionAllow);
                rule->setProcessPath(prefix + QString::number(n));
                if (daemon->insertModelObjects({NS::wrap(rule)}).isEmpty())
                    return 3;
                report(QStringLiteral("inserted %1").arg(n));
            }
            return 0;
        } else if (command == QLatin1String("insert-many") && argc == 4) {
            const int count = QString::fromLocal8Bit(argv[2]).toInt();
            const QString prefix = QString::fromLocal8Bit(argv[3]);
            int inserted = 0;
            while (inserted < count) {
                QVariantList batch;
                for (int i = 0; i < 5000 && inserted + i < count; ++i) {
                    FWRuleRef rule = FWRule::ruleWithRemoteEndpoint(FWRemoteEndpoint::remoteEndpointAny(),
                                                                    FWRuleDirectionOutgoing);
                    rule->setUserID(quint32(::getuid()));
                    rule->setAction(FWRuleFilterActionAllow);
                    rule->setProcessPath(prefix + QString::number(inserted + i));
                    batch.append(NS::wrap(rule));
                }
                if (daemon->insertModelObjects(batch).size() != batch.size())
                    return 3;
                inserted += int(batch.size());
            }
            report(QStringLiteral("inserted-many %1").arg(inserted));
        } else if (command == QLatin1String("count-prefix") && argc == 3) {
            int n = 0;
            for (const FWRuleRef& rule : allRules(daemon))
                n += rule->processPath().startsWith(QString::fromLocal8Bit(argv[2])) ? 1 : 0;
            report(QStringLiteral("count %1").arg(n));
        } else if (command == QLatin1String("export") && argc == 3) {
            daemon->writeConfigurationTo(QString::fromLocal8Bit(argv[2]));
            report(QStringLiteral("exported"));
        } else if (command == QLatin1String("restore") && argc == 3) {
            if (!daemon->restoreFromFile(QString::fromLocal8Bit(argv[2])))
                return 3;
            report(QStringLiteral("restored"));
        } else if (command == QLatin1String("rules")) {
            report(QStringLiteral("rules %1").arg(allRules(daemon).size()));
        } else {
            return 1;
        }
    } catch (const NS::Exception& e) {
        report(QStringLiteral("exception %1 %2").arg(e.name(), e.reason()));
        return 3;
    }
    return 0;
}
