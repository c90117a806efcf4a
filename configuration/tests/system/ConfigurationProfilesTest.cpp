// The configuration app's profile operations against the real daemon under a private root: a profile
// created and renamed in the app, assigned to a network, switched on and deleted is what the daemon stores and
// activates after each step.

#include "EndToEnd.h"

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

} // namespace
} // namespace fwtest::e2e
