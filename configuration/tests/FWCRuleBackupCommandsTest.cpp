// Backups, factory defaults and path repair over a document on an in-process daemon: the save panel
// (scripted) proposes the dated name in the remembered folder and refuses a place where no file can be made;
// the import asks, checks the right, opens the panel and reports a failure; the factory reset happens only
// with the right; unrepairable rules are reported and deleted only on request.

#include "FWCRuleBackupCommands.h"

#include "ConfigurationTestSupport.h"
#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCDocument.h"
#include "FWCRuleCommands.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"

#include "FWAuthorizationRights.h"
#include "FWDaemonProxy.h"
#include "QVLocalizationPrivate.h"
#include "QVModelObjectContext.h"

#include "appkit/Pasteboard.h"
#include "appkit/OpenPanel.h"
#include "appkit/SavePanel.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/Window.h"
#include "foundation/Bundle.h"
#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/Paths.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "RunLoopPasses.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The daemon's side of backups: what it was asked to write, read and reset.
class BackupSession : public ModelDaemonSession {
public:
    BackupSession() { deletionRemovesStored = true; }
    QStringList written, restored;
    bool restoreAnswer = true;
    QString writeFailure;   // when set, the export fails with it as the daemon's reason
    QString restoreFailure; // when set, the daemon refuses the restore with it as its reason
    void writeConfigurationTo(QString path) override
    {
        written << path;
        if (!writeFailure.isEmpty())
            NS::Exception::raise(QStringLiteral("FWDExportFailedException"), writeFailure);
    }
    bool restoreFromFile(QString path) override
    {
        restored << path;
        if (!restoreFailure.isEmpty())
            NS::Exception::raise(QStringLiteral("FWDRestoreRefusedException"), restoreFailure);
        return restoreAnswer;
    }
};

// The rules window as these commands see it: the selection, beeps and the view's reset.
class Window : public FWCRuleSelection {
public:
    QList<NS::Ref<FWCRule>> selection;
    int beeps = 0;
    int scope = 3;
    QString filter = QStringLiteral("curl");
    QList<int> rows{0};
    std::optional<int> sortTag = 1;
    bool editing = true;

    QList<NS::Ref<FWCRule>> selectedRules() const override { return selection; }
    std::optional<int> selectionIndex() const override { return std::nullopt; }
    int numberOfArrangedRules() const override { return 0; }
    void setSelectionIndex(int) override {}
    QList<int> selectionIndexes() const override { return rows; }
    QList<int> rowsExtendedToWholeGroups(const QList<int>& r) const override { return r; }
    QList<int> groupRowsForRow(int row) const override { return {row}; }
    void setSelectionIndexes(const QList<int>& r) override { rows = r; }
    void scrollRowToVisibleAndAnchor(int) override {}
    void scheduleRulesForSelection(const QList<NS::Ref<FWCRule>>&) override {}
    void forgetAdditionalRulesToShow(const QList<NS::Ref<FWCRule>>&) override {}
    int filterScope() const override { return scope; }
    void setFilterScope(int tag) override { scope = tag; }
    int filterStringScope() const override { return 0; }
    void setFilterStringScope(int) override {}
    void setFilterString(const QString& text) override { filter = text; }
    NS::Ref<FWCProfile> filterProfile() const override { return nullptr; }
    std::optional<int> sortOrderTag() const override { return sortTag; }
    void setSortOrderForTag(int tag) override { sortTag = tag; }
    bool disabledRulesVisibility() const override { return true; }
    void setDisabledRulesVisibility(bool) override {}
    bool isLeftSidebarCollapsed() const override { return false; }
    bool isRightSidebarCollapsed() const override { return false; }
    bool ruleAndProfileEditingAllowed() const override { return editing; }
    bool profileSwitchingAllowed() const override { return true; }
    void beep() override { ++beeps; }
    void presentErrorSheet(const NS::Ref<NS::Error>&) override {}
    void runAlertSheet(const FWCRuleAlertText&) override {}
    void runInspector(const QList<NS::Ref<FWCRule>>&, bool) override {}
    NS::Ref<NS::Pasteboard> pasteboard() const override { return NS::Pasteboard::pasteboardWithUniqueName(); }
    bool focusSearchField() override { return false; }
    void revealInFileViewer(const QString&) override {}
    void refreshArrangement() override {}
    bool acquireEditingLockRight() override { return true; }
    void playSound(const QString&) override {}
};

