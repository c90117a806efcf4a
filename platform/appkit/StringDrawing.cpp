#include "appkit/StringDrawing.h"
#include "appkit/TextLayoutSupport.h"

#include "appkit/Color.h"
#include "appkit/DrawingRecord.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Shadow.h"
#include "appkit/TextAttachment.h"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace NS {

namespace {
using detail::defaultFont;
using detail::fontOf;
using detail::styleOf;
constexpr double kUnbounded = 1e7;
const QChar kEllipsis(0x2026);




QTextCharFormat formatOf(const QVariantMap& attrs)
{
    QTextCharFormat f;
    f.setFont(fontOf(attrs)->qfont(), QTextCharFormat::FontPropertiesAll);
    if (auto c = unwrap<Color>(attrs.value(ForegroundColorAttributeName)))
        f.setForeground(c->toQt());
    else
        f.setForeground(QColor(Qt::black));
    if (auto c = unwrap<Color>(attrs.value(BackgroundColorAttributeName)))
        f.setBackground(c->toQt());
    if (attrs.value(UnderlineStyleAttributeName).toInt() != 0)
        f.setFontUnderline(true);
    if (attrs.value(StrikethroughStyleAttributeName).toInt() != 0)
        f.setFontStrikeOut(true);
    if (attrs.contains(KernAttributeName)) {
        f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        f.setFontLetterSpacing(attrs.value(KernAttributeName).toDouble());
    }
    return f;
}

QTextOption optionFor(const ParagraphStyle& style, bool wrap)
{
    return detail::textOptionFor(style, wrap, 0);
}

// The image of an attachment, when it has one worth room on the line.
Ref<Image> attachmentImageOf(const QVariantMap& attrs)
{
    auto attachment = unwrap<TextAttachment>(attrs.value(AttachmentAttributeName));
    auto image = attachment ? attachment->image() : nullptr;
    if (!image || image->size().width <= 0 || image->size().height <= 0)
        return nullptr;
    return image;
}

// An attachment's image at its character in a paragraph.
struct AttachmentSpot {
    int index;
    Ref<Image> image;
};

struct Paragraph {
    Ref<AttributedString> text;
    Ref<ParagraphStyle> style;
    std::unique_ptr<QTextLayout> layout;
    double top = 0;
    double height = 0;
    double width = 0; // natural width of the widest line, indents included
    std::vector<AttachmentSpot> attachments;
};

struct Layout {
    std::vector<Paragraph> paragraphs;
    double width = 0;
    double height = 0;
    double firstAscent = 0;
    double firstDescent = 0;
};

void layoutParagraph(Paragraph& p, double width, bool wrap, bool leading, int maxLines = -1)
{
    QString text = p.text->string();
    const QVariantMap firstAttrs = p.text->length() ? p.text->attributesAtIndex(0) : QVariantMap();
    QList<QTextLayout::FormatRange> formats;
    p.attachments.clear();
    int start = 0;
    for (const auto& run : p.text->runs()) {
        const int end = start + int(run.length);
        const QTextCharFormat format = formatOf(run.attributes);
        const Ref<Image> image = attachmentImageOf(run.attributes);
        int from = start;
        for (int i = start; image && i < end; ++i) {
            if (text.at(i) != AttachmentCharacter)
                continue;
            // The attachment character is laid out as a no-break space widened to the image's width; the
            // image is drawn over it.
            text[i] = QChar(0x00A0);
            QTextCharFormat room = format;
            room.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            room.setFontLetterSpacing(image->size().width - QFontMetricsF(format.font()).horizontalAdvance(text.at(i)));
            if (i > from)
                formats.append({from, i - from, format});
            formats.append({i, 1, room});
            from = i + 1;
            p.attachments.push_back({i, image});
        }
        if (end > from)
            formats.append({from, end - from, format});
        start = end;
    }
    p.layout = std::make_unique<QTextLayout>(text, fontOf(firstAttrs)->qfont());
    p.layout->setFormats(formats);
    p.layout->setTextOption(optionFor(*p.style, wrap));
    p.layout->setCacheEnabled(true);
    p.layout->beginLayout();
    double y = 0;
    int lines = 0;
    const double lineWidthLimit = width > 0 ? width : kUnbounded;
    for (;;) {
        QTextLine line = p.layout->createLine();
        if (!line.isValid())
            break;
        const double indent = lines == 0 ? p.style->firstLineHeadIndent() : p.style->headIndent();
        double tail = p.style->tailIndent();
        double lineWidth = lineWidthLimit - indent - (tail < 0 ? -tail : 0);
        if (tail > 0)
            lineWidth = std::min(lineWidth, tail - indent);
        line.setLeadingIncluded(leading);
        line.setLineWidth(std::max(1.0, lineWidth));
        // Attachment images sit on the baseline; a taller one than the text pushes the line down.
        double raise = 0;
        for (const AttachmentSpot& a : p.attachments)
            if (a.index >= line.textStart() && a.index < line.textStart() + line.textLength())
                raise = std::max(raise, a.image->size().height - line.ascent());
        line.setPosition(QPointF(indent, y + raise));
        double h = line.height() + raise;
        if (p.style->lineHeightMultiple() > 0)
            h *= p.style->lineHeightMultiple();
        if (p.style->minimumLineHeight() > 0)
            h = std::max(h, p.style->minimumLineHeight());
        if (p.style->maximumLineHeight() > 0)
            h = std::min(h, p.style->maximumLineHeight());
        y += h + p.style->lineSpacing();
        p.width = std::max(p.width, indent + line.naturalTextWidth());
        ++lines;
        if (maxLines > 0 && lines >= maxLines)
            break;
    }
    p.layout->endLayout();
    p.height = y - (lines > 0 ? p.style->lineSpacing() : 0);
}

// A shared copy of a string that may live on the stack.
Ref<AttributedString> cloneOf(const AttributedString& s)
{
    auto out = make<AttributedString>();
    static_cast<AttributedString&>(*out) = s;
    return out;
}

double singleLineWidth(const AttributedString& s)
{
    Paragraph p;
    p.text = cloneOf(s);
    p.style = ParagraphStyle::defaultParagraphStyle();
    layoutParagraph(p, 0, false, false);
    return p.width;
}

// Splits at paragraph separators; each paragraph keeps its attributes.
std::vector<Ref<AttributedString>> splitParagraphs(const AttributedString& s)
{
    std::vector<Ref<AttributedString>> out;
    const QString text = s.string();
    quint64 start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        if (!end) {
            const QChar c = text.at(i);
            if (c != u'\n' && c != u'\r' && c != QChar(0x2029) && c != QChar(0x2028))
                continue;
        }
        out.push_back(s.attributedSubstringFromRange(Range{start, quint64(i) - start}));
        if (!end && text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = quint64(i) + 1;
    }
    return out;
}

QVariantMap paragraphAttributes(const AttributedString& whole, const AttributedString& paragraph, quint64 offset)
{
    if (paragraph.length() > 0)
        return paragraph.attributesAtIndex(0);
    if (offset < whole.length())
        return whole.attributesAtIndex(offset);
    return whole.length() ? whole.attributesAtIndex(whole.length() - 1) : QVariantMap();
}

// Lays out the string in `width` (0: unlimited) and, when `heightLimit` > 0 and `truncateLast`, truncates the
// last line that fits.
Layout layoutString(const AttributedString& s, double width, bool wrap, bool leading, double heightLimit = 0,
                    bool truncateLast = false)
{
    Layout L;
    quint64 offset = 0;
    double y = 0;
    const auto paragraphs = splitParagraphs(s);
    for (size_t index = 0; index < paragraphs.size(); ++index) {
        const auto& text = paragraphs[index];
        Paragraph p;
        const QVariantMap attrs = paragraphAttributes(s, *text, offset);
        offset += text->length() + 1;
        p.style = styleOf(attrs);
        p.text = text;
        if (text->length() == 0 && p.text->string().isEmpty()) {
            // An empty paragraph still has the height of its font.
            auto m = make<MutableAttributedString>(QString(), attrs);
            p.text = m;
        }
        const LineBreakMode mode = p.style->lineBreakMode();
        const bool truncating = mode == LineBreakMode::ByTruncatingHead || mode == LineBreakMode::ByTruncatingMiddle ||
                                mode == LineBreakMode::ByTruncatingTail;
        const double available = width > 0 ? width - p.style->firstLineHeadIndent() : 0;
        if (truncating && available > 0)
            p.text = truncatedAttributedString(*p.text, available, mode);
        y += index > 0 ? p.style->paragraphSpacingBefore() : 0;
        p.top = y;
        layoutParagraph(p, width, wrap, leading);
        if (p.text->length() == 0 && !attrs.isEmpty()) {
            const Ref<Font> f = fontOf(attrs);
            p.height = QFontMetricsF(f->qfont()).height();
        }
        if (heightLimit > 0 && truncateLast && y + p.height > heightLimit + 0.5 && p.layout->lineCount() > 0) {
            // Keep the lines that fit; the last of them ends with "…".
            int fit = 0;
            double lineY = 0;
            for (int i = 0; i < p.layout->lineCount(); ++i) {
                const double h = p.layout->lineAt(i).height();
                if (y + lineY + h > heightLimit + 0.5)
                    break;
                lineY += h + p.style->lineSpacing();
                ++fit;
            }
            if (fit == 0 && index == 0)
                fit = 1;
            if (fit > 0) {
                const int cut = p.layout->lineAt(fit - 1).textStart();
                auto shortened = make<MutableAttributedString>(*p.text->attributedSubstringFromRange(Range{0, quint64(cut)}));
                auto rest = p.text->attributedSubstringFromRange(Range{quint64(cut), p.text->length() - quint64(cut)});
                const double restWidth = width > 0 ? width - p.style->headIndent() : kUnbounded;
                shortened->appendAttributedString(*truncatedAttributedString(*rest, restWidth, LineBreakMode::ByTruncatingTail));
                p.text = shortened;
                p.width = 0;
                layoutParagraph(p, width, wrap, leading, fit);
                L.width = std::max(L.width, p.width);
                y += p.height;
                L.paragraphs.push_back(std::move(p));
            }
            break;
        }
        L.width = std::max(L.width, p.width);
        y += p.height + p.style->paragraphSpacing();
        L.paragraphs.push_back(std::move(p));
    }
    if (!L.paragraphs.empty())
        y -= L.paragraphs.back().style->paragraphSpacing();
    L.height = std::max(0.0, y);
    if (!L.paragraphs.empty() && L.paragraphs.front().layout->lineCount() > 0) {
        const QTextLine first = L.paragraphs.front().layout->lineAt(0);
        L.firstAscent = first.ascent();
        L.firstDescent = first.descent();
    }
    return L;
}

bool userSpaceIsFlipped(const QPainter& p)
{
    const QTransform t = p.worldTransform();
    return t.m11() * t.m22() - t.m12() * t.m21() > 0;
}

void drawLayout(const Layout& L, const Rect& rect, const QVariantMap& firstAttrs, bool clip)
{
    auto* ctx = GraphicsContext::currentContext();
    if (!ctx || !ctx->painter())
        return;
    QPainter* painter = ctx->painter();
    auto draw = [&](QPainter& p) {
        p.save();
        if (!userSpaceIsFlipped(p))
            p.setWorldTransform(QTransform::fromScale(1, -1) * QTransform::fromTranslate(0, NSMinY(rect) + NSMaxY(rect)), true);
        if (clip)
            p.setClipRect(toQt(rect), Qt::IntersectClip);
        p.setPen(QColor(Qt::black));
        const double scale = std::max(1.0, std::hypot(p.deviceTransform().m21(), p.deviceTransform().m22()));
        for (const Paragraph& para : L.paragraphs) {
            const QPointF origin(rect.origin.x, rect.origin.y + para.top);
            para.layout->draw(&p, origin);
            if (detail::drawingRecordActive())
                detail::noteDrawnLayout(p, *para.layout, origin);
            for (const AttachmentSpot& a : para.attachments) {
                const QTextLine line = para.layout->lineForTextPosition(a.index);
                if (!line.isValid() || a.index >= line.textStart() + line.textLength())
                    continue; // cut off by truncation
                const Size size = a.image->size();
                const double baseline = origin.y() + line.y() + line.ascent();
                const QRectF target(origin.x() + line.cursorToX(a.index), baseline - size.height, size.width, size.height);
                const QImage pixels = a.image->renderedImage(scale);
                if (!pixels.isNull())
                    p.drawImage(target, pixels);
                if (detail::drawingRecordActive())
                    detail::noteDrawnImage(p, target, *a.image);
            }
        }
        p.restore();
    };
    auto shadow = unwrap<Shadow>(firstAttrs.value(ShadowAttributeName));
    if (shadow) {
        ctx->save();
        ctx->setShadow(shadow);
        ctx->drawWithShadow(toQt(rect), draw);
        ctx->restore();
    } else {
        draw(*painter);
    }
}

QVariantMap firstAttributes(const AttributedString& s) { return s.length() ? s.attributesAtIndex(0) : QVariantMap(); }
} // namespace

