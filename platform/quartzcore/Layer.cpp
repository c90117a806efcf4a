#include "quartzcore/Layer.h"

#include "foundation/Clock.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "quartzcore/Transaction.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <set>

namespace CA {

NS_DEFINE_CLASS_NAMED(Layer, "CALayer", 0)
NS_PROPERTIES(Layer,
    NS::attribute("bounds", &Layer::bounds, &Layer::setBounds),
    NS::attribute("position", &Layer::position, &Layer::setPosition),
    NS::attribute("anchorPoint", &Layer::anchorPoint, &Layer::setAnchorPoint),
    NS::attribute("zPosition", &Layer::zPosition, &Layer::setZPosition),
    NS::attribute("transform", &Layer::transform, &Layer::setTransform),
    NS::attribute("sublayerTransform", &Layer::sublayerTransform, &Layer::setSublayerTransform),
    NS::attribute("frame", &Layer::frame, &Layer::setFrame),
    NS::attribute("opacity", &Layer::opacity, &Layer::setOpacity),
    NS::attribute("hidden", &Layer::isHidden, &Layer::setHidden),
    NS::attribute("backgroundColor", &Layer::backgroundColor, &Layer::setBackgroundColor),
    NS::attribute("borderColor", &Layer::borderColor, &Layer::setBorderColor),
    NS::attribute("borderWidth", &Layer::borderWidth, &Layer::setBorderWidth),
    NS::attribute("cornerRadius", &Layer::cornerRadius, &Layer::setCornerRadius),
    NS::attribute("masksToBounds", &Layer::masksToBounds, &Layer::setMasksToBounds),
    NS::attribute("contents", &Layer::contents, &Layer::setContents),
    NS::attribute("contentsScale", &Layer::contentsScale, &Layer::setContentsScale),
    NS::attribute("contentsGravity", &Layer::contentsGravity, &Layer::setContentsGravity),
    NS::attribute("name", &Layer::name, &Layer::setName))

// One animation attached to a layer, with the times resolved when it was added.
struct Layer::Running {
    QString key;
    NS::Ref<Animation> anim;
    double begin = 0;
    double duration = 0.25;
    double active = 0.25; // infinite for ever-repeating animations
    NS::Ref<NS::Timer> timer;
    std::shared_ptr<Transaction::Group> group;
    bool ended = false; // past its active time (kept for its fill)