FWRuleRef ownRule(quint64 base, const QString& path)
{
    auto rule = storedRule(base, 1, path);
    rule->setUserID(quint32(::getuid()));
    rule->setApproved(true);
    rule->setDirection(FWRuleDirectionOutgoing);
    return rule;
}

class RuleBackupCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Texts are their keys (a bundle without tables).
        QVLocalizationResetForTesting();
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(m_bundle.path()));
        NS::UserDefaults::standardUserDefaults()->removeObject(FWCBackupFolderDefaultsKey);
        NS::UserDefaults::standardUserDefaults()->removeObject(FWCSuppressImportInfoAlertDefaultsKey);
        NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("AutosaveChanges"));
        FWCUserDefaults::sharedInstance()->setBool(false, FWAllowGlobalEditing);
        FWCUserDefaults::sharedInstance()->setBool(false, FWCAdministratorModeKey);
        FWCDocument::setRuleConsolidationFactory({});
        authority = std::make_shared<FWScriptedAuthorizationBackend>();
        FWSetAuthorizationBackend(authority);
        session = NS::make<BackupSession>();
        session->caller = quint32(::getuid());
        FWSetDaemonProxyForTesting(session);
        rulesWindow = NS::make<NS::Window>(NS::Rect{0, 0, 600, 400}, 0);
    }
    void TearDown() override
    {
        runLoopPasses();
        backups.reset();
        commands.reset();
        document.reset();
        adapter.reset();
        FWCCoreModelSupport::resetSharedInstanceForTesting();
        FWResetDaemonProxyForTesting();
        FWSetAuthorizationBackend(nullptr);
        NS::Bundle::setMainBundle(nullptr);
        QVLocalizationResetForTesting();
    }
    void open()
    {
        FWCCoreModelSupport::Environment e;
        e.session = [this]() -> NS::Ref<FWDaemonProtocol> { return session; };
        auto bridge = FWCCoreModelSupport::makeSharedInstance(e);
        ASSERT_TRUE(bridge);
        adapter = NS::make<FWCCoreAdapter>();
        adapter->initWithBridge(bridge);
        document = NS::make<FWCDocument>(adapter);
        commands.emplace(*document, window);
        backups.emplace(*document, *commands, window, [this] { return rulesWindow; });
    }
    NS::Ref<FWCRule> rule(quint64 base) const
    {
        return std::dynamic_pointer_cast<FWCRule>(
            document->modelObjectContext()->objectRegisteredForIdentifier(QVariant(quint64(base))));
    }
    QStringList storedPaths() const
    {
        QStringList out;
        for (const auto& object : session->stored)
            if (auto r = std::dynamic_pointer_cast<FWRule>(object))
                out << r->processPath();
        out.sort();
        return out;
    }

    QTemporaryDir m_bundle;
    QTemporaryDir scratch;
    std::shared_ptr<FWScriptedAuthorizationBackend> authority;
    NS::Ref<BackupSession> session;
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
    NS::Ref<NS::Window> rulesWindow;
    Window window;
    std::optional<FWCRuleCommands> commands;
    std::optional<FWCRuleBackupCommands> backups;
};

TEST(RuleBackupFileName, TheShortDateOfTheLocaleMadeSafeForAFileName)
{
    const QDate day(2026, 12, 16);
    const struct {
        QLocale locale;
        QString expected;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("Ferrowall - 12-16-26")},
        {QLocale(QLocale::German, QLocale::Germany), QStringLiteral("Ferrowall - 16.12.26")},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), QStringLiteral("Ferrowall - 16-12-2026")},
    };
    for (const auto& c : cases) {
        const QString name = FWCRuleBackupCommands::backupFileName(day, c.locale);
        EXPECT_EQ(name, c.expected) << c.locale.name().toStdString();
        EXPECT_FALSE(name.contains(QLatin1Char('/')));
    }
}

