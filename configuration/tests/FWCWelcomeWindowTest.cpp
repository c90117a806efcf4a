// The welcome window: the page read from the app's resources and loaded with its own address, the page's
// restrictions (no background, scrolling, context menu or drags), the script bridge with exactly its two
// methods answered as the page calls them, the hover reset on key and active changes, the fade-in, the light
// title bar over the system one, and the close handler.

#include "FWCAppDelegate.h"
#include "FWCRecordingWebPage.h"
#include "FWCWelcomeScreenLightTitleBar.h"
#include "FWCWelcomeWindowController.h"

#include "appkit/Application.h"
#include "appkit/Image.h"
#include "appkit/ScriptedResponder.h"
#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

#include <QDir>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

void runOnce() { NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast()); }

const QByteArray kPage = "<html><body><p>Willkommen – welcome</p></body></html>";

class WelcomeWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        NS::Clock::useVirtualTime(50);
        app = NS::Application::sharedApplication();
        ASSERT_TRUE(m_bundle.isValid());
        for (const char* dir : {"/Welcome", "/en.lproj", "/de.lproj"})
            ASSERT_TRUE(QDir().mkpath(m_bundle.path() + QLatin1String(dir)));
        QFile file(pagePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kPage);
        file.close();
        NS::Bundle::setUserLanguagesOverride(QStringList{QStringLiteral("en")});
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(m_bundle.path()));
        FWCSetWebPageFactory([this] {
            page = std::make_shared<FWCRecordingWebPage>();
            return page;
        });
    }
    void TearDown() override
    {
        if (controller && controller->isWindowLoaded())
            controller->window()->orderOut(nullptr);
        controller.reset();
        FWCSetWebPageFactory({});
        NS::Bundle::setMainBundle(nullptr);
        NS::Bundle::setUserLanguagesOverride(std::nullopt);
        NS::Clock::useRealTime();
    }
    QString pagePath() const { return m_bundle.path() + QStringLiteral("/Welcome/Welcome.html"); }
    // Shows the window as the application delegate does.
    void show()
    {
        controller = NS::make<FWCWelcomeWindowController>();
        controller->showWindow(nullptr);
    }
    QVariant callFromPage(const QString& method, const QVariantList& arguments, bool* answered = nullptr)
    {
        QVariant result;
        const bool ok = page->callFromPage(QStringLiteral("WelcomeController"), method, arguments, &result);
        if (answered)
            *answered = ok;
        return result;
    }

    QTemporaryDir m_bundle;
    NS::Ref<NS::Application> app;
    std::shared_ptr<FWCRecordingWebPage> page;
    NS::Ref<FWCWelcomeWindowController> controller;
};

TEST(WelcomeScriptNames, OnlyTheTwoMethodsAreCallableFromThePage)
{
    const struct {
        const char* selector;
        const char* scriptName;
    } cases[] = {{"openWebURLInDefaultBrowser:", "openWebURLInDefaultBrowser"},
                 {"currentUsedLocalization", "currentUsedLocalization"},
                 {"openWebURLInDefaultBrowser", ""},
                 {"windowWillClose:", ""},
                 {"close", ""},
                 {"", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(FWCWelcomeWindowController::webScriptNameForSelector(QString::fromLatin1(c.selector)),
                  QString::fromLatin1(c.scriptName))
            << c.selector;
        EXPECT_EQ(FWCWelcomeWindowController::isSelectorExcludedFromWebScript(QString::fromLatin1(c.selector)),
                  QString::fromLatin1(c.scriptName).isEmpty());
    }
}

TEST_F(WelcomeWindowTest, PageLoadsFromTheBundleWithItsRestrictions)
{
    show();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->loads, 1);
    EXPECT_EQ(page->loadedHTML, QString::fromUtf8(kPage));
    EXPECT_EQ(page->loadedBaseURL, QUrl::fromLocalFile(pagePath()));
    EXPECT_EQ(page->scriptObjectName, QStringLiteral("WelcomeController"));
    EXPECT_FALSE(page->drawsBackground);
    EXPECT_FALSE(page->scrollingEnabled);
    EXPECT_FALSE(page->contextMenuEnabled);
    EXPECT_FALSE(page->dragSourceEnabled);

    // Hidden until the window is up, then faded in over one second.
    auto view = page->view();
    EXPECT_TRUE(view->isHidden());
    runOnce();
    EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(view->alphaValue(), 0);
    NS::Clock::advance(1.0);
    runOnce();
    EXPECT_EQ(view->alphaValue(), 1);
}

