#include "FWMTrafficOverlay.h"

#include "FWMSystemEvent.h"

#include <algorithm>
#include <cmath>

namespace FWMTrafficOverlay {

EventMarks eventMarks(const FWMTrafficDiagram::Mapping& m, const std::vector<const FWMSystemEvent*>& events,
                      int32_t baseProperTime, bool showAll, std::optional<double> mouseX)
{
    EventMarks out;
    const FWMProperAgeRange& R = m.scaling.properAgeRange;
    double bestDistance = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const FWMSystemEvent* event = events[i];
        if (!event)
            continue;
        const double age = double(baseProperTime) - double(event->properTime());
        if (!(R.location <= age && age < R.location + R.length))
            continue;
        const bool isSleep = event->type() == FWMSystemEvent::Sleep;
        if (!isSleep && !showAll)
            continue;
        const double x = m.xForAge(age);
        out.marks.push_back({i, age, x, isSleep});
        if (mouseX) {
            const double distance = std::abs(x - *mouseX);
            if (distance <= 5 && (!out.boxFor || distance <= bestDistance)) {
                out.boxFor = out.marks.size() - 1;
                bestDistance = distance;
            }
        }
    }
    return out;
}

double elapsedTimeAtProperAge(double properAge, const std::vector<const FWMSystemEvent*>& events,
                              int32_t baseProperTime)
{
    double elapsed = properAge;
    const double limit = std::trunc(double(baseProperTime) - properAge);
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (!*it)
            continue;
        if (double((*it)->properTime()) < limit)
            break;
        if ((*it)->type() == FWMSystemEvent::Sleep)
            elapsed += (*it)->duration();
    }
    return elapsed;
}

bool valueBoxesOnLeft(bool wereOnLeft, double mouseX, const NS::Rect& D, double Z)
{
    const double half = (std::max(D.height() - Z, Z) + 47 + 4 + 5) / 2;
    const double leftRoom = mouseX - D.x() - half;
    const double rightRoom = D.x() + D.width() - mouseX - half;
    if (wereOnLeft && leftRoom < 0 && rightRoom > leftRoom)
        return false;
    if (!wereOnLeft && rightRoom < 0 && leftRoom > rightRoom)
        return true;
    return wereOnLeft;
}

double valueNearCursor(const FWMTrafficDiagram::Mapping& m, const FWMTrafficPoints& pts, double mouseX,
                       double cursorAge)
{
    const double young = m.ageForMouseX(mouseX + 5);
    const double old = m.ageForMouseX(mouseX - 5);
    double smallest = 1e30, smallestAge = cursorAge + 1;
    double largest = 0, largestAge = cursorAge;
    for (size_t i = pts.firstIndexAtOrAfter(young); i < pts.count && pts.points[i].age <= old; ++i) {
        const double v = pts.points[i].value;
        if (v == 0)
            continue;
        if (v < smallest) {
            smallest = v;
            smallestAge = pts.points[i].age;
        }
        if (v > largest) {
            largest = v;
            largestAge = pts.points[i].age;
        }
    }
    if (largest == 0)
        return 0;
    return std::abs(smallestAge - cursorAge) < std::abs(largestAge - cursorAge) ? smallest : largest;
}

NS::Rect cursorLabelFrame(const NS::Rect& D, double cx, NS::Size size)
{
    double x = std::round(cx - size.width / 2);
    x = std::min(std::max(x, D.x() + 4), D.x() + D.width() - 4 - size.width);
    return NS::makeRect(x, D.y() - 3, size.width, size.height);
}

NS::Rect noDataTextRect(const NS::Rect& D, NS::Size textSize)
{
    const double width = std::min(std::ceil(textSize.width), D.width() - 32);
    const double height = std::ceil(textSize.height);
    return NS::makeRect(std::round(D.x() + (D.width() - width) / 2), std::round(D.y() + D.height() / 4 - height / 2),
                        width, height);
}

} // namespace FWMTrafficOverlay
