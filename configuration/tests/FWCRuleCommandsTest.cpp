// The rules window's commands over a document on an in-process daemon: each command changes what the daemon
// stores and undo brings the stored state back; many pasted rules are one save; the table's context menu
// and the validation of menu and toolbar items follow the selection, the scope and the editing lock.

#include "FWCRuleCommands.h"

#include "ConfigurationTestSupport.h"
#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCDocument.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"

#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVModelObjectContext.h"

#include "appkit/Pasteboard.h"
#include "foundation/Error.h"
#include "foundation/RunLoop.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"
#include "RunLoopPasses.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The daemon, counting the round trips that write rules; a deletion removes the stored objects.
class CountingSession : public ModelDaemonSession {
public:
    int insertCalls = 0;
    int updateCalls = 0;
    int deleteCalls = 0;
    QVariantList insertModelObjects(QVariantList objects) override
    {
        ++insertCalls;
        return ModelDaemonSession::insertModelObjects(objects);
    }
    QVariantList updateModelObjects(QVariantList objects) override
    {
        ++updateCalls;
        return ModelDaemonSession::updateModelObjects(objects);
    }
    void deleteModelObjects(NS::Ref<NS::Set> identifiers) override
    {
        ++deleteCalls;
        ModelDaemonSession::deleteModelObjects(identifiers);
        QSet<quint64> bases;
        for (const QVariant& value : identifiers->allObjects())
            bases.insert(NS::unwrap<FWModelObjectIdentifier>(value)->baseIdentifier());
        stored.removeIf([&](const NS::Ref<FWModelObject>& o) { return bases.contains(o->modelObjectID()->baseIdentifier()); });
    }
    int saves() const { return insertCalls + updateCalls + deleteCalls; }
};

// The rules window as the commands see it, recording what they ask of it. Its inspector confirms at once
// when told to, inserting new rules into the document's context as the real sheet does.
class RecordingWindow : public FWCRuleSelection {
public:
    NS::Ref<FWCDocument> document;
    QList<NS::Ref<FWCRule>> selection;
    std::optional<int> index;
    int arranged = 0;
    int scope = FWCRuleCommands::AllRulesScope;
    int stringScope = 0;
    QString filterString;
    std::optional<int> sortTag = 0;
    NS::Ref<FWCProfile> profile;
    bool disabledVisible = true;
    bool editing = true;
    bool switching = true;
    bool leftCollapsed = false;
    bool rightCollapsed = true;
    bool confirmInspector = true;
    NS::Ref<NS::Pasteboard> board = NS::Pasteboard::pasteboardWithUniqueName();

    int beeps = 0;
    QList<NS::Ref<NS::Error>> errors;
    QList<FWCRuleAlertText> alerts;
    QList<std::pair<QList<NS::Ref<FWCRule>>, bool>> inspected;
    QList<NS::Ref<FWCRule>> scheduled;
    std::optional<int> selectedRow;

    QList<NS::Ref<FWCRule>> selectedRules() const override { return selection; }
    std::optional<int> selectionIndex() const override { return index; }
    int numberOfArrangedRules() const override { return arranged; }
    void setSelectionIndex(int row) override { selectedRow = row; }
    // Groups of arranged rows for moving by groups.
    QList<QList<int>> groups;
    QList<int> rows;
    QList<int> anchored;
    QList<int> selectionIndexes() const override { return rows; }
    QList<int> groupRowsForRow(int row) const override
    {
        for (const auto& group : groups)
            if (group.contains(row))
                return group;
        return {};
    }
    QList<int> rowsExtendedToWholeGroups(const QList<int>& selected) const override
    {
        QList<int> out;
        for (int row : selected)
            for (int r : groupRowsForRow(row))
                if (!out.contains(r))
                    out.append(r);
        std::sort(out.begin(), out.end());
        return out;
    }
    void setSelectionIndexes(const QList<int>& selected) override { rows = selected; }
    void scrollRowToVisibleAndAnchor(int row) override { anchored.append(row); }
    void scheduleRulesForSelection(const QList<NS::Ref<FWCRule>>& rules) override { scheduled = rules; }
    void forgetAdditionalRulesToShow(const QList<NS::Ref<FWCRule>>&) override {}
    int filterScope() const override { return scope; }
    void setFilterScope(int tag) override { scope = tag; }
    int filterStringScope() const override { return stringScope; }
    void setFilterStringScope(int tag) override { stringScope = tag; }
    void setFilterString(const QString& text) override { filterString = text; }
    NS::Ref<FWCProfile> filterProfile() const override { return profile; }
    std::optional<int> sortOrderTag() const override { return sortTag; }
    void setSortOrderForTag(int tag) override { sortTag = tag; }
    bool disabledRulesVisibility() const override { return disabledVisible && editing; }
    void setDisabledRulesVisibility(bool visible) override { disabledVisible = visible; }
    bool isLeftSidebarCollapsed() const override { return leftCollapsed; }
    bool isRightSidebarCollapsed() const override { return rightCollapsed; }
    bool followPreference = false; // the lock as the shared preference has it
    bool ruleAndProfileEditingAllowed() const override
    {
        return followPreference ? FWCUserDefaults::sharedInstance()->boolForKey(FWAllowRuleAndProfileEditing) : editing;
    }
    bool profileSwitchingAllowed() const override { return switching; }
    void beep() override { ++beeps; }
    void presentErrorSheet(const NS::Ref<NS::Error>& error) override { errors.append(error); }
    void runAlertSheet(const FWCRuleAlertText& alert) override { alerts.append(alert); }
    void runInspector(const QList<NS::Ref<FWCRule>>& rules, bool insert) override
    {
        inspected.append({rules, insert});
        if (insert && confirmInspector) {
            QVModelObjectContext::Objects objects(rules.begin(), rules.end());
            document->modelObjectContext()->insertObjects(objects);
        }
    }
    NS::Ref<NS::Pasteboard> pasteboard() const override { return board; }