    // The eased progress of the animation at `now`, or nullopt when it shows nothing.
    std::optional<double> progressAt(double now) const
    {
        const QString fill = anim->fillMode();
        double t = now - begin + anim->timeOffset();
        if (t < 0) {
            if (fill != kCAFillModeBackwards && fill != kCAFillModeBoth)
                return std::nullopt;
            t = 0;
        }
        bool atEnd = false;
        if (std::isfinite(active) && t >= active) {
            if (fill != kCAFillModeForwards && fill != kCAFillModeBoth)
                return std::nullopt;
            t = active;
            atEnd = true;
        }
        double p;
        if (duration <= 0) {
            p = 1;
        } else {
            const double cycle = anim->autoreverses() ? 2 * duration : duration;
            double within = std::fmod(t, cycle);
            if (atEnd && within == 0 && t > 0)
                within = anim->autoreverses() ? 0 : duration;
            p = within <= duration ? within / duration : 2 - within / duration;
            if (atEnd && !anim->autoreverses() && within == 0)
                p = 1;
        }
        if (auto f = anim->timingFunction())
            p = f->valueAt(p);
        return p;
    }
};

// Redraws hosts while animations run (display rate, on the run loop of the thread that animates).
struct LayerTicker {
    static LayerTicker& instance()
    {
        thread_local LayerTicker t;
        return t;
    }
    void add(Layer* layer)
    {
        layers.insert(layer->weak_from_this());
        if (!timer || !timer->isValid()) {
            timer = NS::Timer::timer(1.0 / 60.0, true, [this](NS::Timer&) { tick(); });
            NS::RunLoop::current()->addTimer(timer, NS::RunLoopCommonModes);
        }
    }
    void tick()
    {
        for (auto it = layers.begin(); it != layers.end();) {
            auto strong = std::static_pointer_cast<Layer>(it->lock());
            if (!strong || !strong->hasRunningAnimations()) {
                it = layers.erase(it);
                if (strong)
                    strong->changed();
                continue;
            }
            strong->changed();
            ++it;
        }
        if (layers.empty() && timer) {
            timer->invalidate();
            timer.reset();
        }
    }
    std::set<std::weak_ptr<NS::Object>, std::owner_less<std::weak_ptr<NS::Object>>> layers;
    NS::Ref<NS::Timer> timer;
};

namespace {
Layer::ContentsConverter& contentsConverter()
{
    static Layer::ContentsConverter c;
    return c;
}

const QStringList& animatableKeys()
{
    static const QStringList keys{"bounds",      "position",     "anchorPoint",  "zPosition",   "transform",
                                  "sublayerTransform", "opacity", "hidden",      "backgroundColor", "borderColor",
                                  "borderWidth", "cornerRadius", "contents",     "frame"};
    return keys;
}
} // namespace

Layer::Layer()
{
    Transaction::touch();
    m_bornGeneration = Transaction::implicitGeneration();
}

Layer::~Layer()
{
    for (auto& r : m_animations)
        if (r->timer)
            r->timer->invalidate();
    for (auto& s : m_sublayers)
        s->m_superlayer = nullptr;
}

void Layer::initWithLayer(const Layer& o)
{
    m_bounds = o.m_bounds;
    m_position = o.m_position;
    m_anchor = o.m_anchor;
    m_zPosition = o.m_zPosition;
    m_transform = o.m_transform;
    m_sublayerTransform = o.m_sublayerTransform;
    m_autoresizingMask = o.m_autoresizingMask;
    m_opacity = o.m_opacity;
    m_hidden = o.m_hidden;
    m_backgroundColor = o.m_backgroundColor;
    m_borderColor = o.m_borderColor;
    m_borderWidth = o.m_borderWidth;
    m_cornerRadius = o.m_cornerRadius;
    m_masksToBounds = o.m_masksToBounds;
    m_opaque = o.m_opaque;
    m_name = o.m_name;
    m_contents = o.m_contents;
    m_contentsScale = o.m_contentsScale;
    m_gravity = o.m_gravity;
    m_delegate = o.m_delegate;
    m_needsDisplayOnBoundsChange = o.m_needsDisplayOnBoundsChange;
    m_actions = o.m_actions;
}

// --- geometry -------------------------------------------------------------------------------------------

void Layer::setBounds(const QRectF& r)
{
    const QSizeF old = m_bounds.size();
    setAnimatable(QStringLiteral("bounds"), m_bounds, r);
    if (old != r.size() && !isPresentationCopy()) {
        if (m_needsDisplayOnBoundsChange)
            setNeedsDisplay();
        autoresizeSublayers(old);
        m_needsLayout = true;
    }
}
void Layer::setPosition(const QPointF& p) { setAnimatable(QStringLiteral("position"), m_position, p); }
void Layer::setAnchorPoint(const QPointF& p) { setAnimatable(QStringLiteral("anchorPoint"), m_anchor, p); }
void Layer::setZPosition(double z) { setAnimatable(QStringLiteral("zPosition"), m_zPosition, z); }
void Layer::setTransform(const Transform3D& t) { setAnimatable(QStringLiteral("transform"), m_transform, t); }
void Layer::setSublayerTransform(const Transform3D& t)
{
    setAnimatable(QStringLiteral("sublayerTransform"), m_sublayerTransform, t);
}

QTransform Layer::transformToSuperlayer() const
{
    QTransform t;
    t.translate(-(m_bounds.x() + m_anchor.x() * m_bounds.width()), -(m_bounds.y() + m_anchor.y() * m_bounds.height()));
    t = t * m_transform.affine();
    t = t * QTransform::fromTranslate(m_position.x(), m_position.y());
    return t;
}

QRectF Layer::frame() const { return transformToSuperlayer().mapRect(m_bounds); }

void Layer::setFrame(const QRectF& r)
{
    // Position from the anchor point inside the new frame; the bounds keep their origin.
    setPosition(QPointF(r.x() + m_anchor.x() * r.width(), r.y() + m_anchor.y() * r.height()));
    QRectF b = m_bounds;
    b.setSize(r.size());
    setBounds(b);
}

void Layer::autoresizeSublayers(const QSizeF& oldSize)
{
    const double dw = m_bounds.width() - oldSize.width(), dh = m_bounds.height() - oldSize.height();
    for (const auto& s : m_sublayers) {
        const unsigned mask = s->m_autoresizingMask;
        if (mask == kCALayerNotSizable)
            continue;
        QRectF f = s->frame();
        // Spread the change over the flexible parts (left margin, size, right margin) in proportion to them.
        auto resize = [](double delta, double total, bool minFlex, bool sizeFlex, bool maxFlex, double& origin,
                         double& size) {
            const double minPart = origin, sizePart = size, maxPart = total - origin - size;
            double sum = (minFlex ? minPart : 0) + (sizeFlex ? sizePart : 0) + (maxFlex ? maxPart : 0);
            const int count = int(minFlex) + int(sizeFlex) + int(maxFlex);
            if (count == 0)
                return;
            auto share = [&](bool flex, double part) {
                if (!flex)
                    return 0.0;
                return sum > 0 ? delta * part / sum : delta / count;
            };
            origin += share(minFlex, minPart);
            size += share(sizeFlex, sizePart);
        };
        double x = f.x(), w = f.width(), y = f.y(), h = f.height();
        resize(dw, oldSize.width(), mask & kCALayerMinXMargin, mask & kCALayerWidthSizable, mask & kCALayerMaxXMargin, x, w);
        resize(dh, oldSize.height(), mask & kCALayerMinYMargin, mask & kCALayerHeightSizable, mask & kCALayerMaxYMargin, y, h);
        s->setFrame(QRectF(x, y, std::max(0.0, w), std::max(0.0, h)));
    }
}

// --- appearance -----------------------------------------------------------------------------------------

void Layer::setOpacity(double o) { setAnimatable(QStringLiteral("opacity"), m_opacity, o); }
void Layer::setHidden(bool h) { setAnimatable(QStringLiteral("hidden"), m_hidden, h); }
void Layer::setBackgroundColor(const QColor& c) { setAnimatable(QStringLiteral("backgroundColor"), m_backgroundColor, c); }
void Layer::setBorderColor(const QColor& c) { setAnimatable(QStringLiteral("borderColor"), m_borderColor, c); }
void Layer::setBorderWidth(double w) { setAnimatable(QStringLiteral("borderWidth"), m_borderWidth, w); }
void Layer::setCornerRadius(double r) { setAnimatable(QStringLiteral("cornerRadius"), m_cornerRadius, r); }
void Layer::setMasksToBounds(bool on)
{
    setAndNotify(QStringLiteral("masksToBounds"), m_masksToBounds, on);
    changed();
}
void Layer::setContents(const QVariant& c)
{
    // Contents change at once unless an action says otherwise (a cross-fade is drawn as a switch here).
    setAnimatable(QStringLiteral("contents"), m_contents, c);
}
void Layer::setContentsScale(double s)
{
    if (!(s > 0) || !std::isfinite(s))
        return;
    setAndNotify(QStringLiteral("contentsScale"), m_contentsScale, s);
    changed();
}
void Layer::setContentsGravity(const QString& g)
{
    setAndNotify(QStringLiteral("contentsGravity"), m_gravity, g);
    changed();
}
void Layer::setContentsConverter(ContentsConverter converter) { contentsConverter() = std::move(converter); }

// --- drawing --------------------------------------------------------------------------------------------

LayerDelegate* Layer::layerDelegate() const { return dynamic_cast<LayerDelegate*>(m_delegate.lock().get()); }

void Layer::setNeedsDisplay()
{
    m_needsDisplay = true;
    changed();
}

void Layer::displayIfNeeded()
{
    if (m_needsDisplay)
        display();
}

void Layer::display() { m_needsDisplay = false; }

void Layer::drawInContext(QPainter& context)
{
    if (auto d = layerDelegate())
        d->drawLayer(const_cast<Layer*>(modelLayer()), context);
}

bool Layer::needsDisplayForKey(const QString& key) const { return key == u"bounds"; }

void Layer::changed(const QString& key)
{
    if (isPresentationCopy())
        return;
    if (!key.isEmpty() && needsDisplayForKey(key) && key != u"bounds")
        m_needsDisplay = true;
    for (Layer* l = this; l; l = l->m_superlayer)
        if (l->m_invalidate) {
            l->m_invalidate();
            break;
        }
}

void Layer::layoutIfNeeded()
{
    if (m_needsLayout) {
        m_needsLayout = false;
        layoutSublayers();
    }
    for (const auto& s : m_sublayers)
        s->layoutIfNeeded();
}

void Layer::layoutSublayers()
{
    if (auto d = layerDelegate())
        d->layoutSublayersOfLayer(this);
}

void Layer::renderInContext(QPainter& painter)
{
    layoutIfNeeded();
    renderLayer(painter);
}

void Layer::renderInContext(QPainter& painter, const std::function<void(QPainter&)>& drawContent)
{
    layoutIfNeeded();
    renderLayer(painter, drawContent ? &drawContent : nullptr);
}

void Layer::renderLayer(QPainter& p, const std::function<void(QPainter&)>* drawContent) const
{
    NS::Ref<Layer> presentation;
    const Layer* L = this;
    if (hasRunningAnimations() || !m_animations.empty()) {
        presentation = presentationLayer();
        L = presentation.get();
    }
    if (L->m_hidden || L->m_opacity <= 0)
        return;
    p.save();
    p.setOpacity(p.opacity() * std::min(1.0, L->m_opacity));
    p.setTransform(L->transformToSuperlayer(), true);
    const QRectF rect = L->m_bounds;
    QPainterPath shape;
    if (L->m_cornerRadius > 0)
        shape.addRoundedRect(rect, L->m_cornerRadius, L->m_cornerRadius);
    else
        shape.addRect(rect);
    if (L->m_masksToBounds)
        p.setClipPath(shape, Qt::IntersectClip);
    if (L->m_backgroundColor.isValid() && L->m_backgroundColor.alpha() > 0)
        p.fillPath(shape, L->m_backgroundColor);

    if (L->m_contents.isValid()) {
        QImage image;
        const int type = L->m_contents.metaType().id();
        if (type == QMetaType::QImage)
            image = L->m_contents.value<QImage>();
        else if (type == QMetaType::QPixmap)
            image = L->m_contents.value<QPixmap>().toImage();
        else if (auto& convert = contentsConverter())
            image = convert(L->m_contents, L->m_contentsScale);
        if (!image.isNull()) {
            const QSizeF natural(image.width() / L->m_contentsScale, image.height() / L->m_contentsScale);
            QRectF target = rect;
            if (L->m_gravity == kCAGravityCenter) {
                target = QRectF(rect.center().x() - natural.width() / 2, rect.center().y() - natural.height() / 2,
                                natural.width(), natural.height());
            } else if (L->m_gravity == kCAGravityResizeAspect || L->m_gravity == kCAGravityResizeAspectFill) {
                QSizeF s = natural.scaled(rect.size(), L->m_gravity == kCAGravityResizeAspect ? Qt::KeepAspectRatio
                                                                                              : Qt::KeepAspectRatioByExpanding);
                target = QRectF(rect.center().x() - s.width() / 2, rect.center().y() - s.height() / 2, s.width(), s.height());
            }
            p.save();
            // Images are stored top row first; keep them upright when the space runs y up.
            const bool yUp = p.worldTransform().map(QPointF(0, 1)).y() < p.worldTransform().map(QPointF(0, 0)).y();
            if (yUp) {
                p.translate(0, target.top() + target.bottom());
                p.scale(1, -1);
            }
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            p.drawImage(target, image);
            p.restore();
        }
    }
    {
        p.save();
        const_cast<Layer*>(L)->drawInContext(p);
        p.restore();
    }
    if (drawContent) {
        p.save();
        (*drawContent)(p);
        p.restore();
    }
    if (L->m_borderWidth > 0 && L->m_borderColor.isValid()) {
        QPen pen(L->m_borderColor, L->m_borderWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        p.save();
        p.setClipPath(shape, Qt::IntersectClip);
        p.strokePath(shape, QPen(L->m_borderColor, 2 * L->m_borderWidth));
        p.restore();
    }
    const_cast<Layer*>(this)->m_needsDisplay = false;

    if (!m_sublayers.empty()) {
        if (!L->m_sublayerTransform.isIdentity()) {
            const QPointF a(rect.x() + L->m_anchor.x() * rect.width(), rect.y() + L->m_anchor.y() * rect.height());
            p.translate(a);
            p.setTransform(L->m_sublayerTransform.affine(), true);
            p.translate(-a);
        }
        std::vector<Layer*> order;
        for (const auto& s : m_sublayers)
            order.push_back(s.get());
        std::stable_sort(order.begin(), order.end(),
                         [](const Layer* a, const Layer* b) { return a->m_zPosition < b->m_zPosition; });
        for (Layer* s : order)
            s->renderLayer(p);
    }
    p.restore();
}

// --- tree -----------------------------------------------------------------------------------------------

void Layer::attach(const NS::Ref<Layer>& layer, std::optional<size_t> index)
{
    if (!layer || layer.get() == this)
        return;
    for (Layer* a = this; a; a = a->m_superlayer)
        if (a == layer.get())
            return; // would make a cycle
    NS::Ref<Layer> keep = layer;
    keep->removeFromSuperlayer();
    const size_t at = index ? std::min(*index, m_sublayers.size()) : m_sublayers.size();
    m_sublayers.insert(m_sublayers.begin() + qsizetype(at), keep);
    keep->m_superlayer = this;
    changed();
}

void Layer::setSublayers(const std::vector<NS::Ref<Layer>>& layers)
{
    while (!m_sublayers.empty())
        m_sublayers.back()->removeFromSuperlayer();
    for (const auto& l : layers)
        attach(l, std::nullopt);
}
void Layer::addSublayer(const NS::Ref<Layer>& layer) { attach(layer, std::nullopt); }
void Layer::insertSublayer(const NS::Ref<Layer>& layer, size_t index) { attach(layer, index); }

void Layer::insertSublayerAbove(const NS::Ref<Layer>& layer, const Layer* sibling)
{
    auto it = std::find_if(m_sublayers.begin(), m_sublayers.end(), [&](const auto& s) { return s.get() == sibling; });
    if (it == m_sublayers.end()) {
        attach(layer, std::nullopt);
        return;
    }
    // Index after removal of `layer` from this very layer must be recomputed.
    NS::Ref<Layer> keep = layer;
    if (keep)
        keep->removeFromSuperlayer();
    it = std::find_if(m_sublayers.begin(), m_sublayers.end(), [&](const auto& s) { return s.get() == sibling; });
    attach(keep, size_t(it - m_sublayers.begin()) + 1);
}

void Layer::insertSublayerBelow(const NS::Ref<Layer>& layer, const Layer* sibling)
{
    NS::Ref<Layer> keep = layer;
    if (keep)
        keep->removeFromSuperlayer();
    auto it = std::find_if(m_sublayers.begin(), m_sublayers.end(), [&](const auto& s) { return s.get() == sibling; });
    attach(keep, it == m_sublayers.end() ? 0 : size_t(it - m_sublayers.begin()));
}

void Layer::replaceSublayer(const Layer* oldLayer, const NS::Ref<Layer>& newLayer)
{
    auto it = std::find_if(m_sublayers.begin(), m_sublayers.end(), [&](const auto& s) { return s.get() == oldLayer; });
    if (it == m_sublayers.end())
        return;
    const size_t index = size_t(it - m_sublayers.begin());
    m_sublayers[index]->removeFromSuperlayer();
    attach(newLayer, index);
}

void Layer::removeFromSuperlayer()
{
    Layer* parent = m_superlayer;
    if (!parent)
        return;
    auto keep = std::static_pointer_cast<Layer>(self());
    auto& subs = parent->m_sublayers;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [&](const auto& s) { return s.get() == this; }), subs.end());
    m_superlayer = nullptr;
    parent->changed();
}

