#include "QVStackView.h"

#include "appkit/Image.h"
#include "appkit/Window.h"
#include "foundation/Exception.h"
#include "quartzcore/Animation.h"
#include "quartzcore/MediaTimingFunction.h"
#include "quartzcore/Transaction.h"

#include <algorithm>

using NS::Ref;

NS_DEFINE_CLASS(QVStackView, 0)

QVStackView::QVStackView() { commonInit(); }

QVStackView::QVStackView(const NS::Rect& frame) : NS::View(frame) { commonInit(); }

void QVStackView::commonInit()
{
    const NS::Rect b = bounds();
    m_hostingLayer = NS::make<CA::Layer>();
    m_hostingLayer->setFrame(QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height));
    m_hostingLayer->setAutoresizingMask(CA::kCALayerWidthSizable | CA::kCALayerHeightSizable);
    m_hostingLayer->setNeedsDisplayOnBoundsChange(false);
    m_hostingLayer->setMasksToBounds(true);

    auto animationView = NS::make<NS::View>(b);
    animationView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    animationView->setLayer(m_hostingLayer);
    animationView->setWantsLayer(true);
    auto contentView = NS::make<NS::View>(b);
    contentView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    setSubviews({contentView, animationView});
    m_contentView = contentView.get();
    m_animationView = animationView.get();
    m_animationView->setHidden(true);
    m_contentView->setHidden(false);
}

std::optional<Ref<CA::Animation>> QVStackView::actionForLayer(CA::Layer* layer, const QString& key)
{
    // Replacing the snapshots must not animate by itself.
    static const QStringList still{QStringLiteral("onOrderIn"), QStringLiteral("onOrderOut"), QStringLiteral("sublayers"),
                                   QStringLiteral("contents"), QStringLiteral("bounds")};
    if (layer == m_hostingLayer.get() && still.contains(key))
        return Ref<CA::Animation>();
    return std::nullopt;
}

void QVStackView::ensureLayerDelegate()
{
    // Not in the constructor: the view's own reference exists only once it is made.
    if (!m_hostingLayer->delegate())
        m_hostingLayer->setDelegate(self());
}

void QVStackView::setContentView(const Ref<NS::View>& view)
{
    m_contentView->setSubviews(view ? std::vector<Ref<NS::View>>{view} : std::vector<Ref<NS::View>>{});
}

void QVStackView::setShowAnimationHostingView(bool show)
{
    m_contentView->setHidden(show);
    m_animationView->setHidden(!show);
}

void QVStackView::pushView(const Ref<NS::View>& view, bool animated, std::function<void()> completion)
{
    if (!view || std::find(m_stack.begin(), m_stack.end(), view) != m_stack.end())
        throw NS::Exception(NS::InvalidArgumentException,
                            QStringLiteral("View is already in QVStackView: %1").arg(view ? view->description() : QStringLiteral("(null)")));
    auto keep = self();
    ensureLayerDelegate();
    const Ref<NS::View> previous = topView();
    view->setFrame(bounds());
    m_transition = QVStackViewTransition::Push;
    m_completion = std::move(completion);
    m_topBeforeTransition = nullptr;
    setContentView(view);
    if (m_willBegin)
        m_willBegin(QVStackViewTransition::Push, animated, view.get());
    m_stack.push_back(view);
    m_topBeforeTransition = previous;
    if (!previous) {
        m_animationView->setHidden(true);
        transitionDidFinish(animated);
    } else if (animated) {
        slide(previous, view);
    } else {
        transitionDidFinish(false);
    }
}

void QVStackView::popToView(const Ref<NS::View>& view, bool animated, std::function<void()> completion)
{
    auto it = view ? std::find(m_stack.begin(), m_stack.end(), view) : m_stack.end();
    if (it == m_stack.end())
        throw NS::Exception(NS::InvalidArgumentException,
                            QStringLiteral("View is not in QVStackView: %1").arg(view ? view->description() : QStringLiteral("(null)")));
    auto keep = self();
    ensureLayerDelegate();
    const Ref<NS::View> previous = topView();
    view->setFrame(bounds());
    m_transition = QVStackViewTransition::Pop;
    m_completion = std::move(completion);
    m_topBeforeTransition = nullptr;
    setContentView(view);
    if (m_willBegin)
        m_willBegin(QVStackViewTransition::Pop, animated, view.get());
    m_topBeforeTransition = previous;
    if (animated)
        slide(previous, view);
    else
        transitionDidFinish(false);
    while (!m_stack.empty() && m_stack.back() != view)
        m_stack.pop_back();
}

