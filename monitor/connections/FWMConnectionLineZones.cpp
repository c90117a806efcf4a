#include "FWMConnectionLineZones.h"

#include <algorithm>
#include <cmath>

namespace {

bool contains(const NS::Rect& r, const NS::Point& p)
{
    return r.width() > 0 && r.height() > 0 && p.x >= r.x() && p.x < r.x() + r.width() && p.y >= r.y() &&
           p.y < r.y() + r.height();
}

NS::Rect unionOf(const NS::Rect& a, const NS::Rect& b)
{
    const bool aEmpty = a.width() <= 0 || a.height() <= 0, bEmpty = b.width() <= 0 || b.height() <= 0;
    if (aEmpty)
        return bEmpty ? NS::Rect{} : b;
    if (bEmpty)
        return a;
    const double x0 = std::min(a.x(), b.x()), y0 = std::min(a.y(), b.y());
    const double x1 = std::max(a.x() + a.width(), b.x() + b.width());
    const double y1 = std::max(a.y() + a.height(), b.y() + b.height());
    return NS::makeRect(x0, y0, x1 - x0, y1 - y0);
}

} // namespace

FWMConnectionLineZones FWMConnectionLineZones::tile(const Content& c,
                                                    const std::function<NS::Size(const QString&, double)>& measure,
                                                    const std::function<QString(const QString&)>& localized)
{
    FWMConnectionLineZones z;
    const double W = c.width, H = c.height;
    double A;
    if (c.displayMode == 1) {
        const double T = W <= 300 ? 45 : std::round(45 * W / 300);
        z.totalAmountsRect = NS::makeRect(W - T - 5, 0, T, H);
        A = W - T - 10;
    } else {
        A = c.isSnapshot ? W - 8 : W - 27;
    }
    if (c.showUserIcon) {
        z.userIconRect = NS::makeRect(A - 13, 3, 13, 14);
        A -= 15;
    }
    auto ceilSize = [&](const QString& text, double points) {
        const NS::Size s = measure(text, points);
        return NS::makeSize(std::ceil(s.width), std::ceil(s.height));
    };

    if (c.groupIndex == 0) {
        z.appIconRect = NS::makeRect(3, 0, 20, H);
        const double arrow = c.incoming ? 25 : 0;
        const double prefix = c.summaryItemsCount > 0 ? 13 : 0;
        NS::Size app = ceilSize(c.appName, 12);
        NS::Size peer = ceilSize(c.peerName, 10);
        NS::Size summary;
        if (c.peerName.isEmpty()) {
            z.summaryText = QStringLiteral("%1 %2").arg(c.summaryItemsCount).arg(localized(QStringLiteral("Servers")));
        } else if (c.summaryItemsCount > 0) {
            z.summaryText = QStringLiteral("%1 %2").arg(c.summaryItemsCount).arg(localized(QStringLiteral("more")));
            summary = ceilSize(z.summaryText, 10);
            if (26 + app.width + arrow + prefix + peer.width + summary.width + 5 > A)
                z.summaryText = QString::number(c.summaryItemsCount); // too narrow for the word
        }
        if (!z.summaryText.isEmpty())
            summary = ceilSize(z.summaryText, 10);
        const double room = A - 26 - arrow - prefix - summary.width - 5;
        if (app.width + peer.width > room) {
            if (app.width < peer.width / 2 && app.width < room / 3) {
                peer.width = room - app.width;
            } else {
                const double f = room / (app.width + peer.width);
                peer.width = std::round(peer.width * f);
                app.width = room - peer.width;
            }
        }
        const double textHeight = std::max(peer.height, summary.height);
        z.summaryRect = NS::makeRect(A - summary.width, 3, summary.width, textHeight);
        z.summaryPrefixRect = NS::makeRect(z.summaryRect.x() - prefix, 3, prefix, textHeight);
        z.peerRect = NS::makeRect(z.summaryPrefixRect.x() - peer.width, 3, peer.width, peer.height);
        if (arrow > 0)
            z.directionIndicatorRect = NS::makeRect(z.peerRect.x() - arrow, 1, arrow, H - 2);
        z.appNameRect = NS::makeRect(26, 2.5, app.width, app.height);
        z.trafficDumpRect = NS::makeRect(13, 0, 10, 11);
    } else {
        z.appNameRect = NS::makeRect(3, 2.5, 20, 0);
        const double start = c.incoming ? 53 : 28;
        const bool showsPeer = c.summaryItemsCount < 1;
        const QString text = showsPeer ? c.peerName
                                       : QStringLiteral("%1 %2").arg(c.summaryItemsCount).arg(localized(QStringLiteral("more…")));
        const NS::Size size = ceilSize(text, 10);
        const double x = std::max(start, A - size.width);
        const NS::Rect r = NS::makeRect(x, 3, A - x, size.height);
        if (showsPeer) {
            z.peerRect = r;
        } else {
            z.summaryRect = r;
            z.summaryText = text;
        }
        if (c.incoming)
            z.directionIndicatorRect = NS::makeRect(x - 25, 1, 25, H - 2);
    }
    z.summaryBoundsRect = unionOf(z.summaryPrefixRect, z.summaryRect);
    return z;
}

int FWMConnectionLineZones::zoneForRelativePoint(const NS::Point& p) const
{
    if (contains(summaryBoundsRect, p))
        return 2;
    if (contains(peerRect, p))
        return 1;
    return 0;
}
