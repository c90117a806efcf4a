#pragma once
// Colour and shadow additions: the control text colour for an enabled state, colours moved towards white or
// black by a level, darkness by the calibrated white component, and shadows made (and set) in one call.

#include "appkit/Color.h"
#include "appkit/Geometry.h"

namespace NS {
class Shadow;
}

// The control text colour when enabled, the disabled control text colour otherwise.
NS::Ref<NS::Color> QVControlTextColor(bool enabled);
// level > 0: highlighted (towards white) by level; level < 0: shadowed (towards black) by -level; 0: the
// colour itself (the same object).
NS::Ref<NS::Color> QVColorOffsetWithLevel(const NS::Ref<NS::Color>& color, double level);
// Whether the colour's white component in the calibrated white space is below 0.5.
bool QVColorIsDark(const NS::Color& color);

NS::Ref<NS::Shadow> QVShadowWithColor(const NS::Ref<NS::Color>& color, NS::Size offset, double blurRadius);
// Makes such a shadow the current graphics context's shadow.
void QVSetShadowWithColor(const NS::Ref<NS::Color>& color, NS::Size offset, double blurRadius);
