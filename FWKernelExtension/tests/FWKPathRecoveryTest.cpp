// What the strings an exec left on a process's stack say it runs: the executable path, the program a
// launcher runs, and the process's name when nothing can be read. A launcher the system installed is keyed
// by the program it runs, so that program's rules decide its connections.

#include "KextScenario.h"

#include "kernel/sim/SimExecStack.h"

using namespace KPI;
using namespace kexttest;

namespace {

constexpr user_addr_t kStackTop64 = 0x7fff5fc00000ull;
constexpr user_addr_t kRegion = 2u << 20; // mapped below the stack top

class PathRecovery : public KextFixture {
protected:
    void SetUp() override
    {
        KextFixture::SetUp();
        BootArgs::setDarwinRelease("15.6.0");
    }

    std::string recover(pid_t pid, bool* forced = nullptr)
    {
        char key[2100];
        bool application = false;
        const int32_t length = FWKRecoverProcessKey(world->process(pid), key, sizeof key, &application);
        if (forced)
            *forced = application;
        return std::string(key, size_t(length));
    }

    SimProcess* withStack(pid_t pid, const std::string& name, const std::string& path,
                          std::vector<std::string> arguments, bool headAtPath = false,
                          SimExecutable* executable = nullptr)
    {
        SimProcessSpec spec;
        spec.pid = pid;
        spec.name = name;
        spec.executable = executable;
        SimProcess* p = world->spawn(spec);
        SimExecStack stack;
        stack.executablePath = path;
        stack.arguments = std::move(arguments);
        stack.environment = {"HOME=/Users/a", "PATH=/usr/bin:/bin"};
        stack.appleStrings = {"ptr_munge=", "main_stack="};
        stack.appleHeadPointsAtPath = headAtPath;
        const SimExecStack::Image image = p->placeExecStack(stack, kStackTop64);
        // The rest of the stack region below the strings.
        p->mapMemory(kStackTop64 - kRegion, std::vector<uint8_t>(size_t(image.base - (kStackTop64 - kRegion)), 0));
        return p;
    }
};

TEST_F(PathRecovery, LaunchersAreKeyedByTheProgramTheyRun)
{
    struct Case {
        const char* name;
        const char* processName;
        std::vector<std::string> arguments;
        const char* expected;
        bool headAtPath;
        bool forcedApplication;
    } cases[] = {
        {"a plain program", "tool", {"tool", "-v"}, "/usr/local/bin/tool", false, false},
        {"apple[0] past the prefix", "tool", {"tool"}, "/usr/local/bin/tool", true, false},
        {"java with -jar", "java", {"java", "-Xmx1g", "-jar", "/opt/app.jar", "arg"}, "java./opt/app.jar", false, false},
        {"java with a class path and a main class", "java", {"java", "-cp", "/opt/lib", "org.example.Main"},
         "java.org.example.Main", false, false},
        {"launchproxy", "launchproxy", {"launchproxy", "/usr/libexec/ftpd", "-l"}, "/usr/libexec/ftpd", false, false},
        {"LaunchCFMApp", "LaunchCFMApp", {"LaunchCFMApp", "/Applications/Old.app"}, "/Applications/Old.app", false, true},
    };
    pid_t pid = 800;
    for (const Case& c : cases) {
        withStack(pid, c.processName, "/usr/local/bin/tool", c.arguments, c.headAtPath);
        bool forced = false;
        EXPECT_EQ(recover(pid, &forced), c.expected) << c.name;
        EXPECT_EQ(forced, c.forcedApplication) << c.name;
        ++pid;
    }
}

// The connect of a launcher that the extension did not see starting: its record is made at the first look-up.
TEST_F(PathRecovery, AnInstalledLauncherIsDecidedByTheRulesOfTheProgramItRuns)
{
    daemonAttached();
    Rule deny;
    deny.baseIdentifier = 1;
    deny.priority = 100;
    deny.action = kFWKRuleActionDeny;
    deny.ranges = {{"203.0.113.0", "203.0.113.255"}};
    Rule jarAllows = deny;
    jarAllows.baseIdentifier = 2;
    jarAllows.priority = 10;
    jarAllows.action = kFWKRuleActionAllow;
    jarAllows.path = "java./opt/app.jar";
    upload({deny}, {jarAllows});

    const std::string runtime = "/usr/lib/jvm/bin/java";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        uid_t owner;
        uint32_t mode;
        std::string key;
        errno_t expected;
    } cases[] = {
        {"the jar of the rule", {"java", "-Xmx1g", "-jar", "/opt/app.jar"}, 0, 0755, "java./opt/app.jar", 0},
        {"the jar after a class path", {"java", "-cp", "/opt/lib", "-jar", "/opt/app.jar"}, 0, 0755,
         "java./opt/app.jar", 0},
        {"another program of the runtime", {"java", "-cp", "/opt/app.jar", "org.example.Main"}, 0, 0755,
         "java.org.example.Main", kEHOSTDOWN},
        {"a runtime its user may replace", {"java", "-jar", "/opt/app.jar"}, 501, 0755, runtime, kEHOSTDOWN},
        {"a runtime others may write", {"java", "-jar", "/opt/app.jar"}, 0, 0777, runtime, kEHOSTDOWN},
        {"no program in its arguments", {"java", "-version"}, 0, 0755, runtime, kEHOSTDOWN},
    };
    pid_t pid = 900;
    for (const Case& c : cases) {
        SimExecutable* executable = world->addExecutable(runtime);
        executable->setOwner(c.owner, c.mode);
        withStack(pid, "java", runtime, c.arguments, false, executable);
        auto so = tcp(pid);
        ASSERT_TRUE(so) << c.name;
        EXPECT_EQ(so->connect(pid, SimAddress::ipv4("203.0.113.5", 443)).wait(), c.expected) << c.name;

        // What the record is keyed by, as the daemon reads it.
        char key[2100] = {};
        FWKTaskInfo info{};
        FWKProcessInfoRequest request{};
        request.pid = pid;
        request.pathAddress = 0x900000;
        request.pathSize = sizeof key;
        SimProcess* daemon = world->process(kDaemonPID);
        daemon->mapMemory(request.pathAddress, std::vector<uint8_t>(sizeof key, 0));
        {
            ThreadContext::ProcessScope scope(kDaemonPID);
            ASSERT_EQ(FWKGetProcessInfo(&request, sizeof request, &info, sizeof info, false, nullptr), kIOReturnSuccess);
        }
        size_t done = 0;
        ASSERT_EQ(daemon->readMemory(request.pathAddress, key, sizeof key - 1, &done), 0);
        EXPECT_EQ(std::string(key), c.key) << c.name;
        ++pid;
    }
}

