#pragma once
// When a connection line's state layers fade, and along which curve: the connected layer for 10 seconds
// after a disconnect, the red layer for 3 seconds after a blocked attempt (a short flash on a selected
// line), a direction's meter for 3 seconds after its last packet. Times are seconds relative to now
// (negative: in the past); a missing date is the distant past.

#include <optional>

namespace FWMConnectionLineFades {

enum class Action {
    Keep,   // leave the layer and its fade as they are
    Remove, // the state is over: the layer goes
    Fade,   // (re)start the fade below on the layer (made if needed)
};

struct Decision {
    Action action = Action::Keep;
    double exponent = 0, endLevel = 0, startFraction = 0, duration = 0;
};

// `fading`: the layer has a disconnect fade already; `storedDate`: the disconnect it fades for.
Decision disconnected(std::optional<double> date, bool fading, std::optional<double> storedDate);
Decision blocked(std::optional<double> date, bool selected, bool redLayerExists);
Decision packet(std::optional<double> date, double rate);

} // namespace FWMConnectionLineFades
