#pragma once
// Screens: frames in the global space of windows (y up; the first screen's bottom-left corner is the
// origin), the visible frame without panels and docks, and the backing scale factor. They come from Qt's
// screens; tests may install a fixed list.

#include "appkit/Geometry.h"
#include "foundation/Object.h"

#include <QVariantMap>

namespace NS {

class Screen final : public Object {
    NS_OBJECT(Screen, Object)
public:
    Screen() = default;
    Screen(Rect frame, Rect visibleFrame, double scale, int number)
        : m_frame(frame), m_visible(visibleFrame), m_scale(scale), m_number(number)
    {
    }

    static QList<Ref<Screen>> screens();
    // The screen of the key window, else the first.
    static Ref<Screen> mainScreen();
    static bool screensHaveSeparateSpaces() { return false; }
    // Replaces the screens for tests (empty list: back to Qt's screens).
    static void setScreensForTesting(const QList<Ref<Screen>>& screens);
    // The screen holding most of `rect`; nil when it is on none.
    static Ref<Screen> screenContainingRect(const Rect& rect);

    Rect frame() const { return m_frame; }
    Rect visibleFrame() const { return m_visible; }
    double backingScaleFactor() const { return m_scale; }
    // "NSScreenNumber" (the display id), "NSDeviceSize", "NSDeviceResolution".
    QVariantMap deviceDescription() const;
    int screenNumber() const { return m_number; }

    // Converting between the global y-up space and Qt's global y-down pixels (logical).
    static double primaryHeight();
    static Rect fromQtGlobal(const Rect& qtRect);
    static Rect toQtGlobal(const Rect& rect);

    bool isEqual(const Object* other) const override;

private:
    Rect m_frame, m_visible;
    double m_scale = 1;
    int m_number = 1;
};

} // namespace NS