TEST_F(RuleBackupCommandsTest, ExportProposesTheDatedNameInTheRememberedFolderAndTheDaemonWritesThere)
{
    open();
    const QString folder = scratch.filePath(QStringLiteral("backups"));
    ASSERT_TRUE(QDir().mkpath(folder));
    NS::UserDefaults::standardUserDefaults()->setObject(folder, FWCBackupFolderDefaultsKey);
    const QString target = folder + QStringLiteral("/mine.xpl");
    NS::ScriptedResponder script;
    QString proposedName, proposedFolder;
    auto answer = NS::ScriptedResponder::Answer::choosePaths({target});
    answer.before = [&](const NS::ScriptedResponder::Request& request) {
        auto panel = std::dynamic_pointer_cast<NS::SavePanel>(request.object);
        proposedName = panel->nameFieldStringValue();
        proposedFolder = panel->directoryURL().toLocalFile();
    };
    script.enqueue(answer);
    backups->exportToBackup();
    runLoopPasses();
    ASSERT_EQ(script.records().size(), 1u);
    const auto& request = script.records()[0].request;
    EXPECT_EQ(request.kind, NS::ScriptedResponder::Kind::SavePanel);
    EXPECT_EQ(request.parentWindow, rulesWindow.get()) << "a sheet on the rules window";
    auto panel = std::dynamic_pointer_cast<NS::SavePanel>(request.object);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->allowedFileTypes(), QStringList{QStringLiteral("xpl")});
    EXPECT_EQ(proposedName, FWCRuleBackupCommands::backupFileName(NS::Date::now().toQDateTime().toLocalTime().date()));
    EXPECT_EQ(proposedFolder, folder);
    EXPECT_EQ(session->written, QStringList{target});
    EXPECT_FALSE(QFile::exists(target)) << "the check leaves no file behind; the daemon writes it";

    // A remembered folder that is gone: the home folder.
    NS::UserDefaults::standardUserDefaults()->setObject(scratch.filePath(QStringLiteral("gone")), FWCBackupFolderDefaultsKey);
    EXPECT_EQ(FWCRuleBackupCommands::backupFolder(), NS::Paths::homeDirectory());
}

TEST_F(RuleBackupCommandsTest, APlaceWithoutWriteAccessIsRefusedInThePanelAndItsFolderIsStillRemembered)
{
    open();
    const QString unwritable = scratch.filePath(QStringLiteral("missing/deeper")); // no file can be made in it
    const QString good = scratch.filePath(QStringLiteral("good.xpl"));
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::choosePaths({unwritable + QStringLiteral("/backup.xpl")}));
    script.enqueue(NS::ScriptedResponder::Answer::button(0)); // the export-failed alert
    script.enqueue(NS::ScriptedResponder::Answer::choosePaths({good}));
    backups->exportToBackup();
    runLoopPasses();
    const auto requests = script.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].kind, NS::ScriptedResponder::Kind::Alert);
    EXPECT_EQ(requests[1].messageText, QStringLiteral("_exportFailedAlertMessageText"));
    EXPECT_EQ(requests[1].buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(requests[2].kind, NS::ScriptedResponder::Kind::SavePanel) << "the panel stays open";
    EXPECT_EQ(session->written, QStringList{good});
    EXPECT_EQ(NS::UserDefaults::standardUserDefaults()->stringForKey(FWCBackupFolderDefaultsKey), QDir(scratch.path()).absolutePath());

    // Only the refused folder chosen: remembered all the same, nothing exported.
    session->written.clear();
    script.enqueue(NS::ScriptedResponder::Answer::choosePaths({unwritable + QStringLiteral("/backup.xpl")}));
    script.enqueue(NS::ScriptedResponder::Answer::button(0));
    script.enqueue(NS::ScriptedResponder::Answer::cancel());
    backups->exportToBackup();
    runLoopPasses();
    EXPECT_TRUE(session->written.isEmpty());
    EXPECT_EQ(NS::UserDefaults::standardUserDefaults()->stringForKey(FWCBackupFolderDefaultsKey), unwritable);
}

// The daemon could not write the backup (a full disk): the user gets the error with its reason.
TEST_F(RuleBackupCommandsTest, AnExportTheDaemonCouldNotWriteIsReportedToTheUser)
{
    open();
    session->writeFailure = QStringLiteral("could not write backup.xpl: No space left on device");
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::choosePaths({scratch.filePath(QStringLiteral("backup.xpl"))}));
    script.enqueue(NS::ScriptedResponder::Answer::button(0));
    backups->exportToBackup();
    runLoopPasses();
    const auto requests = script.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].kind, NS::ScriptedResponder::Kind::Alert);
    EXPECT_EQ(requests[1].messageText, QStringLiteral("_exportFailedAlertMessageText"));
    EXPECT_EQ(requests[1].informativeText, session->writeFailure);
    EXPECT_EQ(session->written.size(), 1);
}

