#include "QVAnimations.h"

#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Timer.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

using NS::Rect;
using NS::Ref;

NS_DEFINE_CLASS(QVViewAnimation, 0)
NS_DEFINE_CLASS(QVSpriteLayer, 0)
NS_PROPERTIES(QVSpriteLayer,
              NS::attribute("spriteState", &QVSpriteLayer::spriteState, &QVSpriteLayer::setSpriteState))

QVViewAnimation::QVViewAnimation(double duration, QVAnimationCurve curve) : m_duration(duration), m_curve(curve) {}

void QVViewAnimation::insert(Target target, bool first)
{
    if (first)
        m_targets.insert(m_targets.begin(), std::move(target));
    else
        m_targets.push_back(std::move(target));
}

void QVViewAnimation::addTarget(const Ref<NS::View>& view, const Rect& from, const Rect& to, bool insertAsFirst)
{
    insert(Target{view, from, to}, insertAsFirst);
}

void QVViewAnimation::addTarget(const Ref<NS::Window>& window, const Rect& from, const Rect& to, bool insertAsFirst)
{
    insert(Target{window, from, to}, insertAsFirst);
}

std::vector<std::pair<double, double>> QVViewAnimation::progressRanges() const
{
    std::vector<std::pair<double, double>> out;
    for (const auto& t : m_targets)
        out.emplace_back(t.start, t.end);
    return out;
}

void QVViewAnimation::assignRanges()
{
    if (m_mode != Sequential) {
        for (auto& t : m_targets)
            t.start = 0, t.end = 1, t.done = false;
        return;
    }
    const auto distance = [](const Target& t) {
        return std::max({std::abs(t.to.origin.x - t.from.origin.x), std::abs(t.to.origin.y - t.from.origin.y),
                         std::abs(t.to.size.width - t.from.size.width), std::abs(t.to.size.height - t.from.size.height)});
    };
    double total = 0;
    for (const auto& t : m_targets)
        total += distance(t);
    double at = 0;
    for (auto& t : m_targets) {
        // Targets that do not move share nothing of the time (no division by a zero total).
        const double share = total > 0 ? distance(t) / total : 0;
        t.start = at;
        t.end = at + share;
        t.done = false;
        at = t.end;
    }
}

double QVViewAnimation::currentValue() const
{
    const double p = std::clamp(m_progress, 0.0, 1.0);
    switch (m_curve) {
    case QVAnimationCurve::Linear: return p;
    case QVAnimationCurve::EaseIn: return p * p;
    case QVAnimationCurve::EaseOut: return 1 - (1 - p) * (1 - p);
    case QVAnimationCurve::EaseInOut: return (1 - std::cos(p * M_PI)) / 2;
    }
    return p;
}

void QVViewAnimation::setCurrentProgress(double progress)
{
    m_progress = progress;
    const double v = currentValue();
    for (auto& t : m_targets) {
        if (t.done || v < t.start)
            continue;
        Rect frame = t.to;
        if (v >= t.end) {
            t.done = true;
        } else {
            const double f = (v - t.start) / (t.end - t.start);
            const auto mix = [f](double a, double b) { return std::round(a + (b - a) * f); };
            frame = Rect{{mix(t.from.origin.x, t.to.origin.x), mix(t.from.origin.y, t.to.origin.y)},
                         {mix(t.from.size.width, t.to.size.width), mix(t.from.size.height, t.to.size.height)}};
        }
        if (auto* window = std::get_if<Ref<NS::Window>>(&t.target))
            (*window)->setFrame(frame, true);
        else
            std::get<Ref<NS::View>>(t.target)->setFrame(frame);
    }
}

void QVViewAnimation::startAnimation(bool blocking)
{
    assignRanges();
    m_progress = 0;
    if (m_duration <= 0) {
        setCurrentProgress(1);
        if (m_didEnd)
            m_didEnd();
        return;
    }
    m_began = NS::Clock::uptime();
    if (blocking) {
        runBlocking();
        return;
    }
    NS::Weak<QVViewAnimation> weak = std::static_pointer_cast<QVViewAnimation>(self());
    m_timer = NS::Timer::scheduledTimer(1.0 / 60, true, [weak](NS::Timer&) {
        auto animation = weak.lock();
        if (!animation)
            return;
        const double p = std::min(1.0, (NS::Clock::uptime() - animation->m_began) / animation->m_duration);
        animation->setCurrentProgress(p);
        if (p >= 1) {
            animation->stopAnimation();
            if (animation->m_didEnd)
                animation->m_didEnd();
        }
    });
}

