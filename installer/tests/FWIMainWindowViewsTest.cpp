// The installer's real window, offscreen, with the product's own texts and licence: the result image, the
// red information text and its links (clicked with the mouse), the licence as formatted text, and the log
// window with its errors-only filter.

#include "FWIApplication.h"
#include "FWIMainWindowViews.h"
#include "InstallerTestSupport.h"

#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/ImageView.h"
#include "appkit/PopUpButton.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/ScrollView.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextStorage.h"
#include "appkit/TextView.h"
#include "appkit/Window.h"
#include "foundation/Bundle.h"
#include "foundation/Timer.h"

#include <QDirIterator>
#include <QUrl>

using itest::rooted;

namespace {

// The installer's resources in the source tree (the tests' data folder need not exist).
const QString kSourceResources = QDir::cleanPath(QStringLiteral(FW_TEST_DATA_DIR "/../../Resources/en.lproj"));

class FWIMainWindowViewsTest : public itest::InstallerFixture {
protected:
    void SetUp() override
    {
        InstallerFixture::SetUp();
        app = NS::Application::sharedApplication();
        // The installer's bundle with its real strings tables and licence.
        const QString bundle = fixture + QStringLiteral("/Ferrowall Installer.app");
        licence = bundle + QStringLiteral("/Contents/Resources/en.lproj/License Agreement.rtf");
        QDir().mkpath(bundle + QStringLiteral("/Contents/Resources/en.lproj"));
        NS::PropertyList::writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                                    QVariantMap{{"CFBundleIdentifier", "io.quorv.FerrowallInstaller"}, {"CFBundleVersion", "4722"}},
                                    NS::PropertyList::Format::XML);
        QDirIterator it(kSourceResources, QDir::Files);
        while (it.hasNext()) {
            const QString file = it.next();
            ASSERT_TRUE(QFile::copy(file, bundle + QStringLiteral("/Contents/Resources/en.lproj/") + it.fileName()));
        }
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(bundle));
        ASSERT_TRUE(QFileInfo::exists(licence));
    }
    void TearDown() override
    {
        delegate.reset();
        NS::Bundle::setMainBundle(nullptr);
        InstallerFixture::TearDown();
    }

    // The application delegate with its real log window, and the main window's views.
    void open()
    {
        FWIMainWindowController::Hooks hooks;
        hooks.terminate = [this] { ++terminations; };
        hooks.after = [](double seconds, std::function<void()> block) {
            NS::Timer::scheduledTimer(seconds, false, [block](NS::Timer&) { block(); });
        };
        delegate = std::make_unique<FWInstallerAppDelegate>(hooks, [this] { ++terminations; });
        delegate->mainWindowController().installer().shell().setDebugMode(debugShell);
        delegate->loadMainWindow();
        views = delegate->mainWindowViews();
        ASSERT_TRUE(views && views->window());
    }
    FWIMainWindowController& controller() { return delegate->mainWindowController(); }

    // A click of the mouse in the middle of `rect` of `view`.
    void clickAt(const NS::Ref<NS::View>& view, const NS::Rect& rect)
    {
        const NS::Point p = view->convertPointToView(NS::Point{rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2}, nullptr);
        app->sendEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDown, p, 0, 0, views->window()));
        app->sendEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseUp, p, 0, 0, views->window()));
    }

    // From the greeting through the restart notice and the licence to the end of the run.
    void installThroughTheWindow()
    {
        NS::ScriptedResponder script;
        script.enqueue(NS::ScriptedResponder::Answer::button(0));
        views->continueButton()->performClick(nullptr);
        ASSERT_EQ(controller().status(), 1);
        views->continueButton()->performClick(nullptr);
        ASSERT_EQ(controller().status(), 2);
        ASSERT_TRUE(runUntil([&] { return controller().status() == 3; }));
        views->refresh();
    }

    static QVariantMap attributesAt(const NS::Ref<NS::TextView>& view, const QString& needle)
    {
        const qsizetype at = view->textStorage()->string().indexOf(needle);
        EXPECT_GE(at, 0) << needle.toStdString() << " in " << view->textStorage()->string().toStdString();
        return at < 0 ? QVariantMap() : view->textStorage()->attributesAtIndex(quint64(at));
    }

    NS::Ref<NS::Application> app;
    std::unique_ptr<FWInstallerAppDelegate> delegate;
    NS::Ref<FWIMainWindowViews> views;
    bool debugShell = true;
    int terminations = 0;
    QString licence;
};

} // namespace

