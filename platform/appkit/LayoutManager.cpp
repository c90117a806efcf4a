#include "appkit/LayoutManager.h"
#include "appkit/TextLayoutSupport.h"

#include "appkit/Color.h"
#include "appkit/DrawingRecord.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextAttachment.h"
#include "appkit/TextAttachmentCell.h"
#include "appkit/TextContainer.h"
#include "appkit/TextStorage.h"
#include "appkit/TextView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <utility>

namespace NS {

NS_DEFINE_CLASS_NAMED(LayoutManager, "NSLayoutManager", 0)

namespace {
using detail::defaultFont;
using detail::fontOf;
using detail::styleOf;




// The drawing attributes of a run: colours and decorations only (fonts shape the layout and stay put).
void applyDrawingAttributes(QTextCharFormat& f, const QVariantMap& attrs)
{
    if (auto c = unwrap<Color>(attrs.value(ForegroundColorAttributeName)))
        f.setForeground(c->toQt());
    if (auto c = unwrap<Color>(attrs.value(BackgroundColorAttributeName)))
        f.setBackground(c->toQt());
    if (attrs.contains(UnderlineStyleAttributeName))
        f.setFontUnderline(attrs.value(UnderlineStyleAttributeName).toInt() != 0);
    if (auto c = unwrap<Color>(attrs.value(UnderlineColorAttributeName)))
        f.setUnderlineColor(c->toQt());
    if (attrs.contains(StrikethroughStyleAttributeName))
        f.setFontStrikeOut(attrs.value(StrikethroughStyleAttributeName).toInt() != 0);
}

QTextCharFormat formatOf(const QVariantMap& attrs)
{
    QTextCharFormat f;
    f.setFont(fontOf(attrs)->qfont(), QTextCharFormat::FontPropertiesAll);
    f.setForeground(QColor(Qt::black));
    applyDrawingAttributes(f, attrs);
    if (attrs.contains(KernAttributeName)) {
        f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        f.setFontLetterSpacing(attrs.value(KernAttributeName).toDouble());
    }
    return f;
}

QTextOption optionFor(const ParagraphStyle& style)
{
    return detail::textOptionFor(style, true, 28);
}

bool isParagraphSeparator(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar(0x2029) || c == QChar(0x2028);
}

Rect unionOf(const Rect& a, const Rect& b)
{
    if (a.size.width <= 0 && a.size.height <= 0)
        return b;
    if (b.size.width <= 0 && b.size.height <= 0)
        return a;
    const double x0 = std::min(NSMinX(a), NSMinX(b)), y0 = std::min(NSMinY(a), NSMinY(b));
    const double x1 = std::max(NSMaxX(a), NSMaxX(b)), y1 = std::max(NSMaxY(a), NSMaxY(b));
    return makeRect(x0, y0, x1 - x0, y1 - y0);
}

} // namespace

struct LayoutManager::Impl {
    struct Spot {
        int index; // in the paragraph
        Size size;
        double baselineOffset = 0; // of the attachment's bottom from the baseline
        Ref<TextAttachment> attachment;
    };
    struct Para {
        quint64 start = 0, length = 0, separator = 0; // the separator's length (0, 1 or 2 for CR LF)
        std::unique_ptr<QTextLayout> layout;
        double top = 0;
        std::vector<Spot> spots;
        std::vector<std::pair<Range, QVariantMap>> runs; // attribute runs, paragraph-relative
    };
    struct Line {
        quint64 start = 0, length = 0; // storage indexes; the paragraph's last line holds its separator
        int para = 0, qline = 0;
        Rect fragment, used;
        double baseline = 0; // from the fragment's top
        quint64 textEnd() const { return start + length; }
    };
    bool valid = false;
    quint64 textLength = 0;
    quint64 laidOut = 0; // characters inside the first container
    std::vector<Para> paras;
    std::vector<Line> lines; // only those inside the first container
    Rect extra, extraUsed, used;
    MutableAttributedString temporary;
    Range selection{0, 0};
    QVariantMap selectionAttributes;

