// The connection list over the live model: groups per application numbered into one list, expansion
// levels and their lines, the deferred pass per run-loop turn, the flat list, the bars' full scale, the
// selection, the filter, and the line commands (a rule proposed in the configuration app, the copied text).

#include "FWMConnectionsViewController.h"
#include "FWMDNSGroup.h"
#include "FWMDNSName.h"
#include "FWMExecutable.h"
#include "FWMPredicate.h"
#include "FWMProcessGroup.h"
#include "FWMSummaryConnection.h"
#include "FWMSummaryConnectionController.h"

#include "MonitorTestSupport.h"
#include "NullDaemonSession.h"

#include "FWALaunchers.h"
#include "FWCommandArgumentCodec.h"
#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Pasteboard.h"
#include "foundation/NotificationCenter.h"

#include "FWMApplicationIcon.h"
#include "QVImageExtensions.h"

#include "testsupport/ReferenceImage.h"

#include "appkit/Image.h"
#include "appkit/Workspace.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrlQuery>

using namespace montest;

namespace {

class RecordingLauncher : public FWALauncher {
public:
    std::vector<QStringList> launches;
    void launchApplication(const QString&, const QStringList& arguments, bool) override { launches.push_back(arguments); }
    QString applicationPathForBundleIdentifier(const QString&) override
    {
        return QStringLiteral("/Applications/Ferrowall Configuration.app");
    }
    bool fileExists(const QString&) override { return true; }
};

class SelectionCounter : public NS::Object {
public:
    void observeValueForKeyPath(const QString& keyPath, NS::Object*, const QVariantMap&, void*) override
    {
        if (keyPath == QLatin1String("selection"))
            ++changes;
    }
    int changes = 0;
};

class ConnectionsList : public MonitorFixture {
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        FWSetDaemonProxyForTesting(NS::make<QuietDaemon>());
        FWUserDefaults::sharedInstance()->resetForTesting();
        addProcess(100, "/usr/bin/curl");
        addProcess(200, "/usr/bin/wget");
        addProcess(300, "/usr/bin/ssh");
        model = FWMDataModel::liveDataModel();
        model->setFilter(nullptr);
        // 20 lines visible.
        view = NS::make<FWMConnectionsView>(NS::makeRect(0, 0, 400, 400));
        list = NS::make<FWMConnectionsViewController>();
        list->setView(view);
    }
    void TearDown() override
    {
        list.reset();
        view.reset();
        model.reset();
        FWALauncher::setShared(nullptr);
        FWSetCommandArgumentSecret(nullptr, 0);
        MonitorFixture::TearDown();
        FWResetDaemonProxyForTesting();
    }
    static void settle()
    {
        for (int i = 0; i < 10 && FWMRunLoopPerformer::pendingCallCount() > 0; ++i)
            runPass();
        NS::Clock::advance(1.0); // every line animation ends
        runPass();
    }
    // `count` peers of one program, each with its own address and traffic (bigger first).
    void connect(int pid, int count, int firstSocket, int subnet = 1)
    {
        for (int i = 0; i < count; ++i) {
            const QByteArray ip = "17." + QByteArray::number(subnet) + "." + QByteArray::number(pid % 250) + "." +
                                  QByteArray::number(i + 1);
            Report::tcp(firstSocket + i, pid, ip.constData())
                .connected(true)
                .traffic(FWMTrafficFinalTotals, uint64_t(1000 * (count - i)), 10)
                .send(*source);
        }
    }
    FWMSummaryConnectionController* groupOf(const QString& path) const
    {
        for (const auto& g : list->summaryControllers())
            if (g->modelObject() && g->modelObject()->processGroup()->executable()->path() == path)
                return g.get();
        return nullptr;
    }
    // Each index of the view holds a line of the group that numbers it there, with no gaps.
    void expectGaplessList() const
    {
        int32_t base = 0;
        for (const auto& g : list->summaryControllers()) {
            EXPECT_EQ(g->lineIndexBase(), base);
            for (int32_t i = base; i < base + g->lineCount(); ++i) {
                FWMConnectionLine* line = view->lineAtIndex(i);
                ASSERT_NE(line, nullptr) << i;
                EXPECT_TRUE(g->ownsLine(line)) << i;
            }
            base += g->lineCount();
        }
        EXPECT_EQ(view->lineCount(), base);
    }

    NS::Ref<FWMDataModel> model;
    NS::Ref<FWMConnectionsView> view;
    NS::Ref<FWMConnectionsViewController> list;
};

TEST_F(ConnectionsList, OneGroupPerApplicationNumberedIntoOneList)
{
    connect(100, 2, 1);
    connect(200, 3, 10);
    list->setDataModel(model);
    settle();
    ASSERT_EQ(list->summaryControllers().size(), 2u);
    expectGaplessList();
    EXPECT_EQ(view->lineCount(), 2);
    // A third application arriving later is numbered in at the end of the pass.
    connect(300, 1, 20);
    settle();
    ASSERT_EQ(list->summaryControllers().size(), 3u);
    expectGaplessList();
    EXPECT_FALSE(view->transactionIsOpen());
    EXPECT_THROW(list->setDataModel(model), NS::Exception);
}

