// The configuration app's profile operations against a real daemon, for the end-to-end test. Each run opens
// the daemon bridge and the document as the app does (client type 37003; sheets and alerts answered by a
// script that prints them), runs one command through the profile rows of the rules window, lets the
// document save, and reports on its standard output:
//   seed-trigger <name>        a network trigger that does nothing, stored through the bridge: "seeded <base>"
//   create <name>              a new profile ("created <untitled name>"), then renamed in place: "renamed <name>"
//   assign <profile> <base>    the trigger dropped onto the profile's row: "assigned"
//   switch <profile>           a double click on the profile's row: "switched"
//   delete <profile>           the profile's deletion, confirming the sheet: "deleted"
//   restore <keep other users' rules 0/1> <keep profiles 0/1> <keep triggers 0/1>
//                              the factory-defaults sheet of the rules window, its boxes set so and "Restore"
//                              chosen; the right is asked through polkit ($FERROWALL_TEST_PKCHECK): "restored
//                              <options>" when the reset went to the daemon, "not restored <options>" otherwise
//   state                      what the daemon stores and activates: "profile <name>" for each profile, sorted,
//                              "trigger <base> <profile name or -> <updates 0/1>" for each trigger, "active <name or ->"
//   names                      the daemon's network triggers by name: "network <base> <custom name>", sorted
// An alert or sheet prints "alert <message>".
//
// The window-... commands open the real rules window (offscreen) and act as a person at it: right-clicks and
// their menus, double clicks, typing and the popover's own controls; sheets
// show as they do to a person, and an alert run modally prints "alert <its texts>" and takes its first
// button. Names are single words.
//   window-rows                        the sidebar's profile rows as shown: "row <title>"
//   window-create <name>               New Profile from the menu of the all-profiles row, the name typed over
//                                      "Untitled Profile" and Return: "created <name>" when its row shows
//   window-rename <profile> <name>     Rename from the row's menu, the name typed, Return: "renamed <name>"
//   window-switch <profile>            a double click on the row: "switched"
//   window-delete <profile>            Delete from the row's menu; a sheet that asks ("sheet <its texts>") is
//                                      answered with a click on "Delete Profile": "deleted" when the row went
//   window-forget <profile> <network>  the popover opened by Assigned Networks… of the row's menu, the
//                                      network's round forget button clicked: "forgot" when its row went
//   window-rename-network <profile> <network> <name>
//                                      the popover opened so, a double click on the network's name, the new
//                                      name typed and Return, then Esc: "renamed-network <listed names>" and
//                                      "closed" when Esc closed the popover

#include "ClientSupport.h"
#include "WindowClientSupport.h"
#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCDocument.h"
#include "FWCNetworkTriggerTableView.h"
#include "FWCProfilePopoverViewController.h"
#include "FWCProfileRowsController.h"
#include "FWCNetworkTrigger.h"
#include "FWCProfileSheets.h"
#include "FWCRulesWindowController.h"
#include "FWCUserDefaults.h"
#include "FWSharedNotificationNames.h"

#include "FWAuthorizationRights.h"
#include "FWDaemonProxy.h"
#include "FWNetworkTrigger.h"
#include "FWProfile.h"
#include "FWProtectVerifiedProgram.h"

#include "QVModelObjectContext.h"
#include "../../SidebarRows.h"

#include "appkit/Application.h"
#include "appkit/Panel.h"
#include "appkit/Pasteboard.h"
#include "appkit/Popover.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/TreeController.h"
#include "appkit/Window.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/RunLoop.h"
#include "testsupport/WindowUser.h"

#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

using fwcclient::report;

void settle(double seconds = 0.5)
{
    const NS::Date end = NS::Date::now().dateByAddingTimeInterval(seconds);
    while (NS::Date::now() < end)
        NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::now().dateByAddingTimeInterval(0.05));
}

