#include "FWMConnectionLineFades.h"

namespace FWMConnectionLineFades {

namespace {

Decision fade(double exponent, double endLevel, double startFraction, double duration)
{
    return {Action::Fade, exponent, endLevel, startFraction, duration};
}

} // namespace

Decision disconnected(std::optional<double> date, bool fading, std::optional<double> storedDate)
{
    if (!date || *date < -9.8)
        return {Action::Remove};
    const double t = *date;
    if (fading && storedDate && !(t > *storedDate + 0.15))
        return {Action::Keep};
    return fade(5, 0.1, -t / 10, t + 10);
}

Decision blocked(std::optional<double> date, bool selected, bool redLayerExists)
{
    if (!date || *date <= -3)
        return {Action::Remove};
    const double t = *date;
    if (selected)
        return t >= -0.2 ? fade(1.5, 0.9, 0, 0.2) : Decision{Action::Keep};
    if (t > -2.8 && (t >= -0.2 || !redLayerExists))
        return fade(3, 0, -t / 3, t + 3);
    return {Action::Keep};
}

Decision packet(std::optional<double> date, double rate)
{
    if (rate == 0)
        return {Action::Keep};
    if (date && *date > -2.8)
        return fade(5, 0.03, -*date / 3, *date + 3);
    return {Action::Remove};
}

} // namespace FWMConnectionLineFades
