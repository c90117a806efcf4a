#pragma once
// The connection list the monitor's windows show: a connections view driven by its view controller, offered
// to the connections window through FWMConnectionsListHost. installAsDefault() makes every window made
// afterwards host one; the program does so at start-up.

#include "FWMConnectionsListHost.h"

class FWMConnectionsView;
class FWMConnectionsViewController;

class FWMConnectionsViewList : public FWMConnectionsListHost {
public:
    FWMConnectionsViewList();
    ~FWMConnectionsViewList() override;

    static void installAsDefault();

    const NS::Ref<FWMConnectionsView>& connectionsView() const { return m_view; }
    const NS::Ref<FWMConnectionsViewController>& controller() const { return m_controller; }

    NS::Ref<NS::View> view() const override;
    void setDataModel(const NS::Ref<FWMDataModel>& model) override;
    double lineHeight() const override;
    int minimumLineCount() const override;
    int lineCount() const override;
    bool animationsEnabled() const override { return m_animationsEnabled; }
    void setAnimationsEnabled(bool on) override;
    NS::ObjectRef selectionSource() const override;
    void forceUpdateOfAllLines() override;

    int32_t sortOption() const override;
    void setSortOption(int32_t option) override;
    bool useFlatList() const override;
    void setUseFlatList(bool flat) override;
    int32_t displayMode() const override;
    void setDisplayMode(int32_t mode) override;
    NS::Ref<FWMPredicate> filter() const override;
    void setFilter(const NS::Ref<FWMPredicate>& filter) override;
    void updateSort() override;

private:
    NS::Ref<FWMConnectionsView> m_view;
    NS::Ref<FWMConnectionsViewController> m_controller;
    bool m_animationsEnabled = true;
};
