// The update window's texts and states, without drawing.
#include "DriverSupport.h"
#include "QVSUWindowController.h"

#include "testsupport/QtPrinters.h"
#include "foundation/Clock.h"

#include <gtest/gtest.h>

namespace {

QVariantMap entry(const QVariantMap& changes = {})
{
    QVariantMap d = {{"BundleVersion", "3.8"},
                     {"BundleShortVersionString", "3.8 (fall)"},
                     {"InstallationObject", "Ferrowall.app"},
                     {"InstallationMechanism", "ReplaceBundle"},
                     {"DownloadURL", "https://updates.example.com/Ferrowall-3.8.tar.gz"},
                     {"DownloadPageURL", "https://www.example.com/download"}};
    for (auto it = changes.begin(); it != changes.end(); ++it)
        d.insert(it.key(), it.value());
    return d;
}

class WindowControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        sutest::clearDefaults();
        sutest::setSystemVersion("10.10.5");
        sutest::makeProduct(dir.path(), key);
        driver = std::make_unique<QVSUDriver>(QUrl("https://updates.example.com/feed.plist"), out.environment());
    }
    void TearDown() override
    {
        driver.reset();
        sutest::drain();
        NS::Bundle::setMainBundle(nullptr);
        NS::Clock::useRealTime();
    }
    QVSUWindowController controller(const QVariantMap& changes = {})
    {
        return QVSUWindowController(QVSUUpdate::initWithUpdateProperties(entry(changes)), driver.get());
    }
    QTemporaryDir dir;
    sutest::Key key;
    sutest::Outside out;
    std::unique_ptr<QVSUDriver> driver;
};

TEST_F(WindowControllerTest, PresentationTexts)
{
    struct Case {
        const char* what;
        QVariantMap changes;
        const char* informative;
        const char* warning;
        const char* commit;
    } cases[] = {
        {"installable", {}, "_updateAvailableInformativeTextFormat Ferrowall 3.8 (fall) 3.7 _askToInstallTheUpdate", "",
         "_installUpdateButtonTitle"},
        {"needs a newer system", {{"MinimumSystemVersion", "10.12"}},
         "_updateAvailableInformativeTextFormat Ferrowall 3.8 (fall) 3.7 _updateRequiresNewerOSVersion 10.12 10.10.5 _askToDownloadTheUpdate",
         "_updateRequiresNewerOSVersion 10.12 10.10.5", "_downloadUpdateButtonTitle"},
        {"system too new", {{"MaximumSystemVersion", "10.9"}},
         "_updateAvailableInformativeTextFormat Ferrowall 3.8 (fall) 3.7 _updateIncompatibleWithOSVersion _askToDownloadTheUpdate",
         "_updateIncompatibleWithOSVersion", "_downloadUpdateButtonTitle"},
        {"manual only", {{"SuppressAutoUpdate", "yes"}},
         "_updateAvailableInformativeTextFormat Ferrowall 3.8 (fall) 3.7 _askToDownloadTheUpdate", "", "_downloadUpdateButtonTitle"},
    };
    for (const Case& c : cases) {
        auto window = controller(c.changes);
        QString warning;
        EXPECT_EQ(window.updateAvailableInformativeText(&warning), c.informative) << c.what;
        EXPECT_EQ(warning, c.warning) << c.what;
        EXPECT_EQ(window.commitButtonTitle(), c.commit) << c.what;
        EXPECT_EQ(window.updateAvailableMessageText(), "_updateAvailableMessageTextFormat Ferrowall");
    }
}

TEST_F(WindowControllerTest, ByteCounts)
{
    struct Case {
        qint64 bytes;
        const char* text;
    } cases[] = {{0, "0 bytes"}, {1, "1 byte"}, {999, "999 bytes"}, {1000, "1 KB"}, {12345, "12 KB"},
                 {4000000, "4.0 MB"}, {4049999, "4.0 MB"}, {1250000000, "1.25 GB"}, {-5, "0 bytes"}};
    for (const Case& c : cases)
        EXPECT_EQ(QVSUFormatByteCount(c.bytes), c.text) << c.bytes;
}

TEST_F(WindowControllerTest, DownloadViewStates)
{
    auto window = controller();
    EXPECT_EQ(window.view(), QVSUWindowController::View::Presentation);
    EXPECT_EQ(window.title(), "Software Update");
    EXPECT_FALSE(window.isResizable());
    window.switchToDownloadView();
    window.downloadStarted();
    EXPECT_EQ(window.title(), "Updating Ferrowall");
    EXPECT_EQ(window.actionButtonTitle(), "_cancelDownloadButtonTitle");
    window.downloadProgress(2000, -1);
    EXPECT_EQ(window.progress(), QVSUWindowController::Progress::Indeterminate);
    EXPECT_EQ(window.sizeText(), "_progressDescriptionUnknownSize 2 KB");
    window.downloadProgress(2000000, 4000000);
    EXPECT_EQ(window.progress(), QVSUWindowController::Progress::Determinate);
    EXPECT_DOUBLE_EQ(window.progressValue(), 0.5);
    EXPECT_EQ(window.sizeText(), "_progressDescriptionKnownSize 2.0 MB 4.0 MB");
    window.unpackStarted();
    EXPECT_EQ(window.actionButtonTitle(), "_cancelUnpackingButtonTitle");
    EXPECT_EQ(window.sizeText(), "_progressDescriptionUnknownSize 2.0 MB");
    for (auto [mechanism, title] : {std::pair{QVSUInstallationMechanismInstaller, "_runInstallerButtonTitle"},
                                    std::pair{QVSUInstallationMechanismReplaceBundle, "_installAndRelaunchButtonTitle"},
                                    std::pair{QVSUInstallationMechanismUnsupported, "_installNowButtonTitle"}}) {
        window.offerInstallationWithMechanism(mechanism);
        EXPECT_EQ(window.actionButtonTitle(), title);
        EXPECT_DOUBLE_EQ(window.progressValue(), 1.0);
        EXPECT_TRUE(window.sizeText().isEmpty());
    }
    window.runAlertWithName("signatureError", {});
    EXPECT_TRUE(window.isShowingAlert());
    EXPECT_EQ(window.alertTitle(), "signatureError_message");
    EXPECT_EQ(window.alertText(), "signatureError_info");
    EXPECT_EQ(window.actionButtonTitle(), "_goBackButtonTitle");
}

TEST_F(WindowControllerTest, WindowSizeIsKeptOnlyWithReleaseNotes)
{
    auto defaults = NS::UserDefaults::standardUserDefaults();
    auto plain = controller();
    defaults->setObject("{500, 400}", "SoftwareUpdateWindowSize");
    EXPECT_EQ(plain.storedPresentationSize(), QSize());
    auto notes = controller({{"ReleaseNotesURL", "https://www.example.com/notes"}});
    EXPECT_TRUE(notes.isResizable());
    EXPECT_EQ(notes.storedPresentationSize(), QSize(500, 400));
    defaults->setObject("{0, 0}", "SoftwareUpdateWindowSize");
    EXPECT_EQ(notes.storedPresentationSize(), QSize());
    notes.windowDidResize(QSize(640, 480));
    EXPECT_EQ(defaults->stringForKey("SoftwareUpdateWindowSize"), "{640, 480}");
    notes.switchToDownloadView();
    notes.windowDidResize(QSize(10, 10));
    EXPECT_EQ(defaults->stringForKey("SoftwareUpdateWindowSize"), "{640, 480}");
}

} // namespace
