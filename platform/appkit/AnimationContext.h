#pragma once
// Animation groups for views and windows: runAnimationGroup runs `changes` with a context whose duration
// (default 0.25 s) and timing function apply to the animator proxies and to layer changes made inside it,
// and runs `completion` once after everything started in the group has finished (on the virtual clock in
// tests: Clock::advance runs it at its time). Animator proxies (ViewAnimator, WindowAnimator) change a
// property over the current group's duration, or at once outside a group or with a duration of 0.
//
//     NS::AnimationContext::runAnimationGroup([&](NS::AnimationContext& ctx) {
//         ctx.setDuration(1.0);
//         NS::ViewAnimator(view).setAlphaValue(0);
//     }, [&] { view->setHidden(true); });

#include "appkit/Geometry.h"
#include "foundation/Object.h"
#include "quartzcore/MediaTimingFunction.h"

#include <functional>

namespace NS {

class View;
class Window;

class AnimationContext {
public:
    // The innermost open group; nil outside any group.
    static AnimationContext* currentContext();
    static void beginGrouping();
    static void endGrouping();
    static void runAnimationGroup(const std::function<void(AnimationContext&)>& changes,
                                  std::function<void()> completion = {});

    double duration() const { return m_duration; }
    void setDuration(double d);
    Ref<CA::MediaTimingFunction> timingFunction() const { return m_timing; }
    void setTimingFunction(const Ref<CA::MediaTimingFunction>& f);
    // Whether layer changes in the group animate implicitly on view-backing layers.
    bool allowsImplicitAnimation() const { return m_allowsImplicit; }
    void setAllowsImplicitAnimation(bool on) { m_allowsImplicit = on; }
    std::function<void()> completionHandler() const { return m_completion; }
    void setCompletionHandler(std::function<void()> f) { m_completion = std::move(f); }

    // Moves a value from `from` to `to` over the current group's duration, calling `apply` on each step
    // (and with `to` at the end); at once outside a group. `owner` keys the animation: a new animation of
    // the same owner and key replaces the running one. Counts toward the group's completion.
    static void animateValue(const Object* owner, const QString& key, double from, double to,
                             std::function<void(double)> apply);

private:
    double m_duration = 0.25;
    Ref<CA::MediaTimingFunction> m_timing;
    bool m_allowsImplicit = false;
    std::function<void()> m_completion;
};

// The animator proxy of a view: the same setters, animated in the current group.
class ViewAnimator {
public:
    explicit ViewAnimator(const Ref<View>& view) : m_view(view) {}
    void setAlphaValue(double alpha);
    void setFrame(const Rect& frame);
    void setFrameOrigin(const Point& origin);
    void setFrameSize(const Size& size);

private:
    Weak<View> m_view;
};

class WindowAnimator {
public:
    explicit WindowAnimator(const Ref<Window>& window) : m_window(window) {}
    void setAlphaValue(double alpha);
    void setFrame(const Rect& frame, bool display);

private:
    Weak<Window> m_window;
};

} // namespace NS
