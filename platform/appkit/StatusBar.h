#pragma once
// The system status bar: the place for status items (on Linux, the desktop's system tray). Items are kept
// in the order made; the bar is 22 points thick.

#include "foundation/Object.h"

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

private:
    std::vector<Ref<StatusItem>> m_items;
};

} // namespace NS
