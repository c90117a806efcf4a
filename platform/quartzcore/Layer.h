#pragma once
// Layers: a tree of rectangles with geometry, appearance and contents, drawn with QPainter into the view
// that hosts the tree, and animated on the media time (CACurrentMediaTime: NS::Clock's uptime).
//
// Geometry. A layer's own space is its bounds; `position` is where its anchor point (a fraction of the
// bounds, default (0.5, 0.5)) sits in the superlayer's space; `transform` acts about the anchor point and
// `sublayerTransform` about it for the sublayers. The y direction of every layer in a tree is that of the
// space it is rendered into (the hosting view's: y up unless the view is flipped), so code that places
// layers in view coordinates sees the same numbers. Geometry uses Qt's value types (QPointF, QSizeF,
// QRectF) and colours QColor (an invalid colour is "none").
//
// Changes and animations. Setting an animatable property (bounds, position, anchorPoint, zPosition,
// transform, sublayerTransform, opacity, hidden, backgroundColor, borderColor, borderWidth, cornerRadius,
// contents) asks actionForKey(key) for an action: the delegate's actionForLayer first (a nil answer means
// "no action"), then the `actions` dictionary (a nil entry means "no action"), then the default: a basic
// animation from the old presentation value over the transaction's duration. No action is taken while the
// transaction disables actions, or for a layer made in the current transaction. Explicit animations are
// added with addAnimation(anim, key); a second animation for the same key replaces the first (which stops
// with finished = false). Presentation values are computed when asked for, at the current media time.
//
// Subclasses with properties of their own declare NS_OBJECT / NS_DEFINE_CLASS (so the presentation copy is
// of their class), register the properties with NS_PROPERTIES (so animations reach them by key), override
// initWithLayer to copy them, and answer needsDisplayForKey for those that change the drawing.

#include "foundation/Object.h"
#include "quartzcore/Animation.h"
#include "quartzcore/Transform3D.h"

#include <QColor>
#include <QImage>
#include <QMap>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace NS {
class Timer;
}

namespace CA {

class Layer;

inline const QString kCAGravityResize = QStringLiteral("resize");
inline const QString kCAGravityCenter = QStringLiteral("center");
inline const QString kCAGravityResizeAspect = QStringLiteral("resizeAspect");
inline const QString kCAGravityResizeAspectFill = QStringLiteral("resizeAspectFill");

enum AutoresizingMask : unsigned {
    kCALayerNotSizable = 0,
    kCALayerMinXMargin = 1,
    kCALayerWidthSizable = 2,
    kCALayerMaxXMargin = 4,
    kCALayerMinYMargin = 8,
    kCALayerHeightSizable = 16,
    kCALayerMaxYMargin = 32,
};

// Implemented by a layer's delegate (found by a cross-cast from the delegate object).
class LayerDelegate {
public:
    virtual ~LayerDelegate() = default;
    // std::nullopt: the delegate has no say; a Ref (nil for "no action") ends the search.
    virtual std::optional<NS::Ref<Animation>> actionForLayer(Layer* layer, const QString& key)
    {
        (void)layer, (void)key;
        return std::nullopt;
    }
    // Draws the layer's content, in the layer's space (its bounds).
    virtual void drawLayer(Layer* layer, QPainter& context) { (void)layer, (void)context; }
    virtual void layoutSublayersOfLayer(Layer* layer) { (void)layer; }
};

class Layer : public NS::Object {
    NS_OBJECT(Layer, NS::Object)
public:
    Layer();
    ~Layer() override;
    static NS::Ref<Layer> layer() { return NS::make<Layer>(); }

    // Copies the model state of `other` (not its tree or animations) into this layer; subclasses extend it.
    virtual void initWithLayer(const Layer& other);

    // --- geometry ---
    QRectF bounds() const { return m_bounds; }
    void setBounds(const QRectF& r);
    QPointF position() const { return m_position; }
    void setPosition(const QPointF& p);
    QPointF anchorPoint() const { return m_anchor; }
    void setAnchorPoint(const QPointF& p);
    double zPosition() const { return m_zPosition; }
    void setZPosition(double z);
    Transform3D transform() const { return m_transform; }
    void setTransform(const Transform3D& t);
    QTransform affineTransform() const { return m_transform.affine(); }
    void setAffineTransform(const QTransform& t) { setTransform(Transform3D::makeAffine(t)); }
    Transform3D sublayerTransform() const { return m_sublayerTransform; }
    void setSublayerTransform(const Transform3D& t);
    // The bounds as they sit in the superlayer (the bounding box when transformed). Setting it sets
    // position and bounds size (the transform is left alone).
    QRectF frame() const;
    void setFrame(const QRectF& r);
    unsigned autoresizingMask() const { return m_autoresizingMask; }
    void setAutoresizingMask(unsigned mask) { m_autoresizingMask = mask; }

