// The profile rows of the rules window over a document on an in-process daemon: the row list and its names,
// activation, new profiles, the delete flow with its sheet, rules and networks dropped onto rows, the rows'
// menu, keys and popover button. Every change is checked as what the daemon stores.

#include "FWCProfileRowsController.h"
#include "FWCProfileSheets.h"

#include "ConfigurationTestSupport.h"
#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCDocument.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"

#include "FWDaemonProxy.h"
#include "FWNetworkTrigger.h"
#include "FWUserDefaults.h"
#include "QVModelObjectContext.h"

#include "appkit/Dragging.h"
#include "appkit/Event.h"
#include "appkit/MenuItem.h"
#include "appkit/Pasteboard.h"
#include "appkit/ScriptedResponder.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "RunLoopPasses.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using Script = NS::ScriptedResponder;

// The daemon; a deletion removes the stored objects.
class DeletingSession : public ModelDaemonSession {
public:
    DeletingSession() { deletionRemovesStored = true; }
};

class RecordingHost : public FWCProfileRowsHost {
public:
    bool editing = true, switching = true, automatic = true, popoverOpen = false;
    int scope = 17;
    QList<FWCRuleAlertText> alerts;
    QList<NS::Ref<FWCProfileRow>> edited;
    int rowChanges = 0, popoverCloses = 0;

    bool ruleAndProfileEditingAllowed() const override { return editing; }
    bool profileSwitchingAllowed() const override { return switching; }
    bool automaticProfileSwitchingEnabled() const override { return automatic; }
    void setFilterScope(int tag) override { scope = tag; }
    void showAlert(const FWCRuleAlertText& alert) override { alerts.append(alert); }
    NS::Ref<NS::Window> sheetWindow() const override { return nullptr; }
    void profileRowsDidChange() override { ++rowChanges; }
    void editTitleOfProfileRow(const NS::Ref<FWCProfileRow>& row) override { edited.append(row); }
    bool isProfilePopoverOpen() const override { return popoverOpen; }
    void closeProfilePopover() override { ++popoverCloses; }
};

FWModelObjectIdentifierRef id(quint64 base) { return FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, 1); }

NS::Ref<FWProfile> storedProfile(quint64 base, const QString& name)
{
    auto profile = NS::make<FWProfile>();
    profile->setName(name);
    profile->setModelObjectID(id(base));
    return profile;
}

FWRuleRef ownRuleIn(quint64 base, std::optional<quint64> profile, bool isProtected = false)
{
    auto rule = storedRule(base, 1, QStringLiteral("/usr/bin/app%1").arg(base));
    rule->setUserID(quint32(::getuid()));
    rule->setApproved(true);
    rule->setProtected(isProtected);
    if (profile)
        rule->setProfileModelObjectID(id(*profile));
    return rule;
}

NS::Ref<FWNetworkTrigger> storedTrigger(quint64 base, std::optional<quint64> profile)
{
    auto trigger = NS::make<FWNetworkTrigger>();
    trigger->setModelObjectID(id(base));
    trigger->setCustomName(QStringLiteral("net%1").arg(base));
    trigger->setUpdatesProfile(true);
    if (profile)
        trigger->setProfileID(id(*profile));
    return trigger;
}

class ProfileRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("AutosaveChanges"));
        FWCUserDefaults::sharedInstance()->setBool(false, FWAllowGlobalEditing);
        FWCUserDefaults::sharedInstance()->setBool(false, FWCAdministratorModeKey);
        session = NS::make<DeletingSession>();
        session->caller = quint32(::getuid());
        FWSetDaemonProxyForTesting(session);
        FWCDocument::setRuleConsolidationFactory({});
    }
    void TearDown() override
    {
        runLoopPasses();
        rows.reset();
        document.reset();
        adapter.reset();
        FWCCoreModelSupport::resetSharedInstanceForTesting();
        FWResetDaemonProxyForTesting();
        NS::Clock::useRealTime();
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
        rows = NS::make<FWCProfileRowsController>(*document, host);
        rows->updateProfilesList();
    }
    template <class T> NS::Ref<T> object(quint64 base) const
    {
        return std::dynamic_pointer_cast<T>(document->modelObjectContext()->objectRegisteredForIdentifier(QVariant(base)));
    }
    NS::Ref<FWCProfile> profile(quint64 base) const { return object<FWCProfile>(base); }
    NS::Ref<FWCRule> rule(quint64 base) const { return object<FWCRule>(base); }
    QStringList titles() const
    {
        QStringList out;
        for (const auto& row : rows->rows())
            out << row->title();
        return out;
    }
    template <class T> NS::Ref<T> stored(quint64 base) const
    {
        for (const auto& o : session->stored)
            if (o->modelObjectID()->baseIdentifier() == base)
                return std::dynamic_pointer_cast<T>(o);
        return nullptr;
    }
    QStringList storedProfiles() const
    {
        QStringList out;
        for (const auto& o : session->stored)
            if (auto p = std::dynamic_pointer_cast<FWProfile>(o))
                out << p->name();
        out.sort();
        return out;
    }

    NS::Ref<DeletingSession> session;
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
    RecordingHost host;
    NS::Ref<FWCProfileRowsController> rows;
};

