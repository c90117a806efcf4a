#include "appkit/ProgressIndicator.h"

#include "appkit/AccessibleView.h"
#include "appkit/Color.h"
#include "appkit/ControlDrawing.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace NS {

NS_DEFINE_CLASS_NAMED(ProgressIndicator, "NSProgressIndicator", 0)

ProgressIndicator::ProgressIndicator() = default;
ProgressIndicator::ProgressIndicator(const Rect& frame) : View(frame) {}
ProgressIndicator::~ProgressIndicator()
{
    if (m_timer)
        m_timer->invalidate();
}

void ProgressIndicator::setDoubleValue(double v)
{
    if (!std::isfinite(v))
        return;
    const double before = m_value;
    m_value = std::clamp(v, std::min(m_min, m_max), std::max(m_min, m_max));
    setNeedsDisplay(true);
    if (m_value != before)
        detail::accessibleValueDidChange(this);
}

double ProgressIndicator::fraction() const
{
    if (m_max <= m_min)
        return 0;
    return std::clamp((m_value - m_min) / (m_max - m_min), 0.0, 1.0);
}

void ProgressIndicator::startAnimation(const ObjectRef&)
{
    if (m_timer)
        return;
    m_startedAt = Clock::uptime();
    Weak<Object> weak = weak_from_this();
    m_timer = Timer::timer(1.0 / 30.0, true, [weak](Timer&) {
        if (auto self = std::dynamic_pointer_cast<View>(weak.lock()))
            self->setNeedsDisplay(true);
    });
    RunLoop::current()->addTimer(m_timer, RunLoopCommonModes);
    setNeedsDisplay(true);
}

void ProgressIndicator::stopAnimation(const ObjectRef&)
{
    if (!m_timer)
        return;
    m_timer->invalidate();
    m_timer.reset();
    setNeedsDisplay(true);
}

double ProgressIndicator::animationPhase() const
{
    if (!m_timer)
        return 0;
    const double t = Clock::uptime() - m_startedAt;
    return t - std::floor(t);
}

void ProgressIndicator::sizeToFit()
{
    const double h = m_size == ControlSize::Regular ? 20 : m_size == ControlSize::Small ? 12 : 10;
    if (m_style == ProgressIndicatorStyle::Spinning)
        setFrameSize(Size{h * 1.6, h * 1.6});
    else
        setFrameSize(Size{frame().size.width, h});
}

void ProgressIndicator::viewDidMoveToWindow()
{
    if (!window())
        stopAnimation(nullptr);
}

void ProgressIndicator::drawRect(const Rect&)
{
    if (!m_timer && !m_displayedWhenStopped && (m_indeterminate || m_style == ProgressIndicatorStyle::Spinning))
        return;
    const Rect b = bounds();
    const double phase = animationPhase();
    detail::withUprightSpace(b, [&](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing, true);
        if (m_style == ProgressIndicatorStyle::Spinning) {
            if (!m_timer)
                return;
            const QPointF c = r.center();
            const double radius = std::min(r.width(), r.height()) / 2;
            const int ticks = 12;
            const int lead = int(phase * ticks);
            for (int i = 0; i < ticks; ++i) {
                const double angle = 2 * M_PI * i / ticks - M_PI / 2;
                const int age = (lead - i + ticks) % ticks;
                QColor color(0, 0, 0, 255 - age * 18);
                p.setPen(QPen(color, std::max(1.5, radius / 6), Qt::SolidLine, Qt::RoundCap));
                p.drawLine(QPointF(c.x() + std::cos(angle) * radius * 0.45, c.y() + std::sin(angle) * radius * 0.45),
                           QPointF(c.x() + std::cos(angle) * radius * 0.9, c.y() + std::sin(angle) * radius * 0.9));
            }
            return;
        }
        const double barH = std::min(r.height(), m_size == ControlSize::Regular ? 6.0 : 4.0);
        const QRectF track(r.left(), r.center().y() - barH / 2, r.width(), barH);
        QPainterPath trackPath;
        trackPath.addRoundedRect(track, barH / 2, barH / 2);
        p.fillPath(trackPath, QColor(0, 0, 0, 30));
        const QColor accent = Color::keyboardFocusIndicatorColor()->toQt();
        if (m_indeterminate) {
            if (!m_timer)
                return;
            // A segment that sweeps across the track once per second.
            const double w = track.width() * 0.3;
            const double x = track.left() - w + (track.width() + w) * phase;
            p.save();
            p.setClipPath(trackPath);
            p.fillRect(QRectF(x, track.top(), w, track.height()), accent);
            p.restore();
            return;
        }
        QPainterPath fill;
        fill.addRoundedRect(QRectF(track.left(), track.top(), track.width() * fraction(), track.height()), barH / 2, barH / 2);
        p.fillPath(fill, accent);
    });
}

} // namespace NS
