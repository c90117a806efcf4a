#include "Screenshots.h"

#include "appkit/Application.h"
#include "foundation/MissingResources.h"
#include "testsupport/RunUntil.h"
#include "testsupport/WindowUser.h"

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QRegularExpression>
#include <QWidget>
#include <cstdio>
#include <set>
#include <cstdlib>

namespace screenshots {
namespace {

QString folder;
QString programName;
QStringList failures;

// A file-name part from a title: lower case words joined by "-" ("Ferrowall Configuration" → "ferrowall-configuration").
QString slug(const QString& title)
{
    static const QRegularExpression other(QStringLiteral("[^a-z0-9]+"));
    QString s = title.toLower().replace(other, QStringLiteral("-"));
    while (s.startsWith(u'-'))
        s.remove(0, 1);
    while (s.endsWith(u'-'))
        s.chop(1);
    return s;
}

bool write(const QImage& image, const QString& windowName, const QString& state)
{
    const QString name = programName + u'-' + windowName + u'-' + state;
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (image.isNull() || !image.save(path)) {
        failed(QStringLiteral("could not save %1").arg(path));
        return false;
    }
    std::printf("screenshots: %s\n", qPrintable(path));
    std::fflush(stdout);
    return true;
}

} // namespace

bool begin(int argc, char** argv, const QString& program)
{
    programName = program;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return false;
    }
    folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "screenshots: cannot make %s\n", argv[1]);
        return false;
    }
    return true;
}

// Hands the application the clicks and keys queued for it. The pictures are taken from inside the
// program's run (a timer of its run loop), where the application's own loop waits for the timer to return:
// the input of the person acting here would wait with it. The application's other events stay for its loop.
void dispatchQueuedEvents()
{
    using namespace NS::EventMaskBits;
    const NS::EventMask input = LeftMouseDown | LeftMouseUp | RightMouseDown | RightMouseUp | LeftMouseDragged
                                | RightMouseDragged | KeyDown | KeyUp | FlagsChanged | ScrollWheel;
    const auto app = NS::Application::sharedApplicationIfExists();
    while (app) {
        const auto event = app->nextEventMatchingMask(input, NS::Date::distantPast(), NS::DefaultRunLoopMode, true);
        if (!event)
            break;
        app->sendEvent(event);
    }
}

bool runUntil(const std::function<bool()>& done, double seconds)
{
    return fwtest::runUntil(
        [&] {
            dispatchQueuedEvents();
            return done();
        },
        seconds);
}

void settle(double seconds)
{
    QDeadlineTimer limit(qint64(seconds * 1000));
    runUntil([&] { return limit.hasExpired(); }, seconds + 1);
}

void failed(const QString& what)
{
    failures << what;
    std::printf("screenshots: %s: %s\n", qPrintable(programName), qPrintable(what)); // standard error may be the log file
}

bool save(NS::Window& window, const QString& windowName, const QString& state)
{
    window.display();
    QWidget* widget = window.qtWidget();
    if (!widget || !window.isVisible()) {
        failed(QStringLiteral("%1 (%2) is not shown").arg(windowName, state));
        return false;
    }
    // The host widget with what it hosts (the menu bar, web pages laid over the window).
    return write(widget->grab().toImage(), windowName, state);
}

bool saveImage(const QImage& image, const QString& windowName, const QString& state)
{
    return write(image, windowName, state);
}

bool saveMenu(QMenu& menu, const QString& windowName, const QString& state)
{
    return write(menu.grab().toImage(), windowName, state);
}

namespace {

// A pop-up menu runs a loop of its own until it closes: `shown` sees it (and may choose an item) from inside
// that loop, once it shows, as a person's next click; a menu left open is closed. False when none opened.
bool withMenuOpenedBy(const std::function<void()>& open, const std::function<bool(QMenu&)>& shown)
{
    bool opened = false;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        poll.stop();
        opened = true;
        if (!shown(*menu) && menu)
            menu->close();
    });
    poll.start();
    open();
    runUntil([&] { return opened; }, 5);
    poll.stop();
    return opened;
}

} // namespace

bool saveMenuOpenedBy(const std::function<void()>& open, const QString& windowName, const QString& state,
                      const std::function<bool(QMenu&)>& then)
{
    const bool opened = withMenuOpenedBy(open, [&](QMenu& menu) {
        QPointer<QMenu> guard = &menu;
        saveMenu(menu, windowName, state);
        return guard && then && then(menu);
    });
    if (!opened)
        failed(QStringLiteral("no menu opened for %1-%2").arg(windowName, state));
    return opened;
}

bool useMenuOpenedBy(const std::function<void()>& open, const std::function<bool(QMenu&)>& use, const QString& what)
{
    bool used = false;
    const bool opened = withMenuOpenedBy(open, [&](QMenu& menu) { return used = use(menu); });
    if (!used)
        failed(opened ? QStringLiteral("%1: the menu was left unused").arg(what) : QStringLiteral("no menu opened for %1").arg(what));
    return used;
}

NS::Ref<NS::Window> windowOpenedBy(const std::function<void()>& open, const QString& what)
{
    const auto app = NS::Application::sharedApplication();
    std::set<NS::Window*> before;
    for (const auto& window : app->windows())
        if (window && window->isVisible())
            before.insert(window.get());
    open();
    NS::Ref<NS::Window> opened;
    runUntil(
        [&] {
            for (const auto& window : app->windows())
                if (window && window->isVisible() && !before.count(window.get()))
                    opened = window;
            return opened != nullptr;
        },
        10);
    if (!opened) {
        QStringList shown;
        for (const auto& window : app->windows())
            shown << QStringLiteral("%1 \"%2\"%3").arg(window->className(), window->title(), window->isVisible() ? QString() : QStringLiteral(" (hidden)"));
        failed(QStringLiteral("%1 did not open (windows: %2)").arg(what, shown.join(QStringLiteral(", "))));
    }
    else
        settle(0.5); // its first drawing, a fade-in
    return opened;
}

bool saveMenuBar(const NS::Ref<NS::Window>& window, const QString& windowName)
{
    fwtest::WindowUser person(window);
    QMenuBar* bar = person.menuBar();
    if (!bar) {
        failed(QStringLiteral("%1 shows no menu bar").arg(windowName));
        return false;
    }
    bool ok = true;
    for (QAction* action : bar->actions()) {
        if (!action->menu() || !action->isVisible())
            continue;
        const QString title = action->text().remove(u'&');
        QMenu* menu = person.openMenu(title);
        if (!menu) {
            failed(QStringLiteral("the menu %1 of %2 did not open").arg(title, windowName));
            ok = false;
            continue;
        }
        ok = saveMenu(*menu, windowName, QStringLiteral("menu-") + slug(title)) && ok;
        person.closeMenus();
    }
    return ok;
}

void finish()
{
    const QStringList missing = NS::missingResourceDescriptions();
    for (const QString& line : missing)
        std::printf("screenshots: %s: missing %s\n", qPrintable(programName), qPrintable(line));
    if (!missing.isEmpty() || !failures.isEmpty())
        std::printf("screenshots: %s: %lld missing resources, %lld pictures not made\n", qPrintable(programName),
                    qint64(missing.size()), qint64(failures.size()));
    // The pictures are written: nothing of the program (web engine threads, open links) is taken down at
    // exit, where the web engine has been seen to abort the process now and then.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(missing.isEmpty() && failures.isEmpty() ? 0 : 1);
}

} // namespace screenshots
