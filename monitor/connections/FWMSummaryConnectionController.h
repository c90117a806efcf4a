#pragma once
// The lines of one application group in the connection list: the summary line, one detail line per peer
// summary of the application and, when the group is partly expanded, a "more…" line standing for the
// details without a line of their own. In the flat list one controller without a summary holds every peer
// summary of the model as a detail line.
//
// Expansion levels: 0 the summary line only; 1 the summary line and up to five detail lines (four and the
// "more…" line beyond five details); 2 every detail. At levels 0 and 1 at most five detail lines exist, kept
// in slots and reused by model object; at level 2 every detail has its line.
//
// Changes of the model are collected in three sets (added, removed, changed) and applied once per run-loop
// pass inside one view transaction: more than 10 inserts or more than 10 changes in a pass switch to one
// full sort instead of placing each entry; at level 2 only the changed range of positions is renumbered.
// The controller also fills its lines' layers (names, states, bars with their full scales) and answers the
// lines' events: expansion, the host-name menu and the context menu with its commands.

#include "FWMConnectionsView.h"
#include "FWMModelObject.h"
#include "FWMSortOrder.h"

#include "appkit/Responder.h"

#include <array>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class FWMConnectionsViewController;
class FWMSummaryConnection;
namespace NS {
class Menu;
class MenuItem;
}

class FWMSummaryConnectionController : public FWMModelObject, public FWMConnectionSorting, public NS::ActionTarget {
    NS_OBJECT(FWMSummaryConnectionController, FWMModelObject)
public:
    // `summary` nil: the flat list.
    FWMSummaryConnectionController(const NS::Ref<FWMSummaryConnection>& summary, FWMConnectionsViewController* list);
    ~FWMSummaryConnectionController() override;
    // The observations start here (the object must be shared).
    void start();

    void reloadFromModel();
    void invalidate();
    bool isInvalidated() const { return m_invalidated; }

    int32_t lineIndexBase() const { return m_lineIndexBase; }
    void setLineIndexBase(int32_t base);
    int32_t lineCount() const { return m_lineCount; }
    uint8_t expansionLevel() const { return uint8_t(m_expansionLevel); }
    void setExpansionLevel(uint8_t level);
    void updateSort();
    void updateAllLines();
    void updateLine(FWMConnectionLine* line);
    void setSummaryFullScaleAmount(float amount);
    float summaryFullScaleAmount() const { return m_summaryFullScaleAmount; }
    void setMaxDetailTotalAmount(int64_t amount);
    int64_t maxDetailTotalAmount() const { return m_maxDetailTotalAmount; }
    float detailsFullScaleAmount() const { return m_detailsFullScaleAmount; }

    NS::Ref<NS::Menu> userEvent(const NS::Ref<NS::Event>& event, int type, FWMConnectionLine* line);

    const NS::Ref<FWMSummaryConnection>& modelObject() const { return m_modelObject; }
    const NS::Ref<FWMSummaryConnection>& hiddenItemsSummary() const { return m_hiddenItemsSummary; }
    size_t detailCount() const { return m_orderedDetails.size(); }
    FWMSummaryConnection* detailAtIndex(size_t i) const { return m_orderedDetails[i].detail.get(); }
    // The lines, for the list and tests.
    FWMConnectionLine* summaryLine() const { return m_summaryLine.get(); }
    FWMConnectionLine* moreItemsLine() const { return m_moreItemsLine.get(); }
    FWMConnectionLine* smallExpansionLine(size_t slot) const { return m_smallExpansionLines[slot].get(); }
    FWMConnectionLine* detailLine(size_t i) const { return m_orderedDetails[i].line.get(); }
    bool ownsLine(const FWMConnectionLine* line) const;
    bool hasPendingChanges() const { return bool(m_changes); }

    // FWMConnectionSorting for the group.
    std::optional<NS::Date> lastActivityDate() const override;
    int64_t totalTrafficSummary() const override;
    QString displayedProcessName() const override;
    QString displayedPeerName() const override;
    bool isPlaceholder() const override { return false; }

    void fwmObservedObject(FWMModelObject* object, const void* change) override;
    NS::ActionHandler actionHandler(const QString& action) override;

