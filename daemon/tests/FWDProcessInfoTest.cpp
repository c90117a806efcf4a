// Processes that temporary rules depend on: which records a process exit completes (helper pairs), how their
// rules end (at once, the kernel told), and the resolver of responsible processes with a scripted source and
// kernel.

#include "FWDProcessInfo.h"
#include "FWDSettings.h"

#include "FWKernelInterface.h"
#include "FWRemoteEndpoint.h"

#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/Log.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Set.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <sstream>
#include <mutex>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ProcessInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        flags.clear();
        live.clear();
        toldKernel.clear();
        watchedPids.clear();
        reports.clear();
        uploads = 0;
        FWDSettings::hooks() = {};
        FWDSettings::hooks().uploadRuleTables = [this](const QByteArray&, const QByteArray&) { ++uploads; };
        store = NS::make<FWDSettings>();
        FWDSettings::setShared(store);
        saved = FWDProcessInfo::hooks();
        FWDProcessInfoHooks& h = FWDProcessInfo::hooks();
        h.getProcessInfo = [this](qint32 pid, FWKTaskInfo* info) {
            if (!flags.contains(pid))
                return false;
            info->executableFlags = flags.value(pid);
            return true;
        };
        h.processExists = [this](qint32 pid) { return pid == 0 || live.contains(pid); };
        h.processDidExit = [this](qint32 pid) { toldKernel.append(pid); };
        h.watchProcess = [this](qint32 pid) { watchedPids.append(pid); };
        FWDProcessInfo::resetRegistry();
        observer = NS::NotificationCenter::defaultCenter().addObserver(
            FWDProcessDidExitNotification, nullptr, [this](const NS::Notification& n) {
                const auto set = std::dynamic_pointer_cast<NS::Set>(n.object());
                ASSERT_TRUE(set);
                QList<FWDProcessInfo::Ref> records;
                for (const QVariant& v : set->allObjects())
                    records.append(NS::unwrap<FWDProcessInfo>(v));
                reports.append(records);
                FWDProcessInfo::processesDidExit(records);
            });
    }
    void TearDown() override
    {
        NS::NotificationCenter::defaultCenter().removeObserver(observer);
        FWDProcessInfo::resetRegistry();
        FWDProcessInfo::hooks() = saved;
        FWDSettings::setShared(nullptr);
        FWDSettings::hooks() = {};
        NS::Clock::useRealTime();
    }

    FWRuleRef untilQuitRule(const QString& address)
    {
        FWRuleRef rule = FWRule::ruleWithRemoteEndpoint(
            FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(address), FWRuleDirectionOutgoing);
        rule->setProcessPath(QStringLiteral("/opt/Tool"));
        rule->setAction(FWRuleFilterActionAllow);
        rule->setOrigin(FWRuleOriginAlert);
        rule->setLifetime(FWRuleLifetimeUntilQuit);
        store->insertNewObject(rule);
        return rule;
    }

    NS::Ref<FWDSettings> store;
    FWDProcessInfoHooks saved;
    QHash<qint32, quint8> flags;
    QSet<qint32> live;
    QList<qint32> toldKernel;
    QList<qint32> watchedPids;
    QList<QList<FWDProcessInfo::Ref>> reports;
    NS::NotificationCenter::Token observer;
    int uploads = 0;
};

TEST_F(ProcessInfoTest, OneRecordPerPairCollectsTheRulesAndWatchesBothProcesses)
{
    live = {10, 11};
    const FWRuleRef a = untilQuitRule("192.0.2.1");
    const FWRuleRef b = untilQuitRule("192.0.2.2");
    const auto first = FWDProcessInfo::watchRule(a, 10, 11);
    const auto second = FWDProcessInfo::watchRule(b, 10, 11);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->baseIdentifiers().size(), 2);
    EXPECT_EQ(watchedPids, (QList<qint32>{10, 11}));
    EXPECT_EQ(FWDProcessInfo::registeredRecords().size(), 1);
    // Equality and hash go by the pair.
    const auto probe = NS::make<FWDProcessInfo>(10, 11);
    EXPECT_TRUE(probe->isEqual(first.get()));
    EXPECT_EQ(probe->hash(), first->hash());
    EXPECT_FALSE(NS::make<FWDProcessInfo>(10, 0)->isEqual(first.get()));
    // A rule deleted meanwhile is not ended again.
    store->deleteObject(b);
    EXPECT_EQ(first->untilQuitRuleIdentifiers(), QList<quint64>{a->modelObjectID()->baseIdentifier()});
}