QVariantMap defaultTextAttributes()
{
    return {{FontAttributeName, wrap(defaultFont())}, {ForegroundColorAttributeName, wrap(Color::blackColor())}};
}

Ref<AttributedString> truncatedAttributedString(const AttributedString& s, CGFloat width, LineBreakMode mode)
{
    auto same = cloneOf(s);
    if ((mode != LineBreakMode::ByTruncatingHead && mode != LineBreakMode::ByTruncatingMiddle &&
         mode != LineBreakMode::ByTruncatingTail) ||
        s.length() == 0 || singleLineWidth(s) <= width)
        return same;
    const quint64 n = s.length();
    const QString text = s.string();
    auto ellipsisWith = [&](quint64 attrIndex) {
        return AttributedString(QString(kEllipsis), s.attributesAtIndex(std::min(attrIndex, n - 1)));
    };
    // Cuts never split a surrogate pair.
    auto safeHead = [&](quint64 k) { return (k > 0 && k < n && text.at(qsizetype(k) - 1).isHighSurrogate()) ? k - 1 : k; };
    auto safeTail = [&](quint64 k) { return (k > 0 && k < n && text.at(qsizetype(n - k)).isLowSurrogate()) ? k - 1 : k; };
    auto candidate = [&](quint64 keep) {
        auto out = make<MutableAttributedString>();
        switch (mode) {
        case LineBreakMode::ByTruncatingTail: {
            const quint64 k = safeHead(keep);
            out->appendAttributedString(*s.attributedSubstringFromRange(Range{0, k}));
            out->appendAttributedString(ellipsisWith(k > 0 ? k - 1 : 0));
            break;
        }
        case LineBreakMode::ByTruncatingHead: {
            const quint64 k = safeTail(keep);
            out->appendAttributedString(ellipsisWith(n - k));
            out->appendAttributedString(*s.attributedSubstringFromRange(Range{n - k, k}));
            break;
        }
        default: {
            const quint64 front = safeHead((keep + 1) / 2), back = safeTail(keep / 2);
            out->appendAttributedString(*s.attributedSubstringFromRange(Range{0, front}));
            out->appendAttributedString(ellipsisWith(front));
            out->appendAttributedString(*s.attributedSubstringFromRange(Range{n - back, back}));
            break;
        }
        }
        return out;
    };
    quint64 lo = 0, hi = n - 1; // the largest kept count that fits, by bisection
    Ref<MutableAttributedString> best = candidate(0);
    while (lo < hi) {
        const quint64 mid = (lo + hi + 1) / 2;
        auto c = candidate(mid);
        if (singleLineWidth(*c) <= width) {
            lo = mid;
            best = c;
        } else {
            hi = mid - 1;
        }
    }
    if (lo == 0)
        best = candidate(0);
    auto out = make<AttributedString>();
    static_cast<AttributedString&>(*out) = static_cast<const AttributedString&>(*best);
    return out;
}