    // Menu actions (the item's represented object carries what they act on).
    void setSelectedHostName(const NS::Ref<NS::MenuItem>& item);
    void showMatchingRules(const NS::Ref<NS::MenuItem>& item);
    void createRule(const NS::Ref<NS::MenuItem>& item);
    void captureTraffic(const NS::Ref<NS::MenuItem>& item);
    void stopCaptureTraffic(const NS::Ref<NS::MenuItem>& item);

private:
    struct Entry {
        NS::Ref<FWMSummaryConnection> detail;
        NS::Ref<FWMConnectionLine> line; // level 2 only
    };
    using DetailSet = std::unordered_map<FWMSummaryConnection*, NS::Ref<FWMSummaryConnection>>;
    struct Changes {
        DetailSet added, removed, updated;
    };
    struct UpdateContext {
        int32_t location = 0, length = 0;
        bool fullSort = false;
        void unite(int32_t loc, int32_t len);
    };

    FWMConnectionsView* view() const;
    int32_t s() const { return m_modelObject ? 1 : 0; }
    int sortOption() const;
    std::vector<const FWMConnectionSorting*> sortingArray() const;
    NS::Ref<FWMConnectionLine> makeLine(const NS::Ref<FWMSummaryConnection>& detail) const;
    void setTarget(FWMConnectionLine* line, int32_t index) const;
    void release(NS::Ref<FWMConnectionLine>& line) const;

    Changes& scheduleIfNeeded();
    void addDetail(const NS::Ref<FWMSummaryConnection>& detail, bool convertingSuppressed);
    void removeDetail(const NS::Ref<FWMSummaryConnection>& detail);
    void updateDetail(const NS::Ref<FWMSummaryConnection>& detail);
    void performDelayedUpdates();
    void performDeletes(const DetailSet& removed, UpdateContext& context);
    void performUpdates(const DetailSet& updated, UpdateContext& context);
    void performInserts(const DetailSet& added, UpdateContext& context);
    void sortOrderedDetails();
    void updateHiddenItemsSummary();
    void updateLineCount();
    void updateHaveMoreItemsLine();
    void updateSmallExpansionLines(const DetailSet* changed);
    void updateLineIndexesInRange(int32_t location, int32_t length);
    void queueSummaryLineUpdate();
    void queueRecomputeMaxDetailTotalAmount();
    void recomputeMaxDetailTotalAmount();
    void updateDetailsFullScaleAmount();
    bool detailScaleIsDue() const;

    // Line content.
    void updateSummaryLine();
    void updateDetailLine(FWMConnectionLine* line);
    void updateMoreItemsLine();
    void updateGroupProperties();
    void fillPacketDatesAndBars(FWMConnectionLineLayer* layer, FWMSummaryConnection& connection, float fullScale) const;
    bool respectsPrivacy() const;
    NS::Ref<NS::Menu> peerNamesMenu(FWMConnectionLine* line);
    NS::Ref<NS::Menu> contextMenu(FWMConnectionLine* line);
    FWMSummaryConnection* firstDetail() const { return m_orderedDetails.empty() ? nullptr : m_orderedDetails.front().detail.get(); }

    int32_t m_lineIndexBase = -1;
    int32_t m_lineCount = 0;
    NS::Ref<FWMSummaryConnection> m_modelObject;
    std::vector<Entry> m_orderedDetails;
    bool m_haveOrderedDetails = true;
    std::array<NS::Ref<FWMConnectionLine>, 5> m_smallExpansionLines;
    DetailSet m_suppressedDetails;
    std::unique_ptr<Changes> m_changes;
    bool m_updateOfSummaryLineIsPending = false;
    NS::Ref<FWMConnectionLine> m_summaryLine;
    NS::Ref<FWMConnectionLine> m_moreItemsLine;
    uint16_t m_expansionLevel = 0;
    NS::Ref<FWMSummaryConnection> m_hiddenItemsSummary;
    std::unordered_set<FWMSummaryConnection*> m_connectionsNotInHiddenItemsSummary;
    FWMConnectionsViewController* m_viewController = nullptr;
    int64_t m_maxDetailTotalAmount = 0;
    float m_detailsFullScaleAmount = 0;
    float m_summaryFullScaleAmount = 0;
    bool m_invalidated = false;
    NS::Ref<FWMModelObject> m_observedSet;   // the flat list's peer summaries
    NS::Ref<FWMModelObject> m_observedGroup; // the summary's process group
    void stopObserving();
};