TEST_F(ConnectionsList, PartlyExpandedGroupsShowAtMostFiveDetailLines)
{
    struct Case {
        int details;
        int lines;
        bool more;
        int moreItems;
    } cases[] = {{5, 6, false, 0}, {6, 6, true, 2}, {9, 6, true, 5}, {1, 2, false, 0}};
    int socket = 1, pid = 400;
    for (const Case& c : cases) {
        addProcess(pid, QStringLiteral("/usr/bin/tool%1").arg(pid));
        connect(pid, c.details, socket, 3);
        socket += c.details;
        ++pid;
    }
    list->setDataModel(model);
    settle();
    pid = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.details);
        auto* g = groupOf(QStringLiteral("/usr/bin/tool%1").arg(pid++));
        ASSERT_NE(g, nullptr);
        g->setExpansionLevel(1);
        settle();
        EXPECT_EQ(g->lineCount(), c.lines);
        ASSERT_EQ(g->moreItemsLine() != nullptr, c.more);
        if (c.more) {
            EXPECT_EQ(g->moreItemsLine()->targetLineIndex(), g->lineIndexBase() + 5);
            EXPECT_EQ(g->hiddenItemsSummary()->details().size(), size_t(c.details - 4));
            ASSERT_NE(g->moreItemsLine()->connectionLineLayer(), nullptr);
            EXPECT_EQ(g->moreItemsLine()->connectionLineLayer()->summaryItemsCount(), c.moreItems);
        }
        for (int i = 0; i < std::min(c.details, c.more ? 4 : 5); ++i)
            EXPECT_EQ(g->smallExpansionLine(size_t(i))->modelObject().get(), g->detailAtIndex(size_t(i))) << i;
    }
    expectGaplessList();
}

TEST_F(ConnectionsList, ExpansionEventsFollowTheTable)
{
    connect(100, 7, 1);
    connect(200, 1, 20);
    list->setDataModel(model);
    settle();
    auto* g = groupOf(QStringLiteral("/usr/bin/curl"));
    auto* single = groupOf(QStringLiteral("/usr/bin/wget"));
    const auto plain = NS::Event::keyEventWithType(NS::EventType::KeyDown, {}, 0, 0, nullptr, QString(), QString(), false, 0);
    const auto option = NS::Event::keyEventWithType(NS::EventType::KeyDown, {}, NS::EventModifierFlagOption, 0, nullptr,
                                                    QString(), QString(), false, 0);
    // A group of one detail does not open.
    list->userEvent(plain, FWMLineEventToggle, single->summaryLine());
    list->userEvent(plain, FWMLineEventExpand, single->summaryLine());
    EXPECT_EQ(single->expansionLevel(), 0);

    struct Step {
        NS::Ref<NS::Event> event;
        int type;
        bool onMoreLine;
        int level;
    } steps[] = {
        {plain, FWMLineEventToggle, false, 1},    {plain, FWMLineEventToggle, false, 0},
        {option, FWMLineEventToggle, false, 2},   {option, FWMLineEventCollapse, false, 1},
        {plain, FWMLineEventExpand, false, 1},    {plain, FWMLineEventToggle, true, 2},
        {plain, FWMLineEventCollapse, false, 0},  {plain, FWMLineEventExpand, false, 1},
        {option, FWMLineEventToggle, false, 0},   {option, FWMLineEventExpand, false, 2},
    };
    for (const Step& s : steps) {
        FWMConnectionLine* line = s.onMoreLine ? g->moreItemsLine() : g->summaryLine();
        ASSERT_NE(line, nullptr);
        list->userEvent(s.event, s.type, line);
        settle();
        EXPECT_EQ(g->expansionLevel(), s.level);
        expectGaplessList();
    }
    // Fully expanded: one line per detail, in order.
    EXPECT_EQ(g->lineCount(), 8);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(view->lineAtIndex(g->lineIndexBase() + 1 + int32_t(i))->modelObject().get(), g->detailAtIndex(i));
    // Collapsing to partly expanded keeps the first four lines and turns the fifth into the "more…" line.
    FWMConnectionLine* fifth = g->detailLine(4);
    FWMConnectionLine* first = g->detailLine(0);
    g->setExpansionLevel(1);
    settle();
    EXPECT_EQ(g->smallExpansionLine(0), first);
    EXPECT_EQ(g->moreItemsLine(), fifth);
    EXPECT_EQ(g->lineCount(), 6);
    expectGaplessList();
}

TEST_F(ConnectionsList, ManyNewDetailsInOnePassEndSorted)
{
    list->setSortOption(FWMSortByTotalTraffic);
    connect(100, 1, 1);
    list->setDataModel(model);
    settle();
    auto* g = groupOf(QStringLiteral("/usr/bin/curl"));
    g->setExpansionLevel(2);
    settle();
    for (int added : {10, 11}) {
        SCOPED_TRACE(added);
        // Smallest first, so that neither order of arrival is the sorted order.
        for (int i = 0; i < added; ++i) {
            const QByteArray ip = "18." + QByteArray::number(added) + ".0." + QByteArray::number(i + 1);
            Report::tcp(100 + added * 20 + i, 100, ip.constData())
                .traffic(FWMTrafficFinalTotals, uint64_t(50 + 100 * i), 0)
                .send(*source);
        }
        settle();
        ASSERT_EQ(g->detailCount(), size_t(1 + (added == 11 ? 21 : 10)));
        for (size_t i = 1; i < g->detailCount(); ++i)
            EXPECT_GE(g->detailAtIndex(i - 1)->totalTrafficSummary(), g->detailAtIndex(i)->totalTrafficSummary()) << i;
        expectGaplessList();
    }
}

