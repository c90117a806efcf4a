// The stack of views: pushes and pops change the top view and the stack, completion and transition handlers
// run once in order, slides run on the virtual clock over snapshot layers, and misuse is refused.

#include "QVStackView.h"

#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/Exception.h"
#include "quartzcore/Animation.h"
#include "quartzcore/Layer.h"
#include "quartzcore/Transaction.h"

using NS::Ref;

namespace {

class StackView : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        fwtest::AppKitTest::SetUp();
        window = NS::make<NS::Window>(NS::makeRect(100, 100, 300, 200), 0u);
        stack = NS::make<QVStackView>(NS::makeRect(0, 0, 300, 200));
        window->contentView()->addSubview(stack);
        stack->setTransitionWillBeginHandler([this](QVStackViewTransition kind, bool animated, NS::View* shown) {
            log << QStringLiteral("begin %1 %2 %3 (stack %4)")
                       .arg(int(kind)).arg(animated).arg(name(shown)).arg(stack->viewStack().size());
        });
        stack->setTransitionDidFinishHandler([this](QVStackViewTransition kind, bool animated, NS::View* previous) {
            log << QStringLiteral("finish %1 %2 %3").arg(int(kind)).arg(animated).arg(name(previous));
        });
        for (const char* id : {"x", "y", "z"}) {
            auto view = NS::make<NS::View>(NS::makeRect(0, 0, 10, 10));
            view->setIdentifier(QString::fromLatin1(id));
            views.push_back(view);
        }
    }
    static QString name(NS::View* view) { return view ? view->identifier() : QStringLiteral("nil"); }
    std::function<void()> completion(const char* text)
    {
        return [this, text] { log << QString::fromLatin1(text); };
    }
    QStringList names() const
    {
        QStringList out;
        for (const auto& v : stack->viewStack())
            out << v->identifier();
        return out;
    }
    void settle()
    {
        NS::Clock::advance(1);
        runOnce();
    }
    Ref<NS::Window> window;
    Ref<QVStackView> stack;
    std::vector<Ref<NS::View>> views;
    QStringList log;
};

TEST_F(StackView, PushesAndPopsWithoutSlide)
{
    stack->pushView(views[0], true, completion("done x"));
    // The first push never slides, and still finishes (with nil as previous view).
    EXPECT_EQ(log, (QStringList{"begin 1 1 x (stack 0)", "done x", "finish 1 1 nil"}));
    EXPECT_TRUE(stack->animationView()->isHidden());
    EXPECT_EQ(views[0]->frame(), stack->bounds());
    log.clear();

    stack->pushView(views[1], false, completion("done y"));
    stack->pushView(views[2], false);
    EXPECT_EQ(names(), (QStringList{"x", "y", "z"}));
    EXPECT_EQ(stack->topView(), views[2]);
    EXPECT_EQ(stack->contentView()->subviews(), std::vector<Ref<NS::View>>{views[2]});
    EXPECT_EQ(log, (QStringList{"begin 1 0 y (stack 1)", "done y", "finish 1 0 x", "begin 1 0 z (stack 2)", "finish 1 0 y"}));
    log.clear();

    stack->popView(false, completion("popped"));
    EXPECT_EQ(names(), (QStringList{"x", "y"}));
    EXPECT_EQ(stack->contentView()->subviews(), std::vector<Ref<NS::View>>{views[1]});
    EXPECT_EQ(log, (QStringList{"begin 2 0 y (stack 3)", "popped", "finish 2 0 z"}));
    log.clear();

    // Popping to the top view runs a transition and removes nothing.
    stack->popToView(views[1], false);
    EXPECT_EQ(names(), (QStringList{"x", "y"}));
    EXPECT_EQ(log, (QStringList{"begin 2 0 y (stack 2)", "finish 2 0 y"}));

    stack->popToRootView(false);
    EXPECT_EQ(names(), QStringList{"x"});
    log.clear();
    stack->popView(false, completion("never"));
    EXPECT_TRUE(log.isEmpty());

    // setView leaves exactly one view, without a slide.
    stack->pushView(views[1], false);
    stack->pushView(views[2], false);
    log.clear();
    stack->setView(views[0]);
    EXPECT_EQ(names(), QStringList{"x"});
    EXPECT_FALSE(views[2]->superview());
    EXPECT_EQ(stack->contentView()->subviews(), std::vector<Ref<NS::View>>{views[0]});
    EXPECT_EQ(log, (QStringList{"begin 1 0 x (stack 0)", "finish 1 0 nil"}));
}