Layer* Layer::hitTest(const QPointF& point)
{
    NS::Ref<Layer> presentation = (m_animations.empty()) ? nullptr : presentationLayer();
    const Layer* L = presentation ? presentation.get() : this;
    if (L->m_hidden)
        return nullptr;
    bool invertible = false;
    const QTransform inverse = L->transformToSuperlayer().inverted(&invertible);
    if (!invertible)
        return nullptr;
    const QPointF local = inverse.map(point);
    const bool inside = L->m_bounds.contains(local);
    if (L->m_masksToBounds && !inside)
        return nullptr;
    QPointF subPoint = local;
    if (!L->m_sublayerTransform.isIdentity()) {
        const QRectF b = L->m_bounds;
        const QPointF a(b.x() + L->m_anchor.x() * b.width(), b.y() + L->m_anchor.y() * b.height());
        QTransform st = QTransform::fromTranslate(-a.x(), -a.y()) * L->m_sublayerTransform.affine() *
                        QTransform::fromTranslate(a.x(), a.y());
        subPoint = st.inverted().map(local);
    }
    std::vector<Layer*> order;
    for (const auto& s : m_sublayers)
        order.push_back(s.get());
    std::stable_sort(order.begin(), order.end(), [](const Layer* a, const Layer* b) {
        return a->presentationValueForKeyPath(QStringLiteral("zPosition")).toDouble() <
               b->presentationValueForKeyPath(QStringLiteral("zPosition")).toDouble();
    });
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (Layer* hit = (*it)->hitTest(subPoint))
            return hit;
    return inside ? this : nullptr;
}

