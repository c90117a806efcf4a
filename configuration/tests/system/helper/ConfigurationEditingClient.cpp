// The configuration app's editing against a real daemon, for the end-to-end test: the document on the
// daemon session (client type 37003), the rules window's commands, the rule inspector, and the backup and
// factory-default commands, driven line by line from standard input. The rules window stands in as a
// selection of rules; sheets, alerts and panels are answered by a script the commands set up. Each command
// answers one line "done <command> beeps <n>" after the run loop has saved what it changed; before it:
//   list                      "rule <path> <action> <enabled> <approved> <port description>" per rule, sorted
//   select <path>[,<path>...] selects the document's rules of those paths: "selected <n>"
//   new <path>                a new rule for the path in the inspector (an insert session)
//   duplicate | copy | paste-to-selection | delete | enable | disable | approve | edit
//   paste-many <n> <prefix>   pastes the text of n rules ("<prefix><i>", ports and actions varied) with nothing
//                             selected; then "count <rules of the document whose path begins with prefix>"
//   board-many <n> <prefix>   only puts that text on the pasteboard; paste-board <prefix> then pastes it
//   inspector-type <field> <text>   types into the inspector's field (destination, port, protocol)
//   inspector-set <key> <integer>   sets a key of the inspector's selection (action, approved, direction)
//   inspector-commit | inspector-cancel
//   undo                      the document's undo
//   export <file> | import <file> | restore-defaults   through the save panel, the open panel, the sheet
//   memory                    "memory <resident bytes> <peak resident bytes> <heap bytes in use>" of this
//                             process; the peak starts again after it
// Alerts print "alert <message>"; the polkit check program is FERROWALL_TEST_PKCHECK when set.

#include "ClientSupport.h"
#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCDocument.h"
#include "FWCRuleBackupCommands.h"
#include "FWCRuleCommands.h"
#include "FWCRuleInspector.h"
#include "FWCRuleTextFormat.h"
#include "FWCUserDefaults.h"

#include "FWAuthorizationRights.h"
#include "FWDaemonProxy.h"
#include "FWProtectVerifiedProgram.h"
#include "QVModelObjectContext.h"

#include "appkit/Application.h"
#include "appkit/ArrayController.h"
#include "appkit/Pasteboard.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/Text.h"
#include "appkit/Window.h"
#include "foundation/Exception.h"
#include "foundation/RunLoop.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"

#include <QFile>
#include <QStringList>
#include <cstdio>
#include <malloc.h>
#include <iostream>
#include <string>

namespace {

using fwcclient::report;

void runLoopPasses()
{
    for (int i = 0; i < 5; ++i)
        NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
}

// The rules window, as far as the commands need it: a selection, its beeps and the inspector sheet.
class EditingWindow : public FWCRuleSelection {
public:
    NS::Ref<FWCDocument> document;
    NS::Ref<NS::Window> window = NS::make<NS::Window>(NS::Rect{0, 0, 800, 600}, 0);
    NS::Ref<FWCRuleInspector> inspector = FWCRuleInspector::ruleInspector();
    QList<NS::Ref<FWCRule>> selection;
    NS::Ref<NS::Pasteboard> board = NS::Pasteboard::pasteboardWithUniqueName();
    int beeps = 0;
    int scope = FWCRuleCommands::AllRulesScope;

