#include "QVRetinaCompatibilityExtension.h"

#include "appkit/Window.h"

namespace QVRetinaCompatibilityExtension {

double qvBackingScaleFactor() { return 1.0; }

double backingScaleFactor(const NS::Window* window) { return window ? window->backingScaleFactor() : qvBackingScaleFactor(); }

} // namespace QVRetinaCompatibilityExtension
