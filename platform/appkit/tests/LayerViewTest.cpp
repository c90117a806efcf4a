// Layers in views and animation groups: a hosted layer tree drawn into its view (contents images upright),
// a layer-backed view drawing into its layer (background under, border and sublayers over its drawing),
// backing layers that do not animate outside groups, animator fades and group completion on the virtual
// clock.

#include "AppKitTestSupport.h"
#include "appkit/AnimationContext.h"
#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/View.h"
#include "appkit/ViewLayerHosting.h"
#include "quartzcore/Layer.h"
#include "quartzcore/Transaction.h"

#include <QImage>
#include <QPainter>

using namespace NS;

namespace {

class LayerViewTest : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        ViewLayerHosting::install();
        RunLoop::current();
        CA::Transaction::flush();
    }
    void TearDown() override
    {
        CA::Transaction::flush();
        AppKitTest::TearDown();
    }
};

TEST_F(LayerViewTest, HostedLayerTreeIsDrawnIntoItsView)
{
    auto window = make<Window>(makeRect(0, 0, 100, 100), WindowStyleMaskBorderless);
    auto view = make<View>(makeRect(0, 0, 100, 100));
    window->setContentView(view);
    auto root = CA::Layer::layer();
    root->setFrame(QRectF(0, 0, 100, 100));
    root->setBackgroundColor(Qt::white);
    auto square = CA::Layer::layer();
    square->setFrame(QRectF(10, 10, 30, 30)); // bottom-left in the unflipped view
    square->setBackgroundColor(Qt::red);
    root->addSublayer(square);
    // An image as contents: red on top, blue at the bottom; it must appear upright.
    QImage pixels(2, 2, QImage::Format_ARGB32);
    pixels.fill(Qt::blue);
    pixels.setPixelColor(0, 0, Qt::red);
    pixels.setPixelColor(1, 0, Qt::red);
    auto image = make<Image>(Size{2, 2});
    image->addRepresentation(make<BitmapImageRep>(pixels));
    auto picture = CA::Layer::layer();
    picture->setFrame(QRectF(60, 60, 30, 30));
    picture->setContents(wrap(image));
    root->addSublayer(picture);
    view->setLayer(root);
    view->setWantsLayer(true);

    const QImage out = window->renderImage();
    const double s = window->backingScaleFactor();
    auto at = [&](double x, double y) { return out.pixelColor(int(x * s), int((100 - y) * s)); };
    EXPECT_EQ(at(25, 25), QColor(Qt::red));
    EXPECT_EQ(at(50, 50), QColor(Qt::white));
    EXPECT_EQ(at(75, 85), QColor(Qt::red));  // upper half of the picture
    EXPECT_EQ(at(75, 65), QColor(Qt::blue)); // lower half

    // Changing the tree marks the view for display.
    window->displayIfNeeded();
    EXPECT_FALSE(view->needsDisplay());
    CA::Transaction::begin();
    CA::Transaction::setDisableActions(true);
    square->setBackgroundColor(Qt::green);
    CA::Transaction::commit();
    EXPECT_TRUE(view->needsDisplay());
    EXPECT_EQ(window->renderImage().pixelColor(int(25 * s), int(75 * s)), QColor(Qt::green));
}

TEST_F(LayerViewTest, BackingLayersAnimateOnlyInGroupsThatAllowIt)
{
    auto view = make<View>(makeRect(0, 0, 50, 50));
    view->setWantsLayer(true);
    auto layer = view->layer();
    ASSERT_TRUE(layer);
    CA::Transaction::flush();
    layer->setOpacity(0.5);
    EXPECT_EQ(layer->animationForKey("opacity"), nullptr);

    bool done = false;
    AnimationContext::runAnimationGroup(
        [&](AnimationContext& ctx) {
            ctx.setDuration(1.0);
            ctx.setAllowsImplicitAnimation(true);
            layer->setOpacity(1.0);
        },
        [&] { done = true; });
    ASSERT_NE(layer->animationForKey("opacity"), nullptr);
    NS::Clock::advance(0.5);
    EXPECT_NEAR(layer->presentationLayer()->opacity(), 0.75, 1e-9);
    EXPECT_FALSE(done);
    NS::Clock::advance(0.5);
    EXPECT_TRUE(done);
}

