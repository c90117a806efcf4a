#include "FWMConnectionLineLayer.h"

#include "FWMConnectionLineFades.h"
#include "FWMExponentialDecayAnimation.h"

#include "FWTrafficMeter.h"
#include "QVLocalizedString.h"

#include "appkit/DrawingRecord.h"
#include "appkit/Image.h"
#include "foundation/Format.h"

#include <QFont>
#include <QGuiApplication>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

NS_DEFINE_CLASS(FWMHiDPILayer, 0)
NS_DEFINE_CLASS(FWMConnectionLineLayer, 0)

namespace {

const QString kLineRedKey = QStringLiteral("redBackgroundLayer");
const QString kLinePeerKey = QStringLiteral("connectedPeerLayer");
const QString kLineSummaryKey = QStringLiteral("connectedSummaryLayer");
const QString kLineTrafficKey = QStringLiteral("trafficLayer");

QColor lineRGB(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b), 1.0f); }

// Text colours by state: inactive, selected, highlighted, -, connected, blocked, selected+blocked,
// selected+blocked+highlighted, blocked+highlighted.
QColor lineTextColor(int state)
{
    switch (state) {
    case 1: case 4: return lineRGB(1, 1, 1);
    case 2: return lineRGB(0.15, 0.15, 0.15);
    case 5: return lineRGB(0.8, 0.2, 0.2);
    case 6: return lineRGB(1, 0.3, 0.3);
    case 7: case 8: return lineRGB(0.8, 0.1, 0.1);
    default: return lineRGB(0.4, 0.4, 0.4);
    }
}

int lineColorState(bool selected, bool blocked, bool highlighted, bool connected)
{
    if (selected && blocked)
        return highlighted ? 7 : 6;
    if (blocked)
        return highlighted ? 8 : 5;
    if (highlighted)
        return 2;
    if (selected)
        return 1;
    return connected ? 4 : 0;
}

QFont lineFontOfSize(double size)
{
    QFont font;
    font.setPointSizeF(size);
    return font;
}

NS::Size lineMeasure(const QString& text, double size)
{
    // Fonts need the GUI application; without one (a headless tool) an estimate keeps the zones usable.
    if (!QGuiApplication::instance())
        return NS::Size{std::ceil(0.6 * size * text.size()), std::ceil(1.2 * size)};
    const QFontMetricsF metrics(lineFontOfSize(size));
    return NS::Size{std::ceil(metrics.horizontalAdvance(text)), std::ceil(metrics.height())};
}

std::optional<double> lineSecondsFromNow(const std::optional<NS::Date>& date)
{
    if (!date)
        return std::nullopt;
    return date->timeIntervalSinceDate(NS::Date::now());
}

QRectF lineRect(const NS::Rect& r) { return QRectF(r.x(), r.y(), r.width(), r.height()); }

// Turns a painter of a y-up space so that what it draws into `rect` comes out upright (a y-down one is left).
void lineUpright(QPainter& p, const QRectF& rect)
{
    const bool yUp = p.worldTransform().map(QPointF(0, 1)).y() < p.worldTransform().map(QPointF(0, 0)).y();
    if (yUp) {
        p.translate(0, rect.top() + rect.bottom());
        p.scale(1, -1);
    }
}

// Draws `text` into `rect` of a y-up space, upright.
void lineDrawText(QPainter& p, const QRectF& rect, const QString& text, double size, const QColor& color,
              Qt::Alignment alignment, Qt::TextElideMode elide)
{
    if (rect.width() <= 0 || text.isEmpty() || !QGuiApplication::instance())
        return;
    p.save();
    lineUpright(p, rect);
    const QFont font = lineFontOfSize(size);
    p.setFont(font);
    p.setPen(color);
    const QString shown = QFontMetricsF(font).elidedText(text, elide, rect.width());
    p.drawText(rect, int(alignment | Qt::AlignVCenter), shown);
    if (NS::detail::drawingRecordActive())
        NS::detail::noteDrawnString(p, rect, shown);
    p.restore();
}

