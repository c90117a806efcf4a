#pragma once
// Lets Qt's event loop and our main run loop work until a condition holds, for tests and tools that wait for
// outside events (a web engine's page, a loopback server's answer). The real-time limit only ends a wait that
// has failed; nothing sleeps.

#include "foundation/Date.h"
#include "foundation/RunLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <functional>

namespace fwtest {

inline bool runUntil(const std::function<bool()>& done, double seconds = 30)
{
    QDeadlineTimer limit(qint64(seconds * 1000));
    while (!done()) {
        if (limit.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    }
    return true;
}

} // namespace fwtest