TEST_F(LayerViewTest, LayerBackedViewDrawsIntoItsLayer)
{
    // The view paints blue everywhere but a 10-point strip along its right and bottom edges; its backing
    // layer has a red background, a green border and a yellow sublayer; a black subview sits on top.
    class Painter : public View {
    public:
        using View::View;
        void drawRect(const Rect&) override
        {
            Color::blueColor()->set();
            NSRectFill(makeRect(0, 10, 90, 90));
        }
    };
    class Black : public View {
    public:
        using View::View;
        void drawRect(const Rect&) override
        {
            Color::blackColor()->set();
            NSRectFill(bounds());
        }
    };
    auto window = make<Window>(makeRect(0, 0, 100, 100), WindowStyleMaskBorderless);
    auto view = make<Painter>(makeRect(0, 0, 100, 100));
    window->setContentView(view);
    view->setWantsLayer(true);
    auto layer = view->layer();
    ASSERT_TRUE(layer);
    auto square = CA::Layer::layer();
    square->setFrame(QRectF(40, 40, 20, 20));
    square->setBackgroundColor(Qt::yellow);
    CA::Transaction::begin();
    CA::Transaction::setDisableActions(true);
    layer->setBackgroundColor(Qt::red);
    layer->setBorderColor(Qt::green);
    layer->setBorderWidth(4);
    layer->addSublayer(square);
    CA::Transaction::commit();
    view->addSubview(make<Black>(makeRect(70, 70, 10, 10)));

    const QImage out = window->renderImage();
    const double s = window->backingScaleFactor();
    auto at = [&](double x, double y) { return out.pixelColor(int(x * s), int((100 - y) * s)).rgb(); };
    struct Case {
        double x, y;
        QColor expected;
        const char* what;
    } cases[] = {
        {30, 30, Qt::blue, "the view's drawing over the layer background"},
        {95, 50, Qt::red, "the background where the view does not draw"},
        {50, 5, Qt::red, "the background below the drawing"},
        {2, 50, Qt::green, "the border over the drawing"},
        {50, 50, Qt::yellow, "a sublayer over the drawing"},
        {75, 75, Qt::black, "a subview over the drawing"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(at(c.x, c.y), c.expected.rgb()) << c.what;

    // Hidden, the backing layer takes the view's own drawing with it; the subview is drawn on its own.
    CA::Transaction::begin();
    CA::Transaction::setDisableActions(true);
    layer->setHidden(true);
    CA::Transaction::commit();
    const QImage hidden = window->renderImage();
    EXPECT_NE(hidden.pixelColor(int(30 * s), int(70 * s)).rgb(), QColor(Qt::blue).rgb());
    EXPECT_EQ(hidden.pixelColor(int(75 * s), int(25 * s)).rgb(), QColor(Qt::black).rgb());
}

TEST_F(LayerViewTest, AnimatorFadesOverTheGroupDurationAndCompletesOnce)
{
    auto view = make<View>(makeRect(0, 0, 50, 50));
    int completions = 0;
    AnimationContext::runAnimationGroup(
        [&](AnimationContext& ctx) {
            ctx.setDuration(1.0);
            ViewAnimator(view).setAlphaValue(0.0);
            ViewAnimator(view).setFrameOrigin(makePoint(100, 0));
        },
        [&] { ++completions; });
    EXPECT_DOUBLE_EQ(view->alphaValue(), 1.0);
    NS::Clock::advance(0.5);
    EXPECT_NEAR(view->alphaValue(), 0.5, 0.02);
    EXPECT_NEAR(view->frame().origin.x, 50, 2);
    EXPECT_EQ(completions, 0);
    NS::Clock::advance(0.5);
    EXPECT_DOUBLE_EQ(view->alphaValue(), 0.0);
    EXPECT_EQ(view->frame().origin.x, 100);
    EXPECT_EQ(completions, 1);
    NS::Clock::advance(1.0);
    EXPECT_EQ(completions, 1);

    // Outside a group the proxy sets at once; an empty group completes at once.
    ViewAnimator(view).setAlphaValue(1.0);
    EXPECT_DOUBLE_EQ(view->alphaValue(), 1.0);
    AnimationContext::runAnimationGroup([](AnimationContext&) {}, [&] { ++completions; });
    EXPECT_EQ(completions, 2);
}

} // namespace
