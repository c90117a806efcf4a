// What a screen reader meets over the real accessibility bus (Qt's AT-SPI bridge, at-spi2-core's registry):
// the menu bar of a window as a menu bar of menus and their items. The program runs on Xvfb (an X11 part);
// the client is this test program again, in a process of its own, walking the tree as AT-SPI clients do.

#include "AppKitTestSupport.h"

#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/View.h"
#include "testsupport/AccessibilityBus.h"
#include "testsupport/XServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

namespace {

using namespace NS;

constexpr const char* kChildFlag = "FW_ACCESSIBILITY_BUS_X11_CHILD";
constexpr const char* kClientFlag = "FW_ACCESSIBILITY_BUS_CLIENT";

class AccessibilityBusTest : public fwtest::AppKitTest {};

// The program: a titled window with a menu bar of three menus, on Xvfb with its bridge on the bus.
TEST_F(AccessibilityBusTest, ProgramPart)
{
    if (qEnvironmentVariableIsEmpty(kChildFlag) || !qEnvironmentVariableIsEmpty(kClientFlag))
        GTEST_SKIP() << "runs inside TheMenuBarReadsAsMenusOfItemsOverTheBus";
    NS::Clock::useRealTime(); // the window system's and the bus's events run on real time here
    auto mainMenu = make<Menu>(QStringLiteral("Main Menu"));
    auto file = fwtest::addMenuTo(mainMenu, QStringLiteral("File"));
    fwtest::addMenuTo(mainMenu, QStringLiteral("Edit"));
    fwtest::addMenuTo(mainMenu, QStringLiteral("Window"));
    file->addItemWithTitle(QStringLiteral("New Rule…"), QStringLiteral("newRule:"), QStringLiteral("n"));
    file->addItemWithTitle(QStringLiteral("Close"), QStringLiteral("performClose:"), QStringLiteral("w"));
    app->setMainMenu(mainMenu);
    auto window = make<Window>(makeRect(40, 40, 300, 160), WindowStyleMaskTitled);
    window->setTitle(QStringLiteral("Rules"));
    window->makeKeyAndOrderFront(nullptr);

    // The client runs while this program answers the bus.
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kClientFlag), QCoreApplication::applicationName());
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=AccessibilityBusClient.ClientPart")});
    ASSERT_TRUE(client.waitForStarted());
    QElapsedTimer timer;
    timer.start();
    while (client.state() != QProcess::NotRunning && timer.elapsed() < 60000)
        RunLoop::main()->runMode(DefaultRunLoopMode, Date::dateWithTimeIntervalSinceNow(0.02));
    if (client.state() != QProcess::NotRunning) {
        client.kill();
        client.waitForFinished();
    }
    const QByteArray output = client.readAll();
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(client.exitCode(), 0) << "the client's findings:\n" << output.toStdString();
    app->setMainMenu(nullptr);
}

// The client: finds the program among the bus's applications and reads its window's menu bar.
TEST(AccessibilityBusClient, ClientPart)
{
    const QString program = qEnvironmentVariable(kClientFlag);
    if (program.isEmpty())
        GTEST_SKIP() << "runs inside TheMenuBarReadsAsMenusOfItemsOverTheBus";
    static int argc = 1;
    static char name[] = "client";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    fwtest::AccessibilityBusClient client(QStringLiteral("fw-client"));
    ASSERT_TRUE(client.isConnected());
    // The program registers with the registry soon after its start.
    std::optional<fwtest::AccessibleReference> found;
    QElapsedTimer timer;
    timer.start();
    while (!found && timer.elapsed() < 20000) {
        for (const auto& candidate : client.applications())
            if (client.name(candidate) == program)
                found = candidate;
        if (!found)
            usleep(50000);
    }
    ASSERT_TRUE(found) << "the program is not on the bus";
    std::optional<fwtest::AccessibleReference> bar;
    QStringList seen;
    for (const auto& window : client.children(*found))
        for (const auto& child : client.children(window)) {
            seen << client.roleName(child);
            if (client.roleName(child) == u"menu bar")
                bar = child;
        }
    ASSERT_TRUE(bar) << "no menu bar among " << seen.join(u',').toStdString();
    EXPECT_EQ(client.childNames(*bar), (QStringList{QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("Window")}));
    const auto menus = client.children(*bar);
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(client.roleName(menus[0]), QStringLiteral("menu item"));
    const auto popups = client.children(menus[0]);
    ASSERT_EQ(popups.size(), 1) << "the File item holds its menu";
    EXPECT_EQ(client.roleName(popups[0]), QStringLiteral("popup menu"));
    const auto items = client.children(popups[0]);
    EXPECT_EQ(client.childNames(popups[0]), (QStringList{QStringLiteral("New Rule…"), QStringLiteral("Close")}))
        << "read without opening the menu";
    for (const auto& item : items)
        EXPECT_EQ(client.roleName(item), QStringLiteral("menu item"));
}

TEST(AccessibilityBusX11, TheMenuBarReadsAsMenusOfItemsOverTheBus)
{
    if (!qEnvironmentVariableIsEmpty(kClientFlag))
        GTEST_SKIP() << "the client only runs its part";
    if (!fwtest::AccessibilityBus::available())
        GTEST_SKIP() << "at-spi2-core is not installed (scripts/setup installs it)";
    const fwtest::AccessibilityBus bus;
    FW_RUN_X11_PART("AccessibilityBusTest.ProgramPart", kChildFlag, "640x480x24");
}

} // namespace
