#pragma once
// A tracking area: a rect of a view (or its visible rect) whose owner receives mouse-entered, -exited and
// -moved events while the area is active, by the options' rules.

#include "appkit/Geometry.h"
#include "foundation/Object.h"

#include <QVariantMap>

namespace NS {

class Responder;
class View;

enum TrackingAreaOptions : unsigned {
    TrackingMouseEnteredAndExited = 0x01,
    TrackingMouseMoved = 0x02,
    TrackingCursorUpdate = 0x04,
    TrackingActiveWhenFirstResponder = 0x10,
    TrackingActiveInKeyWindow = 0x20,
    TrackingActiveInActiveApp = 0x40,
    TrackingActiveAlways = 0x80,
    TrackingAssumeInside = 0x100,
    TrackingInVisibleRect = 0x200,
    TrackingEnabledDuringMouseDrag = 0x400,
};

class TrackingArea final : public Object {
    NS_OBJECT(TrackingArea, Object)
public:
    TrackingArea() = default;
    TrackingArea(Rect rect, unsigned options, const Ref<Responder>& owner, QVariantMap userInfo = {});

    Rect rect() const { return m_rect; }
    unsigned options() const { return m_options; }
    Ref<Responder> owner() const { return m_owner.lock(); }
    QVariantMap userInfo() const { return m_userInfo; }
    View* view() const { return m_view; }

    // Bookkeeping of the window: the view it is installed in and whether the mouse is inside.
    void setView(View* view) { m_view = view; }
    bool mouseInside() const { return m_inside; }
    void setMouseInside(bool inside) { m_inside = inside; }

private:
    Rect m_rect;
    unsigned m_options = 0;
    Weak<Responder> m_owner;
    QVariantMap m_userInfo;
    View* m_view = nullptr;
    bool m_inside = false;
};

} // namespace NS