TEST_F(PathRecovery, AnUnreadableStackGivesTheName)
{
    SimProcessSpec spec;
    spec.pid = 850;
    spec.name = "VeryLongNameOfAProcess";
    world->spawn(spec);
    EXPECT_EQ(recover(850), "VeryLongNameOfAP"); // the kernel's 16 characters
    EXPECT_TRUE(KernelLog::contains("not found on its stack"));
    EXPECT_EQ(recover(0), "/mach_kernel");
}

TEST_F(PathRecovery, StackBytesWithoutTheVectorsGiveTheName)
{
    SimProcessSpec spec;
    spec.pid = 851;
    spec.name = "noise";
    SimProcess* p = world->spawn(spec);
    std::vector<uint8_t> noise(64 * 1024);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t(i * 7 + 3);
    p->mapMemory(kStackTop64 - noise.size(), noise);
    EXPECT_EQ(recover(851), "noise");
}

TEST_F(PathRecovery, ReadingAnotherProcessNeedsAllItsBytes)
{
    SimProcess* p = withStack(860, "tool", "/usr/local/bin/tool", {"tool"});
    (void)p;
    uint8_t buffer[64];
    EXPECT_EQ(FWKReadTaskMemory(kStackTop64 - 64, buffer, 64, 860), kIOReturnSuccess);
    EXPECT_EQ(FWKReadTaskMemory(kStackTop64 - 32, buffer, 64, 860), kIOReturnVMError); // runs past the top
    EXPECT_EQ(FWKReadTaskMemory(kStackTop64 - 64, buffer, 64, 31337), kIOReturnError);   // no such process
}

// Where the executable's position cannot be found, every exec asks again: the log says so once, then counts.
TEST_F(PathRecovery, AnUnknownPositionIsLoggedOnceThenCounted)
{
    SimProcessSpec spec;
    spec.pid = 870;
    spec.name = "exec";
    SimProcess* p = world->spawn(spec); // no process structure to find the executable in
    int vnode = 0;
    for (int exec = 0; exec < 1500; ++exec)
        FWKCalibrateTextFieldIndex(p, reinterpret_cast<vnode_t>(&vnode));
    size_t unknown = 0;
    for (const std::string& line : KernelLog::lines())
        unknown += line.find("executable position in the process structure unknown") != std::string::npos;
    EXPECT_GE(unknown, 1u);
    EXPECT_LE(unknown, 3u) << "said at the first exec and with the count at every thousandth";
}

} // namespace
