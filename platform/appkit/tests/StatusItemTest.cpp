// Status items: what the tray is given to show (image, title, a view of our own), and clicks that send the
// action or pop the menu up.

#include "AppKitTestSupport.h"
#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Event.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/StatusBar.h"
#include "appkit/StatusItem.h"
#include "appkit/View.h"

using namespace NS;

namespace {

class StatusItemRecorder : public Object, public ActionTarget {
public:
    ActionHandler actionHandler(const QString& action) override
    {
        return [this, action](const ObjectRef&) { actions << action; };
    }
    QStringList actions;
};

// A meter: the lower half filled red.
class MeterView : public View {
public:
    using View::View;
    void drawRect(const Rect&) override
    {
        Color::redColor()->set();
        NSRectFill(makeRect(0, 0, bounds().size.width, bounds().size.height / 2));
    }
};

Ref<Image> solidImage(Size size, QRgb color)
{
    QImage pixels(int(size.width), int(size.height), QImage::Format_ARGB32_Premultiplied);
    pixels.fill(color);
    auto image = make<Image>(size);
    image->addRepresentation(make<BitmapImageRep>(pixels));
    return image;
}

class StatusItemTest : public fwtest::AppKitTest {
protected:
    void TearDown() override
    {
        auto bar = StatusBar::systemStatusBar();
        for (const auto& item : std::vector<Ref<StatusItem>>(bar->statusItems()))
            bar->removeStatusItem(item);
        AppKitTest::TearDown();
    }
};

TEST_F(StatusItemTest, TheTrayPictureShowsTheItemsContent)
{
    auto bar = StatusBar::systemStatusBar();
    EXPECT_DOUBLE_EQ(bar->thickness(), 22);
    auto item = bar->statusItemWithLength(VariableStatusItemLength);
    EXPECT_EQ(bar->statusItems().size(), 1u);
    EXPECT_EQ(item->width(), 0);
    // An image: centred vertically after the padding.
    item->setImage(solidImage(makeSize(16, 16), 0xff0000ff));
    EXPECT_DOUBLE_EQ(item->width(), 16 + 8);
    QImage picture = item->renderedImage(2);
    EXPECT_EQ(picture.size(), QSize(48, 44));
    EXPECT_EQ(picture.pixel(12 * 2, 11 * 2), 0xff0000ffu);
    EXPECT_EQ(qAlpha(picture.pixel(1, 1)), 0);
    // A title widens a variable item; a fixed length keeps its width.
    item->setTitle(QStringLiteral("12 KB/s"));
    EXPECT_GT(item->width(), 16 + 8 + 20);
    item->setLength(30);
    EXPECT_DOUBLE_EQ(item->width(), 30);
    EXPECT_EQ(item->renderedImage().width(), 30);
    item->setLength(SquareStatusItemLength);
    EXPECT_DOUBLE_EQ(item->width(), 22);
    // A view of our own is drawn as it draws itself, y up.
    item->setLength(VariableStatusItemLength);
    item->setView(make<MeterView>(makeRect(0, 0, 10, 22)));
    picture = item->renderedImage();
    EXPECT_EQ(picture.width(), 10);
    EXPECT_EQ(picture.pixel(5, 18), 0xffff0000u); // the bottom half
    EXPECT_EQ(qAlpha(picture.pixel(5, 3)), 0);
    bar->removeStatusItem(item);
    EXPECT_TRUE(bar->statusItems().empty());
    EXPECT_FALSE(item->isVisible());
}

TEST_F(StatusItemTest, AClickSendsTheActionOrPopsTheMenuUp)
{
    ScriptedResponder script;
    auto item = StatusBar::systemStatusBar()->statusItemWithLength(VariableStatusItemLength);
    auto recorder = make<StatusItemRecorder>();
    item->setAction(QStringLiteral("toggleMonitor:"));
    item->setTarget(recorder);
    item->performClick(nullptr);
    EXPECT_EQ(recorder->actions, (QStringList{"toggleMonitor:"}));
    item->setEnabled(false);
    item->performClick(nullptr);
    EXPECT_EQ(recorder->actions.size(), 1);
    item->setEnabled(true);

    // With a menu the click pops it up (highlighted meanwhile) and the chosen item's action runs.
    auto menu = make<Menu>(QStringLiteral("Status"));
    menu->addItemWithTitle(QStringLiteral("Open Monitor"), QStringLiteral("openMonitor:"), QString())->setTarget(recorder);
    menu->addItemWithTitle(QStringLiteral("Quit"), QStringLiteral("quit:"), QString())->setTarget(recorder);
    item->setMenu(menu);
    item->setHighlightMode(true);
    bool highlightedWhileUp = false;
    auto answer = ScriptedResponder::Answer::menuItem(QStringLiteral("Open Monitor"));
    answer.before = [&](const ScriptedResponder::Request&) { highlightedWhileUp = item->isHighlighted(); };
    script.enqueue(answer);
    item->performClick(nullptr);
    EXPECT_TRUE(highlightedWhileUp);
    EXPECT_FALSE(item->isHighlighted());
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(script.requests()[0].kind, ScriptedResponder::Kind::Menu);
    EXPECT_EQ(recorder->actions, (QStringList{"toggleMonitor:", "openMonitor:"}));
    // Nothing chosen: nothing sent.
    script.enqueue(ScriptedResponder::Answer::noMenuItem());
    item->performClick(nullptr);
    EXPECT_EQ(recorder->actions.size(), 2);
}

// The tray reports clicks only: an item with a custom view and no menu gives its view the mouse-down.
class ClickedView : public View {
public:
    using View::View;
    int clicks = 0;
    void mouseDown(const Ref<Event>& event) override { clicks += event && event->type() == EventType::LeftMouseDown; }
};

TEST_F(StatusItemTest, AClickReachesACustomViewBeforeTheAction)
{
    auto item = StatusBar::systemStatusBar()->statusItemWithLength(VariableStatusItemLength);
    auto recorder = make<StatusItemRecorder>();
    item->setAction(QStringLiteral("toggleMonitor:"));
    item->setTarget(recorder);
    auto view = make<ClickedView>(makeRect(0, 0, 20, 22));
    item->setView(view);
    item->performClick(nullptr);
    EXPECT_EQ(view->clicks, 1);
    EXPECT_TRUE(recorder->actions.isEmpty());
    StatusBar::systemStatusBar()->removeStatusItem(item);
}

} // namespace