TEST_F(WelcomeWindowTest, BridgeAnswersBothCallsAsThePageMakesThem)
{
    show();
    NS::ScriptedResponder script;
    bool answered = false;
    EXPECT_EQ(callFromPage(QStringLiteral("currentUsedLocalization"), {}, &answered), QVariant(QStringLiteral("en")));
    EXPECT_TRUE(answered);

    NS::Bundle::setUserLanguagesOverride(QStringList{QStringLiteral("de-CH")});
    NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(m_bundle.path()));
    EXPECT_EQ(callFromPage(QStringLiteral("currentUsedLocalization"), {}), QVariant(QStringLiteral("de")));

    callFromPage(QStringLiteral("openWebURLInDefaultBrowser"), {QStringLiteral("https://www.quorv.io/ferrowall/help.html")},
                 &answered);
    EXPECT_TRUE(answered);
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(script.requests().at(0).kind, NS::ScriptedResponder::Kind::OpenURL);
    EXPECT_EQ(script.requests().at(0).url, QStringLiteral("https://www.quorv.io/ferrowall/help.html"));

    // What the page may not do: other schemes, other methods, arguments of the wrong kind.
    for (const char* address : {"file:///etc/passwd", "x-ferrowall-configuration:reset", "javascript:alert(1)", "not a url"})
        callFromPage(QStringLiteral("openWebURLInDefaultBrowser"), {QString::fromLatin1(address)});
    EXPECT_EQ(script.requests().size(), 1u);
    callFromPage(QStringLiteral("openWebURLInDefaultBrowser"), {42}, &answered);
    EXPECT_FALSE(answered);
    callFromPage(QStringLiteral("windowWillClose"), {}, &answered);
    EXPECT_FALSE(answered);
    callFromPage(QStringLiteral("currentUsedLocalization"), {QStringLiteral("x")}, &answered);
    EXPECT_FALSE(answered);
    EXPECT_EQ(script.requests().size(), 1u);
}

TEST_F(WelcomeWindowTest, LocalizationIsEnglishWhenTheAppHasNone)
{
    QTemporaryDir bare;
    QDir().mkpath(bare.path() + QStringLiteral("/Welcome"));
    QFile::copy(pagePath(), bare.path() + QStringLiteral("/Welcome/Welcome.html"));
    NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(bare.path()));
    show();
    EXPECT_EQ(callFromPage(QStringLiteral("currentUsedLocalization"), {}), QVariant(QStringLiteral("en")));
}

TEST_F(WelcomeWindowTest, HoverStatesResetOnKeyAndActiveChanges)
{
    show();
    const QString reset = QStringLiteral("resetHoverStatusAfterBecomingKeyWindow()");
    page->evaluatedScripts.clear();
    auto& center = NS::NotificationCenter::defaultCenter();
    center.post(NS::ApplicationDidResignActiveNotification, app.get());
    center.post(NS::ApplicationDidBecomeActiveNotification, app.get());
    EXPECT_EQ(page->evaluatedScripts, (QStringList{reset, reset}));
    controller->windowDidResignKey(NS::Notification(NS::WindowDidResignKeyNotification, static_cast<const NS::Object*>(nullptr)));
    controller->windowDidBecomeKey(NS::Notification(NS::WindowDidBecomeKeyNotification, static_cast<const NS::Object*>(nullptr)));
    EXPECT_EQ(page->evaluatedScripts.size(), 4);

    // A closed and dropped controller hears nothing more.
    controller->window()->orderOut(nullptr);
    runOnce(); // the fade-in's start holds the controller until it has run
    const std::weak_ptr<FWCWelcomeWindowController> gone = controller;
    controller.reset();
    ASSERT_TRUE(gone.expired());
    const auto heard = page->evaluatedScripts.size(); // closing resigned key: one more
    center.post(NS::ApplicationDidBecomeActiveNotification, app.get());
    EXPECT_EQ(page->evaluatedScripts.size(), heard);
}

