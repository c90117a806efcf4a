#include "appkit/Panel.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(Panel, "NSPanel", 0)

Panel::Panel() : Panel(makeRect(0, 0, 100, 100), WindowStyleMaskTitled) {}

Panel::Panel(const Rect& contentRect, unsigned styleMask, BackingStoreType backing, bool defer)
    : Window(contentRect, styleMask, backing, defer)
{
    setHidesOnDeactivate(true);
    setReleasedWhenClosed(false);
}

void Panel::setFloatingPanel(bool on)
{
    m_floating = on;
    setLevel(on ? WindowLevel::Floating : WindowLevel::Normal);
}

} // namespace NS