TEST_F(ProcessInfoTest, AHelperPairIsReportedOnlyWhenBothProcessesHaveEnded)
{
    struct Case {
        const char* name;
        qint32 firstExit;
        bool reportedAfterFirst;
    } cases[] = {
        {"helper ends first", 21, false},
        {"program ends first", 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        live = {20, 21};
        FWDProcessInfo::watchRule(untilQuitRule("192.0.2.1"), 20, 21);
        live.remove(c.firstExit);
        FWDProcessInfo::processDidExit(c.firstExit);
        EXPECT_EQ(reports.size(), c.reportedAfterFirst ? 1 : 0);
        const qint32 other = c.firstExit == 20 ? 21 : 20;
        live.remove(other);
        FWDProcessInfo::processDidExit(other);
        ASSERT_EQ(reports.size(), 1);
        EXPECT_TRUE(FWDProcessInfo::registeredRecords().isEmpty());
        // Reported once: a late exit changes nothing.
        FWDProcessInfo::processDidExit(other);
        EXPECT_EQ(reports.size(), 1);
        EXPECT_EQ(toldKernel, (QList<qint32>{20, 21}));
    }
}

// The rules end when their program quits, whatever it is: its next run is asked again. The kernel learns of
// the exit and gets tables without the rule.
TEST_F(ProcessInfoTest, UntilQuitRulesEndWhenTheirProgramQuits)
{
    struct Case {
        const char* name;
        quint8 executableFlags;
        bool knownToKernel;
    } cases[] = {
        {"application", kFWKExecutableApplication, true},
        {"simulator application", kFWKExecutableIOSSimulatorApplication, true},
        {"tool", 0, true},
        {"process unknown to the kernel", kFWKExecutableApplication, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.knownToKernel)
            flags.insert(30, c.executableFlags);
        live = {30};
        const FWRuleRef rule = untilQuitRule("192.0.2.1");
        FWDProcessInfo::watchRule(rule, 30, 0);

        live.clear();
        const int uploadsBefore = uploads;
        FWDProcessInfo::processDidExit(30);
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(toldKernel, QList<qint32>{30});
        EXPECT_EQ(rule->lifetime(), FWRuleLifetimePermanent);
        EXPECT_EQ(rule->action(), FWRuleFilterActionNone);
        EXPECT_GT(uploads, uploadsBefore) << "the kernel keeps the ended rule";
    }
}

TEST_F(ProcessInfoTest, TheKernelRefusingTheExitDoesNotKeepTheRulesAlive)
{
    FWDProcessInfo::hooks().processDidExit = [](qint32) { throw std::runtime_error("gone"); };
    flags.insert(40, kFWKExecutableApplication);
    live = {40};
    const FWRuleRef rule = untilQuitRule("192.0.2.1");
    FWDProcessInfo::watchRule(rule, 40, 0);
    live.clear();
    FWDProcessInfo::processDidExit(40);
    EXPECT_EQ(rule->lifetime(), FWRuleLifetimePermanent);
}

// --- Responsible processes -----------------------------------------------------------------------------------------

class ScriptedSource : public FWDResponsibleProcessSource {
public:
    QHash<qint32, qint32> answers;
    qint32 responsibleProcessForPid(qint32 pid) override { return answers.value(pid); }
};

TEST(ResponsibleProcessResolver, AnswersAtMostTenProcessesAndNoneForProcessesThatAreGone)
{
    auto source = std::make_shared<ScriptedSource>();
    for (qint32 pid = 100; pid < 112; ++pid)
        source->answers.insert(pid, pid + 1000);
    FWDResponsibleProcessResolverHooks hooks;
    hooks.processExists = [](qint32 pid) { return pid != 103; };
    FWDResponsibleProcessResolver resolver(source, hooks);

    FWKUnattributedProcesses processes{};
    processes.count = 12; // more than the record holds
    for (qint32 i = 0; i < 10; ++i)
        processes.pid[i] = 100 + i;
    const FWKResponsibleProcesses answer = resolver.resolve(processes);
    ASSERT_EQ(answer.count, 10u);
    for (qint32 i = 0; i < 10; ++i) {
        EXPECT_EQ(answer.pid[i], 100 + i);
        EXPECT_EQ(answer.responsiblePID[i], 100 + i == 103 ? 0 : 1100 + i);
    }
    // A process the system does not know has none.
    FWDResponsibleProcessResolver plain(nullptr, hooks);
    FWKUnattributedProcesses unknown{};
    unknown.count = 1;
    unknown.pid[0] = 0x7ffffff0; // above every pid the kernel hands out
    EXPECT_EQ(plain.resolve(unknown).responsiblePID[0], 0);
}

// Real processes: a shell that starts a second shell, which starts bash in the background. Each reports its
// own pid on the shared output once it runs its program: the outer shell, the inner shell, bash.
class ProcessChain {
public:
    explicit ProcessChain(bool ownSession)
    {
        int out[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            if (ownSession)
                ::setsid();
            ::execl("/bin/sh", "sh", "-c",
                    "echo $$; /bin/sh -c 'echo $$; /bin/bash -c \"echo \\$\\$; exec /bin/sleep 600\" & wait'; :",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string text;
        char buffer[256];
        ssize_t n;
        // Three lines, then the shells wait for sleep.
        while (std::count(text.begin(), text.end(), '\n') < 3 && (n = ::read(out[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, size_t(n));
        ::close(out[0]);
        std::istringstream lines(text);
        for (qint32 pid; lines >> pid;)
            pids.push_back(pid);
    }
    ~ProcessChain()
    {
        for (auto it = pids.rbegin(); it != pids.rend(); ++it)
            ::kill(*it, SIGKILL);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    std::vector<qint32> pids; // outer shell, inner shell, bash (then sleep)

private:
    pid_t m_pid = -1;
};

TEST(ResponsibleProcessResolver, OnLinuxAHelpersProgramIsItsNearestAncestorRunningAnotherExecutable)
{
    FWDResponsibleProcessResolverHooks hooks;
    hooks.processExists = [](qint32) { return true; };
    // The source the daemon uses when it is given none.
    FWDResponsibleProcessResolver resolver(nullptr, hooks);
    const auto responsible = [&](qint32 pid) {
        FWKUnattributedProcesses one{};
        one.count = 1;
        one.pid[0] = pid;
        return resolver.resolve(one).responsiblePID[0];
    };

    ProcessChain chain(false);
    ASSERT_EQ(chain.pids.size(), 3u);
    const qint32 outer = chain.pids[0], inner = chain.pids[1], helper = chain.pids[2];
    EXPECT_EQ(responsible(helper), inner) << "the inner shell started it";
    // The inner shell runs the same program as its parent: the program that started the outer one counts.
    EXPECT_EQ(responsible(inner), ::getpid());
    EXPECT_EQ(responsible(outer), ::getpid());

    // A chain in a session of its own: what started the session is not responsible for it.
    ProcessChain detached(true);
    ASSERT_EQ(detached.pids.size(), 3u);
    EXPECT_EQ(responsible(detached.pids[2]), detached.pids[1]);
    EXPECT_EQ(responsible(detached.pids[1]), 0);
    EXPECT_EQ(responsible(detached.pids[0]), 0);

    // A process that ended (and was reaped) has none.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    EXPECT_EQ(responsible(gone), 0);
}

// Containers run programs in a pid namespace whose sessions began outside it; /proc shows them as session 0.
// Attribution works there too: the chain test is repeated as pid 2 of a fresh namespace, where unprivileged
// user namespaces are allowed.
TEST(ResponsibleProcessResolver, AHelpersProgramIsFoundInsideAPidNamespace)
{
    int result[2];
    ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
    const uid_t uid = ::getuid();
    const pid_t child = ::fork();
    if (child == 0) {
        // One thread here: a new user namespace requires it.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0)
            ::_exit(77);
        const std::string map = "0 " + std::to_string(uid) + " 1";
        const int mapFile = ::open("/proc/self/uid_map", O_WRONLY);
        if (mapFile < 0 || ::write(mapFile, map.data(), map.size()) != ssize_t(map.size()))
            ::_exit(77);
        ::close(mapFile);
        const pid_t init = ::fork(); // pid 1 of the namespace
        if (init == 0) {
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                ::_exit(77);
            const pid_t worker = ::fork(); // pid 2: the program the chain runs under
            if (worker == 0) {
                FWDLinuxResponsibleProcessSource source;
                ProcessChain chain(false);
                std::string seen = std::to_string(::getpid());
                for (const qint32 pid : chain.pids)
                    seen += ' ' + std::to_string(pid) + ':' + std::to_string(source.responsibleProcessForPid(pid));
                seen += '\n';
                const bool written = ::write(result[1], seen.data(), seen.size()) == ssize_t(seen.size());
                ::_exit(written ? 0 : 1);
            }
            int status = 0;
            ::waitpid(worker, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        }
        int status = 0;
        ::waitpid(init, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    ::close(result[1]);
    std::string seen;
    char buffer[256];
    for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) > 0;)
        seen.append(buffer, size_t(n));
    ::close(result[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "this machine allows no unprivileged pid namespace";
    ASSERT_EQ(WEXITSTATUS(status), 0);

    std::istringstream fields(seen);
    qint32 self = 0;
    fields >> self;
    EXPECT_EQ(self, 2);
    std::vector<std::pair<qint32, qint32>> answers;
    for (std::string field; fields >> field;) {
        const size_t colon = field.find(':');
        answers.emplace_back(std::stoi(field.substr(0, colon)), std::stoi(field.substr(colon + 1)));
    }
    ASSERT_EQ(answers.size(), 3u) << seen;
    EXPECT_EQ(answers[0].second, self) << "the outer shell: " << seen;
    EXPECT_EQ(answers[1].second, self) << "the inner shell runs its parent's program: " << seen;
    EXPECT_EQ(answers[2].second, answers[1].first) << "the helper: " << seen;
}

TEST(ResponsibleProcessResolver, ItsThreadAnswersEachKernelRequestAndOutlastsFailedWaits)
{
    auto source = std::make_shared<ScriptedSource>();
    source->answers.insert(7, 70);

    std::mutex mutex;
    std::condition_variable changed;
    int waits = 0;
    bool stopping = false;
    std::vector<FWKResponsibleProcesses> sent;

    FWDResponsibleProcessResolverHooks hooks;
    hooks.processExists = [](qint32) { return true; };
    // The scripted kernel: a failure, then one request, then waits until the test ends.
    hooks.waitForUnattributedProcesses = [&](FWKUnattributedProcesses* p) {
        std::unique_lock lock(mutex);
        ++waits;
        changed.notify_all();
        if (waits == 1)
            return int(0xe00002c7);
        if (waits == 2) {
            p->count = 1;
            p->pid[0] = 7;
            return 0;
        }
        changed.wait(lock, [&] { return stopping; });
        return int(0xe00002c7);
    };
    hooks.setResponsibleProcesses = [&](const FWKResponsibleProcesses& r) {
        std::lock_guard lock(mutex);
        sent.push_back(r);
        changed.notify_all();
        return true;
    };
    NS::LogCapture log;
    {
        FWDResponsibleProcessResolver resolver(source, hooks);
        resolver.setRetryPause(0.0);
        resolver.startThread();
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !sent.empty() && waits >= 3; }));
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].count, 1u);
            EXPECT_EQ(sent[0].pid[0], 7);
            EXPECT_EQ(sent[0].responsiblePID[0], 70);
            stopping = true;
            changed.notify_all();
        }
    }
    // The failure is said once, in words a reader can act on.
    const QStringList said = log.messages().filter(QStringLiteral("Cannot ask the kernel extension"));
    ASSERT_EQ(said.size(), 1) << log.messages().join('\n').toStdString();
    EXPECT_TRUE(said[0].contains(QStringLiteral("(not supported, 0xe00002c7)"))) << said[0].toStdString();
}

} // namespace
