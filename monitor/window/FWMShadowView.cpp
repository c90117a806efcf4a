#include "FWMShadowView.h"

#include "appkit/Image.h"
#include "appkit/Window.h"
#include "quartzcore/Animation.h"
#include "quartzcore/Layer.h"
#include "quartzcore/MediaTimingFunction.h"
#include "quartzcore/Transaction.h"

#include <QImage>
#include <cmath>

NS_DEFINE_CLASS(FWMShadowView, 0)

namespace {

constexpr double kInset = 13;     // the body inside the view
constexpr double kCorner = 14;    // corner slices
constexpr double kDuration = 0.5; // the bottom edge's animation

// The body colour of the monitor's windows: the colour the slices carry on their inner edge.
const QColor kBodyColor(42, 42, 42);

// A slice of the shadow, drawn here: one column or row of body colour on the inner edge, then a shadow that
// fades out over 13 points. Middle slices are one point long and are stretched.
QImage drawnSlice(int row, int column)
{
    const int w = column == 1 ? 1 : int(kCorner), h = row == 1 ? 1 : int(kCorner);
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Distance beyond the body, per axis (pixel rows run top-down; row 2 is the top slice).
            const double dx = column == 0 ? (w - 1 - x) : column == 2 ? x : 0;
            const double dy = row == 2 ? (h - 1 - y) : row == 0 ? y : 0;
            const double d = std::hypot(dx, dy);
            if (d < 1) {
                image.setPixelColor(x, y, kBodyColor);
                continue;
            }
            const double f = std::max(0.0, 1 - d / kInset);
            image.setPixelColor(x, y, QColor(0, 0, 0, int(std::lround(110 * f * f))));
        }
    return image;
}

NS::Ref<NS::Image> sliceImage(int row, int column)
{
    const QString name = FWMShadowView::sliceImageName(row, column);
    if (auto image = NS::Image::imageNamedIfPresent(name))
        return image;
    auto image = NS::make<NS::Image>();
    image->addRepresentation(NS::make<NS::BitmapImageRep>(drawnSlice(row, column)));
    image->setName(name);
    return image;
}

NS::Ref<CA::BasicAnimation> shadowAnimation()
{
    auto animation = NS::make<CA::BasicAnimation>();
    animation->setDuration(kDuration);
    animation->setTimingFunction(CA::MediaTimingFunction::functionWithName(CA::kCAMediaTimingFunctionEaseInEaseOut));
    return animation;
}

} // namespace

FWMShadowView::FWMShadowView() : FWMShadowView(NS::makeRect(0, 0, 100, 100)) {}

FWMShadowView::FWMShadowView(const NS::Rect& frame) : NS::View(frame)
{
    auto root = CA::Layer::layer();
    root->setBounds(QRectF(0, 0, frame.size.width, frame.size.height));
    root->setPosition(QPointF(frame.size.width * root->anchorPoint().x(), frame.size.height * root->anchorPoint().y()));
    setLayer(root);
    setWantsLayer(true);
}

NS::Rect FWMShadowView::frameRectForContentRect(const NS::Rect& r)
{
    return NS::makeRect(r.origin.x - 5, r.origin.y - 7, r.size.width + 10, r.size.height + 10);
}

NS::Rect FWMShadowView::contentRectForFrameRect(const NS::Rect& r)
{
    return NS::makeRect(r.origin.x + 5, r.origin.y + 7, r.size.width - 10, r.size.height - 10);
}

QString FWMShadowView::sliceImageName(int row, int column)
{
    static const char* rows[] = {"_bottom", "", "_top"};
    static const char* columns[] = {"_left", "", "_right"};
    return QStringLiteral("shadow%1%2").arg(QLatin1String(rows[row]), QLatin1String(columns[column]));
}

void FWMShadowView::awakeFromNib()
{
    if (!m_frameLayer)
        initLayers();
}

