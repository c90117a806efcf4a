// The configuration app's rules window against a real daemon, for the end-to-end test: the bridge, the
// document and the real rules window (shown offscreen), driven line by line from standard input. Each
// command makes the window draw itself again while the call it makes waits for the daemon (in the first
// pass of the call's wait), and answers one line after the run loop has saved what it
// changed: "done <command> repaints <number of repaints during a call to the daemon> <result>".
//   insert <n> <prefix> [disabled]   n new rules (enabled unless said) for the programs <prefix>0 ...
//                         <prefix>n-1, inserted through the document; the result is how many are listed
//   toggle <path>         a click on the checkbox of the rule of that program; the result is its new state
// Alerts print "alert <message> | <informative text>" and are answered with their first button. Nothing
// draws the window but these repaints.

#include "ClientSupport.h"
#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCDocument.h"
#include "FWCRulesWindowController.h"
#include "FWCTableView.h"
#include "FWCUserDefaults.h"

#include "FWDaemonProxy.h"
#include "FWProtectVerifiedProgram.h"
#include "QVModelObjectContext.h"

#include "appkit/Application.h"
#include "appkit/ArrayController.h"
#include "appkit/Event.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "distributedobjects/Connection.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "foundation/UserDefaults.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace {

using fwcclient::report;

// Passes of the loop that never wait, so that the window is drawn only when a command makes it.
void runLoopPasses()
{
    for (int i = 0; i < 5; ++i)
        NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
}

QList<NS::Ref<FWCRule>> arranged(const FWCRulesWindowController& controller)
{
    QList<NS::Ref<FWCRule>> rules;
    for (const QVariant& value : controller.rulesController()->arrangedObjects())
        rules << NS::unwrap<FWCRule>(value);
    return rules;
}

} // namespace

int main(int argc, char** argv)
{
    FWProtectVerifiedProgram(argv[0]);
    (void)argc;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    FWSetDaemonLinkKernel(FWDaemonLinkKernelUsingKextClient(37003));
    auto app = NS::Application::sharedApplication();

    NS::ScriptedResponder script;
    script.setHandler([](const NS::ScriptedResponder::Request& request) -> std::optional<NS::ScriptedResponder::Answer> {
        report(QStringLiteral("alert %1 | %2").arg(request.messageText, request.informativeText));
        return NS::ScriptedResponder::Answer::button(0);
    });
    NS::Ref<FWCCoreModelSupport> bridge = fwcclient::openDaemonBridge();
    if (!bridge)
        return 2;
    NS::UserDefaults::standardUserDefaults()->setBool(true, FWCShowDisabledRulesKey);

    auto adapter = NS::make<FWCCoreAdapter>();
    adapter->initWithBridge(bridge);
    auto document = NS::make<FWCDocument>(adapter);
    document->makeWindowControllers();
    auto controller = std::dynamic_pointer_cast<FWCRulesWindowController>(document->rulesWindowController());
    if (!controller)
        return 2;
    document->showRulesWindow();
    controller->setFilterScope(17); // all rules
    runLoopPasses();
    const NS::Ref<NS::Window> window = controller->window();
    FWCTableView* table = controller->rulesTableView();
    if (!table)
        return 2;
    int repaints = 0; // of the command, during calls
    // The whole window drawn again in the wait of the next call: a timer of the reply mode, which only a
    // call's wait runs, fires in the first pass of that wait.
    NS::Ref<NS::Timer> repaintInCall;
    const auto repaintDuringTheNextCall = [&] {
        repaintInCall = NS::Timer::timer(0, false, [&](NS::Timer&) {
            if (NS::RunLoop::current()->currentMode() == NS::ConnectionReplyMode)
                ++repaints;
            window->display();
        });
        NS::RunLoop::current()->addTimer(repaintInCall, NS::ConnectionReplyMode);
    };
    report(QStringLiteral("ready"));

    for (std::string input; std::getline(std::cin, input);) {
        const QStringList words = QString::fromStdString(input).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString command = words.value(0);
        QString result;
        repaints = 0;
        try {
            if (command == u"insert" && (words.size() == 3 || (words.size() == 4 && words[3] == u"disabled"))) {
                QList<NS::Ref<QVModelObject>> rules;
                for (int i = 0; i < words[1].toInt(); ++i) {
                    auto rule = document->createNewRuleWithProfile(nullptr);
                    rule->setProcessPath(words[2] + QString::number(i));
                    rule->setEnabled(words.size() == 3);
                    rules << rule;
                }
                document->modelObjectContext()->insertObjects(rules);
                repaintDuringTheNextCall();
                runLoopPasses();
                int listed = 0;
                for (const auto& rule : arranged(*controller))
                    listed += rule->processPath().startsWith(words[2]) ? 1 : 0;
                result = QString::number(listed);
            } else if (command == u"toggle" && words.size() == 2) {
                const QList<NS::Ref<FWCRule>> rows = arranged(*controller);
                long row = -1;
                for (long i = 0; i < long(rows.size()); ++i)
                    if (rows[i]->processPath() == words[1])
                        row = i;
                if (row < 0) {
                    result = QStringLiteral("no-such-rule");
                } else {
                    // A click on the box of the row's checkbox, as the window system delivers it.
                    table->scrollRowToVisible(row);
                    const long column = table->columnWithIdentifier(QStringLiteral("enabled"));
                    const NS::Rect cell = table->frameOfCellAtColumn(column, row);
                    const NS::Point point = table->convertPointToView(NS::Point{cell.origin.x + 9, NS::NSMidY(cell)}, nullptr);
                    const auto event = [&](NS::EventType type) {
                        return NS::Event::mouseEventWithType(type, point, 0, NS::Clock::uptime(), window, 1);
                    };
                    app->postEvent(event(NS::EventType::LeftMouseUp), false);
                    window->sendEvent(event(NS::EventType::LeftMouseDown));
                    repaintDuringTheNextCall(); // the click's save comes with the next passes
                    runLoopPasses();
                    result = rows[row]->isEnabled() ? QStringLiteral("on") : QStringLiteral("off");
                }
            } else {
                result = QStringLiteral("unknown");
            }
        } catch (const NS::Exception& e) {
            report(QStringLiteral("exception %1 %2").arg(e.name(), e.reason()));
        }
        if (repaintInCall)
            repaintInCall->invalidate();
        report(QStringLiteral("done %1 repaints %2 %3").arg(command).arg(repaints).arg(result));
    }
    return 0;
}
