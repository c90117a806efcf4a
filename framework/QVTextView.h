#pragma once
// A text view for read-only texts with links: no text cursor, the link cursor over each link's visible part,
// and no insertion point unless the view is editable.
//
// Cursor rects are not installed when the window asks for them (resetCursorRects): the view schedules one
// update for the next pass of the run loop instead (a pending one is cancelled first, so many requests make
// one update), and every redisplay request first invalidates the view's cursor rects. The update adds one
// rect per visible line fragment of each link run (the run's NSCursor attribute, else the cursor of the
// link text attributes, else the pointing hand), clipped to the visible rect; with no link visible, a
// one-point crosshair rect at the view's origin keeps the window from showing its own text cursor.

#include "appkit/TextView.h"

class QVTextView : public NS::TextView {
    NS_OBJECT(QVTextView, NS::TextView)
public:
    QVTextView();
    explicit QVTextView(const NS::Rect& frame);
    ~QVTextView() override;

    bool shouldDrawInsertionPoint() const override;
    void resetCursorRects() override;
    void setNeedsDisplayInRect(const NS::Rect& rect) override;
    // The scheduled cursor-rect update (public so that tests can run it directly).
    void updateLinkCursorRects();
};
