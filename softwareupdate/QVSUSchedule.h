#pragma once
// When the next automatic update check is due, from the user defaults of the software-update domain:
//   nothing while SoftwareUpdateCheckAutomatically is off; otherwise
//   last check (SoftwareUpdateLastCheck, the distant past when absent)
//   + max(SoftwareUpdateCheckInterval, 43200), or max(SoftwareUpdateCheckRetryInterval, 3600) after a failed
//     background check (SoftwareUpdateLastCheckFailed)
//   + a jitter of -512..511 s drawn anew at each computation.
// The date is recomputed whenever one of the last-check date, the failure mark, the interval or the
// automatic switch changes in the defaults (a change of the retry interval alone does not recompute), and
// observers of nextCheckDate are told when it changed.

#include "foundation/Date.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"

#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

class QVSUSchedule {
public:
    // The shared schedule over the standard user defaults, made on first use. resetShared drops it (tests).
    static QVSUSchedule& schedule();
    static void resetShared();

    explicit QVSUSchedule(NS::Ref<NS::UserDefaults> defaults);
    ~QVSUSchedule();
    QVSUSchedule(const QVSUSchedule&) = delete;
    QVSUSchedule& operator=(const QVSUSchedule&) = delete;

    std::optional<NS::Date> nextCheckDate() const { return m_nextCheckDate; }
    void noteUpdateCheckDidStart(); // last check = now, failure mark removed
    void noteUpdateCheckFailed();
    static double internalCheckInterval() { return 300.0; }

    // Observers of nextCheckDate; answers a handle for removeObserver.
    int addNextCheckDateObserver(std::function<void()> observer);
    void removeNextCheckDateObserver(int handle);

    // The source of randomness for the jitter (default: random()). Tests pin it.
    static void setRandomSource(std::function<long()> source);

    // One computation of the next date, with a fresh jitter.
    std::optional<NS::Date> computeNextCheckDate() const;

private:
    void updateNextCheckDate();
    void defaultsDidChange();
    QVariantList watchedValues() const;

    NS::Ref<NS::UserDefaults> m_defaults;
    std::optional<NS::Date> m_nextCheckDate;
    QVariantList m_watched;
    std::vector<std::pair<int, std::function<void()>>> m_observers;
    int m_nextHandle = 1;
};
