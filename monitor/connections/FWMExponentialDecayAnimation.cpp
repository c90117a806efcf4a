#include "FWMExponentialDecayAnimation.h"

#include "foundation/Log.h"

#include <cmath>
#include <vector>

namespace {

struct Entry {
    double exponent;
    double endLevel;
    long start; // round(50 x start fraction)
    NS::Ref<CA::KeyframeAnimation> animation;
};

std::vector<Entry>& cache()
{
    static std::vector<Entry> entries;
    return entries;
}

} // namespace

NS::Ref<CA::KeyframeAnimation> FWMExponentialDecayAnimation::animationWithExponent(double a, double b, double s)
{
    if (s < 0) {
        if (s < -1)
            NS::Log(QStringLiteral("Exponential decay animation requested with %lf seconds into the future"), -s);
        s = 0;
    }
    const long key = std::lround(50 * s);
    for (const Entry& e : cache())
        if (e.exponent == a && e.endLevel == b && e.start == key)
            return e.animation;

    QVariantList values;
    QList<double> times;
    const double scale = (1 - b) / (std::exp(a) - 1);
    for (double x = s; x < 0.95; x += (x * x / 4 + 0.007) / (x * x + 0.1)) {
        times << x;
        values << (std::exp((1 - x) * a) - 1) * scale + b;
    }
    times << 0.99 << 1.0;
    values << b << 0.0;
    auto animation = CA::KeyframeAnimation::animationWithKeyPath(QStringLiteral("opacity"));
    animation->setKeyTimes(times);
    animation->setValues(values);
    if (cache().size() < size_t(kCacheLimit))
        cache().push_back({a, b, key, animation});
    return animation;
}

size_t FWMExponentialDecayAnimation::cachedCurveCount()
{
    return cache().size();
}

void FWMExponentialDecayAnimation::resetCache()
{
    cache().clear();
}
