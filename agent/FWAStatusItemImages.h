#pragma once
// The small images of the status item and its menu: "Caution" (the warning sign), "BlockedConnection" (the
// blocked flash), "TrafficLightsOff" and "TrafficLightsOffH" (both meters dark, plain and highlighted),
// "AllowAction" and "DenyAction" (silent-mode menu items). An image of that name in the agent's bundle is
// used when there is one; otherwise the built-in drawing. Answers nil for other names. Main thread only.

#include "foundation/Object.h"

#include <QString>

namespace NS {
class Image;
}

NS::Ref<NS::Image> FWAStatusItemImageNamed(const QString& name);