    bool hasSearchField = true;
    int searchFocused = 0;
    QStringList revealed;
    int refreshes = 0;
    bool grantRight = true;
    int rightRequests = 0;
    QStringList sounds;
    bool focusSearchField() override
    {
        searchFocused += hasSearchField;
        return hasSearchField;
    }
    void revealInFileViewer(const QString& path) override { revealed << path; }
    void refreshArrangement() override { ++refreshes; }
    bool acquireEditingLockRight() override
    {
        ++rightRequests;
        return grantRight;
    }
    void playSound(const QString& name) override { sounds << name; }
};

FWRuleRef commandsOwnRule(quint64 base, const QString& path)
{
    auto rule = storedRule(base, 1, path);
    rule->setUserID(quint32(::getuid()));
    rule->setApproved(true);
    rule->setDirection(FWRuleDirectionOutgoing);
    return rule;
}

class RuleCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("AutosaveChanges"));
        FWCUserDefaults::sharedInstance()->setBool(false, FWAllowGlobalEditing);
        session = NS::make<CountingSession>();
        session->caller = quint32(::getuid());
        FWSetDaemonProxyForTesting(session);
        FWCUserDefaults::sharedInstance()->setBool(false, FWCAdministratorModeKey);
        FWCDocument::setRuleConsolidationFactory({});
    }
    void TearDown() override
    {
        // Pending changes are saved while the store still exists.
        runLoopPasses();
        commands.reset();
        window.document.reset();
        document.reset();
        adapter.reset();
        FWCCoreModelSupport::resetSharedInstanceForTesting();
        FWResetDaemonProxyForTesting();
        FWCUserDefaults::sharedInstance()->setBool(false, FWAllowGlobalEditing);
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
        window.document = document;
        commands.emplace(*document, window);
    }
    NS::Ref<FWCRule> rule(quint64 base) const
    {
        return std::dynamic_pointer_cast<FWCRule>(
            document->modelObjectContext()->objectRegisteredForIdentifier(QVariant(quint64(base))));
    }
    void select(std::initializer_list<quint64> bases)
    {
        window.selection.clear();
        for (quint64 base : bases)
            window.selection.append(rule(base));
    }
    // What the daemon stores, as comparable text: base identifier (new ones as "+"), path and flags.
    QStringList storedState() const
    {
        QStringList out;
        for (const auto& object : session->stored) {
            auto r = std::dynamic_pointer_cast<FWRule>(object);
            if (!r)
                continue;
            const quint64 base = r->modelObjectID()->baseIdentifier();
            out << QStringLiteral("%1 %2 %3%4%5")
                       .arg(base >= 1000 ? QStringLiteral("+") : QString::number(base), r->processPath(),
                            r->isDisabled() ? QStringLiteral("off") : QStringLiteral("on"),
                            r->isApproved() ? QString() : QStringLiteral(" unapproved"),
                            r->isProtected() ? QStringLiteral(" protected") : QString());
        }
        out.sort();
        return out;
    }
    void undo()
    {
        document->modelObjectContext()->undoManager()->undo();
        runLoopPasses();
    }

    NS::Ref<CountingSession> session;
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
    RecordingWindow window;
    std::optional<FWCRuleCommands> commands;
};

TEST_F(RuleCommandsTest, DuplicateMakesApprovedPermanentUnprotectedCopiesAndUndoRemovesThem)
{
    auto factory = commandsOwnRule(1, QStringLiteral("/bin/sh"));
    factory->setFactoryID(77);
    factory->setFactoryHelpText(QStringLiteral("delivered help"));
    factory->setProtected(true);
    factory->setApproved(false);
    factory->setLifetime(FWRuleLifetime(1));
    session->stored = {factory, commandsOwnRule(2, QStringLiteral("/bin/sh"))};
    open();
    const QStringList before = storedState();
    select({1, 2});
    commands->duplicate();
    ASSERT_EQ(window.inspected.size(), 1);
    const auto& copies = window.inspected[0].first;
    ASSERT_EQ(copies.size(), 2);
    EXPECT_TRUE(window.inspected[0].second) << "copies are inserted when the inspector is confirmed";
    const auto& copy = copies[0];
    EXPECT_NE(copy->modelObjectIdentifier(), rule(1)->modelObjectIdentifier());
    EXPECT_EQ(copy->processPath(), QStringLiteral("/bin/sh"));
    EXPECT_TRUE(copy->isApproved());
    EXPECT_FALSE(copy->isProtected());
    EXPECT_FALSE(copy->isTemporaryRule());
    EXPECT_FALSE(copy->isGlobal());
    EXPECT_EQ(copy->origin(), 4);
    EXPECT_EQ(copy->factoryIdentifier(), 0);
    EXPECT_TRUE(copy->helpText().isNull());
    EXPECT_EQ(copies[0]->creationDate(), copies[1]->creationDate()) << "one date for all copies";
    runLoopPasses();
    EXPECT_EQ(session->insertCalls, 1);
    EXPECT_EQ(storedState().size(), 4);
    EXPECT_TRUE(rule(1)->isProtected()) << "the original is untouched";

    undo();
    EXPECT_EQ(storedState(), before);
}

TEST_F(RuleCommandsTest, DuplicateDoesNothingForSuggestionsOrMixedPaths)
{
    session->stored = {commandsOwnRule(1, QStringLiteral("/bin/sh")), commandsOwnRule(2, QStringLiteral("/bin/ls"))};
    open();
    select({1, 2});
    commands->duplicate();
    EXPECT_TRUE(window.inspected.isEmpty());
    EXPECT_EQ(window.beeps, 0) << "silently";
}