// --- actions and animations ------------------------------------------------------------------------------

bool Layer::isAnimatableKey(const QString& key) { return animatableKeys().contains(key); }

NS::Ref<Animation> Layer::defaultActionForKey(const QString& key)
{
    if (!isAnimatableKey(key) || key == u"contents" || key == u"frame")
        return nullptr;
    auto a = BasicAnimation::animationWithKeyPath(key);
    a->setDuration(Transaction::animationDuration());
    a->setTimingFunction(Transaction::animationTimingFunction());
    return a;
}

NS::Ref<Animation> Layer::actionForKey(const QString& key)
{
    if (auto d = layerDelegate())
        if (auto answer = d->actionForLayer(this, key))
            return *answer;
    auto it = m_actions.constFind(key);
    if (it != m_actions.constEnd())
        return it.value();
    return defaultActionForKey(key);
}

NS::Ref<Animation> Layer::implicitAction(const QString& key)
{
    Transaction::touch();
    if (Transaction::disableActions() || Transaction::implicitGeneration() == m_bornGeneration)
        return nullptr;
    return actionForKey(key);
}

void Layer::runAction(const NS::Ref<Animation>& action, const QString& key, const QVariant& oldValue)
{
    NS::Ref<Animation> anim = action;
    if (auto basic = std::dynamic_pointer_cast<BasicAnimation>(action)) {
        if (!basic->fromValue().isValid() || basic->keyPath().isEmpty()) {
            auto copy = std::dynamic_pointer_cast<BasicAnimation>(basic->copy());
            if (copy) {
                if (!copy->fromValue().isValid())
                    copy->setFromValue(oldValue);
                if (copy->keyPath().isEmpty())
                    copy->setKeyPath(key);
                anim = copy;
            }
        }
    }
    addAnimation(anim, key);
}

