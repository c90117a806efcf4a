#pragma once
// What the configuration app's test clients share: a line of their report on standard output, and the app's
// bridge to the real daemon, opened as the app opens it (a termination is reported and ends the client with 2).

#include "FWCCoreModelSupport.h"
#include "FWCUserDefaults.h"

#include <QString>
#include <cstdio>
#include <cstdlib>

namespace fwcclient {

inline void report(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The bridge, and the process's shared preferences made as the app makes them; nil when the daemon cannot be
// reached.
inline NS::Ref<FWCCoreModelSupport> openDaemonBridge()
{
    FWCCoreModelSupport::Environment environment = FWCCoreModelSupport::defaultEnvironment();
    environment.terminate = [] {
        report(QStringLiteral("terminated"));
        std::exit(2);
    };
    NS::Ref<FWCCoreModelSupport> bridge = FWCCoreModelSupport::makeSharedInstance(environment);
    if (bridge)
        FWCUserDefaults::sharedInstance();
    return bridge;
}

} // namespace fwcclient