TEST_F(RuleCommandsTest, PasteToSelectionMakesEachPastedRuleOncePerSelectedApplicationInOneSave)
{
    session->stored = {commandsOwnRule(1, QStringLiteral("/bin/sh")), commandsOwnRule(2, QStringLiteral("/bin/ls")),
                       commandsOwnRule(3, QStringLiteral("/bin/ls")), commandsOwnRule(4, QStringLiteral("/usr/bin/env"))};
    open();
    const QStringList before = storedState();
    // Two rules on the pasteboard, with a line that is no rule between them.
    window.board->declareTypes({NS::StringPboardType}, nullptr);
    window.board->setStringForType(rule(1)->stringRepresentation() + QStringLiteral("\n\nno rule at all\n\n")
                                       + rule(4)->stringRepresentation(),
                                   NS::StringPboardType);
    select({1, 2, 3, 4});
    const int savesBefore = session->saves();
    commands->pasteToSelection();
    ASSERT_EQ(window.scheduled.size(), 6) << "2 rules x 3 distinct paths";
    QStringList paths;
    for (const auto& r : window.scheduled)
        paths << r->processPath();
    paths.sort();
    EXPECT_EQ(paths, (QStringList{"/bin/ls", "/bin/ls", "/bin/sh", "/bin/sh", "/usr/bin/env", "/usr/bin/env"}));
    runLoopPasses();
    EXPECT_EQ(session->saves() - savesBefore, 1);
    EXPECT_EQ(storedState().size(), 10);

    undo();
    EXPECT_EQ(storedState(), before);
}

TEST_F(RuleCommandsTest, PasteKeepsThePastedPathsAndTakesTheShownProfile)
{
    auto profile = NS::make<FWProfile>();
    profile->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(9, 1));
    session->stored = {commandsOwnRule(1, QStringLiteral("/bin/sh")), commandsOwnRule(2, QStringLiteral("/bin/ls")), profile};
    open();
    select({1, 2});
    commands->copy();
    const QString text = window.board->stringForType(NS::StringPboardType);
    EXPECT_EQ(text, rule(1)->stringRepresentation() + QStringLiteral("\n\n") + rule(2)->stringRepresentation());
    window.profile = std::dynamic_pointer_cast<FWCProfile>(
        document->modelObjectContext()->objectRegisteredForIdentifier(QVariant(quint64(9))));
    ASSERT_TRUE(window.profile);
    select({1});
    commands->paste();
    ASSERT_EQ(window.scheduled.size(), 2);
    EXPECT_EQ(window.scheduled[0]->processPath(), QStringLiteral("/bin/sh"));
    EXPECT_EQ(window.scheduled[1]->processPath(), QStringLiteral("/bin/ls"));
    EXPECT_EQ(window.scheduled[1]->profile(), window.profile);
}

TEST_F(RuleCommandsTest, APasteOfManyLinesIsOneSave)
{
    session->stored = {commandsOwnRule(1, QStringLiteral("/bin/sh"))};
    open();
    QStringList pieces;
    for (int i = 0; i < 300; ++i)
        pieces << rule(1)->stringRepresentation();
    window.board->declareTypes({NS::StringPboardType}, nullptr);
    window.board->setStringForType(pieces.join(QStringLiteral("\n\n")), NS::StringPboardType);
    const int savesBefore = session->saves();
    commands->paste();
    runLoopPasses();
    EXPECT_EQ(session->saves() - savesBefore, 1);
    EXPECT_EQ(session->stored.size(), 301);
}

TEST_F(RuleCommandsTest, PasteTakesRuleTextWithWindowsLineEnds)
{
    session->stored = {commandsOwnRule(1, QStringLiteral("/bin/sh")), commandsOwnRule(2, QStringLiteral("/bin/ls"))};
    open();
    QString text = rule(1)->stringRepresentation() + QStringLiteral("\n\n") + rule(2)->stringRepresentation();
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    window.board->declareTypes({NS::StringPboardType}, nullptr);
    window.board->setStringForType(text, NS::StringPboardType);
    commands->paste();
    ASSERT_EQ(window.scheduled.size(), 2);
    EXPECT_EQ(window.scheduled[0]->processPath(), QStringLiteral("/bin/sh"));
    EXPECT_EQ(window.scheduled[1]->processPath(), QStringLiteral("/bin/ls"));
}

TEST_F(RuleCommandsTest, PasteWithoutRuleTextBeeps)
{
    open();
    window.board->declareTypes({NS::StringPboardType}, nullptr);
    window.board->setStringForType(QStringLiteral("hello"), NS::StringPboardType);
    commands->paste();
    EXPECT_EQ(window.beeps, 1);
    EXPECT_TRUE(document->modelObjectContext()->insertedObjects().isEmpty());
}

TEST_F(RuleCommandsTest, DeleteRemovesTheSelectionKeepsARowSelectedAndUndoBringsItBack)
{
    session->stored = {commandsOwnRule(1, QStringLiteral("/bin/sh")), commandsOwnRule(2, QStringLiteral("/bin/ls")),
                       commandsOwnRule(3, QStringLiteral("/usr/bin/env"))};
    open();
    select({2, 3});
    window.index = 1;
    window.arranged = 1; // what is left after the deletion
    commands->deleteRules();
    runLoopPasses();
    EXPECT_EQ(session->deleteCalls, 1);
    EXPECT_EQ(storedState(), QStringList{"1 /bin/sh on"});
    EXPECT_EQ(window.selectedRow, 0) << "past the end: the new last row";

    undo();
    QStringList restored = storedState();
    EXPECT_EQ(restored.size(), 3);
    EXPECT_EQ(restored.filter(QStringLiteral("/bin/ls on")).size(), 1);
    EXPECT_EQ(restored.filter(QStringLiteral("/usr/bin/env on")).size(), 1);
    EXPECT_TRUE(rule(1)) << "the rule left alone stays";
}

