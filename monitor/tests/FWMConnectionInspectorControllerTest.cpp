// The connection inspector's panel over a live model fed with kernel reports: renders for one, three and
// five processes compared with reference images, the selection binding while visible, the Command-digit
// keys, stored section states, the panel growing with its top edge fixed (and kept on a single screen),
// one relayout for a burst of model changes, the refresh timer only while visible, and token clicks
// reaching the monitor window's search.

#include "FWMConnectionInspectorController.h"
#include "FWMConnectionInspectorContent.h"
#include "FWMConnectionsSelectionSource.h"
#include "FWMProcessGroup.h"
#include "FWMExecutable.h"
#include "FWMSummaryConnection.h"

#include "QVRolloverToken.h"

#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Screen.h"
#include "appkit/TextStorage.h"
#include "testsupport/IdleDrawing.h"
#include "testsupport/ReferenceImage.h"

#include "MonitorTestSupport.h"

using namespace montest;

namespace {

class FakeList : public NS::Object, public FWMConnectionsSelectionSource {
    NS_OBJECT(FakeList, NS::Object)
public:
    NS::Ref<FWMSummaryConnection> selection() const override { return m_selection; }
    NS::Ref<FWMDataModel> dataModel() const override { return nullptr; }
    void setFocusTimeRange(NS::Range) override {}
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

private:
    NS::Ref<FWMSummaryConnection> m_selection;
};

class FakeHost : public FWMInspectorHost {
public:
    NS::Ref<NS::Window> window() override { return monitorWindow; }
    void appendSearchFieldTokenWithValue(const QString& value) override { tokens << value; }
    void searchFieldAction(const NS::ObjectRef&) override { ++searches; }
    NS::Ref<NS::Window> monitorWindow;
    QStringList tokens;
    int searches = 0;
};

} // namespace
NS_DEFINE_CLASS(FakeList, 0)

namespace {

const NS::Rect kInspectorScreen = NS::makeRect(0, 0, 1440, 900);

class Inspector : public MonitorFixture {
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        NS::Application::sharedApplication();
        NS::Screen::setScreensForTesting({NS::make<NS::Screen>(kInspectorScreen, NS::makeRect(0, 40, 1440, 838), 1.0, 1)});
        addProcess(100, "/Applications/Mail.app/Contents/MacOS/Mail");
        addProcess(200, "/usr/bin/wget");
        addProcess(300, "/usr/bin/curl");
        addProcess(400, "/usr/bin/ssh");
        addProcess(500, "/usr/bin/git");
        model = FWMDataModel::liveDataModel();
        list = NS::make<FakeList>();
        inspector = FWMConnectionInspectorController::create();
        inspector->setConnectionViewController(list);
        inspector->setMainWindowController(&host);
        inspector->content()->setReverseLookup([](const NS::Ref<FWMDNSAddress>&) {});
        inspector->setSectionStates(std::nullopt);
    }
    void TearDown() override
    {
        inspector->close();
        inspector.reset();
        list.reset();
        model.reset();
        NS::Screen::setScreensForTesting({});
        MonitorFixture::TearDown();
    }
    NS::Ref<FWMSummaryConnection> appSummary(int32_t pid) const
    {
        for (const auto& c : model->appSummaryConnections()->connections())
            if (c->processGroup() && c->processGroup()->executable()->path() == processes.at(pid).path)
                return std::dynamic_pointer_cast<FWMSummaryConnection>(c);
        return nullptr;
    }
    // A summary of the first `count` processes, each with a connection to the same server.
    NS::Ref<FWMSummaryConnection> selectionOf(int count)
    {
        const int32_t pids[] = {100, 200, 300, 400, 500};
        for (int i = 0; i < 5; ++i)
            Report::tcp(i + 1, pids[i], "17.1.2.3", 443).connected(true).traffic(FWMTrafficRunningTotals, 2000 * (i + 1), 1000).send(*source);
        runPass();
        if (count == 1)
            return appSummary(100);
        auto s = NS::make<FWMSummaryConnection>();
        for (int i = 0; i < count; ++i)
            s->addDetail(appSummary(pids[i]));
        return s;
    }
    NS::Rect panelFrame() const { return inspector->panel()->frame(); }
    QString shownText(const QString& title) const
    {
        return inspector->section(title)->detailsTextView()->textStorage()->string();
    }
    bool sendKey(const QString& chars, uint64_t flags = 0x100000)
    {
        auto e = NS::Event::keyEventWithType(NS::EventType::KeyDown, NS::makePoint(0, 0), flags, 0, nullptr, chars, chars, false, 0);
        return inspector->processKeyDown(e);
    }

    NS::Ref<FWMDataModel> model;
    NS::Ref<FakeList> list;
    FakeHost host;
    NS::Ref<FWMConnectionInspectorController> inspector;
};