TEST_F(FWIMainWindowViewsTest, AnImpossibleInstallationShowsTheFailureImageAndRedTextWhoseLinkOpens)
{
    kernelMajor = 17; // a system this version does not support
    open();
    const auto image = views->resultImageView();
    EXPECT_FALSE(image->isHidden());
    ASSERT_TRUE(image->image());
    EXPECT_EQ(image->image(), NS::Image::imageNamed("Failure"));

    const auto info = views->infoTextView();
    EXPECT_FALSE(info->isHidden());
    EXPECT_EQ(info->textStorage()->string(),
              "This version of Ferrowall does not support system 10.10.5 yet. Please look for an update on our web site.");
    const auto red = NS::unwrap<NS::Color>(attributesAt(info, "This version").value(NS::ForegroundColorAttributeName));
    ASSERT_TRUE(red);
    EXPECT_DOUBLE_EQ(red->redComponent(), 0.7);
    EXPECT_DOUBLE_EQ(red->greenComponent(), 0.13);
    EXPECT_DOUBLE_EQ(red->blueComponent(), 0.11);
    const QVariantMap link = attributesAt(info, "our web site");
    EXPECT_EQ(link.value(NS::LinkAttributeName).toUrl(), QUrl("https://www.ferrowall.invalid/"));
    EXPECT_EQ(link.value(NS::UnderlineStyleAttributeName).toInt(), 1);
    EXPECT_TRUE(NS::unwrap<NS::Color>(link.value(NS::ForegroundColorAttributeName))->isEqual(NS::Color::blueColor().get()));
    EXPECT_TRUE(info->isSelectable());
    EXPECT_EQ(views->continueButton()->title(), "Quit");

    // A click on the link opens its address.
    const qsizetype at = info->textStorage()->string().indexOf("our web site");
    const auto rects = info->rectsForCharacterRange(NS::Range{quint64(at), 12});
    ASSERT_FALSE(rects.empty());
    NS::ScriptedResponder script;
    clickAt(info, rects.front());
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(script.requests()[0].url, "https://www.ferrowall.invalid/");
}

TEST_F(FWIMainWindowViewsTest, TheGreetingOfAPossibleInstallationIsPlain)
{
    open();
    EXPECT_TRUE(views->resultImageView()->isHidden());
    const auto info = views->infoTextView();
    EXPECT_EQ(info->textStorage()->string(), "Welcome! This installs Ferrowall 3.7.1 on your computer.");
    const QVariantMap attributes = attributesAt(info, "Welcome");
    EXPECT_TRUE(NS::unwrap<NS::Color>(attributes.value(NS::ForegroundColorAttributeName))->isEqual(NS::Color::controlTextColor().get()));
    EXPECT_FALSE(attributes.contains(NS::LinkAttributeName));
    EXPECT_FALSE(info->isSelectable());
    EXPECT_EQ(views->continueButton()->title(), "Continue");
}