TEST_F(StackView, SlidesRunOnTheClockAndFinishOnce)
{
    struct Case {
        double durationSet;
        double duration;
        QVStackViewTransition kind;
        double direction; // where the snapshots go: -1 left, +1 right
    } cases[] = {
        {-1, 0.4, QVStackViewTransition::Push, -1},
        {1.0, 1.0, QVStackViewTransition::Push, -1},
        {0.4, 0.4, QVStackViewTransition::Pop, +1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.durationSet);
        stack->setView(views[0]);
        if (c.kind == QVStackViewTransition::Pop)
            stack->pushView(views[1], false);
        stack->setTransitionDuration(c.durationSet);
        EXPECT_DOUBLE_EQ(stack->transitionDuration(), c.duration);
        log.clear();
        if (c.kind == QVStackViewTransition::Push)
            stack->pushView(views[1], true, completion("done"));
        else
            stack->popView(true, completion("done"));
        CA::Transaction::flush();

        // Under way: the overlay shows two snapshot layers side by side; the new view is already in place.
        EXPECT_FALSE(stack->animationView()->isHidden());
        EXPECT_TRUE(stack->contentView()->isHidden());
        const auto layers = stack->animationView()->layer()->sublayers();
        ASSERT_EQ(layers.size(), 2u);
        EXPECT_DOUBLE_EQ(layers[1]->frame().x(), -c.direction * 300);
        EXPECT_EQ(log.size(), 1);

        NS::Clock::advance(c.duration * 0.5);
        runOnce();
        const double halfway = layers[0]->presentationLayer()->position().x() - layers[0]->position().x();
        EXPECT_LT(std::abs(halfway), 300);
        EXPECT_GT(halfway * c.direction, 0);
        EXPECT_EQ(log.size(), 1);

        NS::Clock::advance(c.duration * 0.5 + 0.01);
        runOnce();
        EXPECT_TRUE(stack->animationView()->isHidden());
        EXPECT_FALSE(stack->contentView()->isHidden());
        ASSERT_EQ(log.size(), 3);
        EXPECT_EQ(log[1], "done");
        EXPECT_TRUE(log[2].startsWith(QStringLiteral("finish %1 1").arg(int(c.kind))));
        settle();
        EXPECT_EQ(log.size(), 3);
    }
}

TEST_F(StackView, AnimationOfASlide)
{
    auto layer = NS::make<CA::Layer>();
    layer->setFrame(QRectF(0, 0, 300, 200));
    auto push = std::dynamic_pointer_cast<CA::BasicAnimation>(
        stack->animationForTransition(QVStackViewTransition::Push, *layer, 0.4));
    auto pop = std::dynamic_pointer_cast<CA::BasicAnimation>(
        stack->animationForTransition(QVStackViewTransition::Pop, *layer, 0.4));
    ASSERT_TRUE(push && pop);
    EXPECT_EQ(push->keyPath(), "position");
    EXPECT_EQ(push->fromValue().toPointF(), QPointF(150, 100));
    EXPECT_EQ(push->toValue().toPointF(), QPointF(-150, 100));
    EXPECT_EQ(pop->toValue().toPointF(), QPointF(450, 100));
    EXPECT_FALSE(push->isRemovedOnCompletion());
    EXPECT_EQ(push->fillMode(), CA::kCAFillModeForwards);
    EXPECT_FALSE(stack->animationForTransition(QVStackViewTransition::None, *layer, 0.4));
}

TEST_F(StackView, MisuseIsRefusedWithoutChange)
{
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* reason;
    } cases[] = {
        {"empty root", [&] { stack->popToRootView(false); }, "View is not in QVStackView: "},
        {"push twice", [&] { stack->pushView(views[0], false); }, "View is already in QVStackView: "},
        {"pop to stranger", [&] { stack->popToView(views[2], false); }, "View is not in QVStackView: "},
    };
    for (const auto& c : cases) {
        if (QByteArray(c.what) != "empty root" && stack->viewStack().empty())
            stack->pushView(views[0], false);
        const QStringList before = names();
        log.clear();
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const NS::Exception& e) {
            EXPECT_EQ(e.name(), NS::InvalidArgumentException) << c.what;
            EXPECT_TRUE(e.reason().startsWith(QString::fromLatin1(c.reason))) << c.what << " " << e.reason().toStdString();
        }
        EXPECT_EQ(names(), before) << c.what;
        EXPECT_TRUE(log.isEmpty()) << c.what;
    }
}

} // namespace
