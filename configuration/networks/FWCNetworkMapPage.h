#pragma once
// The page of the interactive network map: all located network triggers as star markers on a map of the
// service's script library (FWCMapService.h), fitted to their extent. The page is plain text built here and
// handed to the web view with the app's web address as base.
//
// Network names come from outside (anyone can name a Wi-Fi network), so every text put into the page is
// escaped for where it lands: a marker's title and description are HTML (the library shows them as markup),
// written as JavaScript strings in single quotes inside the page's script element. They are escaped as HTML
// text first, then for the string: backslashes, apostrophes, quotes, line ends and other control characters
// become escapes, and so does every "<", so that no text can close or otherwise end the script element.

#include "FWCNetworkTrigger.h"

#include <QList>
#include <QString>

struct FWCNetworkMapPage {
    // The marker's label as HTML: the custom name when not empty; else, with a Wi-Fi name,
    // "<interface>:&nbsp;<SSID>"; else the interface name. The names are escaped as HTML text.
    static QString markerLabelHTML(const FWCNetworkTrigger& trigger);
    // Text escaped as HTML text (&, <, >, " and ').
    static QString escapedHTML(const QString& text);
    // The contents of a JavaScript string in single quotes that reads back as `text` and holds no "<".
    static QString escapedJavaScriptString(const QString& text);

    // The whole page. Triggers without a location (or with coordinates that are no numbers) are skipped;
    // without any, the extent is -999 on every side. With controls the markers are medium and zoom buttons
    // are shown; in high resolution the high-resolution map and 128-point tiles are used.
    static QString htmlString(const QList<NS::Ref<FWCNetworkTrigger>>& triggers, bool controlsEnabled,
                              bool highResolution);
};