void Layer::addAnimation(const NS::Ref<Animation>& anim, const QString& key)
{
    if (!anim || isPresentationCopy())
        return;
    if (!key.isEmpty())
        removeAnimationForKey(key);
    auto r = std::make_shared<Running>();
    r->key = key;
    r->anim = anim;
    const double now = CACurrentMediaTime();
    r->begin = anim->beginTime() > 0 ? anim->beginTime() : now;
    r->duration = anim->duration() > 0 ? anim->duration() : Transaction::animationDuration();
    const double count = anim->repeatCount() > 0 ? double(anim->repeatCount()) : 1.0;
    r->active = r->duration * count * (anim->autoreverses() ? 2 : 1);
    r->group = Transaction::currentGroup();
    Transaction::animationAdded(r->group);
    m_animations.push_back(r);
    if (std::isfinite(r->active)) {
        const Animation* identity = anim.get();
        NS::Weak<NS::Object> weakSelf = weak_from_this();
        r->timer = NS::Timer::timer(std::max(0.0, r->begin + r->active - now), false, [weakSelf, identity](NS::Timer&) {
            if (auto strong = std::static_pointer_cast<Layer>(weakSelf.lock()))
                strong->animationTimerFired(identity);
        });
        NS::RunLoop::current()->addTimer(r->timer, NS::RunLoopCommonModes);
    }
    if (auto d = dynamic_cast<AnimationDelegate*>(anim->delegate().get()))
        d->animationDidStart(anim.get());
    LayerTicker::instance().add(this);
    changed(anim->keyPath());
}

