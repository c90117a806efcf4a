#pragma once
// What string drawing and the layout manager share when they turn attributes into Qt's text layout: the
// default font, the font and paragraph style of an attribute dictionary, and the paragraph's text option.

#include "foundation/Object.h"

#include <QTextOption>
#include <QVariantMap>

namespace NS {
class Font;
class ParagraphStyle;

namespace detail {
// Helvetica 12, the font of text without a font attribute.
Ref<Font> defaultFont();
Ref<Font> fontOf(const QVariantMap& attrs);
Ref<ParagraphStyle> styleOf(const QVariantMap& attrs);
// Alignment, wrapping (only when `wrap` and the style wraps by words or characters) and tab stops;
// `fallbackTabInterval` > 0 replaces Qt's default tab distance when the style has none.
QTextOption textOptionFor(const ParagraphStyle& style, bool wrap, double fallbackTabInterval);
} // namespace detail
} // namespace NS
