#pragma once
// Observers of every mouse click of the application (left and right button, down and up), told when the
// application fetches the event, before it is dispatched to the clicked view, wherever the click lands.
// Peeked events (fetched without dequeuing) are reported too, so one click may be told more than once.
//
// The observers are kept as one set attached to the application; adding and removing make a new set, so an
// observer may add or remove observers (itself included) while it is told of a click: the change applies
// from the next event on. Observers are retained while registered. Main thread only.

#include "appkit/Application.h"
#include "foundation/Object.h"

#include <vector>

// The observer interface (found by a cross-cast); its one method is optional: an object without it can be
// registered and is never called.
class QVMouseClickObserving {
public:
    virtual ~QVMouseClickObserving() = default;
    virtual void willProcessMouseClick(NS::Application* application, const NS::Ref<NS::Event>& event) = 0;
};

namespace QVMouseClickObservers {

void addMouseClickObserver(NS::Application& application, const NS::ObjectRef& observer);
void removeMouseClickObserver(NS::Application& application, const NS::ObjectRef& observer);
// The current set, in registration order.
std::vector<NS::ObjectRef> eventObservers(const NS::Application& application);

} // namespace QVMouseClickObservers
