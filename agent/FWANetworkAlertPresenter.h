#pragma once
// The new-network half of the agent's presenter: the window layer's FWAAlertPresenter forwards its three
// network-alert operations to this object, which owns the alert's window controller.

#include "FWANetworkTriggerAlertWindowController.h"

class FWANetworkAlertPresenter {
public:
    explicit FWANetworkAlertPresenter(FWANetworkTriggerAlertWindowController::Environment environment = {});

    bool isNetworkAlertVisible() const;
    void runForNetworkSignature(const NS::Ref<FWNetworkSignature>& signature);
    void cancelNewNetworkAlert();
    // The level of the agent's alerts; applied to the window when it is loaded.
    void setWindowLevel(qint64 level) { m_controller->setWindowLevel(level); }

    NS::Ref<FWANetworkTriggerAlertWindowController> controller() const { return m_controller; }

private:
    NS::Ref<FWANetworkTriggerAlertWindowController> m_controller;
};