TEST_F(ProfileRowsTest, RowsListProfilesByTitleAfterTheAllProfilesRowAndKeepTheirObjects)
{
    session->stored = {storedProfile(1, QStringLiteral("Work 10")), storedProfile(2, QStringLiteral("home")),
                       storedProfile(3, QStringLiteral("Work 9"))};
    session->active = storedProfile(3, QStringLiteral("Work 9"));
    open();
    runLoopPasses();
    rows->updateProfilesList();
    EXPECT_EQ(titles(), (QStringList{"Effective in all profiles", "home", "Work 9", "Work 10"}));
    EXPECT_TRUE(rows->rows()[0]->isAllProfilesRow());
    for (const auto& row : rows->rows()) {
        SCOPED_TRACE(row->title().toStdString());
        EXPECT_EQ(row->tag(), 129);
        const bool active = row->isAllProfilesRow() || row->title() == QLatin1String("Work 9");
        EXPECT_EQ(row->imageName(), active ? "Sidebar_ActiveProfile" : "Sidebar_Profile");
        EXPECT_EQ(row->highlightedImageName(), active ? "Sidebar_ActiveProfileH" : "Sidebar_ProfileH");
    }
    const auto home = rows->rowForProfile(profile(2));
    profile(2)->setName(QStringLiteral("Zoo"));
    rows->updateProfilesList();
    EXPECT_EQ(rows->rowForProfile(profile(2)), home) << "the row of a registered profile is kept";
    EXPECT_EQ(titles().last(), QStringLiteral("Zoo"));

    // Renaming: another profile's exact name is refused, the own name and other letter cases are not.
    EXPECT_FALSE(home->acceptsName(QStringLiteral("Work 9")));
    EXPECT_TRUE(home->acceptsName(QStringLiteral("Zoo")));
    EXPECT_TRUE(home->acceptsName(QStringLiteral("work 9")));
}

TEST_F(ProfileRowsTest, NewProfilesTakeTheFirstFreeUntitledNameAndAreRenamedAfterATenthOfASecond)
{
    open();
    auto first = rows->createNewProfile();
    auto second = rows->createNewProfile();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->name(), QStringLiteral("Untitled Profile"));
    EXPECT_EQ(second->name(), QStringLiteral("Untitled Profile 2"));
    EXPECT_EQ(rows->createNewProfile()->name(), QStringLiteral("Untitled Profile 3"));
    second->setName(QStringLiteral("Travel"));
    EXPECT_EQ(rows->createNewProfile()->name(), QStringLiteral("Untitled Profile 2"));
    EXPECT_TRUE(rows->rowForProfile(first)) << "the rows are rebuilt at once";

    runLoopPasses();
    EXPECT_TRUE(host.edited.isEmpty()) << "renaming waits";
    NS::Clock::advance(0.11);
    runLoopPasses();
    ASSERT_EQ(host.edited.size(), 4);
    EXPECT_EQ(host.edited[0], rows->rowForProfile(first));
    EXPECT_EQ(storedProfiles(), (QStringList{"Travel", "Untitled Profile", "Untitled Profile 2", "Untitled Profile 3"}));
}

TEST_F(ProfileRowsTest, DoubleClickAndMenuToggleTheActiveProfileOnlyWhileSwitchingIsAllowed)
{
    session->stored = {storedProfile(1, QStringLiteral("Work"))};
    open();
    const auto work = rows->rowForProfile(profile(1));
    rows->doubleClick(work);
    EXPECT_EQ(document->activeProfile(), profile(1));
    rows->doubleClick(work);
    EXPECT_FALSE(document->activeProfile()) << "double-clicking the active profile deactivates it";
    rows->doubleClick(work);
    rows->doubleClick(rows->rows()[0]);
    EXPECT_FALSE(document->activeProfile()) << "the all-profiles row leaves no profile active";

    host.switching = false;
    rows->doubleClick(work);
    EXPECT_FALSE(document->activeProfile());
    EXPECT_EQ(session->activations.size(), 4u);
}

