// The update window on screen, driven by a real driver with a scripted session: the presentation view with and
// without release notes, the download view and its alert pane, the buttons, the floating level.
#include "DriverSupport.h"
#include "QVSUWindowController.h"
#include "QVSUWindowViews.h"
#include "QVWindowResizingView.h"

#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Event.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextStorage.h"
#include "foundation/Clock.h"
#include "testsupport/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

QVariantMap entry(const QVariantMap& changes = {}) { return sutest::entry("3.8", changes); }

const QString kNotesURL = "https://www.example.com/notes.html";

class UpdateWindowTest : public sutest::ProductTest {
protected:
    void SetUp() override
    {
        NS::Application::sharedApplication(); // windows need the application
        ProductTest::SetUp();
    }
    void TearDown() override
    {
        controller.reset();
        ProductTest::TearDown();
    }

    // Starts an interactive check whose feed offers `offered`; the driver makes the real window.
    void offer(const QVariantMap& offered)
    {
        QVSUDriverEnvironment env = out.environment();
        env.makeWindow = [this](const NS::Ref<QVSUUpdate>& update, QVSUDriver* d) {
            controller = std::make_shared<QVSUWindowController>(update, d);
            controller->loadWindow([this](QVSUURLSessionDelegate* delegate) {
                auto s = std::make_unique<sutest::FakeSession>();
                s->delegate = delegate;
                notesSession = s.get();
                return std::unique_ptr<QVSUURLSession>(std::move(s));
            });
            return std::shared_ptr<QVSUDriverWindow>(controller);
        };
        driver = std::make_unique<QVSUDriver>(QUrl("https://updates.example.com/feed.plist"), env);
        driver->setDelegate(&delegate);
        driver->checkForUpdateInteractively(true);
        const QVSUTaskID task = out.session->last;
        out.session->delegate->didReceiveData(task, NS::PropertyList::write(QVariantList{offered}, NS::PropertyList::Format::XML));
        out.session->delegate->didComplete(task, nullptr);
        sutest::drain();
        ASSERT_TRUE(controller);
        views = controller->views();
        ASSERT_TRUE(views);
        window = views->window();
    }

    NS::Ref<NS::View> mainView() const
    {
        const auto& subviews = window->contentView()->subviews();
        return subviews.size() == 1 ? subviews.front() : nullptr;
    }

    std::shared_ptr<QVSUWindowController> controller;
    NS::Ref<QVSUWindowViews> views;
    NS::Ref<NS::Window> window;
    sutest::FakeSession* notesSession = nullptr;
};

TEST_F(UpdateWindowTest, ReleaseNotesMakeTheWindowLargerAndResizable)
{
    offer(entry());
    const double plainHeight = window->contentRectForFrameRect(window->frame()).size.height;
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(mainView(), views->presentationView());
    EXPECT_FALSE(window->styleMask() & NS::WindowStyleMaskResizable);
    EXPECT_TRUE(views->releaseNotesView()->isHidden());
    EXPECT_EQ(window->title(), "Software Update");
    EXPECT_EQ(notesSession, nullptr); // nothing to load
    driver.reset();
    controller.reset();

    offer(entry({{"ReleaseNotesURL", kNotesURL}}));
    EXPECT_TRUE(window->styleMask() & NS::WindowStyleMaskResizable);
    EXPECT_FALSE(views->releaseNotesView()->isHidden());
    EXPECT_DOUBLE_EQ(window->contentRectForFrameRect(window->frame()).size.height - plainHeight,
                     views->releaseNotesView()->frame().size.height);
    EXPECT_EQ(views->commitButton()->title(), controller->commitButtonTitle());
}

