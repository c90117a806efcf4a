#pragma once
// Explicit animations of a layer property: a basic animation (from a value to a value) and a keyframe
// animation (a list of values at key times). An animation runs on the media time (CACurrentMediaTime, the
// process clock's uptime; virtual in tests) once it is added to a layer with Layer::addAnimation; the layer's
// presentation values are computed from it whenever they are asked for, and when it ends the delegate's
// animationDidStop(anim, finished) and the completion function run once, from a timer on the run loop of the
// thread that added it (on the virtual clock, Clock::advance runs them at their time).
//
// Timing: local time = now - beginTime (beginTime 0 means "when added"); the active duration is duration x
// repeatCount (0 counts as 1), doubled with autoreverses. Before the start the animation shows nothing unless
// fillMode is backwards/both; after the end it is removed (removedOnCompletion, the default), or, when kept,
// shows its end value only with fillMode forwards/both. A duration of 0 means the transaction's duration
// (0.25 s unless set).
//
// Animations are handed to a layer by reference, not copied: do not change one after adding it.
// Values are QVariant: numbers, QPointF, QSizeF, QRectF, QColor, CA::Transform3D; other values change at
// the half-way point (or per key frame with the discrete mode).

#include "foundation/Object.h"
#include "quartzcore/MediaTimingFunction.h"

#include <QList>
#include <QVariant>
#include <functional>
#include <limits>

namespace CA {

class Animation;
class Layer;

inline const QString kCAFillModeRemoved = QStringLiteral("removed");
inline const QString kCAFillModeForwards = QStringLiteral("forwards");
inline const QString kCAFillModeBackwards = QStringLiteral("backwards");
inline const QString kCAFillModeBoth = QStringLiteral("both");
inline const QString kCAAnimationLinear = QStringLiteral("linear");
inline const QString kCAAnimationDiscrete = QStringLiteral("discrete");
inline const QString kCAAnimationPaced = QStringLiteral("paced");

// Implemented by an animation's delegate (found by a cross-cast from the delegate object).
class AnimationDelegate {
public:
    virtual ~AnimationDelegate() = default;
    virtual void animationDidStart(Animation* anim) { (void)anim; }
    virtual void animationDidStop(Animation* anim, bool finished) { (void)anim, (void)finished; }
};

// Linear blend of two values of the same kind (t in [0, 1]; values outside are extrapolated for numbers).
QVariant interpolateValues(const QVariant& from, const QVariant& to, double t);

class Animation : public NS::Object {
    NS_OBJECT(Animation, NS::Object)
public:
    static NS::Ref<Animation> animation() { return NS::make<Animation>(); }

    double duration() const { return m_duration; }
    void setDuration(double d) { m_duration = d; }
    double beginTime() const { return m_beginTime; }
    void setBeginTime(double t) { m_beginTime = t; }
    double timeOffset() const { return m_timeOffset; }
    void setTimeOffset(double t) { m_timeOffset = t; }
    float repeatCount() const { return m_repeatCount; } // HUGE_VALF: for ever
    void setRepeatCount(float n) { m_repeatCount = n; }
    bool autoreverses() const { return m_autoreverses; }
    void setAutoreverses(bool on) { m_autoreverses = on; }
    QString fillMode() const { return m_fillMode; }
    void setFillMode(const QString& mode) { m_fillMode = mode; }
    bool isRemovedOnCompletion() const { return m_removedOnCompletion; }
    void setRemovedOnCompletion(bool on) { m_removedOnCompletion = on; }
    NS::Ref<MediaTimingFunction> timingFunction() const { return m_timing; } // nil: linear
    void setTimingFunction(const NS::Ref<MediaTimingFunction>& f) { m_timing = f; }
    // The delegate is retained, as the platform does for animations.
    NS::ObjectRef delegate() const { return m_delegate; }
    void setDelegate(const NS::ObjectRef& d) { m_delegate = d; }
    // Runs once when the animation stops (after the delegate), with whether it ran to its end.
    std::function<void(bool finished)> completion() const { return m_completion; }
    void setCompletion(std::function<void(bool finished)> f) { m_completion = std::move(f); }

    // Whether the animation touches `keyPath` (property animations only).
    virtual QString keyPath() const { return {}; }
    // The value shown at `progress` (the eased fraction of one iteration, 0..1) over `modelValue`.
    virtual QVariant valueAtProgress(double progress, const QVariant& modelValue) const;

    NS::ObjectRef copy() const override { return NS::make<Animation>(*this); }

private:
    double m_duration = 0;
    double m_beginTime = 0;
    double m_timeOffset = 0;
    float m_repeatCount = 0;
    bool m_autoreverses = false;
    QString m_fillMode = kCAFillModeRemoved;
    bool m_removedOnCompletion = true;
    NS::Ref<MediaTimingFunction> m_timing;
    NS::ObjectRef m_delegate;
    std::function<void(bool)> m_completion;
};

class PropertyAnimation : public Animation {
    NS_OBJECT(PropertyAnimation, Animation)
public:
    QString keyPath() const override { return m_keyPath; }
    void setKeyPath(const QString& k) { m_keyPath = k; }
    NS::ObjectRef copy() const override { return NS::make<PropertyAnimation>(*this); }

private:
    QString m_keyPath;
};

class BasicAnimation : public PropertyAnimation {
    NS_OBJECT(BasicAnimation, PropertyAnimation)
public:
    static NS::Ref<BasicAnimation> animationWithKeyPath(const QString& keyPath);
    // Nil from / to stand for the model value (an implicit animation sets only fromValue).
    QVariant fromValue() const { return m_from; }
    void setFromValue(const QVariant& v) { m_from = v; }
    QVariant toValue() const { return m_to; }
    void setToValue(const QVariant& v) { m_to = v; }
    QVariant valueAtProgress(double progress, const QVariant& modelValue) const override;
    NS::ObjectRef copy() const override { return NS::make<BasicAnimation>(*this); }

private:
    QVariant m_from, m_to;
};

class KeyframeAnimation : public PropertyAnimation {
    NS_OBJECT(KeyframeAnimation, PropertyAnimation)
public:
    static NS::Ref<KeyframeAnimation> animationWithKeyPath(const QString& keyPath);
    QVariantList values() const { return m_values; }
    void setValues(const QVariantList& v) { m_values = v; }
    // Fractions 0..1, one per value, ascending; empty (or of the wrong length): evenly spaced.
    QList<double> keyTimes() const { return m_keyTimes; }
    void setKeyTimes(const QList<double>& t) { m_keyTimes = t; }
    // One per segment (values - 1); missing ones are linear.
    QList<NS::Ref<MediaTimingFunction>> timingFunctions() const { return m_functions; }
    void setTimingFunctions(const QList<NS::Ref<MediaTimingFunction>>& f) { m_functions = f; }
    QString calculationMode() const { return m_mode; }
    void setCalculationMode(const QString& m) { m_mode = m; }
    QVariant valueAtProgress(double progress, const QVariant& modelValue) const override;
    NS::ObjectRef copy() const override { return NS::make<KeyframeAnimation>(*this); }

private:
    QVariantList m_values;
    QList<double> m_keyTimes;
    QList<NS::Ref<MediaTimingFunction>> m_functions;
    QString m_mode = kCAAnimationLinear;
};

} // namespace CA
