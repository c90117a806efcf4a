#include "appkit/ViewLayerHosting.h"

#include "appkit/AnimationContext.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "quartzcore/Layer.h"
#include "quartzcore/Transaction.h"

#include <QImage>
#include <QPainter>

namespace NS {

namespace {

// The delegate of a view's backing layer: no implicit animations outside an animation group that allows
// them (as the platform's views do), and redraws of the view when the layer changes.
class BackingLayerDelegate : public Object, public CA::LayerDelegate {
public:
    std::optional<Ref<CA::Animation>> actionForLayer(CA::Layer*, const QString&) override
    {
        AnimationContext* ctx = AnimationContext::currentContext();
        if (ctx && ctx->allowsImplicitAnimation())
            return std::nullopt;
        return Ref<CA::Animation>();
    }
};

const char delegateKey = 0;
const char backingKey = 0;

void syncBackingGeometry(View& view, CA::Layer& layer)
{
    if (!associatedObject(&layer, &backingKey).toBool())
        return;
    const QRectF bounds = toQt(view.bounds());
    if (layer.bounds() == bounds && layer.position() == bounds.topLeft() && layer.anchorPoint() == QPointF(0, 0))
        return;
    CA::Transaction::begin();
    CA::Transaction::setDisableActions(true);
    layer.setAnchorPoint(QPointF(0, 0));
    layer.setBounds(bounds);
    layer.setPosition(bounds.topLeft());
    CA::Transaction::commit();
}

} // namespace

void ViewLayerHosting::install()
{
    static const bool installed = [] {
        View::LayerHooks hooks;
        hooks.makeBackingLayer = [](View& view) -> Ref<CA::Layer> {
            auto layer = CA::Layer::layer();
            auto delegate = make<BackingLayerDelegate>();
            setAssociatedObject(layer.get(), &delegateKey, wrap(delegate), AssociationPolicy::Retain);
            setAssociatedObject(layer.get(), &backingKey, true, AssociationPolicy::Retain);
            layer->setDelegate(delegate);
            if (view.window())
                layer->setContentsScale(view.window()->backingScaleFactor());
            syncBackingGeometry(view, *layer);
            Weak<Object> weakView = view.weak_from_this();
            layer->setInvalidationHandler([weakView] {
                if (auto v = std::dynamic_pointer_cast<View>(weakView.lock()))
                    v->setNeedsDisplay(true);
            });
            return layer;
        };
        hooks.drawLayer = [](View& view, GraphicsContext& ctx, const std::function<void()>& drawContent) {
            Ref<CA::Layer> layer = view.layer();
            if (!layer || !ctx.painter()) {
                drawContent();
                return;
            }
            if (associatedObject(layer.get(), &backingKey).toBool()) {
                // The backing layer's space is the view's own, so the view draws into it as its content:
                // over the layer's background, under its border and sublayers (and the subviews).
                syncBackingGeometry(view, *layer);
                layer->renderInContext(*ctx.painter(), [&](QPainter&) { drawContent(); });
                return;
            }
            if (!layer->superlayer()) {
                // A hosted layer set with setLayer: redraw the view when the tree changes.
                Weak<Object> weakView = view.weak_from_this();
                layer->setInvalidationHandler([weakView] {
                    if (auto v = std::dynamic_pointer_cast<View>(weakView.lock()))
                        v->setNeedsDisplay(true);
                });
            }
            // A hosted tree has a geometry of its own and is the view's content: it covers what drawRect drew.
            drawContent();
            layer->renderInContext(*ctx.painter());
        };
        View::setLayerHooks(std::move(hooks));
        CA::Layer::setContentsConverter([](const QVariant& contents, double scale) -> QImage {
            if (auto image = unwrap<Image>(contents))
                return image->renderedImage(scale);
            if (auto rep = unwrap<BitmapImageRep>(contents))
                return rep->qimage();
            return {};
        });
        return true;
    }();
    (void)installed;
}

} // namespace NS