TEST_F(FWIMainWindowViewsTest, TheLicenceIsShownAsFormattedText)
{
    open();
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::button(0));
    views->continueButton()->performClick(nullptr);
    ASSERT_EQ(controller().status(), 1);
    EXPECT_FALSE(views->licenseScrollView()->isHidden());
    EXPECT_TRUE(views->infoTextView()->isHidden());
    EXPECT_FALSE(views->declineButton()->isHidden());
    EXPECT_TRUE(views->continueButton()->isEnabled());
    EXPECT_EQ(controller().licenseFilePath(), licence); // the bundle's localized resource
    const auto licenceView = views->licenseTextView();
    const QString text = licenceView->textStorage()->string();
    EXPECT_TRUE(text.startsWith("Ferrowall Licence Agreement\n")) << text.toStdString();
    EXPECT_FALSE(text.contains("rtf"));
    EXPECT_FALSE(text.contains(QLatin1Char('\\')));
    EXPECT_TRUE(NS::unwrap<NS::Font>(attributesAt(licenceView, "Ferrowall Licence Agreement").value(NS::FontAttributeName))->isBold());
    EXPECT_FALSE(NS::unwrap<NS::Font>(attributesAt(licenceView, "Please read").value(NS::FontAttributeName))->isBold());
}

TEST_F(FWIMainWindowViewsTest, ALicenceThatCannotBeReadSaysWhyAndCannotBeAccepted)
{
    const struct {
        QByteArray contents; // empty: no file at all
        const char* reason;
    } cases[] = {
        {"This is not rich text", "not rich text"},
        {QByteArray("{\\rtf1 ") + QByteArray(100, '{'), "nested deeper"},
        {QByteArray(), "No such file"},
    };
    for (const auto& c : cases) {
        QFile::remove(licence);
        if (!c.contents.isEmpty())
            itest::writeText(licence, c.contents);
        open();
        EXPECT_FALSE(views->isLicenseReadable());
        const QString text = views->licenseTextView()->textStorage()->string();
        EXPECT_TRUE(text.startsWith("The licence agreement cannot be shown (")) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(c.reason))) << text.toStdString();
        NS::ScriptedResponder script;
        script.enqueue(NS::ScriptedResponder::Answer::button(0));
        views->continueButton()->performClick(nullptr);
        ASSERT_EQ(controller().status(), 1);
        EXPECT_FALSE(views->continueButton()->isEnabled());
        delegate.reset();
    }
}

