// Animation tools: share of time per target in a sequential view animation, whole-point frames while moving,
// shake legs that end where the window started, the sprite frame of a state, and the poof frame.

#include "QVAnimations.h"

#include "appkit/Image.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "foundation/NotificationCenter.h"
#include "appkit/tests/AppKitTestSupport.h"

#include "quartzcore/Animation.h"
#include "quartzcore/MediaTimingFunction.h"

#include <QImage>
#include <QPainter>
#include <cmath>

using NS::Ref;

namespace {

class Animations : public fwtest::AppKitTest {};

TEST_F(Animations, SequentialTargetsShareTheTimeByDistance)
{
    auto a = NS::make<NS::View>(NS::makeRect(0, 0, 10, 10));
    auto b = NS::make<NS::View>(NS::makeRect(0, 0, 10, 10));
    auto animation = NS::make<QVViewAnimation>(1.0, QVAnimationCurve::Linear);
    animation->addTarget(a, a->frame(), NS::makeRect(100, 0, 10, 10));
    animation->addTarget(b, b->frame(), NS::makeRect(0, 300, 10, 10));
    animation->startAnimation();
    EXPECT_EQ(animation->progressRanges(), (std::vector<std::pair<double, double>>{{0, 0.25}, {0.25, 1}}));

    animation->setCurrentProgress(0.125);
    EXPECT_EQ(a->frame().origin.x, 50);
    EXPECT_EQ(b->frame().origin.y, 0);
    animation->setCurrentProgress(0.625);
    EXPECT_EQ(a->frame().origin.x, 100);
    EXPECT_EQ(b->frame().origin.y, 150);
    // On the clock it runs to its end.
    NS::Clock::advance(1.5);
    runOnce();
    EXPECT_FALSE(animation->isAnimating());
    EXPECT_EQ(b->frame().origin.y, 300);
}

TEST_F(Animations, ParallelTargetsMoveTogetherOnWholePoints)
{
    auto a = NS::make<NS::View>(NS::makeRect(0, 0, 10, 10));
    auto b = NS::make<NS::View>(NS::makeRect(0, 0, 10, 10));
    auto animation = NS::make<QVViewAnimation>(1.0, QVAnimationCurve::EaseInOut);
    animation->setMode(QVViewAnimation::Parallel);
    animation->addTarget(a, a->frame(), NS::makeRect(33, 7, 10, 10));
    animation->addTarget(b, b->frame(), NS::makeRect(0, 0, 77, 31), true);
    animation->startAnimation();
    EXPECT_EQ(animation->progressRanges(), (std::vector<std::pair<double, double>>{{0, 1}, {0, 1}}));
    for (double step : {0.13, 0.21, 0.3}) {
        NS::Clock::advance(step);
        runOnce();
        for (const auto& v : {a, b}) {
            const NS::Rect f = v->frame();
            for (double c : {f.origin.x, f.origin.y, f.size.width, f.size.height})
                EXPECT_EQ(c, std::round(c));
        }
    }
    NS::Clock::advance(1);
    runOnce();
    EXPECT_EQ(a->frame(), NS::makeRect(33, 7, 10, 10));
    EXPECT_EQ(b->frame(), NS::makeRect(0, 0, 77, 31));
}

TEST_F(Animations, ShakesEndWhereTheyStarted)
{
    struct Case {
        unsigned count;
        size_t legs;
    } cases[] = {{0, 3}, {1, 5}, {2, 3}, {3, 5}, {4, 7}};
    const NS::Rect start = NS::makeRect(200, 300, 400, 250);
    for (const auto& c : cases) {
        const auto legs = QVWindowShakeAnimator::legs(start, c.count, 8);
        ASSERT_EQ(legs.size(), c.legs) << c.count;
        EXPECT_EQ(legs.front().second, NS::makeRect(192, 300, 400, 250));
        EXPECT_EQ(legs.back().second, start);
        for (size_t i = 1; i < legs.size(); ++i)
            EXPECT_EQ(legs[i].first, legs[i - 1].second);
    }
}

TEST_F(Animations, ShakeRunsItsLegsOverTime)
{
    // Each leg moves the window over 0.035 s of the clock, through frames between its ends; the shake is over
    // when the call returns, with the window back where it started.
    struct Case {
        unsigned count;
        int legs;
    } cases[] = {{1, 5}, {2, 3}, {3, 5}, {4, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        auto window = NS::make<NS::Window>(NS::makeRect(200, 300, 400, 250), 0u);
        const NS::Rect start = window->frame();
        std::vector<std::pair<double, double>> moves; // (time since the start, x)
        const double began = NS::Clock::uptime();
        auto token = NS::NotificationCenter::defaultCenter().addObserver(
            NS::WindowDidMoveNotification, window.get(), [&](const NS::Notification&) {
                moves.emplace_back(NS::Clock::uptime() - began, window->frame().origin.x);
            });
        QVWindowShakeAnimator::shakeWindow(window, c.count, 8);
        NS::NotificationCenter::defaultCenter().removeObserver(token);
        EXPECT_NEAR(NS::Clock::uptime() - began, c.legs * 0.035, 1e-9);
        EXPECT_EQ(window->frame(), start);

        // A leg is done when the window reaches a side or comes home, within the last frame (1/60 s) of the
        // leg's own 0.035 s (the eased position rounds to the side just before the end).
        int legEnds = 0, between = 0;
        for (const auto& [t, x] : moves) {
            if (x == start.origin.x - 8 || x == start.origin.x + 8 || x == start.origin.x) {
                ++legEnds;
                EXPECT_LE(t, legEnds * 0.035 + 1e-9) << x;
                EXPECT_GE(t, legEnds * 0.035 - 1.0 / 60 - 1e-9) << x;
            } else {
                ++between;
                EXPECT_GT(x, start.origin.x - 8);
                EXPECT_LT(x, start.origin.x + 8);
            }
        }
        EXPECT_EQ(legEnds, c.legs);
        EXPECT_GE(between, c.legs);
    }
}

TEST_F(Animations, SpriteFramesAndPoofFrame)
{
    struct Case {
        double state;
        long index;
    } cases[] = {{0, 0}, {2.9, 2}, {4, 4}, {3.999, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(QVSpriteLayer::spriteIndex(c.state), c.index) << c.state;
    auto layer = NS::make<QVSpriteLayer>();
    layer->setSpriteSize({40, 30});
    layer->setSpriteState(2.9);
    EXPECT_EQ(layer->spriteRect(), NS::makeRect(0, 60, 40, 30));

    // A panel centred at (500.5, 300) and a 120 x 80 picture.
    EXPECT_EQ(QVPoofFrame(NS::makeRect(400, 250, 201, 100), {120, 80}), NS::makeRect(441, 260, 120, 80));
}

// A sheet of five 40 x 30 frames, each of its own colour, frame 0 at the bottom.
const QColor FrameColours[5] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta};
Ref<NS::Image> spriteSheet()
{
    QImage sheet(40, 150, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&sheet);
    for (int i = 0; i < 5; ++i)
        p.fillRect(QRect(0, (4 - i) * 30, 40, 30), FrameColours[i]);
    p.end();
    auto image = NS::make<NS::Image>(NS::Size{40, 150});
    image->addRepresentation(NS::make<NS::BitmapImageRep>(sheet));
    return image;
}

// The layer rendered into a 40 x 30 picture, in a space running y down or y up; answers its centre pixel.
QColor renderedCentre(CA::Layer& layer, bool yUp)
{
    QImage out(40, 30, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    if (yUp) {
        p.translate(0, 30);
        p.scale(1, -1);
    }
    layer.renderInContext(p);
    p.end();
    return out.pixelColor(20, 15);
}

TEST_F(Animations, SpriteLayerDrawsTheFrameOfItsState)
{
    auto sprite = NS::make<QVSpriteLayer>();
    sprite->setFrame(QRectF(0, 0, 40, 30));
    sprite->setImage(spriteSheet());
    sprite->setNumberOfSprites(5);
    sprite->setSpriteSize({40, 30});
    EXPECT_TRUE(sprite->needsDisplayOnBoundsChange());
    EXPECT_TRUE(sprite->needsDisplayForKey(QStringLiteral("spriteState")));
    struct Case {
        double state;
        int frame;
    } cases[] = {{0, 0}, {2.9, 2}, {4, 4}, {1.0, 1}};
    for (const auto& c : cases)
        for (bool yUp : {false, true}) {
            sprite->setSpriteState(c.state);
            EXPECT_EQ(renderedCentre(*sprite, yUp), FrameColours[c.frame]) << c.state << (yUp ? " y up" : " y down");
        }

    // Animated by key path, as the poof does: frame 4 half-way, frame 0 again at the end.
    sprite->setSpriteState(0);
    auto frames = CA::KeyframeAnimation::animationWithKeyPath(QStringLiteral("spriteState"));
    frames->setValues({0.0, 4.0, 0.0});
    frames->setDuration(0.35);
    frames->setRemovedOnCompletion(false);
    frames->setFillMode(CA::kCAFillModeForwards);
    frames->setTimingFunction(CA::MediaTimingFunction::functionWithName(CA::kCAMediaTimingFunctionLinear));
    sprite->addAnimation(frames, QStringLiteral("spriteAnimation"));
    NS::Clock::advance(0.175);
    EXPECT_EQ(renderedCentre(*sprite, false), FrameColours[4]);
    NS::Clock::advance(0.0875);
    EXPECT_EQ(renderedCentre(*sprite, false), FrameColours[2]);
    NS::Clock::advance(0.2);
    EXPECT_EQ(renderedCentre(*sprite, false), FrameColours[0]);
}

} // namespace
