// A window with a toolbar and a text view shown in a real X server (Xvfb): its screenshot matches the
// offscreen render of the same window. The test starts Xvfb and runs its own drawing part in a child
// process on that display; it skips, saying why, when Xvfb is not installed.

#include "AppKitTestSupport.h"
#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/Screen.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextStorage.h"
#include "appkit/TextView.h"
#include "appkit/Toolbar.h"
#include "appkit/ToolbarItem.h"
#include "testsupport/XServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <csignal>
#include <cstdlib>

using namespace NS;

namespace {

constexpr const char* kChildFlag = "FW_REAL_WINDOW_SMOKE_CHILD";

class Items : public Object, public ToolbarDelegate {
public:
    std::optional<Ref<ToolbarItem>> itemForItemIdentifier(Toolbar*, const QString& id, bool) override
    {
        auto item = make<ToolbarItem>(id);
        item->setLabel(id);
        return item;
    }
    std::optional<QStringList> defaultItemIdentifiers(Toolbar*) override
    {
        return QStringList{"New Rule", "Delete", ToolbarFlexibleSpaceItemIdentifier, "Info"};
    }
};

// The share of pixels whose channels differ by more than `tolerance`.
double differingShare(const QImage& a, const QImage& b, int tolerance)
{
    if (a.size() != b.size())
        return 1;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance)
                ++differing;
        }
    return double(differing) / double(a.width() * a.height());
}

class RealWindowSmokeTest : public fwtest::AppKitTest {};

// The drawing part: runs only in the child started on the X server.
TEST_F(RealWindowSmokeTest, DrawingPart)
{
    if (qEnvironmentVariableIsEmpty(kChildFlag))
        GTEST_SKIP() << "runs inside ScreenshotMatchesTheOffscreenRender";
    NS::Clock::useRealTime(); // the window system's events run on real time here
    auto window = make<Window>(makeRect(40, 40, 420, 260), WindowStyleMaskTitled | WindowStyleMaskClosable);
    window->setTitle(QStringLiteral("Smoke"));
    auto items = make<Items>();
    auto toolbar = make<Toolbar>(QStringLiteral("Smoke"));
    toolbar->setDelegate(items);
    toolbar->setDisplayMode(ToolbarDisplayMode::LabelOnly);
    window->setToolbar(toolbar);
    auto text = make<TextView>(makeRect(0, 0, 420, 260));
    text->setTextContainerInset(makeSize(6, 6));
    text->textStorage()->setAttributedString(AttributedString(
        QStringLiteral("Outgoing connections of the last hour.\nBlocked: 12   Allowed: 480\nRules apply in order."),
        {{FontAttributeName, wrap(Font::fontWithName(QStringLiteral("Helvetica"), 14))}}));
    text->textStorage()->addAttribute(ForegroundColorAttributeName, wrap(Color::redColor()), Range{39, 11});
    window->setContentView(text);
    window->orderFront(nullptr);
    QWidget* widget = window->qtWidget();
    ASSERT_TRUE(widget);
    QElapsedTimer timer;
    timer.start();
    while (!(widget->windowHandle() && widget->windowHandle()->isExposed()) && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(widget->windowHandle() && widget->windowHandle()->isExposed()) << "the window was never shown";
    // Let the first paint reach the server.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QImage offscreen = window->renderImage().convertToFormat(QImage::Format_RGB32);
    const QRect geometry = widget->geometry();
    const QImage screenshot =
        QGuiApplication::primaryScreen()->grabWindow(0, geometry.x(), geometry.y(), geometry.width(), geometry.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32)
            .scaled(offscreen.size());
    const QString dir = outputDir();
    offscreen.save(dir + QStringLiteral("/smoke-offscreen.png"));
    screenshot.save(dir + QStringLiteral("/smoke-screen.png"));
    // Fonts may be hinted differently on a real display: a few per cent of pixels may differ.
    EXPECT_LT(differingShare(offscreen, screenshot, 48), 0.04) << "see " << dir.toStdString() << "/smoke-*.png";
    // And the window is no blank: the text and the toolbar's labels are there.
    int dark = 0;
    for (int y = 0; y < screenshot.height(); ++y)
        for (int x = 0; x < screenshot.width(); ++x)
            dark += qGray(screenshot.pixel(x, y)) < 96;
    EXPECT_GT(dark, 200);
}

TEST_F(RealWindowSmokeTest, ScreenshotMatchesTheOffscreenRender)
{
    FW_RUN_X11_PART("RealWindowSmokeTest.DrawingPart", kChildFlag, "1024x768x24");
}

} // namespace
