#pragma once
// A navigation stack of views: one view shows at a time; pushing shows a new view and keeps those below it,
// popping returns to a view further down. A change can slide: snapshots of the view being left and the view
// being shown move sideways together on layers of an overlay view (the new view comes in from the right on a
// push, from the left on a pop), so the live views never animate. One transition runs at a time: start the
// next push or pop after the previous one has finished.
//
// Errors: pushing a view already on the stack, or popping to a view not on it (also popping to the root of
// an empty stack), throws NSInvalidArgumentException and changes nothing.

#include "appkit/View.h"
#include "quartzcore/Layer.h"

#include <functional>

namespace CA {
class Animation;
}

enum class QVStackViewTransition { None = 0, Push = 1, Pop = 2 };

class QVStackView : public NS::View, public CA::LayerDelegate {
    NS_OBJECT(QVStackView, NS::View)
public:
    QVStackView();
    explicit QVStackView(const NS::Rect& frame);

    using TransitionWillBeginHandler = std::function<void(QVStackViewTransition, bool animated, NS::View* shown)>;
    using TransitionDidFinishHandler = std::function<void(QVStackViewTransition, bool animated, NS::View* previousTop)>;
    void setTransitionWillBeginHandler(TransitionWillBeginHandler h) { m_willBegin = std::move(h); }
    void setTransitionDidFinishHandler(TransitionDidFinishHandler h) { m_didFinish = std::move(h); }

    double transitionDuration() const { return m_duration; }
    // A negative duration restores the default 0.4 s.
    void setTransitionDuration(double seconds) { m_duration = seconds < 0 ? 0.4 : seconds; }

    NS::Ref<NS::View> topView() const { return m_stack.empty() ? nullptr : m_stack.back(); }
    const std::vector<NS::Ref<NS::View>>& viewStack() const { return m_stack; }

    void pushView(const NS::Ref<NS::View>& view, bool animated, std::function<void()> completion = {});
    void popToView(const NS::Ref<NS::View>& view, bool animated, std::function<void()> completion = {});
    // With one view or none: nothing (the completion is not called).
    void popView(bool animated, std::function<void()> completion = {});
    void popToRootView(bool animated, std::function<void()> completion = {});
    // Makes the view the only one, without a slide.
    void setView(const NS::Ref<NS::View>& view);

    // The slide of one snapshot layer: "position" moved by the layer's width, left on a push, right on a pop;
    // nil for other kinds. Subclasses may change the slide.
    virtual NS::Ref<CA::Animation> animationForTransition(QVStackViewTransition transition, CA::Layer& layer,
                                                          double duration);

    // The overlay that shows slides (hidden between transitions) and the view holding the top view.
    NS::View* animationView() const { return m_animationView; }
    NS::View* contentView() const { return m_contentView; }
    QVStackViewTransition currentTransition() const { return m_transition; }

    std::optional<NS::Ref<CA::Animation>> actionForLayer(CA::Layer* layer, const QString& key) override;

private:
    void commonInit();
    void ensureLayerDelegate();
    void setContentView(const NS::Ref<NS::View>& view);
    void setShowAnimationHostingView(bool show);
    void slide(const NS::Ref<NS::View>& from, const NS::Ref<NS::View>& to);
    void transitionDidFinish(bool animated);

    TransitionWillBeginHandler m_willBegin;
    TransitionDidFinishHandler m_didFinish;
    std::function<void()> m_completion;
    QVStackViewTransition m_transition = QVStackViewTransition::None;
    double m_duration = 0.4;
    std::vector<NS::Ref<NS::View>> m_stack;
    NS::Ref<NS::View> m_topBeforeTransition;
    NS::View* m_contentView = nullptr;
    NS::View* m_animationView = nullptr;
    NS::Ref<CA::Layer> m_hostingLayer;
};
