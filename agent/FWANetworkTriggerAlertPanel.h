#pragma once
// The new-network alert's window. Return or Enter while the network name is being edited ends the editing
// and sends the name field's action (with the field as sender) instead of pressing the default button.
// Everything else goes on to the panel as usual.

#include "appkit/Panel.h"
#include "appkit/TextField.h"

class FWANetworkTriggerAlertPanel : public NS::Panel {
    NS_OBJECT(FWANetworkTriggerAlertPanel, NS::Panel)
public:
    FWANetworkTriggerAlertPanel() = default;
    FWANetworkTriggerAlertPanel(const NS::Rect& contentRect, unsigned styleMask)
        : NS::Panel(contentRect, styleMask)
    {
    }

    NS::Ref<NS::TextField> networkName() const { return m_networkName.lock(); }
    void setNetworkName(const NS::Ref<NS::TextField>& field) { m_networkName = field; }

    void sendEvent(const NS::Ref<NS::Event>& event) override;
    // Whether the name field's editor is the panel's first responder.
    bool isEditingNetworkName() const;

private:
    NS::Weak<NS::TextField> m_networkName;
};
