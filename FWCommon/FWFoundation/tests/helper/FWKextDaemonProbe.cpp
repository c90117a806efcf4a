// A stand-in daemon for the kernel client's tests, copied and signed as the product's daemon:
//     fwmodel_kext_daemon_probe VERDICT...
// runs the daemon's start-up through the kernel client (loaded-version check, open with type 37002, ping,
// build check, handshake, seed, session secret, filter on, empty rule tables), starts the notification thread
// and answers the pending requests that reach the main thread with the verdicts given, one each, in order.
// It prints one line per step ("open 0", "secret 16", "ready", "request PID PORT", "answer 0x0", ...), and
// "done" once every verdict is used.

#include "FWError.h"
#include "FWKCNotificationDispatcher.h"
#include "FWKextClient.h"
#include "FWProtectVerifiedProgram.h"

#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

void say(const char* format, auto... values)
{
    std::printf(format, values...);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    FWProtectVerifiedProgram(argv[0]);
    std::vector<uint32_t> verdicts;
    for (int i = 1; i < argc; ++i)
        verdicts.push_back(uint32_t(std::strtoul(argv[i], nullptr, 10)));

    FWSetClientType(kFWKClientTypeDaemon);
    say("loaded-version %d", FWKextCheckLoadedVersion() ? 1 : 0);
    NS::Ref<FWError> error = FWKextOpen(kFWKClientTypeDaemon);
    say("open %lld", error ? (long long)error->code() : 0LL);
    if (error)
        return 2;
    say("ping %d", FWKextPing() ? 1 : 0);
    say("version %d", FWKextCheckVersion() ? 1 : 0);
    FWKextAuthenticate();
    say("seed 0x%x", unsigned(FWKextFetchConnectionNameSeed()));
    say("secret %u", FWKextCreateSessionSecret());
    try {
        FWKextSetFilterActive(true);
        FWKextUploadRuleTables(QByteArray(), QByteArray());
        say("filter %d", FWKextIsFilterActive() ? 1 : 0);
    } catch (const NS::Exception& e) {
        say("exception %s%s", e.name().toUtf8().constData(), e.reason().toUtf8().constData());
        return 3;
    }

    size_t answered = 0;
    std::set<uint64_t> seen;
    NS::NotificationCenter::defaultCenter().addObserver(FWKextNotification, nullptr, [&](const NS::Notification&) {
        EPi13 request{};
        while (answered < verdicts.size() && FWKextCopyNextPendingRequest(&request)) {
            if (!seen.insert(request.requestIdentifier).second)
                break;
            say("request %d %u", request.pid, unsigned(request.remoteAddress[2] << 8 | request.remoteAddress[3]));
            say("answer 0x%x", unsigned(FWKextAnswerPendingRequest(request.requestIdentifier, verdicts[answered])));
            ++answered;
        }
    });
    FWKextSetMaximumNotificationInterval(1);
    say("thread %d", FWKextStartNotificationThread() ? 1 : 0);
    say("ready");
    const NS::Date limit = NS::Date::now().dateByAddingTimeInterval(60);
    while (answered < verdicts.size() && NS::Date::now() < limit)
        NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::now().dateByAddingTimeInterval(0.1));
    FWKextClose();
    say(answered == verdicts.size() ? "done" : "timed out");
    return answered == verdicts.size() ? 0 : 4;
}
