// The configuration app's rules window against a real daemon, for the end-to-end test: the bridge, the
// document and the real rules window (shown offscreen), driven line by line from standard input. Each
// command makes the window draw itself again while the call it makes waits for the daemon (in the first
// pass of the call's wait), and answers one line after the run loop has saved what it
// changed: "done <command> repaints <number of repaints during a call to the daemon> <result>".
//   insert <n> <prefix> [disabled]   n new rules (enabled unless said) for the programs <prefix>0 ...
//                         <prefix>n-1, inserted through the document; the result is how many are listed
//   toggle <path>         a click on the checkbox of the rule of that program; the result is its new state
// The commands below act as a person at the window (clicks, keys, typing, drops through the window system),
// with sheets and menus shown as they are to a person; an alert run modally then is answered with its first
// button and printed "alert <its texts>". Their result is "closed" when the rule sheet they opened was
// closed by its last step, "open" when it still shows, "no-sheet" when none opened, "no-such-rule".
//   new-rule toolbar|drop:<file> <steps>   the toolbar's New Rule, or the file dropped on the table from
//                         the file manager, then the steps in the sheet
//   edit <path> double-click|context-menu <steps>   the rule's row double-clicked, or Edit Rule… chosen from
//                         its context menu, then the steps
//   duplicate <path> <steps>   Duplicate chosen from the row's context menu, then the steps
//   delete <path> delete-key|backspace|edit-menu|context-menu   a click on the row, then the Delete key, the
//                         Backspace key, Edit > Delete from the menu bar, or Delete from the row's context
//                         menu; the result is how many rules of that program are listed afterwards
//   export <file> | import <file>   File > Export Rules… or Import Rules… from the menu bar; the save or
//                         open panel chooses the file (panels are answered by the platform's script), alerts
//                         take their first button and are printed; the result is "chosen" when the menu
//                         offered the item
//   lock toolbar|menu     the lock: the toolbar's item, or the Rule menu's; the result is "open" or "locked"
//                         afterwards
//   search <text>         a click in the toolbar's search field, the text typed; the result is the listed
//                         programs, comma-separated
//   list                  once the window has taken what the daemon sent meanwhile, a line "rule <path> action
//                         <n> direction <n> to <destination> port <ports> <on|off>" per listed rule; the
//                         result is their number
// Steps in the sheet: allow, deny, incoming, outgoing (a click on that segment), ip=<address> (the text of
// the destination field selected with a double click and replaced by the address), port=<ports> (the same
// in the port field), type=<title> (the destination-type pop-up clicked and its item of that title chosen,
// "_" standing for a space), ok (a click on OK), return, esc (the key).
// Alerts print "alert <message> | <informative text>" and are answered with their first button. Nothing
// draws the window but these repaints.

#include "ClientSupport.h"
#include "WindowClientSupport.h"
#include "FWCAppDelegate.h"
#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCDocument.h"
#include "FWCInspectorSegmentedControl.h"
#include "FWCInspectorTextField.h"
#include "FWCRuleInspector.h"
#include "FWCRulesWindowController.h"
#include "FWCTableView.h"
#include "FWCUserDefaults.h"

#include "FWAuthorizationRights.h"
#include "FWDaemonProxy.h"
#include "FWProtectVerifiedProgram.h"
#include "QVModelObjectContext.h"

#include "appkit/Application.h"
#include "appkit/Dragging.h"
#include "appkit/ArrayController.h"
#include "appkit/Event.h"
#include "appkit/PopUpButton.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "distributedobjects/Connection.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "foundation/UserDefaults.h"
#include "testsupport/WindowUser.h"