TEST_F(Inspector, RendersOfOneThreeAndFiveProcesses)
{
    for (int count : {1, 3, 5}) {
        SCOPED_TRACE(count);
        list->select(selectionOf(count));
        inspector->show(nullptr);
        EXPECT_EQ(inspector->displaySummary(), list->selection());
        const QImage image = inspector->panel()->renderImage();
        EXPECT_EQ(image.width(), 320);
        EXPECT_TRUE(fwtest::matchesReferenceImage(image, QStringLiteral("inspector-%1-process").arg(count), 24, 0.01));
        inspector->close();
    }
}

TEST_F(Inspector, TheBindingFollowsTheSelectionOnlyWhileVisible)
{
    auto one = selectionOf(1);
    list->select(one);
    EXPECT_NE(inspector->displaySummary(), one) << "not bound while hidden";
    inspector->show(nullptr);
    EXPECT_EQ(inspector->displaySummary(), one);
    EXPECT_TRUE(shownText(FWMConnectionInspectorContent::ProcessSection).contains("Where:"));
    auto three = selectionOf(3);
    list->select(three);
    EXPECT_EQ(inspector->displaySummary(), three);

    inspector->close();
    EXPECT_FALSE(inspector->isVisible());
    EXPECT_NE(inspector->displaySummary(), three) << "an empty summary once closed";
    list->select(one);
    EXPECT_NE(inspector->displaySummary(), one) << "the binding is gone";
    EXPECT_FALSE(shownText(FWMConnectionInspectorContent::ServerSection).contains("17.1.2.3"))
        << shownText(FWMConnectionInspectorContent::ServerSection).toStdString();

    list->select(nullptr);
    inspector->show(nullptr);
    EXPECT_TRUE(inspector->displaySummary()) << "nil shows an empty summary";
    list->select(three);
    EXPECT_EQ(inspector->displaySummary(), three) << "bound again";
}

TEST_F(Inspector, TheRefreshTimerRunsOnlyWhileVisible)
{
    list->select(selectionOf(1));
    inspector->show(nullptr);
    EXPECT_TRUE(inspector->content()->refreshTimerRunning());
    inspector->close();
    advance(1.0);
    EXPECT_FALSE(inspector->content()->refreshTimerRunning()) << "stopped at its next tick";
    inspector->show(nullptr);
    list->select(selectionOf(3));
    EXPECT_TRUE(inspector->content()->refreshTimerRunning());
}

