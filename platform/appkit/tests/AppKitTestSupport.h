#pragma once
// Shared set-up for the AppKit tests: the offscreen Qt platform, the shared application, the virtual clock,
// and helpers that make synthetic events.

#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/RunLoop.h"

#include <QByteArray>
#include <QDir>
#include <gtest/gtest.h>
#include <ostream>

namespace NS {
inline void PrintTo(const Rect& r, std::ostream* os) { *os << NSStringFromRect(r).toStdString(); }
inline void PrintTo(const Point& p, std::ostream* os) { *os << NSStringFromPoint(p).toStdString(); }
inline void PrintTo(const Size& s, std::ostream* os) { *os << NSStringFromSize(s).toStdString(); }
} // namespace NS

namespace fwtest {

// A menu of a main menu (an item holding it), as a program's menu bar shows it.
inline NS::Ref<NS::Menu> addMenuTo(const NS::Ref<NS::Menu>& mainMenu, const QString& title)
{
    auto menu = NS::make<NS::Menu>(title);
    auto item = NS::make<NS::MenuItem>(title, QString(), QString());
    item->setSubmenu(menu);
    mainMenu->addItem(item);
    return menu;
}

inline void useOffscreenPlatform()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

class AppKitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        useOffscreenPlatform();
        NS::Clock::useVirtualTime(0);
        app = NS::Application::sharedApplication();
        app->resetBeepCount();
        app->setModalResponder({});
    }
    void TearDown() override
    {
        for (auto& w : app->windows())
            w->orderOut(nullptr);
        app->setKeyWindow(nullptr);
        app->setMainWindow(nullptr);
        NS::Clock::useRealTime();
    }
    // Runs one pass of the main loop (performs, queued events) without waiting.
    static void runOnce() { NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast()); }

    static NS::Ref<NS::Event> mouse(NS::EventType type, const NS::Ref<NS::Window>& w, double x, double y, int clicks = 1,
                                    std::uint64_t flags = 0)
    {
        return NS::Event::mouseEventWithType(type, NS::makePoint(x, y), flags, NS::Clock::uptime(), w, clicks);
    }
    static NS::Ref<NS::Event> key(const NS::Ref<NS::Window>& w, const QString& chars, std::uint16_t code,
                                  std::uint64_t flags = 0, NS::EventType type = NS::EventType::KeyDown)
    {
        return NS::Event::keyEventWithType(type, NS::ZeroPoint, flags, NS::Clock::uptime(), w, chars, chars, false, code);
    }
    // A click (down and up) at a point of the window's base space, through the application.
    void click(const NS::Ref<NS::Window>& w, double x, double y)
    {
        app->sendEvent(mouse(NS::EventType::LeftMouseDown, w, x, y));
        app->sendEvent(mouse(NS::EventType::LeftMouseUp, w, x, y));
    }

    static QString outputDir()
    {
        const QString dir = QString::fromUtf8(FW_BINARY_DIR) + QStringLiteral("/test-output/appkit");
        QDir().mkpath(dir);
        return dir;
    }

    NS::Ref<NS::Application> app;
};

} // namespace fwtest