TEST_F(ConnectionsList, ChangesOfAPassAreAppliedInOneTransaction)
{
    connect(100, 3, 1);
    connect(200, 3, 10);
    list->setDataModel(model);
    settle();
    int notifications = 0;
    NS::NotificationCenter::defaultCenter().addObserver(this, FWMConnectionsViewDidChangeLineCountNotification, view.get(),
                                                        [&](const NS::Notification&) { ++notifications; });
    groupOf(QStringLiteral("/usr/bin/curl"))->setExpansionLevel(2);
    groupOf(QStringLiteral("/usr/bin/wget"))->setExpansionLevel(2);
    for (int i = 0; i < 5; ++i)
        Report::tcp(40 + i, 100, ("19.0.0." + QByteArray::number(i + 1)).constData()).connected(true).send(*source);
    settle();
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(view->lineCount(), 2 + 8 + 3);
    expectGaplessList();
    NS::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(ConnectionsList, FlatListHoldsEveryPeerInOneGroupAndSwitchesWithoutAnimation)
{
    connect(100, 2, 1);
    connect(200, 3, 10);
    list->setDataModel(model);
    settle();
    list->setUseFlatList(true);
    ASSERT_EQ(list->summaryControllers().size(), 1u);
    EXPECT_EQ(list->summaryControllers()[0]->modelObject(), nullptr);
    EXPECT_EQ(list->summaryControllers()[0]->lineIndexBase(), 0);
    EXPECT_EQ(view->lineCount(), 5);
    for (int i = 0; i < 5; ++i) {
        auto* layer = view->lineAtIndex(i)->connectionLineLayer();
        ASSERT_NE(layer, nullptr);
        EXPECT_FALSE(layer->animationForKey(QStringLiteral("position"))) << i;
        EXPECT_EQ(layer->summaryItemsCount(), -1);
    }
    list->setUseFlatList(true); // the same value does nothing
    list->setUseFlatList(false);
    EXPECT_EQ(list->summaryControllers().size(), 2u);
    EXPECT_EQ(view->lineCount(), 2);
    expectGaplessList();
}

TEST_F(ConnectionsList, SummaryBarsRescaleOnlyOutsideTheBand)
{
    list->setDataModel(model);
    struct Step {
        int64_t max;
        float fullScale;
    } steps[] = {
        {1000, 1200}, // from nothing: 1.2 x
        {1100, 1200}, // 1100 <= 0.95 x 1200
        {1150, 1380}, // above 0.95 x 1200
        {1105, 1380}, // 1380 <= 1.25 x 1105
        {1100, 1320}, // 1380 > 1.25 x 1100
        {0, 0},
    };
    for (const Step& s : steps) {
        list->setMaxSummaryTotalAmount(s.max);
        EXPECT_FLOAT_EQ(list->summaryFullScaleAmount(), s.fullScale) << s.max;
    }
}

TEST_F(ConnectionsList, RemovingTheLargestGroupFindsTheMaximumAgain)
{
    connect(100, 1, 1); // 1000 + 10 bytes
    Report::tcp(10, 200, "17.9.9.9").traffic(FWMTrafficFinalTotals, 5000, 0).send(*source);
    list->setDataModel(model);
    settle();
    EXPECT_EQ(list->maxSummaryTotalAmount(), 5000);
    EXPECT_FLOAT_EQ(list->summaryFullScaleAmount(), 6000);
    for (const auto& g : list->summaryControllers())
        EXPECT_FLOAT_EQ(g->summaryFullScaleAmount(), 6000);
    auto wget = groupOf(QStringLiteral("/usr/bin/wget"))->modelObject();
    for (const auto& d : std::vector<NS::Ref<FWMConnection>>(wget->details()))
        for (const auto& l : std::vector<NS::Ref<FWMConnection>>(std::dynamic_pointer_cast<FWMSummaryConnection>(d)->details()))
            model->logicalConnections()->removeConnection(l.get());
    settle();
    EXPECT_EQ(list->summaryControllers().size(), 1u);
    EXPECT_EQ(list->maxSummaryTotalAmount(), 1010);
    EXPECT_FLOAT_EQ(list->summaryFullScaleAmount(), 1212);
}

TEST_F(ConnectionsList, SelectionBecomesOneSummary)
{
    connect(100, 2, 1);
    connect(200, 1, 10);
    list->setDataModel(model);
    settle();
    EXPECT_EQ(list->selection().get(), model->totalSummaryConnections()->connections()[0].get());
    auto* curl = groupOf(QStringLiteral("/usr/bin/curl"));
    auto* wget = groupOf(QStringLiteral("/usr/bin/wget"));
    // The traffic graph and the inspector follow it as a selection source, under the key "selection".
    FWMConnectionsSelectionSource* source = list.get();
    auto counter = NS::make<SelectionCounter>();
    list->addObserver(counter.get(), QStringLiteral("selection"));
    view->performSelectionWithLine(curl->summaryLine(), 0);
    EXPECT_EQ(source->selection(), curl->modelObject());
    EXPECT_EQ(counter->changes, 1);
    list->removeObserver(counter.get(), QStringLiteral("selection"));
    // Two applications: a new summary of both, without a process group.
    view->performSelectionWithLine(wget->summaryLine(), 2);
    ASSERT_NE(list->selection(), nullptr);
    EXPECT_EQ(list->selection()->details().size(), 2u);
    EXPECT_EQ(list->selection()->processGroup(), nullptr);
    // Two detail lines of one application: a summary with its process group.
    curl->setExpansionLevel(2);
    settle();
    view->changeSelection(FWMConnectionsView::Replace,
                          {std::static_pointer_cast<FWMConnectionLine>(curl->detailLine(0)->self()),
                           std::static_pointer_cast<FWMConnectionLine>(curl->detailLine(1)->self())});
    EXPECT_EQ(list->selection()->details().size(), 2u);
    EXPECT_EQ(list->selection()->processGroup(), curl->modelObject()->processGroup());
    view->deselectAll();
    EXPECT_EQ(list->selection().get(), model->totalSummaryConnections()->connections()[0].get());
}

TEST_F(ConnectionsList, RejectedApplicationsComeBackWithActivity)
{
    connect(100, 1, 1);
    connect(200, 1, 10);
    list->setDataModel(model);
    settle();
    auto filter = NS::make<FWMPredicate>();
    filter->addSearchString(QStringLiteral("curl"), 0);
    list->setFilter(filter);
    settle();
    ASSERT_EQ(list->summaryControllers().size(), 1u);
    EXPECT_EQ(list->suppressedSummaryCount(), 1u);
    EXPECT_EQ(view->lineCount(), 1);
    // A nil filter with no focus range shows everything again.
    list->setFilter(nullptr);
    settle();
    EXPECT_EQ(list->summaryControllers().size(), 2u);
    EXPECT_EQ(list->suppressedSummaryCount(), 0u);
    EXPECT_EQ(list->filter(), nullptr);
    // A focus range alone makes a filter.
    list->setFocusTimeRange(NS::Range{10, 30}); // as the traffic graph gives it
    settle();
    ASSERT_NE(list->filter(), nullptr);
    EXPECT_EQ(list->filter()->focusTimeRange().length, 30u);
}

TEST_F(ConnectionsList, CreateRuleOpensTheConfigurationAppWithAnAuthenticatedCommand)
{
    static const QByteArray secret("0123456789abcdef0123456789abcdef");
    FWSetCommandArgumentSecret(secret.constData(), size_t(secret.size()));
    auto launcher = std::make_shared<RecordingLauncher>();
    FWALauncher::setShared(launcher);
    FWUserDefaults::sharedInstance()->setBool(true, FWAllowRuleAndProfileEditing);
    Report::tcp(1, 100, "17.1.2.3").connected(true).traffic(FWMTrafficFinalTotals, 10, 10).send(*source);
    list->setDataModel(model);
    settle();
    auto* g = groupOf(QStringLiteral("/usr/bin/curl"));
    auto menu = list->userEvent(nullptr, FWMLineEventContextMenu, g->summaryLine());
    ASSERT_TRUE(menu);
    NS::Ref<NS::MenuItem> create;
    QStringList titles;
    for (const auto& item : menu->itemArray()) {
        titles.append(item->title());
        if (item->action() == QLatin1String("_createRule:"))
            create = item;
    }
    ASSERT_TRUE(create) << titles.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(titles.contains(QStringLiteral("Delete from List")));
    auto handler = NS::asActionTarget(create->target())->actionHandler(create->action());
    ASSERT_TRUE(handler);
    handler(create);
    ASSERT_EQ(launcher->launches.size(), 1u);
    const QString url = launcher->launches[0].value(0);
    ASSERT_TRUE(url.startsWith(FWConfigurationURLScheme + QStringLiteral("rpc?arg="))) << url.toStdString();
    const QString argument = QUrlQuery(url.mid(FWConfigurationURLScheme.size() + 4))
                                 .queryItemValue(QStringLiteral("arg"), QUrl::FullyDecoded);
    const QVariantMap command = FWDecodeCommandArgument(argument, 10).toMap();
    EXPECT_EQ(command.value(QStringLiteral("Command")).toString(), QStringLiteral("CreateRule"));
    EXPECT_EQ(command.value(QStringLiteral("processPath")).toString(), QStringLiteral("/usr/bin/curl"));
    EXPECT_EQ(command.value(QStringLiteral("destination")).toString(), QStringLiteral("17.1.2.3"));
    EXPECT_EQ(command.value(QStringLiteral("ruleAction")).toLongLong(), 1); // proposes the opposite of what it met
    EXPECT_EQ(command.value(QStringLiteral("processOwner")).toLongLong(), 1);
    EXPECT_EQ(command.value(QStringLiteral("ruleDirection")).toLongLong(), 0);
    // Without rule editing there is no such item.
    FWUserDefaults::sharedInstance()->setBool(false, FWAllowRuleAndProfileEditing);
    menu = list->userEvent(nullptr, FWMLineEventContextMenu, g->summaryLine());
    for (const auto& item : menu->itemArray())
        EXPECT_NE(item->action(), QStringLiteral("_createRule:"));
}

TEST_F(ConnectionsList, CopyPutsTheSelectedLinesTextOnTheClipboard)
{
    connect(100, 2, 1);
    list->setDataModel(model);
    settle();
    auto* g = groupOf(QStringLiteral("/usr/bin/curl"));
    g->setExpansionLevel(2);
    settle();
    view->changeSelection(FWMConnectionsView::Replace,
                          {std::static_pointer_cast<FWMConnectionLine>(g->detailLine(0)->self()),
                           std::static_pointer_cast<FWMConnectionLine>(g->detailLine(1)->self())});
    view->copy();
    const QString text = NS::Pasteboard::generalPasteboard()->stringForType(NS::PasteboardTypeString);
    // The application's header once, then one line per connection.
    EXPECT_EQ(text.count(QStringLiteral("Total: ")), 1) << text.toStdString();
    EXPECT_EQ(text, QStringLiteral("curl\ncurl\nTotal: 10 B sent, 2 kB received\n"
                                   "\tOutgoing to 17.1.100.1, Port https (443), Protocol TCP (6), 10 B sent, 2 kB received\n"
                                   "\tOutgoing to 17.1.100.2, Port https (443), Protocol TCP (6), 10 B sent, 1 kB received"));
    // Nothing selected: nothing copied (a beep).
    NS::Pasteboard::generalPasteboard()->clearContents();
    view->deselectAll();
    view->copy();
    EXPECT_TRUE(NS::Pasteboard::generalPasteboard()->stringForType(NS::PasteboardTypeString).isNull());
}

TEST_F(ConnectionsList, DeleteRemovesTheSelectedConnectionsAndSelectsTheNextLine)
{
    connect(100, 1, 1);
    connect(200, 1, 10);
    connect(300, 1, 20);
    list->setDataModel(model);
    settle();
    FWMConnectionLine* first = view->lineAtIndex(0);
    FWMConnectionLine* second = view->lineAtIndex(1);
    view->performSelectionWithLine(first, 0);
    view->deleteSelection();
    settle();
    EXPECT_EQ(list->summaryControllers().size(), 2u);
    EXPECT_EQ(view->lineCount(), 2);
    EXPECT_TRUE(view->isSelected(second));
    expectGaplessList();
}

TEST_F(ConnectionsList, AgedOutApplicationsAreWatchedAndComeBackWithActivity)
{
    connect(100, 1, 1);
    advance(120);
    connect(200, 1, 10);
    list->setDataModel(model);
    settle();
    auto filter = NS::make<FWMPredicate>();
    filter->setMaxAge(60);
    list->setFilter(filter);
    settle();
    ASSERT_EQ(list->summaryControllers().size(), 1u);
    EXPECT_EQ(list->suppressedSummaryCount(), 1u);
    EXPECT_EQ(groupOf(QStringLiteral("/usr/bin/curl")), nullptr);
    // New activity of the hidden application (a connect) offers it again, and now it passes.
    Report::tcp(50, 100, "17.1.100.9").connected(true).send(*source);
    settle();
    EXPECT_EQ(list->summaryControllers().size(), 2u);
    EXPECT_EQ(list->suppressedSummaryCount(), 0u);
    ASSERT_NE(groupOf(QStringLiteral("/usr/bin/curl")), nullptr);
    expectGaplessList();
    // Once it has been quiet for longer than the maximum age, the clock hides it again.
    advance(61);
    settle();
    EXPECT_EQ(groupOf(QStringLiteral("/usr/bin/curl")), nullptr);
    EXPECT_EQ(groupOf(QStringLiteral("/usr/bin/wget")), nullptr);
    EXPECT_EQ(list->suppressedSummaryCount(), 2u);
}

TEST_F(ConnectionsList, CollapsedLineOfAnotherUsersGroupShowsTheUserWhenPrivacyIsRespected)
{
    FWMDataModel::setUserLookup([](uint32_t uid) -> std::optional<std::pair<QString, QString>> {
        if (uid == 1002)
            return std::make_pair(QStringLiteral("Other Person"), QStringLiteral("other"));
        return std::nullopt;
    });
    addProcess(500, QStringLiteral("/usr/bin/backup"), 1002);
    connect(500, 3, 1);
    model->setParameter(true, QStringLiteral("RespectOtherUsersPrivacy"));
    list->setDataModel(model);
    settle();
    auto* g = groupOf(QStringLiteral("/usr/bin/backup"));
    ASSERT_NE(g, nullptr);
    auto* layer = g->summaryLine()->connectionLineLayer();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->peerName(), QStringLiteral("other"));
    EXPECT_EQ(layer->summaryItemsCount(), 0);
    EXPECT_FALSE(layer->peerCanHighlight());
    EXPECT_TRUE(layer->showUserIcon());
    // No host-name menu and no capture of another user's traffic.
    EXPECT_FALSE(list->userEvent(nullptr, FWMLineEventPeerNamesMenu, g->summaryLine()));
    auto menu = list->userEvent(nullptr, FWMLineEventContextMenu, g->summaryLine());
    ASSERT_TRUE(menu);
    for (const auto& item : menu->itemArray())
        EXPECT_NE(item->action(), QStringLiteral("_captureTraffic:"));
    // Without privacy the peer and the count of further peers show, with the user icon.
    model->setParameter(false, QStringLiteral("RespectOtherUsersPrivacy"));
    list->forceUpdateOfAllLines();
    EXPECT_EQ(layer->peerName(), g->detailAtIndex(0)->displayedPeerName());
    EXPECT_EQ(layer->summaryItemsCount(), 2);
    EXPECT_TRUE(layer->showUserIcon());
    FWMDataModel::setUserLookup(nullptr);
}