void Layer::animationTimerFired(const Animation* anim)
{
    for (size_t i = 0; i < m_animations.size(); ++i)
        if (m_animations[i]->anim.get() == anim && !m_animations[i]->ended) {
            stopAnimation(i, true);
            return;
        }
}

void Layer::stopAnimation(size_t index, bool finished)
{
    auto r = m_animations[index];
    r->ended = true;
    if (r->timer) {
        r->timer->invalidate();
        r->timer.reset();
    }
    if (!finished || r->anim->isRemovedOnCompletion())
        m_animations.erase(m_animations.begin() + qsizetype(index));
    auto anim = r->anim;
    changed(anim->keyPath());
    if (auto d = dynamic_cast<AnimationDelegate*>(anim->delegate().get()))
        d->animationDidStop(anim.get(), finished);
    if (auto completion = anim->completion())
        completion(finished);
    Transaction::animationStopped(r->group);
}

void Layer::removeAnimationForKey(const QString& key)
{
    for (size_t i = 0; i < m_animations.size(); ++i)
        if (m_animations[i]->key == key) {
            if (m_animations[i]->ended) {
                m_animations.erase(m_animations.begin() + qsizetype(i));
                changed();
            } else {
                stopAnimation(i, false);
            }
            return;
        }
}

void Layer::removeAllAnimations()
{
    while (!m_animations.empty()) {
        if (m_animations.back()->ended)
            m_animations.pop_back();
        else
            stopAnimation(m_animations.size() - 1, false);
    }
    changed();
}

