#pragma once
// Drawing and measuring attributed strings (and plain strings with an attributes dictionary), laid out
// with QTextLayout. Paragraphs are split at line separators; each takes the paragraph style of its first
// character. Wrapping modes wrap at the given width; clipping and truncating modes keep each paragraph on
// one line, truncating ones replace what does not fit with "…" at the head, middle or tail.
//
// Orientation follows the platform: text is upright in flipped and unflipped views; drawInRect starts at
// the rect's visual top; drawAtPoint's point is the text's top-left corner in a flipped view and its
// bottom-left corner otherwise; without UsesLineFragmentOrigin the point is the first baseline's origin.

#include "appkit/Geometry.h"
#include "appkit/ParagraphStyle.h"
#include "foundation/AttributedString.h"

#include <QVariantMap>

namespace NS {

inline const QString FontAttributeName = QStringLiteral("NSFont");
inline const QString ForegroundColorAttributeName = QStringLiteral("NSColor");
inline const QString BackgroundColorAttributeName = QStringLiteral("NSBackgroundColor");
inline const QString ParagraphStyleAttributeName = QStringLiteral("NSParagraphStyle");
inline const QString UnderlineStyleAttributeName = QStringLiteral("NSUnderline");
inline const QString StrikethroughStyleAttributeName = QStringLiteral("NSStrikethrough");
inline const QString ShadowAttributeName = QStringLiteral("NSShadow");
inline const QString KernAttributeName = QStringLiteral("NSKern");
inline const QString BaselineOffsetAttributeName = QStringLiteral("NSBaselineOffset");
inline const QString LinkAttributeName = QStringLiteral("NSLink");
inline const QString AttachmentAttributeName = QStringLiteral("NSAttachment"); // an NS::TextAttachment (TextAttachment.h)
inline const QString ToolTipAttributeName = QStringLiteral("NSToolTip");
inline const QString CursorAttributeName = QStringLiteral("NSCursor");
inline const QString UnderlineColorAttributeName = QStringLiteral("NSUnderlineColor");
inline const QString StrokeColorAttributeName = QStringLiteral("NSStrokeColor");
inline const QString StrokeWidthAttributeName = QStringLiteral("NSStrokeWidth");
inline const QString ObliquenessAttributeName = QStringLiteral("NSObliqueness");

// The character that stands for an attachment in the text; the attachment attribute sits on it.
inline constexpr QChar AttachmentCharacter{char16_t(0xFFFC)};

enum StringDrawingOptions : unsigned {
    StringDrawingUsesLineFragmentOrigin = 1u << 0,
    StringDrawingUsesFontLeading = 1u << 1,
    StringDrawingUsesDeviceMetrics = 1u << 3,
    StringDrawingTruncatesLastVisibleLine = 1u << 5,
};

// The size of the string laid out without a width limit (each paragraph one line).
Size attributedStringSize(const AttributedString& string);
// The rect the string occupies laid out in `size` (width 0: no limit). With UsesLineFragmentOrigin the
// origin is the top-left of the first line fragment (0, 0) and wrapping applies; without it the string is
// one line and the origin is the baseline's (y is minus the descent).
Rect attributedStringBoundingRect(const AttributedString& string, Size size, unsigned options);
void drawAttributedStringAtPoint(const AttributedString& string, Point point);
void drawAttributedStringInRect(const AttributedString& string, Rect rect);
void drawAttributedStringWithRect(const AttributedString& string, Rect rect, unsigned options);

Size stringSizeWithAttributes(const QString& string, const QVariantMap& attributes);
Rect stringBoundingRect(const QString& string, Size size, unsigned options, const QVariantMap& attributes);
void drawStringAtPoint(const QString& string, Point point, const QVariantMap& attributes);
void drawStringInRect(const QString& string, Rect rect, const QVariantMap& attributes);
void drawStringWithRect(const QString& string, Rect rect, unsigned options, const QVariantMap& attributes);

// The string shortened with "…" to fit `width` on one line by `mode` (head, middle, tail; other modes and
// strings that fit are answered unchanged). The ellipsis takes the attributes of the text beside it.
Ref<AttributedString> truncatedAttributedString(const AttributedString& string, CGFloat width, LineBreakMode mode);

// Attributes the platform assumes when a string has none: the default font (sans, 12 pt) and black.
QVariantMap defaultTextAttributes();

} // namespace NS