TEST_F(ConnectionsList, RulesOfALineAreOfferedInTheContextMenu)
{
    // Two peers decided by rule 7, one by rule 9.
    const struct {
        int socket;
        const char* ip;
        uint64_t rule;
    } sockets[] = {{1, "17.1.1.1", 7}, {2, "17.1.1.2", 7}, {3, "17.1.1.3", 9}};
    for (const auto& k : sockets) {
        Report r = Report::tcp(k.socket, 100, k.ip).connected(true);
        r.update.ruleBaseIdentifier = k.rule;
        r.update.ruleVersion = 1;
        r.send(*source);
    }
    Report::tcp(20, 200, "17.2.2.2").connected(true).send(*source); // no rule
    list->setDataModel(model);
    settle();
    const auto titles = [&](FWMConnectionLine* line) {
        QStringList t;
        if (auto menu = list->userEvent(nullptr, FWMLineEventContextMenu, line))
            for (const auto& item : menu->itemArray())
                t.append(item->title());
        return t;
    };
    auto* curl = groupOf(QStringLiteral("/usr/bin/curl"));
    curl->setExpansionLevel(2);
    settle();
    // The application's line (expanded) stands for all its peers: two rules.
    EXPECT_TRUE(titles(curl->summaryLine()).contains(QStringLiteral("Show Corresponding Rules")));
    EXPECT_TRUE(titles(curl->detailLine(0)).contains(QStringLiteral("Show Corresponding Rule")));
    const QStringList none = titles(groupOf(QStringLiteral("/usr/bin/wget"))->summaryLine());
    EXPECT_FALSE(none.contains(QStringLiteral("Show Corresponding Rule")));
    EXPECT_FALSE(none.contains(QStringLiteral("Show Corresponding Rules")));
    EXPECT_TRUE(none.contains(QStringLiteral("Capture Traffic of “wget”…"))) << none.join(QLatin1Char('|')).toStdString();
}