void QVStackView::popView(bool animated, std::function<void()> completion)
{
    if (m_stack.size() > 1)
        popToView(m_stack[m_stack.size() - 2], animated, std::move(completion));
}

void QVStackView::popToRootView(bool animated, std::function<void()> completion)
{
    popToView(m_stack.empty() ? nullptr : m_stack.front(), animated, std::move(completion));
}

void QVStackView::setView(const Ref<NS::View>& view)
{
    for (const auto& old : std::vector(m_stack))
        old->removeFromSuperviewWithoutNeedingDisplay();
    m_stack.clear();
    pushView(view, false);
}

Ref<CA::Animation> QVStackView::animationForTransition(QVStackViewTransition transition, CA::Layer& layer, double duration)
{
    if (transition != QVStackViewTransition::Push && transition != QVStackViewTransition::Pop)
        return nullptr;
    auto animation = CA::BasicAnimation::animationWithKeyPath(QStringLiteral("position"));
    animation->setDuration(duration);
    animation->setTimingFunction(CA::MediaTimingFunction::functionWithName(CA::kCAMediaTimingFunctionEaseInEaseOut));
    animation->setRemovedOnCompletion(false);
    animation->setFillMode(CA::kCAFillModeForwards);
    const QPointF from = layer.position();
    const double width = layer.frame().width();
    animation->setFromValue(from);
    animation->setToValue(from + QPointF(transition == QVStackViewTransition::Push ? -width : width, 0));
    return animation;
}

void QVStackView::slide(const Ref<NS::View>& from, const Ref<NS::View>& to)
{
    const auto snapshot = [](const Ref<NS::View>& view) {
        auto rep = view->bitmapImageRepForCachingDisplayInRect(view->bounds());
        if (rep)
            view->cacheDisplayInRect(view->bounds(), rep);
        auto image = NS::make<NS::Image>(view->bounds().size);
        if (rep)
            image->addRepresentation(rep);
        return image;
    };
    const QRectF b = m_hostingLayer->bounds();
    auto oldLayer = NS::make<CA::Layer>();
    oldLayer->setContents(NS::wrap(snapshot(from)));
    oldLayer->setFrame(b);
    auto newLayer = NS::make<CA::Layer>();
    newLayer->setContents(NS::wrap(snapshot(to)));
    newLayer->setFrame(b.translated(m_transition == QVStackViewTransition::Push ? b.width() : -b.width(), 0));
    m_hostingLayer->setSublayers({oldLayer, newLayer});
    setShowAnimationHostingView(true);

    NS::Weak<QVStackView> weakSelf = std::static_pointer_cast<QVStackView>(self());
    CA::Transaction::begin();
    CA::Transaction::setCompletionBlock([weakSelf] {
        if (auto stack = weakSelf.lock())
            stack->transitionDidFinish(true);
    });
    if (auto a = animationForTransition(m_transition, *oldLayer, m_duration))
        oldLayer->addAnimation(a, QStringLiteral("position"));
    if (auto a = animationForTransition(m_transition, *newLayer, m_duration))
        newLayer->addAnimation(a, QStringLiteral("position"));
    CA::Transaction::commit();
}

void QVStackView::transitionDidFinish(bool animated)
{
    auto keep = self();
    setShowAnimationHostingView(false);
    if (auto completion = std::move(m_completion)) {
        m_completion = nullptr;
        completion();
    }
    if (m_didFinish && m_transition != QVStackViewTransition::None)
        m_didFinish(m_transition, animated, m_topBeforeTransition.get());
    m_transition = QVStackViewTransition::None;
    m_topBeforeTransition = nullptr;
}
