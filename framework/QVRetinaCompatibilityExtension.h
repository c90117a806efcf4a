#pragma once
// The window backing scale factor for systems whose windows lack one: such a window answers 1.0. Our
// windows always answer their own backingScaleFactor, so the fallback only stands in where a window is
// missing (nil answers 1.0 too).

namespace NS {
class Window;
}

namespace QVRetinaCompatibilityExtension {

// The fallback answer of a window that has no backing scale factor of its own.
double qvBackingScaleFactor();
// The window's backing scale factor: its own answer, 1.0 without a window.
double backingScaleFactor(const NS::Window* window);

} // namespace QVRetinaCompatibilityExtension
