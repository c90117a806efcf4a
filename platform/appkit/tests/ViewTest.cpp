// Views: coordinates (flipped and not), hit testing, autoresizing, hiding, drawing into the window's
// backing store and rendering a window to PNG.

#include "AppKitTestSupport.h"
#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/Gradient.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/StringDrawing.h"
#include "appkit/View.h"
#include "foundation/NotificationCenter.h"

#include <QImage>

using namespace NS;

namespace {

class FlippedView : public View {
public:
    using View::View;
    bool isFlipped() const override { return true; }
};

// Fills itself with a colour and counts its drawRect calls.
class Swatch : public View {
public:
    Swatch(const Rect& frame, Ref<Color> color, bool flipped = false) : View(frame), m_color(std::move(color)), m_flipped(flipped) {}
    bool isFlipped() const override { return m_flipped; }
    void drawRect(const Rect& dirty) override
    {
        ++draws;
        lastDirty = dirty;
        m_color->set();
        NSRectFill(bounds());
        // A dark bar at the visual top: y = 0 when flipped, y = max when not.
        Color::blackColor()->set();
        NSRectFill(makeRect(0, m_flipped ? 0 : bounds().size.height - 4, bounds().size.width, 4));
    }
    int draws = 0;
    Rect lastDirty;

private:
    Ref<Color> m_color;
    bool m_flipped;
};

class ViewTest : public fwtest::AppKitTest {};

TEST_F(ViewTest, ConvertsBetweenFlippedAndUnflippedViews)
{
    auto root = make<View>(makeRect(0, 0, 200, 200));
    auto flipped = make<FlippedView>(makeRect(20, 30, 100, 100));
    auto inner = make<View>(makeRect(10, 10, 50, 20));
    root->addSubview(flipped);
    flipped->addSubview(inner);
    // The flipped view's origin is its top-left: its (0, 0) is at the root's (20, 130).
    EXPECT_EQ(flipped->convertPointToView(makePoint(0, 0), root.get()), makePoint(20, 130));
    // inner (unflipped) sits 10 points below the flipped view's top; its origin is its bottom-left.
    EXPECT_EQ(inner->convertPointToView(makePoint(0, 0), root.get()), makePoint(30, 100));
    EXPECT_EQ(inner->convertPointFromView(makePoint(30, 100), root.get()), makePoint(0, 0));
    EXPECT_EQ(inner->convertRectToView(inner->bounds(), root.get()), makeRect(30, 100, 50, 20));
    // Bounds origins shift the contents (a scrolled clip view).
    flipped->setBoundsOrigin(makePoint(0, 5));
    EXPECT_EQ(inner->convertPointToView(makePoint(0, 0), root.get()), makePoint(30, 105));
    // Scaled bounds.
    auto scaled = make<View>(makeRect(0, 0, 100, 100));
    root->addSubview(scaled);
    scaled->setBoundsSize(makeSize(50, 50));
    EXPECT_EQ(scaled->convertPointToView(makePoint(10, 10), root.get()), makePoint(20, 20));
}

TEST_F(ViewTest, HitTestingFindsTheFrontmostVisibleView)
{
    auto root = make<View>(makeRect(0, 0, 200, 200));
    auto back = make<View>(makeRect(0, 0, 100, 100));
    auto front = make<FlippedView>(makeRect(50, 50, 100, 100));
    auto child = make<View>(makeRect(0, 0, 10, 10)); // the flipped parent's top-left corner
    root->addSubview(back);
    root->addSubview(front);
    front->addSubview(child);
    EXPECT_EQ(root->hitTest(makePoint(10, 10)), back.get());
    EXPECT_EQ(root->hitTest(makePoint(75, 75)), front.get()); // overlapping: the later subview wins
    EXPECT_EQ(root->hitTest(makePoint(55, 145)), child.get());
    EXPECT_EQ(root->hitTest(makePoint(250, 10)), nullptr);
    front->setHidden(true);
    EXPECT_EQ(root->hitTest(makePoint(75, 75)), back.get());
    EXPECT_TRUE(child->isHiddenOrHasHiddenAncestor());
    EXPECT_FALSE(child->isHidden());
    // Ordering below another subview.
    auto under = make<View>(makeRect(0, 0, 100, 100));
    root->addSubview(under, WindowOrderingMode::Below, back.get());
    EXPECT_EQ(root->subviews().front(), under);
    EXPECT_EQ(root->hitTest(makePoint(10, 10)), back.get());
}

TEST_F(ViewTest, AutoresizingMasks)
{
    struct Case {
        unsigned mask;
        Rect expected; // child starts at (10, 10, 30, 20) in a 100 × 100 parent grown to 150 × 120
    } cases[] = {
        {ViewNotSizable, makeRect(10, 10, 30, 20)},
        {ViewWidthSizable | ViewHeightSizable, makeRect(10, 10, 80, 40)},
        {ViewMinXMargin, makeRect(60, 10, 30, 20)},
        {ViewMinXMargin | ViewMaxXMargin, makeRect(10 + 50 * 10.0 / 70, 10, 30, 20)},
        {ViewMinYMargin | ViewWidthSizable, makeRect(10, 30, 80, 20)},
        {ViewWidthSizable | ViewMaxXMargin, makeRect(10, 10, 30 + 50 * 30.0 / 90, 20)},
    };
    for (const auto& c : cases) {
        auto parent = make<View>(makeRect(0, 0, 100, 100));
        auto child = make<View>(makeRect(10, 10, 30, 20));
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        parent->setFrameSize(makeSize(150, 120));
        EXPECT_NEAR(child->frame().origin.x, c.expected.origin.x, 1e-9) << c.mask;
        EXPECT_NEAR(child->frame().origin.y, c.expected.origin.y, 1e-9) << c.mask;
        EXPECT_NEAR(child->frame().size.width, c.expected.size.width, 1e-9) << c.mask;
        EXPECT_NEAR(child->frame().size.height, c.expected.size.height, 1e-9) << c.mask;
    }
}

TEST_F(ViewTest, FrameChangesPostNotificationsAndTagsAreFound)
{
    auto v = make<View>(makeRect(0, 0, 10, 10));
    int posts = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(ViewFrameDidChangeNotification, v.get(),
                                                                 [&](const Notification&) { ++posts; });
    v->setFrameSize(makeSize(20, 20));
    v->setFrame(v->frame()); // unchanged: no notification
    v->setPostsFrameChangedNotifications(false);
    v->setFrameSize(makeSize(30, 30));
    EXPECT_EQ(posts, 1);
    NotificationCenter::defaultCenter().removeObserver(token);

    class Tagged : public View {
    public:
        Tagged(long t) : m_tag(t) {}
        long tag() const override { return m_tag; }
        long m_tag;
    };
    auto t7 = make<Tagged>(7);
    auto holder = make<View>();
    holder->addSubview(t7);
    v->addSubview(holder);
    EXPECT_EQ(v->viewWithTag(7), t7.get());
    EXPECT_EQ(v->viewWithTag(8), nullptr);
}

TEST_F(ViewTest, DisplayIsCoalescedAndLimitedToDirtyViews)
{
    auto w = make<Window>(makeRect(100, 100, 200, 100), WindowStyleMaskBorderless);
    auto a = make<Swatch>(makeRect(0, 0, 100, 100), Color::redColor());
    auto b = make<Swatch>(makeRect(100, 0, 100, 100), Color::blueColor());
    w->contentView()->addSubview(a);
    w->contentView()->addSubview(b);
    w->display();
    EXPECT_EQ(a->draws, 1);
    EXPECT_EQ(b->draws, 1);
    EXPECT_FALSE(w->viewsNeedDisplay());
    a->setNeedsDisplayInRect(makeRect(10, 10, 5, 5));
    a->setNeedsDisplayInRect(makeRect(20, 20, 5, 5));
    EXPECT_TRUE(a->needsDisplay());
    EXPECT_TRUE(w->viewsNeedDisplay());
    EXPECT_EQ(a->draws, 1); // nothing drawn until the window displays
    w->displayIfNeeded();
    EXPECT_EQ(a->draws, 2);
    EXPECT_EQ(b->draws, 1); // untouched
    EXPECT_TRUE(NSContainsRect(a->lastDirty, makeRect(10, 10, 15, 15)));
    EXPECT_FALSE(a->needsDisplay());
    // Visible windows are displayed by the run loop before it waits.
    w->orderFront(nullptr);
    b->setNeedsDisplay(true);
    app->updateWindows();
    EXPECT_EQ(b->draws, 2);
}

// A small scene: a flipped and an unflipped swatch, a gradient, a rounded button-like shape with a label.
class Scene : public View {
public:
    using View::View;
    void drawRect(const Rect&) override
    {
        Color::whiteColor()->set();
        NSRectFill(bounds());
        auto g = Gradient::gradientWithStartingColor(Color::colorWithCalibratedRed(0.2, 0.4, 0.9, 1), Color::whiteColor());
        g->drawInRect(makeRect(10, 10, 140, 40), 90);
        auto pill = BezierPath::bezierPathWithRoundedRect(makeRect(170, 15, 110, 30), 8, 8);
        Color::colorWithCalibratedWhite(0.85, 1)->setFill();
        pill->fill();
        Color::darkGrayColor()->setStroke();
        pill->setLineWidth(1);
        pill->stroke();
        drawStringInRect(QStringLiteral("Allow"), makeRect(170, 20, 110, 20),
                         {{FontAttributeName, wrap(Font::systemFontOfSize(13))},
                          {ParagraphStyleAttributeName, wrap([] {
                               auto p = make<MutableParagraphStyle>();
                               p->setAlignment(TextAlignment::Center);
                               return std::static_pointer_cast<ParagraphStyle>(p);
                           }())}});
    }
};

TEST_F(ViewTest, WindowRendersToPNG)
{
    auto w = make<Window>(makeRect(100, 100, 300, 160), WindowStyleMaskTitled | WindowStyleMaskClosable);
    w->setTitle(QStringLiteral("Render"));
    EXPECT_EQ(w->frame().size, makeSize(300, 182)); // the title bar above the content
    auto scene = make<Scene>(makeRect(0, 0, 300, 160));
    scene->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    w->contentView()->addSubview(scene);
    auto unflipped = make<Swatch>(makeRect(10, 70, 60, 60), Color::greenColor());
    auto flipped = make<Swatch>(makeRect(90, 70, 60, 60), Color::orangeColor(), true);
    scene->addSubview(unflipped);
    scene->addSubview(flipped);
    const QImage img = w->renderImage();
    ASSERT_EQ(img.size(), QSize(300, 182));
    EXPECT_TRUE(w->writePNG(outputDir() + QStringLiteral("/ViewTest-window.png")));
    // Image rows count from the top; the content's y = 130 is row 182 - 130 = 52.
    auto pixel = [&](double x, double contentY) { return img.pixelColor(int(x), int(182 - contentY - 0.5)); };
    EXPECT_EQ(pixel(40, 100), QColor(Qt::green));
    EXPECT_EQ(pixel(120, 100), QColor(255, 128, 0));
    // Both swatches have their dark bar at the visual top, whatever their orientation.
    EXPECT_EQ(pixel(40, 128), QColor(Qt::black));
    EXPECT_EQ(pixel(120, 128), QColor(Qt::black));
    EXPECT_EQ(pixel(120, 72), QColor(255, 128, 0));
    // Gradient: bluer at the bottom, whiter at the top.
    EXPECT_LT(pixel(80, 12).red(), pixel(80, 48).red());
    // The title bar is drawn above the content.
    EXPECT_NE(img.pixelColor(150, 5), QColor(Qt::white));
    // The label's dark pixels are inside the pill.
    int dark = 0;
    for (int x = 170; x < 280; ++x)
        for (int y = 20; y < 40; ++y)
            if (pixel(x, y).lightness() < 100)
                ++dark;
    EXPECT_GT(dark, 10);
    // A 2x backing store has twice the pixels and the same picture.
    w->setBackingScaleFactorForTesting(2);
    const QImage hi = w->renderImage();
    EXPECT_EQ(hi.size(), QSize(600, 364));
    EXPECT_EQ(hi.pixelColor(80, 2 * int(182 - 100)), QColor(Qt::green));
    // A view snapshot.
    auto rep = unflipped->bitmapImageRepForCachingDisplayInRect(unflipped->bounds());
    unflipped->cacheDisplayInRect(unflipped->bounds(), rep);
    EXPECT_EQ(rep->pixelsWide(), 120);
    EXPECT_TRUE(rep->colorAtX(60, 1)->isEqual(Color::colorWithDeviceRed(0, 0, 0, 1).get()));
    EXPECT_TRUE(rep->colorAtX(60, 100)->isEqual(Color::colorWithDeviceRed(0, 1, 0, 1).get()));
}

TEST_F(ViewTest, RemovingAViewLeavesTheWindow)
{
    auto w = make<Window>(makeRect(0, 0, 100, 100), WindowStyleMaskTitled);
    class Focusable : public View {
    public:
        using View::View;
        bool acceptsFirstResponder() override { return true; }
        void viewDidMoveToWindow() override { ++moves; }
        int moves = 0;
    };
    auto v = make<Focusable>(makeRect(0, 0, 10, 10));
    w->contentView()->addSubview(v);
    EXPECT_EQ(v->window(), w.get());
    EXPECT_EQ(v->windowRef(), w);
    ASSERT_TRUE(w->makeFirstResponder(v));
    v->removeFromSuperview();
    EXPECT_EQ(v->window(), nullptr);
    EXPECT_EQ(v->moves, 2);
    EXPECT_EQ(w->firstResponder(), w); // the window took over
}

} // namespace
