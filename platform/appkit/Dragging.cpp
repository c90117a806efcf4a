#include "appkit/Dragging.h"

#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Pasteboard.h"
#include "appkit/Screen.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/RunLoop.h"

#include <QCursor>
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QWidget>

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

namespace {

// The source of the drag this program is running through the window system, for drops into our own windows.
struct SystemDrag {
    View* source = nullptr;
    unsigned localMask = DragOperationEvery;
    Ref<Pasteboard> pasteboard;
};
SystemDrag* g_systemDrag = nullptr;

// A drag arriving through the window system: its session and the destination it is over.
struct ArrivingDrag {
    Session info;
    Weak<Object> current;
    unsigned offered = DragOperationNone;
};
ArrivingDrag& arriving()
{
    static ArrivingDrag a;
    return a;
}

unsigned trackArriving(Window* window, const QMimeData& data, Point base, unsigned offered, std::uint64_t flags)
{
    ArrivingDrag& a = arriving();
    if (a.info.window != window || !a.info.pasteboard) {
        detail::windowSystemDragExited(a.info.window);
        a = ArrivingDrag{};
        a.info.window = window;
        if (g_systemDrag) { // our own drag come back: the source's pasteboard and local operations
            a.info.pasteboard = g_systemDrag->pasteboard;
            a.info.source = g_systemDrag->source;
        } else {
            a.info.pasteboard = Pasteboard::pasteboardWithName(DragPboard);
            a.info.pasteboard->setContentsFromMimeData(data);
        }
    }
    a.info.location = base;
    a.info.flags = flags;
    a.info.mask = g_systemDrag ? g_systemDrag->localMask & offered : offered;
    View* dest = destinationAt(window, base, a.info.pasteboard->types());
    auto previous = a.current.lock();
    if (previous.get() != dest) {
        if (auto d = dynamic_cast<DraggingDestination*>(previous.get()))
            d->draggingExited(&a.info);
        a.current = dest ? dest->self() : ObjectRef();
        a.offered = dest ? dynamic_cast<DraggingDestination*>(dest)->draggingEntered(a.info) : DragOperationNone;
    } else if (dest) {
        a.offered = dynamic_cast<DraggingDestination*>(dest)->draggingUpdated(a.info);
    }
    a.offered &= a.info.mask;
    return a.offered;
}

// The single operation a drop reports from those offered, in the order copy, move, link, generic.
unsigned oneOperation(unsigned ops)
{
    for (unsigned op : {unsigned(DragOperationCopy), unsigned(DragOperationMove), unsigned(DragOperationLink),
                        unsigned(DragOperationGeneric)})
        if (ops & op)
            return op;
    return DragOperationNone;
}

unsigned runSystemDrag(View* sourceView, const Ref<Image>& image, const Ref<Pasteboard>& pasteboard,
                       DraggingSource* source)
{
    QWidget* widget = sourceView->window()->qtWidget();
    auto keepSource = sourceView->self();
    SystemDrag running{sourceView, source ? source->draggingSourceOperationMaskForLocal(true) : DragOperationEvery, pasteboard};
    g_systemDrag = &running;
    const unsigned offered = (source ? source->draggingSourceOperationMaskForLocal(false) : DragOperationCopy) | running.localMask;
    auto* drag = new QDrag(widget); // Qt deletes it after the drag
    drag->setMimeData(pasteboard->makeMimeData());
    const Qt::DropActions actions = Qt::DropActions(detail::qtDropActionsFromOperations(offered));
    const Qt::DropAction result = drag->exec(actions, Qt::CopyAction);
    g_systemDrag = nullptr;
    const unsigned performed = detail::operationsFromQt(int(result));
    if (source) {
        const QPoint at = QCursor::pos();
        source->draggedImageEndedAt(image, makePoint(at.x(), Screen::primaryHeight() - at.y()), performed);
    }
    return performed;
}

} // namespace

unsigned detail::operationsFromQt(int qtDropActions)
{
    unsigned ops = DragOperationNone;
    if (qtDropActions & Qt::CopyAction)
        ops |= DragOperationCopy;
    if (qtDropActions & Qt::MoveAction)
        ops |= DragOperationMove;
    if (qtDropActions & Qt::LinkAction)
        ops |= DragOperationLink;
    return ops;
}

int detail::qtDropActionsFromOperations(unsigned operations)
{
    int actions = 0;
    if (operations & (DragOperationCopy | DragOperationGeneric))
        actions |= Qt::CopyAction;
    if (operations & DragOperationMove)
        actions |= Qt::MoveAction;
    if (operations & DragOperationLink)
        actions |= Qt::LinkAction;
    return actions;
}

unsigned detail::windowSystemDragUpdate(Window* window, const QMimeData& data, Point base, unsigned offered,
                                        std::uint64_t flags)
{
    if (!window)
        return DragOperationNone;
    return trackArriving(window, data, base, offered, flags);
}

void detail::windowSystemDragExited(Window* window)
{
    ArrivingDrag& a = arriving();
    if (!window || a.info.window != window)
        return;
    if (auto d = dynamic_cast<DraggingDestination*>(a.current.lock().get()))
        d->draggingExited(&a.info);
    a = ArrivingDrag{};
}

unsigned detail::windowSystemDragDrop(Window* window, const QMimeData& data, Point base, unsigned offered,
                                      std::uint64_t flags)
{
    if (!window)
        return DragOperationNone;
    const unsigned offeredHere = trackArriving(window, data, base, offered, flags);
    ArrivingDrag& a = arriving();
    auto target = a.current.lock();
    unsigned performed = DragOperationNone;
    if (auto d = dynamic_cast<DraggingDestination*>(target.get())) {
        if (offeredHere != DragOperationNone && d->prepareForDragOperation(a.info) && d->performDragOperation(a.info)) {
            performed = oneOperation(offeredHere);
            d->concludeDragOperation(a.info);
        } else {
            d->draggingExited(&a.info);
        }
    }
    a = ArrivingDrag{};
    return performed;
}

unsigned runDragging(View* sourceView, const Ref<Image>& image, const Ref<Event>& event, const Ref<Pasteboard>& pasteboard,
                     DraggingSource* source)
{
    if (!sourceView || !event || !pasteboard)
        return DragOperationNone;
    if (QGuiApplication::platformName() == u"xcb" && sourceView->window() && sourceView->window()->qtWidget())
        return runSystemDrag(sourceView, image, pasteboard, source);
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
