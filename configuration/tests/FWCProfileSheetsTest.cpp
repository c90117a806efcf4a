// The delete-profile and restore-defaults sheets: what each answer hands back, how the accessory view is
// laid out for the checkboxes shown, and when the administrator right is asked for.
#include "FWCProfileSheets.h"

#include "FWAuthorizationRights.h"
#include "FWCTestTexts.h"

#include "appkit/ScriptedResponder.h"

#include <gtest/gtest.h>

namespace {

using Script = NS::ScriptedResponder;

class ProfileSheetsTest : public fwctest::TextsFixture {
protected:
    void SetUp() override
    {
        fwctest::TextsFixture::SetUp();
        authority = std::make_shared<FWScriptedAuthorizationBackend>();
        FWSetAuthorizationBackend(authority);
    }
    void TearDown() override
    {
        FWSetAuthorizationBackend(nullptr);
        fwctest::TextsFixture::TearDown();
    }
    std::shared_ptr<FWScriptedAuthorizationBackend> authority;
};

struct DeleteAnswer {
    bool cancelled, owned, unowned;
    bool operator==(const DeleteAnswer&) const = default;
};

TEST_F(ProfileSheetsTest, DeleteSheetAnswersTheVisibleCheckedBoxesOrCancelled)
{
    const struct {
        const char* name;
        bool ownedShown, unownedShown;
        bool ownedOn, unownedOn;
        int button;
        DeleteAnswer answer;
    } cases[] = {
        {"both shown and on", true, true, true, true, 0, {false, true, true}},
        {"own only checked", true, true, true, false, 0, {false, true, false}},
        {"hidden boxes answer no", false, false, true, true, 0, {false, false, false}},
        {"other users only", false, true, true, true, 0, {false, false, true}},
        {"cancel ignores the boxes", true, true, true, true, 1, {true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        auto alert = FWCDeleteProfileAlert::deleteProfileAlert();
        alert->setContainsOwnedRules(c.ownedShown);
        alert->setContainsUnownedRules(c.unownedShown);
        auto answer = Script::Answer::button(c.button);
        answer.before = [&](const Script::Request&) {
            alert->deleteOwnedRulesCheckbox()->setState(c.ownedOn ? NS::ControlStateValueOn : NS::ControlStateValueOff);
            alert->deleteUnownedRulesCheckbox()->setState(c.unownedOn ? NS::ControlStateValueOn : NS::ControlStateValueOff);
        };
        script.enqueue(answer);
        std::optional<DeleteAnswer> got;
        alert->beginSheetModalForWindow(nullptr, [&](bool cancelled, bool owned, bool unowned) {
            got = DeleteAnswer{cancelled, owned, unowned};
        });
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.answer);
        ASSERT_EQ(script.requests().size(), 1u);
        EXPECT_EQ(script.requests()[0].kind, Script::Kind::AlertSheet);
        EXPECT_EQ(script.requests()[0].buttons, (QStringList{"Delete Profile", "Cancel"}));
    }
}

TEST_F(ProfileSheetsTest, DeleteSheetTextsAndAccessoryFollowWhatTheProfileHolds)
{
    const QString rulesText = QStringLiteral("_deleteProfileContainingRulesAlertInformativeText");
    const QString triggersText = QStringLiteral("_deleteProfileAssociatedWithNetworkTriggersAlertInformativeText");
    const struct {
        const char* name;
        bool owned, unowned, triggers;
        QString informative;
    } cases[] = {
        {"rules and networks", true, true, true, rulesText + "\n\n" + triggersText},
        {"rules only", true, false, false, rulesText},
        {"other users' rules only", false, true, false, rulesText},
        {"networks only", false, false, true, triggersText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        auto alert = FWCDeleteProfileAlert::deleteProfileAlert();
        const NS::Rect firstPlace = alert->deleteOwnedRulesCheckbox()->frame();
        const NS::Rect secondPlace = alert->deleteUnownedRulesCheckbox()->frame();
        alert->setContainsOwnedRules(c.owned);
        alert->setContainsUnownedRules(c.unowned);
        alert->setHasAssociatedNetworkTriggers(c.triggers);
        alert->beginSheetModalForWindow(nullptr, {});
        EXPECT_EQ(script.requests().at(0).informativeText, c.informative);
        EXPECT_EQ(alert->accessoryView(), alert->checkboxesContainer());
        // The alert places the accessory view in its panel: its size is what the layout decides.
        const NS::Size accessory = alert->checkboxesContainer()->frame().size;
        if (c.owned && c.unowned)
            EXPECT_EQ(accessory, NS::NSUnionRect(firstPlace, secondPlace).size);
        else if (c.owned || c.unowned)
            EXPECT_EQ(accessory, firstPlace.size) << "one checkbox";
        else
            EXPECT_EQ(accessory, NS::ZeroSize);
        if (!c.owned && c.unowned)
            EXPECT_EQ(alert->deleteUnownedRulesCheckbox()->frame(), firstPlace);
    }
}

TEST_F(ProfileSheetsTest, RestoreOptionsAndTheRightTable)
{
    const struct {
        const char* name;
        bool showProfiles, showTriggers;
        bool keepOthers, keepProfiles, keepTriggers;
        int button;
        FWAuthorizationStatus authority;
        bool cancelled, authorized;
        unsigned options;
        int prompts;
    } cases[] = {
        {"everything kept", true, true, true, true, true, 0, FWAuthorizationSuccess, false, true, 1, 0},
        {"others kept force profiles", true, true, true, false, true, 0, FWAuthorizationSuccess, false, true, 1, 0},
        {"nothing kept, granted", true, true, false, false, false, 0, FWAuthorizationSuccess, false, true, 15, 1},
        {"nothing kept, refused", true, true, false, false, false, 0, FWAuthorizationDenied, false, false, 15, 1},
        {"nothing kept, user cancels the prompt", true, true, false, false, false, 0, FWAuthorizationCanceled, false, false, 15, 1},
        {"hidden options are not reset", false, false, false, false, false, 0, FWAuthorizationSuccess, false, true, 3, 1},
        {"triggers only", true, true, true, true, false, 0, FWAuthorizationSuccess, false, true, 9, 1},
        {"cancel asks nothing", true, true, false, false, false, 1, FWAuthorizationDenied, true, true, 15, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        authority->copyAnswer = c.authority;
        Script script;
        auto alert = FWCRestoreFactoryDefaultsAlert::restoreFactoryDefaultsAlert();
        alert->setShowsOptionForPreservingProfiles(c.showProfiles);
        alert->setShowsOptionForPreservingNetworkTriggers(c.showTriggers);
        alert->setPreservesOtherUsersRules(c.keepOthers);
        alert->setPreservesProfiles(c.keepProfiles);
        alert->setPreservesNetworkTriggers(c.keepTriggers);
        EXPECT_EQ(alert->mustPreserveProfiles(), c.keepOthers);
        script.enqueue(Script::Answer::button(c.button));
        std::optional<std::tuple<bool, bool, unsigned>> got;
        alert->beginSheetModalForWindow(nullptr, [&](bool cancelled, bool authorized, unsigned options) {
            got = std::make_tuple(cancelled, authorized, options);
        });
        ASSERT_TRUE(got);
        EXPECT_EQ(std::get<0>(*got), c.cancelled);
        EXPECT_EQ(std::get<1>(*got), c.authorized);
        if (!c.cancelled)
            EXPECT_EQ(std::get<2>(*got), c.options);
        ASSERT_EQ(int(authority->requests.size()), c.prompts);
        if (c.prompts) {
            const auto& request = authority->requests[0];
            ASSERT_EQ(request.rights.size(), 1);
            EXPECT_EQ(request.rights[0].name, QString::fromLatin1(FWCRestoreFactoryDefaultsRight));
            EXPECT_TRUE(request.flags & FWAuthorizationFlagInteractionAllowed);
            bool prompt = false;
            for (const auto& item : request.environment)
                prompt |= item.name == QLatin1String("prompt") &&
                          item.value == QByteArray("_restoreGlobalFactoryAuthorizationPrompt");
            EXPECT_TRUE(prompt);
            EXPECT_TRUE(authority->definitions.contains(QString::fromLatin1(FWCRestoreFactoryDefaultsRight)))
                << "the right is defined before it is asked for";
        }
        TearDown();
    }
}

TEST_F(ProfileSheetsTest, RestoreAccessoryStacksTheListedCheckboxesFromTheTop)
{
    const struct {
        const char* name;
        bool profiles, triggers;
        double height;
    } cases[] = {
        {"one", false, false, 18},
        {"two", true, false, 40},
        {"three", true, true, 62},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        auto alert = FWCRestoreFactoryDefaultsAlert::restoreFactoryDefaultsAlert();
        alert->setShowsOptionForPreservingProfiles(c.profiles);
        alert->setShowsOptionForPreservingNetworkTriggers(c.triggers);
        alert->beginSheetModalForWindow(nullptr, {});
        const NS::Rect view = alert->checkboxesContainer()->frame();
        EXPECT_EQ(view.size.height, c.height);
        // The first listed checkbox is on top (highest y), each 22 points above the next.
        std::vector<NS::Ref<NS::Button>> listed{alert->preserveOtherUsersRulesCheckbox()};
        if (c.profiles)
            listed.push_back(alert->preserveProfilesCheckbox());
        if (c.triggers)
            listed.push_back(alert->preserveNetworksTriggersCheckbox());
        for (size_t i = 0; i < listed.size(); ++i) {
            EXPECT_FALSE(listed[i]->isHidden());
            EXPECT_EQ(listed[i]->frame().origin.y, double(listed.size() - 1 - i) * 22);
            EXPECT_LE(listed[i]->frame().origin.x + listed[i]->frame().size.width, view.size.width);
        }
        EXPECT_EQ(alert->preserveProfilesCheckbox()->isHidden(), !c.profiles);
        EXPECT_EQ(alert->preserveNetworksTriggersCheckbox()->isHidden(), !c.triggers);
    }
}

} // namespace