Size attributedStringSize(const AttributedString& s)
{
    const Layout L = layoutString(s, 0, false, false);
    return makeSize(std::ceil(L.width * 1000) / 1000, L.height);
}

Rect attributedStringBoundingRect(const AttributedString& s, Size size, unsigned options)
{
    const bool fragments = options & StringDrawingUsesLineFragmentOrigin;
    const Layout L = layoutString(s, fragments ? size.width : 0, fragments, options & StringDrawingUsesFontLeading,
                                  fragments ? size.height : 0, options & StringDrawingTruncatesLastVisibleLine);
    if (fragments)
        return makeRect(0, 0, L.width, L.height);
    return makeRect(0, -L.firstDescent, L.width, L.firstAscent + L.firstDescent);
}

void drawAttributedStringAtPoint(const AttributedString& s, Point point)
{
    const Layout L = layoutString(s, 0, false, false);
    drawLayout(L, makeRect(point.x, point.y, L.width, L.height), firstAttributes(s), false);
}

void drawAttributedStringInRect(const AttributedString& s, Rect rect)
{
    if (NSIsEmptyRect(rect))
        return;
    const Layout L = layoutString(s, rect.size.width, true, false);
    drawLayout(L, rect, firstAttributes(s), true);
}

void drawAttributedStringWithRect(const AttributedString& s, Rect rect, unsigned options)
{
    auto* ctx = GraphicsContext::currentContext();
    if (!ctx || !ctx->painter())
        return;
    if (options & StringDrawingUsesLineFragmentOrigin) {
        const Layout L = layoutString(s, rect.size.width, true, options & StringDrawingUsesFontLeading, rect.size.height,
                                      options & StringDrawingTruncatesLastVisibleLine);
        const double h = rect.size.height > 0 ? rect.size.height : L.height;
        drawLayout(L, makeRect(rect.origin.x, rect.origin.y, rect.size.width > 0 ? rect.size.width : L.width, h),
                   firstAttributes(s), rect.size.height > 0 && (options & StringDrawingTruncatesLastVisibleLine));
        return;
    }
    // The origin is the first baseline's; the string is one line.
    const Layout L = layoutString(s, 0, false, options & StringDrawingUsesFontLeading);
    const bool flipped = userSpaceIsFlipped(*ctx->painter());
    const double top = flipped ? rect.origin.y - L.firstAscent : rect.origin.y + L.firstAscent - L.height;
    drawLayout(L, makeRect(rect.origin.x, top, L.width, L.height), firstAttributes(s), false);
}

Size stringSizeWithAttributes(const QString& string, const QVariantMap& attributes)
{
    return attributedStringSize(AttributedString(string, attributes));
}

Rect stringBoundingRect(const QString& string, Size size, unsigned options, const QVariantMap& attributes)
{
    return attributedStringBoundingRect(AttributedString(string, attributes), size, options);
}

void drawStringAtPoint(const QString& string, Point point, const QVariantMap& attributes)
{
    drawAttributedStringAtPoint(AttributedString(string, attributes), point);
}

void drawStringInRect(const QString& string, Rect rect, const QVariantMap& attributes)
{
    drawAttributedStringInRect(AttributedString(string, attributes), rect);
}

void drawStringWithRect(const QString& string, Rect rect, unsigned options, const QVariantMap& attributes)
{
    drawAttributedStringWithRect(AttributedString(string, attributes), rect, options);
}

} // namespace NS
