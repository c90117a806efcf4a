#pragma once
// Panels: auxiliary windows. They float when asked, hide when the application deactivates, become key
// only when needed, and with the non-activating style take key status without activating the application.

#include "appkit/Window.h"

namespace NS {

class Panel : public Window {
    NS_OBJECT(Panel, Window)
public:
    Panel();
    Panel(const Rect& contentRect, unsigned styleMask, BackingStoreType backing = BackingStoreType::Buffered,
          bool defer = false);

    bool isFloatingPanel() const { return m_floating; }
    void setFloatingPanel(bool on);
    bool becomesKeyOnlyIfNeeded() const { return m_keyOnlyIfNeeded; }
    void setBecomesKeyOnlyIfNeeded(bool on) { m_keyOnlyIfNeeded = on; }
    bool worksWhenModal() const { return m_worksWhenModal; }
    void setWorksWhenModal(bool on) { m_worksWhenModal = on; }
    bool isNonactivating() const { return styleMask() & WindowStyleMaskNonactivatingPanel; }

    bool canBecomeMainWindow() const override { return false; }

private:
    bool m_floating = false;
    bool m_keyOnlyIfNeeded = false;
    bool m_worksWhenModal = false;
};

} // namespace NS