// Draws `image` into `rect` of a y-up space, upright, at the layer's pixel scale.
void lineDrawImage(QPainter& p, const QRectF& rect, const NS::Image& image, double scale, double opacity = 1)
{
    const QImage pixels = image.renderedImage(std::max(1.0, scale));
    if (pixels.isNull() || rect.isEmpty())
        return;
    p.save();
    lineUpright(p, rect);
    p.setOpacity(p.opacity() * opacity);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(rect, pixels);
    if (NS::detail::drawingRecordActive())
        NS::detail::noteDrawnImage(p, rect, image);
    p.restore();
}

// Draws the image of that name at its own size, centred in `zone` (rounded) and moved by `offset`.
void lineDrawImageCentred(QPainter& p, const QRectF& zone, const QString& name, double scale, double opacity,
                          QPointF offset = {})
{
    const auto image = NS::Image::imageNamed(name);
    if (!image || zone.isEmpty())
        return;
    const NS::Size size = image->size();
    const QRectF rect(std::round(zone.x() + (zone.width() - size.width) / 2) + offset.x(),
                      std::round(zone.y() + (zone.height() - size.height) / 2) + offset.y(), size.width, size.height);
    lineDrawImage(p, rect, *image, scale, opacity);
}

} // namespace

void FWMHiDPILayer::setContentsScaleForTree(double scale)
{
    if (scale == contentsScale())
        return;
    setContentsScale(scale);
    setNeedsDisplay();
    for (const auto& sublayer : sublayers())
        if (auto* hidpi = dynamic_cast<FWMHiDPILayer*>(sublayer.get()))
            hidpi->setContentsScaleForTree(scale);
        else
            sublayer->setContentsScale(scale);
}

void FWMHiDPILayer::addSublayer(const NS::Ref<CA::Layer>& layer)
{
    if (layer)
        layer->setContentsScale(contentsScale());
    CA::Layer::addSublayer(layer);
}

QColor FWMConnectionLineLayer::backgroundColor() { return lineRGB(0.09, 0.09, 0.09); }

QMap<QString, NS::Ref<CA::Animation>> FWMConnectionLineLayer::noImplicitActions()
{
    QMap<QString, NS::Ref<CA::Animation>> actions;
    for (const char* key : {"zPosition", "contents", "opacity", "sublayers", "bounds", "position", "hidden"})
        actions.insert(QString::fromLatin1(key), nullptr);
    return actions;
}

FWMConnectionLineLayer::FWMConnectionLineLayer()
{
    setAnchorPoint(QPointF(0, 1));
    setNeedsDisplayOnBoundsChange(true);
    setAutoresizingMask(CA::kCALayerWidthSizable);
    setOpaque(true);
    setActions(noImplicitActions());
}

FWMConnectionLineLayer::~FWMConnectionLineLayer() = default;

void FWMConnectionLineLayer::setLineIndex(int32_t index)
{
    if (index == m_lineIndex)
        return;
    m_lineIndex = index;
    setPosition(QPointF(0, 1 - lineHeight() * index));
}

void FWMConnectionLineLayer::setGroupSize(int32_t size, int32_t index)
{
    if (size == m_groupSize && index == m_groupIndex)
        return;
    m_groupSize = size;
    m_groupIndex = index;
    redraw();
}

#define FWM_STORE_AND_REDRAW(field, value) \
    do {                                   \
        if ((field) == (value))            \
            return;                        \
        (field) = (value);                 \
        redraw();                          \
    } while (0)

void FWMConnectionLineLayer::setSelected(bool selected) { FWM_STORE_AND_REDRAW(m_selected, selected); }
void FWMConnectionLineLayer::setDirection(int8_t direction) { FWM_STORE_AND_REDRAW(m_direction, direction); }
void FWMConnectionLineLayer::setPeerIsBlocked(bool blocked) { FWM_STORE_AND_REDRAW(m_peerBlocked, blocked); }
void FWMConnectionLineLayer::setSummaryIsBlocked(bool blocked) { FWM_STORE_AND_REDRAW(m_summaryBlocked, blocked); }
void FWMConnectionLineLayer::setSummaryHighlighted(bool on) { FWM_STORE_AND_REDRAW(m_summaryHighlighted, on); }
void FWMConnectionLineLayer::setAppName(const QString& name) { FWM_STORE_AND_REDRAW(m_appName, name.isNull() ? QString(QLatin1String("")) : name); }
void FWMConnectionLineLayer::setPeerName(const QString& name) { FWM_STORE_AND_REDRAW(m_peerName, name.isNull() ? QString(QLatin1String("")) : name); }
void FWMConnectionLineLayer::setAppIcon(const NS::Ref<NS::Image>& icon) { FWM_STORE_AND_REDRAW(m_appIcon, icon); }

