#include "FWAStatusItemView.h"

#include "appkit/Pasteboard.h"
#include "appkit/StatusBar.h"
#include "appkit/StatusItem.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QPainter>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace {

constexpr double kViewStart = 700000000.0; // a whole tenth of a second on the virtual wall clock

struct RecordingDelegate : FWAStatusItemViewDelegate {
    QStringList events;
    void statusItemViewClicked(FWAStatusItemView*) override { events.append(QStringLiteral("click")); }
    void statusItemViewMouseRestsInside(FWAStatusItemView*, quint32 displayID) override
    {
        events.append(QStringLiteral("rest %1 @%2").arg(displayID).arg(NS::Clock::uptime() - 1000.0));
    }
    void statusItemViewMouseExited(FWAStatusItemView*) override { events.append(QStringLiteral("exit")); }
};

class StatusItemView : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale::c());
        NS::Clock::useVirtualTime(kViewStart);
        view = NS::make<FWAStatusItemView>();
        view->setDelegate(&delegate);
    }
    void TearDown() override
    {
        view.reset();
        NS::Clock::useRealTime();
    }
    // Runs the main loop's due work after moving the virtual clock.
    void advance(double seconds)
    {
        NS::Clock::advance(seconds);
        NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    }

    NS::Ref<FWAStatusItemView> view;
    RecordingDelegate delegate;
};

TEST_F(StatusItemView, WidthFollowsWhatIsShown)
{
    const struct {
        bool meters, warning, capture, activity, numbers;
        double width;
    } cases[] = {
        {true, false, false, true, false, 28},  {true, true, false, true, false, 36},
        {true, false, true, true, false, 36},   {true, true, false, true, true, 86},
        {true, false, false, true, true, 78},   {true, false, false, false, true, 28},
        {false, true, false, true, true, 28},   {false, false, false, false, false, 28},
    };
    for (const auto& c : cases) {
        view->setShowsTrafficRates(c.meters);
        view->setShowFilterIsOffIndication(c.warning);
        view->setShowTrafficCaptureIndication(c.capture);
        view->setShowNetworkActivityInMenubar(c.activity);
        view->setShowsNumericalTrafficRates(c.numbers);
        EXPECT_EQ(view->viewWidth(), c.width);
        EXPECT_EQ(view->frame().size.width, c.width);
        EXPECT_EQ(view->frame().size.height, 22);
    }
}

TEST_F(StatusItemView, RateTexts)
{
    const struct {
        double rate;
        const char* text;
    } cases[] = {{0, "0 kB/s"},        {50, "0.05 kB/s"},      {500, "0.5 kB/s"},     {999, "1.0 kB/s"},
                 {1000, "1 kB/s"},     {1234, "1.2 kB/s"},     {1234567, "1.23 MB/s"}, {-3, "0 kB/s"},
                 {std::nan(""), "0 kB/s"}};
    for (const auto& c : cases)
        EXPECT_EQ(FWAStatusItemView::formattedRate(c.rate), QString::fromLatin1(c.text)) << c.rate;
}

TEST_F(StatusItemView, OnlyVisibleChangesRedrawAtTheNextTenth)
{
    view->setTrafficIndicatorLevels({0.30, 0});
    EXPECT_TRUE(view->displayUpdateIsScheduled());
    advance(0.1);
    ASSERT_EQ(view->redrawCount(), 1u);
    EXPECT_EQ(view->currentValues().trafficLevels[0], 0.30);

    view->setTrafficIndicatorLevels({0.33, 0}); // still three bars
    EXPECT_FALSE(view->displayUpdateIsScheduled());
    advance(0.1);
    EXPECT_EQ(view->redrawCount(), 1u);
    EXPECT_EQ(view->currentValues().trafficLevels[0], 0.30) << "what is drawn stays";

    view->setTrafficIndicatorLevels({0.36, 0});
    view->setTrafficIndicatorLevels({0.37, 0}); // four bars
    advance(0.1);
    EXPECT_EQ(view->redrawCount(), 2u);

    view->setTrafficIndicatorOpacity({0.51, 0}); // 0.5 after rounding to twentieths
    advance(0.1);
    EXPECT_EQ(view->redrawCount(), 3u);
    view->setTrafficIndicatorOpacity({0.52, 0});
    view->setBlockedIndicationOpacity(0.01); // rounds to 0
    view->setTrafficIndicatorLevelsForNumericalDisplay({0, 0});
    advance(0.1);
    EXPECT_EQ(view->redrawCount(), 3u);
    view->setTrafficIndicatorLevelsForNumericalDisplay({1234, 0});
    advance(0.1);
    EXPECT_EQ(view->redrawCount(), 4u);
    EXPECT_EQ(view->currentValues().formattedNumericalTrafficRates[0], u"1.2 kB/s");
}