TEST_F(RuleCommandsTest, RefusedDeletionsShowTheAlertAndChangeNothing)
{
    const struct {
        const char* name;
        bool protectedRule;
        bool global;
        bool editing;
        bool cut;
        const char* alert; // nullptr: a beep
    } cases[] = {
        {"protected", true, false, true, false, "alertMessageCannotDeleteProtectedRule"},
        {"protected, cut", true, false, true, true, "alertMessageCannotDeleteProtectedRule"},
        {"all users", false, true, true, false, "alertMessageCannotDeleteGlobalRule"},
        {"locked", false, false, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stored = commandsOwnRule(1, QStringLiteral("/bin/sh"));
        stored->setProtected(c.protectedRule);
        if (c.global)
            stored->setUserID(std::nullopt);
        session->stored = {stored};
        open();
        window = RecordingWindow();
        window.document = document;
        window.editing = c.editing;
        window.board->clearContents();
        select({1});
        ASSERT_TRUE(window.selection[0]);
        c.cut ? commands->cut() : commands->deleteRules();
        runLoopPasses();
        EXPECT_EQ(session->deleteCalls, 0);
        EXPECT_TRUE(window.board->stringForType(NS::StringPboardType).isNull()) << "nothing copied";
        if (c.alert) {
            ASSERT_EQ(window.alerts.size(), 1);
            EXPECT_EQ(window.alerts[0].messageKey, QString::fromLatin1(c.alert));
        } else {
            EXPECT_EQ(window.beeps, 1);
        }
        TearDown();
        SetUp();
    }
}

TEST_F(RuleCommandsTest, EnableAndDisableAreSavedAndUndone)
{
    auto off = commandsOwnRule(2, QStringLiteral("/bin/ls"));
    off->setDisabled(true);
    session->stored = {commandsOwnRule(1, QStringLiteral("/bin/sh")), off};
    open();
    const QStringList before = storedState();
    select({1, 2});
    commands->disable();
    runLoopPasses();
    EXPECT_EQ(storedState(), (QStringList{"1 /bin/sh off", "2 /bin/ls off"}));
    undo();
    EXPECT_EQ(storedState(), before);

    commands->enable();
    runLoopPasses();
    EXPECT_EQ(storedState(), (QStringList{"1 /bin/sh on", "2 /bin/ls on"}));
    undo();
    EXPECT_EQ(storedState(), before);

    // Hidden disabled rules (or a locked editor) leave the rules as they are.
    window.disabledVisible = false;
    commands->enable();
    runLoopPasses();
    EXPECT_EQ(storedState(), before);
}

// A rule for all users is changed only where global editing is allowed: enabling or disabling a selection
// that holds one changes the user's own rule alone otherwise.
TEST_F(RuleCommandsTest, EnablingAndDisablingSpareRulesForAllUsersUnlessGlobalEditingIsAllowed)
{
    const struct {
        const char* name;
        bool globalEditing;
        bool enable;
        QStringList expected;
    } cases[] = {
        {"disable, global editing off", false, false, {"1 /bin/sh off", "2 /bin/ls on"}},
        {"disable, global editing on", true, false, {"1 /bin/sh off", "2 /bin/ls off"}},
        {"enable, global editing off", false, true, {"1 /bin/sh on", "2 /bin/ls off"}},
        {"enable, global editing on", true, true, {"1 /bin/sh on", "2 /bin/ls on"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FWCUserDefaults::sharedInstance()->setBool(c.globalEditing, FWAllowGlobalEditing);
        auto own = commandsOwnRule(1, QStringLiteral("/bin/sh"));
        auto everyone = commandsOwnRule(2, QStringLiteral("/bin/ls"));
        everyone->setUserID(std::nullopt);
        own->setDisabled(c.enable);
        everyone->setDisabled(c.enable);
        session->stored = {own, everyone};
        open();
        select({1, 2});
        c.enable ? commands->enable() : commands->disable();
        runLoopPasses();
        EXPECT_EQ(storedState(), c.expected);
        TearDown();
        SetUp();
    }
}

TEST_F(RuleCommandsTest, DisablingProtectedRulesAsksAndCanSpareThem)
{
    auto guarded = commandsOwnRule(1, QStringLiteral("/bin/sh"));
    guarded->setProtected(true);
    session->stored = {guarded, commandsOwnRule(2, QStringLiteral("/bin/ls"))};
    open();
    select({1, 2});
    commands->disable();
    ASSERT_EQ(window.errors.size(), 1);
    const auto error = window.errors[0];
    EXPECT_EQ(error->domain(), FWCRuleErrorDomain);
    EXPECT_EQ(error->code(), 0);
    EXPECT_EQ(error->localizedRecoveryOptions(),
              (QStringList{"Disable Anyway", "Cancel", "Disable Unprotected Rules Only"}));
    runLoopPasses();
    EXPECT_EQ(session->updateCalls, 0) << "nothing changes before the answer";

    EXPECT_FALSE(commands->attemptRecoveryFromError(error, 1));
    EXPECT_TRUE(commands->attemptRecoveryFromError(error, 2));
    runLoopPasses();
    EXPECT_EQ(storedState(), (QStringList{"1 /bin/sh on protected", "2 /bin/ls off"}));

    // The bare error of the enabled checkbox becomes the sheet of the selection: protected only, two options.
    select({1});
    const auto replaced = commands->willPresentError(NS::Error::errorWithDomain(FWCRuleErrorDomain, 0));
    EXPECT_EQ(replaced->localizedRecoveryOptions(), (QStringList{"Disable Anyway", "Cancel"}));
    const auto other = NS::Error::errorWithDomain(QStringLiteral("Other"), 0);
    EXPECT_EQ(commands->willPresentError(other), other);
    EXPECT_TRUE(commands->attemptRecoveryFromError(replaced, 0));
    runLoopPasses();
    EXPECT_EQ(storedState(), (QStringList{"1 /bin/sh off protected", "2 /bin/ls off"}));
}

TEST_F(RuleCommandsTest, ApproveIsSavedAndStaysWhenTheEditIsUndone)
{
    auto unapproved = commandsOwnRule(1, QStringLiteral("/bin/sh"));
    unapproved->setApproved(false);
    session->stored = {unapproved, commandsOwnRule(2, QStringLiteral("/bin/ls"))};
    open();
    select({1});
    EXPECT_TRUE(commands->validateUserInterfaceItem(QStringLiteral("approve:")));
    commands->approve();
    commands->disable();
    runLoopPasses();
    EXPECT_EQ(storedState(), (QStringList{"1 /bin/sh off", "2 /bin/ls on"}));
    // Approval is kept by design (the person has seen the rule); the rest of the step is undone.
    undo();
    EXPECT_EQ(storedState(), (QStringList{"1 /bin/sh on", "2 /bin/ls on"}));
    EXPECT_FALSE(commands->validateUserInterfaceItem(QStringLiteral("approve:")));
}

TEST_F(RuleCommandsTest, EditApprovesAndOpensTheInspectorInPlace)
{
    auto unapproved = commandsOwnRule(1, QStringLiteral("/bin/sh"));
    unapproved->setApproved(false);
    auto incoming = commandsOwnRule(2, QStringLiteral("/bin/ls"));
    incoming->setDirection(FWRuleDirectionIncoming);
    session->stored = {unapproved, incoming};
    open();
    select({1, 2});
    commands->edit();
    EXPECT_TRUE(window.inspected.isEmpty()) << "mixed directions";
    EXPECT_EQ(window.beeps, 1);
    select({1});
    commands->edit(true);
    EXPECT_TRUE(window.inspected.isEmpty()) << "a Command double-click";
    commands->edit();
    ASSERT_EQ(window.inspected.size(), 1);
    EXPECT_FALSE(window.inspected[0].second);
    EXPECT_TRUE(rule(1)->isApproved());
}

TEST_F(RuleCommandsTest, FocusOnTheSelectedProcess)
{
    session->stored = {commandsOwnRule(1, QStringLiteral("/bin/sh")), commandsOwnRule(2, QStringLiteral("/bin/ls"))};
    open();
    select({1, 2});
    commands->focusOnRulesAffectingSelection();
    EXPECT_EQ(window.beeps, 1);
    select({1});
    window.scope = 33;
    window.sortTag = 0;
    commands->focusOnRulesAffectingSelection();
    EXPECT_EQ(window.scope, FWCRuleCommands::AllRulesScope);
    EXPECT_EQ(window.stringScope, 2);
    EXPECT_EQ(window.filterString, rule(1)->processName());
    EXPECT_EQ(window.sortTag, 1);
}

TEST_F(RuleCommandsTest, PermanentGlobalAndHelpTextCommandsAreSavedAndUndone)
{
    FWCUserDefaults::sharedInstance()->setBool(true, FWAllowGlobalEditing);
    auto fields = [this] {
        QStringList out;
        for (const auto& object : session->stored) {
            auto r = std::static_pointer_cast<FWRule>(object);
            out << QStringLiteral("%1 lifetime %2 %3 help %4")
                       .arg(r->processPath())
                       .arg(int(r->lifetime()))
                       .arg(r->userID() ? QStringLiteral("own") : QStringLiteral("all"),
                            r->customHelpText().isNull() ? QStringLiteral("delivered") : r->customHelpText());
        }
        out.sort();
        return out;
    };
    const struct {
        const char* name;
        void (FWCRuleCommands::*command)();
        QStringList expected;
    } cases[] = {
        {"turnIntoPermanentRule:", &FWCRuleCommands::turnIntoPermanentRule,
         {"/bin/ls lifetime 0 own help mine", "/bin/sh lifetime 0 own help delivered"}},
        {"turnIntoGlobalRule:", &FWCRuleCommands::turnIntoGlobalRule,
         {"/bin/ls lifetime 0 all help mine", "/bin/sh lifetime 1 all help delivered"}},
        {"restoreHelpText:", &FWCRuleCommands::restoreHelpText,
         {"/bin/ls lifetime 0 own help delivered", "/bin/sh lifetime 1 own help delivered"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto temporary = commandsOwnRule(1, QStringLiteral("/bin/sh"));
        temporary->setLifetime(FWRuleLifetime(1));
        auto helped = commandsOwnRule(2, QStringLiteral("/bin/ls"));
        helped->setFactoryHelpText(QStringLiteral("delivered"));
        helped->setCustomHelpText(QStringLiteral("mine"));
        session->stored = {temporary, helped};
        open();
        const QStringList before = fields();
        ASSERT_EQ(before, (QStringList{"/bin/ls lifetime 0 own help mine", "/bin/sh lifetime 1 own help delivered"}));
        select({1, 2});
        ((*commands).*(c.command))();
        runLoopPasses();
        EXPECT_EQ(fields(), c.expected);
        undo();
        EXPECT_EQ(fields(), before);
        TearDown();
        SetUp();
        FWCUserDefaults::sharedInstance()->setBool(true, FWAllowGlobalEditing);
    }
}

TEST_F(RuleCommandsTest, MovingByGroups)
{
    // Groups of rows {0, 1}, {2}, {3, 4, 5}.
    open();
    using Rows = QList<int>;
    enum Move { Groups, Right, Previous, PreviousExtending, Next, NextExtending };
    const struct {
        const char* name;
        Rows selected;
        Move move;
        Rows expected;
        std::optional<int> anchor;
    } cases[] = {
        {"whole groups", {1, 3}, Groups, {0, 1, 3, 4, 5}, std::nullopt},
        {"whole groups of nothing", {}, Groups, {}, std::nullopt},
        {"first row", {1, 3, 4}, Right, {1}, std::nullopt},
        {"next", {0}, Next, {2}, 2},
        {"next extending", {1}, NextExtending, {0, 1, 2}, 2},
        {"next from nothing: the first group", {}, Next, {0, 1}, 1},
        {"next at the last group keeps it", {4}, Next, {3, 4, 5}, 5},
        {"previous", {3}, Previous, {2}, 2},
        {"previous extending", {2}, PreviousExtending, {0, 1, 2}, 0},
        {"previous from nothing: the last group", {}, Previous, {3, 4, 5}, 3},
        {"previous at the first group keeps it", {1}, Previous, {0, 1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.groups = {{0, 1}, {2}, {3, 4, 5}};
        window.arranged = 6;
        window.rows = c.selected;
        window.anchored.clear();
        switch (c.move) {
        case Groups: commands->selectGroups(); break;
        case Right: commands->moveRight(); break;
        case Previous: commands->selectPreviousGroup(false); break;
        case PreviousExtending: commands->selectPreviousGroup(true); break;
        case Next: commands->selectNextGroup(false); break;
        case NextExtending: commands->selectNextGroup(true); break;
        }
        EXPECT_EQ(window.rows, c.expected);
        if (c.anchor) {
            EXPECT_EQ(window.anchored, Rows{*c.anchor});
        } else {
            EXPECT_TRUE(window.anchored.isEmpty());
        }
    }
}

TEST_F(RuleCommandsTest, SearchFocusesTheFieldAndSearchingAllRulesResetsTheView)
{
    open();
    window.scope = 33;
    window.stringScope = 2;
    window.sortTag = 1;
    window.hasSearchField = false;
    commands->searchAllRules();
    EXPECT_EQ(window.beeps, 1);
    EXPECT_EQ(window.scope, 33) << "nothing changes without a field";
    window.hasSearchField = true;
    EXPECT_TRUE(commands->searchRules());
    EXPECT_EQ(window.scope, 33);
    commands->searchAllRules();
    EXPECT_EQ(window.searchFocused, 2);
    EXPECT_EQ(window.scope, FWCRuleCommands::AllRulesScope);
    EXPECT_EQ(window.stringScope, 0);
    EXPECT_EQ(window.sortTag, 0);
}

TEST_F(RuleCommandsTest, ShowingAndCopyingTheProcessNeedOnePath)
{
    session->stored = {commandsOwnRule(1, QStringLiteral("/bin/sh")), commandsOwnRule(2, QStringLiteral("/bin/ls")),
                       commandsOwnRule(3, QStringLiteral("/nonexistent/tool"))};
    open();
    select({1, 2});
    commands->showInFinder();
    commands->copyProcessPath();
    EXPECT_TRUE(window.revealed.isEmpty());
    EXPECT_TRUE(window.board->stringForType(NS::StringPboardType).isNull());
    select({3});
    commands->showInFinder();
    EXPECT_TRUE(window.revealed.isEmpty()) << "a missing file is not shown";
    select({1});
    commands->showInFinder();
    commands->copyProcessPath();
    EXPECT_EQ(window.revealed, QStringList{"/bin/sh"});
    EXPECT_EQ(window.board->stringForType(NS::StringPboardType), QStringLiteral("/bin/sh"));
}

TEST_F(RuleCommandsTest, TheEditingLockAsksOnceWhileOpen)
{
    open();
    const QVariant original = FWCUserDefaults::sharedInstance()->valueForKey(FWAllowRuleAndProfileEditing);
    FWCUserDefaults::sharedInstance()->setBool(false, FWAllowRuleAndProfileEditing);
    auto preference = [] { return FWCUserDefaults::sharedInstance()->boolForKey(FWAllowRuleAndProfileEditing); };
    window.followPreference = true;

    window.grantRight = false;
    commands->toggleRuleEditingEnabled();
    EXPECT_FALSE(preference()) << "refused: nothing happens";
    EXPECT_TRUE(window.sounds.isEmpty());

    window.grantRight = true;
    commands->toggleRuleEditingEnabled();
    EXPECT_TRUE(preference());
    commands->toggleRuleEditingEnabled();
    EXPECT_FALSE(preference());
    EXPECT_EQ(window.rightRequests, 2) << "one refusal, then one grant for opening and closing";
    commands->toggleRuleEditingEnabled();
    EXPECT_TRUE(preference());
    EXPECT_EQ(window.rightRequests, 3) << "asked again once the lock closed";
    EXPECT_EQ(window.sounds, (QStringList{"LockOpening", "LockClosing", "LockOpening"}));
    FWCUserDefaults::sharedInstance()->setValueForKey(original, FWAllowRuleAndProfileEditing);
}

TEST_F(RuleCommandsTest, NewRulesGoToTheInspectorInTheShownProfile)
{
    session->stored = {commandsOwnRule(1, QStringLiteral("/bin/sh")), commandsOwnRule(2, QStringLiteral("/bin/sh"))};
    open();
    window.confirmInspector = false;
    select({1, 2});
    commands->newRuleForSelection();
    commands->newRule(true);
    commands->newRule(false);
    commands->newRuleForExternallySuppliedProcessPath(QStringLiteral("/usr/bin/env"));
    ASSERT_EQ(window.inspected.size(), 4);
    EXPECT_EQ(window.inspected[0].first[0]->processPath(), QStringLiteral("/bin/sh"));
    EXPECT_EQ(window.inspected[1].first[0]->processPath(), QStringLiteral("/bin/sh")) << "Option in the toolbar";
    EXPECT_TRUE(window.inspected[2].first[0]->processPath().isNull());
    EXPECT_EQ(window.inspected[3].first[0]->processPath(), QStringLiteral("/usr/bin/env"));
    for (const auto& [rules, insert] : window.inspected)
        EXPECT_TRUE(insert);
    EXPECT_TRUE(document->modelObjectContext()->insertedObjects().isEmpty()) << "inserted only when confirmed";
}

// --- context menu and validation ---------------------------------------------------------------------------

QStringList titles(const QList<FWCRuleMenuItem>& items)
{
    QStringList out;
    for (const auto& item : items)
        out << (item.separator ? QStringLiteral("-") : item.titleKey);
    return out;
}

TEST_F(RuleCommandsTest, ContextMenuFollowsSelectionScopeAndLock)
{
    auto temporary = commandsOwnRule(3, QStringLiteral("/bin/sh"));
    temporary->setLifetime(FWRuleLifetime(1));
    temporary->setApproved(false);
    session->stored = {commandsOwnRule(1, QStringLiteral("/bin/sh")), commandsOwnRule(2, QStringLiteral("/nonexistent/tool")), temporary};
    open();

    EXPECT_TRUE(commands->contextMenuItems().isEmpty()) << "nothing selected: the proposed menu";

    const QString full[] = {"New Rule for “%@”", "Duplicate", "-", "Edit", "Disable", "-", "Copy Path",
                            "Show in Finder", "Focus on Rules Affecting “%@”", "-", "Delete"};
    const struct {
        const char* name;
        std::initializer_list<quint64> selection;
        int scope;
        bool editing;
        QStringList expected;
    } cases[] = {
        {"one ordinary rule", {1}, FWCRuleCommands::AllRulesScope, true, QStringList(std::begin(full), std::end(full))},
        {"locked", {3}, FWCRuleCommands::AllRulesScope, false,
         {"Approve", "-", "Copy Path", "Show in Finder", "Focus on Rules Affecting “%@”"}},
        {"invalid, locked", {2}, FWCRuleCommands::AllRulesScope, false,
         {"Copy Path", "Show in Finder", "Focus on Rules Affecting “%@”"}},
        {"invalid", {2}, FWCRuleCommands::AllRulesScope, true,
         {"New Rule for “%@”", "Duplicate", "-", "Edit", "Disable", "-", "Copy Path", "Repair Path",
          "Focus on Rules Affecting “%@”", "-", "Delete"}},
        {"invalid, redundant scope", {2}, 66, true,
         {"Edit", "Disable", "-", "Copy Path", "Show in Finder", "Focus on Rules Affecting “%@”", "-", "Delete"}},
        {"temporary unapproved", {3}, FWCRuleCommands::AllRulesScope, true,
         {"New Rule for “%@”", "Duplicate", "-", "Edit", "Approve", "Turn into Permanent Rule", "Disable", "-",
          "Copy Path", "Show in Finder", "Focus on Rules Affecting “%@”", "-", "Delete"}},
        {"suggestions scope", {3}, 33, true,
         {"Allow", "Deny", "Edit", "Approve", "Turn into Permanent Rule", "-", "Copy Path", "Show in Finder",
          "Focus on Rules Affecting “%@”", "-", "Delete"}},
        {"two paths", {1, 2}, FWCRuleCommands::AllRulesScope, true, {"Edit", "Disable", "-", "Delete"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        select(c.selection);
        window.scope = c.scope;
        window.editing = c.editing;
        const auto items = commands->contextMenuItems();
        EXPECT_EQ(titles(items), c.expected);
        for (const auto& item : items) {
            if (item.titleKey.contains(QLatin1String("%@"))) {
                EXPECT_EQ(item.titleArgument, window.selection.last()->processName());
            }
            if (item.titleKey == QLatin1String("Allow") || item.titleKey == QLatin1String("Deny")) {
                EXPECT_TRUE(item.targetsTopBar);
                EXPECT_EQ(item.action, QStringLiteral("convertSuggestionsToRules:"));
                EXPECT_EQ(item.tag, item.titleKey == QLatin1String("Allow") ? 1 : 0);
            }
        }
    }

    // Global editing offers turning an own permanent rule into one for all users, once.
    FWCUserDefaults::sharedInstance()->setBool(true, FWAllowGlobalEditing);
    select({1});
    window.scope = FWCRuleCommands::AllRulesScope;
    window.editing = true;
    EXPECT_TRUE(titles(commands->contextMenuItems()).contains(QStringLiteral("Turn into Global Rule")));
    select({3});
    EXPECT_FALSE(titles(commands->contextMenuItems()).contains(QStringLiteral("Turn into Global Rule")))
        << "temporary";
}

TEST_F(RuleCommandsTest, ValidationTable)
{
    auto suggestion = commandsOwnRule(4, QStringLiteral("/bin/sh"));
    suggestion->setOrigin(FWRuleOrigin(6));
    suggestion->setApproved(false);
    auto disabled = commandsOwnRule(5, QStringLiteral("/bin/ls"));
    disabled->setDisabled(true);
    disabled->setCustomHelpText(QStringLiteral("mine"));
    disabled->setFactoryHelpText(QStringLiteral("delivered"));
    session->stored = {commandsOwnRule(1, QStringLiteral("/bin/sh")), commandsOwnRule(2, QStringLiteral("/bin/ls")), suggestion, disabled};
    open();
    ASSERT_NE(rule(4)->suggestionType(), 0);

    enum Sel { None, One, TwoPaths, WithSuggestion, Disabled };
    const struct {
        const char* action;
        Sel selection;
        bool editing;
        bool enabled;
    } cases[] = {
        {"newRule:", None, true, true},
        {"newRule:", None, false, false},
        {"paste:", None, false, false},
        {"restoreFactoryDefaults:", None, false, false},
        {"toggleDisabledRulesVisibility:", One, true, true},
        {"deleteProfileAction:", One, false, false},
        {"focusOnRulesAffectingSelection:", One, false, true},
        {"focusOnRulesAffectingSelection:", TwoPaths, true, false},
        {"focusOnRulesAffectingSelection:", None, true, false},
        {"duplicate:", One, true, true},
        {"duplicate:", One, false, false},
        {"duplicate:", TwoPaths, true, false},
        {"newRuleForSelection:", WithSuggestion, true, false},
        {"edit:", One, true, true},
        {"edit:", One, false, false},
        {"edit:", None, true, false},
        {"delete:", One, true, true},
        {"cut:", One, false, false},
        {"delete:", None, true, false},
        {"copy:", One, false, true},
        {"copy:", None, true, false},
        {"approve:", One, true, false},
        {"approve:", WithSuggestion, false, true},
        {"enable:", One, true, false},
        {"enable:", Disabled, true, true},
        {"enable:", Disabled, false, false},
        {"disable:", One, true, true},
        {"disable:", Disabled, true, false},
        {"restoreHelpText:", Disabled, false, true},
        {"restoreHelpText:", One, true, false},
        {"activateProfileAction:", None, false, true},
        {"showHelp:", None, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " selection " + std::to_string(c.selection) + (c.editing ? " open" : " locked"));
        switch (c.selection) {
        case None: select({}); break;
        case One: select({1}); break;
        case TwoPaths: select({1, 2}); break;
        case WithSuggestion: select({1, 4}); break;
        case Disabled: select({5}); break;
        }
        window.editing = c.editing;
        EXPECT_EQ(commands->validateUserInterfaceItem(QString::fromLatin1(c.action)), c.enabled);
    }
    window.switching = false;
    EXPECT_FALSE(commands->validateUserInterfaceItem(QStringLiteral("activateProfileAction:")));
}

TEST_F(RuleCommandsTest, MenuAndToolbarItemsFollowTheWindowsState)
{
    session->stored = {commandsOwnRule(1, QStringLiteral("/bin/sh")), commandsOwnRule(2, QStringLiteral("/bin/ls"))};
    open();
    auto menu = [&](const char* action, int tag = 0) {
        FWCRuleItemAppearance item;
        item.action = QString::fromLatin1(action);
        item.tag = tag;
        commands->validateMenuItem(item);
        return item;
    };
    select({1, 2});
    window.scope = 33;
    EXPECT_EQ(menu("edit:").title, QStringLiteral("Create Rules…"));
    select({1});
    window.scope = FWCRuleCommands::AllRulesScope;
    EXPECT_EQ(menu("edit:").title, QStringLiteral("Edit Rule…"));
    EXPECT_EQ(menu("takeFilterScopeFrom:", 17).stateOn, true);
    EXPECT_EQ(menu("takeFilterScopeFrom:", 33).stateOn, false);
    window.sortTag = 2;
    EXPECT_EQ(menu("takeSortOrderFrom:", 2).stateOn, true);
    EXPECT_EQ(menu("takeSortOrderFrom:", 0).stateOn, false);
    EXPECT_EQ(menu("takeSortOrderFrom:", 7).stateOn, std::nullopt);
    EXPECT_EQ(menu("toggleInfoSidebar:").title, QStringLiteral("Show Info"));
    EXPECT_EQ(menu("toggleFilterSidebar:").title, QStringLiteral("Hide Sidebar"));
    EXPECT_EQ(menu("toggleDisabledRulesVisibility:").title, QStringLiteral("Hide Disabled Rules"));
    window.editing = false;
    EXPECT_EQ(menu("toggleDisabledRulesVisibility:").title, QStringLiteral("Show Disabled Rules"));
    FWCRuleItemAppearance scopeItem;
    scopeItem.action = QStringLiteral("changeFilterStringScope:");
    EXPECT_TRUE(commands->validateMenuItem(scopeItem)) << "always enabled";

    const struct {
        bool editing;
        const char* image;
        const char* label;
        const char* toolTip;
    } locks[] = {{true, "LockOpen", "Prevent Changes", "Click the lock to prevent further changes"},
                 {false, "LockClosed", "Allow Changes", "Click the lock to make changes"}};
    for (const auto& c : locks) {
        window.editing = c.editing;
        FWCRuleItemAppearance item;
        item.action = QStringLiteral("toggleRuleEditingEnabled:");
        EXPECT_TRUE(commands->validateToolbarItem(item));
        EXPECT_EQ(item.imageName, QString::fromLatin1(c.image));
        EXPECT_EQ(item.label, QString::fromLatin1(c.label));
        EXPECT_EQ(item.toolTip, QString::fromLatin1(c.toolTip));
    }
    window.editing = true;
    FWCRuleItemAppearance visibility;
    visibility.action = QStringLiteral("toggleDisabledRulesVisibility:");
    commands->validateToolbarItem(visibility);
    EXPECT_EQ(visibility.imageName, QStringLiteral("DisabledRulesVisibilityOn"));
    EXPECT_EQ(visibility.label, QStringLiteral("Hide Disabled"));
}

} // namespace
