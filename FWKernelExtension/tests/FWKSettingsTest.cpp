// The settings file of the handshake and the verification: defaults, the keys it sets, and lines that are
// refused without changing anything.

#include "FWKSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

FWKSettings parsed(const std::string& text, std::vector<int>* bad = nullptr)
{
    static std::vector<int>* g_bad;
    g_bad = bad;
    FWKSettings s;
    FWKSettingsSetDefaults(&s);
    FWKSettingsParse(&s, text.data(), text.size(), [](int line) {
        if (g_bad)
            g_bad->push_back(line);
    });
    return s;
}

TEST(KernelSettings, DefaultsHoldWithoutAFile)
{
    const FWKSettings s = parsed("");
    EXPECT_EQ(std::memcmp(s.challengeConstant, kFWKDefaultChallengeConstant, 16), 0);
    EXPECT_EQ(std::memcmp(s.monitorChallengeConstant, kFWKDefaultMonitorChallengeConstant, 16), 0);
    EXPECT_STREQ(s.teamIdentifier, kFWKDefaultTeamIdentifier);
    EXPECT_EQ(std::memcmp(s.digestSalt, kFWKDefaultDigestSalt, kFWKDigestSaltSize), 0);
    for (bool has : s.hasDigest)
        EXPECT_FALSE(has);
    EXPECT_EQ(FWKSettingsChallengeConstant(&s, kFWKClientTypeMonitor), s.monitorChallengeConstant);
    EXPECT_EQ(FWKSettingsChallengeConstant(&s, kFWKClientTypeAgent), s.challengeConstant);
    EXPECT_EQ(FWKSettingsDigestIndex(kFWKClientTypeMonitor), 3);
    EXPECT_EQ(FWKSettingsDigestIndex(kFWKClientTypePacketCapture), -1);
}

TEST(KernelSettings, KeysReplaceTheirDefaults)
{
    const std::string digest(64, 'a');
    const FWKSettings s = parsed("# comment\n\n  ChallengeConstant 000102030405060708090a0b0c0d0e0F\r\n"
                                 "TeamIdentifier\tABCDE12345\nAgentDigest " + digest + "\n"
                                 "DigestSalt " + std::string(138, '7') + "\n");
    EXPECT_EQ(s.challengeConstant[15], 0x0f);
    EXPECT_STREQ(s.teamIdentifier, "ABCDE12345");
    EXPECT_TRUE(s.hasDigest[2]);
    EXPECT_EQ(s.digests[2][0], 0xaa);
    EXPECT_FALSE(s.hasDigest[0]);
    EXPECT_EQ(s.digestSalt[68], 0x77);
}

TEST(KernelSettings, BadLinesAreReportedAndChangeNothing)
{
    struct Case {
        const char* line;
    } cases[] = {
        {"ChallengeConstant 0001"},                                   // too short
        {"ChallengeConstant 000102030405060708090a0b0c0d0e0g"},       // not hexadecimal
        {"TeamIdentifier ABC"},                                       // not 10 characters
        {"TeamIdentifier ABC DE1234"},                                // a blank inside
        {"DaemonDigest 00"},                                          // short digest
        {"UnknownKey 1"},
        {"ChallengeConstant"},                                        // no value
    };
    for (const Case& c : cases) {
        std::vector<int> bad;
        const FWKSettings s = parsed(std::string("# first\n") + c.line + "\n", &bad);
        EXPECT_EQ(bad, std::vector<int>{2}) << c.line;
        FWKSettings defaults;
        FWKSettingsSetDefaults(&defaults);
        EXPECT_EQ(std::memcmp(&s, &defaults, sizeof s), 0) << c.line;
    }
    std::vector<int> bad;
    const std::string withNul("TeamIdentifier ABCDE\0" "1234\n", 26);
    parsed(withNul, &bad);
    EXPECT_EQ(bad.size(), 1u);
}

} // namespace
