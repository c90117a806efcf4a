// Layers and animations on the virtual clock: presentation values at given times, completion once,
// implicit actions and what switches them off, key replacement, fill modes and rendering.

#include "foundation/Clock.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/RunLoop.h"
#include "quartzcore/Animation.h"
#include "quartzcore/Layer.h"
#include "quartzcore/Transaction.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace CA;

namespace {

class LayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime();
        NS::RunLoop::current(); // installs the clock's stepper
        Transaction::flush();
    }
    void TearDown() override
    {
        Transaction::flush();
        NS::Clock::useRealTime();
    }
    // A layer that counts as existing before the current transaction, so implicit actions apply.
    NS::Ref<Layer> committedLayer()
    {
        auto l = Layer::layer();
        l->setBounds(QRectF(0, 0, 100, 50));
        Transaction::flush();
        return l;
    }
};

struct StopRecorder : NS::Object, AnimationDelegate {
    int stops = 0;
    bool lastFinished = false;
    void animationDidStop(Animation*, bool finished) override
    {
        ++stops;
        lastFinished = finished;
    }
};

TEST_F(LayerTest, LinearOpacityAnimationPresentsHalfAtQuarterSecondAndCompletesOnce)
{
    auto layer = committedLayer();
    layer->setOpacity(1); // the model value after the animation
    auto anim = BasicAnimation::animationWithKeyPath("opacity");
    anim->setFromValue(0.0);
    anim->setToValue(1.0);
    anim->setDuration(0.5);
    anim->setTimingFunction(MediaTimingFunction::functionWithName(kCAMediaTimingFunctionLinear));
    int completions = 0;
    double completedAt = -1;
    const double start = NS::Clock::uptime();
    anim->setCompletion([&](bool finished) {
        EXPECT_TRUE(finished);
        ++completions;
        completedAt = NS::Clock::uptime() - start;
    });
    auto recorder = NS::make<StopRecorder>();
    anim->setDelegate(recorder);
    layer->addAnimation(anim, "fade");

    EXPECT_DOUBLE_EQ(layer->presentationValueForKeyPath("opacity").toDouble(), 0.0);
    NS::Clock::advance(0.25);
    EXPECT_NEAR(layer->presentationLayer()->opacity(), 0.5, 1e-9);
    EXPECT_EQ(completions, 0);
    NS::Clock::advance(0.25);
    EXPECT_EQ(completions, 1);
    EXPECT_NEAR(completedAt, 0.5, 1e-9);
    EXPECT_EQ(recorder->stops, 1);
    EXPECT_TRUE(recorder->lastFinished);
    EXPECT_EQ(layer->animationForKey("fade"), nullptr); // removed on completion
    NS::Clock::advance(1.0);
    EXPECT_EQ(completions, 1);
    EXPECT_DOUBLE_EQ(layer->presentationLayer()->opacity(), 1.0);
}

TEST_F(LayerTest, TimingFunctionsShapeProgress)
{
    struct Case {
        QString name;
        double at, expectBelow, expectAbove;
    };
    // At the half-way time: ease-in lags, ease-out leads, ease-in-ease-out is symmetric.
    const Case cases[] = {
        {kCAMediaTimingFunctionLinear, 0.5, 0.5 + 1e-9, 0.5 - 1e-9},
        {kCAMediaTimingFunctionEaseIn, 0.5, 0.45, 0.2},
        {kCAMediaTimingFunctionEaseOut, 0.5, 0.8, 0.55},
        {kCAMediaTimingFunctionEaseInEaseOut, 0.5, 0.5 + 1e-6, 0.5 - 1e-6},
    };
    for (const auto& c : cases) {
        const double v = MediaTimingFunction::functionWithName(c.name)->valueAt(c.at);
        EXPECT_LT(v, c.expectBelow) << c.name.toStdString();
        EXPECT_GT(v, c.expectAbove) << c.name.toStdString();
    }
    auto custom = MediaTimingFunction::functionWithControlPoints(0.5, 0, 0.5, 1);
    EXPECT_DOUBLE_EQ(custom->valueAt(0), 0);
    EXPECT_DOUBLE_EQ(custom->valueAt(1), 1);
    EXPECT_LT(custom->valueAt(0.25), 0.25);
    double x, y;
    custom->getControlPointAtIndex(2, &x, &y);
    EXPECT_EQ(x, 0.5);
    EXPECT_EQ(y, 1);
}

