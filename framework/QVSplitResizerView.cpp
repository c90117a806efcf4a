#include "QVSplitResizerView.h"

#include "appkit/Application.h"
#include "appkit/Cursor.h"
#include "appkit/Event.h"
#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/Perform.h"
#include "foundation/RunLoop.h"

#include <algorithm>
#include <functional>

NS_DEFINE_CLASS(QVSplitResizerView, 0)

namespace {

void forEachView(NS::View& view, const std::function<void(NS::View&)>& act)
{
    act(view);
    for (const auto& sub : std::vector(view.subviews()))
        forEachView(*sub, act);
}

// Ends and restarts the live resize of a drag that rests; one per drag, cancelled with each move.
class LiveResizeFlush : public NS::Object {
public:
    explicit LiveResizeFlush(NS::SplitView& split) : m_split(std::static_pointer_cast<NS::SplitView>(split.self())) {}
    void flush()
    {
        if (auto split = m_split.lock()) {
            QVSplitViewSetLiveResize(*split, false);
            QVSplitViewSetLiveResize(*split, true);
        }
    }
    void reschedule()
    {
        cancel();
        NS::performSelector(this, &LiveResizeFlush::flush, QVariant(), 0.3, {NS::EventTrackingRunLoopMode});
    }
    void cancel() { NS::cancelPreviousPerformRequests(this, &LiveResizeFlush::flush, QVariant()); }

private:
    NS::Weak<NS::SplitView> m_split;
};

} // namespace

void QVSplitViewSetLiveResize(NS::SplitView& splitView, bool live)
{
    NS::Window* window = splitView.window();
    if (!window || !window->contentView())
        return;
    forEachView(*window->contentView(), [live](NS::View& view) {
        if (live)
            view.viewWillStartLiveResize();
        else
            view.viewDidEndLiveResize();
    });
}

void QVSplitViewResizeSubviewAtIndex(NS::SplitView& splitView, long index, const NS::Ref<NS::Event>& mouseDown)
{
    const auto& views = splitView.subviews();
    if (!mouseDown || index < 0 || size_t(index) + 1 >= views.size())
        return; // the pane needs a following neighbour to give or take its width
    auto keep = splitView.self();
    const NS::Ref<NS::View> pane = views[size_t(index)];
    const NS::Rect start = pane->frame();
    const double x0 = mouseDown->locationInWindow().x;

    NS::SplitViewDelegate* delegate = splitView.splitDelegate();
    double minimum = 0;
    double maximum = start.size.width + views[size_t(index) + 1]->frame().size.width;
    if (delegate) {
        minimum = delegate->constrainMinCoordinate(&splitView, 0, index).value_or(0);
        maximum = delegate->constrainMaxCoordinate(&splitView, maximum, index).value_or(maximum);
    }
    const double offset = start.size.width - x0;

    auto flush = NS::make<LiveResizeFlush>(splitView);
    QVSplitViewSetLiveResize(splitView, true);
    auto app = NS::Application::sharedApplication();
    const NS::EventMask mask = NS::EventMaskBits::LeftMouseDragged | NS::EventMaskBits::LeftMouseUp;
    for (;;) {
        // On the virtual clock nothing arrives while we wait: the queued events are the whole drag.
        const NS::Date until = NS::Clock::isVirtual() ? NS::Date::distantPast() : NS::Date::distantFuture();
        NS::Ref<NS::Event> event = app->nextEventMatchingMask(mask, until, NS::EventTrackingRunLoopMode, true);
        if (!event || event->type() == NS::EventType::LeftMouseUp)
            break;
        double width = std::min(std::max(event->locationInWindow().x + offset, minimum), maximum);
        if (delegate)
            width = delegate->constrainSplitPosition(&splitView, width, index).value_or(width);
        NS::Rect frame = start;
        frame.size.width = width;
        pane->setFrame(frame);
        // The panes after it follow.
        splitView.resizeSubviewsWithOldSize(splitView.frame().size);
        splitView.display();
        flush->reschedule();
    }
    flush->cancel();
    QVSplitViewSetLiveResize(splitView, false);
}

void QVSplitResizerView::resetCursorRects() { addCursorRect(bounds(), NS::Cursor::resizeLeftRightCursor()); }

void QVSplitResizerView::mouseDown(const NS::Ref<NS::Event>& event)
{
    NS::SplitView* split = nullptr;
    for (NS::View* v = superview(); v && !split; v = v->superview())
        split = dynamic_cast<NS::SplitView*>(v);
    if (!split)
        return;
    const auto& panes = split->subviews();
    for (size_t i = 0; i < panes.size(); ++i)
        if (isDescendantOf(panes[i].get())) {
            QVSplitViewResizeSubviewAtIndex(*split, long(i), event);
            return;
        }
}