TEST_F(Inspector, CommandDigitsToggleSections)
{
    using C = FWMConnectionInspectorContent;
    EXPECT_EQ(inspector->sectionStates(), (QVariantMap{{C::ProcessSection, true}, {C::ServerSection, true}, {C::StatisticsSection, true}}))
        << "no stored states: all open";
    inspector->show(nullptr);
    struct Case {
        const char* chars;
        uint64_t flags;
        bool taken;
    } cases[] = {{"1", 0x100000, true}, {"2", 0x100000, true}, {"3", 0x100000, true}, {"0", 0x100000, false},
                 {"4", 0x100000, false}, {"a", 0x100000, false}, {"1", 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(sendKey(QString::fromLatin1(c.chars), c.flags), c.taken) << c.chars << " " << c.flags;
    EXPECT_EQ(inspector->sectionStates(), (QVariantMap{{C::ProcessSection, false}, {C::ServerSection, false}, {C::StatisticsSection, false}}));
    EXPECT_TRUE(sendKey("2"));
    EXPECT_TRUE(inspector->section(C::ServerSection)->isCollapsed()) << "toggled open again";

    // Hidden: a key only opens a closed section.
    inspector->close();
    EXPECT_TRUE(sendKey("2"));
    EXPECT_TRUE(inspector->section(C::ServerSection)->isCollapsed());
    EXPECT_TRUE(sendKey("1"));
    EXPECT_TRUE(inspector->section(C::ProcessSection)->isCollapsed());

    inspector->setSectionStates(QVariantMap{{C::ProcessSection, false}, {QStringLiteral("Unknown"), false}});
    EXPECT_EQ(inspector->sectionStates(), (QVariantMap{{C::ProcessSection, false}, {C::ServerSection, true}, {C::StatisticsSection, false}}));
}

TEST_F(Inspector, OpeningASectionGrowsThePanelDownwardsWithItsTopFixed)
{
    using C = FWMConnectionInspectorContent;
    inspector->setSectionStates(QVariantMap{{C::ProcessSection, false}, {C::ServerSection, false}, {C::StatisticsSection, false}});
    list->select(selectionOf(1));
    inspector->show(nullptr);
    EXPECT_EQ(panelFrame().size.height, 48 + 3 * 32);
    inspector->panel()->setFrameOrigin(NS::makePoint(500, 600));
    const double top = panelFrame().origin.y + panelFrame().size.height;
    auto stats = inspector->section(C::StatisticsSection);
    stats->collapse();
    EXPECT_TRUE(stats->isCollapsed());
    const double text = stats->textHeight();
    ASSERT_GT(text, 0);
    EXPECT_EQ(panelFrame().size.height, 48 + 2 * 32 + 32 + std::min(text, 160.0) + 4);
    EXPECT_EQ(panelFrame().origin.y + panelFrame().size.height, top) << "top edge kept";
    // The sections stay in order below the header, the opened one below the others.
    EXPECT_EQ(inspector->section(C::ProcessSection)->view()->frame().origin.y, panelFrame().size.height - 48 - 32);
    EXPECT_EQ(stats->view()->frame().origin.y, 0);
    EXPECT_FALSE(stats->scrollView()->isHidden());

    // Near the screen's bottom the panel does not reach below it.
    inspector->section(C::ProcessSection)->collapse();
    inspector->panel()->setFrameOrigin(NS::makePoint(500, 10));
    inspector->section(C::ServerSection)->collapse();
    EXPECT_GE(panelFrame().origin.y, 0);

    stats->collapse();
    EXPECT_TRUE(stats->scrollView()->isHidden());
}

TEST_F(Inspector, ATallTextScrollsWithEdgeShadows)
{
    using C = FWMConnectionInspectorContent;
    inspector->show(nullptr);
    auto section = inspector->section(C::ServerSection);
    // Many host names make a text taller than 160 points.
    auto storage = section->detailsTextView()->textStorage();
    QString text;
    for (int i = 0; i < 40; ++i)
        text += QStringLiteral("Host Name:\thost%1.example.com\n").arg(i);
    storage->setAttributedString(NS::AttributedString(text, C::plainAttributes()));
    EXPECT_EQ(section->height(), 32 + 160 + 4);
    EXPECT_TRUE(section->scrollView()->hasVerticalScroller());
    ASSERT_TRUE(section->scrollView()->shadowView());
    EXPECT_FALSE(section->scrollView()->shadowView()->isHidden());
    storage->setAttributedString(NS::AttributedString(QStringLiteral("Host Name:\tone\n"), C::plainAttributes()));
    EXPECT_LT(section->height(), 32 + 160 + 4);
    EXPECT_FALSE(section->scrollView()->hasVerticalScroller());
    EXPECT_TRUE(section->scrollView()->shadowView()->isHidden());
    EXPECT_EQ(section->scrollView()->verticalScrollElasticity(), NS::ScrollElasticity::None);
    EXPECT_FALSE(section->detailsTextView()->shouldDrawInsertionPoint());
}

TEST_F(Inspector, ABurstOfModelChangesLaysThePanelOutOnce)
{
    list->select(selectionOf(1));
    inspector->show(nullptr);
    runPass();
    const int layouts = inspector->layoutCount();
    for (int i = 0; i < 20; ++i) {
        Report::tcp(1, 100, "17.1.2.3", 443).traffic(FWMTrafficRunningTotals, uint64_t(100000 * (i + 2)), 1000).send(*source);
        advance(0.02);
    }
    EXPECT_EQ(inspector->layoutCount(), layouts);
    advance(0.11);
    EXPECT_EQ(inspector->layoutCount(), layouts + 1);
    EXPECT_TRUE(shownText(FWMConnectionInspectorContent::StatisticsSection).contains("2.1 MB down"))
        << shownText(FWMConnectionInspectorContent::StatisticsSection).toStdString();
}

TEST_F(Inspector, AClickedTokenBecomesASearchToken)
{
    list->select(selectionOf(1));
    inspector->show(nullptr);
    const QString key = QStringLiteral("ip:17.1.2.3");
    NS::Ref<QVRolloverToken> token = inspector->content()->cachedToken(key);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->tokenViewClass(), &FWMInspectorRolloverTokenCell::classInfo());
    ASSERT_TRUE(token->actionDelegate());
    token->actionDelegate()->mouseClicked(nullptr, token.get(), nullptr, nullptr);
    token->actionDelegate()->mouseClicked(nullptr, token.get(), nullptr, nullptr);
    EXPECT_EQ(host.tokens, (QStringList{key, key}));
    EXPECT_EQ(host.searches, 2);
    EXPECT_EQ(inspector->content()->cachedToken(key), token) << "the cached token is reused";
}

} // namespace

TEST_F(Inspector, AnOpenInspectorDrawsOnlyWhenItsActivityTimesChange)
{
    list->select(selectionOf(3));
    inspector->show(nullptr);
    ASSERT_TRUE(inspector->panel()->isVisible());
    // Its first and last activity read "… ago" to the second: its once-a-second refresh changes them, and
    // nothing else draws (four passes of the loop a second).
    EXPECT_LE(fwtest::drawsWhileIdle({inspector->panel()}), 60u);
    EXPECT_EQ(fwtest::drawsWhileIdle({inspector->panel()}, 0.75), 0u) << "nothing between two refreshes";
}