    // --- appearance ---
    double opacity() const { return m_opacity; }
    void setOpacity(double o);
    bool isHidden() const { return m_hidden; }
    void setHidden(bool h);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& c);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& c);
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double w);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double r);
    bool masksToBounds() const { return m_masksToBounds; }
    void setMasksToBounds(bool on);
    bool isOpaque() const { return m_opaque; }
    void setOpaque(bool on) { m_opaque = on; }
    QString name() const { return m_name; }
    void setName(const QString& n) { m_name = n; }
    // Contents: a QImage or QPixmap, or an object the contents converter understands (an NS::Image once
    // the AppKit layer is linked); nil for none. Pixels per point: contentsScale.
    QVariant contents() const { return m_contents; }
    void setContents(const QVariant& c);
    double contentsScale() const { return m_contentsScale; }
    void setContentsScale(double s);
    QString contentsGravity() const { return m_gravity; }
    void setContentsGravity(const QString& g);
    using ContentsConverter = std::function<QImage(const QVariant& contents, double scale)>;
    static void setContentsConverter(ContentsConverter converter);

    // --- drawing ---
    NS::ObjectRef delegate() const { return m_delegate.lock(); } // not retained
    void setDelegate(const NS::ObjectRef& d) { m_delegate = d; }
    LayerDelegate* layerDelegate() const;
    bool needsDisplay() const { return m_needsDisplay; }
    void setNeedsDisplay();
    void setNeedsDisplayInRect(const QRectF& r) { (void)r, setNeedsDisplay(); }
    bool needsDisplayOnBoundsChange() const { return m_needsDisplayOnBoundsChange; }
    void setNeedsDisplayOnBoundsChange(bool on) { m_needsDisplayOnBoundsChange = on; }
    void displayIfNeeded();
    virtual void display(); // clears needsDisplay; drawing happens when the tree is rendered
    // Draws the content in the layer's space; the default asks the delegate.
    virtual void drawInContext(QPainter& context);
    // Whether a change of `key` (also by an animation) changes the drawing.
    virtual bool needsDisplayForKey(const QString& key) const;
    // Draws the tree under this layer (presentation values) into `painter`, whose transform maps the
    // superlayer's space (the hosting view's space for a root layer) to the device.
    void renderInContext(QPainter& painter);
    // The same, with `drawContent` called in this layer's own space where a view backed by the layer puts
    // its own drawing: over the background, the contents and drawInContext, under the border and the
    // sublayers. It is not called when the layer is hidden or fully transparent.
    void renderInContext(QPainter& painter, const std::function<void(QPainter&)>& drawContent);

    // --- layout ---
    void setNeedsLayout() { m_needsLayout = true; }
    bool needsLayout() const { return m_needsLayout; }
    void layoutIfNeeded();
    virtual void layoutSublayers();

    // --- tree ---
    Layer* superlayer() const { return m_superlayer; }
    const std::vector<NS::Ref<Layer>>& sublayers() const { return m_sublayers; }
    void setSublayers(const std::vector<NS::Ref<Layer>>& layers);
    void addSublayer(const NS::Ref<Layer>& layer);
    void insertSublayer(const NS::Ref<Layer>& layer, size_t index);
    void insertSublayerAbove(const NS::Ref<Layer>& layer, const Layer* sibling);
    void insertSublayerBelow(const NS::Ref<Layer>& layer, const Layer* sibling);
    void replaceSublayer(const Layer* oldLayer, const NS::Ref<Layer>& newLayer);
    void removeFromSuperlayer();
    // The deepest visible layer containing `point` (in the superlayer's space), by presentation geometry;
    // among overlapping siblings the highest zPosition (then the last added) wins. Nil when outside.
    Layer* hitTest(const QPointF& point);
    bool containsPoint(const QPointF& point) const { return m_bounds.contains(point); }
    // Own space -> superlayer space (model values).
    QTransform transformToSuperlayer() const;

    // Called whenever the tree under a root changes or animates, so the host redraws (set on the root).
    void setInvalidationHandler(std::function<void()> handler) { m_invalidate = std::move(handler); }

    // --- actions and animations ---
    // nil entries mean "no action".
    QMap<QString, NS::Ref<Animation>> actions() const { return m_actions; }
    void setActions(const QMap<QString, NS::Ref<Animation>>& a) { m_actions = a; }
    virtual NS::Ref<Animation> actionForKey(const QString& key);
    static NS::Ref<Animation> defaultActionForKey(const QString& key);
    static bool isAnimatableKey(const QString& key);

    void addAnimation(const NS::Ref<Animation>& anim, const QString& key = {});
    void removeAnimationForKey(const QString& key);
    void removeAllAnimations();
    NS::Ref<Animation> animationForKey(const QString& key) const;
    QStringList animationKeys() const;
    // Whether an animation is in its active time (kept, filled animations do not count).
    bool hasRunningAnimations() const;

    // The value of `keyPath` (a key, or "position.x/y", "bounds.size", "bounds.origin", ...) now: the model
    // value with every animation of that key path applied in the order they were added.
    QVariant presentationValueForKeyPath(const QString& keyPath) const;
    // A copy of the layer (of its class, without tree) holding the presentation values; modelLayer() of the
    // copy answers this layer.
    NS::Ref<Layer> presentationLayer() const;
    const Layer* modelLayer() const { return m_model ? m_model : this; }
    bool isPresentationCopy() const { return m_model != nullptr; }

    QVariant layerValueForKeyPath(const QString& keyPath) const;
    void setLayerValueForKeyPath(const QVariant& value, const QString& keyPath);

