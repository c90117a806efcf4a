// The start of a verified program: which environment variables refuse it, the refusal's message and status,
// and the process it leaves behind (non-dumpable).

#include "FWProtectVerifiedProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/prctl.h>

namespace {

TEST(FWProtectVerifiedProgram, LoaderAndModulePathVariablesRefuseTheStart)
{
    struct Case {
        const char* name;
        bool refuses;
    } cases[] = {
        {"LD_PRELOAD", true},      {"LD_AUDIT", true},       {"LD_LIBRARY_PATH", true},
        {"LD_BIND_NOW", true},     {"LD_DEBUG_OUTPUT", true}, {"GLIBC_TUNABLES", true},
        {"GCONV_PATH", true},      {"QT_PLUGIN_PATH", true}, {"QT_QPA_PLATFORM_PLUGIN_PATH", true},
        {"OPENSSL_MODULES", true}, {"GTK_MODULES", true},    {"PATH", false},
        {"HOME", false},           {"ASAN_OPTIONS", false},  {"QT_QPA_PLATFORM", false},
        {"FERROWALL_ROOT", false}, {"LDAP_URI", false},      {"XLD_PRELOAD", false},
        {"LD", false},             {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FWIsLoaderVariable(c.name), c.refuses);
    }
    EXPECT_FALSE(FWIsLoaderVariable(nullptr));

    std::string longName(200, 'A');
    longName += "=1";
    char* environment[] = {const_cast<char*>("PATH=/usr/bin"), longName.data(), const_cast<char*>("LD_PRELOADX"),
                           const_cast<char*>("LD_AUDIT=/tmp/a.so"), const_cast<char*>("LD_PRELOAD=/tmp/b.so"), nullptr};
    EXPECT_STREQ(FWFirstLoaderVariable(environment), "LD_PRELOADX") << "a name without a value counts too";
    char* clean[] = {const_cast<char*>("PATH=/usr/bin"), const_cast<char*>("LANG=C"), nullptr};
    EXPECT_EQ(FWFirstLoaderVariable(clean), nullptr);
    EXPECT_EQ(FWFirstLoaderVariable(nullptr), nullptr);
}

TEST(FWProtectVerifiedProgramDeathTest, RefusesWithAMessageAndItsStatus)
{
    EXPECT_EXIT(
        {
            setenv("LD_PRELOAD", "/nonexistent/lib.so", 1);
            FWProtectVerifiedProgram("Ferrowall Agent");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(kFWRefusedEnvironmentStatus),
        "Ferrowall Agent: refusing to start: LD_PRELOAD is set");
}

TEST(FWProtectVerifiedProgramDeathTest, ClearsThePageEngineVariablesThatRunOtherCode)
{
    EXPECT_EXIT(
        {
            for (const char* const* name = kFWClearedEngineVariables; *name; ++name)
                setenv(*name, "--renderer-cmd-prefix=/tmp/planted", 1);
            setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1); // the programs' own choice, set after the start
            FWProtectVerifiedProgram("Ferrowall Configuration");
            int left = 0;
            for (const char* name : {"QTWEBENGINEPROCESS_PATH", "QTWEBENGINE_CHROMIUM_FLAGS", "QTWEBENGINE_REMOTE_DEBUGGING"})
                left += std::getenv(name) != nullptr;
            std::_Exit(left == 0 && std::getenv("QTWEBENGINE_DISABLE_SANDBOX") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FWProtectVerifiedProgramDeathTest, LeavesTheProcessNonDumpable)
{
    EXPECT_EXIT(
        {
            prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
            FWProtectVerifiedProgram("Ferrowall Agent");
            std::_Exit(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
