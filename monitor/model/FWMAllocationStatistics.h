#pragma once
// The model's object allocation statistics: every model class counts its live instances, and the
// memory-statistics command logs them, one line per class, between a head and a tail line. Classes with
// more to tell (connections reaped later, traffic histories and their sections) log their own lines when
// FWMPrintAllocationStatisticsNotification is posted between the two.

#include <QString>

inline const QString FWMPrintAllocationStatisticsNotification = QStringLiteral("FWMPrintAllocationStatisticsNotification");

// A member of a counted class: its constructors and destructor keep the class's count of live instances.
template <class Counted> class FWMInstanceCounter {
public:
    FWMInstanceCounter() noexcept { ++s_live; }
    FWMInstanceCounter(const FWMInstanceCounter&) noexcept { ++s_live; }
    FWMInstanceCounter& operator=(const FWMInstanceCounter&) noexcept { return *this; }
    ~FWMInstanceCounter() { --s_live; }
    static long liveInstances() { return s_live; }

private:
    static inline long s_live = 0;
};

// Logs the statistics (the application delegate's memory-statistics command).
void FWMPrintAllocationStatistics();
