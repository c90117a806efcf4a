#include "appkit/GraphicsContext.h"

#include "appkit/Color.h"
#include "appkit/Image.h"
#include "appkit/Shadow.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPaintDevice>
#include <algorithm>
#include <cmath>

namespace NS {

namespace {
thread_local GraphicsContext* t_current = nullptr;

// Three box blurs approximate a Gaussian of standard deviation `sigma` on the alpha channel.
void blurAlpha(QImage& img, double sigma)
{
    if (sigma < 0.5)
        return;
    const int w = img.width(), h = img.height();
    const int r = std::max(1, int(std::lround(sigma * 0.87)));
    std::vector<int> a(size_t(w) * h), tmp(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            a[size_t(y) * w + x] = qAlpha(line[x]);
    }
    auto pass = [&](std::vector<int>& src, std::vector<int>& dst, bool horizontal) {
        const int n = horizontal ? w : h, lines = horizontal ? h : w;
        for (int l = 0; l < lines; ++l) {
            auto at = [&](int i) -> int& {
                return horizontal ? src[size_t(l) * w + i] : src[size_t(i) * w + l];
            };
            int sum = 0;
            for (int i = -r; i <= r; ++i)
                sum += (i >= 0 && i < n) ? at(i) : 0;
            for (int i = 0; i < n; ++i) {
                (horizontal ? dst[size_t(l) * w + i] : dst[size_t(i) * w + l]) = sum / (2 * r + 1);
                const int out = i - r, in = i + r + 1;
                if (out >= 0)
                    sum -= at(out);
                if (in < n)
                    sum += at(in);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(a, tmp, true);
        pass(tmp, a, false);
    }
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int v = std::clamp(a[size_t(y) * w + x], 0, 255);
            line[x] = qRgba(v, v, v, v); // premultiplied white, tinted later
        }
    }
}
} // namespace

GraphicsContext::GraphicsContext(QPainter* painter, bool flipped) : m_painter(painter)
{
    m_state.flipped = flipped;
    m_state.fill = Color::blackColor();
    m_state.stroke = Color::blackColor();
    if (painter) {
        m_base = painter->worldTransform();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter->setRenderHint(QPainter::TextAntialiasing, true);
    }
}

GraphicsContext::~GraphicsContext()
{
    if (t_current == this)
        t_current = nullptr;
    if (m_ownedPainter)
        m_ownedPainter->end();
}

std::unique_ptr<GraphicsContext> GraphicsContext::graphicsContextWithBitmapImageRep(const Ref<BitmapImageRep>& rep, bool flipped)
{
    if (!rep || rep->mutableQImage().isNull())
        return nullptr;
    QImage& img = rep->mutableQImage();
    auto painter = std::make_unique<QPainter>(&img);
    const double sx = rep->size().width > 0 ? img.width() / rep->size().width : 1.0;
    const double sy = rep->size().height > 0 ? img.height() / rep->size().height : 1.0;
    painter->setWorldTransform(flipped ? QTransform::fromScale(sx, sy) : QTransform(sx, 0, 0, -sy, 0, img.height()));
    auto ctx = std::make_unique<GraphicsContext>(painter.get(), flipped);
    ctx->m_ownedPainter = std::move(painter);
    ctx->m_rep = rep;
    return ctx;
}

GraphicsContext* GraphicsContext::currentContext() { return t_current; }
void GraphicsContext::setCurrentContext(GraphicsContext* context) { t_current = context; }
void GraphicsContext::saveGraphicsState()
{
    if (t_current)
        t_current->save();
}
void GraphicsContext::restoreGraphicsState()
{
    if (t_current)
        t_current->restore();
}

GraphicsContext::Scope::Scope(GraphicsContext* context) : m_previous(t_current) { t_current = context; }
GraphicsContext::Scope::~Scope() { t_current = m_previous; }

void GraphicsContext::save()
{
    m_saved.push_back(m_state);
    if (m_painter)
        m_painter->save();
}

void GraphicsContext::restore()
{
    if (m_saved.empty())
        return;
    m_state = m_saved.back();
    m_saved.pop_back();
    if (m_painter)
        m_painter->restore();
}

double GraphicsContext::backingScale() const
{
    if (!m_painter)
        return 1;
    const QTransform t = m_painter->worldTransform();
    return std::sqrt(std::fabs(t.determinant()));
}

void GraphicsContext::setCompositingOperation(CompositingOperation op) { m_state.operation = op; }

bool GraphicsContext::shouldAntialias() const
{
    return m_painter && m_painter->testRenderHint(QPainter::Antialiasing);
}
void GraphicsContext::setShouldAntialias(bool on)
{
    if (m_painter)
        m_painter->setRenderHint(QPainter::Antialiasing, on);
}
void GraphicsContext::setImageInterpolation(ImageInterpolation i)
{
    m_state.interpolation = i;
    if (m_painter)
        m_painter->setRenderHint(QPainter::SmoothPixmapTransform, i != ImageInterpolation::None);
}

int GraphicsContext::qtCompositionMode(CompositingOperation op)
{
    switch (op) {
    case CompositingOperation::Clear: return QPainter::CompositionMode_Clear;
    case CompositingOperation::Copy: return QPainter::CompositionMode_Source;
    case CompositingOperation::SourceOver: return QPainter::CompositionMode_SourceOver;
    case CompositingOperation::SourceIn: return QPainter::CompositionMode_SourceIn;
    case CompositingOperation::SourceOut: return QPainter::CompositionMode_SourceOut;
    case CompositingOperation::SourceAtop: return QPainter::CompositionMode_SourceAtop;
    case CompositingOperation::DestinationOver: return QPainter::CompositionMode_DestinationOver;
    case CompositingOperation::DestinationIn: return QPainter::CompositionMode_DestinationIn;
    case CompositingOperation::DestinationOut: return QPainter::CompositionMode_DestinationOut;
    case CompositingOperation::DestinationAtop: return QPainter::CompositionMode_DestinationAtop;
    case CompositingOperation::XOR: return QPainter::CompositionMode_Xor;
    case CompositingOperation::PlusDarker: return QPainter::CompositionMode_Darken;
    case CompositingOperation::Highlight: return QPainter::CompositionMode_SourceOver;
    case CompositingOperation::PlusLighter: return QPainter::CompositionMode_Plus;
    case CompositingOperation::Multiply: return QPainter::CompositionMode_Multiply;
    case CompositingOperation::Screen: return QPainter::CompositionMode_Screen;
    case CompositingOperation::Overlay: return QPainter::CompositionMode_Overlay;
    case CompositingOperation::Darken: return QPainter::CompositionMode_Darken;
    case CompositingOperation::Lighten: return QPainter::CompositionMode_Lighten;
    case CompositingOperation::ColorDodge: return QPainter::CompositionMode_ColorDodge;
    case CompositingOperation::ColorBurn: return QPainter::CompositionMode_ColorBurn;
    case CompositingOperation::SoftLight: return QPainter::CompositionMode_SoftLight;
    case CompositingOperation::HardLight: return QPainter::CompositionMode_HardLight;
    case CompositingOperation::Difference: return QPainter::CompositionMode_Difference;
    case CompositingOperation::Exclusion: return QPainter::CompositionMode_Exclusion;
    }
    return QPainter::CompositionMode_SourceOver;
}

void GraphicsContext::drawWithShadow(const QRectF& userBounds, const std::function<void(QPainter&)>& draw)
{
    if (!m_painter)
        return;
    const Shadow* shadow = m_state.shadow.get();
    if (shadow && shadow->shadowColor() && shadow->shadowColor()->alphaComponent() > 0) {
        const double scale = std::max(1.0, m_base.isIdentity() ? backingScale() : std::sqrt(std::fabs(m_base.determinant())));
        const double blur = shadow->shadowBlurRadius() * scale;
        const double margin = std::ceil(blur * 1.5) + 2;
        QRectF dev = m_painter->worldTransform().mapRect(userBounds).adjusted(-margin, -margin, margin, margin);
        const QRectF deviceRect(0, 0, m_painter->device()->width(), m_painter->device()->height());
        const QPointF off(shadow->shadowOffset().width * scale, -shadow->shadowOffset().height * scale);
        dev = dev.intersected(deviceRect.translated(-off).adjusted(-margin, -margin, margin, margin)).toAlignedRect();
        if (dev.width() >= 1 && dev.height() >= 1 && dev.width() * dev.height() < 64e6) {
            QImage img(dev.size().toSize(), QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            {
                QPainter p(&img);
                p.setRenderHints(m_painter->renderHints());
                p.setWorldTransform(m_painter->worldTransform() * QTransform::fromTranslate(-dev.x(), -dev.y()));
                draw(p);
            }
            blurAlpha(img, blur / 2.0);
            {
                QPainter p(&img);
                p.setCompositionMode(QPainter::CompositionMode_SourceIn);
                p.fillRect(img.rect(), shadow->shadowColor()->toQt());
            }
            m_painter->save();
            m_painter->resetTransform();
            m_painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
            m_painter->drawImage(dev.topLeft() + off, img);
            m_painter->restore();
        }
    }
    draw(*m_painter);
}

void GraphicsContext::fillPath(const QPainterPath& path)
{
    fillPath(path, m_state.fill ? *m_state.fill : *Color::blackColor(), m_state.operation);
}

void GraphicsContext::fillPath(const QPainterPath& path, const Color& color, CompositingOperation op)
{
    if (!m_painter)
        return;
    const QColor c = color.toQt();
    drawWithShadow(path.controlPointRect(), [&](QPainter& p) {
        const auto mode = p.compositionMode();
        p.setCompositionMode(QPainter::CompositionMode(qtCompositionMode(op)));
        p.fillPath(path, c);
        p.setCompositionMode(mode);
    });
}

void GraphicsContext::strokePath(const QPainterPath& path, const QPen& pen)
{
    if (!m_painter)
        return;
    const double w = pen.widthF();
    drawWithShadow(path.controlPointRect().adjusted(-w, -w, w, w), [&](QPainter& p) {
        const auto mode = p.compositionMode();
        p.setCompositionMode(QPainter::CompositionMode(qtCompositionMode(m_state.operation)));
        p.strokePath(path, pen);
        p.setCompositionMode(mode);
    });
}

// --- rectangle helpers ----------------------------------------------------------------------------------

void NSRectFill(const Rect& r) { NSRectFillUsingOperation(r, CompositingOperation::Copy); }

void NSRectFillUsingOperation(const Rect& r, CompositingOperation op)
{
    auto* ctx = GraphicsContext::currentContext();
    if (!ctx || NSIsEmptyRect(r))
        return;
    QPainterPath path;
    path.addRect(toQt(r));
    ctx->fillPath(path, ctx->fillColor() ? *ctx->fillColor() : *Color::blackColor(), op);
}

void NSRectFillList(const Rect* rects, int count)
{
    for (int i = 0; rects && i < count; ++i)
        NSRectFill(rects[i]);
}

void NSFrameRect(const Rect& r) { NSFrameRectWithWidth(r, 1); }

void NSFrameRectWithWidth(const Rect& r, CGFloat width)
{
    auto* ctx = GraphicsContext::currentContext();
    NSFrameRectWithWidthUsingOperation(r, width, ctx ? ctx->compositingOperation() : CompositingOperation::SourceOver);
}

void NSFrameRectWithWidthUsingOperation(const Rect& r, CGFloat width, CompositingOperation op)
{
    auto* ctx = GraphicsContext::currentContext();
    if (!ctx || NSIsEmptyRect(r) || width <= 0)
        return;
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(toQt(r));
    const Rect inner = NSInsetRect(r, width, width);
    if (!NSIsEmptyRect(inner))
        path.addRect(toQt(inner));
    ctx->fillPath(path, ctx->fillColor() ? *ctx->fillColor() : *Color::blackColor(), op);
}

void NSEraseRect(const Rect& r)
{
    auto* ctx = GraphicsContext::currentContext();
    if (!ctx || NSIsEmptyRect(r))
        return;
    QPainterPath path;
    path.addRect(toQt(r));
    ctx->fillPath(path, *Color::whiteColor(), CompositingOperation::Copy);
}

void NSRectClip(const Rect& r)
{
    if (auto* ctx = GraphicsContext::currentContext())
        ctx->painter()->setClipRect(toQt(r), Qt::IntersectClip);
}

} // namespace NS
