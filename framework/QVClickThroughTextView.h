#pragma once
// A text view that only reacts to clicks on its characters: elsewhere a click clears the selection and goes
// to the view behind (the superview), no context menu is offered and the window may take the click without
// being activated first. Over characters the cursor is the I-beam, elsewhere the arrow, unless something has
// set the pointing-hand cursor.

#include "appkit/TextView.h"

class QVClickThroughTextView : public NS::TextView {
    NS_OBJECT(QVClickThroughTextView, NS::TextView)
public:
    using NS::TextView::TextView;

    // Whether the event's location lies on a glyph of the text (line ends and other control characters
    // do not count).
    bool isGlyphAtLocationOfEvent(const NS::Ref<NS::Event>& event);
    void updateCursor(bool overGlyph);

    bool acceptsFirstMouse(const NS::Ref<NS::Event>& event) override;
    NS::Ref<NS::Menu> menuForEvent(const NS::Ref<NS::Event>& event) override;
    void mouseMoved(const NS::Ref<NS::Event>& event) override;
    void mouseDown(const NS::Ref<NS::Event>& event) override;
    void viewDidMoveToWindow() override;
};
