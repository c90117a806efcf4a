#include "FWMTrafficDiagram.h"

#include "FWTrafficMeter.h"

#include <algorithm>
#include <cmath>

FWMTrafficPoints FWMTrafficPoints::fromBuffer(const std::optional<QByteArray>& buffer)
{
    FWMTrafficPoints p;
    if (!buffer)
        return p;
    p.present = true;
    p.count = size_t(buffer->size()) / sizeof(FWMTrafficPoint);
    p.points = p.count ? reinterpret_cast<const FWMTrafficPoint*>(buffer->constData()) : nullptr;
    return p;
}

size_t FWMTrafficPoints::firstIndexAtOrAfter(double age) const
{
    // Buffers run by increasing age, normally one point a second from age 0: look there first.
    if (count && age >= 0 && age < double(count)) {
        size_t guess = size_t(age);
        if (points[guess].age >= age && (guess == 0 || points[guess - 1].age < age))
            return guess;
    }
    const FWMTrafficPoint* end = points + count;
    return size_t(std::lower_bound(points, end, age, [](const FWMTrafficPoint& p, double a) { return p.age < a; }) -
                  points);
}

namespace FWMTrafficDiagram {

NS::Rect diagramBoundsForViewBounds(const NS::Rect& B, double h)
{
    return NS::makeRect(B.x() + 1, B.y() + h + 2, B.width() - 2, B.height() - (h + 3));
}

double scaledValue(double value, bool logarithmic)
{
    return logarithmic ? std::log(std::max(value, 0.0) + 40) - kLogOffset : value;
}

double Mapping::xForAge(double age) const
{
    const FWMProperAgeRange& R = scaling.properAgeRange;
    return D.x() + D.width() - 1 - (age - R.location) * D.width() / R.length;
}

double Mapping::ageForMouseX(double mx) const
{
    const FWMProperAgeRange& R = scaling.properAgeRange;
    return std::round(std::max(0.0, D.x() + D.width() - 1 - std::max(mx, 0.0)) / (D.width() / R.length)) +
           R.location;
}

double Mapping::yForValue(double value, int direction) const
{
    double p = std::ceil(scaledValue(value, logarithmic) * scaling.pixelsPerByte);
    if (p > 0)
        p = std::max(p, 3.0); // any traffic at all stays visible
    const double y = D.y() + scaling.zeroLineOffset + (2 * direction - 1) * p;
    return std::clamp(y, D.y() + 0.5, std::max(D.y() + 0.5, D.y() + D.height() - 0.5));
}

void autoscale(FWMTrafficViewScaling& S, const NS::Rect& D, const std::array<FWMTrafficPoints, 2>& data,
               bool logarithmic)
{
    S.zeroLineOffset = std::floor(D.height() * 0.5) + 0.5;
    S.pixelsPerByte = 0;
    if (!data[0].present || !data[1].present)
        return;
    const double from = S.properAgeRange.location;
    const double to = from + S.properAgeRange.length;
    double m[2] = {0, 0};
    for (int d = 0; d < 2; ++d) {
        const FWMTrafficPoints& pts = data[d];
        for (size_t i = pts.firstIndexAtOrAfter(from); i < pts.count && pts.points[i].age < to; ++i)
            m[d] = std::max(m[d], pts.points[i].value);
        if (logarithmic)
            m[d] = scaledValue(m[d], true);
    }
    if (m[0] + m[1] <= 0.001)
        return;
    if (logarithmic) {
        // 100,000,000 bytes a second fill half the height, whatever the data.
        S.pixelsPerByte = (D.height() * 0.5) / (std::log(100000040.0) - kLogOffset);
        return;
    }
    // The smaller direction gets at least a fifth of the larger one's room.
    if (m[0] < m[1] / 5)
        m[0] = m[1] / 5;
    else if (m[1] < m[0] / 5)
        m[1] = m[0] / 5;
    const double H = D.height() - 6;
    S.zeroLineOffset = std::floor(m[0] * H / (m[0] + m[1])) + 3.5;
    S.pixelsPerByte = H / (m[0] + m[1]);
}

Band backgroundBand(const Mapping& m, int direction, const FWMProperAgeRange& focus)
{
    const NS::Rect& D = m.D;
    const double Z = m.scaling.zeroLineOffset;
    const double y = direction == 0 ? D.y() : D.y() + Z;
    const double h = direction == 0 ? Z : D.height() - Z;
    const double xNow = std::round(m.xForAge(0));
    const double xOld = std::round(m.xForAge(kMaxAge));
    double x = D.x();
    double w = D.width();
    if (xOld > x) {
        w = std::max(0.0, w - (xOld - x));
        x = xOld;
    }
    if (x + w > xNow)
        w = std::max(0.0, xNow - x);
    w += 1;
    Band band{NS::makeRect(x, y, w, h), std::nullopt};
    if (focus.length > 0) {
        auto [left, right] = focusExtent(m, focus);
        band.inside = NS::makeRect(left, y, right - left, h);
    }
    return band;
}

double tickStep(double width, double length)
{
    const double s = width / length;
    const double q = 30 / s; // ticks at least 30 points apart
    const double u = std::pow(60.0, std::floor(std::log(q) / std::log(60.0) + 1e-9));
    const double r = q / u;
    double multiplier = r;
    for (double c : {1.0, 2.0, 5.0, 10.0, 15.0, 20.0, 30.0, 60.0}) {
        if (c >= r) {
            multiplier = c;
            break;
        }
    }
    // A step below one second would never advance on the age axis of whole seconds.
    return std::max(1.0, std::round(u * multiplier));
}

QString tickLabelText(double age)
{
    return FWFormatDuration({}, FWDurationZeroAsPlainZero | FWDurationBlankBetweenParts | FWDurationTwoDigitParts,
                            age);
}

TimeTicks timeTicks(const Mapping& m, const std::function<NS::Size(const QString&)>& measure)
{
    TimeTicks out;
    const NS::Rect& D = m.D;
    const FWMProperAgeRange& R = m.scaling.properAgeRange;
    if (!(R.length > 0) || !(D.width() > 0))
        return out;
    const double s = D.width() / R.length;
    out.step = tickStep(D.width(), R.length);
    double A = std::ceil(R.location / out.step) * out.step;
    if (A > kMaxAge || A >= R.location + R.length)
        return out;
    double x = std::round(D.x() + D.width() - (A - R.location) * s);
    std::optional<Tick> oldestCandidate;
    bool labelledYoungest = false;
    const double labelY = std::round(D.y() + 4);
    for (; A <= kMaxAge && A < R.location + R.length; A += out.step, x -= out.step * s) {
        Tick tick{A, std::ceil(x) - 0.5};
        out.ticks.push_back(tick);
        const long rounded = std::lround(A);
        if (!(rounded < 60 || rounded % 60 == 0))
            continue;
        if (!labelledYoungest) {
            labelledYoungest = true;
            TickLabel label{A, tickLabelText(A), {}, {}};
            label.size = measure(label.text);
            label.origin = NS::makePoint(std::max(0.0, std::round(tick.lineX - std::ceil(label.size.width) - 4)), labelY);
            out.labels.push_back(label);
        } else {
            oldestCandidate = tick;
        }
    }
    if (oldestCandidate) {
        TickLabel label{oldestCandidate->age, tickLabelText(oldestCandidate->age), {}, {}};
        label.size = measure(label.text);
        label.origin = NS::makePoint(std::max(0.0, std::round(oldestCandidate->lineX + 4)), labelY);
        out.labels.push_back(label);
    }
    return out;
}

std::vector<NS::Point> curveOutline(const Mapping& m, int direction, const FWMTrafficPoints& pts)
{
    std::vector<NS::Point> path;
    if (!pts.count)
        return path;
    const NS::Rect& D = m.D;
    const FWMProperAgeRange& R = m.scaling.properAgeRange;
    const double Y0 = D.y() + m.scaling.zeroLineOffset;
    const double end = R.location + R.length;
    path.reserve(2 * pts.count + 3);
    path.push_back({D.x() + D.width(), Y0});
    double yPrev = Y0;
    const double nudge = (1 - 2 * direction) * 0.55;
    for (size_t i = pts.firstIndexAtOrAfter(R.location); i < pts.count && pts.points[i].age < end; ++i) {
        const double y = m.yForValue(pts.points[i].value, direction);
        if (y == yPrev)
            continue;
        // The step's edge sits half a second older than the point, nudged about half a point to the
        // outside of the higher step so that its antialiased edge does not thin it.
        const double x = m.xForAge(pts.points[i].age - 0.5) + (y > yPrev ? -nudge : nudge);
        path.push_back({x, yPrev});
        path.push_back({x, y});
        yPrev = y;
    }
    const double xEnd = std::max(D.x(), std::round(m.xForAge(kMaxAge)));
    path.push_back({xEnd, yPrev});
    path.push_back({xEnd, Y0});
    return path;
}

QImage skylineCoverage(const std::vector<NS::Point>& outline, double zeroY, const GridMapping& grid, int width,
                       int height)
{
    QImage mask;
    std::vector<float> scratch;
    skylineCoverage(outline, zeroY, grid, width, height, mask, scratch);
    return mask;
}

void skylineCoverage(const std::vector<NS::Point>& outline, double zeroY, const GridMapping& g, int width,
                     int height, QImage& mask, std::vector<float>& diff)
{
    const QSize size(std::max(width, 1), std::max(height, 1));
    if (mask.size() != size || mask.format() != QImage::Format_Alpha8)
        mask = QImage(size, QImage::Format_Alpha8);
    mask.fill(0);
    if (width <= 0 || height <= 0 || !(g.scaleX > 0))
        return;
    // Per column a difference array over the rows: coverage of row r is the sum of entries 0..r.
    const int rows = height + 2;
    diff.assign(size_t(width) * size_t(rows), 0.0f);
    auto addSpan = [&](int column, double weight, double a, double b) {
        // Rows [a, b) covered by `weight` of the column's width, clipped to the grid.
        a = std::clamp(a, 0.0, double(height));
        b = std::clamp(b, 0.0, double(height));
        if (b <= a)
            return;
        float* d = diff.data() + size_t(column) * size_t(rows);
        const int ia = int(a), ib = int(b);
        d[ia] += float(weight * (ia + 1 - a));
        d[ia + 1] += float(weight * (a - ia));
        d[ib] += float(weight * (b - ib) - weight);
        d[ib + 1] -= float(weight * (b - ib));
    };
    const double zeroRow = zeroY * g.scaleY + g.dy;
    for (size_t i = 0; i + 1 < outline.size(); ++i) {
        if (outline[i].y != outline[i + 1].y || outline[i].x == outline[i + 1].x)
            continue;
        double x0 = std::min(outline[i].x, outline[i + 1].x) * g.scaleX + g.dx;
        double x1 = std::max(outline[i].x, outline[i + 1].x) * g.scaleX + g.dx;
        x0 = std::clamp(x0, 0.0, double(width));
        x1 = std::clamp(x1, 0.0, double(width));
        if (x1 <= x0)
            continue;
        const double levelRow = outline[i].y * g.scaleY + g.dy;
        const double a = std::min(zeroRow, levelRow), b = std::max(zeroRow, levelRow);
        // The outline runs from right to left; where close steps fold it back, the run that goes the other
        // way takes its area off again, as the winding of the filled path does.
        const double sign = outline[i].x > outline[i + 1].x ? 1 : -1;
        for (int c = int(x0); c < width && c < x1; ++c) {
            const double w = std::min(x1, double(c + 1)) - std::max(x0, double(c));
            if (w > 0)
                addSpan(c, sign * w, a, b);
        }
    }
    for (int c = 0; c < width; ++c) {
        const float* d = diff.data() + size_t(c) * size_t(rows);
        float sum = 0;
        for (int r = 0; r < height; ++r) {
            sum += d[r];
            mask.scanLine(r)[c] = uchar(std::clamp(int(std::lround(sum * 255)), 0, 255));
        }
    }
}

void fadeOutEdges(QImage& image, double width)
{
    if (image.format() != QImage::Format_ARGB32_Premultiplied || !(width > 0))
        return;
    const int w = image.width();
    for (int c = 0; c < w; ++c) {
        const double fromEdge = std::min(c, w - 1 - c) + 0.5;
        if (fromEdge >= width)
            continue;
        const uint factor = uint(std::lround(256 * fromEdge / width));
        for (int r = 0; r < image.height(); ++r) {
            QRgb& px = reinterpret_cast<QRgb*>(image.scanLine(r))[c];
            // Premultiplied: every component scales alike.
            const QRgb v = px;
            px = qRgba(int(qRed(v) * factor >> 8), int(qGreen(v) * factor >> 8), int(qBlue(v) * factor >> 8),
                       int(qAlpha(v) * factor >> 8));
        }
    }
}

std::optional<std::pair<double, double>> zeroLine(const Mapping& m)
{
    const NS::Rect& D = m.D;
    const double from = std::max(D.x(), std::round(m.xForAge(kMaxAge)));
    const double to = std::min(D.x() + D.width(), std::floor(m.xForAge(0)) + 1);
    if (from > to)
        return std::nullopt;
    return std::make_pair(from, to);
}

std::pair<double, double> focusExtent(const Mapping& m, const FWMProperAgeRange& focus)
{
    return {m.xForAge(focus.location + focus.length), m.xForAge(focus.location)};
}

} // namespace FWMTrafficDiagram