TEST_F(ProfileRowsTest, DeletingAProfileFollowsTheSheet)
{
    const struct {
        const char* name;
        bool withRule, withTrigger, active;
        int button;           // the sheet's answer; -1: no sheet expected
        bool deleteOwn;
        bool protectWhileAsking; // the rule turns protected while the sheet is open
        bool profileDeleted;
        QString ruleState;    // "" deleted, "none" not asked
        int scope;
        int alerts;
    } cases[] = {
        {"empty profile goes at once", false, false, false, -1, false, false, true, "none", 17, 0},
        {"cancel changes nothing", true, true, true, 1, true, false, false, "in profile, on, approved", 17, 0},
        {"kept rules lose the profile", true, true, true, 0, false, false, true, "no profile, off, unapproved", 20, 0},
        {"deleted rules go with it", true, false, false, 0, true, false, true, "", 17, 0},
        {"network only", false, true, false, 0, false, false, true, "none", 17, 0},
        {"refusal after the sheet", true, false, false, 0, false, true, false, "in profile, on, approved", 17, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        host = RecordingHost();
        session->stored = {storedProfile(1, QStringLiteral("Work")), storedProfile(2, QStringLiteral("Home"))};
        if (c.withRule)
            session->stored.append(ownRuleIn(10, 1));
        if (c.withTrigger)
            session->stored.append(storedTrigger(20, 1));
        session->stored.append(storedTrigger(21, 2));
        if (c.active)
            session->active = storedProfile(1, QStringLiteral("Work"));
        open();
        runLoopPasses();
        ASSERT_EQ(document->activeProfile() != nullptr, c.active);
        Script script;
        auto answer = Script::Answer::button(std::max(c.button, 0));
        answer.before = [&](const Script::Request& request) {
            auto sheet = std::dynamic_pointer_cast<FWCDeleteProfileAlert>(request.object);
            ASSERT_TRUE(sheet);
            EXPECT_EQ(sheet->containsOwnedRules(), c.withRule);
            EXPECT_FALSE(sheet->containsUnownedRules());
            EXPECT_EQ(sheet->hasAssociatedNetworkTriggers(), c.withTrigger);
            sheet->deleteOwnedRulesCheckbox()->setState(c.deleteOwn ? NS::ControlStateValueOn : NS::ControlStateValueOff);
            if (c.protectWhileAsking)
                rule(10)->setProtected(true);
        };
        script.enqueue(answer);
        rows->deleteProfile(profile(1));
        EXPECT_EQ(int(script.requests().size()), c.button < 0 ? 0 : 1);
        EXPECT_EQ(host.popoverCloses, c.button < 0 ? 0 : 1);
        EXPECT_TRUE(host.alerts.isEmpty()) << "a refusal waits for the sheet to close";
        runLoopPasses();
        EXPECT_EQ(int(host.alerts.size()), c.alerts);
        if (c.alerts)
            EXPECT_EQ(host.alerts[0].messageKey, QStringLiteral("alertMessageCannotRemoveProfileProtectedRule"));
        EXPECT_EQ(!stored<FWProfile>(1), c.profileDeleted);
        EXPECT_TRUE(stored<FWProfile>(2));
        EXPECT_TRUE(stored<FWNetworkTrigger>(21)) << "another profile's network stays";
        if (c.withTrigger)
            EXPECT_EQ(!stored<FWNetworkTrigger>(20), c.profileDeleted) << "the profile's networks go with it";
        if (c.ruleState != QLatin1String("none")) {
            auto r = stored<FWRule>(10);
            if (c.ruleState.isEmpty()) {
                EXPECT_FALSE(r);
            } else {
                ASSERT_TRUE(r);
                EXPECT_EQ(QStringLiteral("%1, %2, %3")
                              .arg(r->profileModelObjectID() ? "in profile" : "no profile", r->isDisabled() ? "off" : "on",
                                   r->isApproved() ? "approved" : "unapproved"),
                          c.ruleState);
            }
        }
        EXPECT_EQ(host.scope, c.scope);
        if (c.active && c.profileDeleted)
            EXPECT_FALSE(document->activeProfile());
        TearDown();
    }
}

TEST_F(ProfileRowsTest, ProtectedRulesAndLockedEditingRefuseDeletionBeforeAnySheet)
{
    session->stored = {storedProfile(1, QStringLiteral("Work")), ownRuleIn(10, 1, true)};
    open();
    Script script;
    rows->deleteProfile(profile(1));
    EXPECT_TRUE(script.requests().empty());
    ASSERT_EQ(host.alerts.size(), 1);
    EXPECT_EQ(host.alerts[0].messageKey, QStringLiteral("alertMessageCannotRemoveProfileProtectedRule"));
    host.editing = false;
    rows->deleteProfile(profile(1));
    EXPECT_EQ(host.alerts.size(), 1);
    runLoopPasses();
    EXPECT_TRUE(stored<FWProfile>(1));
}

class RuleDropTest : public ProfileRowsTest {
protected:
    bool drop(std::optional<quint64> onto, const QList<quint64>& rules, bool option)
    {
        QList<NS::Ref<FWCRule>> dragged;
        for (quint64 base : rules)
            dragged.append(rule(base));
        auto board = NS::Pasteboard::pasteboardWithUniqueName();
        board->declareTypes({FWCRuleIdentifierPasteboardType}, nullptr);
        board->setDataForType(FWCRuleIdentifierPasteboardData(dragged), FWCRuleIdentifierPasteboardType);
        const auto row = rows->rowForProfile(onto ? profile(*onto) : nullptr);
        const bool ok = rows->acceptDrop(row, *board, option ? FWCProfileRowsController::OptionKeyMask : 0);
        runLoopPasses();
        return ok;
    }
};

TEST_F(RuleDropTest, RulesDroppedOnARowMoveOrCopyIntoItsProfile)
{
    const struct {
        const char* name;
        quint64 rule;
        std::optional<quint64> onto;
        bool option;
        bool accepted;
        const char* alert;
        std::optional<quint64> ruleProfileAfter;
        bool copyMade;
    } cases[] = {
        {"move", 10, 2, false, true, nullptr, 2, false},
        {"onto its own profile", 10, 1, false, true, nullptr, 1, false},
        {"onto all profiles", 10, std::nullopt, false, true, nullptr, std::nullopt, false},
        {"moving a protected rule", 11, 2, false, false, "alertMessageCannotSetProfileProtectedRule", 1, false},
        {"copying a protected rule", 11, 2, true, true, nullptr, 1, true},
        {"all users' rule out of its profile", 12, std::nullopt, false, false, "alertMessageCannotRemoveProfileGlobalRule", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        host = RecordingHost();
        auto global = ownRuleIn(12, 1);
        global->setUserID(std::nullopt);
        session->stored = {storedProfile(1, QStringLiteral("Work")), storedProfile(2, QStringLiteral("Home")),
                           ownRuleIn(10, 1), ownRuleIn(11, 1, true), global};
        open();
        const auto countBefore = session->stored.size();
        EXPECT_EQ(drop(c.onto, {c.rule}, c.option), c.accepted);
        ASSERT_EQ(int(host.alerts.size()), c.alert ? 1 : 0);
        if (c.alert)
            EXPECT_EQ(host.alerts[0].messageKey, QString::fromLatin1(c.alert));
        auto original = stored<FWRule>(c.rule);
        ASSERT_TRUE(original);
        const auto profileOf = [](const FWRuleRef& r) {
            return r->profileModelObjectID() ? std::optional<quint64>(r->profileModelObjectID()->baseIdentifier()) : std::nullopt;
        };
        EXPECT_EQ(profileOf(original), c.ruleProfileAfter);
        EXPECT_EQ(session->stored.size(), countBefore + (c.copyMade ? 1 : 0));
        if (c.copyMade) {
            auto copy = std::dynamic_pointer_cast<FWRule>(session->stored.last());
            ASSERT_TRUE(copy);
            EXPECT_EQ(profileOf(copy), c.onto);
            EXPECT_FALSE(copy->isProtected());
            EXPECT_EQ(copy->lifetime(), FWRuleLifetime(0)) << "permanent";
            EXPECT_EQ(copy->processPath(), original->processPath());
            EXPECT_NEAR(copy->creationDate().timeIntervalSinceReferenceDate(), NS::Clock::now(), 1.0);
            EXPECT_TRUE(original->isProtected());
        }
        TearDown();
    }
}

TEST_F(RuleDropTest, DropsAreValidatedByRowLockAndOptionKeyAndBadDataIsRefused)
{
    session->stored = {storedProfile(1, QStringLiteral("Work")), ownRuleIn(10, std::nullopt)};
    open();
    const auto work = rows->rowForProfile(profile(1));
    EXPECT_EQ(rows->validateDrop(work, -1, 0), unsigned(NS::DragOperationMove));
    EXPECT_EQ(rows->validateDrop(work, -1, FWCProfileRowsController::OptionKeyMask), unsigned(NS::DragOperationCopy));
    EXPECT_EQ(rows->validateDrop(work, 0, 0), unsigned(NS::DragOperationNone)) << "between rows";
    EXPECT_EQ(rows->validateDrop(nullptr, -1, 0), unsigned(NS::DragOperationNone)) << "not a profile row";
    host.editing = false;
    EXPECT_EQ(rows->validateDrop(work, -1, 0), unsigned(NS::DragOperationNone));
    host.editing = true;

    for (const QByteArray& junk : {QByteArray("not an archive"), QByteArray(), QByteArray("bplist00\xff\xff", 10)}) {
        auto board = NS::Pasteboard::pasteboardWithUniqueName();
        board->declareTypes({FWCRuleIdentifierPasteboardType}, nullptr);
        board->setDataForType(junk, FWCRuleIdentifierPasteboardType);
        EXPECT_FALSE(rows->acceptDrop(work, *board, 0));
    }
    auto other = NS::Pasteboard::pasteboardWithUniqueName();
    other->declareTypes({QStringLiteral("public.utf8-plain-text")}, nullptr);
    other->setDataForType("x", QStringLiteral("public.utf8-plain-text"));
    EXPECT_FALSE(rows->acceptDrop(work, *other, 0));
    runLoopPasses();
    EXPECT_TRUE(host.alerts.isEmpty());
    EXPECT_FALSE(stored<FWRule>(10)->profileModelObjectID());
}

TEST_F(ProfileRowsTest, NetworksDroppedOnARowSwitchToItsProfileWhileThePopoverIsOpen)
{
    session->stored = {storedProfile(1, QStringLiteral("Work")), storedProfile(2, QStringLiteral("Home")),
                       storedTrigger(20, 1), storedTrigger(21, std::nullopt)};
    open();
    auto board = NS::Pasteboard::pasteboardWithUniqueName();
    board->declareTypes({FWCNetworkTriggerPasteboardType}, nullptr);
    board->setPropertyListForType(QVariantList{QVariant(quint64(20)), QVariant(quint64(21)), QVariant(quint64(999))},
                                  FWCNetworkTriggerPasteboardType);
    const auto home = rows->rowForProfile(profile(2));
    EXPECT_FALSE(rows->acceptDrop(home, *board, 0)) << "no popover open";
    host.popoverOpen = true;
    EXPECT_TRUE(rows->acceptDrop(home, *board, 0));
    runLoopPasses();
    for (quint64 base : {20, 21}) {
        auto trigger = stored<FWNetworkTrigger>(base);
        ASSERT_TRUE(trigger && trigger->profileID());
        EXPECT_EQ(trigger->profileID()->baseIdentifier(), 2u);
        EXPECT_TRUE(trigger->updatesProfile());
    }
    EXPECT_EQ(rows->networkTriggersForProfile(profile(2)).size(), 2);
    EXPECT_TRUE(rows->networkTriggersForProfile(profile(1)).isEmpty());
}

TEST_F(ProfileRowsTest, MenuKeysAndClicksOfProfileRows)
{
    session->stored = {storedProfile(1, QStringLiteral("Work"))};
    open();
    const auto work = rows->rowForProfile(profile(1));
    const auto all = rows->rows()[0];
    auto titles = [](const QList<FWCProfileMenuItem>& items) {
        QStringList out;
        for (const auto& item : items)
            out << (item.separator ? QStringLiteral("-") : item.titleKey);
        return out;
    };
    const struct {
        const char* name;
        bool switching, editing, active;
        QStringList items;
    } cases[] = {
        {"everything allowed", true, true, false, {"Activate", "Assigned Networks…", "-", "Delete", "Rename", "-", "New Profile"}},
        {"active", true, true, true, {"Deactivate", "Assigned Networks…", "-", "Delete", "Rename", "-", "New Profile"}},
        {"switching off", false, true, false, {"Assigned Networks…", "-", "Delete", "Rename", "-", "New Profile"}},
        {"locked", true, false, false, {"Activate", "Assigned Networks…"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.switching = true;
        document->setActiveProfile(c.active ? profile(1) : nullptr);
        host.switching = c.switching;
        host.editing = c.editing;
        const auto items = rows->menuItemsForRow(work);
        EXPECT_EQ(titles(items), c.items);
        for (const auto& item : items)
            if (!item.separator)
                EXPECT_EQ(item.representedObject, profile(1));
        const QStringList allProfilesItems =
            c.editing ? QStringList{"Assigned Networks…", "-", "New Profile"} : QStringList{"Assigned Networks…"};
        EXPECT_EQ(titles(rows->menuItemsForRow(all)), allProfilesItems);
    }
    EXPECT_TRUE(rows->menuItemsForRow(nullptr).isEmpty());
    EXPECT_TRUE(rows->shouldBecomeFirstResponderOnClick(work));
    EXPECT_FALSE(rows->shouldBecomeFirstResponderOnClick(all));

    // Delete keys delete the selected profile (it is empty, so at once); other keys and rows are not consumed.
    host.editing = true;
    auto key = [](char16_t c) {
        return NS::Event::keyEventWithType(NS::EventType::KeyDown, {}, 0, 0, nullptr, QString(QChar(c)), QString(QChar(c)), false, 0);
    };
    EXPECT_FALSE(rows->consumesKeyDown(*key(u'a'), work));
    EXPECT_FALSE(rows->consumesKeyDown(*key(127), all));
    host.editing = false;
    EXPECT_FALSE(rows->consumesKeyDown(*key(127), work));
    host.editing = true;
    for (char16_t c : {char16_t(8), char16_t(127), char16_t(0xF728), char16_t(0xF73E)})
        EXPECT_TRUE(rows->consumesKeyDown(*key(c), work)) << int(c);
    runLoopPasses();
    EXPECT_FALSE(stored<FWProfile>(1));
}

TEST_F(ProfileRowsTest, ThePopoverButtonShowsForOpenPopoversAndProfilesWithNetworks)
{
    session->stored = {storedProfile(1, QStringLiteral("Work")), storedProfile(2, QStringLiteral("Home")),
                       storedTrigger(20, 1)};
    open();
    const auto work = rows->rowForProfile(profile(1));
    const auto home = rows->rowForProfile(profile(2));
    const struct {
        const char* name;
        NS::Ref<FWCProfileRow> row;
        bool automatic, highlighted;
        NS::Ref<FWCProfileRow> popover;
        bool permanent;
        const char* image;
        const char* mouseOver;
    } cases[] = {
        {"networks", work, true, false, nullptr, true, "Sidebar_RoundNextButton", ""},
        {"networks, highlighted", work, true, true, nullptr, true, "Sidebar_RoundNextButtonH", ""},
        {"networks, switching off", work, false, false, nullptr, false, "", "Sidebar_RoundNextButtonLight"},
        {"no networks", home, true, false, nullptr, false, "", "Sidebar_RoundNextButtonLight"},
        {"no networks, highlighted", home, true, true, nullptr, false, "", "Sidebar_RoundNextButtonH"},
        {"popover open", home, true, false, home, true, "Sidebar_RoundNextButtonLight", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.automatic = c.automatic;
        const auto look = rows->popoverButtonLook(c.row, c.highlighted, c.popover);
        EXPECT_EQ(look.permanent, c.permanent);
        EXPECT_EQ(look.image, QString::fromLatin1(c.image));
        EXPECT_EQ(look.mouseOverImage, QString::fromLatin1(c.mouseOver));
        EXPECT_EQ(look.pressedImage, QStringLiteral("Sidebar_RoundNextButtonPressed"));
    }
}

TEST_F(ProfileRowsTest, NewRulesTakeTheFilterProfileNoneOnTheAllProfilesRowElseTheActiveOne)
{
    session->stored = {storedProfile(1, QStringLiteral("Work")), storedProfile(2, QStringLiteral("Home"))};
    session->active = storedProfile(1, QStringLiteral("Work"));
    open();
    runLoopPasses();
    EXPECT_EQ(rows->profileForNewRules(profile(2), 0x81), profile(2));
    EXPECT_FALSE(rows->profileForNewRules(nullptr, 0x81));
    EXPECT_EQ(rows->profileForNewRules(nullptr, 17), profile(1));
}

} // namespace
