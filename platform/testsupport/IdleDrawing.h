#pragma once
// Idle windows draw nothing: lets time pass on the virtual clock with no input and counts what the windows
// drew meanwhile. Every quarter second of the clock the main run loop runs a pass (its timers fire, the
// application displays the windows that need it) and the Qt events queued by then are delivered (paint
// events included), as on a desktop where nothing happens.

#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/RunLoop.h"

#include <QCoreApplication>
#include <vector>

namespace fwtest {

// The number of times `windows` drew while `seconds` passed without input.
inline quint64 drawsWhileIdle(const std::vector<NS::Window*>& windows, double seconds = 60)
{
    const auto total = [&] {
        quint64 n = 0;
        for (NS::Window* w : windows)
            n += w->drawCount();
        return n;
    };
    const auto pass = [] {
        NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
        QCoreApplication::processEvents();
    };
    // What was pending before the quiet time is not counted.
    pass();
    for (NS::Window* w : windows)
        w->displayIfNeeded();
    const quint64 before = total();
    for (double passed = 0; passed < seconds; passed += 0.25) {
        NS::Clock::advance(0.25);
        pass();
    }
    return total() - before;
}

} // namespace fwtest
