// The kernel-extension client and its notification dispatcher against the extension loaded in this process
// on the simulator: how opening fails, what every wrapper makes of the kernel's answers, a held connection
// delivered through the wait thread to the main run loop and answered, the Setup Assistant message and the
// death of the connection.

#include "FWDaemonProxy.h"
#include "FWError.h"
#include "FWKCNotificationDispatcher.h"
#include "FWKextClient.h"

#include "SystemFilesFixture.h"
#include "UserClientFixture.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace uctest;

namespace {

// Runs the main loop in `mode` until `done` holds (generous safety limit; nothing sleeps to wait).
template <class Predicate> bool runUntil(Predicate done, const QString& mode = NS::DefaultRunLoopMode)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        NS::RunLoop::current()->runMode(mode, NS::Date::now().dateByAddingTimeInterval(0.05));
    }
    return true;
}

std::string reasonOf(const std::function<void()>& body, QString* name = nullptr)
{
    try {
        body();
    } catch (const NS::Exception& e) {
        if (name)
            *name = e.name();
        return e.reason().toStdString();
    }
    return "no exception";
}

class KextClient : public UserClientFixture {
protected:
    void SetUp() override
    {
        UserClientFixture::SetUp();
        // Every call of this test acts as the program under test, on whichever thread it is made.
        IOKitUser::setTransport(std::make_shared<IO::DirectTransport>([this] {
            return IO::CallerCredentials{caller, caller == kFWDaemonPID ? 0u : 501u, 0};
        }));
    }
    void TearDown() override
    {
        FWKextClose();
        FWSetClientType(-1);
        UserClientFixture::TearDown();
    }

    void openAs(pid_t pid, int32_t type)
    {
        caller = pid;
        NS::Ref<FWError> error = FWKextOpen(type);
        ASSERT_FALSE(error) << error->code();
        ASSERT_TRUE(FWKextIsOpen());
    }
    void openAuthenticatedAs(pid_t pid, int32_t type)
    {
        openAs(pid, type);
        ASSERT_TRUE(FWKextPing());
        ASSERT_TRUE(FWKextCheckVersion());
        FWKextAuthenticate();
        ASSERT_EQ(FWKextFetchConnectionNameSeed(), kIOReturnSuccess);
    }

    std::atomic<pid_t> caller{kFWDaemonPID};
};

TEST_F(KextClient, OpeningWithAnotherTypeRaisesBeforeTouchingTheKernel)
{
    for (int32_t type : {-1, 0, 37005, int32_t(kFWKClientTypePacketCapture), 37011}) {
        QString name;
        EXPECT_EQ(reasonOf([&] { FWKextOpen(type); }, &name), ": " + std::to_string(type));
        EXPECT_EQ(name, FWKextOpenException);
        EXPECT_FALSE(FWKextIsOpen());
    }
    openAs(kFWDaemonPID, kFWKClientTypeDaemon);
    QString name;
    EXPECT_NE(reasonOf([] { FWKextOpen(kFWKClientTypeDaemon); }, &name), "no exception");
    EXPECT_EQ(name, FWKextOpenException);
    EXPECT_TRUE(FWKextIsOpen()); // the open connection stays
}

TEST_F(KextClient, ARefusedProcessGetsErrorSevenWithTheKernelsCode)
{
    const struct {
        const char* name;
        pid_t pid;
        int32_t type;
    } cases[] = {
        {"the daemon's type, not root", kFWAgentPID, kFWKClientTypeDaemon},
        {"another program's type", kFWAgentPID, kFWKClientTypeMonitor},
        {"an unsigned tool", kToolPID, kFWKClientTypeAgent},
    };
    for (const auto& c : cases) {
        caller = c.pid;
        NS::Ref<FWError> error = FWKextOpen(c.type);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code(), 7) << c.name;
        EXPECT_EQ(error->arguments(), QVariantList{qint64(0xE00002E2)}) << c.name;
        EXPECT_FALSE(FWKextIsOpen()) << c.name;
    }
}

TEST_F(KextClient, BeforeTheDaemonMadeItsSecretTheLinkNamesTheDaemon)
{
    caller = kFWAgentPID;
    FWDaemonLinkKernel kernel = FWDaemonLinkKernelUsingKextClient(kFWKClientTypeAgent);
    quint32 seed = 0;
    QByteArray secret;
    NS::Ref<FWError> error = kernel.open(seed, secret);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 9) << "the extension answered: it is the daemon that has no session yet";
    EXPECT_FALSE(FWKextIsOpen());
}