void QVViewAnimation::runBlocking()
{
    // Holds the thread for the whole duration and shows a frame at each step, as a blocking animation does:
    // nothing else of the run loop runs meanwhile. On the virtual clock the animation moves time itself (there
    // is nobody else to move it while the thread is held); due timers run once the loop runs again.
    constexpr double frameInterval = 1.0 / 60;
    const double end = m_began + m_duration;
    for (double at = m_began + frameInterval;; at += frameInterval) {
        const double until = std::min(at, end);
        if (NS::Clock::isVirtual())
            NS::Clock::setVirtualUptime(until);
        else
            NS::Clock::sleepUntilUptime(until);
        const double now = NS::Clock::uptime();
        const double p = now >= end ? 1.0 : (now - m_began) / m_duration;
        setCurrentProgress(p);
        if (p >= 1)
            break;
    }
    if (m_didEnd)
        m_didEnd();
}

void QVViewAnimation::stopAnimation()
{
    if (m_timer)
        m_timer->invalidate();
    m_timer = nullptr;
}

std::vector<std::pair<Rect, Rect>> QVWindowShakeAnimator::legs(const Rect& f, unsigned count, double d)
{
    const Rect l{{f.origin.x - d, f.origin.y}, f.size};
    const Rect r{{f.origin.x + d, f.origin.y}, f.size};
    std::vector<std::pair<Rect, Rect>> out{{f, l}, {l, r}};
    const unsigned k = count >= 2 ? count - 2 : count;
    for (unsigned i = 0; i < k; ++i) {
        out.emplace_back(r, l);
        out.emplace_back(l, r);
    }
    out.emplace_back(r, f);
    return out;
}

void QVWindowShakeAnimator::shakeWindow(const Ref<NS::Window>& window, unsigned count, double displacement)
{
    const Rect frame = window ? window->frame() : NS::ZeroRect;
    for (const auto& [from, to] : legs(frame, count, displacement)) {
        if (!window)
            continue;
        auto leg = NS::make<QVViewAnimation>(0.035, QVAnimationCurve::EaseInOut);
        leg->addTarget(window, from, to);
        leg->startAnimation(true);
    }
}

QVSpriteLayer::QVSpriteLayer() { setNeedsDisplayOnBoundsChange(true); }

void QVSpriteLayer::setSpriteState(double state) { setAnimatable(QStringLiteral("spriteState"), m_state, state); }

void QVSpriteLayer::initWithLayer(const CA::Layer& other)
{
    CA::Layer::initWithLayer(other);
    if (auto* sprite = dynamic_cast<const QVSpriteLayer*>(&other)) {
        m_state = sprite->m_state;
        m_count = sprite->m_count;
        m_spriteSize = sprite->m_spriteSize;
        m_image = sprite->m_image;
    }
}

bool QVSpriteLayer::needsDisplayForKey(const QString& key) const
{
    return key == u"spriteState" || CA::Layer::needsDisplayForKey(key);
}

void QVSpriteLayer::drawInContext(QPainter& painter)
{
    if (!m_image || m_spriteSize.width <= 0 || m_spriteSize.height <= 0)
        return;
    // Which way the layer's space runs decides whether the picture has to be turned upright.
    const QTransform& t = painter.worldTransform();
    const bool flipped = t.map(QPointF(0, 1)).y() > t.map(QPointF(0, 0)).y();
    NS::GraphicsContext context(&painter, flipped);
    NS::GraphicsContext::Scope scope(&context);
    NS::GraphicsContext::saveGraphicsState();
    const QRectF b = bounds();
    m_image->drawInRect(Rect{{b.x(), b.y()}, {b.width(), b.height()}}, spriteRect(), NS::CompositingOperation::SourceOver,
                        1.0, true);
    NS::GraphicsContext::restoreGraphicsState();
}

long QVSpriteLayer::spriteIndex(double state)
{
    const double whole = std::round(state);
    return std::abs(state - whole) < 1e-9 ? long(whole) : long(state);
}

Rect QVSpriteLayer::spriteRect() const
{
    return Rect{{0, double(spriteIndex(m_state)) * m_spriteSize.height}, m_spriteSize};
}

Rect QVPoofFrame(const Rect& panel, const NS::Size& size)
{
    const double mx = panel.origin.x + panel.size.width / 2, my = panel.origin.y + panel.size.height / 2;
    return Rect{{std::ceil(mx - size.width / 2), std::ceil(my - size.height / 2)}, size};
}
