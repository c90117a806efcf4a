#pragma once
// The fade curves of the connection lines' state layers: opacity falling from 1 along an exponential
// towards an end level, then to 0 at the very end, as a key-frame animation of "opacity". A fade that
// starts part-way (a state that began before the line was shown) starts at that fraction of the curve.
// Curves are cached (at most 30, by exponent, end level and start fraction to a fiftieth) and shared:
// callers set duration and the rest before adding them to a layer, which copies them.

#include "quartzcore/Animation.h"

class FWMExponentialDecayAnimation {
public:
    static NS::Ref<CA::KeyframeAnimation> animationWithExponent(double exponent, double endLevel,
                                                                double startFraction);
    static constexpr int kCacheLimit = 30;
    static size_t cachedCurveCount();
    static void resetCache(); // tests
};