#include <QMimeData>
#include <QUrl>
#include <cstdio>
#include <iostream>
#include <memory>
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
    if (const QString check = qEnvironmentVariable("FERROWALL_TEST_PKCHECK"); !check.isEmpty())
        FWSetPolkitCheckProgram(check);
    FWSetDaemonLinkKernel(FWDaemonLinkKernelUsingKextClient(37003));
    auto app = NS::Application::sharedApplication();

    // Gone while a command acts as a person (its menus and sheets are then shown as they are to a person).
    auto script = std::make_unique<NS::ScriptedResponder>();
    const auto answerAlerts = [](NS::ScriptedResponder& s) {
        s.setHandler([](const NS::ScriptedResponder::Request& request) -> std::optional<NS::ScriptedResponder::Answer> {
            report(QStringLiteral("alert %1 | %2").arg(request.messageText, request.informativeText));
            return NS::ScriptedResponder::Answer::button(0);
        });
    };
    answerAlerts(*script);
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
    // The app's main menu, shown as the window's menu bar.
    const auto shell = NS::make<FWCAppDelegate>(FWCAppDelegate::Hooks{});
    app->setMainMenu(shell->makeMainMenu());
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
    // --- a person at the window ---
    const QStringList personCommands{QStringLiteral("new-rule"), QStringLiteral("edit"),   QStringLiteral("duplicate"),
                                     QStringLiteral("delete"),   QStringLiteral("search"), QStringLiteral("list"),
                                     QStringLiteral("export"),   QStringLiteral("import"), QStringLiteral("lock")};
    fwtest::WindowUser user(window);
    int clicksOnRows = 0;
    const auto rowOf = [&](const QString& path) {
        const QList<NS::Ref<FWCRule>> rows = arranged(*controller);
        for (long i = 0; i < long(rows.size()); ++i)
            if (rows[i]->processPath() == path)
                return i;
        return -1L;
    };
    // A point in the row, scrolled into view; one click's spot a little apart from the last one's, so that
    // clicks of separate commands do not count as a double click.
    const auto pointInRow = [&](long row) {
        table->scrollRowToVisible(row);
        NS::Point point = user.middleOfRow(std::dynamic_pointer_cast<NS::View>(table->self()), row);
        point.x += 12 * (clicksOnRows++ % 2);
        return point;
    };
    const auto inspector = [&]() -> NS::Ref<FWCRuleInspector> {
        auto shown = controller->ruleInspector();
        return shown && shown->isRunning() ? shown : nullptr;
    };
    const auto clickSegment = [](fwtest::WindowUser& sheet, const NS::Ref<FWCInspectorSegmentedControl>& control, long segment) {
        const NS::Rect r = control->segmentedCell()->rectForSegment(segment, control->bounds());
        sheet.clickAt(control->convertPointToView(NS::Point{NS::NSMidX(r), NS::NSMidY(r)}, nullptr));
    };
    // Replaces a field's text as a person does: a double click selects it, the typing replaces it.
    const auto retype = [](fwtest::WindowUser& sheet, const NS::Ref<FWCInspectorTextField>& field, const QString& text) {
        sheet.click(field, 2);
        sheet.type(text);
    };
    // The steps in the sheet that is open, then where the sheet is.
    const auto inTheSheet = [&](const QStringList& steps) -> QString {
        const auto shown = inspector();
        if (!shown)
            return QStringLiteral("no-sheet");
        runLoopPasses(); // the sheet comes on screen
        fwtest::WindowUser sheet(shown->window());
        for (const QString& step : steps) {
            if (step == u"allow" || step == u"deny")
                clickSegment(sheet, shown->actionControl(), step == u"deny" ? 1 : 0);
            else if (step == u"outgoing" || step == u"incoming")
                clickSegment(sheet, shown->directionControl(), step == u"incoming" ? 1 : 0);
            else if (step.startsWith(u"ip=")) {
                retype(sheet, shown->destinationField(), step.mid(3));
            } else if (step.startsWith(u"port="))
                retype(sheet, shown->portRangeField(), step.mid(5));
            else if (step.startsWith(u"type="))
                sheet.chooseFromMenuOf(shown->destinationTypePopUp(), step.mid(5).replace(u'_', u' '));
            else if (step == u"ok")
                sheet.click(fwtest::Role::Button, QStringLiteral("OK"));
            else if (step == u"return" || step == u"esc")
                sheet.press(step == u"return" ? Qt::Key_Return : Qt::Key_Escape);
            else
                return QStringLiteral("unknown-step-") + step;
            runLoopPasses();
        }
        return inspector() ? QStringLiteral("open") : QStringLiteral("closed");
    };
    const auto actAsAPerson = [&](const QStringList& words) -> QString {
        const QString command = words.value(0);
        if (command == u"new-rule" && words.size() >= 2) {
            if (words[1] == u"toolbar") {
                user.click(user.toolbarItem(QStringLiteral("New Rule")));
            } else if (words[1].startsWith(u"drop:")) {
                QMimeData files;
                files.setUrls({QUrl::fromLocalFile(words[1].mid(5))});
                const long row = std::max(0L, long(table->rowsInRect(table->visibleRect()).location));
                NS::detail::windowSystemDragDrop(window.get(), files, pointInRow(row), NS::DragOperationCopy | NS::DragOperationMove, 0);
            }
            runLoopPasses();
            return inTheSheet(words.mid(2));
        }
        if (command == u"list") {
            runLoopPasses(); // what came from the daemon meanwhile
            const QList<NS::Ref<FWCRule>> rows = arranged(*controller);
            for (const auto& rule : rows)
                report(QStringLiteral("rule %1 action %2 direction %3 to %4 port %5 %6")
                           .arg(rule->processPath())
                           .arg(rule->action())
                           .arg(rule->direction())
                           .arg(rule->destinationArgument(), rule->portRangeDescription(),
                                rule->isEnabled() ? QStringLiteral("on") : QStringLiteral("off")));
            return QString::number(rows.size());
        }
        if ((command == u"export" || command == u"import") && words.size() == 2) {
            // The panel the item opens is answered by the platform's script with the file; its alerts too.
            NS::ScriptedResponder panels;
            const QString file = words[1];
            panels.setHandler([&file](const NS::ScriptedResponder::Request& request) -> std::optional<NS::ScriptedResponder::Answer> {
                switch (request.kind) {
                case NS::ScriptedResponder::Kind::OpenPanel:
                case NS::ScriptedResponder::Kind::SavePanel:
                    return NS::ScriptedResponder::Answer::choosePaths({file});
                case NS::ScriptedResponder::Kind::Alert:
                case NS::ScriptedResponder::Kind::AlertSheet:
                    report(QStringLiteral("alert ") + request.messageText);
                    return NS::ScriptedResponder::Answer::button(0);
                default:
                    return std::nullopt;
                }
            });
            const bool chosen =
                user.chooseMenuItem(QStringLiteral("File"), command == u"export" ? QStringLiteral("Export Rules…") : QStringLiteral("Import Rules…"));
            runLoopPasses();
            return chosen ? QStringLiteral("chosen") : QStringLiteral("not-chosen");
        }
        if (command == u"lock" && words.size() == 2) {
            // The item says what choosing it does.
            const QString title = controller->ruleAndProfileEditingAllowed() ? QStringLiteral("Prevent Changes") : QStringLiteral("Allow Changes");
            if (words[1] == u"toolbar" && user.toolbarItemTitles().contains(title))
                user.click(user.toolbarItem(title));
            else if (words[1] == u"menu")
                user.chooseMenuItem(QStringLiteral("Rule"), title);
            else
                return QStringLiteral("no-such-item");
            runLoopPasses();
            return controller->ruleAndProfileEditingAllowed() ? QStringLiteral("open") : QStringLiteral("locked");
        }
        if (command == u"search" && words.size() == 2) {
            user.click(user.find(fwtest::Role::SearchField));
            user.type(words[1]);
            runLoopPasses();
            QStringList listed;
            for (const auto& rule : arranged(*controller))
                listed << rule->processPath();
            return listed.join(u',');
        }
        const long row = words.size() >= 2 ? rowOf(words[1]) : -1;
        if (row < 0)
            return QStringLiteral("no-such-rule");
        if (command == u"edit" && words.size() >= 3 && words[2] == u"double-click") {
            user.clickAt(pointInRow(row), 2);
        } else if (command == u"edit" && words.size() >= 3 && words[2] == u"context-menu") {
            user.chooseFromContextMenu(pointInRow(row), QStringLiteral("Edit Rule…"));
        } else if (command == u"duplicate") {
            user.clickAt(pointInRow(row));
            user.chooseFromContextMenu(pointInRow(row), QStringLiteral("Duplicate"));
            runLoopPasses();
            return inTheSheet(words.mid(2));
        } else if (command == u"delete" && words.size() == 3) {
            user.clickAt(pointInRow(row));
            if (words[2] == u"delete-key" || words[2] == u"backspace")
                user.press(words[2] == u"backspace" ? Qt::Key_Backspace : Qt::Key_Delete);
            else if (words[2] == u"edit-menu")
                user.chooseMenuItem(QStringLiteral("Edit"), QStringLiteral("Delete"));
            else if (words[2] == u"context-menu")
                user.chooseFromContextMenu(pointInRow(row), QStringLiteral("Delete"));
            else
                return QStringLiteral("unknown");
            runLoopPasses();
            long left = 0;
            for (const auto& rule : arranged(*controller))
                left += rule->processPath() == words[1] ? 1 : 0;
            return QString::number(left);
        } else {
            return QStringLiteral("unknown");
        }
        runLoopPasses();
        return inTheSheet(words.mid(3));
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
            } else if (personCommands.contains(command)) {
                // As a person: no script answers; an alert run modally (which nobody could answer here) takes
                // its first button and is printed.
                script.reset();
                app->setModalResponder(fwcclient::alertsAnsweredWithTheirFirstButton());
                result = actAsAPerson(words);
                app->setModalResponder({});
                if (const auto sheet = window->attachedSheet();
                    sheet && !(controller->ruleInspector() && sheet == controller->ruleInspector()->window()))
                    report(QStringLiteral("sheet ") + fwtest::WindowUser(sheet).titles(fwtest::Role::Label).join(u'|'));
                script = std::make_unique<NS::ScriptedResponder>();
                answerAlerts(*script);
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
