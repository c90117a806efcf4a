#include "FWMConnectionsWindowGeometry.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace FWMConnectionsWindowGeometry {

int lineCountFromParameter(const QVariant& stored, int minimumLineCount)
{
    bool ok = false;
    const qlonglong value = stored.isValid() ? stored.toLongLong(&ok) : 0;
    const qlonglong wanted = ok ? value : 10;
    return int(std::max<qlonglong>(std::min<qlonglong>(wanted, 200), minimumLineCount));
}

double listWidthFromParameter(const QVariant& stored, double presentWidth)
{
    bool ok = false;
    const double value = stored.isValid() ? stored.toDouble(&ok) : 0;
    if (!ok)
        return presentWidth;
    return (value < 50 || value > 3000 || !std::isfinite(value)) ? 300 : value;
}

int linesToShow(int minimumLineCount, int maxLineCount, int presentLineCount)
{
    return std::max(minimumLineCount, std::min(maxLineCount, presentLineCount));
}

double tilingHeightIncrease(double containerOriginYInWindow, double bottomFrameInset)
{
    // The content rectangle whose bottom lies 10 points below the container, as a frame rectangle.
    const double frameY = containerOriginYInWindow - 10 - bottomFrameInset;
    return -frameY;
}

QRectF tiledWindowFrame(const QRectF& frame, double increase, bool resizeTopOfWindow)
{
    QRectF result = frame;
    result.setHeight(frame.height() + increase);
    if (!resizeTopOfWindow)
        result.moveTo(frame.x(), frame.y() - increase);
    return result;
}

double LiveResize::listHeightForProposedHeight(double proposedHeight) const
{
    const double lh = lineHeight;
    if (lh <= 0)
        return listHeightAtStart;
    const double need = std::max(minimumLineCount, listLineCount) * lh;
    const double delta = proposedHeight - windowHeightAtStart;
    const double start = listHeightAtStart;
    if (std::abs(delta / lh) < 0.2 || (delta > 0 && start > need))
        return start;
    const double t = std::max(minimumLineCount * lh, start + delta);
    if (t > need)
        return std::round(std::sqrt((t - need) * 0.5 + 1) * 4 + need - 4);
    return t;
}

int LiveResize::maxLineCountForListHeight(double listHeight) const
{
    return lineHeight > 0 ? int(std::lround(listHeight / lineHeight)) : minimumLineCount;
}

double LiveResize::finalListHeight(double listHeight) const
{
    return lineHeight * std::max(minimumLineCount, std::min(listLineCount, maxLineCountForListHeight(listHeight)));
}

QRectF searchFieldFrame(double windowWidth, const QRectF& present)
{
    const double b = windowWidth - 116;
    double width = b < 187 ? b - 7 : 180;
    width = std::max(106.0, std::ceil(width));
    const double x = std::floor(windowWidth - width) - 16;
    return QRectF(x, present.y(), width, present.height());
}

std::optional<QPointF> relativeTopLeft(const QRectF& windowFrame, const QRectF& screenFrame)
{
    if (screenFrame.width() <= 0 || screenFrame.height() <= 0)
        return std::nullopt;
    return QPointF((windowFrame.x() - screenFrame.x()) / screenFrame.width(),
                   (topOf(windowFrame) - screenFrame.y()) / screenFrame.height());
}

QPointF topLeftOnScreen(const std::optional<QPointF>& savedRelative, const QRectF& screenFrame, const QSizeF& windowSize)
{
    const double X = screenFrame.x(), Y = screenFrame.y(), W = screenFrame.width(), H = screenFrame.height();
    if (savedRelative && !savedRelative->isNull()) {
        const QPointF topLeft(savedRelative->x() * W + X, savedRelative->y() * H + Y);
        const QRectF placed(topLeft.x(), topLeft.y() - windowSize.height(), windowSize.width(), windowSize.height());
        const QRectF overlap = placed.intersected(screenFrame);
        if (overlap.width() > 20 && overlap.height() > 20)
            return topLeft;
    }
    return QPointF(0.95 * W + X - windowSize.width(), 0.95 * H + Y);
}

QString displayKey(uint32_t displayID) { return QString::number(displayID); }

QString stringFromPoint(const QPointF& point)
{
    return QStringLiteral("{%1, %2}").arg(QString::number(point.x(), 'g', 17), QString::number(point.y(), 'g', 17));
}

std::optional<QPointF> pointFromString(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(R"(^\s*\{\s*([^,{}\s]+)\s*,\s*([^,{}\s]+)\s*\}\s*$)"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool okX = false, okY = false;
    const double x = match.captured(1).toDouble(&okX), y = match.captured(2).toDouble(&okY);
    if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    return QPointF(x, y);
}

QVariantMap positionsWith(const QVariantMap& positions, uint32_t displayID, const QPointF& relative)
{
    QVariantMap copy = positions;
    copy.insert(displayKey(displayID), stringFromPoint(relative));
    return copy;
}

QPointF inspectorTopLeft(const std::optional<QPointF>& saved, const QSizeF& inspectorSize,
                         const QRectF& connectionsWindowFrame, const QRectF& screenFrame,
                         const QList<QRectF>& allScreenFrames)
{
    if (saved) {
        const QRectF placed(saved->x(), saved->y() - inspectorSize.height(), inspectorSize.width(), inspectorSize.height());
        // Screens do not overlap: the frame lies on them when their pieces of it make up all of it.
        double covered = 0;
        for (const QRectF& screen : allScreenFrames) {
            const QRectF piece = placed.intersected(screen);
            covered += piece.width() * piece.height();
        }
        if (covered >= placed.width() * placed.height() - 1e-6)
            return *saved;
    }
    const double top = topOf(connectionsWindowFrame) - 3;
    double x = connectionsWindowFrame.x() - inspectorSize.width() - 10;
    if (x < screenFrame.x())
        x = connectionsWindowFrame.x() + connectionsWindowFrame.width() + 10;
    return QPointF(x, top);
}

} // namespace FWMConnectionsWindowGeometry
