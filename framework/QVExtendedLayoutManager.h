#pragma once
// The token pass of glyph drawing. Once installed (a QVRolloverTextStorage installs it when it is made), every
// layout manager of the process whose text storage is a QVRolloverTextStorage measures, before it draws a
// glyph range, every token whose run that range touches: the token gets one segment per line fragment of its
// whole run (not only the drawn part) and the layout manager, and its container view tracks the new segments.
// Layout managers over other storages draw exactly as without it.

#include "appkit/Geometry.h"
#include "foundation/Range.h"

namespace NS {
class LayoutManager;
}

namespace QVExtendedLayoutManager {

// Installs the pass (idempotent).
void install();
// The token pass alone, for the glyphs `glyphRange` drawn at `point`.
void measureTokens(NS::LayoutManager& manager, NS::Range glyphRange, const NS::Point& point);
// The standard glyph drawing without the token pass (token cells draw a hovered token's glyphs with it).
void olddrawGlyphsForGlyphRange(NS::LayoutManager& manager, NS::Range glyphRange, const NS::Point& point);

} // namespace QVExtendedLayoutManager