TEST_F(KextClient, WithoutTheExtensionOpeningAnswersErrorSevenWithoutArgument)
{
    unload();
    NS::Ref<FWError> error = FWKextOpen(kFWKClientTypeAgent);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 7);
    EXPECT_TRUE(error->arguments().isEmpty());
    EXPECT_FALSE(FWKextIsOpen());
    EXPECT_TRUE(FWKextProcessExists(4242)); // no connection: assumed to exist, no call
    FWKextClose();
    FWKextClose(); // harmless twice
}

TEST_F(KextClient, AnUnauthenticatedDaemonIsRefusedEverythingPrivileged)
{
    openAs(kFWDaemonPID, kFWKClientTypeDaemon);
    EPi13 request;
    request.valid = 7;
    EXPECT_FALSE(FWKextCopyNextPendingRequest(&request));
    EXPECT_EQ(request.valid, 0);
    EXPECT_EQ(FWKextAnswerPendingRequest(1, kFWKVerdictAllow), kIOReturnNotPermitted);
    const std::string notPermitted = std::to_string(int32_t(kIOReturnNotPermitted));
    const struct {
        const char* name;
        std::function<void()> call;
        QString exception;
        std::string reason;
    } raising[] = {
        {"filter switch", [] { FWKextSetFilterActive(true); }, FWKextSetFilterActiveException, ": " + notPermitted},
        {"rule upload", [] { FWKextUploadRuleTables(QByteArray(64, 0), QByteArray(64, 0)); },
         FWKextUploadRuleTablesException, ": " + notPermitted},
        {"process exit", [] { FWKextProcessDidExit(kSafariPID); }, FWKextProcessDidExitException,
         " :" + std::to_string(kSafariPID) + " :" + notPermitted},
    };
    for (const auto& c : raising) {
        QString name;
        EXPECT_EQ(reasonOf(c.call, &name), c.reason) << c.name;
        EXPECT_EQ(name, c.exception) << c.name;
    }
    EXPECT_EQ(FWKextFetchConnectionNameSeed(), kIOReturnNotPermitted);
    EXPECT_EQ(FWConnectionNameSeed(), 0xFFFFFFFEu);
    EXPECT_EQ(FWKextCreateSessionSecret(), 0u);
    EXPECT_TRUE(FWSessionSecret().isEmpty());
    FWKUnattributedProcesses none{};
    none.count = 9;
    EXPECT_EQ(FWKextWaitForUnattributedProcesses(&none), kIOReturnNotPermitted);
    EXPECT_EQ(none.count, 0u);
}

TEST_F(KextClient, TheAuthenticatedDaemonsCallsMapTheKernelsAnswers)
{
    openAuthenticatedAs(kFWDaemonPID, kFWKClientTypeDaemon);
    EXPECT_NE(FWConnectionNameSeed(), 0xFFFFFFFEu);
    EXPECT_EQ(FWKextCreateSessionSecret(), 16u);
    const QByteArray secret = FWSessionSecret();
    EXPECT_EQ(secret.size(), 16);
    EXPECT_EQ(FWKextCreateSessionSecret(), 16u);
    EXPECT_EQ(FWSessionSecret(), secret); // once per load

    EXPECT_FALSE(FWKextIsFilterActive());
    FWKextSetFilterActive(true); // (switching off pauses on the kernel's virtual clock: not here)
    EXPECT_TRUE(FWKextIsFilterActive());

    EPi13 request{};
    EXPECT_FALSE(FWKextCopyNextPendingRequest(&request)); // the call succeeds, the queue is empty
    const struct {
        uint64_t identifier;
        uint32_t verdict;
        kern_return_t expected;
    } answers[] = {
        {77, kFWKVerdictAllow, kIOReturnNotFound},         {77, kFWKVerdictDeny, kIOReturnNotFound},
        {77, kFWKVerdictRequeue, kIOReturnNotFound},       {77, kFWKVerdictEvaluateAgain, kIOReturnSuccess},
        {77, 4, kIOReturnBadArgument},                     {77, 0xFFFFFFFF, kIOReturnBadArgument},
    };
    for (const auto& a : answers)
        EXPECT_EQ(FWKextAnswerPendingRequest(a.identifier, a.verdict), a.expected) << a.verdict;

    EXPECT_TRUE(FWKextProcessExists(0));
    EXPECT_TRUE(FWKextProcessExists(kSafariPID));
    EXPECT_FALSE(FWKextProcessExists(4242));
    FWKTaskInfo info{};
    char path[256] = {};
    EXPECT_TRUE(FWKextGetProcessInfo(kSafariPID, path, sizeof path, &info));
    EXPECT_EQ(info.pid, kSafariPID);
    EXPECT_EQ(info.uid, 501u);
    EXPECT_FALSE(FWKextGetProcessInfo(4242, nullptr, 0, &info));
    FWKextProcessDidExit(kToolPID);

    FWKResponsibleProcesses responsible{};
    EXPECT_TRUE(FWKextSetResponsibleProcesses(responsible));
    QString name;
    EXPECT_EQ(reasonOf([] { FWKextSetMonitorInterest(1); }, &name), ": " + std::to_string(int32_t(kIOReturnNotPermitted)));
    EXPECT_EQ(name, FWKextSetMonitorInterestException);
    QByteArray list(64, '\x5a');
    EXPECT_FALSE(FWKextCopySocketList(list)); // monitor only
}

