#include "FWAArtwork.h"

#include "FWAStatusItemImages.h"

#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"

#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>
#include <vector>

namespace {

// Runs `draw` with the painter set to the image's own points, y downwards, whatever rect the image is drawn
// into (the images are not flipped: the context is y upwards inside `r`).
bool drawInImageSpace(const NS::Rect& r, NS::Size size, const std::function<void(QPainter&)>& draw)
{
    NS::GraphicsContext* context = NS::GraphicsContext::currentContext();
    QPainter* p = context ? context->painter() : nullptr;
    if (!p || size.width <= 0 || size.height <= 0)
        return false;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->translate(r.origin.x, r.origin.y + r.size.height);
    p->scale(r.size.width / size.width, -r.size.height / size.height);
    draw(*p);
    p->restore();
    return true;
}

const QColor Ink(64, 64, 64);

// A path through `points`, closed unless `closed` is false.
QPainterPath polyline(std::initializer_list<QPointF> points, bool closed = true)
{
    QPainterPath path;
    for (const QPointF& point : points) {
        if (path.elementCount() == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    if (closed)
        path.closeSubpath();
    return path;
}

void drawPencil(QPainter& p)
{
    // A pencil lying from the lower left (its point) to the upper right (its eraser).
    const QPainterPath body = polyline({{3, 9}, {9.5, 2.5}, {11.5, 4.5}, {5, 11}});
    p.fillPath(body, Ink);
    const QPainterPath point = polyline({{3, 9}, {5, 11}, {1.5, 12.5}});
    p.fillPath(point, QColor(150, 150, 150));
    const QPainterPath eraser = polyline({{10, 2}, {11, 1}, {13, 3}, {12, 4}});
    p.fillPath(eraser, QColor(110, 110, 110));
}

void drawMenuArrow(QPainter& p, const QColor& colour)
{
    const QPainterPath arrow = polyline({{0, 0}, {7, 0}, {3.5, 4}});
    p.fillPath(arrow, colour);
}

// The interface icons share a light rounded tile with the symbol in dark grey.
void drawTile(QPainter& p)
{
    QPainterPath tile;
    tile.addRoundedRect(QRectF(2, 2, 44, 44), 9, 9);
    QLinearGradient shade(0, 2, 0, 46);
    shade.setColorAt(0, QColor(250, 250, 250));
    shade.setColorAt(1, QColor(218, 218, 218));
    p.fillPath(tile, shade);
    p.setPen(QPen(QColor(150, 150, 150), 1));
    p.drawPath(tile);
}

void drawWiFi(QPainter& p)
{
    drawTile(p);
    p.setPen(QPen(Ink, 3.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QPointF centre(24, 36);
    for (double radius : {8.0, 15.0, 22.0})
        p.drawArc(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), 45 * 16, 90 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(Ink);
    p.drawEllipse(centre, 3, 3);
}

void drawEthernet(QPainter& p)
{
    drawTile(p);
    // A network socket: the opening with its latch notch and the contacts.
    const QPainterPath socket = polyline({{11, 14}, {37, 14}, {37, 30}, {31, 30}, {31, 35}, {17, 35}, {17, 30}, {11, 30}});
    p.fillPath(socket, Ink);
    for (int i = 0; i < 8; ++i)
        p.fillRect(QRectF(14.5 + i * 2.5, 15.5, 1.2, 5), QColor(230, 190, 60));
}

void drawBluetooth(QPainter& p)
{
    drawTile(p);
    QPainterPath badge;
    badge.addRoundedRect(QRectF(13, 7, 22, 34), 11, 11);
    p.fillPath(badge, QColor(0, 110, 210));
    // The rune: a stem with two closed loops to the right.
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPainterPath rune = polyline({{18, 17}, {30, 29}, {24, 35}, {24, 13}, {30, 19}, {18, 31}}, false);
    p.drawPath(rune);
}

void drawPhone(QPainter& p)
{
    drawTile(p);
    QPainterPath phone;
    phone.addRoundedRect(QRectF(15, 6, 18, 36), 4, 4);
    p.fillPath(phone, Ink);
    p.fillRect(QRectF(17, 11, 14, 24), QColor(140, 190, 235));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 200, 200));
    p.drawEllipse(QPointF(24, 38.5), 1.8, 1.8);
}

void drawFireWire(QPainter& p)
{
    drawTile(p);
    // Three branches from one stem, each ending in a dot.
    p.setPen(QPen(Ink, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF fork(24, 26);
    p.drawLine(QPointF(24, 40), fork);
    const QPointF ends[] = {{12, 14}, {24, 9}, {36, 14}};
    for (const QPointF& end : ends)
        p.drawLine(fork, end);
    p.setPen(Qt::NoPen);
    p.setBrush(Ink);
    for (const QPointF& end : ends)
        p.drawEllipse(end, 3.5, 3.5);
}

void drawVPN(QPainter& p)
{
    drawTile(p);
    // A padlock.
    p.setPen(QPen(Ink, 3.5, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle = polyline({{17, 23}, {17, 17}}, false);
    shackle.arcTo(QRectF(17, 10, 14, 14), 180, -180);
    shackle.lineTo(31, 23);
    p.drawPath(shackle);
    QPainterPath lock;
    lock.addRoundedRect(QRectF(12, 22, 24, 18), 3, 3);
    p.fillPath(lock, Ink);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 220, 220));
    p.drawEllipse(QPointF(24, 30), 2.5, 2.5);
    p.fillRect(QRectF(23, 30, 2, 6), QColor(220, 220, 220));
}

void drawPoof(QPainter& p)
{
    // Five frames of 64 points: a puff that grows and fades.
    const QPointF puffs[] = {{0, 0}, {-9, 4}, {9, 4}, {-5, -7}, {6, -6}};
    for (int frame = 0; frame < 5; ++frame) {
        const double grow = 1 + frame * 0.22;
        const int alpha = 230 - frame * 42;
        const QPointF centre(32, 32 + frame * 64);
        // One outline around all the puffs, so the cloud reads as one shape.
        QPainterPath cloud;
        for (const QPointF& offset : puffs) {
            QPainterPath puff;
            puff.addEllipse(centre + offset * grow, 9 * grow, 9 * grow);
            cloud = cloud.united(puff);
        }
        p.setPen(QPen(QColor(150, 150, 150, alpha), 1.5));
        p.setBrush(QColor(245, 245, 245, alpha));
        p.drawPath(cloud);
    }
}

struct Drawing {
    const char* name;
    NS::Size size;
    std::function<void(QPainter&)> draw;
};

QHash<QString, NS::Ref<NS::Image>>& registry()
{
    static QHash<QString, NS::Ref<NS::Image>> images;
    return images;
}

const std::vector<Drawing>& drawings()
{
    static const std::vector<Drawing> list{
        {"Pencil", {14, 14}, drawPencil},
        {"YQVSegmentedMenuIndicatorCellArrow", {7, 4}, [](QPainter& p) { drawMenuArrow(p, Ink); }},
        {"YQVSegmentedMenuIndicatorCellArrowH", {7, 4}, [](QPainter& p) { drawMenuArrow(p, Qt::white); }},
        {"Ethernet", {48, 48}, drawEthernet},
        {"Wi-Fi", {48, 48}, drawWiFi},
        {"Bluetooth", {48, 48}, drawBluetooth},
        {"iPhone", {48, 48}, drawPhone},
        {"FireWire", {48, 48}, drawFireWire},
        {"VPN", {48, 48}, drawVPN},
        {"poof", {64, 320}, drawPoof},
    };
    return list;
}

const char* const StatusItemNames[] = {"Caution", "BlockedConnection", "TrafficLightsOff", "TrafficLightsOffH",
                                       "AllowAction", "DenyAction"};

void registerImage(const QString& name, const NS::Ref<NS::Image>& image)
{
    if (!image || NS::Image::imageNamedIfPresent(name))
        return;
    if (image->setName(name))
        registry().insert(name, image);
}

} // namespace

QStringList FWAArtworkNames()
{
    QStringList names;
    for (const Drawing& d : drawings())
        names.append(QString::fromLatin1(d.name));
    for (const char* name : StatusItemNames)
        names.append(QString::fromLatin1(name));
    return names;
}

void FWARegisterArtwork()
{
    for (const Drawing& d : drawings()) {
        const QString name = QString::fromLatin1(d.name);
        if (registry().contains(name) || NS::Image::imageNamedIfPresent(name))
            continue;
        const NS::Size size = d.size;
        const auto draw = d.draw;
        registerImage(name, NS::Image::imageWithSize(size, false, [size, draw](const NS::Rect& r) {
                          return drawInImageSpace(r, size, draw);
                      }));
    }
    // The status item's images are drawn where the status item needs them; the registry makes them findable
    // by name as well.
    for (const char* raw : StatusItemNames) {
        const QString name = QString::fromLatin1(raw);
        if (!registry().contains(name))
            registerImage(name, FWAStatusItemImageNamed(name));
    }
}
