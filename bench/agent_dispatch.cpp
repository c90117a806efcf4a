// The agent's part of the main cycle, with an in-memory daemon session and a presenter that records calls.
//
//   BM_AttemptRecordToPresenter/N: a kernel pending-request record becomes a connection attempt, crosses the
//     daemon link in its sequential coding, and the dispatcher offers it to the presenter; N-1 attempts of
//     another user with a graphical session of their own stand before it in the pending list (skipped).
//   BM_ReplyToVerdict: a reply (allow, until logout, host and port) becomes the rule and verdict for the daemon.
//   BM_ReplyVersusOffer: both in one run; counter "reply_per_offer" is the ratio of a reply's cost to an
//     offer's cost with one pending attempt. Target: a reply costs at most 4 times an offer (the rule and its
//     help text are built once per answer; nothing in it grows with the pending list).
//   The counter "skip_cost_per_attempt" of BM_AttemptRecordToPresenter/64 relates the cost of the 64-entry
//     offer to the single one, per entry. Target: at most 2 (skipping another user's attempt costs no more
//     than decoding one).

#include "FWAAlertRequestController.h"
#include "FWAProcessInformation.h"

#include "FWConnectionAttempt.h"
#include "FWKernelInterface.h"
#include "NullDaemonSession.h"

#include "foundation/Archiver.h"
#include "foundation/Clock.h"
#include "foundation/Unarchiver.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>

