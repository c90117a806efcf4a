// The software update's pictures: the update window as a check that a person starts (the preferences'
// Check Now) brings it up, for a feed on loopback that offers a newer version with release notes. The
// window is made as the program makes it (its Qt session fetches the notes); alerts of the check would wait
// for a person, so one that comes up is counted as a failure and answered with its first button.

#include "Screenshots.h"

#include "QVSUDriver.h"
#include "QVSUURLSession.h"
#include "QVSUWindowController.h"

#include "appkit/Application.h"
#include "foundation/Bundle.h"
#include "foundation/PropertyList.h"
#include "foundation/Timer.h"
#include "testsupport/LoopbackHTTPServer.h"

namespace {

using namespace screenshots;

const QByteArray kReleaseNotes = R"HTML(<html><body style="font: 13px sans-serif">
<h3>Ferrowall 3.8</h3>
<ul><li>Rules for programs started from the terminal name the terminal.</li>
<li>The network monitor keeps its place on the screen.</li></ul>
</body></html>)HTML";

void updateWindow()
{
    fwtest::LoopbackHTTPServer service;
    const QVariantMap offered{{"BundleVersion", "4800"},
                              {"BundleShortVersionString", "3.8"},
                              {"InstallationObject", "Ferrowall.app"},
                              {"InstallationMechanism", "ReplaceBundle"},
                              {"DownloadURL", service.address() + "/Ferrowall-3.8.tar.gz"},
                              {"DownloadPageURL", service.address() + "/download"},
                              {"ReleaseNotesURL", service.address() + "/notes.html"}};
    service.add(QStringLiteral("/feed.plist"), NS::PropertyList::write(QVariantList{offered}, NS::PropertyList::Format::XML),
                "application/xml");
    // The window asks for the notes of the installed version (the bundle's).
    const QString installed = NS::Bundle::mainBundle()->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString();
    service.add(QStringLiteral("/notes.html?v=") + installed, kReleaseNotes, "text/html");

    std::shared_ptr<QVSUWindowController> controller;
    QVSUDriverEnvironment environment;
    environment.runAlert = [](const QVSUAlert& alert, std::function<void(int)> done) {
        failed(QStringLiteral("the check ran an alert: %1 %2").arg(alert.messageText, alert.informativeText));
        if (done)
            done(0);
    };
    environment.makeWindow = [&controller](const NS::Ref<QVSUUpdate>& update, QVSUDriver* driver) {
        controller = std::make_shared<QVSUWindowController>(update, driver);
        controller->loadWindow([](QVSUURLSessionDelegate* delegate) { return QVSUMakeQtURLSession(delegate); });
        return std::shared_ptr<QVSUDriverWindow>(controller);
    };
    QVSUDriver driver(QUrl(service.address() + QStringLiteral("/feed.plist")), environment);
    const auto window = windowOpenedBy([&] { driver.checkForUpdateInteractively(true); },
                                       QStringLiteral("the update window (a check of the feed)"));
    if (!window)
        return;
    settle(1.5); // the release notes load
    save(*window, QStringLiteral("update"), QStringLiteral("available"));
    window->orderOut(nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    if (!screenshots::begin(argc, argv, QStringLiteral("softwareupdate")))
        return 2;
    auto app = NS::Application::sharedApplication();
    app->finishLaunching();
    NS::Timer::scheduledTimer(0.2, false, [](NS::Timer&) {
        updateWindow();
        finish();
    });
    app->run();
    return 0;
}