    QList<NS::Ref<FWCRule>> selectedRules() const override { return selection; }
    std::optional<int> selectionIndex() const override { return selection.isEmpty() ? std::nullopt : std::optional<int>(0); }
    int numberOfArrangedRules() const override { return 0; }
    void setSelectionIndex(int) override {}
    QList<int> selectionIndexes() const override { return {}; }
    QList<int> rowsExtendedToWholeGroups(const QList<int>& rows) const override { return rows; }
    QList<int> groupRowsForRow(int row) const override { return {row}; }
    void setSelectionIndexes(const QList<int>&) override {}
    void scrollRowToVisibleAndAnchor(int) override {}
    void scheduleRulesForSelection(const QList<NS::Ref<FWCRule>>& rules) override { selection = rules; }
    void forgetAdditionalRulesToShow(const QList<NS::Ref<FWCRule>>&) override {}
    int filterScope() const override { return scope; }
    void setFilterScope(int tag) override { scope = tag; }
    int filterStringScope() const override { return 0; }
    void setFilterStringScope(int) override {}
    void setFilterString(const QString&) override {}
    NS::Ref<FWCProfile> filterProfile() const override { return nullptr; }
    std::optional<int> sortOrderTag() const override { return 0; }
    void setSortOrderForTag(int) override {}
    bool disabledRulesVisibility() const override { return true; }
    void setDisabledRulesVisibility(bool) override {}
    bool isLeftSidebarCollapsed() const override { return false; }
    bool isRightSidebarCollapsed() const override { return false; }
    bool ruleAndProfileEditingAllowed() const override { return true; }
    bool profileSwitchingAllowed() const override { return true; }
    void beep() override { ++beeps; }
    void presentErrorSheet(const NS::Ref<NS::Error>&) override { report(QStringLiteral("alert error")); }
    void runAlertSheet(const FWCRuleAlertText& alert) override { report(QStringLiteral("alert ") + alert.messageKey); }
    void runInspector(const QList<NS::Ref<FWCRule>>& rules, bool insert) override
    {
        if (!inspector->runForRules(window, rules, insert ? document->modelObjectContext() : nullptr))
            beep();
    }
    NS::Ref<NS::Pasteboard> pasteboard() const override { return board; }
    bool focusSearchField() override { return false; }
    void revealInFileViewer(const QString&) override {}
    void refreshArrangement() override {}
    bool acquireEditingLockRight() override { return true; }
    void playSound(const QString&) override {}
};

QList<NS::Ref<FWCRule>> documentRules(FWCDocument& document)
{
    QList<NS::Ref<FWCRule>> out;
    for (const QVariant& value : document.modelObjectContext()->enumeratorOfRegisteredObjectsOfClass(&FWCRule::classInfo())->allObjects())
        if (auto rule = NS::unwrap<FWCRule>(value))
            out << rule;
    return out;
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
    NS::Application::sharedApplication();

    // Alerts are confirmed with their first button; panels choose the file the command names.
    NS::ScriptedResponder script;
    QString panelPath;
    script.setHandler([&panelPath](const NS::ScriptedResponder::Request& request) -> std::optional<NS::ScriptedResponder::Answer> {
        switch (request.kind) {
        case NS::ScriptedResponder::Kind::Alert:
        case NS::ScriptedResponder::Kind::AlertSheet:
            report(QStringLiteral("alert ") + request.messageText);
            return NS::ScriptedResponder::Answer::button(0);
        case NS::ScriptedResponder::Kind::OpenPanel:
        case NS::ScriptedResponder::Kind::SavePanel:
            return panelPath.isEmpty() ? NS::ScriptedResponder::Answer::cancel()
                                       : NS::ScriptedResponder::Answer::choosePaths({panelPath});
        default:
            return std::nullopt;
        }
    });
    NS::Ref<FWCCoreModelSupport> bridge = fwcclient::openDaemonBridge();
    if (!bridge)
        return 2;
    NS::UserDefaults::standardUserDefaults()->setBool(true, FWCSuppressImportInfoAlertDefaultsKey);

    auto adapter = NS::make<FWCCoreAdapter>();
    adapter->initWithBridge(bridge);
    auto document = NS::make<FWCDocument>(adapter);
    EditingWindow window;
    window.document = document;
    FWCRuleCommands commands(*document, window);
    FWCRuleBackupCommands backups(*document, commands, window, [&window] { return window.window; });
    report(QStringLiteral("ready"));

    for (std::string input; std::getline(std::cin, input);) {
        const QString line = QString::fromStdString(input).trimmed();
        const QString command = line.section(QLatin1Char(' '), 0, 0);
        const QString argument = line.section(QLatin1Char(' '), 1);
        try {
            if (command == u"list") {
                QStringList lines;
                for (const auto& rule : documentRules(*document))
                    lines << QStringLiteral("rule %1 %2 %3 %4 %5")
                                 .arg(rule->processPath().isNull() ? QStringLiteral("(any)") : rule->processPath())
                                 .arg(rule->action())
                                 .arg(rule->isEnabled() ? 1 : 0)
                                 .arg(rule->isApproved() ? 1 : 0)
                                 .arg(rule->portRangeDescription());
                lines.sort();
                for (const QString& l : lines)
                    report(l);
            } else if (command == u"select") {
                const QStringList paths = argument.split(QLatin1Char(','), Qt::SkipEmptyParts);
                window.selection.clear();
                for (const auto& rule : documentRules(*document))
                    if (paths.contains(rule->processPath()))
                        window.selection << rule;
                report(QStringLiteral("selected %1").arg(window.selection.size()));
            } else if (command == u"new") {
                commands.newRuleForProcessPath(argument);
            } else if (command == u"duplicate") {
                commands.duplicate();
            } else if (command == u"copy") {
                commands.copy();
            } else if (command == u"paste-to-selection") {
                commands.pasteToSelection();
            } else if (command == u"paste-many" || command == u"board-many" || command == u"paste-board") {
                const int n = argument.section(QLatin1Char(' '), 0, 0).toInt();
                const QString prefix = argument.section(QLatin1Char(' '), command == u"paste-board" ? 0 : 1);
                if (command != u"paste-board") {
                    QStringList pieces;
                    for (int i = 0; i < n; ++i) {
                        FWCRuleTextValues values;
                        values.action = i % 3 ? FWCRuleActionAllow : FWCRuleActionDeny;
                        values.processPath = prefix + QString::number(i);
                        values.portRange = NS::Range{quint64(1000 + i % 5000), 1};
                        pieces << FWCRuleTextFormat::stringRepresentation(values);
                    }
                    window.board->declareTypes({NS::StringPboardType}, nullptr);
                    window.board->setStringForType(pieces.join(QStringLiteral("\n\n")), NS::StringPboardType);
                }
                if (command != u"board-many") {
                    window.selection.clear();
                    commands.paste();
                    runLoopPasses();
                    int count = 0;
                    for (const auto& rule : documentRules(*document))
                        count += rule->processPath().startsWith(prefix) ? 1 : 0;
                    report(QStringLiteral("count %1").arg(count));
                }
            } else if (command == u"memory") {
                QFile status(QStringLiteral("/proc/self/status"));
                qint64 resident = -1, peak = -1;
                if (status.open(QIODevice::ReadOnly))
                    for (const QByteArray& statusLine : status.readAll().split('\n')) {
                        if (statusLine.startsWith("VmRSS:"))
                            resident = statusLine.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
                        if (statusLine.startsWith("VmHWM:"))
                            peak = statusLine.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
                    }
                const struct mallinfo2 heap = mallinfo2();
                report(QStringLiteral("memory %1 %2 %3").arg(resident).arg(peak).arg(qint64(heap.uordblks + heap.hblkhd)));
                QFile refs(QStringLiteral("/proc/self/clear_refs"));
                if (refs.open(QIODevice::WriteOnly))
                    refs.write("5\n");
            } else if (command == u"delete") {
                commands.deleteRules();
            } else if (command == u"enable") {
                commands.enable();
            } else if (command == u"disable") {
                commands.disable();
            } else if (command == u"approve") {
                commands.approve();
            } else if (command == u"edit") {
                commands.edit();
            } else if (command == u"inspector-type") {
                const QString field = argument.section(QLatin1Char(' '), 0, 0);
                const QString text = argument.section(QLatin1Char(' '), 1);
                auto target = field == u"destination" ? window.inspector->destinationField()
                              : field == u"port"      ? window.inspector->portRangeField()
                                                      : window.inspector->protocolField();
                auto sheet = window.inspector->window();
                sheet->makeFirstResponder(target.get());
                if (auto editor = target->currentEditor())
                    editor->setString(text);
                if (!sheet->makeFirstResponder(static_cast<NS::Responder*>(nullptr)))
                    report(QStringLiteral("refused ") + text);
            } else if (command == u"inspector-set") {
                window.inspector->arrayController()->setValueForKeyPath(QVariant(argument.section(QLatin1Char(' '), 1).toLongLong()),
                                                                        QStringLiteral("selection.") + argument.section(QLatin1Char(' '), 0, 0));
            } else if (command == u"inspector-commit") {
                window.inspector->commit(nullptr);
            } else if (command == u"inspector-cancel") {
                window.inspector->cancel(nullptr);
            } else if (command == u"undo") {
                document->modelObjectContext()->undoManager()->undo();
            } else if (command == u"export") {
                panelPath = argument;
                backups.exportToBackup();
            } else if (command == u"import") {
                panelPath = argument;
                backups.importFromBackup();
            } else if (command == u"restore-defaults") {
                backups.restoreFactoryDefaults();
            } else {
                report(QStringLiteral("unknown ") + command);
            }
        } catch (const NS::Exception& e) {
            report(QStringLiteral("exception %1 %2").arg(e.name(), e.reason()));
        }
        runLoopPasses();
        panelPath.clear();
        report(QStringLiteral("done %1 beeps %2").arg(command).arg(window.beeps));
    }
    return 0;
}