TEST_F(StatusItemView, AStreamOfRatesRedrawsAtMostTenTimesASecond)
{
    // 100 changes a second for five seconds, each one visible.
    const double levels[] = {0.01, 0.1, 0.3, 0.5, 1.0};
    const quint64 before = view->redrawCount();
    for (int i = 0; i < 500; ++i) {
        view->setTrafficIndicatorLevels({levels[i % 5], levels[(i + 2) % 5]});
        view->setTrafficIndicatorOpacity({(i % 20) / 20.0, 1});
        view->setTrafficIndicatorLevelsForNumericalDisplay({double(i * 1000), 0});
        advance(0.01);
    }
    const quint64 redraws = view->redrawCount() - before;
    EXPECT_LE(redraws, 51u);
    EXPECT_GE(redraws, 45u) << "every tenth had a visible change";
}

TEST_F(StatusItemView, AnotherRedrawCancelsThePendingOneUntilTheNextChange)
{
    view->setTrafficIndicatorLevels({1, 1});
    view->setHighlighted(true); // redraws at once
    EXPECT_EQ(view->redrawCount(), 1u);
    EXPECT_FALSE(view->displayUpdateIsScheduled());
    advance(0.2);
    EXPECT_EQ(view->redrawCount(), 1u);
    EXPECT_EQ(view->currentValues().trafficLevels[0], 0) << "the proposal waits";
    view->setTrafficIndicatorOpacity({1, 1});
    advance(0.1);
    EXPECT_EQ(view->redrawCount(), 2u);
    EXPECT_EQ(view->currentValues().trafficLevels[0], 1) << "applied with the next limited redraw";
}

TEST_F(StatusItemView, MouseRestingReportsTheDisplayAfterAQuarterSecond)
{
    view->setDisplayIDForHover([] { return quint32(7); });
    view->mouseEntered(nullptr);
    advance(0.2);
    view->mouseExited(nullptr);
    view->mouseEntered(nullptr);
    advance(0.25);
    view->mouseDown(nullptr);
    EXPECT_EQ(delegate.events, (QStringList{QStringLiteral("exit"), QStringLiteral("rest 7 @0.45"), QStringLiteral("click")}));
}

TEST_F(StatusItemView, AClickOnTheTrayItemReachesTheView)
{
    auto bar = NS::make<NS::StatusBar>();
    auto item = bar->statusItemWithLength(NS::VariableStatusItemLength);
    view->setStatusItem(item);
    item->performClick(nullptr);
    EXPECT_EQ(delegate.events, QStringList{QStringLiteral("click")});
}

TEST_F(StatusItemView, ReinstallsItselfTwentyOneTimesWithin252Seconds)
{
    auto bar = NS::make<NS::StatusBar>();
    auto item = bar->statusItemWithLength(NS::VariableStatusItemLength);
    view->setStatusItem(item);
    EXPECT_EQ(item->view(), view);
    EXPECT_EQ(view->setAsStatusItemViewAgainCount(), 1u);
    item->setView(nullptr); // the bar dropped it
    advance(1.25);
    EXPECT_EQ(item->view(), view);
    for (int i = 0; i < 30; ++i)
        advance(10);
    EXPECT_EQ(view->setAsStatusItemViewAgainCount(), 21u);
    EXPECT_LE(NS::Clock::uptime() - 1000.0, 302);
    view->setStatusItem(nullptr);
}