protected:
    // For subclasses' animatable setters: asks for the action, assigns (with KVO) and starts the action.
    template <class T> void setAnimatable(const QString& key, T& field, const T& value)
    {
        if (field == value)
            return;
        NS::Ref<Animation> action;
        QVariant oldValue;
        if (!isPresentationCopy()) {
            action = implicitAction(key);
            if (action)
                oldValue = presentationValueForKeyPath(key);
        }
        setAndNotify(key, field, value);
        changed(key);
        if (action)
            runAction(action, key, oldValue);
    }
    void changed(const QString& key = {});

private:
    struct Running;
    NS::Ref<Animation> implicitAction(const QString& key);
    void runAction(const NS::Ref<Animation>& action, const QString& key, const QVariant& oldValue);
    void stopAnimation(size_t index, bool finished);
    void animationTimerFired(const Animation* anim);
    void autoresizeSublayers(const QSizeF& oldSize);
    void attach(const NS::Ref<Layer>& layer, std::optional<size_t> index);
    void renderLayer(QPainter& painter, const std::function<void(QPainter&)>* drawContent = nullptr) const;
    friend struct LayerTicker;

    QRectF m_bounds;
    QPointF m_position;
    QPointF m_anchor{0.5, 0.5};
    double m_zPosition = 0;
    Transform3D m_transform, m_sublayerTransform;
    unsigned m_autoresizingMask = kCALayerNotSizable;
    double m_opacity = 1;
    bool m_hidden = false;
    QColor m_backgroundColor, m_borderColor{Qt::black};
    double m_borderWidth = 0, m_cornerRadius = 0;
    bool m_masksToBounds = false, m_opaque = false;
    QString m_name;
    QVariant m_contents;
    double m_contentsScale = 1;
    QString m_gravity = kCAGravityResize;
    NS::Weak<NS::Object> m_delegate;
    bool m_needsDisplay = false, m_needsDisplayOnBoundsChange = false, m_needsLayout = false;
    Layer* m_superlayer = nullptr;
    std::vector<NS::Ref<Layer>> m_sublayers;
    std::function<void()> m_invalidate;
    QMap<QString, NS::Ref<Animation>> m_actions;
    std::vector<std::shared_ptr<Running>> m_animations;
    unsigned long long m_bornGeneration = 0;
    const Layer* m_model = nullptr;
    NS::Ref<const Layer> m_modelRef; // keeps the model alive while its presentation copy is used
};

} // namespace CA
