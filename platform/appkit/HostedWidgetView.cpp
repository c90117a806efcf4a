#include "appkit/HostedWidgetView.h"

#include "appkit/Window.h"

#include <QWidget>
#include <cmath>

namespace NS {

NS_DEFINE_CLASS(HostedWidgetView, 0)

HostedWidgetView::HostedWidgetView() = default;

HostedWidgetView::HostedWidgetView(const Rect& frame) : View(frame) {}

HostedWidgetView::~HostedWidgetView()
{
    delete m_widget.data();
}

void HostedWidgetView::setWidget(QWidget* widget)
{
    if (widget == m_widget)
        return;
    delete m_widget.data();
    m_widget = widget;
    if (m_widget)
        m_widget->hide();
    place();
}

void HostedWidgetView::setFrame(const Rect& frame)
{
    View::setFrame(frame);
    place();
}

void HostedWidgetView::setFrameSize(const Size& size)
{
    View::setFrameSize(size);
    place();
}

void HostedWidgetView::viewDidMoveToWindow()
{
    View::viewDidMoveToWindow();
    place();
}

void HostedWidgetView::drawRect(const Rect& dirtyRect)
{
    (void)dirtyRect;
    // The widget draws itself; drawing is where a window that has just got its Qt side first shows us.
    place();
}

QRect HostedWidgetView::widgetGeometry() const
{
    Window* w = window();
    if (!w)
        return {};
    // Our window coordinates grow upwards from the bottom; Qt's grow downwards from the top.
    const Rect base = convertRectToView(bounds(), nullptr);
    const double height = w->frame().size.height;
    const int left = int(std::lround(base.origin.x));
    const int top = int(std::lround(height - (base.origin.y + base.size.height)));
    return QRect(left, top, int(std::lround(base.size.width)), int(std::lround(base.size.height)));
}

void HostedWidgetView::place()
{
    if (!m_widget)
        return;
    Window* w = window();
    QWidget* host = w ? w->qtWidget() : nullptr;
    if (!host) {
        // Out of any window (or one not yet shown): kept, hidden, until it has a place again.
        m_widget->hide();
        if (!w && m_widget->parentWidget())
            m_widget->setParent(nullptr);
        return;
    }
    if (m_widget->parentWidget() != host)
        m_widget->setParent(host);
    const QRect geometry = widgetGeometry();
    if (m_widget->geometry() != geometry)
        m_widget->setGeometry(geometry);
    const bool visible = !isHiddenOrHasHiddenAncestor() && alphaValue() > 0 && !geometry.isEmpty();
    if (visible != m_widget->isVisible()) {
        m_widget->setVisible(visible);
        if (visible)
            m_widget->raise();
    }
}

} // namespace NS
