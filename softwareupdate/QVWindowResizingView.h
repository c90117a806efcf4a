#pragma once
// A view that gives its window its own size: made the window's main view it replaces whatever the window
// showed and resizes the window around itself (keeping the top edge and the horizontal centre); a subview
// collapsed or expanded grows or shrinks the window by the subview's height. The minimum size is the
// smallest content the view accepts (its size when made, unless set).

#include "appkit/View.h"
#include "appkit/Window.h"

class QVWindowResizingView : public NS::View {
    NS_OBJECT(QVWindowResizingView, NS::View)
public:
    explicit QVWindowResizingView(const NS::Rect& frame);

    NS::Size minSize() const { return m_minSize; }
    // Grows the frame to the minimum when it is narrower or lower.
    void setMinSize(NS::Size size);

    void makeMainViewOfWindow(const NS::Ref<NS::Window>& window, bool animate);
    // Hides (collapse) or shows `subview`, moving the window's (or, outside a window, this view's) bottom edge
    // by its height. Nothing when the subview is already so.
    void makeSubview(const NS::Ref<NS::View>& subview, bool collapsed);

private:
    NS::Size m_minSize;
};