TEST_F(LayerTest, ImplicitAnimationFollowsTransactionAndCanBeDisabled)
{
    auto layer = committedLayer();
    layer->setOpacity(0); // implicit: 0.25 s from 1 to 0
    EXPECT_NE(layer->animationForKey("opacity"), nullptr);
    EXPECT_DOUBLE_EQ(layer->opacity(), 0);
    EXPECT_DOUBLE_EQ(layer->presentationLayer()->opacity(), 1);
    NS::Clock::advance(0.125);
    EXPECT_NEAR(layer->presentationLayer()->opacity(), 0.5, 1e-9);
    NS::Clock::advance(0.2);
    EXPECT_DOUBLE_EQ(layer->presentationLayer()->opacity(), 0);
    Transaction::flush();

    bool completed = false;
    Transaction::begin();
    Transaction::setDisableActions(true);
    Transaction::setCompletionBlock([&] { completed = true; });
    layer->setPosition(QPointF(10, 20));
    Transaction::commit();
    EXPECT_TRUE(completed); // nothing to wait for
    EXPECT_EQ(layer->animationForKey("position"), nullptr);
    EXPECT_EQ(layer->presentationLayer()->position(), QPointF(10, 20));

    // A new layer does not animate in the transaction that made it.
    auto fresh = Layer::layer();
    fresh->setOpacity(0.3);
    EXPECT_EQ(fresh->animationForKey("opacity"), nullptr);
}

TEST_F(LayerTest, TransactionCompletionWaitsForItsAnimations)
{
    auto layer = committedLayer();
    int completed = 0;
    Transaction::begin();
    Transaction::setAnimationDuration(1.0);
    Transaction::setCompletionBlock([&] { ++completed; });
    layer->setPosition(QPointF(100, 0));
    Transaction::commit();
    EXPECT_EQ(completed, 0);
    NS::Clock::advance(0.5);
    EXPECT_NEAR(layer->presentationLayer()->position().x(), 50, 1e-9);
    EXPECT_EQ(completed, 0);
    NS::Clock::advance(0.5);
    EXPECT_EQ(completed, 1);
}

struct NullActions : NS::Object, LayerDelegate {
    std::optional<NS::Ref<Animation>> actionForLayer(Layer*, const QString& key) override
    {
        if (key == u"opacity")
            return NS::Ref<Animation>(); // no action
        return std::nullopt;
    }
};

TEST_F(LayerTest, DelegateAndActionsDictionaryCanRefuseActions)
{
    auto layer = committedLayer();
    auto delegate = NS::make<NullActions>();
    layer->setDelegate(delegate);
    QMap<QString, NS::Ref<Animation>> actions;
    actions.insert("position", nullptr);
    layer->setActions(actions);
    layer->setOpacity(0.2);
    layer->setPosition(QPointF(5, 5));
    layer->setCornerRadius(4); // neither refuses: animates
    EXPECT_EQ(layer->animationForKey("opacity"), nullptr);
    EXPECT_EQ(layer->animationForKey("position"), nullptr);
    EXPECT_NE(layer->animationForKey("cornerRadius"), nullptr);
}

TEST_F(LayerTest, ReplacingAnAnimationStopsTheOldOneUnfinished)
{
    auto layer = committedLayer();
    auto recorder = NS::make<StopRecorder>();
    auto first = BasicAnimation::animationWithKeyPath("position");
    first->setToValue(QPointF(50, 0));
    first->setDuration(1);
    first->setDelegate(recorder);
    layer->addAnimation(first, "move");
    NS::Clock::advance(0.5);
    auto second = BasicAnimation::animationWithKeyPath("position");
    second->setFromValue(QPointF(0, 0));
    second->setToValue(QPointF(0, 80));
    second->setDuration(1);
    layer->addAnimation(second, "move");
    EXPECT_EQ(recorder->stops, 1);
    EXPECT_FALSE(recorder->lastFinished);
    NS::Clock::advance(1.0);
    EXPECT_EQ(recorder->stops, 1); // the replaced one never reports again
    EXPECT_EQ(layer->animationKeys(), QStringList());
}

TEST_F(LayerTest, FillForwardsKeepsEndValueWhenNotRemoved)
{
    auto layer = committedLayer();
    auto anim = BasicAnimation::animationWithKeyPath("position.y");
    anim->setFromValue(0.0);
    anim->setToValue(30.0);
    anim->setDuration(0.4);
    anim->setFillMode(kCAFillModeForwards);
    anim->setRemovedOnCompletion(false);
    anim->setBeginTime(CACurrentMediaTime() + 0.1);
    layer->addAnimation(anim, "drop");
    EXPECT_DOUBLE_EQ(layer->presentationLayer()->position().y(), 0); // not started, no backwards fill
    NS::Clock::advance(0.3);
    EXPECT_NEAR(layer->presentationLayer()->position().y(), 15, 1e-9);
    NS::Clock::advance(1);
    EXPECT_NE(layer->animationForKey("drop"), nullptr);
    EXPECT_FALSE(layer->hasRunningAnimations());
    EXPECT_DOUBLE_EQ(layer->presentationLayer()->position().y(), 30);
    EXPECT_DOUBLE_EQ(layer->position().y(), 0); // the model is unchanged
}