TEST_F(KextClient, TheMonitorsSocketListFailsToAnEmptyList)
{
    openAuthenticatedAs(kFWMonitorPID, kFWKClientTypeMonitor);
    NS::LogCapture log;
    const struct {
        const char* name;
        bool interested; // the monitor's interest is set (before it, the list is offline)
        int size;
        bool logged;
    } cases[] = {
        {"offline before the monitor's interest", false, 256, true},
        {"no socket tracked: silent", true, 256, false},
        {"a buffer below one header", true, 12, true},
    };
    for (const auto& c : cases) {
        if (c.interested)
            FWKextSetMonitorInterest(1);
        log.clear();
        QByteArray buffer(c.size, '\x5a');
        EXPECT_FALSE(FWKextCopySocketList(buffer)) << c.name;
        EXPECT_EQ(buffer.left(20), QByteArray(std::min(c.size, 20), '\0')) << c.name;
        EXPECT_EQ(buffer.mid(20), QByteArray(std::max(c.size - 20, 0), '\x5a')) << c.name;
        EXPECT_EQ(!log.messages().isEmpty(), c.logged) << c.name << log.messages().join("|").toStdString();
    }
}

TEST_F(KextClient, AHeldConnectionReachesTheMainThreadAndIsAnswered)
{
    openAuthenticatedAs(kFWDaemonPID, kFWKClientTypeDaemon);
    FWKextSetFilterActive(true);
    FWKextUploadRuleTables(QByteArray(), QByteArray());
    ASSERT_TRUE(FWKextStartNotificationThread());

    struct Seen {
        int events = 0;
        std::vector<EPi13> requests;
    } seen;
    NS::NotificationCenter::Token token = NS::NotificationCenter::defaultCenter().addObserver(
        FWKextNotification, nullptr, [&](const NS::Notification& n) {
            EXPECT_TRUE(NS::Thread::isMainThread());
            EXPECT_EQ(n.userInfo().value(FWKextNotificationFlagsKey).toLongLong(), 1);
            ++seen.events;
            EPi13 request{};
            while (FWKextCopyNextPendingRequest(&request)) {
                const bool known = std::any_of(seen.requests.begin(), seen.requests.end(), [&](const EPi13& r) {
                    return r.requestIdentifier == request.requestIdentifier;
                });
                if (known)
                    break; // the queue went round once
                seen.requests.push_back(request);
            }
        });
    const struct {
        const char* address;
        uint32_t verdict;
        int expected;
    } connects[] = {
        {"203.0.113.7", kFWKVerdictAllow, 0},
        {"203.0.113.8", kFWKVerdictDeny, KPI::kEHOSTDOWN},
    };
    for (const auto& c : connects) {
        seen.requests.clear();
        KPI::SimCall call = tcp(kSafariPID)->connect(kSafariPID, KPI::SimAddress::ipv4(c.address, 443));
        ASSERT_TRUE(runUntil([&] { return !seen.requests.empty(); })) << c.address;
        const EPi13& request = seen.requests.front();
        EXPECT_EQ(request.pid, kSafariPID);
        EXPECT_STREQ(request.path, kSafariPath);
        EXPECT_EQ(request.remoteAddress[4], 203);
        EXPECT_EQ(FWKextAnswerPendingRequest(request.requestIdentifier, c.verdict), kIOReturnSuccess);
        EXPECT_EQ(call.wait(), c.expected) << c.address;
    }
    EXPECT_GE(seen.events, 2);

    // Closed: the thread's wait ends, and an event that comes afterwards reaches nobody.
    FWKextClose();
    EXPECT_TRUE(runUntil([] { return !FWSharedKCNotificationDispatcher()->isThreadRunning(); }));
    const int before = seen.events;
    FWSharedKCNotificationDispatcher()->newKextNotification(1);
    EXPECT_EQ(seen.events, before);
    NS::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(KextClient, SetupAssistantMessagesArePostedInTheDefaultAndModalPanelModes)
{
    openAuthenticatedAs(kFWDaemonPID, kFWKClientTypeDaemon);
    ASSERT_NE(FWKextNotificationPort(), 0u);
    std::vector<qint64> values;
    NS::NotificationCenter::Token token = NS::NotificationCenter::defaultCenter().addObserver(
        FWKextMessageNotification, nullptr,
        [&](const NS::Notification& n) { values.push_back(n.userInfo().value(FWKextMessageValueKey).toLongLong()); });
    KPI::SimExecutable* assistant =
        world->addExecutable("/System/Library/CoreServices/Setup Assistant.app/Contents/MacOS/Setup Assistant");
    for (pid_t pid : {900, 901}) {
        KPI::SimProcessSpec spec;
        spec.pid = pid;
        world->spawn(spec);
        world->exec(pid, assistant);
    }
    // Not in event tracking; in a modal panel both arrive, in order, each once.
    NS::RunLoop::current()->runMode(NS::EventTrackingRunLoopMode, NS::Date::now().dateByAddingTimeInterval(0.1));
    EXPECT_TRUE(values.empty());
    ASSERT_TRUE(runUntil([&] { return values.size() >= 2; }, NS::ModalPanelRunLoopMode));
    EXPECT_EQ(values, (std::vector<qint64>{900, 901}));

    // Messages of another id, or cut short, are logged and dropped.
    NS::LogCapture log;
    FWKextMessageReceived other{kFWKextMessageBits, 28, 0, 0, 0, 0x101002, 5};
    FWSharedKCNotificationDispatcher()->handleMachMessage(&other, sizeof other);
    FWKextMessageReceived shortMessage{kFWKextMessageBits, 24, 0, 0, 0, kFWKMessageSetupAssistantLaunched, 6};
    FWSharedKCNotificationDispatcher()->handleMachMessage(&shortMessage, 24);
    FWSharedKCNotificationDispatcher()->handleMachMessage(nullptr, 0);
    NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::now().dateByAddingTimeInterval(0.1));
    EXPECT_EQ(values.size(), 2u);
    EXPECT_TRUE(log.contains("0x101002"));
    NS::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(KextClient, TheDeathOfTheConnectionIsPostedOnceEvenWhenTheWatchIsArmedAgain)
{
    openAuthenticatedAs(kFWAgentPID, kFWKClientTypeAgent);
    int deaths = 0;
    NS::NotificationCenter::Token token = NS::NotificationCenter::defaultCenter().addObserver(
        FWKextConnectionDidBecomeInvalidNotification, nullptr, [&](const NS::Notification&) { ++deaths; });
    FWSharedKCNotificationDispatcher()->activateDidBecomeInvalidNotification();
    FWSharedKCNotificationDispatcher()->activateDidBecomeInvalidNotification();
    EXPECT_TRUE(FWSharedKCNotificationDispatcher()->isWatching());
    unload();
    ASSERT_TRUE(runUntil([&] { return deaths > 0; }));
    NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::now().dateByAddingTimeInterval(0.1));
    EXPECT_EQ(deaths, 1);
    NS::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(KextLoadedVersion, OnlyAnotherListedBuildFailsTheCheck)
{
    const struct {
        const char* name;
        const char* output; // what the listing tool prints; null: there is no tool
        bool expected;
    } cases[] = {
        {"this build", "  112    0 0xffffff7f80f4b000 0x2000 0x2000 io.quorv.nke.Ferrowall (4722) <7 5 4 3 1>", true},
        {"another build", "  112    0 0xffffff7f80f4b000 0x2000 0x2000 io.quorv.nke.Ferrowall (4721) <7 5 4 3 1>",
         false},
        {"any case, across a line end", "IO.QUORV.NKE.FERROWALL\n(4700)", false},
        {"an empty build number", "io.quorv.nke.Ferrowall ()", false},
        {"not loaded", "", true},
        {"another extension", "io.quorv.nke.Other (1)", true},
        {"no tool", nullptr, true},
    };
    for (const auto& c : cases) {
        fwtest::PrivateRoot root;
        if (c.output) {
            root.write("/usr/sbin/kextstat", QByteArray("#!/bin/sh\nprintf '%s\\n' '") + c.output + "'\n");
            QFile::setPermissions(root.path() + "/usr/sbin/kextstat", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        EXPECT_EQ(FWKextCheckLoadedVersion(), c.expected) << c.name;
    }
}

TEST_F(KextClient, TheWaitThreadNeedsAnOpenConnection)
{
    EXPECT_FALSE(FWKextStartNotificationThread());
    EXPECT_FALSE(FWSharedKCNotificationDispatcher()->isValid());
}

} // namespace
