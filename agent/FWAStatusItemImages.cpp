#include "FWAStatusItemImages.h"

#include "FWTrafficMeter.h"

#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace {

// Each drawing works in the image's own points, y upwards, inside `r`.
bool drawCaution(const NS::Rect& r)
{
    QPainter* p = NS::GraphicsContext::currentPainter();
    if (!p)
        return false;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(r.origin.x + 0.5, r.origin.y + 0.5);
    triangle.lineTo(r.origin.x + r.size.width / 2, r.origin.y + r.size.height - 0.5);
    triangle.lineTo(r.origin.x + r.size.width - 0.5, r.origin.y + 0.5);
    triangle.closeSubpath();
    p->fillPath(triangle, QColor(240, 180, 0));
    const double cx = r.origin.x + r.size.width / 2;
    p->fillRect(QRectF(cx - 0.75, r.origin.y + 4.5, 1.5, r.size.height * 0.4), Qt::black);
    p->fillRect(QRectF(cx - 0.75, r.origin.y + 2, 1.5, 1.5), Qt::black);
    p->restore();
    return true;
}

bool drawBlocked(const NS::Rect& r)
{
    QPainter* p = NS::GraphicsContext::currentPainter();
    if (!p)
        return false;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF box(r.origin.x + 1, r.origin.y + 1, r.size.width - 2, r.size.height - 2);
    p->setPen(QPen(QColor(220, 0, 0), 2));
    p->drawEllipse(box);
    p->drawLine(QLineF(box.left() + 2.5, box.bottom() - 2.5, box.right() - 2.5, box.top() + 2.5));
    p->restore();
    return true;
}

// Every bar of both meters in the panel's text colour (black, white when highlighted); the status item draws
// the picture at the strength of unlit bars.
bool drawLightsOff(const NS::Rect& r, bool highlighted)
{
    QPainter* p = NS::GraphicsContext::currentPainter();
    if (!p)
        return false;
    FWDrawTrafficMeter(p, true, highlighted, false, FWTrafficMeterIncoming, 1, r.origin.x, r.origin.y, 1);
    FWDrawTrafficMeter(p, true, highlighted, false, FWTrafficMeterOutgoing, 1, r.origin.x + 9, r.origin.y, 1);
    return true;
}

bool drawAction(const NS::Rect& r, bool allow)
{
    QPainter* p = NS::GraphicsContext::currentPainter();
    if (!p)
        return false;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(allow ? QColor(0, 167, 12) : QColor(220, 0, 0));
    p->drawEllipse(QRectF(r.origin.x + 1, r.origin.y + 1, r.size.width - 2, r.size.height - 2));
    p->restore();
    return true;
}

} // namespace

NS::Ref<NS::Image> FWAStatusItemImageNamed(const QString& name)
{
    static QHash<QString, NS::Ref<NS::Image>> cache;
    if (const auto found = cache.find(name); found != cache.end())
        return found.value();
    NS::Ref<NS::Image> image = NS::Image::imageNamedIfPresent(name);
    if (!image || !image->isValid()) {
        if (name == u"Caution")
            image = NS::Image::imageWithSize(NS::makeSize(15, 13), false, drawCaution);
        else if (name == u"BlockedConnection")
            image = NS::Image::imageWithSize(NS::makeSize(16, 16), false, drawBlocked);
        else if (name == u"TrafficLightsOff" || name == u"TrafficLightsOffH") {
            const bool highlighted = name.endsWith(QLatin1Char('H'));
            image = NS::Image::imageWithSize(NS::makeSize(16, 18), false,
                                             [highlighted](const NS::Rect& r) { return drawLightsOff(r, highlighted); });
        } else if (name == u"AllowAction" || name == u"DenyAction") {
            const bool allow = name == u"AllowAction";
            image = NS::Image::imageWithSize(NS::makeSize(12, 12), false,
                                             [allow](const NS::Rect& r) { return drawAction(r, allow); });
        } else {
            return nullptr;
        }
    }
    cache.insert(name, image);
    return image;
}
