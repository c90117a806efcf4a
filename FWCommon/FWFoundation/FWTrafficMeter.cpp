#include "FWTrafficMeter.h"

#include "appkit/Image.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

struct RGBA {
    double r, g, b, a;
};

QColor toColor(const RGBA& c) { return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a)); }

RGBA litColor(bool monochrome, bool highlighted, bool dark, int direction)
{
    if (highlighted)
        return {1, 1, 1, 1};
    if (monochrome)
        return dark ? RGBA{1, 1, 1, 1} : RGBA{0, 0, 0, 1};
    return direction == FWTrafficMeterIncoming ? RGBA{0, 0.65, 0, 1} : RGBA{1, 0.2, 0.2, 1};
}

RGBA offColor(bool highlighted, bool dark)
{
    if (highlighted)
        return {1, 1, 1, 0.4};
    return dark ? RGBA{1, 1, 1, 0.2} : RGBA{0, 0, 0, 0.14};
}

double barWidthForScale(double scale) { return scale > 1 ? 6.5 : 7.0; }

std::array<NS::Ref<NS::Image>, FWTrafficMeterImageSlotCount>& imageSlots()
{
    static std::array<NS::Ref<NS::Image>, FWTrafficMeterImageSlotCount> images;
    return images;
}

const QStringList& prefixes()
{
    static const QStringList list{QString(),        QStringLiteral("k"), QStringLiteral("M"),
                                  QStringLiteral("G"), QStringLiteral("T"), QStringLiteral("P"),
                                  QStringLiteral("E"), QStringLiteral("Z"), QStringLiteral("Y")};
    return list;
}

} // namespace

int FWTrafficMeterBarCount(double level)
{
    if (!(level > 0)) // also NaN
        return 0;
    const double bars = std::ceil(5.0 * std::sqrt(level));
    return bars >= 5 ? 5 : int(bars);
}

void FWDrawTrafficMeter(QPainter* context, bool monochrome, bool highlighted, bool dark, int direction, double scale,
                        double x, double y, double level)
{
    if (!context)
        return;
    const int n = FWTrafficMeterBarCount(level);
    const double w = barWidthForScale(scale);
    const double a = scale > 1 ? 3.5 : 4.0;
    const double y0 = y + (scale > 1 ? 0.5 : 0.0);
    const bool incoming = direction == FWTrafficMeterIncoming;

    context->save();
    context->setRenderHint(QPainter::Antialiasing, true);
    context->setPen(Qt::NoPen);
    const QColor lit = toColor(litColor(monochrome, highlighted, dark, direction));
    const QColor off = toColor(offColor(highlighted, dark));
    for (int i = 0; i < 5; ++i) {
        const bool isLit = n == 0 || (incoming ? i >= 5 - n : i < n);
        if (!isLit)
            continue;
        QPainterPath path;
        if (incoming && i == 0) {
            path.moveTo(x - 0.5, y0 + a);
            path.lineTo(x + w / 2, y0);
            path.lineTo(x + w + 0.5, y0 + a);
            path.closeSubpath();
        } else if (!incoming && i == 4) {
            path.moveTo(x - 0.5, y + 14);
            path.lineTo(x + w / 2, y + 14 + a);
            path.lineTo(x + w + 0.5, y + 14);
            path.closeSubpath();
        } else {
            path.addRect(QRectF(x, y + 2 + 3 * i, w, 2));
        }
        context->fillPath(path, n == 0 ? off : lit);
    }
    context->restore();
}