void FWMConnectionLineLayer::setShowUserIcon(bool show) { FWM_STORE_AND_REDRAW(m_showUserIcon, show); }
void FWMConnectionLineLayer::setShowTrafficDumpIcon(bool show) { FWM_STORE_AND_REDRAW(m_showTrafficDumpIcon, show); }

void FWMConnectionLineLayer::setSummaryItemsCount(int32_t count)
{
    if (count == m_summaryItemsCount)
        return;
    m_summaryItemsCount = count;
    if (count == 0 && m_connectedSummary) {
        m_connectedSummary->removeFromSuperlayer();
        m_connectedSummary = nullptr;
    }
    redraw();
}

void FWMConnectionLineLayer::setIsFlatView(bool flat)
{
    if (flat)
        m_summaryItemsCount = -1;
    else if (m_summaryItemsCount == -1)
        m_summaryItemsCount = 0;
}

void FWMConnectionLineLayer::setPeerCanHighlight(bool can)
{
    m_peerCanHighlight = can;
    if (!can && m_peerHighlighted) {
        m_peerHighlighted = false;
        redraw();
    }
}

void FWMConnectionLineLayer::setPeerHighlighted(bool on)
{
    FWM_STORE_AND_REDRAW(m_peerHighlighted, on && m_peerCanHighlight);
}

void FWMConnectionLineLayer::setDisplayMode(int8_t mode)
{
    if (mode == m_displayMode)
        return;
    m_displayMode = mode;
    for (const auto& meter : m_traffic)
        if (meter)
            meter->setHidden(mode == 1);
    redraw();
}

void FWMConnectionLineLayer::setNormalizedTotalAmounts(std::array<float, 2> amounts)
{
    bool changed = false;
    for (size_t d = 0; d < 2; ++d)
        if (std::fabs(amounts[d] - m_amounts[d]) > 0.005f) {
            m_amounts[d] = amounts[d];
            changed = true;
        }
    if (changed && m_displayMode == 1)
        redraw();
}

#undef FWM_STORE_AND_REDRAW

NS::Ref<CA::Layer> FWMConnectionLineLayer::makeSublayer(const QRectF& frame, double z)
{
    auto layer = NS::make<FWMHiDPILayer>();
    layer->setAnchorPoint(QPointF(0, 0));
    layer->setOpaque(true);
    layer->setActions(noImplicitActions());
    layer->setDelegate(self());
    layer->setNeedsDisplayOnBoundsChange(true);
    layer->setBounds(frame);
    layer->setPosition(frame.topLeft());
    layer->setZPosition(z);
    addSublayer(layer);
    layer->setNeedsDisplay();
    return layer;
}

void FWMConnectionLineLayer::fade(CA::Layer* layer, const QString& key, double exponent, double endLevel, double start,
                                  double duration)
{
    auto curve = NS::ObjectRef(FWMExponentialDecayAnimation::animationWithExponent(exponent, endLevel, start)->copy());
    auto animation = std::static_pointer_cast<CA::KeyframeAnimation>(curve);
    animation->setDuration(duration);
    animation->setRemovedOnCompletion(false);
    animation->setFillMode(CA::kCAFillModeForwards);
    std::weak_ptr<FWMConnectionLineLayer> weakSelf = std::static_pointer_cast<FWMConnectionLineLayer>(self());
    CA::Layer* target = layer;
    animation->setCompletion([weakSelf, target](bool finished) {
        if (auto line = weakSelf.lock())
            line->fadeEnded(target, finished);
    });
    layer->addAnimation(animation, key);
}

void FWMConnectionLineLayer::fadeEnded(CA::Layer* layer, bool finished)
{
    if (!finished)
        return;
    for (NS::Ref<CA::Layer>* slot : {&m_red, &m_connectedPeer, &m_connectedSummary, &m_traffic[0], &m_traffic[1]})
        if (slot->get() == layer) {
            (*slot)->removeFromSuperlayer();
            *slot = nullptr;
            if (slot == &m_traffic[0])
                m_trafficBars[0] = -1;
            if (slot == &m_traffic[1])
                m_trafficBars[1] = -1;
        }
}