TEST_F(RuleBackupCommandsTest, ChoosingAnExistingBackupDoesNotEmptyIt)
{
    open();
    const QString existing = scratch.filePath(QStringLiteral("old.xpl"));
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier backup");
    }
    EXPECT_TRUE(backups->validateURL(QUrl::fromLocalFile(existing)));
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("earlier backup"));
}

TEST_F(RuleBackupCommandsTest, ImportAsksChecksTheRightOpensThePanelAndReportsAFailure)
{
    open();
    const QString file = scratch.filePath(QStringLiteral("saved.xpl"));
    {
        QFile saved(file);
        ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
    }
    const struct {
        const char* name;
        bool suppressed;  // the information alert was suppressed before
        int infoButton;   // 0 go on, 1 stop
        bool checkbox;    // the suppression check box left on
        FWAuthorizationStatus right;
        bool choose;      // a file chosen in the panel
        bool daemonTakesIt;
        // expected
        bool rightAsked, panelShown, reachedDaemon, failureAlert, suppressedAfter;
    } cases[] = {
        {"all the way", false, 0, false, FWAuthorizationSuccess, true, true, true, true, true, false, false},
        {"checkbox with the first button", false, 0, true, FWAuthorizationSuccess, true, true, true, true, true, false, true},
        {"second button stops, checkbox still counts", false, 1, true, FWAuthorizationSuccess, true, true, false, false, false, false, true},
        {"suppressed: no alert", true, 0, false, FWAuthorizationSuccess, true, true, true, true, true, false, true},
        {"right refused", false, 0, false, FWAuthorizationDenied, true, true, true, false, false, false, false},
        {"right cancelled", true, 0, false, FWAuthorizationCanceled, true, true, true, false, false, false, true},
        {"panel cancelled", true, 0, false, FWAuthorizationSuccess, false, true, true, true, false, false, true},
        {"daemon refuses the file", true, 0, false, FWAuthorizationSuccess, true, false, true, true, true, true, true},
        {"daemon refuses the file and says why", true, 0, false, FWAuthorizationSuccess, true, false, true, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NS::UserDefaults::standardUserDefaults()->setBool(c.suppressed, FWCSuppressImportInfoAlertDefaultsKey);
        authority->requests.clear();
        authority->copyAnswer = c.right;
        session->restored.clear();
        session->restoreAnswer = c.daemonTakesIt;
        const bool withReason = QString::fromLatin1(c.name).endsWith(QLatin1String("says why"));
        const QString reason = QStringLiteral("saved.xpl cannot be restored: stored object 3 of 9 cannot be read.");
        session->restoreFailure = withReason ? reason : QString();
        NS::ScriptedResponder script;
        if (!c.suppressed) {
            auto answer = NS::ScriptedResponder::Answer::button(c.infoButton);
            answer.suppression = c.checkbox;
            script.enqueue(answer);
        }
        script.enqueue(c.choose ? NS::ScriptedResponder::Answer::choosePaths({file}) : NS::ScriptedResponder::Answer::cancel());
        backups->importFromBackup();

        const auto requests = script.requests();
        size_t next = 0;
        if (!c.suppressed) {
            ASSERT_GT(requests.size(), next);
            EXPECT_EQ(requests[next].messageText, QStringLiteral("_importFromBackupInfoAlertMessageText"));
            EXPECT_EQ(requests[next].buttons, (QStringList{QStringLiteral("_importFromBackupInfoAlertFirstButton"),
                                                           QStringLiteral("_importFromBackupInfoAlertSecondButton")}));
            ++next;
        }
        ASSERT_EQ(authority->requests.size(), c.rightAsked ? 1 : 0);
        if (c.rightAsked) {
            EXPECT_EQ(authority->requests[0].rights.at(0).name, QString::fromLatin1(FWCImportFromBackupRight));
            EXPECT_TRUE(authority->requests[0].flags & FWAuthorizationFlagInteractionAllowed);
        }
        if (c.panelShown) {
            ASSERT_GT(requests.size(), next);
            EXPECT_EQ(requests[next].kind, NS::ScriptedResponder::Kind::OpenPanel);
            auto panel = std::dynamic_pointer_cast<NS::OpenPanel>(requests[next].object);
            ASSERT_TRUE(panel);
            EXPECT_FALSE(panel->canChooseDirectories());
            EXPECT_FALSE(panel->allowsMultipleSelection());
            EXPECT_EQ(panel->allowedFileTypes(), QStringList{QStringLiteral("xpl")});
            EXPECT_EQ(panel->prompt(), QStringLiteral("Import"));
            ++next;
        }
        EXPECT_EQ(session->restored, c.reachedDaemon ? QStringList{file} : QStringList{});
        if (c.failureAlert) {
            ASSERT_GT(requests.size(), next);
            EXPECT_EQ(requests[next].messageText, QStringLiteral("_importFromBackupFailureMessageText"));
            // The daemon's reason reaches the person; without one the usual text stands.
            EXPECT_EQ(requests[next].informativeText,
                      withReason ? QStringLiteral("_importFromBackupRefusedInformativeTextFormat %@").replace(QStringLiteral("%@"), reason)
                                 : QStringLiteral("_importFromBackupFailureInformativeText"));
            ++next;
        }
        EXPECT_EQ(requests.size(), next) << "nothing else is shown";
        EXPECT_EQ(NS::UserDefaults::standardUserDefaults()->boolForKey(FWCSuppressImportInfoAlertDefaultsKey), c.suppressedAfter);
    }
}

TEST_F(RuleBackupCommandsTest, FactoryDefaultsNeedTheRightAndThenResetTheView)
{
    session->stored = {ownRule(1, QStringLiteral("/bin/sh"))};
    open();
    const struct {
        const char* name;
        int button; // 0 Restore, 1 Cancel
        FWAuthorizationStatus right;
        bool rightAsked, reset;
    } cases[] = {
        {"cancelled: nothing, no right asked", 1, FWAuthorizationSuccess, false, false},
        {"refused right: nothing", 0, FWAuthorizationDenied, true, false},
        {"granted: reset", 0, FWAuthorizationSuccess, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        authority->requests.clear();
        authority->copyAnswer = c.right;
        session->resets.clear();
        window.scope = 3;
        window.filter = QStringLiteral("curl");
        window.rows = {0};
        NS::ScriptedResponder script;
        script.enqueue(NS::ScriptedResponder::Answer::button(c.button));
        backups->restoreFactoryDefaults();
        runLoopPasses();
        ASSERT_EQ(script.requests().size(), 1u);
        EXPECT_EQ(script.requests()[0].kind, NS::ScriptedResponder::Kind::AlertSheet);
        EXPECT_EQ(script.requests()[0].buttons, (QStringList{QStringLiteral("Restore"), QStringLiteral("Cancel")}));
        ASSERT_EQ(authority->requests.size(), c.rightAsked ? 1 : 0);
        if (c.rightAsked)
            EXPECT_EQ(authority->requests[0].rights.at(0).name, QString::fromLatin1(FWCRestoreFactoryDefaultsRight));
        // No profiles or triggers: every user's rules.
        EXPECT_EQ(session->resets, c.reset ? std::vector<quint32>{3} : std::vector<quint32>{});
        EXPECT_EQ(window.scope, c.reset ? FWCRuleCommands::AllRulesScope : 3);
        EXPECT_EQ(window.filter.isNull(), c.reset);
        EXPECT_EQ(window.rows.isEmpty(), c.reset);
    }
}

TEST_F(RuleBackupCommandsTest, TheSheetInstalledByTheWindowDecidesTheOptions)
{
    open();
    bool offeredProfiles = true, offeredTriggers = true;
    backups->setRestoreSheet([&](const NS::Ref<NS::Window>& w, bool profiles, bool triggers, auto completion) {
        EXPECT_EQ(w, rulesWindow);
        offeredProfiles = profiles;
        offeredTriggers = triggers;
        completion(FWCRestoreFactoryDefaultsAnswer{false, true, 1});
    });
    backups->restoreFactoryDefaults();
    EXPECT_FALSE(offeredProfiles) << "no profiles: no option to keep them";
    EXPECT_FALSE(offeredTriggers);
    EXPECT_EQ(session->resets, std::vector<quint32>{1});
}

TEST(RulePathRepairAlert, TextsAndButtonsByCounts)
{
    QTemporaryDir bundle;
    QVLocalizationResetForTesting();
    NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(bundle.path()));
    const struct {
        qsizetype n, t;
        bool deletable;
        QString message, informative;
        QStringList buttons;
    } cases[] = {
        {1, 1, false, "_unableToTepairRuleAlertMessageText", "_couldNotRepairRuleAlertInformativeText", {"OK"}},
        {1, 1, true, "_unableToTepairRuleAlertMessageText",
         "_couldNotRepairRuleAlertInformativeText _deleteRuleInsteadAlertInformativeText", {"Don\u2019t Delete", "Delete"}},
        {1, 4, false, "_unableToTepairRuleAlertMessageText", "_couldNotRepairRuleAlertInformativeTextFormat 4", {"OK"}},
        {2, 5, true, "_unableToTepairRulesAlertMessageText",
         "_couldNotRepairRulesAlertInformativeTextFormat 2 5 _deleteRulesInsteadAlertInformativeText", {"Don\u2019t Delete", "Delete"}},
        {3, 3, false, "_unableToTepairRulesAlertMessageText", "_couldNotRepairRulesAlertInformativeTextFormat 3 3", {"OK"}},
    };
    for (const auto& c : cases) {
        const auto alert = FWCRuleBackupCommands::pathRepairAlert(c.n, c.t, c.deletable);
        EXPECT_EQ(alert.messageKey, c.message) << c.n << " of " << c.t;
        EXPECT_EQ(alert.informativeText, c.informative) << c.n << " of " << c.t;
        EXPECT_EQ(alert.buttons, c.buttons) << c.n << " of " << c.t;
    }
    NS::Bundle::setMainBundle(nullptr);
    QVLocalizationResetForTesting();
}

TEST_F(RuleBackupCommandsTest, UnrepairableRulesAreReportedAndDeletedOnlyWhenChosen)
{
    const QString existing = QCoreApplication::applicationFilePath();
    auto guarded = ownRule(4, QStringLiteral("/nowhere/guarded-tool"));
    guarded->setProtected(true);
    session->stored = {ownRule(1, QStringLiteral("/nowhere/vanished-tool")), ownRule(2, QStringLiteral("/nowhere/lost-tool")),
                       ownRule(3, existing), guarded};
    open();

    // Nothing to repair and nothing irreparable: a beep, no alert.
    window.selection = {rule(3)};
    NS::ScriptedResponder script;
    backups->repairProcessPath();
    EXPECT_EQ(window.beeps, 1);
    EXPECT_TRUE(script.requests().empty());

    // Two of three irreparable; "Don't Delete" keeps them.
    window.selection = {rule(1), rule(2), rule(3)};
    script.enqueue(NS::ScriptedResponder::Answer::button(0));
    backups->repairProcessPath();
    runLoopPasses();
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(script.requests()[0].kind, NS::ScriptedResponder::Kind::AlertSheet);
    EXPECT_EQ(script.requests()[0].informativeText,
              QStringLiteral("_couldNotRepairRulesAlertInformativeTextFormat 2 3 _deleteRulesInsteadAlertInformativeText"));
    EXPECT_EQ(storedPaths().size(), 4);

    // "Delete" deletes exactly the irreparable ones, in one step that undo brings back.
    script.enqueue(NS::ScriptedResponder::Answer::button(1));
    backups->repairProcessPath();
    runLoopPasses();
    QStringList kept{QStringLiteral("/nowhere/guarded-tool"), existing};
    kept.sort(); // the checkout path may sort either side of /nowhere
    EXPECT_EQ(storedPaths(), kept);
    document->modelObjectContext()->undoManager()->undo();
    runLoopPasses();
    EXPECT_EQ(storedPaths().size(), 4);

    // A protected irreparable rule is only reported.
    script.clear();
    window.selection = {rule(4)};
    script.enqueue(NS::ScriptedResponder::Answer::button(0));
    backups->repairProcessPath();
    runLoopPasses();
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(script.requests()[0].buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(script.requests()[0].informativeText, QStringLiteral("_couldNotRepairRuleAlertInformativeText"));
    EXPECT_EQ(storedPaths().size(), 4);
}

} // namespace
