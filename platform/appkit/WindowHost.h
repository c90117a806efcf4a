#pragma once
// The Qt side of a window (private to the AppKit layer): a frameless top-level widget that shows the
// window's backing store and turns Qt input into NS::Events queued on the application.

#include "appkit/Event.h"
#include "appkit/InputSource.h"

#include <QWidget>

class QNativeGestureEvent;

namespace NS {
class Window;
}

namespace NS::detail {

// The event of a Qt key press or release (`down`: press) for `window` (may be nil). A key the window system
// delivered (`fromWindowSystem`, for the windows' keys: a spontaneous one) carries its origin (see
// InputSource.h); it counts as typed on a keyboard only when the source is known to be an input device: a
// key whose source cannot be found out counts as made by software. Keys made inside the program have no
// window-system origin.
Ref<Event> keyEventFromQt(const QKeyEvent& e, bool down, const Ref<Window>& window, bool fromWindowSystem);
// The press or release of a pointer button the window system delivered, with its origin, as the input
// gate judges it (QtApplication.h); no location.
Ref<Event> buttonEventFromQt(const QMouseEvent& e, const Ref<Window>& window);
// The window-system origin of an event from the source the server named (nullopt: none could be found out,
// so made by software).
void setWindowSystemOrigin(Event::Fields& f, const std::optional<InputSource>& source);

class WindowHost final : public QWidget {
public:
    explicit WindowHost(Window* window);
    ~WindowHost() override;
    void setGeometryFromWindow(const QRect& rect);
    bool updatingGeometry() const { return m_updatingGeometry; }
    Window* nsWindow() const { return m_window; }

    // Qt modifiers → the platform's flags (Ctrl is the command key, Meta the control key).
    static std::uint64_t modifierFlags(Qt::KeyboardModifiers modifiers);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void nativeGestureEvent(QNativeGestureEvent* e);
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    // Drags from other programs (or our own, through the window system): see Dragging.h.
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    Point basePoint(const QPointF& local) const;
    void post(const Ref<Event>& event);
    void mouseEvent(QMouseEvent* e, bool down, bool up);
    void keyEvent(QKeyEvent* e, bool down);
    void dragOver(QDropEvent* e);

    Window* m_window;
    bool m_updatingGeometry = false;
    int m_clickCount = 0;
    double m_lastClickTime = -1;
    QPointF m_lastClickPos;
    Qt::MouseButton m_lastButton = Qt::NoButton;
    Qt::MouseButtons m_buttons;
    QPointF m_dragStart;
    bool m_movingWindow = false;
};

} // namespace NS::detail
