#pragma once
// The new-network alert's window, an alert panel (key guard, fade-in, drag). Return or Enter while the network
// name is being edited ends the editing and sends the name field's action (with the field as sender) instead
// of pressing the default button. Everything else goes on to the panel as usual.

#include "FWAStubbornPanel.h"

#include "appkit/TextField.h"

class FWANetworkTriggerAlertPanel : public FWAStubbornPanel {
    NS_OBJECT(FWANetworkTriggerAlertPanel, FWAStubbornPanel)
public:
    FWANetworkTriggerAlertPanel(const NS::Rect& contentRect, unsigned styleMask)
        : FWAStubbornPanel(contentRect, styleMask)
    {
    }

    NS::Ref<NS::TextField> networkName() const { return m_networkName.lock(); }
    void setNetworkName(const NS::Ref<NS::TextField>& field) { m_networkName = field; }

    // Whether the name field's editor is the panel's first responder.
    bool isEditingNetworkName() const;

protected:
    bool filterKeyDown(const NS::Ref<NS::Event>& event) override;

private:
    NS::Weak<NS::TextField> m_networkName;
};
