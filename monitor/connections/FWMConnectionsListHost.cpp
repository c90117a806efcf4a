#include "FWMConnectionsListHost.h"

#include "FWMConnectionSet.h"
#include "FWMDataModel.h"

namespace {
FWMConnectionsListHost::Factory& factorySlot()
{
    static FWMConnectionsListHost::Factory factory;
    return factory;
}
} // namespace

void FWMConnectionsListHost::setFactory(Factory factory) { factorySlot() = std::move(factory); }

std::shared_ptr<FWMConnectionsListHost> FWMConnectionsListHost::make()
{
    if (auto& factory = factorySlot())
        return factory();
    return std::make_shared<FWMConnectionsListPlaceholder>();
}

FWMConnectionsListPlaceholder::FWMConnectionsListPlaceholder() : m_view(NS::make<NS::View>(NS::makeRect(0, 0, 400, 180))) {}

int FWMConnectionsListPlaceholder::lineCount() const
{
    if (m_lineCount >= 0)
        return m_lineCount;
    return m_model && m_model->appSummaryConnections() ? int(m_model->appSummaryConnections()->count()) : 0;
}
