// A stand-in daemon for the pending-connection test against a kernel host, copied and signed as the
// product's daemon:
//     fwdaemon_pending_probe
// opens the kernel client as the daemon (handshake, session secret, filter on), keeps an empty rule store in
// silent mode with the allow action whose tables it uploads, and decides the held connections that reach
// its main thread with the daemon's own pending-request processing. It prints "ready", then one line per
// answer to the kernel ("answer ID VERDICT CODE"), and runs until it is ended (at most 60 s).

#include "FWDPendingRequestProcessor.h"
#include "FWDSettings.h"
#include "FWDUserDefaults.h"

#include "FWError.h"
#include "FWKextClient.h"
#include "FWProtectVerifiedProgram.h"

#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/RunLoop.h"

#include <cstdio>

namespace {

void say(const char* format, auto... values)
{
    std::printf(format, values...);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int, char** argv)
{
    FWProtectVerifiedProgram(argv[0]);
    FWSetClientType(kFWKClientTypeDaemon);
    if (NS::Ref<FWError> error = FWKextOpen(kFWKClientTypeDaemon)) {
        say("open %lld", (long long)error->code());
        return 2;
    }
    FWKextAuthenticate();
    FWKextFetchConnectionNameSeed();
    FWKextCreateSessionSecret();

    auto store = NS::make<FWDSettings>();
    store->globalDefaults().insert(FWDSilentModeEnabled, true);
    store->globalDefaults().insert(FWDSilentModeAction, 1);
    FWDSettings::setShared(store);
    FWDSettings::hooks().uploadRuleTables = [](const QByteArray& global, const QByteArray& executable) {
        FWKextUploadRuleTables(global, executable);
    };
    try {
        FWKextSetFilterActive(true);
        store->uploadKernelTables();
    } catch (const NS::Exception& e) {
        say("exception %s %s", e.name().toUtf8().constData(), e.reason().toUtf8().constData());
        return 3;
    }

    FWDPendingRequestHooks& hooks = FWDPendingRequestHooksShared();
    hooks.answerPendingRequest = [](quint64 identifier, quint32 verdict) {
        const int code = int(FWKextAnswerPendingRequest(identifier, verdict));
        say("answer %llu %u 0x%x", (unsigned long long)identifier, verdict, unsigned(code));
        return code;
    };
    auto processor = NS::make<FWDPendingRequestProcessor>();
    processor->observeKernelMessages();
    say("thread %d", FWKextStartNotificationThread() ? 1 : 0);
    say("ready");
    const NS::Date limit = NS::Date::now().dateByAddingTimeInterval(60);
    while (NS::Date::now() < limit)
        NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::now().dateByAddingTimeInterval(0.1));
    FWKextClose();
    return 0;
}