namespace {

class AllRunning : public FWAProcessInformation {
public:
    bool processExists(qint32) override { return true; }
    QString pathForPID(qint32) override { return QStringLiteral("/usr/bin/tool"); }
    QString bundlePathForPID(qint32) override { return QString(); }
    QString bundleIdentifierForPID(qint32) override { return QStringLiteral("test.vendor.tool"); }
};

class ListSession : public NullDaemonSession {
public:
    QVariantList pending;
    QList<qint64> graphical{501};
    quint64 replies = 0;
    QVariantList pendingConnectionAttempts() override { return pending; }
    NS::Ref<NS::Set> currentAquaSessionUIDSet() override
    {
        return NS::Set::setWithArray({QVariant(qint64(501))});
    }
    void replyToConnectionAttemptWithIdentifier(quint64, quint32, NS::Ref<FWRule>, qint32, qint32) override
    {
        ++replies;
    }
};

class CountingPresenter : public FWAAlertPresenter {
public:
    quint64 offers = 0;
    bool isConnectionAlertVisible() const override { return false; }
    bool hasDetachedPopoverWindows() const override { return false; }
    FWConnectionAttemptRef shownConnectionAttempt() const override { return nullptr; }
    void runForConnectionAttempt(const FWConnectionAttemptRef&, const FWALifetimeChoices&, ReplyHandler) override
    {
        ++offers;
    }
    void connectionAttemptDidBecomeObsolete() override {}
    bool isNetworkAlertVisible() const override { return false; }
    void runForNetworkSignature(const NS::Ref<FWNetworkSignature>&) override {}
    void cancelNewNetworkAlert() override {}
    void deliverNotification(const FWAUserNotificationRequest&) override {}
    bool hasVisibleNotifications() const override { return false; }
    void showNotice(const QString&, const QString&, const QString&) override {}
    void hideApplication() override {}
    void unhideApplicationWithoutActivation() override {}
};

EPi13 record(quint32 uid, quint64 identifier)
{
    EPi13 r{};
    r.valid = 1;
    r.uid = uid;
    r.responsibleUID = uid;
    r.requestIdentifier = identifier;
    r.pid = 4000;
    r.protocol = 6;
    r.remoteAddress[1] = 2;
    const quint16 port = htons(443);
    std::memcpy(r.remoteAddress + 2, &port, 2);
    inet_pton(AF_INET, "192.0.2.7", r.remoteAddress + 4);
    const char path[] = "/usr/bin/tool";
    std::memcpy(r.path, path, sizeof path);
    return r;
}

// As the daemon link carries it: sequentially coded and decoded.
QVariant overTheLink(const EPi13& r)
{
    const auto attempt = FWConnectionAttempt::initWithConnectionAttempt(
        r, QStringList{QStringLiteral("www.example.test"), QStringLiteral("e1.akamaiedge.net")});
    const QByteArray bytes = NS::Archiver::archivedDataWithRootObject(NS::wrap(attempt));
    return NS::Unarchiver::unarchiveObjectWithData(bytes);
}

struct Fixture {
    std::shared_ptr<ListSession> session = std::make_shared<ListSession>();
    std::shared_ptr<CountingPresenter> presenter = std::make_shared<CountingPresenter>();
    NS::Ref<FWAAlertRequestController> controller;
    Fixture()
    {
        FWAProcessInformation::setShared(std::make_shared<AllRunning>());
        FWAAlertRequestController::Environment e;
        e.session = [s = session] { return std::static_pointer_cast<FWDaemonProtocol>(s); };
        e.preference = [](const QString&) { return QVariant(); };
        e.userID = 502;
        e.ownExecutablePath = QStringLiteral("/opt/ferrowall/agent");
        controller = NS::make<FWAAlertRequestController>(presenter, e);
    }
    // Offers the last of `count` pending records (the others belong to user 501).
    void offer(int count)
    {
        session->pending.clear();
        for (int i = 0; i < count; ++i)
            session->pending.append(overTheLink(record(i + 1 == count ? 502 : 501, quint64(i + 1))));
        controller->checkForPendingAlertRequests();
    }
};

double secondsPerOffer(Fixture& f, int count, int rounds)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        f.offer(count);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

void BM_AttemptRecordToPresenter(benchmark::State& state)
{
    Fixture f;
    const int count = int(state.range(0));
    for (auto _ : state)
        f.offer(count);
    if (f.presenter->offers != quint64(state.iterations()))
        state.SkipWithError("an offer did not reach the presenter");
    if (count > 1) {
        const double single = secondsPerOffer(f, 1, 200);
        const double many = secondsPerOffer(f, count, 20);
        const double perEntry = single > 0 ? many / (single * count) : 0;
        state.counters["skip_cost_per_attempt"] = perEntry;
        if (perEntry > 2) // told, not failed: a loaded machine's figure says nothing of the code
            state.SetLabel("above target: skipping an attempt costs more than twice an offer");
    }
}
BENCHMARK(BM_AttemptRecordToPresenter)->Arg(1)->Arg(64);

FWAConnectionAlertReplyRef hostAndPortReply()
{
    return FWAConnectionAlertReply::initWithAction(FWAConnectionAlertActionAllow,
                                                   FWARuleLifetimeOption::temporaryOptions()[1],
                                                   FWAConnectionAlertRestrictionHostAndPort,
                                                   FWAConnectionAlertReplyTypeUser);
}

void BM_ReplyToVerdict(benchmark::State& state)
{
    const auto attempt = NS::unwrap<FWConnectionAttempt>(overTheLink(record(502, 1)));
    const auto reply = hostAndPortReply();
    FWAAlertRequestController::ReplyContext context;
    context.userID = 502;
    for (auto _ : state) {
        const auto answer = FWAAlertRequestController::ruleAndVerdictForReply(*reply, *attempt, context);
        benchmark::DoNotOptimize(answer.rule.get());
    }
}
BENCHMARK(BM_ReplyToVerdict);

void BM_ReplyVersusOffer(benchmark::State& state)
{
    Fixture f;
    const auto attempt = NS::unwrap<FWConnectionAttempt>(overTheLink(record(502, 1)));
    const auto reply = hostAndPortReply();
    FWAAlertRequestController::ReplyContext context;
    context.userID = 502;
    double offers = 0, replies = 0;
    for (auto _ : state) {
        offers += secondsPerOffer(f, 1, 50);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 50; ++i)
            benchmark::DoNotOptimize(FWAAlertRequestController::ruleAndVerdictForReply(*reply, *attempt, context).rule.get());
        replies += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 50;
    }
    const double ratio = offers > 0 ? replies / offers : 0;
    state.counters["reply_per_offer"] = ratio;
    if (ratio > 4) // told, not failed: a loaded machine's figure says nothing of the code
        state.SetLabel("above target: a reply costs more than four offers");
}
BENCHMARK(BM_ReplyVersusOffer);

} // namespace

BENCHMARK_MAIN();