// The rules window as the profile rows see it: everything allowed, a popover open for drops.
class Host : public FWCProfileRowsHost {
public:
    QList<NS::Ref<FWCProfileRow>> edited;
    bool ruleAndProfileEditingAllowed() const override { return true; }
    bool profileSwitchingAllowed() const override { return true; }
    bool automaticProfileSwitchingEnabled() const override { return true; }
    void setFilterScope(int) override {}
    void showAlert(const FWCRuleAlertText& alert) override { report(QStringLiteral("alert ") + alert.messageKey); }
    NS::Ref<NS::Window> sheetWindow() const override { return nullptr; }
    void profileRowsDidChange() override {}
    void editTitleOfProfileRow(const NS::Ref<FWCProfileRow>& row) override { edited.append(row); }
    bool isProfilePopoverOpen() const override { return true; }
    void closeProfilePopover() override {}
};

NS::Ref<FWCProfileRow> rowNamed(FWCProfileRowsController& rows, const QString& name)
{
    for (const auto& row : rows.rows())
        if (row->profile() && row->profile()->name() == name)
            return row;
    return nullptr;
}

// --- the rules window, as a person uses it ---------------------------------------------------------------

class PersonAtTheWindow {
public:
    explicit PersonAtTheWindow(const NS::Ref<FWCCoreModelSupport>& bridge)
    {
        auto adapter = NS::make<FWCCoreAdapter>();
        adapter->initWithBridge(bridge);
        m_adapter = adapter;
        m_document = NS::make<FWCDocument>(adapter);
        m_document->makeWindowControllers();
        m_controller = std::dynamic_pointer_cast<FWCRulesWindowController>(m_document->rulesWindowController());
        if (!m_controller)
            return;
        m_document->showRulesWindow();
        settle();
    }
    bool ready() const { return m_controller && m_controller->sidebarOutlineView(); }

    // The sidebar's row of that title, -1 when none.
    long row(const QString& title) const { return sidebarRowTitled(*m_controller, title); }
    QStringList profileRows() const { return profileRowTitles(*m_controller); }
    bool choose(const QString& rowTitle, const QString& item)
    {
        const long at = row(rowTitle);
        if (at < 0)
            return false;
        fwtest::WindowUser person(m_controller->window());
        const bool chosen = person.chooseFromContextMenu(person.middleOfRow(m_controller->sidebarOutlineView(), at), item);
        settle();
        return chosen;
    }
    // Types over the title being edited in the sidebar, and Return.
    bool retypeEditedTitle(const QString& name)
    {
        if (m_controller->sidebarOutlineView()->editedRow() < 0)
            return false;
        fwtest::WindowUser person(m_controller->window());
        person.press(Qt::Key_A, Qt::ControlModifier);
        person.type(name);
        person.press(Qt::Key_Return);
        settle();
        return true;
    }
    void doubleClick(const QString& rowTitle)
    {
        fwtest::WindowUser person(m_controller->window());
        person.clickAt(person.middleOfRow(m_controller->sidebarOutlineView(), row(rowTitle)), 2);
        settle();
    }
    // Deletes through the row's menu; a sheet that asks is answered as a person answers it.
    bool deleteProfile(const QString& rowTitle)
    {
        if (!choose(rowTitle, QStringLiteral("Delete")))
            return false;
        if (const auto sheet = m_controller->window()->attachedSheet()) {
            fwtest::WindowUser asked(sheet);
            report(QStringLiteral("sheet ") + asked.titles(fwtest::Role::Label).join(u'|'));
            asked.click(fwtest::Role::Button, QStringLiteral("Delete Profile"));
            settle();
        }
        return row(rowTitle) < 0;
    }
    // The popover of the profile, opened from its row's menu.
    NS::Ref<FWCProfilePopoverViewController> openPopover(const QString& rowTitle)
    {
        if (!choose(rowTitle, QStringLiteral("Assigned Networks…")))
            return nullptr;
        const auto popover = m_controller->profilePopover();
        return popover && popover->isShown()
                   ? std::dynamic_pointer_cast<FWCProfilePopoverViewController>(popover->contentViewController())
                   : nullptr;
    }
    static QStringList listed(const FWCProfilePopoverViewController& content)
    {
        QStringList names;
        for (const auto& trigger : content.arrangedNetworkTriggers())
            names << trigger->displayName();
        return names;
    }
    // A point of the network's row in the popover's window: part(cell frame) in the list's coordinates.
    static std::optional<NS::Point> inRow(const FWCProfilePopoverViewController& content, const QString& network,
                                          const std::function<NS::Rect(const NS::Rect&)>& part)
    {
        const qsizetype at = listed(content).indexOf(network);
        if (at < 0)
            return std::nullopt;
        const auto table = content.tableView();
        const NS::Rect rect = part(table->frameOfCellAtColumn(0, long(at)));
        return table->convertPointToView(NS::Point{NS::NSMidX(rect), NS::NSMidY(rect)}, nullptr);
    }
    bool forget(const QString& rowTitle, const QString& network)
    {
        const auto content = openPopover(rowTitle);
        const auto point = content ? inRow(*content, network, &FWCNetworkTriggerCell::forgetButtonFrame) : std::nullopt;
        if (!point)
            return false;
        fwtest::WindowUser person(m_controller->profilePopover()->panel());
        person.hover(*point);
        person.clickAt(*point);
        settle();
        return !listed(*content).contains(network);
    }
    bool renameNetwork(const QString& rowTitle, const QString& network, const QString& name)
    {
        const auto content = openPopover(rowTitle);
        const auto point = content ? inRow(*content, network, [](const NS::Rect& cell) {
            return FWCNetworkTriggerCell::nameFrame(cell, 16, false);
        })
                                   : std::nullopt;
        if (!point)
            return false;
        const auto popover = m_controller->profilePopover();
        fwtest::WindowUser person(popover->panel());
        person.clickAt(*point, 2);
        if (content->tableView()->editedRow() < 0)
            return false;
        person.type(name);
        person.press(Qt::Key_Return);
        settle();
        report(QStringLiteral("renamed-network ") + listed(*content).join(u','));
        person.press(Qt::Key_Escape);
        settle();
        if (!popover->isShown())
            report(QStringLiteral("closed"));
        return true;
    }

private:
    NS::Ref<FWCCoreAdapter> m_adapter;
    NS::Ref<FWCDocument> m_document;
    NS::Ref<FWCRulesWindowController> m_controller;
};

