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
// An alert or sheet prints "alert <message>".

#include "ClientSupport.h"
#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCDocument.h"
#include "FWCProfileRowsController.h"
#include "FWCNetworkTrigger.h"
#include "FWCProfileSheets.h"
#include "FWCUserDefaults.h"

#include "FWAuthorizationRights.h"
#include "FWDaemonProxy.h"
#include "FWNetworkTrigger.h"
#include "FWProfile.h"
#include "FWProtectVerifiedProgram.h"

#include "QVModelObjectContext.h"

#include "appkit/Application.h"
#include "appkit/Pasteboard.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/Window.h"
#include "foundation/Exception.h"
#include "foundation/RunLoop.h"

#include <QStringList>
#include <array>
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
    NS::ScriptedResponder script;
    script.setHandler([&keep](const NS::ScriptedResponder::Request& request) -> std::optional<NS::ScriptedResponder::Answer> {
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
