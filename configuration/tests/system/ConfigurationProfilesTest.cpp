// The configuration app's profile operations against the real daemon under a private root: a profile
// created and renamed in the app, assigned to a network, switched on and deleted is what the daemon stores and
// activates after each step, also when each step is done through the real rules window as a person does it
// (with a network of the profile renamed and one forgotten in its popover); the factory reset of profiles and
// network triggers is refused without the administrator's right and done with it, keeping what its sheet was
// told to keep.

#include "EndToEnd.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace fwtest::e2e {
namespace {

const std::string kProfileClient = kBin + "configuration_profile_client";

class ConfigurationProfilesEndToEnd : public DaemonEndToEnd {
protected:
    std::string clientExecutable() const override { return kProfileClient; }

    static std::string lineStartingWith(const std::string& output, const std::string& prefix)
    {
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(prefix, 0) == 0)
                return line;
        return {};
    }
    // The daemon's state as the client reports it, without other lines.
    std::string state()
    {
        const std::string out = clientSays({"state"});
        std::istringstream lines(out);
        std::string kept;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("profile ", 0) == 0 || line.rfind("trigger ", 0) == 0 || line.rfind("active ", 0) == 0)
                kept += line + "\n";
        return kept;
    }
};

TEST_F(ConfigurationProfilesEndToEnd, AProfileMadeInTheAppIsStoredAssignedActivatedAndDeleted)
{
    Program fwd({daemon});
    ASSERT_TRUE(fwd.eventuallyLogs("Ferrowall Daemon started")) << fwd.output() << host->log();

    const std::string seeded = clientSays({"seed-trigger", "Office"});
    const std::string seededLine = lineStartingWith(seeded, "seeded ");
    ASSERT_NE(seededLine, "") << seeded;
    const std::string trigger = seededLine.substr(7);

    const std::string created = clientSays({"create", "Travel"});
    EXPECT_NE(created.find("created Untitled Profile\n"), std::string::npos) << created;
    EXPECT_NE(created.find("renamed Travel\n"), std::string::npos) << created;
    EXPECT_EQ(state(), "profile Travel\ntrigger " + trigger + " - 0\nactive -\n");

    // A second new profile takes the next free name, though the first was renamed.
    const std::string second = clientSays({"create", "Home"});
    EXPECT_NE(second.find("created Untitled Profile\n"), std::string::npos) << second;

    const std::string assigned = clientSays({"assign", "Travel", trigger});
    EXPECT_NE(assigned.find("assigned\n"), std::string::npos) << assigned;
    EXPECT_EQ(state(), "profile Home\nprofile Travel\ntrigger " + trigger + " Travel 1\nactive -\n");

    const std::string switched = clientSays({"switch", "Travel"});
    EXPECT_NE(switched.find("switched\n"), std::string::npos) << switched;
    EXPECT_EQ(state(), "profile Home\nprofile Travel\ntrigger " + trigger + " Travel 1\nactive Travel\n");

    // The profile has a network: the sheet asks, and the network goes with the profile.
    const std::string deleted = clientSays({"delete", "Travel"});
    EXPECT_NE(deleted.find("alert _deleteProfileContainingRulesAlertMessageText\n"), std::string::npos) << deleted;
    EXPECT_NE(deleted.find("deleted\n"), std::string::npos) << deleted;
    EXPECT_EQ(state(), "profile Home\nactive -\n") << fwd.output();
}

// The same through the real rules window, as a person uses it: each step is one start of the app, acting with
// the pointer and the keyboard (menus of the profile rows, a double click, typing and the popover's own
// controls), and the daemon stores after each step what the window did; the app started again shows it.
TEST_F(ConfigurationProfilesEndToEnd, ProfilesAndTheirNetworksChangedThroughTheWindowAreWhatTheDaemonStores)
{
    Program fwd({daemon});
    ASSERT_TRUE(fwd.eventuallyLogs("Ferrowall Daemon started")) << fwd.output() << host->log();
    std::vector<std::string> networks; // Office, Cafe
    for (const char* name : {"Office", "Cafe"}) {
        const std::string seeded = lineStartingWith(clientSays({"seed-trigger", name}), "seeded ");
        ASSERT_NE(seeded, "");
        networks.push_back(seeded.substr(7));
    }
    const std::string office = networks[0], cafe = networks[1];
    // The daemon's triggers of both networks, sorted as the client sorts them.
    const auto triggers = [&](const std::string& officeTo, const std::string& cafeTo) {
        std::vector<std::string> lines{"trigger " + office + " " + officeTo, "trigger " + cafe + " " + cafeTo};
        std::sort(lines.begin(), lines.end());
        return lines[0] + "\n" + lines[1] + "\n";
    };
    const std::string unassigned = triggers("- 0", "- 0");

    const std::string created = clientSays({"window-create", "Travel"});
    EXPECT_NE(created.find("created Travel\n"), std::string::npos) << created;
    EXPECT_EQ(state(), "profile Travel\n" + unassigned + "active -\n");

    const std::string renamed = clientSays({"window-rename", "Travel", "Away"});
    EXPECT_NE(renamed.find("renamed Away\n"), std::string::npos) << renamed;
    EXPECT_EQ(state(), "profile Away\n" + unassigned + "active -\n");
    const std::string rows = clientSays({"window-rows"});
    EXPECT_NE(rows.find("row Away\n"), std::string::npos) << "the app started again shows it: " << rows;
    EXPECT_EQ(rows.find("row Travel\n"), std::string::npos) << rows;

    const std::string switched = clientSays({"window-switch", "Away"});
    EXPECT_NE(switched.find("switched\n"), std::string::npos) << switched;
    EXPECT_EQ(state(), "profile Away\n" + unassigned + "active Away\n");

    // Both networks switch to Away; in its popover one is renamed and the other forgotten.
    for (const std::string& network : networks)
        EXPECT_NE(clientSays({"assign", "Away", network}).find("assigned\n"), std::string::npos);
    EXPECT_EQ(state(), "profile Away\n" + triggers("Away 1", "Away 1") + "active Away\n");
    const std::string renamedNetwork = clientSays({"window-rename-network", "Away", "Cafe", "Corner"});
    EXPECT_NE(renamedNetwork.find("renamed-network "), std::string::npos) << renamedNetwork;
    EXPECT_NE(renamedNetwork.find("closed\n"), std::string::npos) << "Esc closed the popover: " << renamedNetwork;
    EXPECT_NE(clientSays({"names"}).find("network " + cafe + " Corner\n"), std::string::npos) << clientSays({"names"});
    const std::string forgot = clientSays({"window-forget", "Away", "Office"});
    EXPECT_NE(forgot.find("forgot\n"), std::string::npos) << forgot;
    EXPECT_EQ(state(), "profile Away\ntrigger " + cafe + " Away 1\nactive Away\n");

    // Away still has a network: deleting it asks in a sheet, and the network goes with the profile.
    const std::string deleted = clientSays({"window-delete", "Away"});
    EXPECT_NE(deleted.find("sheet "), std::string::npos) << deleted;
    EXPECT_NE(deleted.find("deleted\n"), std::string::npos) << deleted;
    EXPECT_EQ(state(), "active -\n") << fwd.output();
    EXPECT_EQ(lineStartingWith(clientSays({"window-rows"}), "row Away"), "");
}