    // The line holding a glyph; -1 when none does.
    int lineFor(quint64 g) const
    {
        if (g >= laidOut || lines.empty())
            return -1;
        auto it = std::upper_bound(lines.begin(), lines.end(), g, [](quint64 v, const Line& l) { return v < l.start; });
        return int(it - lines.begin()) - 1;
    }
    // The end of a line's text (its separator excluded).
    quint64 lineTextEnd(const Line& l) const
    {
        const Para& p = paras[size_t(l.para)];
        const QTextLine q = p.layout->lineAt(l.qline);
        return p.start + quint64(q.textStart() + q.textLength());
    }
    // The x of the caret before character `i` of a line (container coordinates).
    double xAt(const Line& l, quint64 i) const
    {
        const Para& p = paras[size_t(l.para)];
        const QTextLine q = p.layout->lineAt(l.qline);
        const quint64 end = lineTextEnd(l);
        return q.cursorToX(int(std::min(i, end) - p.start));
    }
};

LayoutManager::LayoutManager() : d(std::make_unique<Impl>()) {}
LayoutManager::~LayoutManager() = default;

void LayoutManager::setTextStorage(const Ref<TextStorage>& storage)
{
    m_storage = storage;
    d->temporary.setAttributedString(AttributedString(QString(qsizetype(storage ? storage->length() : 0), u' ')));
    invalidateAll();
}

void LayoutManager::addTextContainer(const Ref<TextContainer>& container)
{
    if (!container)
        return;
    m_containers.push_back(container);
    container->setLayoutManager(std::static_pointer_cast<LayoutManager>(self()));
    invalidateAll();
}

void LayoutManager::removeTextContainerAtIndex(size_t index)
{
    if (index >= m_containers.size())
        return;
    m_containers[index]->setLayoutManager(nullptr);
    m_containers.erase(m_containers.begin() + long(index));
    invalidateAll();
}

TextView* LayoutManager::firstTextView() const
{
    for (const auto& c : m_containers)
        if (c->textView())
            return c->textView();
    return nullptr;
}

void LayoutManager::invalidateAll()
{
    d->valid = false;
    invalidateDisplayForCharacterRange(Range{0, d->textLength});
}

quint64 LayoutManager::numberOfGlyphs() const
{
    auto s = textStorage();
    return s ? s->length() : 0;
}

Range LayoutManager::glyphRangeForCharacterRange(Range r, Range* actual) const
{
    auto s = textStorage();
    const QString text = s ? s->string() : QString();
    const quint64 n = quint64(text.size());
    quint64 a = std::min(r.location, n), b = std::min(maxRange(r), n);
    if (a > 0 && a < n && text.at(qsizetype(a)).isLowSurrogate())
        --a;
    if (b > 0 && b < n && text.at(qsizetype(b)).isLowSurrogate())
        ++b;
    const Range out{a, b - a};
    if (actual)
        *actual = out;
    return out;
}

Range LayoutManager::characterRangeForGlyphRange(Range r, Range* actual) const { return glyphRangeForCharacterRange(r, actual); }
quint64 LayoutManager::characterIndexForGlyphAtIndex(quint64 g) const { return std::min(g, numberOfGlyphs()); }
quint64 LayoutManager::glyphIndexForCharacterAtIndex(quint64 c) const { return std::min(c, numberOfGlyphs()); }

void LayoutManager::textStorageEdited(TextStorage*, unsigned mask, Range newRange, long delta, Range)
{
    if (mask & TextStorageEditedCharacters) {
        const quint64 oldLength = quint64(std::max<long>(0, long(newRange.length) - delta));
        const quint64 n = d->temporary.length();
        const Range old{std::min(newRange.location, n), std::min(oldLength, n - std::min(newRange.location, n))};
        d->temporary.replaceCharactersInRange(old, AttributedString(QString(qsizetype(newRange.length), u' ')));
    }
    d->valid = false;
    invalidateDisplayForCharacterRange(Range{0, std::max(d->textLength, numberOfGlyphs())});
}

void LayoutManager::textContainerChangedGeometry(TextContainer*) { invalidateAll(); }

void LayoutManager::invalidateLayoutForCharacterRange(Range r, Range* actual)
{
    if (actual)
        *actual = glyphRangeForCharacterRange(r);
    invalidateAll();
}

void LayoutManager::invalidateDisplayForCharacterRange(Range)
{
    for (const auto& c : m_containers)
        if (auto* v = c->textView())
            v->setNeedsDisplay(true);
}

void LayoutManager::invalidateDisplayForGlyphRange(Range r) { invalidateDisplayForCharacterRange(r); }

void LayoutManager::ensureLayoutForTextContainer(TextContainer*) { layoutIfNeeded(); }

void LayoutManager::layoutIfNeeded()
{
    if (d->valid)
        return;
    d->valid = true;
    d->paras.clear();
    d->lines.clear();
    d->extra = d->extraUsed = d->used = ZeroRect;
    d->laidOut = 0;
    auto storage = textStorage();
    d->textLength = storage ? storage->length() : 0;
    if (!storage || m_containers.empty())
        return;
    TextContainer* container = m_containers.front().get();
    const double width = container->containerSize().width, height = container->containerSize().height;
    const double pad = container->lineFragmentPadding();
    const QString text = storage->string();
    const quint64 n = quint64(text.size());

    // Attribute runs of the whole text, read once through the storage's primitives.
    std::vector<std::pair<Range, QVariantMap>> runs;
    for (quint64 i = 0; i < n;) {
        Range r;
        QVariantMap attrs = storage->attributesAtIndex(i, &r);
        const quint64 end = std::min(n, std::max(maxRange(r), i + 1));
        runs.push_back({Range{i, end - i}, std::move(attrs)});
        i = end;
    }
    size_t runIndex = 0;
    auto attributesAt = [&](quint64 i) -> QVariantMap {
        if (runs.empty())
            return {};
        i = std::min(i, n - 1);
        while (runIndex > 0 && runs[runIndex].first.location > i)
            --runIndex;
        while (runIndex + 1 < runs.size() && maxRange(runs[runIndex].first) <= i)
            ++runIndex;
        return runs[runIndex].second;
    };

    double y = 0;
    bool full = false;
    quint64 start = 0;
    while (start < n && !full) {
        Impl::Para p;
        p.start = start;
        quint64 end = start;
        while (end < n && !isParagraphSeparator(text.at(qsizetype(end))))
            ++end;
        p.length = end - start;
        p.separator = end < n ? ((text.at(qsizetype(end)) == u'\r' && end + 1 < n && text.at(qsizetype(end) + 1) == u'\n') ? 2 : 1) : 0;
        const QVariantMap first = attributesAt(start);
        const Ref<ParagraphStyle> style = styleOf(first);

        // Formats per run; an attachment character is laid out as a no-break space widened to its size.
        QString ptext = text.mid(qsizetype(start), qsizetype(p.length));
        QList<QTextLayout::FormatRange> formats;
        for (quint64 i = start; i < end;) {
            const QVariantMap attrs = attributesAt(i);
            const quint64 runEnd = std::min(end, maxRange(runs[runIndex].first));
            const QTextCharFormat format = formatOf(attrs);
            p.runs.push_back({Range{i - start, runEnd - i}, attrs});
            auto attachment = unwrap<TextAttachment>(attrs.value(AttachmentAttributeName));
            quint64 from = i;
            for (quint64 k = i; attachment && k < runEnd; ++k) {
                if (text.at(qsizetype(k)) != AttachmentCharacter)
                    continue;
                Impl::Spot spot{int(k - start), ZeroSize, 0, attachment};
                if (auto cell = attachment->attachmentCell()) {
                    spot.size = cell->cellSize();
                    spot.baselineOffset = cell->cellBaselineOffset().y;
                } else if (auto img = attachment->image()) {
                    spot.size = img->size();
                }
                if (spot.size.width <= 0 || spot.size.height <= 0)
                    continue;
                ptext[qsizetype(k - start)] = QChar(0x00A0);
                QTextCharFormat room = format;
                room.setFontLetterSpacingType(QFont::AbsoluteSpacing);
                room.setFontLetterSpacing(spot.size.width - QFontMetricsF(format.font()).horizontalAdvance(QChar(0x00A0)));
                if (k > from)
                    formats.append({int(from - start), int(k - from), format});
                formats.append({int(k - start), 1, room});
                from = k + 1;
                p.spots.push_back(spot);
            }
            if (runEnd > from)
                formats.append({int(from - start), int(runEnd - from), format});
            i = runEnd;
        }
        p.layout = std::make_unique<QTextLayout>(ptext, fontOf(first)->qfont());
        p.layout->setFormats(formats);
        p.layout->setTextOption(optionFor(*style));
        p.layout->setCacheEnabled(true);
        y += d->paras.empty() ? 0 : style->paragraphSpacingBefore();
        p.top = y;
        const int paraIndex = int(d->paras.size());
        p.layout->beginLayout();
        double ly = 0;
        int count = 0;
        for (;;) {
            QTextLine line = p.layout->createLine();
            if (!line.isValid())
                break;
            const double indent = count == 0 ? style->firstLineHeadIndent() : style->headIndent();
            const double tail = style->tailIndent();
            double lineWidth = width - 2 * pad - indent - (tail < 0 ? -tail : 0);
            if (tail > 0)
                lineWidth = std::min(lineWidth, tail - indent);
            line.setLineWidth(std::max(1.0, lineWidth));
            double raise = 0, below = 0;
            for (const Impl::Spot& s : p.spots)
                if (s.index >= line.textStart() && s.index < line.textStart() + line.textLength()) {
                    raise = std::max(raise, s.size.height + s.baselineOffset - line.ascent());
                    below = std::max(below, -s.baselineOffset - line.descent());
                }
            line.setPosition(QPointF(pad + indent, ly + raise));
            double h = line.height() + raise + below;
            if (style->lineHeightMultiple() > 0)
                h *= style->lineHeightMultiple();
            if (style->minimumLineHeight() > 0)
                h = std::max(h, style->minimumLineHeight());
            if (style->maximumLineHeight() > 0)
                h = std::min(h, style->maximumLineHeight());
            Impl::Line L;
            L.start = start + quint64(line.textStart());
            L.length = quint64(line.textLength());
            L.para = paraIndex;
            L.qline = count;
            L.fragment = makeRect(0, y + ly, width, h);
            const QRectF nat = line.naturalTextRect();
            L.used = makeRect(nat.x() - pad, y + ly, nat.width() + 2 * pad, h);
            L.baseline = raise + line.ascent();
            if (NSMinY(L.fragment) >= height && !d->lines.empty())
                full = true;
            if (!full)
                d->lines.push_back(L);
            ly += h + style->lineSpacing();
            ++count;
        }
        p.layout->endLayout();
        // The paragraph's last line holds its separator.
        if (!d->lines.empty() && d->lines.back().para == paraIndex)
            d->lines.back().length = end + p.separator - d->lines.back().start;
        y += ly - (count > 0 ? style->lineSpacing() : 0) + style->paragraphSpacing();
        d->paras.push_back(std::move(p));
        start = end + d->paras.back().separator;
    }
    d->laidOut = d->lines.empty() ? 0 : d->lines.back().textEnd();
    for (const auto& l : d->lines)
        d->used = unionOf(d->used, l.used);
    if (!full && (n == 0 || isParagraphSeparator(text.at(qsizetype(n) - 1)))) {
        const QVariantMap attrs = n ? attributesAt(n - 1) : QVariantMap();
        const double h = defaultLineHeightForFont(fontOf(attrs));
        const double top = d->paras.empty() ? 0 : y - styleOf(attrs)->paragraphSpacing();
        d->extra = makeRect(0, top, width, h);
        d->extraUsed = makeRect(0, top, 2 * pad, h);
        d->used = unionOf(d->used, d->extraUsed);
    }
    if (auto del = delegate())
        del->didCompleteLayoutForTextContainer(this, container, !full);
}

Rect LayoutManager::lineFragmentRectForGlyphAtIndex(quint64 g, Range* effective)
{
    layoutIfNeeded();
    const int i = d->lineFor(g);
    if (i < 0) {
        if (effective)
            *effective = Range{0, 0};
        return ZeroRect;
    }
    const auto& l = d->lines[size_t(i)];
    if (effective)
        *effective = Range{l.start, l.length};
    return l.fragment;
}

Rect LayoutManager::lineFragmentUsedRectForGlyphAtIndex(quint64 g, Range* effective)
{
    layoutIfNeeded();
    const int i = d->lineFor(g);
    if (i < 0) {
        if (effective)
            *effective = Range{0, 0};
        return ZeroRect;
    }
    const auto& l = d->lines[size_t(i)];
    if (effective)
        *effective = Range{l.start, l.length};
    return l.used;
}

Point LayoutManager::locationForGlyphAtIndex(quint64 g)
{
    layoutIfNeeded();
    const int i = d->lineFor(g);
    if (i < 0)
        return ZeroPoint;
    const auto& l = d->lines[size_t(i)];
    return makePoint(d->xAt(l, g) - NSMinX(l.fragment), l.baseline);
}

Rect LayoutManager::extraLineFragmentRect()
{
    layoutIfNeeded();
    return d->extra;
}

Rect LayoutManager::extraLineFragmentUsedRect()
{
    layoutIfNeeded();
    return d->extraUsed;
}

TextContainer* LayoutManager::textContainerForGlyphAtIndex(quint64 g, Range* effective)
{
    layoutIfNeeded();
    if (d->lineFor(g) < 0) {
        if (effective)
            *effective = Range{0, 0};
        return nullptr;
    }
    if (effective)
        *effective = Range{0, d->laidOut};
    return m_containers.front().get();
}

Range LayoutManager::glyphRangeForTextContainer(TextContainer* container)
{
    layoutIfNeeded();
    if (m_containers.empty() || container != m_containers.front().get())
        return Range{d->laidOut, 0};
    return Range{0, d->laidOut};
}

Rect LayoutManager::usedRectForTextContainer(TextContainer* container)
{
    layoutIfNeeded();
    if (m_containers.empty() || container != m_containers.front().get())
        return ZeroRect;
    return d->used;
}

double LayoutManager::defaultLineHeightForFont(const Ref<Font>& font) const
{
    const QFontMetricsF m((font ? font : defaultFont())->qfont());
    return std::ceil(m.ascent()) + std::ceil(m.descent()) + std::max(0.0, m.leading());
}

double LayoutManager::defaultBaselineOffsetForFont(const Ref<Font>& font) const
{
    return std::ceil(QFontMetricsF((font ? font : defaultFont())->qfont()).ascent());
}

std::vector<Rect> LayoutManager::rectArrayForCharacterRange(Range range, Range, TextContainer* container)
{
    layoutIfNeeded();
    std::vector<Rect> out;
    if (m_containers.empty() || container != m_containers.front().get())
        return out;
    range = glyphRangeForCharacterRange(range);
    if (range.length == 0) {
        // The insertion point.
        const int i = d->lineFor(range.location);
        if (i >= 0) {
            const auto& l = d->lines[size_t(i)];
            out.push_back(makeRect(d->xAt(l, range.location), NSMinY(l.fragment), 0, l.fragment.size.height));
        } else if (d->extra.size.height > 0) {
            out.push_back(makeRect(container->lineFragmentPadding(), NSMinY(d->extra), 0, d->extra.size.height));
        } else if (!d->lines.empty() && range.location >= d->laidOut) {
            const auto& l = d->lines.back();
            out.push_back(makeRect(d->xAt(l, l.textEnd()), NSMinY(l.fragment), 0, l.fragment.size.height));
        }
        return out;
    }
    const quint64 s = range.location, e = maxRange(range);
    int i = d->lineFor(s);
    for (; i >= 0 && size_t(i) < d->lines.size() && d->lines[size_t(i)].start < e; ++i) {
        const auto& l = d->lines[size_t(i)];
        const quint64 a = std::max(s, l.start), b = std::min(e, l.textEnd());
        const double x0 = d->xAt(l, a);
        // A range that goes on past the line's text (its separator, or the next line) reaches the right edge.
        const bool past = e > d->lineTextEnd(l) && (e > l.textEnd() || b > d->lineTextEnd(l));
        const double x1 = past ? NSMaxX(l.fragment) - container->lineFragmentPadding() : d->xAt(l, b);
        out.push_back(makeRect(x0, NSMinY(l.fragment), std::max(0.0, x1 - x0), l.fragment.size.height));
    }
    return out;
}

std::vector<Rect> LayoutManager::rectArrayForGlyphRange(Range glyphRange, Range selected, TextContainer* container)
{
    return rectArrayForCharacterRange(glyphRange, selected, container);
}

Rect LayoutManager::boundingRectForGlyphRange(Range range, TextContainer* container)
{
    layoutIfNeeded();
    Rect out = ZeroRect;
    if (m_containers.empty() || container != m_containers.front().get())
        return out;
    range = glyphRangeForCharacterRange(range);
    const quint64 s = range.location, e = maxRange(range);
    bool any = false;
    for (int i = d->lineFor(s); i >= 0 && size_t(i) < d->lines.size() && d->lines[size_t(i)].start < std::max(e, s + 1); ++i) {
        const auto& l = d->lines[size_t(i)];
        const double x0 = d->xAt(l, std::max(s, l.start)), x1 = d->xAt(l, std::min(e, l.textEnd()));
        const Rect r = makeRect(x0, NSMinY(l.fragment), std::max(0.0, x1 - x0), l.fragment.size.height);
        out = any ? makeRect(std::min(NSMinX(out), NSMinX(r)), std::min(NSMinY(out), NSMinY(r)),
                             std::max(NSMaxX(out), NSMaxX(r)) - std::min(NSMinX(out), NSMinX(r)),
                             std::max(NSMaxY(out), NSMaxY(r)) - std::min(NSMinY(out), NSMinY(r)))
                  : r;
        any = true;
    }
    return out;
}

Range LayoutManager::glyphRangeForBoundingRect(Rect bounds, TextContainer* container)
{
    layoutIfNeeded();
    if (m_containers.empty() || container != m_containers.front().get())
        return Range{0, 0};
    quint64 first = quint64(NotFound), last = 0;
    for (const auto& l : d->lines)
        if (NSMaxY(l.fragment) > NSMinY(bounds) && NSMinY(l.fragment) < NSMaxY(bounds)) {
            first = std::min(first, l.start);
            last = std::max(last, l.textEnd());
        }
    return first == quint64(NotFound) ? Range{0, 0} : Range{first, last - first};
}

quint64 LayoutManager::glyphIndexForPoint(Point p, TextContainer* container, double* fraction)
{
    layoutIfNeeded();
    if (fraction)
        *fraction = 0;
    if (d->lines.empty() || m_containers.empty() || container != m_containers.front().get())
        return 0;
    // The line: the first whose fragment reaches below the point (the last one for points under the text).
    auto it = std::find_if(d->lines.begin(), d->lines.end(), [&](const Impl::Line& l) { return NSMaxY(l.fragment) > p.y; });
    const Impl::Line& l = it == d->lines.end() ? d->lines.back() : *it;
    // The last glyph of the line whose caret x is at or left of the point (carets run left to right).
    quint64 lo = l.start, hi = l.textEnd() - 1; // l.length > 0 always holds for a line with text or separator
    if (l.length == 0)
        return l.start;
    const quint64 textEnd = d->lineTextEnd(l);
    if (hi >= textEnd && textEnd > l.start && p.x < d->xAt(l, textEnd))
        hi = textEnd - 1; // inside the text: the separator is not a candidate
    while (lo < hi) {
        const quint64 mid = lo + (hi - lo + 1) / 2;
        if (d->xAt(l, mid) <= p.x)
            lo = mid;
        else
            hi = mid - 1;
    }
    auto storage = textStorage();
    if (storage && lo > l.start && storage->string().at(qsizetype(lo)).isLowSurrogate())
        --lo;
    if (fraction) {
        quint64 next = lo + 1;
        if (storage && next < storage->length() && storage->string().at(qsizetype(next)).isLowSurrogate())
            ++next;
        const double x0 = d->xAt(l, lo), x1 = next <= textEnd ? d->xAt(l, next) : x0;
        *fraction = x1 > x0 ? std::clamp((p.x - x0) / (x1 - x0), 0.0, 1.0) : 0.0;
    }
    return lo;
}

quint64 LayoutManager::characterIndexForPoint(Point p, TextContainer* container, double* fraction)
{
    return characterIndexForGlyphAtIndex(glyphIndexForPoint(p, container, fraction));
}

quint64 LayoutManager::characterIndexForInsertionAtPoint(Point p, TextContainer* container)
{
    layoutIfNeeded();
    if (d->extra.size.height > 0 && p.y >= NSMinY(d->extra))
        return d->textLength;
    if (d->lines.empty())
        return 0;
    double fraction = 0;
    const quint64 g = glyphIndexForPoint(p, container, &fraction);
    const int i = d->lineFor(g);
    if (i < 0)
        return d->laidOut;
    const auto& l = d->lines[size_t(i)];
    if (g >= d->lineTextEnd(l))
        return d->lineTextEnd(l); // before the separator
    quint64 index = fraction > 0.5 ? g + 1 : g;
    auto storage = textStorage();
    if (storage && index < storage->length() && storage->string().at(qsizetype(index)).isLowSurrogate())
        ++index;
    return std::min(index, d->lineTextEnd(l));
}

// --- temporary attributes ---------------------------------------------------------------------------------------

QVariantMap LayoutManager::temporaryAttributesAtCharacterIndex(quint64 i, Range* effective) const
{
    if (i >= d->temporary.length()) {
        if (effective)
            *effective = Range{i, 0};
        return {};
    }
    return d->temporary.attributesAtIndex(i, effective);
}

namespace {
Range clampedTo(Range r, quint64 n)
{
    const quint64 a = std::min(r.location, n);
    return Range{a, std::min(r.length, n - a)};
}
} // namespace

void LayoutManager::setTemporaryAttributes(const QVariantMap& attrs, Range r)
{
    d->temporary.setAttributes(attrs, clampedTo(r, d->temporary.length()));
    invalidateDisplayForCharacterRange(r);
}

void LayoutManager::addTemporaryAttributes(const QVariantMap& attrs, Range r)
{
    d->temporary.addAttributes(attrs, clampedTo(r, d->temporary.length()));
    invalidateDisplayForCharacterRange(r);
}

void LayoutManager::addTemporaryAttribute(const QString& name, const QVariant& value, Range r)
{
    addTemporaryAttributes({{name, value}}, r);
}

void LayoutManager::removeTemporaryAttribute(const QString& name, Range r)
{
    d->temporary.removeAttribute(name, clampedTo(r, d->temporary.length()));
    invalidateDisplayForCharacterRange(r);
}

void LayoutManager::setSelectionForDrawing(Range r, const QVariantMap& attrs)
{
    d->selection = r;
    d->selectionAttributes = attrs;
}

// --- drawing ------------------------------------------------------------------------------------------------------

void LayoutManager::drawBackgroundForGlyphRange(Range range, Point origin)
{
    layoutIfNeeded();
    auto* ctx = GraphicsContext::currentContext();
    if (!ctx || !ctx->painter() || m_containers.empty())
        return;
    QPainter& p = *ctx->painter();
    TextContainer* c = m_containers.front().get();
    auto fill = [&](Range r, const QColor& color) {
        for (const Rect& rect : rectArrayForCharacterRange(intersectionRange(r, range), Range{}, c))
            p.fillRect(QRectF(rect.origin.x + origin.x, rect.origin.y + origin.y, rect.size.width, rect.size.height), color);
    };
    for (const auto& para : d->paras)
        for (const auto& [r, attrs] : para.runs)
            if (auto color = unwrap<Color>(attrs.value(BackgroundColorAttributeName)))
                fill(Range{r.location + para.start, r.length}, color->toQt());
    if (d->selection.length > 0)
        if (auto color = unwrap<Color>(d->selectionAttributes.value(BackgroundColorAttributeName)))
            fill(d->selection, color->toQt());
}

namespace {
LayoutManager::GlyphDrawingHook g_glyphHook = nullptr;
}

LayoutManager::GlyphDrawingHook LayoutManager::setGlyphDrawingHook(GlyphDrawingHook hook)
{
    return std::exchange(g_glyphHook, hook);
}

LayoutManager::GlyphDrawingHook LayoutManager::glyphDrawingHook() { return g_glyphHook; }

void LayoutManager::drawGlyphsForGlyphRange(Range range, Point origin)
{
    if (g_glyphHook)
        g_glyphHook(this, range, origin);
    drawStandardGlyphs(range, origin);
}

void LayoutManager::drawStandardGlyphs(Range range, Point origin)
{
    layoutIfNeeded();
    auto* ctx = GraphicsContext::currentContext();
    if (!ctx || !ctx->painter() || m_containers.empty() || range.length == 0)
        return;
    QPainter& painter = *ctx->painter();
    TextContainer* container = m_containers.front().get();
    TextView* view = firstTextView();
    const QVariantMap linkAttrs = view ? view->linkTextAttributes() : QVariantMap();
    auto del = delegate();
    // Clip to the lines of the range unless it is all the text.
    painter.save();
    if (range.location > 0 || maxRange(range) < d->laidOut) {
        QPainterPath clip;
        for (const Rect& r : rectArrayForCharacterRange(range, Range{}, container))
            clip.addRect(QRectF(r.origin.x + origin.x, r.origin.y + origin.y, r.size.width, r.size.height).adjusted(-2, 0, 2, 0));
        painter.setClipPath(clip, Qt::IntersectClip);
    }
    for (const auto& para : d->paras) {
        const Range pr{para.start, para.length + para.separator};
        if (intersectionRange(pr, range).length == 0 && !(para.length == 0 && locationInRange(para.start, range)))
            continue;
        // Drawing-only overrides: links, then temporary attributes, then the selection's colours.
        QList<QTextLayout::FormatRange> overrides;
        for (const auto& [r, attrs] : para.runs) {
            if (!linkAttrs.isEmpty() && attrs.contains(LinkAttributeName)) {
                QTextCharFormat f;
                applyDrawingAttributes(f, linkAttrs);
                overrides.append({int(r.location), int(r.length), f});
            }
        }
        for (quint64 i = para.start; i < para.start + para.length;) {
            Range r;
            QVariantMap temp = temporaryAttributesAtCharacterIndex(i, &r);
            quint64 end = std::min(para.start + para.length, std::max(maxRange(r), i + 1));
            if (del) {
                Range eff{i, end - i};
                if (auto answer = del->shouldUseTemporaryAttributes(this, temp, true, i, &eff)) {
                    temp = *answer;
                    if (maxRange(eff) > i)
                        end = std::min(end, maxRange(eff));
                }
            }
            if (!temp.isEmpty()) {
                QTextCharFormat f;
                applyDrawingAttributes(f, temp);
                overrides.append({int(i - para.start), int(end - i), f});
            }
            i = end;
        }
        const Range sel = intersectionRange(d->selection, Range{para.start, para.length});
        if (sel.length > 0 && d->selectionAttributes.contains(ForegroundColorAttributeName)) {
            QTextCharFormat f;
            QVariantMap fg{{ForegroundColorAttributeName, d->selectionAttributes.value(ForegroundColorAttributeName)}};
            applyDrawingAttributes(f, fg);
            overrides.append({int(sel.location - para.start), int(sel.length), f});
        }
        const QPointF at(origin.x, origin.y + para.top);
        para.layout->draw(&painter, at, overrides);
        if (detail::drawingRecordActive())
            detail::noteDrawnLayout(painter, *para.layout, at);
        for (const auto& spot : para.spots) {
            const QTextLine line = para.layout->lineForTextPosition(spot.index);
            if (!line.isValid())
                continue;
            const double baseline = at.y() + line.y() + line.ascent();
            const Rect frame = makeRect(at.x() + line.cursorToX(spot.index), baseline - spot.size.height - spot.baselineOffset,
                                        spot.size.width, spot.size.height);
            if (auto cell = spot.attachment->attachmentCell()) {
                cell->drawWithFrame(frame, view);
            } else if (auto img = spot.attachment->image()) {
                const double scale = std::max(1.0, std::hypot(painter.deviceTransform().m21(), painter.deviceTransform().m22()));
                const QImage pixels = img->renderedImage(scale);
                if (!pixels.isNull())
                    painter.drawImage(toQt(frame), pixels);
                if (detail::drawingRecordActive())
                    detail::noteDrawnImage(painter, toQt(frame), *img);
            }
        }
    }
    painter.restore();
}

} // namespace NS