QImage FWTrafficMeterCGImage(bool monochrome, bool highlighted, bool dark, int direction, double scale, double level)
{
    if (!(scale > 0) || scale > 16)
        scale = 1;
    const double w = barWidthForScale(scale);
    QImage image(int(std::ceil(w * scale)), int(std::ceil(18 * scale)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Points with y upwards, as the meter is described.
    painter.setWorldTransform(QTransform(scale, 0, 0, -scale, 0, image.height()));
    FWDrawTrafficMeter(&painter, monochrome, highlighted, dark, direction, scale, 0, 0, level);
    painter.end();
    return image;
}

NS::Image* FWTrafficMeterImage(bool retina, bool monochrome, bool highlighted, bool dark, int direction, double level)
{
    const int n = FWTrafficMeterBarCount(level);
    const int dir = direction == FWTrafficMeterOutgoing ? 1 : 0;
    const int slot = (((((dark ? 1 : 0) * 2 + (retina ? 1 : 0)) * 2 + (monochrome ? 1 : 0)) * 2 + (highlighted ? 1 : 0)) * 2 + dir) * 6 + n;
    NS::Ref<NS::Image>& image = imageSlots()[size_t(slot)];
    if (!image) {
        const double w = retina ? 6.5 : 7.0;
        image = NS::make<NS::Image>(NS::makeSize(w, 18));
        image->addRepresentation(NS::make<NS::BitmapImageRep>(
            FWTrafficMeterCGImage(monochrome, highlighted, dark, dir, retina ? 2.0 : 1.0, level), NS::makeSize(w, 18)));
    }
    return image.get();
}

int FWTrafficMeterCachedImageCount()
{
    int count = 0;
    for (const auto& image : imageSlots())
        count += image ? 1 : 0;
    return count;
}

QString FWUnitPrefixForValue(bool base1024, int* fractionDigits, double* divisor, double value)
{
    int digits = 0;
    double div = 1;
    QString prefix;
    if (value >= 1000) { // NaN stays without a prefix
        const double base = base1024 ? 1024 : 1000;
        int index = 0;
        bool found = false;
        while (index < 8) {
            value /= base;
            div *= base;
            ++index;
            if (value < 10) {
                digits = 2;
            } else if (value < 100) {
                digits = 1;
            } else if (value < 1000) {
                digits = 0;
            } else {
                continue;
            }
            found = true;
            break;
        }
        if (!found)
            digits = 0;
        prefix = prefixes().at(index);
    }
    if (fractionDigits)
        *fractionDigits = digits;
    if (divisor)
        *divisor = div;
    return prefix;
}

int FWFractionDigitCount(double value)
{
    for (int i = 0; i <= 5; ++i) {
        if (std::fabs(value - std::round(value)) < 1e-7)
            return i;
        value *= 10;
    }
    return 6;
}

QString FWFormatValueWithUnitPrefix(bool base1024, const QString& unitWithoutPrefix, const QString& unitAfterPrefix,
                                    double value)
{
    int digits = 0;
    double divisor = 1;
    const QString prefix = FWUnitPrefixForValue(base1024, &digits, &divisor, value);
    const double v = value / divisor;
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const QString number = locale.toString(v, 'f', std::min(digits, FWFractionDigitCount(v)));
    return QStringLiteral("%1 %2%3").arg(number, prefix, prefix.isEmpty() ? unitWithoutPrefix : unitAfterPrefix);
}

QString FWFormatValueWithUnit(bool base1024, const QString& unit, double value)
{
    return FWFormatValueWithUnitPrefix(base1024, unit, unit, value);
}

QString FWFormatDuration(const QStringList& unitNames, unsigned options, double seconds)
{
    static const QStringList defaults{QStringLiteral("d"), QStringLiteral("h"), QStringLiteral("m"), QStringLiteral("s")};
    const QStringList& units = unitNames.size() == 4 ? unitNames : defaults;
    // Durations beyond what 64 bits of seconds hold (or NaN) are shown as the largest one.
    const double rounded = std::round(seconds);
    const qint64 x = !(rounded > 0) ? 0 : rounded >= 9.2e18 ? std::numeric_limits<qint64>::max() : qint64(rounded);
    if ((options & FWDurationZeroAsPlainZero) && x == 0)
        return QStringLiteral("0");
    if (x < 60)
        options &= ~unsigned(FWDurationNoSecondsUnit);
    const qint64 parts[4] = {x / 86400, (x % 86400) / 3600, (x % 3600) / 60, x % 60};
    QString text = QStringLiteral("0") + units[3];
    int counted = 0;
    bool wroteAny = false;
    for (int i = 0; i < 4; ++i) {
        if (!(options & FWDurationAllParts) && counted >= 2)
            break;
        const bool write = parts[i] != 0 || ((options & FWDurationZeroPartsAfterFirst) && wroteAny);
        if (write) {
            if (!wroteAny)
                text.clear();
            else if (options & FWDurationBlankBetweenParts)
                text += QLatin1Char(' ');
            if ((options & FWDurationTwoDigitParts) && wroteAny)
                text += QStringLiteral("%1").arg(parts[i], 2, 10, QLatin1Char('0'));
            else
                text += QString::number(parts[i]);
            if (!(i == 3 && (options & FWDurationNoSecondsUnit)))
                text += units[i];
            wroteAny = true;
            ++counted;
        } else if (wroteAny && !(options & FWDurationAllParts)) {
            ++counted;
        }
    }
    return text;
}