TEST_F(ConnectionsList, ClicksOnALineToggleItsGroupAndRightClicksSelectItAlone)
{
    connect(100, 3, 1);
    connect(200, 1, 10);
    list->setDataModel(model);
    settle();
    auto* g = groupOf(QStringLiteral("/usr/bin/curl"));
    FWMConnectionLine* line = g->summaryLine();
    auto* layer = line->connectionLineLayer();
    ASSERT_NE(layer, nullptr);
    // The summary zone of the collapsed head line ("2 more") opens the group.
    const auto& zones = layer->zones();
    ASSERT_GT(zones.summaryBoundsRect.width(), 0);
    const double y = 400 - 20 * line->lineIndex() - 10;
    const NS::Point inSummary{zones.summaryBoundsRect.x() + zones.summaryBoundsRect.width() / 2, y};
    auto down = NS::Event::mouseEventWithType(NS::EventType::LeftMouseDown, inSummary, 0, 0, nullptr);
    auto up = NS::Event::mouseEventWithType(NS::EventType::LeftMouseUp, inSummary, 0, 0, nullptr);
    view->setNextEventSource([up] { return up; });
    view->mouseDown(down);
    settle();
    EXPECT_EQ(g->expansionLevel(), 1);
    EXPECT_TRUE(view->isSelected(g->summaryLine()));
    // A right click elsewhere selects that line alone; on empty space there is no menu.
    FWMConnectionLine* other = view->lineAtIndex(view->lineCount() - 1);
    const NS::Point onOther{20, 400 - 20.0 * other->lineIndex() - 10};
    auto right = NS::Event::mouseEventWithType(NS::EventType::RightMouseDown, onOther, 0, 0, nullptr);
    EXPECT_TRUE(view->menuForEvent(right));
    EXPECT_EQ(view->selectionCount(), 1u);
    EXPECT_TRUE(view->isSelected(other));
    auto empty = NS::Event::mouseEventWithType(NS::EventType::RightMouseDown, NS::Point{20, 10}, 0, 0, nullptr);
    EXPECT_FALSE(view->menuForEvent(empty));
    // Shift-click without an anchor selects from the first line.
    view->deselectAll();
    auto shift = NS::Event::mouseEventWithType(NS::EventType::LeftMouseDown, onOther, NS::EventModifierFlagShift, 0, nullptr);
    view->mouseDown(shift);
    EXPECT_EQ(view->selectionCount(), size_t(view->lineCount()));
}