TEST_F(LayerTest, KeyframesRepeatAndAutoreverse)
{
    auto layer = committedLayer();
    auto kf = KeyframeAnimation::animationWithKeyPath("opacity");
    kf->setValues({0.0, 1.0, 0.5});
    kf->setKeyTimes({0.0, 0.25, 1.0});
    kf->setDuration(1);
    layer->addAnimation(kf, "kf");
    NS::Clock::advance(0.125);
    EXPECT_NEAR(layer->presentationLayer()->opacity(), 0.5, 1e-9);
    NS::Clock::advance(0.5); // 0.625: half-way from 1 to 0.5
    EXPECT_NEAR(layer->presentationLayer()->opacity(), 0.75, 1e-9);
    NS::Clock::advance(1);

    kf->setKeyTimes({});
    kf->setCalculationMode(kCAAnimationDiscrete);
    layer->addAnimation(kf, "kf");
    NS::Clock::advance(0.6);
    EXPECT_DOUBLE_EQ(layer->presentationLayer()->opacity(), 1.0);
    NS::Clock::advance(1);

    auto pulse = BasicAnimation::animationWithKeyPath("opacity");
    pulse->setFromValue(0.0);
    pulse->setToValue(1.0);
    pulse->setDuration(0.5);
    pulse->setAutoreverses(true);
    pulse->setRepeatCount(2);
    int stops = 0;
    pulse->setCompletion([&](bool) { ++stops; });
    layer->addAnimation(pulse, "pulse");
    NS::Clock::advance(0.75); // reversing: half-way down
    EXPECT_NEAR(layer->presentationLayer()->opacity(), 0.5, 1e-9);
    NS::Clock::advance(1.0);
    EXPECT_EQ(stops, 0);
    NS::Clock::advance(0.25);
    EXPECT_EQ(stops, 1);
}

// A subclass with an animatable property of its own; the presentation copy carries it.
class SpriteLayer : public Layer {
    NS_OBJECT(SpriteLayer, Layer)
public:
    double spriteState() const { return m_state; }
    void setSpriteState(double s) { setAnimatable(QStringLiteral("spriteState"), m_state, s); }
    void initWithLayer(const Layer& other) override
    {
        Layer::initWithLayer(other);
        if (auto s = dynamic_cast<const SpriteLayer*>(&other))
            m_state = s->m_state;
    }
    bool needsDisplayForKey(const QString& key) const override
    {
        return key == u"spriteState" || Layer::needsDisplayForKey(key);
    }
    void drawInContext(QPainter&) override { drawnStates.push_back(m_state); }
    static inline std::vector<double> drawnStates;

private:
    double m_state = 0;
};
NS_DEFINE_CLASS(SpriteLayer, 0)
NS_PROPERTIES(SpriteLayer, NS::attribute("spriteState", &SpriteLayer::spriteState, &SpriteLayer::setSpriteState))

