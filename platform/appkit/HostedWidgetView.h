#pragma once
// A view whose content is a Qt widget of its own (a web engine's view, say) rather than drawing of ours. The
// widget is a child of the window's Qt side, laid over the view's frame: it follows the view's frame, its
// window, its hidden state and its alpha (shown only while the alpha is above zero). It draws itself, on
// top of everything our view tree draws in that place, and takes its own input.
//
// Until the window is first ordered in there is no Qt side; the widget is placed at the view's first drawing.

#include "appkit/View.h"

#include <QPointer>

class QWidget;

namespace NS {

class HostedWidgetView : public View {
    NS_OBJECT(HostedWidgetView, View)
public:
    HostedWidgetView();
    explicit HostedWidgetView(const Rect& frame);
    ~HostedWidgetView() override;

    // The widget shown in the view's place (owned by the view from now on; nil removes the old one).
    void setWidget(QWidget* widget);
    QWidget* widget() const { return m_widget; }

    // The widget's place in its window's Qt side (empty while it is not shown).
    QRect widgetGeometry() const;

    void setFrame(const Rect& frame) override;
    void setFrameSize(const Size& size) override;
    void viewDidMoveToWindow() override;
    void viewDidHide() override { place(); }
    void viewDidUnhide() override { place(); }
    void drawRect(const Rect& dirtyRect) override;

    // Brings the widget to the view's frame, window and visibility now.
    void place();

private:
    QPointer<QWidget> m_widget;
};

} // namespace NS
