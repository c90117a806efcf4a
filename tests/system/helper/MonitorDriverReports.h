#pragma once
// What the monitor's test drivers share: a report line on standard output, and the program a line of the
// connections list stands for.

#include "FWMExecutable.h"
#include "FWMProcessGroup.h"
#include "FWMSummaryConnection.h"

#include <QString>
#include <cstdio>

// One line of the driver's report, written at once.
inline void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// The path of the program behind a summary connection; empty when it has none.
inline QString pathOf(const FWMSummaryConnection& s)
{
    const FWMProcessGroup* group = s.processGroup().get();
    const FWMExecutable* exe = group ? group->executable().get() : nullptr;
    return exe ? exe->path() : QString();
}