NS::Ref<Animation> Layer::animationForKey(const QString& key) const
{
    if (key.isEmpty())
        return nullptr;
    for (const auto& r : m_animations)
        if (r->key == key)
            return r->anim;
    return nullptr;
}

QStringList Layer::animationKeys() const
{
    QStringList keys;
    for (const auto& r : m_animations)
        if (!r->key.isEmpty())
            keys.append(r->key);
    return keys;
}

bool Layer::hasRunningAnimations() const
{
    for (const auto& r : m_animations)
        if (!r->ended)
            return true;
    return false;
}

QVariant Layer::layerValueForKeyPath(const QString& keyPath) const
{
    if (keyPath == u"position.x")
        return m_position.x();
    if (keyPath == u"position.y")
        return m_position.y();
    if (keyPath == u"bounds.size")
        return m_bounds.size();
    if (keyPath == u"bounds.origin")
        return m_bounds.topLeft();
    if (keyPath == u"bounds.size.width")
        return m_bounds.width();
    if (keyPath == u"bounds.size.height")
        return m_bounds.height();
    return valueForKey(keyPath);
}

void Layer::setLayerValueForKeyPath(const QVariant& value, const QString& keyPath)
{
    if (keyPath == u"position.x")
        setPosition(QPointF(value.toDouble(), m_position.y()));
    else if (keyPath == u"position.y")
        setPosition(QPointF(m_position.x(), value.toDouble()));
    else if (keyPath == u"bounds.size")
        setBounds(QRectF(m_bounds.topLeft(), value.toSizeF()));
    else if (keyPath == u"bounds.origin")
        setBounds(QRectF(value.toPointF(), m_bounds.size()));
    else if (keyPath == u"bounds.size.width")
        setBounds(QRectF(m_bounds.topLeft(), QSizeF(value.toDouble(), m_bounds.height())));
    else if (keyPath == u"bounds.size.height")
        setBounds(QRectF(m_bounds.topLeft(), QSizeF(m_bounds.width(), value.toDouble())));
    else
        setValueForKey(value, keyPath);
}

QVariant Layer::presentationValueForKeyPath(const QString& keyPath) const
{
    QVariant value = layerValueForKeyPath(keyPath);
    if (m_animations.empty())
        return value;
    const double now = CACurrentMediaTime();
    for (const auto& r : m_animations) {
        if (r->anim->keyPath() != keyPath)
            continue;
        if (auto p = r->progressAt(now))
            value = r->anim->valueAtProgress(*p, value);
    }
    return value;
}

NS::Ref<Layer> Layer::presentationLayer() const
{
    NS::Ref<Layer> copy = std::dynamic_pointer_cast<Layer>(NS::ClassRegistry::instantiate(className()));
    if (!copy)
        copy = NS::make<Layer>();
    copy->m_model = this;
    copy->m_modelRef = std::static_pointer_cast<const Layer>(self());
    copy->initWithLayer(*this);
    QStringList done;
    for (const auto& r : m_animations) {
        const QString path = r->anim->keyPath();
        if (path.isEmpty() || done.contains(path))
            continue;
        done.append(path);
        try {
            copy->setLayerValueForKeyPath(presentationValueForKeyPath(path), path);
        } catch (...) {
            // An animation of a key the layer does not have shows nothing.
        }
    }
    return copy;
}

} // namespace CA
