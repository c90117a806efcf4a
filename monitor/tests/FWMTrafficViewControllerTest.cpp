// The traffic graph's controller against a stand-in list controller: what the graph shows for the
// selection (histories, last activity, nothing selected), one update per run-loop pass for a burst of
// traffic, following a history that is dropped and made again, and the focus handed back to the list.

#include "FWMConnectionsSelectionSource.h"
#include "FWMSummaryConnection.h"
#include "FWMTrafficView.h"
#include "FWMTrafficViewController.h"

#include "appkit/Application.h"

#include "MonitorTestSupport.h"

using namespace montest;

namespace {

// The list's controller as the graph's controller sees it: a selection observable under "selection", a
// model and the focus time range it is given.
class FakeList : public NS::Object, public FWMConnectionsSelectionSource {
    NS_OBJECT(FakeList, NS::Object)
public:
    NS::Ref<FWMSummaryConnection> selection() const override { return m_selection; }
    NS::Ref<FWMDataModel> dataModel() const override { return model; }
    void setFocusTimeRange(NS::Range range) override { focusRanges.push_back(range); }
    void select(const NS::Ref<FWMSummaryConnection>& s)
    {
        willChangeValueForKey(QStringLiteral("selection"));
        m_selection = s;
        didChangeValueForKey(QStringLiteral("selection"));
    }
    QVariant valueForKey(const QString& key) const override
    {
        if (key == QLatin1String("selection"))
            return NS::wrap(m_selection);
        return NS::Object::valueForKey(key);
    }
    NS::Ref<FWMDataModel> model;
    std::vector<NS::Range> focusRanges;

private:
    NS::Ref<FWMSummaryConnection> m_selection;
};

} // namespace
NS_DEFINE_CLASS(FakeList, 0)

namespace {

class TrafficController : public MonitorFixture {
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        NS::Application::sharedApplication();
        list = NS::make<FakeList>();
        list->model = FWMDataModel::liveDataModel(); // its clock advances the histories
        controller = NS::make<FWMTrafficViewController>();
    }
    void TearDown() override
    {
        controller.reset();
        list.reset();
        MonitorFixture::TearDown();
    }
    // A summary whose history holds `bytes` received in the last full second.
    static NS::Ref<FWMSummaryConnection> summaryWithTraffic(uint64_t bytes)
    {
        auto s = NS::make<FWMSummaryConnection>();
        s->addToTrafficHistory({{int64_t(bytes), 0}});
        advance(1);
        return s;
    }
    QByteArray shown(int direction) const { return controller->trafficView()->data()[size_t(direction)].value_or("none"); }

    NS::Ref<FakeList> list;
    NS::Ref<FWMTrafficViewController> controller;
};

TEST_F(TrafficController, NothingSelectedShowsTwoZeroHistoriesAndNoActivity)
{
    controller->setConnectionsViewController(list);
    EXPECT_EQ(controller->trafficView()->dataModel(), list->model);
    EXPECT_EQ(shown(0), FWMTrafficHistory::zeroHistory());
    EXPECT_EQ(shown(1), FWMTrafficHistory::zeroHistory());
    EXPECT_FALSE(controller->trafficView()->lastActivityDate());
}

TEST_F(TrafficController, TheListSelectionReachesTheGraphAtOnce)
{
    controller->setConnectionsViewController(list);
    auto s = summaryWithTraffic(700);
    const NS::Date earlier = NS::Date::now();
    const NS::Date later = earlier.dateByAddingTimeInterval(5);
    s->setLastPacketDates(FWMConnectDates{{later, earlier}});

    list->select(s);
    EXPECT_EQ(controller->selection(), s);
    EXPECT_EQ(shown(0), s->trafficHistory()->historyForDirection(0));
    EXPECT_EQ(shown(1), s->trafficHistory()->historyForDirection(1));
    ASSERT_TRUE(controller->trafficView()->lastActivityDate());
    EXPECT_EQ(*controller->trafficView()->lastActivityDate(), later) << "the later of the two packet dates";

    list->select(nullptr);
    EXPECT_EQ(shown(0), FWMTrafficHistory::zeroHistory());
    EXPECT_FALSE(controller->trafficView()->lastActivityDate());
}

