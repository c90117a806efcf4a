#include "QVMouseClickObserving.h"

#include "QVObjectAssociation.h"

#include <algorithm>

namespace {

// The key under which the observer set is attached to the application.
const char QVMouseClickObserversKey = 0;
// Marks an application whose event fetching is already watched.
const char QVMouseClickHookKey = 0;

// An immutable observer set (by convention: it is replaced, never changed).
class QVMouseClickObserverSet : public NS::Object {
public:
    explicit QVMouseClickObserverSet(std::vector<NS::ObjectRef> observers) : observers(std::move(observers)) {}
    const std::vector<NS::ObjectRef> observers;
};

NS::Ref<QVMouseClickObserverSet> currentSet(const NS::Application& application)
{
    return NS::unwrap<QVMouseClickObserverSet>(
        QVObjectAssociation::associatedObjectForStaticKey(&application, &QVMouseClickObserversKey));
}

void setEventObservers(NS::Application& application, std::vector<NS::ObjectRef> observers)
{
    QVObjectAssociation::setAssociatedObject(&application, &QVMouseClickObserversKey,
                                             NS::wrap(NS::make<QVMouseClickObserverSet>(std::move(observers))));
}

bool isMouseClick(NS::EventType type)
{
    return type == NS::EventType::LeftMouseDown || type == NS::EventType::LeftMouseUp ||
           type == NS::EventType::RightMouseDown || type == NS::EventType::RightMouseUp;
}

void tellObservers(NS::Application* application, const NS::Ref<NS::Event>& event)
{
    if (!event || !isMouseClick(event->type()))
        return;
    // Hold the set of this moment for the whole call: changes made by observers apply from the next event.
    const auto set = currentSet(*application);
    if (!set)
        return;
    for (const auto& observer : set->observers)
        if (auto* o = dynamic_cast<QVMouseClickObserving*>(observer.get()))
            o->willProcessMouseClick(application, event);
}

// Watches the application's event fetching, once per application.
void hookEventFetching(NS::Application& application)
{
    if (QVObjectAssociation::associatedObjectForStaticKey(&application, &QVMouseClickHookKey).toBool())
        return;
    QVObjectAssociation::setAssociatedObject(&application, &QVMouseClickHookKey, true);
    NS::Application* app = &application; // the hook lives as long as the application
    application.addEventFetchObserver([app](const NS::Ref<NS::Event>& event, bool) { tellObservers(app, event); });
}

} // namespace

namespace QVMouseClickObservers {

void addMouseClickObserver(NS::Application& application, const NS::ObjectRef& observer)
{
    if (!observer)
        return;
    hookEventFetching(application);
    auto observers = eventObservers(application);
    if (std::find(observers.begin(), observers.end(), observer) == observers.end())
        observers.push_back(observer);
    setEventObservers(application, std::move(observers));
}

void removeMouseClickObserver(NS::Application& application, const NS::ObjectRef& observer)
{
    auto observers = eventObservers(application);
    std::erase(observers, observer);
    setEventObservers(application, std::move(observers));
}

std::vector<NS::ObjectRef> eventObservers(const NS::Application& application)
{
    const auto set = currentSet(application);
    return set ? set->observers : std::vector<NS::ObjectRef>();
}

} // namespace QVMouseClickObservers
