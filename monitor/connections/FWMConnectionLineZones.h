#pragma once
// The zones of one 20-point line of the connection list: where the application icon and name, the
// direction arrow, the peer name, the summary ("3 more", "12 Servers") with its disclosure triangle, the
// total bars, the user icon and the capture icon go, from the line's width and content. Clicks are told
// apart by these zones, and the line draws into them.

#include "appkit/Geometry.h"

#include <QString>
#include <functional>

struct FWMConnectionLineZones {
    NS::Rect appIconRect, appNameRect, directionIndicatorRect, peerRect, summaryPrefixRect, summaryRect,
        summaryBoundsRect, totalAmountsRect, userIconRect, trafficDumpRect;
    QString summaryText; // the summary laid out ("" when none)

    struct Content {
        double width = 0, height = 20;
        int displayMode = 0;     // 0 rate meters, 1 total bars
        bool isSnapshot = false; // no live meters
        bool showUserIcon = false;
        int groupIndex = 0;      // 0: the head line of its group
        bool incoming = false;   // direction arrow shown
        int summaryItemsCount = 0;
        QString appName, peerName;
    };
    // `measure` gives a text's size at a font size (12 for the application name, 10 for the rest);
    // `localized` the texts of "Servers", "more" and "more…".
    static FWMConnectionLineZones tile(const Content& content,
                                       const std::function<NS::Size(const QString&, double)>& measure,
                                       const std::function<QString(const QString&)>& localized);

    // 2 in the summary, else 1 in the peer, else 0.
    int zoneForRelativePoint(const NS::Point& point) const;
};
