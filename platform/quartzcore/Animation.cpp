#include "quartzcore/Animation.h"

#include "quartzcore/Transform3D.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <algorithm>

namespace CA {

NS_DEFINE_CLASS_NAMED(Animation, "CAAnimation", 0)
NS_DEFINE_CLASS_NAMED(PropertyAnimation, "CAPropertyAnimation", 0)
NS_DEFINE_CLASS_NAMED(BasicAnimation, "CABasicAnimation", 0)
NS_DEFINE_CLASS_NAMED(KeyframeAnimation, "CAKeyframeAnimation", 0)

namespace {
double lerp(double a, double b, double t) { return a + (b - a) * t; }
bool isNumber(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}
} // namespace

QVariant interpolateValues(const QVariant& from, const QVariant& to, double t)
{
    if (!from.isValid())
        return to;
    if (!to.isValid())
        return from;
    if (isNumber(from) && isNumber(to))
        return lerp(from.toDouble(), to.toDouble(), t);
    const int type = from.metaType().id();
    if (type == to.metaType().id()) {
        if (type == QMetaType::QPointF) {
            const QPointF a = from.toPointF(), b = to.toPointF();
            return QPointF(lerp(a.x(), b.x(), t), lerp(a.y(), b.y(), t));
        }
        if (type == QMetaType::QSizeF) {
            const QSizeF a = from.toSizeF(), b = to.toSizeF();
            return QSizeF(lerp(a.width(), b.width(), t), lerp(a.height(), b.height(), t));
        }
        if (type == QMetaType::QRectF) {
            const QRectF a = from.toRectF(), b = to.toRectF();
            return QRectF(lerp(a.x(), b.x(), t), lerp(a.y(), b.y(), t), lerp(a.width(), b.width(), t),
                          lerp(a.height(), b.height(), t));
        }
        if (type == QMetaType::QColor) {
            const QColor a = from.value<QColor>(), b = to.value<QColor>();
            return QColor::fromRgbF(float(lerp(a.redF(), b.redF(), t)), float(lerp(a.greenF(), b.greenF(), t)),
                                    float(lerp(a.blueF(), b.blueF(), t)), float(lerp(a.alphaF(), b.alphaF(), t)));
        }
        if (type == QMetaType::fromType<Transform3D>().id())
            return QVariant::fromValue(Transform3D::interpolate(from.value<Transform3D>(), to.value<Transform3D>(), t));
    }
    return t < 0.5 ? from : to;
}

QVariant Animation::valueAtProgress(double, const QVariant& modelValue) const { return modelValue; }

NS::Ref<BasicAnimation> BasicAnimation::animationWithKeyPath(const QString& keyPath)
{
    auto a = NS::make<BasicAnimation>();
    a->setKeyPath(keyPath);
    return a;
}

QVariant BasicAnimation::valueAtProgress(double progress, const QVariant& modelValue) const
{
    const QVariant from = m_from.isValid() ? m_from : modelValue;
    const QVariant to = m_to.isValid() ? m_to : modelValue;
    return interpolateValues(from, to, progress);
}

NS::Ref<KeyframeAnimation> KeyframeAnimation::animationWithKeyPath(const QString& keyPath)
{
    auto a = NS::make<KeyframeAnimation>();
    a->setKeyPath(keyPath);
    return a;
}

QVariant KeyframeAnimation::valueAtProgress(double progress, const QVariant& modelValue) const
{
    const qsizetype n = m_values.size();
    if (n == 0)
        return modelValue;
    if (n == 1)
        return m_values.front();
    QList<double> times = m_keyTimes;
    bool usable = times.size() == n;
    for (qsizetype i = 1; usable && i < n; ++i)
        usable = times[i] >= times[i - 1];
    if (!usable) {
        times.clear();
        for (qsizetype i = 0; i < n; ++i)
            times.append(double(i) / double(n - 1));
    }
    if (progress <= times.front())
        return m_values.front();
    if (progress >= times.back())
        return m_values.back();
    qsizetype seg = 0;
    while (seg + 1 < n - 1 && progress >= times[seg + 1])
        ++seg;
    if (m_mode == kCAAnimationDiscrete)
        return m_values[seg];
    const double span = times[seg + 1] - times[seg];
    double local = span > 0 ? (progress - times[seg]) / span : 1.0;
    if (seg < m_functions.size() && m_functions[seg])
        local = m_functions[seg]->valueAt(local);
    return interpolateValues(m_values[seg], m_values[seg + 1], local);
}

} // namespace CA