void FWMConnectionLineLayer::setConnected(NS::Ref<CA::Layer>& layer, std::optional<NS::Date>& disconnectDate,
                                          const QString& key, bool connected, const std::optional<NS::Date>& actionDate,
                                          const std::optional<NS::Date>& referenceDate)
{
    const auto ensure = [&] {
        if (!layer) {
            layer = makeSublayer(bounds(), 1);
            placeStateLayers();
        }
    };
    if (connected) {
        if (layer)
            layer->removeAnimationForKey(key);
        ensure();
        disconnectDate.reset();
        return;
    }
    if (referenceDate) {
        m_isSnapshot = true;
        ensure();
        return;
    }
    const bool fading = layer && layer->animationForKey(key);
    const auto decision = FWMConnectionLineFades::disconnected(lineSecondsFromNow(actionDate), fading,
                                                               lineSecondsFromNow(disconnectDate));
    switch (decision.action) {
    case FWMConnectionLineFades::Action::Remove:
        if (layer) {
            layer->removeFromSuperlayer();
            layer = nullptr;
        }
        break;
    case FWMConnectionLineFades::Action::Keep:
        break;
    case FWMConnectionLineFades::Action::Fade:
        ensure();
        fade(layer.get(), key, decision.exponent, decision.endLevel, decision.startFraction, decision.duration);
        disconnectDate = actionDate;
        break;
    }
}

void FWMConnectionLineLayer::setPeerConnected(bool connected, const std::optional<NS::Date>& actionDate,
                                              const std::optional<NS::Date>& referenceDate)
{
    setConnected(m_connectedPeer, m_peerDisconnectDate, kLinePeerKey, connected, actionDate, referenceDate);
}

void FWMConnectionLineLayer::setSummaryConnected(bool connected, const std::optional<NS::Date>& actionDate,
                                                 const std::optional<NS::Date>& referenceDate)
{
    setConnected(m_connectedSummary, m_summaryDisconnectDate, kLineSummaryKey, connected, actionDate, referenceDate);
}

void FWMConnectionLineLayer::setLastBlockedDate(const std::optional<NS::Date>& date,
                                                const std::optional<NS::Date>& referenceDate)
{
    if (referenceDate) {
        m_isSnapshot = true;
        return;
    }
    const auto decision = FWMConnectionLineFades::blocked(lineSecondsFromNow(date), m_selected, bool(m_red));
    if (decision.action == FWMConnectionLineFades::Action::Remove) {
        if (m_red) {
            m_red->removeFromSuperlayer();
            m_red = nullptr;
        }
    } else if (decision.action == FWMConnectionLineFades::Action::Fade) {
        if (!m_red)
            m_red = makeSublayer(bounds(), 2);
        fade(m_red.get(), kLineRedKey, decision.exponent, decision.endLevel, decision.startFraction, decision.duration);
    }
}

void FWMConnectionLineLayer::setLastDataPacketDate(const std::optional<NS::Date>& date,
                                                   const std::optional<NS::Date>&, float rate, int direction)
{
    const size_t d = size_t(direction & 1);
    const auto decision = FWMConnectionLineFades::packet(lineSecondsFromNow(date), rate);
    if (decision.action == FWMConnectionLineFades::Action::Keep)
        return;
    if (decision.action == FWMConnectionLineFades::Action::Remove) {
        if (m_traffic[d]) {
            m_traffic[d]->removeFromSuperlayer();
            m_traffic[d] = nullptr;
            m_trafficBars[d] = -1;
        }
        return;
    }
    // The meter is kept while it shows the same number of bars.
    const int bars = FWTrafficMeterBarCount(rate);
    if (!m_traffic[d] || m_trafficBars[d] != bars) {
        if (m_traffic[d])
            m_traffic[d]->removeFromSuperlayer();
        const QImage image = FWTrafficMeterCGImage(false, false, true, int(d), contentsScale(), rate);
        const double w = image.width() / contentsScale(), h = image.height() / contentsScale();
        auto meter = CA::Layer::layer();
        meter->setActions(noImplicitActions());
        meter->setAnchorPoint(QPointF(0, 0));
        meter->setBounds(QRectF(0, 0, w, h));
        meter->setPosition(meterOrigin(int(d)));
        meter->setAutoresizingMask(CA::kCALayerMinXMargin);
        meter->setZPosition(1);
        meter->setContents(image);
        meter->setContentsGravity(CA::kCAGravityCenter);
        meter->setHidden(m_displayMode == 1);
        addSublayer(meter);
        m_traffic[d] = meter;
        m_trafficBars[d] = bars;
    }
    fade(m_traffic[d].get(), kLineTrafficKey, decision.exponent, decision.endLevel, decision.startFraction,
         decision.duration);
}