// polkit's check program, answering what the test writes into its answer file and logging what it was asked.
class ConfigurationRestoreEndToEnd : public ConfigurationProfilesEndToEnd {
protected:
    void SetUp() override
    {
        ConfigurationProfilesEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string root = host->root();
        answerFile = root + "/pkcheck.answer";
        pkcheckLog = root + "/pkcheck.log";
        const std::string script = "#!/bin/sh\necho \"$@\" >> '" + pkcheckLog + "'\nexit $(cat '" + answerFile + "')\n";
        uctest::writeFileBytes(root + "/pkcheck", std::vector<uint8_t>(script.begin(), script.end()), 0755);
        answerPolkit(1);
        setenv("FERROWALL_TEST_PKCHECK", (root + "/pkcheck").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override
    {
        unsetenv("FERROWALL_TEST_PKCHECK");
        ConfigurationProfilesEndToEnd::TearDown();
    }
    void answerPolkit(int status) { std::ofstream(answerFile, std::ios::trunc) << status << "\n"; }
    size_t rightsAsked()
    {
        const auto log = bytesOf(pkcheckLog);
        const std::string text(log.begin(), log.end());
        size_t count = 0;
        for (size_t at = text.find("io.quorv.FerrowallConfiguration.restoreFactoryDefaults"); at != std::string::npos;
             at = text.find("io.quorv.FerrowallConfiguration.restoreFactoryDefaults", at + 1))
            ++count;
        return count;
    }
    std::string answerFile, pkcheckLog;
};

TEST_F(ConfigurationRestoreEndToEnd, RestoringDefaultsNeedsTheRightAndKeepsWhatTheSheetKeeps)
{
    Program fwd({daemon});
    ASSERT_TRUE(fwd.eventuallyLogs("Ferrowall Daemon started")) << fwd.output() << host->log();
    const std::string seeded = lineStartingWith(clientSays({"seed-trigger", "Office"}), "seeded ");
    ASSERT_NE(seeded, "");
    const std::string trigger = seeded.substr(7);
    clientSays({"create", "Travel"});
    clientSays({"assign", "Travel", trigger});
    const std::string before = "profile Travel\ntrigger " + trigger + " Travel 1\nactive -\n";
    ASSERT_EQ(state(), before);

    // Reset everything but the triggers: refused without the right, nothing changes.
    const std::string refused = clientSays({"restore", "0", "0", "1"});
    EXPECT_NE(refused.find("alert _restoreFactoryRulesAlertMessageText\n"), std::string::npos) << refused;
    EXPECT_NE(refused.find("not restored 7\n"), std::string::npos) << refused;
    EXPECT_EQ(rightsAsked(), 1u);
    EXPECT_EQ(state(), before);

    // With the right: the profiles go; the kept trigger stays and no longer switches to a profile.
    answerPolkit(0);
    const std::string done = clientSays({"restore", "0", "0", "1"});
    EXPECT_NE(done.find("restored 7\n"), std::string::npos) << done;
    EXPECT_EQ(rightsAsked(), 2u);
    EXPECT_EQ(state(), "trigger " + trigger + " - 0\nactive -\n") << fwd.output();

    // Keeping other users' rules keeps the profiles whatever their box says; the triggers go.
    clientSays({"create", "Home"});
    const std::string keepOthers = clientSays({"restore", "1", "0", "0"});
    EXPECT_NE(keepOthers.find("restored 9\n"), std::string::npos) << keepOthers;
    EXPECT_EQ(state(), "profile Home\nactive -\n") << fwd.output();

    // Only the user's own rules: no right is asked, profiles stay.
    answerPolkit(1);
    const std::string own = clientSays({"restore", "1", "1", "1"});
    EXPECT_NE(own.find("restored 1\n"), std::string::npos) << own;
    EXPECT_EQ(rightsAsked(), 3u);
    EXPECT_EQ(state(), "profile Home\nactive -\n");
}

} // namespace
} // namespace fwtest::e2e
