#pragma once
// What the traffic graph's controller and the connection inspector need of the connection list's
// controller: the selected summary connection (observable under the key "selection", which the object
// answers through valueForKey), the data model it lists, and the focus time range that filters it. The
// list's view controller implements this beside its own interfaces; tests use a small stand-in.

#include "foundation/Object.h"
#include "foundation/Range.h"

class FWMDataModel;
class FWMSummaryConnection;

class FWMConnectionsSelectionSource {
public:
    virtual ~FWMConnectionsSelectionSource() = default;
    // Nil when nothing is selected.
    virtual NS::Ref<FWMSummaryConnection> selection() const = 0;
    virtual NS::Ref<FWMDataModel> dataModel() const = 0;
    // {proper time of the focus's newest second, length}; {0, 0} shows every connection again.
    virtual void setFocusTimeRange(NS::Range range) = 0;
};
