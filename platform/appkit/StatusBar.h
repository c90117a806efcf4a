#pragma once
// The system status bar: the place for status items (on Linux, the desktop's system tray). Items are kept
// in the order made; the bar is 22 points thick.

#include "foundation/Object.h"

#include <QColor>
#include <vector>

namespace NS {

class StatusItem;

inline constexpr double VariableStatusItemLength = -1;
inline constexpr double SquareStatusItemLength = -2;

class StatusBar : public Object {
    NS_OBJECT(StatusBar, Object)
public:
    static Ref<StatusBar> systemStatusBar();
    Ref<StatusItem> statusItemWithLength(double length);
    void removeStatusItem(const Ref<StatusItem>& item);
    double thickness() const { return 22; }
    bool isVertical() const { return false; }
    const std::vector<Ref<StatusItem>>& statusItems() const { return m_items; }
    // Whether the panel the tray sits on is dark, as far as the desktop tells: the window colour of the
    // palette Qt's platform theme gives the application. Items take the panel's text colour from it.
    static bool usesDarkAppearance();
    // The colour of text and template images on the panel (white on a dark one, black on a light one).
    static QColor panelTextColor();

private:
    std::vector<Ref<StatusItem>> m_items;
};

} // namespace NS
