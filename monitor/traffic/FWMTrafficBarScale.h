#pragma once
// The scales of a group's traffic bars. A line's two bars show its connection's total bytes of each
// direction as fractions of a full scale: any traffic at all shows at least a hundredth, and a pair that
// no longer fits the scale (before the next rescale) is drawn empty rather than overflowing.
//
// The details of a group share one scale, 1.2 times the largest total among them, with some slack: it
// moves only when the largest total grows beyond 0.95 of the scale or falls below 0.8 of it. The move is
// made at the end of the run-loop pass, once however many changes came in the pass, and only when it is
// still due then; the owner then gives its lines new bar amounts.

#include "FWMConnectionRecords.h"

#include "foundation/Object.h"

#include <array>
#include <functional>

// Total bytes of direction 0 and 1 as fractions of `fullScale`.
std::array<float, 2> FWMNormalizedTotalAmounts(const FWMDataAmounts& total, float fullScale);

class FWMDetailBarScale : public NS::Object {
    NS_OBJECT(FWMDetailBarScale, NS::Object)
public:
    explicit FWMDetailBarScale(std::function<void()> rescaled = {});

    int64_t maxDetailTotalAmount() const { return m_max; }
    float fullScaleAmount() const { return m_fullScale; }
    // A new largest total; schedules the rescale when it is due.
    void setMaxDetailTotalAmount(int64_t amount);
    // The deferred rescale (also run directly by owners that need the scale now).
    void updateFullScaleAmount();

private:
    bool rescaleIsDue() const;
    std::function<void()> m_rescaled;
    int64_t m_max = 0;
    float m_fullScale = 0;
};
