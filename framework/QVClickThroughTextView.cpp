#include "QVClickThroughTextView.h"

#include "appkit/Cursor.h"
#include "appkit/Event.h"
#include "appkit/LayoutManager.h"
#include "appkit/TextContainer.h"
#include "appkit/TextStorage.h"
#include "appkit/Window.h"

NS_DEFINE_CLASS(QVClickThroughTextView, 0)

bool QVClickThroughTextView::isGlyphAtLocationOfEvent(const NS::Ref<NS::Event>& event)
{
    if (!event)
        return false;
    const NS::Point inView = convertPointFromView(event->locationInWindow(), nullptr);
    const auto layout = layoutManager();
    const auto container = textContainer();
    if (!layout || !container)
        return false;
    const NS::Point origin = textContainerOrigin();
    const NS::Point inContainer = NS::makePoint(inView.x - origin.x, inView.y - origin.y);
    const quint64 glyph = layout->glyphIndexForPoint(inContainer, container.get());
    // Glyph and character indexes coincide here; line ends, tabs and the like lay out as control glyphs.
    const QString text = string();
    const quint64 character = layout->characterIndexForGlyphAtIndex(glyph);
    if (!layout->isValidGlyphIndex(glyph) || character >= quint64(text.size()) ||
        text.at(qsizetype(character)).category() == QChar::Other_Control)
        return false;
    NS::Rect box = layout->boundingRectForGlyphRange(NS::Range{glyph, 1}, container.get());
    box.origin.x += origin.x;
    box.origin.y += origin.y;
    return mouseInRect(inView, box);
}

void QVClickThroughTextView::updateCursor(bool overGlyph)
{
    const auto current = NS::Cursor::currentCursor();
    if (current && current->isEqual(NS::Cursor::pointingHandCursor().get()))
        return;
    (overGlyph ? NS::Cursor::IBeamCursor() : NS::Cursor::arrowCursor())->set();
}

bool QVClickThroughTextView::acceptsFirstMouse(const NS::Ref<NS::Event>& event)
{
    return !isGlyphAtLocationOfEvent(event);
}

NS::Ref<NS::Menu> QVClickThroughTextView::menuForEvent(const NS::Ref<NS::Event>& event)
{
    return isGlyphAtLocationOfEvent(event) ? NS::TextView::menuForEvent(event) : nullptr;
}

void QVClickThroughTextView::mouseMoved(const NS::Ref<NS::Event>& event)
{
    updateCursor(isGlyphAtLocationOfEvent(event));
}

void QVClickThroughTextView::mouseDown(const NS::Ref<NS::Event>& event)
{
    const bool onGlyph = isGlyphAtLocationOfEvent(event);
    updateCursor(onGlyph);
    if (onGlyph) {
        NS::TextView::mouseDown(event);
        return;
    }
    setSelectedRange(NS::Range{0, 0});
    if (NS::View* behind = superview())
        behind->mouseDown(event);
}

void QVClickThroughTextView::viewDidMoveToWindow()
{
    NS::TextView::viewDidMoveToWindow();
    if (NS::Window* w = window())
        w->setAcceptsMouseMovedEvents(true);
}
