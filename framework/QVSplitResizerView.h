#pragma once
// Resizing one pane of a split view by following the mouse, and a grip that starts it.
//
// QVSplitViewResizeSubviewAtIndex follows a drag from a mouse-down until the button goes up and gives the
// pane at the index the width the pointer asks for: between the delegate's minimum (constrainMinCoordinate
// for 0, else 0) and the pane's width plus its following neighbour's (through constrainMaxCoordinate), then
// through constrainSplitPosition. The panes after it follow (the split view lays them out again, through its
// delegate when that lays them out itself). The drag runs as a live resize of the window's views; when it
// rests for 0.3 s the live resize is ended and started again, so views that defer work to its end catch up.
// A pane without a following neighbour (the last one) cannot be resized this way.
//
// QVSplitResizerView is an image view (typically showing a grip) inside a pane: it shows the left-right
// resize cursor and, on a mouse-down, resizes the pane of the nearest split view around it that holds it.

#include "appkit/Image.h" // ImageView.h needs it complete
#include "appkit/ImageView.h"
#include "appkit/SplitView.h"

namespace NS {
class Event;
}

void QVSplitViewResizeSubviewAtIndex(NS::SplitView& splitView, long index, const NS::Ref<NS::Event>& mouseDown);
// Starts (true) or ends (false) a live resize of every view of the split view's window.
void QVSplitViewSetLiveResize(NS::SplitView& splitView, bool live);

class QVSplitResizerView : public NS::ImageView {
    NS_OBJECT(QVSplitResizerView, NS::ImageView)
public:
    using NS::ImageView::ImageView;
    void resetCursorRects() override;
    void mouseDown(const NS::Ref<NS::Event>& event) override;
};
