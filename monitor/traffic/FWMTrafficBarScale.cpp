#include "FWMTrafficBarScale.h"

#include "FWMRunLoopPerformer.h"

NS_DEFINE_CLASS(FWMDetailBarScale, 0)

std::array<float, 2> FWMNormalizedTotalAmounts(const FWMDataAmounts& total, float fullScale)
{
    std::array<float, 2> amounts{0, 0};
    if (!(fullScale > 0))
        return amounts;
    for (int d = 0; d < 2; ++d) {
        float a = float(double(total.bytes[d]) / fullScale);
        if (a > 0 && a < 0.01f)
            a = 0.01f;
        amounts[size_t(d)] = a;
    }
    if (amounts[0] + amounts[1] > 1)
        amounts = {0, 0};
    return amounts;
}

FWMDetailBarScale::FWMDetailBarScale(std::function<void()> rescaled)
    : m_rescaled(std::move(rescaled))
{
}

bool FWMDetailBarScale::rescaleIsDue() const
{
    const double a = double(m_max);
    return m_fullScale > 1.25 * a || a > 0.95 * m_fullScale;
}

void FWMDetailBarScale::setMaxDetailTotalAmount(int64_t amount)
{
    if (amount == m_max)
        return;
    m_max = amount;
    if (!rescaleIsDue())
        return;
    // The queued call keeps this object until it has run.
    FWMPerformAfterRunLoop(self(), "_updateDetailsFullScaleAmount", nullptr, [this] { updateFullScaleAmount(); },
                           true);
}

void FWMDetailBarScale::updateFullScaleAmount()
{
    if (!rescaleIsDue())
        return;
    m_fullScale = float(1.2 * double(m_max));
    if (m_rescaled)
        m_rescaled();
}
