#include "appkit/AnimationContext.h"

#include "appkit/View.h"
#include "appkit/ViewLayerHosting.h"
#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "quartzcore/Transaction.h"

#include <map>
#include <memory>
#include <vector>

namespace NS {

namespace {
std::vector<std::unique_ptr<AnimationContext>>& stack()
{
    thread_local std::vector<std::unique_ptr<AnimationContext>> s;
    return s;
}

// Running value animations, keyed by owner and key.
struct ValueAnimation {
    double from = 0, to = 0, begin = 0, duration = 0;
    Ref<CA::MediaTimingFunction> timing;
    std::function<void(double)> apply;
    std::shared_ptr<CA::Transaction::Group> group;
    Ref<Timer> timer;
};
using AnimationKey = std::pair<const Object*, QString>;
std::map<AnimationKey, std::shared_ptr<ValueAnimation>>& running()
{
    thread_local std::map<AnimationKey, std::shared_ptr<ValueAnimation>> r;
    return r;
}

void finish(const AnimationKey& key, const std::shared_ptr<ValueAnimation>& a, bool completed)
{
    if (a->timer) {
        a->timer->invalidate();
        a->timer.reset();
    }
    auto& r = running();
    auto it = r.find(key);
    if (it != r.end() && it->second == a)
        r.erase(it);
    if (completed && a->apply)
        a->apply(a->to);
    CA::Transaction::animationStopped(a->group);
}
} // namespace

AnimationContext* AnimationContext::currentContext() { return stack().empty() ? nullptr : stack().back().get(); }

void AnimationContext::setDuration(double d)
{
    m_duration = d;
    if (currentContext() == this)
        CA::Transaction::setAnimationDuration(d);
}

void AnimationContext::setTimingFunction(const Ref<CA::MediaTimingFunction>& f)
{
    m_timing = f;
    if (currentContext() == this)
        CA::Transaction::setAnimationTimingFunction(f);
}

void AnimationContext::beginGrouping()
{
    ViewLayerHosting::install();
    auto ctx = std::make_unique<AnimationContext>();
    if (AnimationContext* outer = currentContext()) {
        ctx->m_duration = outer->m_duration;
        ctx->m_timing = outer->m_timing;
        ctx->m_allowsImplicit = outer->m_allowsImplicit;
    }
    const double duration = ctx->m_duration;
    const auto timing = ctx->m_timing;
    stack().push_back(std::move(ctx));
    CA::Transaction::begin();
    CA::Transaction::setAnimationDuration(duration);
    CA::Transaction::setAnimationTimingFunction(timing);
}

void AnimationContext::endGrouping()
{
    if (stack().empty())
        return;
    auto ctx = std::move(stack().back());
    stack().pop_back();
    if (ctx->m_completion) {
        // The transaction's completion block runs when everything added in it has stopped.
        auto previous = CA::Transaction::completionBlock();
        CA::Transaction::setCompletionBlock([previous, completion = ctx->m_completion] {
            if (previous)
                previous();
            completion();
        });
    }
    CA::Transaction::commit();
}

void AnimationContext::runAnimationGroup(const std::function<void(AnimationContext&)>& changes,
                                         std::function<void()> completion)
{
    beginGrouping();
    AnimationContext* ctx = currentContext();
    ctx->m_completion = std::move(completion);
    // Layer changes in the group take the group's duration and timing.
    if (changes)
        changes(*ctx);
    endGrouping();
}

void AnimationContext::animateValue(const Object* owner, const QString& key, double from, double to,
                                    std::function<void(double)> apply)
{
    const AnimationKey k{owner, key};
    if (auto it = running().find(k); it != running().end()) {
        auto old = it->second;
        finish(k, old, false);
    }
    AnimationContext* ctx = currentContext();
    if (!ctx || ctx->m_duration <= 0 || from == to) {
        if (apply)
            apply(to);
        return;
    }
    auto a = std::make_shared<ValueAnimation>();
    a->from = from;
    a->to = to;
    a->begin = Clock::uptime();
    a->duration = ctx->m_duration;
    a->timing = ctx->m_timing;
    a->apply = std::move(apply);
    a->group = CA::Transaction::currentGroup();
    CA::Transaction::animationAdded(a->group);
    running()[k] = a;
    std::weak_ptr<ValueAnimation> weak = a;
    // Steps at display rate; the last step lands exactly on the end time.
    a->timer = Timer::timer(1.0 / 60.0, true, [weak, k](Timer&) {
        auto self = weak.lock();
        if (!self)
            return;
        const double t = (Clock::uptime() - self->begin) / self->duration;
        if (t >= 1 - 1e-9) {
            finish(k, self, true);
            return;
        }
        double p = t;
        if (self->timing)
            p = self->timing->valueAt(p);
        if (self->apply)
            self->apply(self->from + (self->to - self->from) * p);
    });
    RunLoop::current()->addTimer(a->timer, RunLoopCommonModes);
    auto end = Timer::timer(a->duration, false, [weak, k](Timer&) {
        if (auto self = weak.lock())
            finish(k, self, true);
    });
    RunLoop::current()->addTimer(end, RunLoopCommonModes);
}

// --- proxies --------------------------------------------------------------------------------------------

void ViewAnimator::setAlphaValue(double alpha)
{
    auto view = m_view.lock();
    if (!view)
        return;
    Weak<View> weak = view;
    AnimationContext::animateValue(view.get(), QStringLiteral("alphaValue"), view->alphaValue(), alpha, [weak](double v) {
        if (auto strong = weak.lock())
            strong->setAlphaValue(v);
    });
}

void ViewAnimator::setFrame(const Rect& frame)
{
    auto view = m_view.lock();
    if (!view)
        return;
    const Rect from = view->frame();
    Weak<View> weak = view;
    AnimationContext::animateValue(view.get(), QStringLiteral("frame"), 0, 1, [weak, from, frame](double t) {
        if (auto strong = weak.lock())
            strong->setFrame(makeRect(from.origin.x + (frame.origin.x - from.origin.x) * t,
                                      from.origin.y + (frame.origin.y - from.origin.y) * t,
                                      from.size.width + (frame.size.width - from.size.width) * t,
                                      from.size.height + (frame.size.height - from.size.height) * t));
    });
}

void ViewAnimator::setFrameOrigin(const Point& origin)
{
    if (auto view = m_view.lock())
        setFrame(Rect{origin, view->frame().size});
}

void ViewAnimator::setFrameSize(const Size& size)
{
    if (auto view = m_view.lock())
        setFrame(Rect{view->frame().origin, size});
}

void WindowAnimator::setAlphaValue(double alpha)
{
    auto window = m_window.lock();
    if (!window)
        return;
    Weak<Window> weak = window;
    AnimationContext::animateValue(window.get(), QStringLiteral("alphaValue"), window->alphaValue(), alpha, [weak](double v) {
        if (auto strong = weak.lock())
            strong->setAlphaValue(v);
    });
}

void WindowAnimator::setFrame(const Rect& frame, bool display)
{
    auto window = m_window.lock();
    if (!window)
        return;
    const Rect from = window->frame();
    Weak<Window> weak = window;
    AnimationContext::animateValue(window.get(), QStringLiteral("frame"), 0, 1, [weak, from, frame, display](double t) {
        if (auto strong = weak.lock())
            strong->setFrame(makeRect(from.origin.x + (frame.origin.x - from.origin.x) * t,
                                      from.origin.y + (frame.origin.y - from.origin.y) * t,
                                      from.size.width + (frame.size.width - from.size.width) * t,
                                      from.size.height + (frame.size.height - from.size.height) * t),
                             display);
    });
}

} // namespace NS