TEST_F(UpdateWindowTest, ReleaseNotesAreShownAndTheirLinksOpenInTheBrowser)
{
    offer(entry({{"ReleaseNotesURL", kNotesURL}}));
    ASSERT_NE(notesSession, nullptr);
    ASSERT_EQ(notesSession->tasks.size(), 1u);
    EXPECT_TRUE(notesSession->tasks.begin()->second.url.toString().startsWith(kNotesURL)); // with the installed version
    const QVSUTaskID task = notesSession->last;
    notesSession->delegate->didReceiveData(task, "<html><body><h1>What is new</h1><p>Faster rules. "
                                                 "<a href=\"https://www.example.com/more\">More</a></p></body></html>");
    notesSession->delegate->didComplete(task, nullptr);
    const QString shown = views->releaseNotesTextView()->textStorage()->string();
    EXPECT_TRUE(shown.contains("What is new")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Faster rules. More")) << shown.toStdString();

    NS::ScriptedResponder script;
    const auto at = shown.indexOf("More");
    EXPECT_EQ(views->clickedOnLink(views->releaseNotesTextView().get(),
                                   views->releaseNotesTextView()->textStorage()->attributeAtIndex(NS::LinkAttributeName, quint64(at)),
                                   quint64(at)),
              true);
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(script.requests().at(0).url, "https://www.example.com/more");
    EXPECT_EQ(views->releaseNotesTextView()->textStorage()->string(), shown); // the page stays
}

TEST_F(UpdateWindowTest, ReleaseNotesThatCannotBeLoadedShowWhy)
{
    offer(entry({{"ReleaseNotesURL", kNotesURL}}));
    ASSERT_NE(notesSession, nullptr);
    notesSession->delegate->didComplete(notesSession->last, NS::Error::errorWithDomain("NSURLErrorDomain", -1009, {{"NSLocalizedDescription", "The Internet connection appears to be offline."}}));
    const QString shown = views->releaseNotesTextView()->textStorage()->string();
    EXPECT_TRUE(shown.startsWith("_loadErrorDescription")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("offline")) << shown.toStdString();
}

TEST_F(UpdateWindowTest, TheDownloadViewTakesTheWindowAndItsAlertPaneGrowsIt)
{
    offer(entry());
    const NS::Rect presentation = window->frame();
    views->commitButton()->performClick(nullptr); // "install": the download starts
    ASSERT_EQ(driver->state(), QVSUDriverStateDownloaded);
    EXPECT_EQ(mainView(), views->downloadView());
    EXPECT_EQ(window->title(), "Updating Ferrowall");
    EXPECT_FALSE(window->styleMask() & NS::WindowStyleMaskResizable);
    EXPECT_TRUE(views->alertView()->isHidden());
    const NS::Rect download = window->frame();
    // The window keeps its top edge and its centre.
    EXPECT_DOUBLE_EQ(download.origin.y + download.size.height, presentation.origin.y + presentation.size.height);
    EXPECT_DOUBLE_EQ(download.origin.x + download.size.width / 2, presentation.origin.x + presentation.size.width / 2);
    EXPECT_DOUBLE_EQ(window->maxSize().height, download.size.height);
    EXPECT_EQ(views->downloadActionButton()->title(), "_cancelDownloadButtonTitle");

    // A download without a signature ends in the alert pane, which grows the window downwards.
    const QVSUTaskID task = out.session->last;
    const QString file = dir.filePath("incoming.part");
    sutest::writeFile(file, sutest::productArchive("3.8"));
    out.session->delegate->didWriteData(task, 100, -1);
    EXPECT_TRUE(views->downloadActionButton()->isEnabled());
    out.session->delegate->didFinishDownloading(task, file, QUrl("https://cdn.example.com/Ferrowall-3.8.tar.gz"));
    out.session->delegate->didComplete(task, nullptr);
    sutest::drain();
    while (driver->state() == QVSUDriverStateUnarchived && !controller->isShowingAlert())
        NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantFuture());
    ASSERT_TRUE(controller->isShowingAlert());
    EXPECT_FALSE(views->alertView()->isHidden());
    EXPECT_DOUBLE_EQ(window->frame().size.height - download.size.height, views->alertView()->frame().size.height);
    EXPECT_DOUBLE_EQ(window->frame().origin.y + window->frame().size.height, download.origin.y + download.size.height);
    EXPECT_EQ(views->downloadActionButton()->title(), "_goBackButtonTitle");

    views->downloadActionButton()->performClick(nullptr); // "go back": to the choice again
    EXPECT_EQ(driver->state(), QVSUDriverStateUserChoice);
    EXPECT_EQ(mainView(), views->presentationView());
    EXPECT_EQ(window->title(), "Software Update");
}

TEST_F(UpdateWindowTest, TheWindowFloatsUntilItIsClickedAndClosingItEndsTheCheck)
{
    offer(entry());
    EXPECT_EQ(window->level(), NS::WindowLevel::Floating);
    window->sendEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDown, {10, 10}, 0, NS::Clock::uptime(), window));
    EXPECT_EQ(window->level(), NS::WindowLevel::Normal);
    window->performClose(nullptr);
    sutest::drain();
    EXPECT_EQ(driver->state(), QVSUDriverStateEnded);
}

TEST(WindowResizingView, SubviewsCollapseAndExpandTheViewOutsideAWindow)
{
    NS::Application::sharedApplication();
    auto view = NS::make<QVWindowResizingView>(NS::makeRect(0, 0, 300, 200));
    auto pane = NS::make<NS::View>(NS::makeRect(0, 0, 300, 50));
    view->addSubview(pane);
    view->makeSubview(pane, true);
    EXPECT_TRUE(pane->isHidden());
    EXPECT_EQ(view->frame(), NS::makeRect(0, 0, 300, 150));
    EXPECT_DOUBLE_EQ(view->minSize().height, 150);
    view->makeSubview(pane, true); // already collapsed: nothing
    EXPECT_EQ(view->frame(), NS::makeRect(0, 0, 300, 150));
    view->makeSubview(pane, false);
    EXPECT_FALSE(pane->isHidden());
    EXPECT_EQ(view->frame(), NS::makeRect(0, 0, 300, 200));
    view->setMinSize({400, 100}); // a wider minimum widens the view
    EXPECT_EQ(view->frame().size, NS::makeSize(400, 200));
}

} // namespace
