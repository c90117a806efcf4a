#include "QVExtendedLayoutManager.h"

#include "QVRolloverTextStorage.h"
#include "QVRolloverToken.h"

#include "appkit/LayoutManager.h"
#include "appkit/TextContainer.h"

#include <algorithm>
#include <cmath>
#include <vector>

using NS::Range;

namespace QVExtendedLayoutManager {

namespace {

void tokenPass(NS::LayoutManager* manager, Range glyphRange, NS::Point point)
{
    if (manager)
        measureTokens(*manager, glyphRange, point);
}

// Gives the token at `charIndex` its segments: one per line fragment of its whole run.
void measureToken(NS::LayoutManager& manager, const QVRolloverTextStorage& storage, QVRolloverToken& token,
                  quint64 charIndex, const NS::Point& point)
{
    Range run;
    storage.attributeWithTokens(QVRolloverTokenAttributeName, charIndex, &run, Range{0, storage.length()});
    const Range tokenGlyphs = manager.glyphRangeForCharacterRange(run);
    NS::TextContainer* container = manager.textContainers().front().get();
    std::vector<NS::Ref<QVRolloverTokenSegmentData>> segments;
    double widest = 0;
    quint64 position = tokenGlyphs.location;
    while (position < maxRange(tokenGlyphs)) {
        Range line;
        manager.lineFragmentRectForGlyphAtIndex(position, &line);
        const Range segment = intersectionRange(tokenGlyphs, line);
        if (segment.length == 0 || segment.location != position)
            break; // the rest of the token is not laid out (below the container)
        const NS::Rect box = manager.boundingRectForGlyphRange(segment, container);
        widest = std::max(widest, std::trunc(NSMaxX(box)));
        const NS::Rect rect{{box.origin.x + point.x + 1, box.origin.y + point.y}, {box.size.width - 1, box.size.height}};
        segments.push_back(QVRolloverTokenSegmentData::dataWithRect(rect, segment, point, QVRolloverTokenNotTruncated));
        position = maxRange(segment);
    }
    // The segments before the last one all end at the token's widest right edge (in the view, like the rects).
    for (size_t i = 0; i + 1 < segments.size(); ++i) {
        NS::Rect r = segments[i]->textRect();
        r.size.width = widest + point.x - r.origin.x;
        segments[i]->setTextRect(r);
    }
    if (segments.size() > 1)
        segments.back()->setTruncation(QVRolloverTokenContinuesFromPreviousLine);
    token.setLayoutManager(std::static_pointer_cast<NS::LayoutManager>(manager.weak_from_this().lock()));
    token.setSegments(std::make_shared<const std::vector<NS::Ref<QVRolloverTokenSegmentData>>>(std::move(segments)));
}

} // namespace

void install() { NS::LayoutManager::setGlyphDrawingHook(&tokenPass); }

void measureTokens(NS::LayoutManager& manager, Range glyphRange, const NS::Point& point)
{
    auto storage = std::dynamic_pointer_cast<QVRolloverTextStorage>(manager.textStorage());
    if (!storage || glyphRange.length == 0 || manager.textContainers().empty())
        return;
    const quint64 end = std::min<quint64>(maxRange(glyphRange), manager.numberOfGlyphs());
    quint64 position = glyphRange.location;
    while (position < end) {
        const Range chars = manager.characterRangeForGlyphRange(Range{position, end - position});
        if (chars.length == 0 || chars.location >= storage->length())
            break;
        Range run;
        const auto token = NS::unwrap<QVRolloverToken>(
            storage->attributeWithTokens(QVRolloverTokenAttributeName, chars.location, &run, chars));
        if (token)
            measureToken(manager, *storage, *token, chars.location, point);
        const quint64 next = maxRange(manager.glyphRangeForCharacterRange(run));
        position = std::max(next, position + 1);
    }
}

void olddrawGlyphsForGlyphRange(NS::LayoutManager& manager, Range glyphRange, const NS::Point& point)
{
    manager.drawStandardGlyphs(glyphRange, point);
}

} // namespace QVExtendedLayoutManager
