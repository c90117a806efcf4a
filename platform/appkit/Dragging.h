#pragma once
// Drag and drop inside the program: a source view starts a drag with an image and a pasteboard (the drag
// pasteboard); the session follows the mouse (the queued drag events, as mouse tracking does) over the
// windows' views, offers the drag to the deepest view registered for one of the pasteboard's types that is a
// DraggingDestination (draggingEntered / draggingUpdated / draggingExited), and on mouse-up asks it to
// prepare and perform the operation. The source learns the outcome through draggedImageEndedAt.
//
// Operations are the platform's bits; the operation offered is the source's mask for a local drag.
//
// Between programs: on a real display (Qt's xcb platform) a drag is handed to Qt's drag and drop (X11's
// XDND), carrying the pasteboard as Pasteboard::makeMimeData gives it; the source offers its mask for a
// drag to other programs and learns the operation the target chose. Drags that arrive at a window (from
// another program, or our own through the window system) fill the drag pasteboard from their data and go
// to the same destinations with the same calls; the offered operation is the sender's (copy, move, link).

#include "appkit/Geometry.h"
#include "foundation/Object.h"

#include <QStringList>
#include <climits>
#include <cstdint>
#include <functional>

class QMimeData;

namespace NS {

class Event;
class Image;
class Pasteboard;
class View;
class Window;

enum DragOperation : unsigned {
    DragOperationNone = 0,
    DragOperationCopy = 1,
    DragOperationLink = 2,
    DragOperationGeneric = 4,
    DragOperationPrivate = 8,
    DragOperationMove = 16,
    DragOperationDelete = 32,
    DragOperationEvery = UINT_MAX,
};

class DraggingInfo {
public:
    virtual ~DraggingInfo() = default;
    virtual Ref<Pasteboard> draggingPasteboard() const = 0;
    virtual View* draggingSource() const = 0; // nil for drags from other programs
    virtual Point draggingLocation() const = 0; // in the destination window's base coordinates
    virtual unsigned draggingSourceOperationMask() const = 0;
    virtual Ref<Image> draggedImage() const = 0;
    virtual Window* draggingDestinationWindow() const = 0;
    virtual std::uint64_t modifierFlags() const = 0; // of the latest mouse event
};

class DraggingDestination {
public:
    virtual ~DraggingDestination() = default;
    virtual unsigned draggingEntered(DraggingInfo& info) { (void)info; return DragOperationNone; }
    virtual unsigned draggingUpdated(DraggingInfo& info) { return draggingEntered(info); }
    virtual void draggingExited(DraggingInfo* info) { (void)info; }
    virtual bool prepareForDragOperation(DraggingInfo& info) { (void)info; return true; }
    virtual bool performDragOperation(DraggingInfo& info) { (void)info; return false; }
    virtual void concludeDragOperation(DraggingInfo& info) { (void)info; }
};

class DraggingSource {
public:
    virtual ~DraggingSource() = default;
    virtual unsigned draggingSourceOperationMaskForLocal(bool isLocal) { return isLocal ? DragOperationEvery : DragOperationCopy; }
    virtual void draggedImageEndedAt(const Ref<Image>& image, const Point& screenPoint, unsigned operation)
    {
        (void)image, (void)screenPoint, (void)operation;
    }
};

// One process-wide replacement of the dragging-entered and dragging-updated answers of text views and table
// views, installed once at start-up as a category exchanges the two methods. `platform` computes the class's
// own answer (and does its side effects, such as a table's drop highlight); a hook that refuses may skip it.
using DraggingAnswerHook = unsigned (*)(View* destination, DraggingInfo& info, const std::function<unsigned()>& platform);
// Installs the hook (nullptr removes it); answers the one it replaced.
DraggingAnswerHook setTextAndTableDraggingAnswerHook(DraggingAnswerHook hook);
// The class's answer through the installed hook, if any.
unsigned answerThroughDraggingHook(View* destination, DraggingInfo& info, const std::function<unsigned()>& platform);

// The pasteboard types a view accepts in drops (kept beside the view, dropped with it).
void registerForDraggedTypes(View* view, const QStringList& types);
void unregisterDraggedTypes(View* view);
QStringList registeredDraggedTypes(const View* view);

// Runs a drag from `sourceView` (its window) started by `event`, until the mouse goes up (on the virtual
// clock: until no more mouse events are queued, the button counting as released where it last was).
// Answers the operation performed (DragOperationNone when nobody took the drop).
unsigned runDragging(View* sourceView, const Ref<Image>& image, const Ref<Event>& event, const Ref<Pasteboard>& pasteboard,
                     DraggingSource* source);

namespace detail {
// A drag that arrives through the window system (the window host calls these). `base` is in the window's base
// coordinates, `offered` the sender's operations. Update answers the operation the destination under the
// point takes (None: no drop here); drop answers the operation performed.
unsigned windowSystemDragUpdate(Window* window, const QMimeData& data, Point base, unsigned offered, std::uint64_t flags);
void windowSystemDragExited(Window* window);
unsigned windowSystemDragDrop(Window* window, const QMimeData& data, Point base, unsigned offered, std::uint64_t flags);
// Qt's drop actions and the platform's operations.
unsigned operationsFromQt(int qtDropActions);
int qtDropActionsFromOperations(unsigned operations);
} // namespace detail

} // namespace NS
