#pragma once
// The connections window's own title bar, as numbers and names: where its buttons and the document title
// header sit for a width, which pin-button and tool-bar images show for the key and floating states, when
// the short title is used, where title and proxy icon are drawn, and the folders of the document's path.
// The title bar view draws from these.

#include <QRectF>
#include <QString>
#include <QStringList>

namespace FWMTitlebarLayout {

inline constexpr double Height = 20;

struct Frames {
    QRectF pinButton, snapshotIndicator, closeButton, menuButton, titleHeader;
};
// The subviews of a title bar w wide and h high; the header spans x 37 to w - 37 while the pin button shows
// (live window) and 77 to w - 77 otherwise (snapshot window, with the document icon). The menu button sits
// beside the close button.
Frames frames(double w, double h, bool floatingButtonVisible);

struct ButtonImages {
    QString normal, pressed;
};
// A floating window shows the active image with the inactive one pressed, a non-floating one the reverse; a
// window that is not key uses the "NonKey" set.
ButtonImages pinButtonImages(bool key, bool floating);

struct ToolBarImages {
    QString info, settings, graph;
};
ToolBarImages toolBarImages(bool key, bool graphShown);

// The short title is used when there is one and the full title is wider than the header less 24 points.
bool isUsingShortTitle(bool hasShortTitle, double titleWidth, double headerWidth);

struct TitleRects {
    QRectF icon, title;
};
// Where the icon and the title in use (c wide) go in the header's bounds: centred, the icon 20 points to
// the left of the title, unless half the title is wider than half the bounds less 20, when the icon sits at
// the left edge and the title starts beside it.
TitleRects titleRects(const QRectF& bounds, double c);

struct PathEntry {
    QString path, displayName;
};
// Every folder from "/" down to the file, in that order.
QList<PathEntry> pathEntries(const QString& filePath);

} // namespace FWMTitlebarLayout