TEST_F(LayerTest, CustomPropertyAnimatesInPresentationCopyAndDraws)
{
    auto sprite = NS::make<SpriteLayer>();
    sprite->setBounds(QRectF(0, 0, 10, 10));
    auto anim = BasicAnimation::animationWithKeyPath("spriteState");
    anim->setFromValue(0.0);
    anim->setToValue(8.0);
    anim->setDuration(1);
    sprite->addAnimation(anim, "s");
    NS::Clock::advance(0.25);
    auto pres = std::dynamic_pointer_cast<SpriteLayer>(sprite->presentationLayer());
    ASSERT_TRUE(pres);
    EXPECT_NEAR(pres->spriteState(), 2, 1e-9);
    EXPECT_EQ(pres->modelLayer(), sprite.get());

    QImage img(10, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    SpriteLayer::drawnStates.clear();
    sprite->renderInContext(p);
    ASSERT_EQ(SpriteLayer::drawnStates.size(), 1u);
    EXPECT_NEAR(SpriteLayer::drawnStates[0], 2, 1e-9);
}

TEST_F(LayerTest, GeometryFrameAutoresizingAndHitTesting)
{
    auto root = Layer::layer();
    root->setFrame(QRectF(0, 0, 200, 100));
    EXPECT_EQ(root->position(), QPointF(100, 50));
    auto child = Layer::layer();
    child->setFrame(QRectF(10, 10, 50, 20));
    child->setAutoresizingMask(kCALayerWidthSizable | kCALayerMinYMargin);
    root->addSublayer(child);
    root->setFrame(QRectF(0, 0, 300, 150));
    EXPECT_EQ(child->frame(), QRectF(10, 60, 150, 20));

    auto top = Layer::layer();
    top->setFrame(QRectF(0, 0, 300, 150));
    top->setZPosition(-1); // below the child despite being added later
    root->addSublayer(top);
    EXPECT_EQ(root->hitTest(QPointF(30, 70)), child.get());
    EXPECT_EQ(root->hitTest(QPointF(250, 10)), top.get());
    EXPECT_EQ(root->hitTest(QPointF(-5, 10)), nullptr);

    child->setTransform(Transform3D::makeScale(2, 1, 1));
    EXPECT_EQ(child->frame(), QRectF(-65, 60, 300, 20));

    // Reparenting moves the layer; a cycle is refused.
    child->addSublayer(root);
    EXPECT_EQ(root->superlayer(), nullptr);
    top->addSublayer(child);
    EXPECT_EQ(child->superlayer(), top.get());
    EXPECT_EQ(root->sublayers().size(), 1u);
}

TEST_F(LayerTest, RendersBackgroundOpacityAndMasking)
{
    auto root = Layer::layer();
    root->setFrame(QRectF(0, 0, 40, 40));
    root->setBackgroundColor(Qt::white);
    root->setMasksToBounds(true);
    auto red = Layer::layer();
    red->setFrame(QRectF(20, 20, 40, 40)); // sticks out: clipped
    red->setBackgroundColor(QColor(255, 0, 0));
    red->setOpacity(0.5);
    root->addSublayer(red);

    QImage img(60, 60, QImage::Format_ARGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    root->renderInContext(p);
    p.end();
    EXPECT_EQ(img.pixelColor(5, 5), QColor(Qt::white));
    const QColor mixed = img.pixelColor(30, 30);
    EXPECT_NEAR(mixed.red(), 255, 1);
    EXPECT_NEAR(mixed.green(), 128, 2);
    EXPECT_EQ(img.pixelColor(50, 50), QColor(Qt::black)); // outside the masked root

    QImage contents(2, 2, QImage::Format_ARGB32);
    contents.fill(Qt::blue);
    contents.setPixelColor(0, 0, Qt::green); // top-left pixel of the image
    auto pic = Layer::layer();
    pic->setFrame(QRectF(0, 0, 20, 20));
    pic->setContents(contents);
    QImage out(20, 20, QImage::Format_ARGB32);
    out.fill(Qt::black);
    QPainter q(&out);
    // A y-up space, as an unflipped view draws: the image still shows its top row at the top.
    q.translate(0, 20);
    q.scale(1, -1);
    pic->renderInContext(q);
    q.end();
    EXPECT_EQ(out.pixelColor(2, 2), QColor(Qt::green));
    EXPECT_EQ(out.pixelColor(17, 17), QColor(Qt::blue));
}

TEST(Transform3DTest, ConcatInvertAndAffine)
{
    const Transform3D s = Transform3D::makeScale(2, 3, 1);
    const Transform3D t = Transform3D::makeTranslation(5, 7, 0);
    const Transform3D st = Transform3D::concat(s, t); // scale, then translate
    EXPECT_EQ(st.affine().map(QPointF(1, 1)), QPointF(7, 10));
    const Transform3D back = Transform3D::concat(st, st.inverted());
    EXPECT_NEAR(back.m11, 1, 1e-12);
    EXPECT_NEAR(back.m41, 0, 1e-12);
    EXPECT_TRUE(st.isAffine());
    EXPECT_FALSE(Transform3D::makeScale(1, 1, 0.5).isAffine());
    const Transform3D singular = Transform3D::makeScale(0, 1, 1);
    EXPECT_EQ(singular.inverted(), singular);
    const QPointF r = Transform3D::makeRotation(M_PI / 2, 0, 0, 1).affine().map(QPointF(1, 0));
    EXPECT_NEAR(r.x(), 0, 1e-12);
    EXPECT_NEAR(r.y(), 1, 1e-12);
    EXPECT_TRUE(Transform3D::makeRotation(1, 0, 0, 0).isIdentity());
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
