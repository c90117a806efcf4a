#include "FWMConnectionsViewList.h"

#include "FWMConnectionLineLayer.h"
#include "FWMConnectionsView.h"
#include "FWMConnectionsViewController.h"
#include "FWMDataModel.h"

FWMConnectionsViewList::FWMConnectionsViewList()
    : m_view(NS::make<FWMConnectionsView>(NS::makeRect(0, 0, 400, FWMConnectionsView::minimumLineCount() *
                                                                       FWMConnectionLineLayer::lineHeight()))),
      m_controller(NS::make<FWMConnectionsViewController>())
{
    m_controller->setView(m_view);
}

FWMConnectionsViewList::~FWMConnectionsViewList()
{
    // The view outlives this host in its window; it must not call back into a controller that is gone.
    m_controller->setView(nullptr);
    if (!m_animationsEnabled)
        m_view->enableAnimations();
}

void FWMConnectionsViewList::installAsDefault()
{
    setFactory([] { return std::make_shared<FWMConnectionsViewList>(); });
}

NS::Ref<NS::View> FWMConnectionsViewList::view() const { return m_view; }

void FWMConnectionsViewList::setDataModel(const NS::Ref<FWMDataModel>& model) { m_controller->setDataModel(model); }

double FWMConnectionsViewList::lineHeight() const { return FWMConnectionLineLayer::lineHeight(); }

int FWMConnectionsViewList::minimumLineCount() const { return FWMConnectionsView::minimumLineCount(); }

int FWMConnectionsViewList::lineCount() const { return m_view->lineCount(); }

void FWMConnectionsViewList::setAnimationsEnabled(bool on)
{
    if (on == m_animationsEnabled)
        return;
    m_animationsEnabled = on;
    if (on)
        m_view->enableAnimations();
    else
        m_view->disableAnimations();
}

NS::ObjectRef FWMConnectionsViewList::selectionSource() const { return m_controller; }

void FWMConnectionsViewList::forceUpdateOfAllLines() { m_controller->forceUpdateOfAllLines(); }

int32_t FWMConnectionsViewList::sortOption() const { return m_controller->sortOption(); }
void FWMConnectionsViewList::setSortOption(int32_t option) { m_controller->setSortOption(option); }
bool FWMConnectionsViewList::useFlatList() const { return m_controller->useFlatList(); }
void FWMConnectionsViewList::setUseFlatList(bool flat) { m_controller->setUseFlatList(flat); }
int32_t FWMConnectionsViewList::displayMode() const { return m_controller->displayMode(); }
void FWMConnectionsViewList::setDisplayMode(int32_t mode) { m_controller->setDisplayMode(mode); }
NS::Ref<FWMPredicate> FWMConnectionsViewList::filter() const { return m_controller->filter(); }
void FWMConnectionsViewList::setFilter(const NS::Ref<FWMPredicate>& filter) { m_controller->setFilter(filter); }
void FWMConnectionsViewList::updateSort() { m_controller->updateSort(); }
