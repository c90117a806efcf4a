#include "appkit/Dragging.h"

#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Pasteboard.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/RunLoop.h"

#include <utility>

namespace NS {

namespace {

const char draggedTypesKey = 0;

class Session final : public DraggingInfo {
public:
    Ref<Pasteboard> pasteboard;
    View* source = nullptr;
    Point location;
    unsigned mask = DragOperationEvery;
    Ref<Image> image;
    Window* window = nullptr;
    std::uint64_t flags = 0;

    Ref<Pasteboard> draggingPasteboard() const override { return pasteboard; }
    View* draggingSource() const override { return source; }
    Point draggingLocation() const override { return location; }
    unsigned draggingSourceOperationMask() const override { return mask; }
    Ref<Image> draggedImage() const override { return image; }
    Window* draggingDestinationWindow() const override { return window; }
    std::uint64_t modifierFlags() const override { return flags; }
};

// The deepest view under the point that accepts one of the pasteboard's types.
View* destinationAt(Window* window, const Point& base, const QStringList& types)
{
    if (!window || !window->frameView())
        return nullptr;
    View* root = window->frameView();
    View* hit = root->hitTest(root->superview() ? root->convertPointToView(base, root->superview()) : base);
    for (View* v = hit; v; v = v->superview()) {
        const QStringList accepted = registeredDraggedTypes(v);
        for (const QString& t : accepted)
            if (types.contains(t) && dynamic_cast<DraggingDestination*>(v))
                return v;
    }
    return nullptr;
}

} // namespace

namespace {
DraggingAnswerHook s_answerHook = nullptr;
} // namespace

DraggingAnswerHook setTextAndTableDraggingAnswerHook(DraggingAnswerHook hook)
{
    return std::exchange(s_answerHook, hook);
}

unsigned answerThroughDraggingHook(View* destination, DraggingInfo& info, const std::function<unsigned()>& platform)
{
    return s_answerHook ? s_answerHook(destination, info, platform) : platform();
}

void registerForDraggedTypes(View* view, const QStringList& types)
{
    if (!view)
        return;
    QStringList all = registeredDraggedTypes(view);
    for (const QString& t : types)
        if (!all.contains(t))
            all << t;
    setAssociatedObject(view, &draggedTypesKey, all, AssociationPolicy::Retain);
}

void unregisterDraggedTypes(View* view)
{
    if (view)
        setAssociatedObject(view, &draggedTypesKey, QVariant(), AssociationPolicy::Retain);
}

QStringList registeredDraggedTypes(const View* view)
{
    return view ? associatedObject(view, &draggedTypesKey).toStringList() : QStringList();
}

unsigned runDragging(View* sourceView, const Ref<Image>& image, const Ref<Event>& event, const Ref<Pasteboard>& pasteboard,
                     DraggingSource* source)
{
    if (!sourceView || !event || !pasteboard)
        return DragOperationNone;
    Session s;
    s.pasteboard = pasteboard;
    s.source = sourceView;
    s.image = image;
    s.window = sourceView->window();
    s.location = event->locationInWindow();
    s.flags = event->modifierFlags();
    s.mask = source ? source->draggingSourceOperationMaskForLocal(true) : DragOperationEvery;
    const QStringList types = pasteboard->types();
    auto keepSource = sourceView->self();

    Weak<Object> current;
    unsigned offered = DragOperationNone;
    auto track = [&] {
        View* dest = destinationAt(s.window, s.location, types);
        auto previous = current.lock();
        if (previous.get() != dest) {
            if (auto d = dynamic_cast<DraggingDestination*>(previous.get()))
                d->draggingExited(&s);
            current = dest ? dest->self() : ObjectRef();
            offered = dest ? dynamic_cast<DraggingDestination*>(dest)->draggingEntered(s) : DragOperationNone;
        } else if (dest) {
            offered = dynamic_cast<DraggingDestination*>(dest)->draggingUpdated(s);
        }
        offered &= s.mask;
    };

    auto app = Application::sharedApplication();
    const EventMask mask = EventMaskBits::LeftMouseUp | EventMaskBits::LeftMouseDragged;
    track();
    for (;;) {
        const Date until = Clock::isVirtual() ? Date::distantPast() : Date::distantFuture();
        Ref<Event> e = app->nextEventMatchingMask(mask, until, EventTrackingRunLoopMode, true);
        if (e) {
            s.location = e->locationInWindow();
            s.flags = e->modifierFlags();
            if (e->type() == EventType::LeftMouseDragged) {
                track();
                continue;
            }
        }
        break; // mouse up (or, on the virtual clock, nothing more queued)
    }
    track();
    unsigned performed = DragOperationNone;
    auto target = current.lock();
    if (auto d = dynamic_cast<DraggingDestination*>(target.get())) {
        if (offered != DragOperationNone && d->prepareForDragOperation(s) && d->performDragOperation(s)) {
            performed = offered;
            d->concludeDragOperation(s);
        } else {
            d->draggingExited(&s);
        }
    }
    if (source)
        source->draggedImageEndedAt(image, s.location, performed);
    return performed;
}

} // namespace NS
