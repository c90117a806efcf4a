// Renders the programs' windows into the folder given as the only argument. Exits non-zero when a picture
// could not be made.

#include "Screenshots.h"

#include "appkit/Application.h"
#include "testsupport/RunUntil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace screenshots {
namespace {
QString folder;
}

bool runUntil(const std::function<bool()>& done, double seconds) { return fwtest::runUntil(done, seconds); }

void settle(double seconds)
{
    QDeadlineTimer limit(qint64(seconds * 1000));
    runUntil([&] { return limit.hasExpired(); }, seconds + 1);
}

bool save(NS::Window& window, const QString& name)
{
    window.display();
    QWidget* widget = window.qtWidget();
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (!widget || !widget->grab().save(path)) {
        std::fprintf(stderr, "screenshots: could not save %s\n", qPrintable(path));
        return false;
    }
    std::printf("screenshots: %s\n", qPrintable(path));
    return true;
}

} // namespace screenshots

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fw_screenshots FOLDER\n");
        return 2;
    }
    screenshots::folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(screenshots::folder)) {
        std::fprintf(stderr, "screenshots: cannot make %s\n", argv[1]);
        return 1;
    }
    NS::Application::sharedApplication();
    const bool ok = screenshots::configurationPages();
    // The pictures are written: the web engine's threads are not taken down at exit, where they have been
    // seen to abort the process now and then.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(ok ? 0 : 1);
}