int windowCommand(const NS::Ref<FWCCoreModelSupport>& bridge, const QStringList& words)
{
    auto app = NS::Application::sharedApplication();
    // The window's pictures and texts as the app ships them.
    NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(QStringLiteral(FW_PROGRAM_BUNDLE)));
    // A person who may edit and switch profiles, with automatic switching on (the popover lists networks).
    const auto shared = FWCUserDefaults::sharedInstance();
    shared->setBool(true, QStringLiteral("AllowRuleAndProfileEditing"));
    shared->setBool(true, QStringLiteral("AllowProfileSwitching"));
    shared->setBool(true, FWAutomaticProfileSwitchingEnabled);
    app->setModalResponder(fwcclient::alertsAnsweredWithTheirFirstButton());
    PersonAtTheWindow person(bridge);
    if (!person.ready())
        return 2;
    const QString command = words.value(0);
    if (command == u"window-rows" && words.size() == 1) {
        for (const QString& title : person.profileRows())
            report(QStringLiteral("row ") + title);
    } else if (command == u"window-create" && words.size() == 2) {
        if (!person.choose(QStringLiteral("Effective in all profiles"), QStringLiteral("New Profile")))
            return 4;
        settle(); // the title is edited a tenth of a second later
        if (!person.retypeEditedTitle(words[1]) || person.row(words[1]) < 0)
            return 5;
        report(QStringLiteral("created ") + words[1]);
    } else if (command == u"window-rename" && words.size() == 3) {
        if (!person.choose(words[1], QStringLiteral("Rename")) || !person.retypeEditedTitle(words[2]) || person.row(words[2]) < 0)
            return 5;
        report(QStringLiteral("renamed ") + words[2]);
    } else if (command == u"window-switch" && words.size() == 2) {
        if (person.row(words[1]) < 0)
            return 4;
        person.doubleClick(words[1]);
        report(QStringLiteral("switched"));
    } else if (command == u"window-delete" && words.size() == 2) {
        if (!person.deleteProfile(words[1]))
            return 5;
        report(QStringLiteral("deleted"));
    } else if (command == u"window-forget" && words.size() == 3) {
        if (!person.forget(words[1], words[2]))
            return 5;
        report(QStringLiteral("forgot"));
    } else if (command == u"window-rename-network" && words.size() == 4) {
        if (!person.renameNetwork(words[1], words[2], words[3]))
            return 5;
    } else {
        return 1;
    }
    settle(); // what the window changed is saved
    app->setModalResponder({});
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    FWProtectVerifiedProgram(argv[0]);
    if (argc < 2)
        return 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (const QString check = qEnvironmentVariable("FERROWALL_TEST_PKCHECK"); !check.isEmpty())
        FWSetPolkitCheckProgram(check);
    FWSetDaemonLinkKernel(FWDaemonLinkKernelUsingKextClient(37003));

    // Sheets: the first button (delete the profile, restore); the factory-defaults sheet's boxes as the
    // restore command says, the delete sheet's as they are.
    std::optional<std::array<bool, 3>> keep;
    auto script = std::make_unique<NS::ScriptedResponder>();
    script->setHandler([&keep](const NS::ScriptedResponder::Request& request) -> std::optional<NS::ScriptedResponder::Answer> {
        report(QStringLiteral("alert ") + request.messageText);
        auto answer = NS::ScriptedResponder::Answer::button(0);
        if (auto restore = std::dynamic_pointer_cast<FWCRestoreFactoryDefaultsAlert>(request.object); restore && keep) {
            restore->setPreservesOtherUsersRules((*keep)[0]);
            restore->setPreservesProfiles((*keep)[1]);
            restore->setPreservesNetworkTriggers((*keep)[2]);
        }
        return answer;
    });
    NS::Ref<FWCCoreModelSupport> bridge = fwcclient::openDaemonBridge();
    if (!bridge)
        return 2;

    const QString command = QString::fromLocal8Bit(argv[1]);
    const QString argument = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    try {
        if (command.startsWith(QLatin1String("window-"))) {
            script.reset(); // a person answers what the window shows
            QStringList words;
            for (int i = 1; i < argc; ++i)
                words << QString::fromLocal8Bit(argv[i]);
            return windowCommand(bridge, words);
        }
        if (command == QLatin1String("names")) {
            auto daemon = FWDaemonProxy();
            if (!daemon)
                return 3;
            QStringList lines;
            for (const QVariant& value : daemon->modelObjectsOfClassNamed(QString(), 7))
                if (auto trigger = NS::unwrap<FWNetworkTrigger>(value))
                    lines << QStringLiteral("network %1 %2").arg(trigger->modelObjectID()->baseIdentifier()).arg(trigger->customName());
            lines.sort();
            for (const QString& line : lines)
                report(line);
            return 0;
        }
        if (command == QLatin1String("seed-trigger") && argc == 3) {
            auto trigger = NS::make<FWNetworkTrigger>();
            trigger->setCustomName(argument);
            const auto stored = bridge->insertObjects({trigger});
            if (stored.size() != 1 || !stored[0]->modelObjectID())
                return 3;
            report(QStringLiteral("seeded %1").arg(stored[0]->modelObjectID()->baseIdentifier()));
            return 0;
        }
        if (command == QLatin1String("state")) {
            auto daemon = FWDaemonProxy();
            if (!daemon)
                return 3;
            QStringList lines;
            QHash<quint64, QString> profileNames;
            const QVariantList all = daemon->modelObjectsOfClassNamed(QString(), 7);
            for (const QVariant& value : all)
                if (auto profile = NS::unwrap<FWProfile>(value)) {
                    profileNames.insert(profile->modelObjectID()->baseIdentifier(), profile->name());
                    lines << QStringLiteral("profile ") + profile->name();
                }
            lines.sort();
            QStringList triggers;
            for (const QVariant& value : all)
                if (auto trigger = NS::unwrap<FWNetworkTrigger>(value))
                    triggers << QStringLiteral("trigger %1 %2 %3")
                                    .arg(trigger->modelObjectID()->baseIdentifier())
                                    .arg(trigger->profileID() ? profileNames.value(trigger->profileID()->baseIdentifier(), QStringLiteral("?"))
                                                              : QStringLiteral("-"))
                                    .arg(trigger->updatesProfile() ? 1 : 0);
            triggers.sort();
            const auto active = daemon->activeProfile();
            for (const QString& line : lines + triggers)
                report(line);
            report(QStringLiteral("active ") + (active ? active->name() : QStringLiteral("-")));
            return 0;
        }

        auto adapter = NS::make<FWCCoreAdapter>();
        adapter->initWithBridge(bridge);
        auto document = NS::make<FWCDocument>(adapter);
        Host host;
        auto rows = NS::make<FWCProfileRowsController>(*document, host);
        rows->updateProfilesList();
        if (command == QLatin1String("create") && argc == 3) {
            auto profile = rows->createNewProfile();
            if (!profile)
                return 3;
            report(QStringLiteral("created ") + profile->name());
            settle(); // saved; renaming starts after a tenth of a second
            if (host.edited.isEmpty() || host.edited.last()->profile() != profile || !host.edited.last()->acceptsName(argument))
                return 4;
            profile->setName(argument);
            settle();
            report(QStringLiteral("renamed ") + profile->name());
        } else if (command == QLatin1String("assign") && argc == 4) {
            auto row = rowNamed(*rows, argument);
            if (!row)
                return 4;
            auto board = NS::Pasteboard::pasteboardWithUniqueName();
            board->declareTypes({FWCNetworkTriggerPasteboardType}, nullptr);
            board->setPropertyListForType(QVariantList{QVariant(QString::fromLocal8Bit(argv[3]).toULongLong())},
                                          FWCNetworkTriggerPasteboardType);
            if (!rows->acceptDrop(row, *board, 0))
                return 5;
            settle();
            report(QStringLiteral("assigned"));
        } else if (command == QLatin1String("switch") && argc == 3) {
            auto row = rowNamed(*rows, argument);
            if (!row)
                return 4;
            rows->doubleClick(row);
            settle();
            report(QStringLiteral("switched"));
        } else if (command == QLatin1String("restore") && argc == 5) {
            // As the rules window's restore command: the options offered as the document holds profiles and
            // triggers; the reset happens only when the sheet was confirmed and the right granted.
            NS::Application::sharedApplication();
            keep = std::array<bool, 3>{argument == u"1", QByteArray(argv[3]) == "1", QByteArray(argv[4]) == "1"};
            const auto count = [&](const NS::ClassInfo* cls) {
                return document->modelObjectContext()->enumeratorOfRegisteredObjectsOfClass(cls)->allObjects().size();
            };
            auto alert = FWCRestoreFactoryDefaultsAlert::restoreFactoryDefaultsAlert();
            alert->setShowsOptionForPreservingProfiles(count(&FWCProfile::classInfo()) > 0);
            alert->setShowsOptionForPreservingNetworkTriggers(count(&FWCNetworkTrigger::classInfo()) > 0);
            bool ended = false;
            alert->beginSheetModalForWindow(nullptr, [&](bool cancelled, bool authorized, unsigned options) {
                ended = true;
                if (!cancelled && authorized)
                    document->restoreFactoryDefaultsWithOptions(options);
                report(QStringLiteral("%1 %2").arg(!cancelled && authorized ? QStringLiteral("restored") : QStringLiteral("not restored"))
                           .arg(options));
            });
            settle();
            if (!ended)
                return 5;
        } else if (command == QLatin1String("delete") && argc == 3) {
            auto row = rowNamed(*rows, argument);
            if (!row)
                return 4;
            rows->deleteProfile(row->profile());
            settle();
            report(QStringLiteral("deleted"));
        } else {
            return 1;
        }
    } catch (const NS::Exception& e) {
        report(QStringLiteral("exception %1 %2").arg(e.name(), e.reason()));
        return 3;
    }
    return 0;
}
