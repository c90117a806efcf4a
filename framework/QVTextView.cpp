#include "QVTextView.h"

#include "appkit/Cursor.h"
#include "appkit/LayoutManager.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextContainer.h"
#include "appkit/TextStorage.h"
#include "appkit/Window.h"
#include "foundation/Perform.h"

#include <algorithm>

NS_DEFINE_CLASS(QVTextView, 0)

QVTextView::QVTextView() = default;

QVTextView::QVTextView(const NS::Rect& frame) : NS::TextView(frame) {}

QVTextView::~QVTextView() { NS::cancelPreviousPerformRequests(this); }

bool QVTextView::shouldDrawInsertionPoint() const { return isEditable() && NS::TextView::shouldDrawInsertionPoint(); }

void QVTextView::resetCursorRects()
{
    NS::cancelPreviousPerformRequests(this, &QVTextView::updateLinkCursorRects, QVariant());
    NS::performSelector(this, &QVTextView::updateLinkCursorRects, QVariant(), 0.0);
}

void QVTextView::setNeedsDisplayInRect(const NS::Rect& rect)
{
    if (auto* w = window())
        w->invalidateCursorRectsForView(this);
    NS::TextView::setNeedsDisplayInRect(rect);
}

void QVTextView::updateLinkCursorRects()
{
    const NS::Rect visible = visibleRect();
    auto lm = layoutManager();
    auto container = textContainer();
    auto storage = textStorage();
    bool added = false;
    discardCursorRects(); // the update replaces what an earlier one added
    if (lm && container && storage && storage->length() > 0) {
        const NS::Point origin = textContainerOrigin();
        NS::Rect inContainer = visible;
        inContainer.origin.x -= origin.x;
        inContainer.origin.y -= origin.y;
        const NS::Range glyphs = lm->glyphRangeForBoundingRect(inContainer, container.get());
        const NS::Range chars = lm->characterRangeForGlyphRange(glyphs);
        const quint64 end = std::min<quint64>(NS::maxRange(chars), storage->length());
        auto linkCursor = NS::unwrap<NS::Cursor>(linkTextAttributes().value(NS::CursorAttributeName));
        for (quint64 i = chars.location; i < end;) {
            NS::Range run;
            const QVariant link = storage->attributeAtIndex(NS::LinkAttributeName, i, &run);
            const quint64 runEnd = std::min(end, std::max(NS::maxRange(run), i + 1));
            if (link.isValid() && !link.isNull()) {
                auto cursor = NS::unwrap<NS::Cursor>(storage->attributeAtIndex(NS::CursorAttributeName, i));
                if (!cursor)
                    cursor = linkCursor ? linkCursor : NS::Cursor::pointingHandCursor();
                const NS::Range part{i, runEnd - i};
                for (NS::Rect r : lm->rectArrayForCharacterRange(part, NS::Range{quint64(NS::NotFound), 0}, container.get())) {
                    r.origin.x += origin.x;
                    r.origin.y += origin.y;
                    const NS::Rect clipped = NS::NSIntersectionRect(r, visible);
                    if (NS::NSIsEmptyRect(clipped))
                        continue;
                    addCursorRect(clipped, cursor);
                    added = true;
                }
            }
            i = runEnd;
        }
    }
    if (!added)
        addCursorRect(NS::makeRect(0, 0, 1, 1), NS::Cursor::crosshairCursor());
}