TEST_F(ConnectionsList, HoveringHighlightsTheZoneUnderTheMouse)
{
    connect(100, 3, 1);
    list->setDataModel(model);
    settle();
    FWMConnectionLine* line = groupOf(QStringLiteral("/usr/bin/curl"))->summaryLine();
    auto* layer = line->connectionLineLayer();
    const auto& zones = layer->zones();
    const NS::Point inSummary{zones.summaryBoundsRect.x() + 2, 400 - 20.0 * line->lineIndex() - 10};
    view->mouseMoved(NS::Event::mouseEventWithType(NS::EventType::MouseMoved, inSummary, 0, 0, nullptr));
    EXPECT_EQ(view->mouseOverLine(), line);
    EXPECT_EQ(view->mouseOverZone(), 2);
    EXPECT_TRUE(layer->summaryIsHighlighted());
    view->mouseExited(NS::Event::mouseEventWithType(NS::EventType::MouseExited, inSummary, 0, 0, nullptr));
    EXPECT_EQ(view->mouseOverLine(), nullptr);
    EXPECT_FALSE(layer->summaryIsHighlighted());
}

TEST_F(ConnectionsList, HostNamesMenuListsThePeersNamesAndChoosesOne)
{
    daemonNames.insert("17.1.2.3", {"www.example.net", "mail.example.com"});
    daemonNames.insert("17.1.2.4", {"only.example.com"});
    Report::tcp(1, 100, "17.1.2.3").connected(true).traffic(FWMTrafficFinalTotals, 100, 0).send(*source);
    Report::tcp(2, 100, "17.1.2.4").connected(true).send(*source);
    list->setDataModel(model);
    settle();
    auto* g = groupOf(QStringLiteral("/usr/bin/curl"));
    g->setExpansionLevel(2);
    settle();
    FWMConnectionLine* two = nullptr;
    FWMConnectionLine* one = nullptr;
    for (size_t i = 0; i < g->detailCount(); ++i)
        (g->detailAtIndex(i)->addressGroup()->allDNSNames().size() > 1 ? two : one) = g->detailLine(i);
    ASSERT_TRUE(two && one);
    EXPECT_FALSE(list->userEvent(nullptr, FWMLineEventPeerNamesMenu, one));
    auto menu = list->userEvent(nullptr, FWMLineEventPeerNamesMenu, two);
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->numberOfItems(), 4);
    const auto& items = menu->itemArray();
    EXPECT_EQ(items[0]->title(), QStringLiteral("Hostnames with same IP address:"));
    // Ordered from the last label: .com before .net.
    EXPECT_EQ(items[2]->title(), QStringLiteral("mail.example.com"));
    EXPECT_EQ(items[3]->title(), QStringLiteral("www.example.net"));
    const QString current = two->modelObject()->peerName()->decoratedName();
    const size_t on = items[2]->state() == NS::ControlStateValueOn ? 2 : 3;
    EXPECT_EQ(items[on]->title(), current);
    EXPECT_NE(items[5 - on]->state(), NS::ControlStateValueOn);
    // Choosing the other name makes it the peer's name and refreshes the line.
    const auto& other = items[5 - on];
    NS::asActionTarget(other->target())->actionHandler(other->action())(other);
    EXPECT_EQ(two->modelObject()->peerName()->decoratedName(), other->title());
    EXPECT_EQ(two->connectionLineLayer()->peerName(), other->title());
}


