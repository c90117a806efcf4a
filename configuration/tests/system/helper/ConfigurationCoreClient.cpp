// The configuration app's core against a real daemon, for the end-to-end test: it opens the daemon bridge
// as the app does (client type 37003, alerts answered by a script that prints them), reads the store into
// an object context of proxies and runs one command, reporting on its standard output:
//   load                 "loaded <n>", then "rule <process path> <app action>" for every rule, sorted
//   seed <path>          inserts a shared allow rule of this user through the bridge: "seeded <base id>"
//   insert <path>        a new deny rule made as the app makes one, inserted into the context and saved:
//                        "inserted <base id> <version>"
//   watch <path>         opens the document, says "ready", then runs the run loop until a rule of the path is
//                        in the document ("seen <path> <app action>") or 60 s have passed ("not seen")
//   seed-many <n> <prefix>  inserts n shared allow rules of this user ("<prefix><i>") through the bridge, in
//                        batches of 500: "seeded <n>"
//   open-timed           opens the document as the app does at launch and reports
//                        "opened <rules> <seconds of this thread's processor time> <heap bytes the document holds>
//                        <elapsed seconds>"
// An alert prints "alert <message>"; termination prints "terminated" and ends with status 2.

#include "ClientSupport.h"
#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCCoreRuleProxy.h"
#include "FWCDocument.h"
#include "FWCUserDefaults.h"

#include "FWDaemonProxy.h"
#include "FWProtectVerifiedProgram.h"

#include "QVModelObjectContext.h"
#include "QVModelObjectIdentifier.h"

#include "appkit/ScriptedResponder.h"
#include "foundation/Exception.h"
#include "foundation/RunLoop.h"

#include <QStringList>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <cstdlib>
#include <unistd.h>

namespace {

using fwcclient::report;

} // namespace

