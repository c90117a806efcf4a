#pragma once
// The connection list as the connections window hosts it: the list's view, its controller's settings
// (FWMConnectionsListControlling) and the line metrics the window sizes itself by. The real list comes from
// the connections view controller; until one is installed with setFactory, the window hosts a plain
// placeholder that counts the model's application lines and keeps the settings it is given.

#include "FWMConnectionsLineCountNotification.h"
#include "FWMConnectionsListControlling.h"

#include "appkit/View.h"

#include <functional>

class FWMDataModel;

class FWMConnectionsListHost : public FWMConnectionsListControlling {
public:
    virtual NS::Ref<NS::View> view() const = 0;
    virtual void setDataModel(const NS::Ref<FWMDataModel>& model) = 0;
    virtual double lineHeight() const = 0;
    virtual int minimumLineCount() const = 0;
    virtual int lineCount() const = 0;
    virtual bool animationsEnabled() const = 0;
    virtual void setAnimationsEnabled(bool on) = 0;
    // The object that answers for the list's selection (an FWMConnectionsSelectionSource whose key
    // "selection" is observable), or nil when the list has none.
    virtual NS::ObjectRef selectionSource() const { return nullptr; }
    // Every line takes its content from its connection again (a preference that changes what lines show).
    virtual void forceUpdateOfAllLines() {}

    using Factory = std::function<std::shared_ptr<FWMConnectionsListHost>()>;
    static void setFactory(Factory factory);
    static std::shared_ptr<FWMConnectionsListHost> make();
};

class FWMConnectionsListPlaceholder : public FWMConnectionsListHost {
public:
    FWMConnectionsListPlaceholder();
    NS::Ref<NS::View> view() const override { return m_view; }
    void setDataModel(const NS::Ref<FWMDataModel>& model) override { m_model = model; }
    double lineHeight() const override { return 18; }
    int minimumLineCount() const override { return 3; }
    // The model's application lines, or the count a test set.
    int lineCount() const override;
    void setLineCount(int count) { m_lineCount = count; }
    bool animationsEnabled() const override { return m_animations; }
    void setAnimationsEnabled(bool on) override { m_animations = on; }

    int32_t sortOption() const override { return m_sortOption; }
    void setSortOption(int32_t option) override { m_sortOption = option; }
    bool useFlatList() const override { return m_flat; }
    void setUseFlatList(bool flat) override { m_flat = flat; }
    int32_t displayMode() const override { return m_displayMode; }
    void setDisplayMode(int32_t mode) override { m_displayMode = mode; }
    NS::Ref<FWMPredicate> filter() const override { return m_filter; }
    void setFilter(const NS::Ref<FWMPredicate>& filter) override { m_filter = filter; }
    void updateSort() override { ++m_sorts; }
    int sortCount() const { return m_sorts; }

private:
    NS::Ref<NS::View> m_view;
    NS::Ref<FWMDataModel> m_model;
    int m_lineCount = -1;
    bool m_animations = true;
    int32_t m_sortOption = 0;
    bool m_flat = false;
    int32_t m_displayMode = 0;
    NS::Ref<FWMPredicate> m_filter;
    int m_sorts = 0;
};
