#pragma once
// Runs what is due on the current run loop now, without waiting: one pass, or three for work that schedules
// more work (a deferred save that posts a notification that reloads a table).

#include "foundation/Date.h"
#include "foundation/RunLoop.h"

inline void runLoopPass()
{
    NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
}

inline void runLoopPasses()
{
    for (int i = 0; i < 3; ++i)
        runLoopPass();
}
