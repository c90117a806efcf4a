// Each program names itself after its bundle, so that a panel and assistive software tell the programs apart:
// the names taken from an Info dictionary (display name over bundle name, the executable's file name, the
// identifier as the desktop entry's name, fallbacks for what is missing), and on a real X server the
// window's class (WM_CLASS instance and class) and the application's accessible name that follow from them.

#include "AppKitTestSupport.h"
#include "appkit/ProgramIdentity.h"
#include "foundation/Bundle.h"
#include "testsupport/XServer.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

// Last: Xlib's macros have common names.
#include "testsupport/X11Clients.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace NS;

namespace {

constexpr const char* kIdentityChildFlag = "FW_PROGRAM_IDENTITY_CHILD";

struct InfoEntry {
    const char* key;
    const char* value;
};

// A bundle X.app under `dir` with these Info entries, and an executable file of that name when given.
Ref<Bundle> makeBundle(const QString& dir, const std::vector<InfoEntry>& info, const char* executableFile = nullptr)
{
    const QString contents = dir + QStringLiteral("/X.app/Contents");
    QDir().mkpath(contents + QStringLiteral("/MacOS"));
    if (!info.empty()) {
        QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
        for (const InfoEntry& e : info)
            plist += QByteArray("<key>") + e.key + "</key><string>" + e.value + "</string>";
        plist += "</dict></plist>\n";
        QFile file(contents + QStringLiteral("/Info.plist"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(plist);
    }
    if (executableFile) {
        QFile exe(contents + QStringLiteral("/MacOS/") + QString::fromUtf8(executableFile));
        EXPECT_TRUE(exe.open(QIODevice::WriteOnly));
        exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return Bundle::bundleWithPath(dir + QStringLiteral("/X.app"));
}

TEST(ProgramIdentity, NamesComeFromTheBundlesInfoDictionary)
{
    const struct Case {
        const char* what;
        std::vector<InfoEntry> info;
        const char* executableFile;
        ProgramIdentity expected;
    } cases[] = {
        {"a program as built",
         {{"CFBundleExecutable", "ferrowall-monitor"}, {"CFBundleName", "Ferrowall Network Monitor"},
          {"CFBundleIdentifier", "io.quorv.FerrowallNetworkMonitor"}},
         "ferrowall-monitor",
         {"ferrowall-monitor", "Ferrowall Network Monitor", "io.quorv.FerrowallNetworkMonitor"}},
        {"as installed, under its product name",
         {{"CFBundleExecutable", "Ferrowall Agent"}, {"CFBundleName", "Ferrowall Agent"}, {"CFBundleIdentifier", "io.quorv.FerrowallUIAgent"}},
         "Ferrowall Agent",
         {"Ferrowall Agent", "Ferrowall Agent", "io.quorv.FerrowallUIAgent"}},
        {"the display name wins over a bundle name written as one word",
         {{"CFBundleExecutable", "ferrowall-software-update"}, {"CFBundleName", "FerrowallSoftwareUpdate"},
          {"CFBundleDisplayName", "Ferrowall Software Update"}, {"CFBundleIdentifier", "io.quorv.FerrowallSoftwareUpdate"}},
         "ferrowall-software-update",
         {"ferrowall-software-update", "Ferrowall Software Update", "io.quorv.FerrowallSoftwareUpdate"}},
        {"blank names count as none",
         {{"CFBundleExecutable", "ferrowall-installer"}, {"CFBundleName", "  "}, {"CFBundleDisplayName", ""}},
         "ferrowall-installer",
         {"ferrowall-installer", "ferrowall-installer", ""}},
        {"an executable named but not there still names the program",
         {{"CFBundleExecutable", "ferrowall-uninstaller"}, {"CFBundleName", "Ferrowall Uninstaller"}},
         nullptr,
         {"ferrowall-uninstaller", "Ferrowall Uninstaller", ""}},
        {"no Info dictionary at all", {}, nullptr, {"ferrowall", "ferrowall", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        auto bundle = makeBundle(dir.path(), c.info, c.executableFile);
        ASSERT_TRUE(bundle);
        const ProgramIdentity identity = programIdentity(*bundle);
        EXPECT_EQ(identity.executableName, c.expected.executableName);
        EXPECT_EQ(identity.applicationName, c.expected.applicationName);
        EXPECT_EQ(identity.desktopFileName, c.expected.desktopFileName);
    }
}

// The X11 part: a program whose main bundle is the example's shows a window; the window system sees its class.
TEST(ProgramIdentityX11, WindowPart)
{
    if (qEnvironmentVariableIsEmpty(kIdentityChildFlag))
        GTEST_SKIP() << "runs inside WindowsCarryTheProgramsNames";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Bundle::setMainBundle(makeBundle(dir.path(),
                                     {{"CFBundleExecutable", "ferrowall-example"}, {"CFBundleName", "Ferrowall Example"},
                                      {"CFBundleIdentifier", "io.quorv.FerrowallExample"}},
                                     "ferrowall-example"));
    ASSERT_FALSE(QCoreApplication::instance()) << "the part must make the program's application itself";
    ASSERT_TRUE(Application::sharedApplication());
    NS::Clock::useRealTime(); // the window system's events run on real time here
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Ferrowall Example"));
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("io.quorv.FerrowallExample"));
    EXPECT_EQ(QCoreApplication::arguments().value(0), QStringLiteral("ferrowall-example"));
    // What assistive software calls the application.
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(QCoreApplication::instance());
    ASSERT_TRUE(application);
    EXPECT_EQ(application->text(QAccessible::Name), QStringLiteral("Ferrowall Example"));

    auto window = make<NS::Window>(makeRect(40, 40, 300, 200), WindowStyleMaskTitled | WindowStyleMaskClosable);
    window->setTitle(QStringLiteral("Rules"));
    window->orderFront(nullptr);
    QWidget* widget = window->qtWidget();
    ASSERT_TRUE(widget);
    ASSERT_TRUE(fwtest::runMainLoopUntil([&] { return widget->windowHandle() && widget->windowHandle()->isExposed(); }))
        << "the window was never shown";

    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    XClassHint hint{};
    ASSERT_NE(XGetClassHint(display, ::Window(widget->winId()), &hint), 0) << "the window has no WM_CLASS";
    EXPECT_STREQ(hint.res_name, "ferrowall-example");
    EXPECT_STREQ(hint.res_class, "Ferrowall Example");
    XFree(hint.res_name);
    XFree(hint.res_class);
    XCloseDisplay(display);
    window->orderOut(nullptr);
    Bundle::setMainBundle(nullptr);
}

TEST(ProgramIdentityX11, WindowsCarryTheProgramsNames)
{
    FW_RUN_X11_PART("ProgramIdentityX11.WindowPart", kIdentityChildFlag, "640x480x24");
}

} // namespace
