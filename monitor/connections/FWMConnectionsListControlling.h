#pragma once
// What the connections window asks of its connection list (the list's view controller and view): sort order,
// flat or grouped lines, totals or rates, the list's own filter (the age limit), sorting again. The window's
// view settings and search drive the list through this.

#include "foundation/Object.h"

#include <cstdint>

class FWMPredicate;

class FWMConnectionsListControlling {
public:
    virtual ~FWMConnectionsListControlling() = default;
    virtual int32_t sortOption() const = 0;
    virtual void setSortOption(int32_t option) = 0;
    virtual bool useFlatList() const = 0;
    virtual void setUseFlatList(bool flat) = 0;
    // The list view's display mode: 1 totals, 0 rates.
    virtual int32_t displayMode() const = 0;
    virtual void setDisplayMode(int32_t mode) = 0;
    virtual NS::Ref<FWMPredicate> filter() const = 0;
    virtual void setFilter(const NS::Ref<FWMPredicate>& filter) = 0;
    virtual void updateSort() = 0;
};
