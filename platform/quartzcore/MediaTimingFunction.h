#pragma once
// Timing functions: a cubic Bézier from (0, 0) to (1, 1) with two control points, mapping the fraction of
// an animation's duration that has passed to the fraction of the change that shows.

#include "foundation/Object.h"

#include <QString>

namespace CA {

inline const QString kCAMediaTimingFunctionLinear = QStringLiteral("linear");
inline const QString kCAMediaTimingFunctionEaseIn = QStringLiteral("easeIn");
inline const QString kCAMediaTimingFunctionEaseOut = QStringLiteral("easeOut");
inline const QString kCAMediaTimingFunctionEaseInEaseOut = QStringLiteral("easeInEaseOut");
inline const QString kCAMediaTimingFunctionDefault = QStringLiteral("default");

class MediaTimingFunction final : public NS::Object {
    NS_OBJECT(MediaTimingFunction, NS::Object)
public:
    MediaTimingFunction(double c1x, double c1y, double c2x, double c2y);
    // One of the names above; an unknown name gives the linear function.
    static NS::Ref<MediaTimingFunction> functionWithName(const QString& name);
    static NS::Ref<MediaTimingFunction> functionWithControlPoints(double c1x, double c1y, double c2x, double c2y);

    // The control point at index 0..3 ((0,0), c1, c2, (1,1)); out-of-range indexes answer (0,0).
    void getControlPointAtIndex(int index, double* x, double* y) const;
    // The eased fraction for `t` in [0, 1] (clamped).
    double valueAt(double t) const;

private:
    double m_c1x, m_c1y, m_c2x, m_c2y;
};

// The media time of animations: the process clock's uptime (virtual in tests).
double CACurrentMediaTime();

} // namespace CA
