#include "FWANetworkAlertPresenter.h"

FWANetworkAlertPresenter::FWANetworkAlertPresenter(FWANetworkTriggerAlertWindowController::Environment environment)
    : m_controller(NS::make<FWANetworkTriggerAlertWindowController>(std::move(environment)))
{
}

bool FWANetworkAlertPresenter::isNetworkAlertVisible() const { return m_controller->isVisible(); }

void FWANetworkAlertPresenter::runForNetworkSignature(const NS::Ref<FWNetworkSignature>& signature)
{
    m_controller->runForNetworkSignature(signature);
}

void FWANetworkAlertPresenter::cancelNewNetworkAlert() { m_controller->cancelNewNetworkAlert(); }