TEST_F(WelcomeWindowTest, LightTitleBarCoversTheSystemOneAndOnlyCloseRemains)
{
    show();
    auto w = controller->window();
    auto bar = controller->titleBar();
    ASSERT_TRUE(bar);
    const NS::Rect frame = w->frame();
    const double content = w->contentView()->frame().size.height;
    EXPECT_EQ(bar->frame(), (NS::Rect{{0, content}, {frame.size.width, frame.size.height - content}}));
    EXPECT_EQ(bar->superview(), w->frameView());
    EXPECT_EQ(w->frameView()->subviews().front().get(), bar.get()) << "beneath the other views of the frame";
    EXPECT_EQ(bar->title(), w->title());
    for (auto button : {NS::WindowButton::Miniaturize, NS::WindowButton::Zoom}) {
        if (auto b = w->standardWindowButton(button))
            EXPECT_TRUE(b->isHidden());
    }
    if (auto close = w->standardWindowButton(NS::WindowButton::Close))
        EXPECT_FALSE(close->isHidden());
    // The title sits centred on whole pixels.
    const NS::Rect title = bar->titleRect(true);
    EXPECT_NEAR(title.origin.x + title.size.width / 2, frame.size.width / 2, 1);
    EXPECT_EQ(title.origin.x, std::round(title.origin.x));
}

TEST_F(WelcomeWindowTest, ClosingCallsTheCloseHandler)
{
    show();
    int closed = 0;
    controller->setWindowWillCloseBlock([&closed](const NS::Notification&) { ++closed; });
    controller->window()->performClose(nullptr);
    EXPECT_EQ(closed, 1);
}

// The application delegate's hooks: one welcome window while it is open, a new one after it closed; the
// preferences and About windows come up.
TEST_F(WelcomeWindowTest, ApplicationShowsTheWindowsThroughItsHooks)
{
    const auto hooks = FWCAppDelegate::defaultHooks();
    const auto welcomeWindows = [this] {
        std::vector<NS::Ref<NS::Window>> found;
        for (const auto& w : app->windows()) {
            if (w->isVisible() && w->title() == QStringLiteral("Welcome to Ferrowall"))
                found.push_back(w);
        }
        return found;
    };
    hooks.showWelcomeWindow();
    hooks.showWelcomeWindow();
    ASSERT_EQ(welcomeWindows().size(), 1u);
    const NS::Ref<NS::Window> first = welcomeWindows().front(); // held: a new window cannot take its place
    first->performClose(nullptr);
    runOnce();
    EXPECT_TRUE(welcomeWindows().empty());
    hooks.showWelcomeWindow();
    ASSERT_EQ(welcomeWindows().size(), 1u);
    EXPECT_NE(welcomeWindows().front(), first) << "every showing builds a new window";
    welcomeWindows().front()->performClose(nullptr);
    runOnce();
}

// The bar's drawing, read back as pixels: white with only the top corners cut round, a grey line at its foot.
TEST_F(WelcomeWindowTest, LightTitleBarIsWhiteWithRoundTopCornersAndAGreyFootLine)
{
    auto bar = NS::make<FWCWelcomeScreenLightTitleBar>(NS::Rect{{0, 0}, {200, 22}});
    bar->setTitle(QStringLiteral("Welcome"));
    auto rep = bar->bitmapImageRepForCachingDisplayInRect(bar->bounds());
    ASSERT_TRUE(rep);
    bar->cacheDisplayInRect(bar->bounds(), rep);
    const QImage& image = rep->qimage();
    const int w = image.width(), h = image.height(); // rows from the top
    ASSERT_GT(w, 0);
    const auto at = [&image](int x, int y) { return image.pixelColor(x, y); };
    EXPECT_LT(at(0, 0).alpha(), 128) << "top-left corner is cut round";
    EXPECT_LT(at(w - 1, 0).alpha(), 128) << "top-right corner is cut round";
    EXPECT_EQ(at(w / 2, 2), QColor(Qt::white)) << "white below the top edge";
    EXPECT_EQ(at(0, h - 2), QColor(Qt::white)) << "bottom corners stay square";
    const QColor line = at(w / 2, h - 1);
    EXPECT_NEAR(line.red(), 217, 2);
    EXPECT_EQ(line.alpha(), 255);
}

} // namespace