QPointF FWMConnectionLineLayer::meterOrigin(int direction) const
{
    const bool retina = contentsScale() > 1;
    const double offset = direction == 1 ? (retina ? 2.5 : 2) : (retina ? -6 : -7);
    return QPointF(std::ceil(bounds().width() - 13.5) - 1 + offset, retina ? 1.5 : 2);
}

void FWMConnectionLineLayer::tileZones()
{
    FWMConnectionLineZones::Content content;
    content.width = bounds().width();
    content.height = bounds().height();
    content.displayMode = m_displayMode;
    content.isSnapshot = m_isSnapshot;
    content.showUserIcon = m_showUserIcon;
    content.groupIndex = m_groupIndex;
    content.incoming = m_direction == 1;
    content.summaryItemsCount = m_summaryItemsCount;
    content.appName = m_appName;
    content.peerName = m_peerName;
    m_zones = FWMConnectionLineZones::tile(content, lineMeasure, [](const QString& key) { return QVLocalizedStringForKey(key); });
}

const FWMConnectionLineZones& FWMConnectionLineLayer::zones()
{
    tileZones();
    return m_zones;
}

int FWMConnectionLineLayer::zoneForRelativePoint(const QPointF& point)
{
    return zones().zoneForRelativePoint(NS::Point{point.x(), point.y()});
}

QString FWMConnectionLineLayer::description() const
{
    return NS::format(QStringLiteral("FWMConnectionLine %p index=%d app=%@ peer=%@ (%d of %d)"), this, m_lineIndex,
                      m_appName, m_peerName, m_groupIndex, m_groupSize);
}

void FWMConnectionLineLayer::redraw()
{
    setNeedsDisplay();
    placeStateLayers();
}

void FWMConnectionLineLayer::placeStateLayers()
{
    tileZones();
    const auto place = [](CA::Layer* layer, const QRectF& r) {
        if (!layer)
            return;
        layer->setBounds(r);
        layer->setPosition(r.topLeft());
        layer->setNeedsDisplay();
    };
    place(m_red.get(), bounds());
    place(m_connectedPeer.get(),
          lineRect(m_zones.peerRect).united(lineRect(m_zones.userIconRect)).united(lineRect(m_zones.directionIndicatorRect)));
    place(m_connectedSummary.get(), lineRect(m_zones.summaryBoundsRect));
}

void FWMConnectionLineLayer::initWithLayer(const CA::Layer& other)
{
    FWMHiDPILayer::initWithLayer(other);
    const auto* line = dynamic_cast<const FWMConnectionLineLayer*>(&other);
    if (!line)
        return;
    m_lineIndex = line->m_lineIndex;
    m_groupSize = line->m_groupSize;
    m_groupIndex = line->m_groupIndex;
    m_selected = line->m_selected;
    m_displayMode = line->m_displayMode;
    m_appName = line->m_appName;
    m_peerName = line->m_peerName;
    m_appIcon = line->m_appIcon;
    m_peerBlocked = line->m_peerBlocked;
    m_summaryBlocked = line->m_summaryBlocked;
    m_peerCanHighlight = line->m_peerCanHighlight;
    m_peerHighlighted = line->m_peerHighlighted;
    m_summaryHighlighted = line->m_summaryHighlighted;
    m_direction = line->m_direction;
    m_amounts = line->m_amounts;
    m_summaryItemsCount = line->m_summaryItemsCount;
    m_showUserIcon = line->m_showUserIcon;
    m_showTrafficDumpIcon = line->m_showTrafficDumpIcon;
    m_isSnapshot = line->m_isSnapshot;
    m_zones = line->m_zones;
}