TEST_F(TrafficController, ABurstOfTrafficWithinOnePassUpdatesTheGraphOnce)
{
    auto s = summaryWithTraffic(100);
    list->select(s);
    controller->setConnectionsViewController(list);
    runPass();
    const QByteArray shownBefore = shown(0);
    const size_t before = FWMRunLoopPerformer::pendingCallCount();
    for (int i = 0; i < 20; ++i) {
        s->addToTrafficHistory({{10, 10}});
        s->setLastPacketDates(FWMConnectDates{{NS::Date::now().dateByAddingTimeInterval(i), std::nullopt}});
    }
    EXPECT_EQ(FWMRunLoopPerformer::pendingCallCount() - before, 1u) << "twenty changes queue one update";
    EXPECT_FALSE(controller->trafficView()->lastActivityDate() == s->lastPacketDates().date[0]) << "not yet";
    advance(1); // the second's bytes enter the history
    EXPECT_EQ(shown(0), s->trafficHistory()->historyForDirection(0));
    EXPECT_NE(shown(0), shownBefore);
    EXPECT_EQ(*controller->trafficView()->lastActivityDate(), s->lastPacketDates().date[0]);
}

TEST_F(TrafficController, ADroppedHistoryMadeAgainIsFollowed)
{
    // The selection's history comes from a detail: removing the detail empties it (dropped at the end of
    // the pass), adding it again makes a new one.
    auto parent = NS::make<FWMSummaryConnection>();
    auto child = summaryWithTraffic(5);
    parent->addDetail(child);
    controller->setConnectionsViewController(list);
    list->select(parent);
    parent->removeDetail(child.get());
    runPass();
    ASSERT_FALSE(parent->trafficHistory());
    runPass();
    EXPECT_EQ(shown(0), FWMTrafficHistory::zeroHistory());

    child->addToTrafficHistory({{900, 0}});
    advance(1);
    parent->addDetail(child);
    ASSERT_TRUE(parent->trafficHistory());
    runPass();
    EXPECT_EQ(shown(0), parent->trafficHistory()->historyForDirection(0)) << "the new history is shown";
    const QByteArray now = shown(0);
    child->addToTrafficHistory({{1, 0}});
    advance(1);
    EXPECT_NE(shown(0), now) << "and observed";
    EXPECT_EQ(shown(0), parent->trafficHistory()->historyForDirection(0));
}

TEST_F(TrafficController, TheGraphFocusBecomesTheListFocusTimeRangeAndHidingClearsIt)
{
    auto model = FWMDataModel::create();
    for (int i = 0; i < 5000; ++i)
        model->poll(NS::Date::now());
    ASSERT_EQ(model->properTime(), 5000);
    list->model = model;
    controller->setConnectionsViewController(list);

    controller->trafficView()->_setFocusRange(FWMProperAgeRange{10, 30}, true);
    ASSERT_FALSE(list->focusRanges.empty());
    EXPECT_EQ(list->focusRanges.back(), (NS::Range{4990, 30}));
    controller->trafficView()->_setFocusRange(FWMProperAgeRange{0, -1}, true);
    EXPECT_EQ(list->focusRanges.back(), (NS::Range{5000, 0})) << "no focus";

    controller->trafficView()->_setFocusRange(FWMProperAgeRange{10, 30}, true);
    controller->invalidate();
    EXPECT_EQ(list->focusRanges.back(), (NS::Range{0, 0}));
    EXPECT_FALSE(controller->connectionsViewController());
    const size_t count = list->focusRanges.size();
    list->select(summaryWithTraffic(3));
    EXPECT_EQ(controller->selection(), nullptr) << "the list is no longer followed";
    EXPECT_EQ(list->focusRanges.size(), count);
}

} // namespace