void FWMShadowView::initLayers()
{
    const double W = bounds().size.width, H = bounds().size.height;
    CA::Transaction::begin();
    CA::Transaction::setDisableActions(true);
    auto plain = shadowAnimation();
    // The body's bounds animation tells this view when it ends; the view is held weakly (the animation
    // lives in the view's own layer tree).
    auto bodyBounds = shadowAnimation();
    NS::Weak<NS::Object> weak = weak_from_this();
    bodyBounds->setCompletion([weak](bool finished) {
        if (auto view = std::dynamic_pointer_cast<FWMShadowView>(weak.lock()))
            view->animationDidStop(finished);
    });

    m_frameLayer = CA::Layer::layer();
    m_frameLayer->setName(QStringLiteral("shadowFrameLayer"));
    m_frameLayer->setAnchorPoint(QPointF(0, 1));
    m_frameLayer->setPosition(QPointF(kInset, H - kInset));
    m_frameLayer->setBounds(QRectF(0, 0, W - 2 * kInset, H - 2 * kInset));
    m_frameLayer->setAutoresizingMask(CA::kCALayerWidthSizable | CA::kCALayerHeightSizable);
    m_frameLayer->setActions({{QStringLiteral("bounds"), bodyBounds}, {QStringLiteral("position"), plain}});

    static const unsigned columnMasks[] = {CA::kCALayerMaxXMargin, CA::kCALayerWidthSizable, CA::kCALayerMinXMargin};
    static const unsigned rowMasks[] = {CA::kCALayerMaxYMargin, CA::kCALayerHeightSizable, CA::kCALayerMinYMargin};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            if (i == 1 && j == 1)
                continue;
            auto slice = CA::Layer::layer();
            slice->setActions({{QStringLiteral("bounds"), plain}, {QStringLiteral("position"), plain}});
            slice->setAnchorPoint(QPointF(j * 0.5, i * 0.5));
            slice->setPosition(QPointF(j * W / 2 - kInset, i * H / 2 - kInset));
            slice->setBounds(QRectF(0, 0, j == 1 ? W - 2 * kCorner : kCorner, i == 1 ? H - 2 * kCorner : kCorner));
            slice->setAutoresizingMask(columnMasks[j] | rowMasks[i]);
            slice->setName(sliceImageName(i, j));
            const NS::Ref<NS::Image> image = sliceImage(i, j);
            slice->setContents(NS::wrap(image));
            if (i == 1 && j == 2 && !m_frameLayer->backgroundColor().isValid()) {
                // The body takes the colour of the inner edge of the right slice.
                if (auto rep = image && !image->representations().isEmpty() ? image->representations().last() : nullptr)
                    m_frameLayer->setBackgroundColor(rep->qimage().pixelColor(0, 0));
            }
            slice->setHidden(!m_drawsShadow);
            m_frameLayer->addSublayer(slice);
            m_imageLayers[size_t(i)][size_t(j)] = slice;
        }
    layer()->addSublayer(m_frameLayer);
    if (CA::Layer* super = layer()->superlayer()) {
        NS::Ref<CA::Layer> keep = layer();
        keep->removeFromSuperlayer();
        super->insertSublayer(keep, 0);
    }
    CA::Transaction::commit();
}

void FWMShadowView::syncLayerBounds()
{
    const NS::Ref<CA::Layer> root = layer();
    if (!root)
        return;
    const QRectF target(0, 0, bounds().size.width, bounds().size.height);
    if (root->bounds() == target && root->frame() == target)
        return;
    // The root follows the view at once; the body and slices follow by their autoresizing.
    CA::Transaction::begin();
    CA::Transaction::setDisableActions(true);
    root->setBounds(target);
    root->setPosition(QPointF(target.width() * root->anchorPoint().x(), target.height() * root->anchorPoint().y()));
    CA::Transaction::commit();
}

void FWMShadowView::setFrame(const NS::Rect& frame)
{
    NS::View::setFrame(frame);
    syncLayerBounds();
}

void FWMShadowView::setShadowBottomOffset(double offset, bool animate)
{
    if (!m_frameLayer || !layer())
        return;
    const QSizeF size = layer()->bounds().size();
    const QRectF target(0, 0, size.width() - 2 * kInset, size.height() - 2 * kInset - offset);
    if (m_frameLayer->bounds() == target)
        return;
    if (animate) {
        m_frameLayer->setBounds(target);
        return;
    }
    CA::Transaction::begin();
    CA::Transaction::setDisableActions(true);
    m_frameLayer->setBounds(target);
    CA::Transaction::commit();
}

double FWMShadowView::shadowBottomOffset() const
{
    if (!m_frameLayer || !layer())
        return 0;
    return (layer()->bounds().height() - 2 * kInset) - m_frameLayer->bounds().height();
}

void FWMShadowView::setShadowFollowsFrame(bool follows)
{
    if (!m_frameLayer)
        return;
    m_frameLayer->setAutoresizingMask(follows ? (CA::kCALayerWidthSizable | CA::kCALayerHeightSizable)
                                              : (CA::kCALayerWidthSizable | CA::kCALayerMinYMargin));
}

bool FWMShadowView::shadowFollowsFrame() const
{
    return m_frameLayer && (m_frameLayer->autoresizingMask() & CA::kCALayerHeightSizable);
}

void FWMShadowView::setDrawsShadow(bool draws)
{
    m_drawsShadow = draws;
    for (const auto& row : m_imageLayers)
        for (const auto& slice : row)
            if (slice)
                slice->setHidden(!draws);
}

QColor FWMShadowView::bodyColor() const
{
    if (m_frameLayer && m_frameLayer->backgroundColor().isValid())
        return m_frameLayer->backgroundColor();
    return kBodyColor;
}

void FWMShadowView::animationDidStop(bool finished)
{
    const double offset = shadowBottomOffset();
    if (!finished || std::abs(offset) <= 0.1)
        return;
    NS::Window* w = window();
    if (!w)
        return;
    const bool follows = shadowFollowsFrame();
    setShadowFollowsFrame(false);
    const NS::Rect f = w->frame();
    w->setFrame(NS::makeRect(f.origin.x, f.origin.y + offset, f.size.width, f.size.height - offset), false);
    setShadowFollowsFrame(follows);
}

void FWMShadowView::resetCursorRects()
{
    if (auto* host = dynamic_cast<FWMShadowViewHosting*>(window()))
        host->resetCursorRectsForShadowView(this);
}