void FWMConnectionLineLayer::drawInContext(QPainter& context)
{
    tileZones();
    draw(context, Drawing::Line);
    // The state layers follow the line's width.
    if (!isPresentationCopy())
        placeStateLayers();
}

void FWMConnectionLineLayer::drawLayer(CA::Layer* layer, QPainter& context)
{
    // The state layers fade, so they are usually drawn from their presentation copies.
    const CA::Layer* model = layer ? layer->modelLayer() : nullptr;
    if (!model)
        return;
    // A state layer draws the line's own picture, of which it shows only its zone.
    context.setClipRect(layer->bounds(), Qt::IntersectClip);
    if (model == m_red.get())
        draw(context, Drawing::Red);
    else if (model == m_connectedPeer.get())
        draw(context, Drawing::ConnectedPeer);
    else if (model == m_connectedSummary.get())
        draw(context, Drawing::ConnectedSummary);
}

void FWMConnectionLineLayer::draw(QPainter& p, Drawing part)
{
    const double W = bounds().width(), H = lineHeight();
    const bool live = !m_isSnapshot;
    const bool connected = part == Drawing::ConnectedPeer || part == Drawing::ConnectedSummary;
    p.setRenderHint(QPainter::Antialiasing, true);

    if (part == Drawing::Red) {
        QPainterPath red;
        red.addRoundedRect(QRectF(0, 0, W, H + 1), 4, 4);
        p.fillPath(red, lineRGB(0.9, 0, 0));
    } else {
        // Background: one line flat; a group's gradient runs from its first line's top to its last's bottom.
        if (m_groupSize <= 1) {
            p.fillRect(QRectF(0, 0, W, H + 1), backgroundColor());
        } else {
            const double top = (m_groupIndex + 1) * H, bottom = (m_groupIndex - m_groupSize + 1) * H;
            QLinearGradient gradient(QPointF(0, top), QPointF(0, bottom));
            gradient.setColorAt(0, lineRGB(0.15, 0.15, 0.15));
            gradient.setColorAt(0.8, lineRGB(0.09, 0.09, 0.09));
            gradient.setColorAt(1, lineRGB(0.09, 0.09, 0.09));
            p.fillRect(QRectF(0, 0, W, H + 1), gradient);
        }
        if (m_selected) {
            const double barWidth = m_zones.totalAmountsRect.width();
            const double E = m_displayMode == 1 ? barWidth + 8 : (live ? 25 : 4);
            QLinearGradient gradient(QPointF(0, H - 1), QPointF(0, 1));
            gradient.setColorAt(0, lineRGB(0.33, 0.36, 0.4));
            gradient.setColorAt(1, lineRGB(0.25, 0.27, 0.32));
            QPainterPath path;
            path.addRoundedRect(QRectF(2, 1, W - E, H - 2), 3, 3);
            p.fillPath(path, gradient);
        }
        // A live list shows both meters dark where the lit ones appear with traffic.
        if (part == Drawing::Line && live && m_displayMode == 0)
            for (const int d : {0, 1}) {
                const QPointF at = meterOrigin(d);
                FWDrawTrafficMeter(&p, false, false, true, d, std::max(1.0, contentsScale()), at.x(), at.y(), 0);
            }
    }
    if (part == Drawing::Line || part == Drawing::Red) {
        const QPen border(lineRGB(0.2, 0.2, 0.2), 1);
        p.setPen(border);
        if (m_groupIndex == m_groupSize - 1)
            p.drawLine(QPointF(0, 0.5), QPointF(W, 0.5));
        if (m_groupIndex == 0)
            p.drawLine(QPointF(0, H - 0.5), QPointF(W, H - 0.5));
        if (m_groupIndex == 0)
            lineDrawText(p, lineRect(m_zones.appNameRect), m_appName, 12, lineRGB(1, 1, 1), Qt::AlignLeft, Qt::ElideRight);
        if (m_zones.totalAmountsRect.width() > 0) {
            const double T = m_zones.totalAmountsRect.width();
            const double y = m_groupIndex == 0 ? 6 : 8, h = m_groupIndex == 0 ? 9 : 5;
            const double sent = std::ceil(m_amounts[1] * T), received = std::ceil(m_amounts[0] * T);
            const double x = m_zones.totalAmountsRect.x();
            p.fillRect(QRectF(x, y, sent, h), lineRGB(0.6, 0.2, 0.2));
            p.fillRect(QRectF(x + sent, y, received, h), lineRGB(0.2, 0.6, 0.2));
        }
    }
    const bool peerConnected = connected && live;
    // The arrow of an incoming connection and the user icon are lit while connected or selected.
    const double markOpacity = peerConnected || m_selected ? 1 : 0.4;
    if (m_direction == 1)
        lineDrawImageCentred(p, lineRect(m_zones.directionIndicatorRect), QStringLiteral("arrowIncoming"), contentsScale(),
                             markOpacity, QPointF(1, -1));
    {
        const QRectF peer = lineRect(m_zones.peerRect);
        if (m_peerHighlighted && peer.width() > 0) {
            QPainterPath path;
            const double h = peer.height();
            path.addRoundedRect(QRectF(peer.x() - h / 3 + 2, peer.y() + 1, peer.width() + 2 * h / 3 - 4, h), 3, 3);
            p.fillPath(path, lineRGB(0.69, 0.7, 0.74));
        }
        lineDrawText(p, peer, m_peerName, 10,
                 lineTextColor(lineColorState(m_selected, m_peerBlocked, m_peerHighlighted, peerConnected)), Qt::AlignRight,
                 Qt::ElideMiddle);
    }
    if (m_showUserIcon && m_zones.userIconRect.width() > 0)
        if (const auto user = NS::Image::imageNamed(QStringLiteral("UserIcon")))
            lineDrawImage(p, lineRect(m_zones.userIconRect), *user, contentsScale(), markOpacity);
    if (part == Drawing::ConnectedPeer)
        return;
    const QRectF summary = lineRect(m_zones.summaryRect);
    if (summary.width() > 0 && !m_zones.summaryText.isEmpty()) {
        const QColor color = lineTextColor(lineColorState(m_selected, m_summaryBlocked, m_summaryHighlighted, connected && live));
        if (m_summaryHighlighted) {
            const QRectF b = lineRect(m_zones.summaryBoundsRect);
            const double h = b.height();
            QPainterPath path;
            if (m_groupIndex > 0)
                path.addRoundedRect(QRectF(b.x() - h / 3 + 2, b.y() + 1, std::trunc(b.width() + 2 * h / 3 - 6), h), 3, 3);
            else
                path.addRoundedRect(QRectF(b.x() + 2, b.y() + 1, std::trunc(b.width() + h / 3 - 4), h), 3, 3);
            p.fillPath(path, lineRGB(0.69, 0.7, 0.74));
        }
        lineDrawText(p, summary, m_zones.summaryText, 10, color, Qt::AlignRight, Qt::ElideMiddle);
        const QRectF prefix = lineRect(m_zones.summaryPrefixRect);
        if (prefix.width() > 0) {
            const double px = std::round(prefix.center().x() - 5), qy = std::round(prefix.center().y() - 4);
            QPainterPath triangle;
            if (m_groupIndex > 0 || m_groupSize == 1) {
                triangle.moveTo(px + 4, qy + 2);
                triangle.lineTo(px + 4, qy + 7);
                triangle.lineTo(px + 8, qy + 4.5);
            } else {
                triangle.moveTo(px + 3, qy + 6);
                triangle.lineTo(px + 8, qy + 6);
                triangle.lineTo(px + 5.5, qy + 2);
            }
            triangle.closeSubpath();
            p.fillPath(triangle, color);
        }
    }
    // The application icon, 16 by 16 centred in its zone, over the line and its red state; a running capture
    // marks its corner.
    if (part != Drawing::Line && part != Drawing::Red)
        return;
    const QRectF iconZone = lineRect(m_zones.appIconRect);
    if (m_appIcon && iconZone.width() > 0) {
        const QRectF icon(std::round(iconZone.x() + (iconZone.width() - 16) / 2),
                          std::round(iconZone.y() + (iconZone.height() - 16) / 2), 16, 16);
        lineDrawImage(p, icon, *m_appIcon, contentsScale());
    }
    if (m_showTrafficDumpIcon && m_zones.trafficDumpRect.width() > 0)
        if (const auto capture = NS::Image::imageNamed(QStringLiteral("TrafficCaptureRecordingIcon")))
            lineDrawImage(p, lineRect(m_zones.trafficDumpRect), *capture, contentsScale());
}