// A wheel over the list scrolls its clip view; the lines that come near the visible part get layers filled at
// the bars' current scale, the others lose theirs, and nothing rescales.
TEST_F(ConnectionsList, ScrollingMovesWhichLinesHaveLayersAndKeepsTheBarScale)
{
    // 10 lines visible; 30 applications of one connection each.
    view = NS::make<FWMConnectionsView>(NS::makeRect(0, 0, 400, 200));
    list = NS::make<FWMConnectionsViewController>();
    list->setView(view);
    for (int i = 0; i < 30; ++i) {
        const int pid = 1000 + i;
        addProcess(pid, QStringLiteral("/usr/bin/app%1").arg(i));
        const QByteArray ip = "17.3.1." + QByteArray::number(i + 1);
        Report::tcp(500 + i, pid, ip.constData()).traffic(FWMTrafficFinalTotals, uint64_t(1000 * (i + 1)), 0).send(*source);
    }
    list->setDataModel(model);
    settle();
    ASSERT_EQ(view->lineCount(), 30);
    ASSERT_TRUE(view->scrollerIsShown());
    const float fullScale = list->summaryFullScaleAmount();
    EXPECT_FLOAT_EQ(fullScale, 1.2f * 30000);
    // The document is as high as the lines, less a point; the scroll view leaves the bottom point free.
    EXPECT_DOUBLE_EQ(view->documentView()->frame().size.height, 599);
    EXPECT_DOUBLE_EQ(view->scrollView()->frame().size.height, 199);
    EXPECT_DOUBLE_EQ(view->listLayer()->bounds().width(), 400 - FWMConnectionsView::kScrollerWidth);

    const auto expectLayersFollowTheActiveRange = [&](double offset) {
        SCOPED_TRACE(offset);
        const auto visible = view->visibleIndexRange();
        EXPECT_EQ(visible.location, int32_t(offset / 20));
        const auto active = view->activeIndexRange();
        EXPECT_EQ(active.location, visible.location - std::min(visible.location, visible.length));
        EXPECT_LE(view->listLayer()->sublayers().size(), size_t(3 * visible.length));
        for (int32_t i = 0; i < view->lineCount(); ++i) {
            FWMConnectionLine* line = view->lineAtIndex(i);
            ASSERT_EQ(line->connectionLineLayer() != nullptr, active.contains(i)) << i;
            if (!line->connectionLineLayer())
                continue;
            const float expected = float(line->modelObject()->totalTraffic().bytes[0]) / fullScale;
            EXPECT_NEAR(line->connectionLineLayer()->normalizedTotalAmounts()[0], expected, 0.006) << i;
        }
        EXPECT_FLOAT_EQ(list->summaryFullScaleAmount(), fullScale);
        for (const auto& g : list->summaryControllers())
            EXPECT_FLOAT_EQ(g->summaryFullScaleAmount(), fullScale);
    };
    expectLayersFollowTheActiveRange(0);
    // Wheel steps of 3 lines down over the document view go up the responder chain to the scroll view.
    double expectedOffset = 0;
    for (int step = 0; step < 8; ++step) {
        auto wheel = NS::Event::scrollWheelEvent(NS::Point{50, 100}, 0, 0, nullptr, 0, -60, true);
        view->documentView()->scrollWheel(wheel);
        expectedOffset = std::min(expectedOffset + 60, 400.0); // 599 - 199: the last line at the bottom
        EXPECT_DOUBLE_EQ(view->scrollOffset(), expectedOffset);
        EXPECT_EQ(view->listLayer()->bounds(), QRectF(0, -(expectedOffset + 200), 389, 200));
        expectLayersFollowTheActiveRange(expectedOffset);
    }
    EXPECT_DOUBLE_EQ(view->scrollView()->verticalScroller()->doubleValue(), 1.0);
    // Back to a line near the top through the line's own scrolling.
    view->selectLineWithIndex(2, 0);
    EXPECT_DOUBLE_EQ(view->scrollOffset(), 40);
    expectLayersFollowTheActiveRange(40);
    // Fewer lines than fit: the clip view goes back to the top and the scroller hides.
    for (const auto& c : std::vector<NS::Ref<FWMConnection>>(model->logicalConnections()->connections()))
        if (c->totalTraffic().bytes[0] > 5000)
            model->logicalConnections()->removeConnection(c.get());
    settle();
    EXPECT_EQ(view->lineCount(), 5);
    EXPECT_DOUBLE_EQ(view->scrollOffset(), 0);
    EXPECT_FALSE(view->scrollerIsShown());
    EXPECT_DOUBLE_EQ(view->listLayer()->bounds().width(), 400);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_NE(view->lineAtIndex(i)->connectionLineLayer(), nullptr) << i;
}