int main(int argc, char** argv)
{
    FWProtectVerifiedProgram(argv[0]);
    if (argc < 2)
        return 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    FWSetDaemonLinkKernel(FWDaemonLinkKernelUsingKextClient(37003));

    NS::ScriptedResponder script;
    script.setHandler([](const NS::ScriptedResponder::Request& request) -> std::optional<NS::ScriptedResponder::Answer> {
        report(QStringLiteral("alert ") + request.messageText);
        return NS::ScriptedResponder::Answer::button(request.buttons.size() > 1 ? 1 : 0);
    });
    NS::Ref<FWCCoreModelSupport> bridge = fwcclient::openDaemonBridge();
    if (!bridge)
        return 2;

    const QString command = QString::fromLocal8Bit(argv[1]);
    try {
        if (command == QLatin1String("seed") && argc == 3) {
            auto rule = NS::make<FWRule>();
            rule->setUserID(quint32(::getuid()));
            rule->setAction(FWRuleFilterActionAllow);
            rule->setProcessPath(QString::fromLocal8Bit(argv[2]));
            const auto stored = bridge->insertObjects({rule});
            if (stored.size() != 1 || !stored[0]->modelObjectID())
                return 3;
            report(QStringLiteral("seeded %1").arg(stored[0]->modelObjectID()->baseIdentifier()));
            return 0;
        }
        if (command == QLatin1String("seed-many") && argc == 4) {
            const int count = QString::fromLocal8Bit(argv[2]).toInt();
            const QString prefix = QString::fromLocal8Bit(argv[3]);
            int stored = 0;
            while (stored < count) {
                QList<NS::Ref<FWModelObject>> batch;
                for (int i = stored; i < count && batch.size() < 500; ++i) {
                    auto rule = NS::make<FWRule>();
                    rule->setUserID(quint32(::getuid()));
                    rule->setAction(i % 3 ? FWRuleFilterActionAllow : FWRuleFilterActionDeny);
                    rule->setProcessPath(prefix + QString::number(i));
                    batch.append(rule);
                }
                const auto answer = bridge->insertObjects(batch);
                if (answer.size() != batch.size())
                    return 3;
                stored += int(batch.size());
            }
            report(QStringLiteral("seeded %1").arg(stored));
            return 0;
        }
        if (command == QLatin1String("open-timed")) {
            const auto threadSeconds = [] {
                timespec t{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
                return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
            };
            const auto elapsed = [] {
                timespec t{};
                clock_gettime(CLOCK_MONOTONIC, &t);
                return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
            };
            const size_t heapBefore = mallinfo2().uordblks;
            const double started = elapsed();
            const double start = threadSeconds();
            auto adapter = NS::make<FWCCoreAdapter>();
            adapter->initWithBridge(bridge);
            auto document = NS::make<FWCDocument>(adapter);
            const double seconds = threadSeconds() - start;
            const double took = elapsed() - started;
            const size_t heapAfter = mallinfo2().uordblks;
            const auto rules =
                document->modelObjectContext()->enumeratorOfRegisteredObjectsOfClass(&FWCRule::classInfo())->allObjects();
            report(QStringLiteral("opened %1 %2 %3 %4")
                       .arg(rules.size())
                       .arg(seconds, 0, 'f', 6)
                       .arg(qulonglong(heapAfter > heapBefore ? heapAfter - heapBefore : 0))
                       .arg(took, 0, 'f', 6));
            return 0;
        }
        auto adapter = NS::make<FWCCoreAdapter>();
        adapter->initWithBridge(bridge);
        if (command == QLatin1String("watch") && argc == 3) {
            auto document = NS::make<FWCDocument>(adapter);
            const QString path = QString::fromLocal8Bit(argv[2]);
            const auto find = [&]() -> NS::Ref<FWCRule> {
                for (const QVariant& value :
                     document->modelObjectContext()->enumeratorOfRegisteredObjectsOfClass(&FWCRule::classInfo())->allObjects())
                    if (auto rule = NS::unwrap<FWCRule>(value); rule && rule->processPath() == path)
                        return rule;
                return nullptr;
            };
            report(QStringLiteral("ready"));
            const NS::Date limit = NS::Date::now().dateByAddingTimeInterval(60);
            while (!find() && NS::Date::now() < limit)
                NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::now().dateByAddingTimeInterval(0.1));
            if (auto rule = find())
                report(QStringLiteral("seen %1 %2").arg(path).arg(rule->action()));
            else
                report(QStringLiteral("not seen"));
            // Stays until the daemon goes away (the bridge's alert, then termination) or 60 s more.
            const NS::Date end = NS::Date::now().dateByAddingTimeInterval(60);
            while (NS::Date::now() < end)
                NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::now().dateByAddingTimeInterval(0.1));
            return 0;
        }
        auto context = QVModelObjectContext::contextWithObjectStore(adapter.get());
        if (command == QLatin1String("load")) {
            QStringList lines;
            for (const QVariant& value : context->enumeratorOfRegisteredObjectsOfClass(&FWCRule::classInfo())->allObjects()) {
                auto rule = NS::unwrap<FWCRule>(value);
                lines << QStringLiteral("rule %1 %2").arg(rule->processPath().isNull() ? QStringLiteral("(any)") : rule->processPath()).arg(rule->action());
            }
            lines.sort();
            report(QStringLiteral("loaded %1").arg(lines.size()));
            for (const QString& line : lines)
                report(line);
        } else if (command == QLatin1String("insert") && argc == 3) {
            auto rule = std::dynamic_pointer_cast<FWCCoreRuleProxy>(adapter->createNewRule());
            rule->setGlobal(false);
            rule->setProcessPath(QString::fromLocal8Bit(argv[2]));
            rule->setAction(FWCRuleActionDeny);
            rule->setApproved(true);
            context->insertObjects({rule});
            context->save();
            if (QVModelObjectIdentifiers::isTemporaryModelObjectIdentifier(rule->modelObjectIdentifier()))
                return 3;
            report(QStringLiteral("inserted %1 %2").arg(rule->modelObjectIdentifier().toULongLong()).arg(rule->semanticIdentifier()));
        } else {
            return 1;
        }
    } catch (const NS::Exception& e) {
        report(QStringLiteral("exception %1 %2").arg(e.name(), e.reason()));
        return 3;
    }
    return 0;
}
