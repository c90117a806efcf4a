#pragma once
// The five-bar traffic meter of one direction, its cached images, and the short texts of numbers with unit
// prefixes and of durations. Shared by the status item and the network monitor's connection list.
//
// Meter. A level is the fraction of full scale of one direction's traffic (1.0 and above light all five
// bars); its bar count is ceil(5 * sqrt(level)) limited to 0...5 (a negative or NaN level lights none).
// Direction 0 is incoming, lit from the top bar down towards its downward arrow (bar 0); direction 1 is
// outgoing, lit from the bottom up towards its upward arrow (bar 4); the arrow heads light only at five bars,
// and at zero bars all five are drawn in the dim "off" colour. Drawing coordinates are points with y
// upwards. Variants: monochrome (one colour instead of green and red), highlighted (white on a highlighted
// bar), dark (dark menu bar). A meter image is w x 18 points, w = 7.0 at scale 1 and 6.5 above.
//
// The image cache holds one image per (dark, retina, monochrome, highlighted, direction, bar count): at
// most 192 images, each built on first use and kept for the life of the process. Main thread only.
//
// Numbers. Prefixes "", "k", "M", "G", "T", "P", "E", "Z", "Y" with base 1000 or 1024: a value below 1000 gets
// no prefix; otherwise the value is divided until it is below 1000 (at most eight times), and shows 2, 1 or
// 0 fraction digits below 10, 100 and 1000. The digits shown are the fewer of those and the digits the
// divided value really has (1500 B gives "1.5 kB", 2000000 gives "2 MB"), rounded, without grouping, with the
// user's decimal separator.
//
// Durations. FWFormatDuration writes at most two parts (days, hours, minutes, seconds) unless asked for all;
// its option bits are below.

#include <QImage>
#include <QString>
#include <QStringList>

#include "foundation/Object.h"

class QPainter;

namespace NS {
class Image;
}

inline constexpr int FWTrafficMeterIncoming = 0;
inline constexpr int FWTrafficMeterOutgoing = 1;
inline constexpr int FWTrafficMeterImageSlotCount = 192;

int FWTrafficMeterBarCount(double level);
// Draws one meter with its origin at (x, y) in the painter's user space, which runs y upwards in points.
void FWDrawTrafficMeter(QPainter* context, bool monochrome, bool highlighted, bool dark, int direction, double scale,
                        double x, double y, double level);
// A new transparent bitmap of ceil(w * scale) by ceil(18 * scale) pixels holding the meter.
QImage FWTrafficMeterCGImage(bool monochrome, bool highlighted, bool dark, int direction, double scale, double level);
// The cached image for the level's bar count (not owned by the caller; lives for the process).
NS::Image* FWTrafficMeterImage(bool retina, bool monochrome, bool highlighted, bool dark, int direction, double level);
// How many of the 192 slots are filled (tests and benchmarks).
int FWTrafficMeterCachedImageCount();

QString FWUnitPrefixForValue(bool base1024, int* fractionDigits, double* divisor, double value);
int FWFractionDigitCount(double value);
QString FWFormatValueWithUnitPrefix(bool base1024, const QString& unitWithoutPrefix, const QString& unitAfterPrefix,
                                    double value);
QString FWFormatValueWithUnit(bool base1024, const QString& unit, double value);

// Options of FWFormatDuration.
enum : unsigned {
    FWDurationZeroAsPlainZero = 0x1,  // a zero duration is "0"
    FWDurationNoSecondsUnit = 0x2,    // no unit after the seconds (only from one minute on)
    FWDurationBlankBetweenParts = 0x4,
    FWDurationAllParts = 0x8,         // walk all four parts; zero parts do not count as written
    FWDurationTwoDigitParts = 0x10,   // parts after the first with two digits
    FWDurationZeroPartsAfterFirst = 0x20,
};
// `unitNames`: days, hours, minutes, seconds; empty (or not four names) for "d", "h", "m", "s".
QString FWFormatDuration(const QStringList& unitNames, unsigned options, double seconds);
