#include "FWMTitlebarLayout.h"

#include <QFileInfo>

namespace FWMTitlebarLayout {

Frames frames(double w, double h, bool floatingButtonVisible)
{
    Frames f;
    f.pinButton = QRectF(w - 23, 2, 19, 15);
    f.snapshotIndicator = QRectF(w - 77, h - 17, 67, 17);
    f.closeButton = QRectF(3, 4, 13, 13);
    f.menuButton = QRectF(19, 4, 13, 13);
    const double inset = floatingButtonVisible ? 37 : 77;
    f.titleHeader = QRectF(inset, 2, w - 2 * inset, 16);
    return f;
}

ButtonImages pinButtonImages(bool key, bool floating)
{
    const QString suffix = key ? QString() : QStringLiteral("NonKey");
    const QString active = QStringLiteral("HUDWindowTopWindowActive") + suffix;
    const QString inactive = QStringLiteral("HUDWindowTopWindowInactive") + suffix;
    return floating ? ButtonImages{active, inactive} : ButtonImages{inactive, active};
}

ToolBarImages toolBarImages(bool key, bool graphShown)
{
    const QString state = key ? QStringLiteral("Normal") : QStringLiteral("NonKey");
    return {QStringLiteral("infoButton") + state, QStringLiteral("settingsButton") + state,
            (graphShown ? QStringLiteral("graphHideButton") : QStringLiteral("graphShowButton")) + state};
}

bool isUsingShortTitle(bool hasShortTitle, double titleWidth, double headerWidth)
{
    return hasShortTitle && titleWidth > headerWidth - 24;
}

TitleRects titleRects(const QRectF& bounds, double c)
{
    const double x = bounds.x(), y = bounds.y(), w = bounds.width(), h = bounds.height();
    if (c / 2 > w / 2 - 20)
        return {QRectF(x, y + 2, 16, 16), QRectF(x + 20, y, w - 20, h)};
    const double titleX = x + (w - c) / 2;
    return {QRectF(titleX - 20, y + 2, 16, 16), QRectF(titleX, y, c, h)};
}

QList<PathEntry> pathEntries(const QString& filePath)
{
    QList<PathEntry> entries;
    const QStringList components = filePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = QStringLiteral("/");
    entries.append({path, QStringLiteral("/")});
    for (const QString& component : components) {
        path += (path == QLatin1String("/") ? QString() : QStringLiteral("/")) + component;
        entries.append({path, component});
    }
    return entries;
}

} // namespace FWMTitlebarLayout