TEST_F(StatusItemView, CaptureIndicatorBlinksEverySecond)
{
    view->setShowFilterIsOffIndication(true);
    view->setShowTrafficCaptureIndication(true);
    EXPECT_FALSE(view->recordingIndicationOnImage());
    advance(1.0);
    EXPECT_TRUE(view->recordingIndicationOnImage());
    advance(1.0);
    EXPECT_FALSE(view->recordingIndicationOnImage());
    view->setShowTrafficCaptureIndication(false);
    advance(1.0);
    EXPECT_FALSE(view->recordingIndicationOnImage());
}

TEST_F(StatusItemView, OnlyOneApplicationOrExecutableCanBeDropped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tool = dir.filePath(QStringLiteral("tool"));
    QFile file(tool);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    QFile(text).open(QIODevice::WriteOnly);
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString app = dir.filePath(QStringLiteral("Browser.app"));
    QDir().mkpath(app);

    EXPECT_TRUE(FWAStatusItemView::acceptsDroppedFiles({app}));
    EXPECT_TRUE(FWAStatusItemView::acceptsDroppedFiles({tool}));
    EXPECT_FALSE(FWAStatusItemView::acceptsDroppedFiles({app, tool}));
    EXPECT_FALSE(FWAStatusItemView::acceptsDroppedFiles({dir.path()}));
    EXPECT_FALSE(FWAStatusItemView::acceptsDroppedFiles({text}));
    EXPECT_FALSE(FWAStatusItemView::acceptsDroppedFiles({}));
}

TEST_F(StatusItemView, DrawsLitMetersIntoTheTrayPicture)
{
    auto bar = NS::make<NS::StatusBar>();
    auto item = bar->statusItemWithLength(NS::VariableStatusItemLength);
    view->setStatusItem(item);
    view->setTrafficIndicatorLevels({1, 0});
    view->setTrafficIndicatorOpacity({1, 0});
    advance(0.1);
    const QImage picture = item->renderedImage(1);
    ASSERT_EQ(picture.width(), 28);
    // The incoming meter (x 6...13) is lit green; the outgoing one (x 15...22) is dim.
    int green = 0, red = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const QColor in = QColor::fromRgba(picture.pixel(9, y));
        const QColor out = QColor::fromRgba(picture.pixel(18, y));
        green += in.alpha() > 200 && in.green() > 120 && in.red() < 60;
        red += out.alpha() > 200 && out.red() > 200;
    }
    EXPECT_GE(green, 8);
    EXPECT_EQ(red, 0);
    view->setStatusItem(nullptr);
}

// The tray's picture at rest (no traffic), laid on a dark and on a light panel whatever the desktop says of
// its panel: enough of it stands apart from the panel as a graphical object must (3 : 1, a contrast ratio of
// relative luminances), with the activity meters and without them.
TEST_F(StatusItemView, AtRestTheTrayPictureStandsOutOnDarkAndLightPanels)
{
    const auto luminance = [](QColor c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const auto ratio = [&](QColor a, QColor b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    auto bar = NS::make<NS::StatusBar>();
    auto item = bar->statusItemWithLength(NS::VariableStatusItemLength);
    view->setStatusItem(item);
    for (const bool activity : {true, false})
        for (const bool saidDark : {false, true}) {
            view->setShowNetworkActivityInMenubar(activity);
            view->setStatusBarUsesDarkTheme(saidDark);
            advance(0.1);
            const QImage picture = item->trayImage(1);
            for (const QColor panel : {QColor(0x1f, 0x1f, 0x1f), QColor(0xee, 0xee, 0xee)}) {
                SCOPED_TRACE(QStringLiteral("%1, the desktop says %2, panel %3")
                                 .arg(activity ? "meters" : "no meters", saidDark ? "dark" : "light", panel.name())
                                 .toStdString());
                QImage onPanel(picture.size(), QImage::Format_RGB32);
                onPanel.fill(panel);
                QPainter(&onPanel).drawImage(0, 0, picture);
                int standingOut = 0;
                for (int y = 0; y < onPanel.height(); ++y)
                    for (int x = 0; x < onPanel.width(); ++x)
                        standingOut += ratio(onPanel.pixelColor(x, y), panel) >= 3.0;
                EXPECT_GE(standingOut, 40) << "pixels that stand apart from the panel";
            }
        }
    view->setStatusItem(nullptr);
}

} // namespace