TEST_F(FWIMainWindowViewsTest, ASuccessfulRunShowsTheSuccessImage)
{
    struct Case {
        const char* what;
        bool dryRun;
        const char* says;
        const char* button;
    } cases[] = {
        {"installed", false, "The installation is complete. Please restart your computer.", "Restart Now"},
        // --dry-run: nothing was installed, nothing waits for a restart.
        {"a dry run", true, "The dry run is complete. Nothing was installed: the log lists what the installation would have done.",
         "Quit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        debugShell = c.dryRun;
        open();
        installThroughTheWindow();
        ASSERT_TRUE(controller().didSucceed()) << FWILogLines().join("").toStdString();
        EXPECT_FALSE(views->resultImageView()->isHidden());
        EXPECT_EQ(views->resultImageView()->image(), NS::Image::imageNamed("Success"));
        EXPECT_EQ(views->infoTextView()->textStorage()->string(), QString::fromUtf8(c.says));
        EXPECT_FALSE(NS::unwrap<NS::Color>(attributesAt(views->infoTextView(), "complete").value(NS::ForegroundColorAttributeName))
                         ->isEqual(NS::Color::colorWithCalibratedRed(0.7, 0.13, 0.11, 1.0).get()));
        EXPECT_TRUE(views->retryButton()->isHidden());
        EXPECT_EQ(views->continueButton()->title(), QString::fromUtf8(c.button));
        delegate.reset();
    }
}

// The window's close button quits as Quit does: after a dry run the window closes; after a run that changed the
// system it stays and the restart or shut-down question comes instead.
TEST_F(FWIMainWindowViewsTest, TheCloseButtonAfterARunQuitsOrAsksForTheRestart)
{
    struct Case {
        const char* what;
        bool dryRun;
        bool closes;
        int restarts;
    } cases[] = {
        {"installed", false, false, 1},
        {"a dry run", true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        debugShell = c.dryRun;
        restarts = 0;
        open();
        installThroughTheWindow();
        ASSERT_TRUE(controller().didSucceed()) << FWILogLines().join("").toStdString();
        ASSERT_TRUE(views->window()->isVisible());
        NS::ScriptedResponder script;
        script.enqueue(NS::ScriptedResponder::Answer::button(0));
        views->window()->performClose(nullptr);
        EXPECT_EQ(views->window()->isVisible(), !c.closes);
        EXPECT_EQ(script.requests().size(), c.closes ? 0u : 1u);
        EXPECT_EQ(restarts, c.restarts);
        delegate.reset();
    }
}

TEST_F(FWIMainWindowViewsTest, AFailedRunShowsRedTextAndItsLogWithAnErrorsOnlyFilter)
{
    debugShell = false;
    QDir(resources + "/fwd.bundle").removeRecursively();
    open();
    installThroughTheWindow();
    ASSERT_FALSE(controller().didSucceed());
    EXPECT_EQ(views->resultImageView()->image(), NS::Image::imageNamed("Failure"));
    EXPECT_FALSE(views->resultImageView()->isHidden());
    EXPECT_EQ(views->infoTextView()->textStorage()->string(), "The installation failed. Open the log for details.");
    EXPECT_DOUBLE_EQ(NS::unwrap<NS::Color>(attributesAt(views->infoTextView(), "failed").value(NS::ForegroundColorAttributeName))->redComponent(), 0.7);
    EXPECT_FALSE(views->retryButton()->isHidden());

    // "Open Log" opens the log window, which shows every line, errors in bold.
    FWILogWindowController& log = delegate->logWindowController();
    EXPECT_FALSE(log.isVisible());
    views->continueButton()->performClick(nullptr);
    ASSERT_TRUE(log.isVisible());
    const auto textView = log.textView();
    const QString all = textView->textStorage()->string();
    EXPECT_EQ(all, FWILogLines().join(""));
    EXPECT_TRUE(all.contains("INFO: *** Copying Components"));
    const QString errorLine = "ERROR: Resource not found: fwd.bundle";
    ASSERT_TRUE(all.contains(errorLine)) << all.toStdString();
    EXPECT_TRUE(NS::unwrap<NS::Font>(attributesAt(textView, errorLine).value(NS::FontAttributeName))->isBold());
    EXPECT_FALSE(NS::unwrap<NS::Font>(attributesAt(textView, "INFO: *** Copying").value(NS::FontAttributeName))->isBold());

    // Errors only, chosen in the pop-up.
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::menuItem("Errors Only"));
    log.popUpButton()->performClick(nullptr);
    ASSERT_TRUE(log.showsErrorsOnly());
    QStringList errors;
    for (const QString& line : FWILogLines())
        if (line.startsWith("ERROR"))
            errors << line;
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_EQ(textView->textStorage()->string(), errors.join(""));
    for (const QString& line : errors)
        EXPECT_TRUE(NS::unwrap<NS::Font>(attributesAt(textView, line).value(NS::FontAttributeName))->isBold());
    // A line logged now is shown at once when it is an error, and the view follows the end.
    FWILog(FWILogInfo, QStringLiteral("not shown"));
    for (int i = 0; i < 60; ++i)
        FWILog(FWILogError, QStringLiteral("late error %d"), i);
    EXPECT_TRUE(textView->textStorage()->string().endsWith("ERROR: late error 59\n"));
    EXPECT_FALSE(textView->textStorage()->string().contains("not shown"));
    const NS::Rect visible = log.scrollView()->documentVisibleRect();
    EXPECT_GT(textView->frame().size.height, visible.size.height);
    EXPECT_NEAR(visible.origin.y + visible.size.height, textView->frame().size.height, 1.0);

    // Back to every line, in order.
    script.enqueue(NS::ScriptedResponder::Answer::menuItem("All Messages"));
    log.popUpButton()->performClick(nullptr);
    EXPECT_FALSE(log.showsErrorsOnly());
    EXPECT_EQ(textView->textStorage()->string(), FWILogLines().join(""));
}