// Fixture applications on disk: a bundle with its own icon, a bundle without one, a plain program, and a
// bundle that is gone.
class ApplicationIcons : public ConnectionsList {
protected:
    void SetUp() override
    {
        ConnectionsList::SetUp();
        ASSERT_TRUE(dir.isValid());
        withIcon = makeBundle(QStringLiteral("Painter"), QStringLiteral("Painter"), Qt::red);
        withoutIcon = makeBundle(QStringLiteral("Plain"), QString(), QColor());
        program = dir.path() + QStringLiteral("/bin/tool");
        QDir().mkpath(dir.path() + QStringLiteral("/bin"));
        writeExecutable(program);
        gone = dir.path() + QStringLiteral("/Gone.app/Contents/MacOS/Gone");
        for (auto [pid, path] : {std::pair{11, withIcon}, {12, withoutIcon}, {13, program}, {14, gone}}) {
            addProcess(pid, path);
            Report::tcp(pid, pid, ("17.4.0." + QByteArray::number(pid)).constData())
                .traffic(FWMTrafficFinalTotals, uint64_t(1000 * pid), 0)
                .send(*source);
        }
        // The painter has a second peer, so that its group has detail lines.
        Report::tcp(21, 11, "17.4.1.1").traffic(FWMTrafficFinalTotals, 500, 0).send(*source);
        list->setDataModel(model);
        settle();
    }
    static void writeExecutable(const QString& path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Answers the bundle's executable.
    QString makeBundle(const QString& name, const QString& iconName, const QColor& color)
    {
        const QString contents = dir.path() + u'/' + name + QStringLiteral(".app/Contents");
        QDir().mkpath(contents + QStringLiteral("/MacOS"));
        QDir().mkpath(contents + QStringLiteral("/Resources"));
        QString plist = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                       "<key>CFBundleExecutable</key><string>%1</string>"
                                       "<key>CFBundlePackageType</key><string>APPL</string>")
                            .arg(name);
        if (!iconName.isEmpty()) {
            plist += QStringLiteral("<key>CFBundleIconFile</key><string>%1</string>").arg(iconName);
            QImage pixels(32, 32, QImage::Format_ARGB32);
            pixels.fill(color);
            pixels.save(contents + QStringLiteral("/Resources/") + iconName + QStringLiteral(".png"), "PNG");
        }
        plist += QStringLiteral("</dict></plist>\n");
        QFile info(contents + QStringLiteral("/Info.plist"));
        EXPECT_TRUE(info.open(QIODevice::WriteOnly));
        info.write(plist.toUtf8());
        info.close();
        const QString executable = contents + QStringLiteral("/MacOS/") + name;
        writeExecutable(executable);
        return executable;
    }
    FWMConnectionLineLayer* headLineOf(const QString& path) const
    {
        auto* g = groupOf(path);
        return g && g->summaryLine() ? g->summaryLine()->connectionLineLayer() : nullptr;
    }
    static QColor centreOf(const NS::Ref<NS::Image>& image)
    {
        const QImage pixels = image->renderedImage(1);
        return pixels.pixelColor(pixels.width() / 2, pixels.height() / 2);
    }

    QTemporaryDir dir;
    QString withIcon, withoutIcon, program, gone;
};

TEST_F(ApplicationIcons, HeadLinesShowTheIconOfTheApplicationsBundleElseTheCommandIcon)
{
    const QImage command = QVImageScaledToSize(*FWMUnixCommandIcon(), NS::Size{16, 16})->renderedImage(1);
    const auto folder = NS::Workspace::sharedWorkspace()->iconForFile(dir.path() + QStringLiteral("/Plain.app"));
    struct Case {
        QString path;
        const char* what;
    } cases[] = {{withIcon, "bundle icon"}, {withoutIcon, "system icon"}, {program, "command"}, {gone, "command"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        FWMConnectionLineLayer* layer = headLineOf(c.path);
        ASSERT_NE(layer, nullptr);
        const auto& icon = layer->appIcon();
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->size(), (NS::Size{16, 16}));
        // Made once per group.
        EXPECT_EQ(icon, groupOf(c.path)->modelObject()->processGroup()->icon16x16());
        const std::string what = c.what;
        if (what == "bundle icon")
            EXPECT_EQ(centreOf(icon), QColor(Qt::red));
        else if (what == "command")
            EXPECT_EQ(icon->renderedImage(1), command);
        else
            EXPECT_EQ(icon->renderedImage(1), QVImageScaledToSize(*folder, NS::Size{16, 16})->renderedImage(1));
    }
    // Detail lines show no icon; flat-list lines show their application's.
    auto* g = groupOf(withIcon);
    g->userEvent(nullptr, FWMLineEventExpand, g->summaryLine());
    settle();
    ASSERT_GT(g->lineCount(), 1);
    FWMConnectionLine* detail = view->lineAtIndex(g->lineIndexBase() + 1);
    ASSERT_NE(detail->connectionLineLayer(), nullptr);
    EXPECT_EQ(detail->connectionLineLayer()->appIcon(), nullptr);
    list->setUseFlatList(true);
    settle();
    int red = 0;
    for (int32_t i = 0; i < view->lineCount(); ++i) {
        auto* layer = view->lineAtIndex(i)->connectionLineLayer();
        ASSERT_NE(layer, nullptr);
        ASSERT_NE(layer->appIcon(), nullptr) << i;
        red += centreOf(layer->appIcon()) == QColor(Qt::red);
    }
    EXPECT_EQ(red, 2);
}

TEST_F(ApplicationIcons, TheIconIsDrawnCentredInItsZone)
{
    FWMConnectionLineLayer* layer = headLineOf(withIcon);
    ASSERT_NE(layer, nullptr);
    const QRectF frame(0, 0, 300, 21);
    layer->setBounds(frame);
    layer->setPosition(QPointF(0, 21));
    QImage image(300, 21, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        painter.translate(0, 21); // y up, as the list draws
        painter.scale(1, -1);
        layer->renderInContext(painter);
    }
    // The icon zone is 20 points wide from x 3 and as high as the layer (21): the 16-point icon covers x 5
    // to 20 and y 3 to 18 (y up, 2.5 rounded).
    const auto at = [&](int x, int y) { return image.pixelColor(x, 21 - y - 1); };
    EXPECT_EQ(at(5, 3), QColor(Qt::red));
    EXPECT_EQ(at(20, 18), QColor(Qt::red));
    EXPECT_NE(at(4, 10), QColor(Qt::red));
    EXPECT_NE(at(21, 10), QColor(Qt::red));
    EXPECT_NE(at(12, 2), QColor(Qt::red));
    EXPECT_TRUE(fwtest::matchesReferenceImage(image, QStringLiteral("connection-line-app-icon"), 24, 0.02));
}

} // namespace
