#include "QVWindowResizingView.h"

#include <algorithm>
#include <limits>

namespace {
constexpr double kLargest = std::numeric_limits<float>::max();
}

NS_DEFINE_CLASS(QVWindowResizingView, 0)

QVWindowResizingView::QVWindowResizingView(const NS::Rect& frame) : NS::View(frame), m_minSize(frame.size) {}

void QVWindowResizingView::setMinSize(NS::Size size)
{
    m_minSize = size;
    const NS::Size current = frame().size;
    if (current.width < size.width || current.height < size.height)
        setFrameSize({std::max(current.width, size.width), std::max(current.height, size.height)});
}

void QVWindowResizingView::makeMainViewOfWindow(const NS::Ref<NS::Window>& window, bool animate)
{
    if (!window)
        return;
    const NS::Rect old = window->frame();
    const NS::Size size = window->frameRectForContentRect(frame()).size;
    // The window keeps its top edge and its horizontal centre.
    const NS::Rect next{{old.origin.x + (old.size.width - size.width) / 2, old.origin.y + old.size.height - size.height}, size};
    window->setMinSize(window->frameRectForContentRect(NS::Rect{{0, 0}, m_minSize}).size);
    window->setMaxSize({kLargest, kLargest});
    const NS::Ref<NS::View> content = window->contentView();
    if (content) {
        const auto subviews = content->subviews(); // a copy: the list changes below
        for (const auto& subview : subviews)
            subview->removeFromSuperview();
    }
    window->setFrame(next, true, animate);
    if (content) {
        setFrameOrigin({0, 0});
        content->addSubview(std::static_pointer_cast<NS::View>(shared_from_this()));
    }
}

void QVWindowResizingView::makeSubview(const NS::Ref<NS::View>& subview, bool collapsed)
{
    if (!subview || subview->isHidden() == collapsed)
        return;
    const double d = collapsed ? -subview->frame().size.height : subview->frame().size.height;
    m_minSize.height += d;
    if (collapsed)
        subview->setHidden(true);
    if (NS::Ref<NS::Window> window = windowRef()) {
        NS::Rect target = window->frame();
        target.origin.y -= d;
        target.size.height += d;
        NS::Size minimum = window->minSize(), maximum = window->maxSize();
        minimum.height += d;
        if (maximum.height < kLargest)
            maximum.height += d;
        window->setMinSize(minimum);
        window->setMaxSize(maximum);
        window->setFrame(target, true, true);
    } else {
        NS::Rect target = frame();
        target.size.height += d;
        target.origin.y = 0;
        setFrame(target);
    }
    if (!collapsed)
        subview->setHidden(false);
}
