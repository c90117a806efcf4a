#pragma once
// What the traffic graph draws over its diagram, apart from any view: which system events show and which
// one gets the information box, the elapsed time under the position cursor, the side and the values of
// the per-direction value boxes, and where the cursor's time label sits.

#include "FWMTrafficDiagram.h"

#include <optional>
#include <vector>

class FWMSystemEvent;

namespace FWMTrafficOverlay {

struct EventMark {
    size_t index;  // in the events history
    double age;    // proper age of the event
    double x;
    bool isSleep;  // a line across the diagram; the others are diamonds on the zero line
};
struct EventMarks {
    std::vector<EventMark> marks;
    std::optional<size_t> boxFor; // position in `marks` of the event that gets the information box
};
// The events inside the displayed range: sleep always, the others only while `showAll` (the mouse near
// the zero line). The box goes to the drawn event nearest the mouse, within 5 points (the later one on a
// tie); none without the mouse.
EventMarks eventMarks(const FWMTrafficDiagram::Mapping& m, const std::vector<const FWMSystemEvent*>& events,
                      int32_t baseProperTime, bool showAll, std::optional<double> mouseX);

// Wall-clock seconds before now at a proper age: proper time stands still while the computer sleeps, so
// the sleeps between now and that age are added.
double elapsedTimeAtProperAge(double properAge, const std::vector<const FWMSystemEvent*>& events,
                              int32_t baseProperTime);

// The value boxes' side, kept until the room on that side runs out and the other side has more.
bool valueBoxesOnLeft(bool wereOnLeft, double mouseX, const NS::Rect& D, double zeroLineOffset);

// The value a direction's box shows for the cursor: among the non-zero points between the ages under
// mouse x + 5 and mouse x - 5, the smallest when it lies strictly nearer the cursor age than the largest,
// else the largest; 0 (no box) when all are 0.
double valueNearCursor(const FWMTrafficDiagram::Mapping& m, const FWMTrafficPoints& points, double mouseX,
                       double cursorAge);

// The cursor's time label: centred on the cursor line, kept 4 points inside the diagram, over the
// control strip.
NS::Rect cursorLabelFrame(const NS::Rect& D, double cursorX, NS::Size labelSize);

// The no-data box's text rectangle: centred across, a quarter up the diagram.
NS::Rect noDataTextRect(const NS::Rect& D, NS::Size textSize);

} // namespace FWMTrafficOverlay
