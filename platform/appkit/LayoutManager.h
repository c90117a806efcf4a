#pragma once
// The layout manager: lays a text storage out in its text containers with QTextLayout and answers
// geometry questions about the result (line fragments, rects of ranges, the character at a point), keeps
// temporary attributes that change only how text is drawn, and draws glyph ranges.
//
// Glyphs: there is one glyph per UTF-16 unit (the second unit of a surrogate pair is a null glyph, an
// attachment character is the attachment's glyph), so glyph and character indexes coincide; range
// conversions widen a range that splits a surrogate pair. All geometry is in the container's coordinates:
// flipped, origin at the container's top left, lines inset by the line-fragment padding.
//
// Text fills the first container; text below its height is not laid out (glyphRangeForTextContainer ends
// before it), and further containers stay empty. Lines run left to right.
//
// Subclassing: drawGlyphsForGlyphRange and drawBackgroundForGlyphRange are the drawing hooks; an override
// may draw around the standard drawing by calling the base.
//
// Process-wide glyph hook: a library may install one function that runs before every glyph drawing of every
// layout manager (drawGlyphsForGlyphRange of the base, before the standard drawing); drawStandardGlyphs draws
// without running it.

#include "appkit/Geometry.h"
#include "foundation/Object.h"
#include "foundation/Range.h"

#include <QVariantMap>
#include <memory>
#include <optional>
#include <vector>

namespace NS {

class Font;
class LayoutManager;
class TextContainer;
class TextStorage;
class TextView;

class LayoutManagerDelegate {
public:
    virtual ~LayoutManagerDelegate() = default;
    // The temporary attributes to draw the characters from `charIndex` with; nullopt: not implemented (the
    // stored ones are used). `effectiveCharRange` may be narrowed to the range the answer holds for.
    virtual std::optional<QVariantMap> shouldUseTemporaryAttributes(LayoutManager* manager, const QVariantMap& attrs,
                                                                    bool toScreen, quint64 charIndex,
                                                                    Range* effectiveCharRange)
    {
        (void)manager, (void)attrs, (void)toScreen, (void)charIndex, (void)effectiveCharRange;
        return std::nullopt;
    }
    virtual void didCompleteLayoutForTextContainer(LayoutManager* manager, TextContainer* container, bool atEnd)
    {
        (void)manager, (void)container, (void)atEnd;
    }
};

class LayoutManager : public Object {
    NS_OBJECT(LayoutManager, Object)
public:
    LayoutManager();
    ~LayoutManager() override;

    // Not retained (the storage retains its layout managers); set by TextStorage::addLayoutManager.
    Ref<TextStorage> textStorage() const { return m_storage.lock(); }
    void setTextStorage(const Ref<TextStorage>& storage);
    const std::vector<Ref<TextContainer>>& textContainers() const { return m_containers; }
    void addTextContainer(const Ref<TextContainer>& container);
    void removeTextContainerAtIndex(size_t index);
    TextView* firstTextView() const;
    Ref<LayoutManagerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const Ref<LayoutManagerDelegate>& d) { m_delegate = d; }

    // --- glyphs and characters ---
    quint64 numberOfGlyphs() const;
    Range glyphRangeForCharacterRange(Range charRange, Range* actualCharRange = nullptr) const;
    Range characterRangeForGlyphRange(Range glyphRange, Range* actualGlyphRange = nullptr) const;
    quint64 characterIndexForGlyphAtIndex(quint64 glyphIndex) const;
    quint64 glyphIndexForCharacterAtIndex(quint64 charIndex) const;
    bool isValidGlyphIndex(quint64 glyphIndex) const { return glyphIndex < numberOfGlyphs(); }

    // --- layout ---
    void ensureLayoutForTextContainer(TextContainer* container);
    void invalidateLayoutForCharacterRange(Range charRange, Range* actualCharRange = nullptr);
    void invalidateDisplayForCharacterRange(Range charRange);
    void invalidateDisplayForGlyphRange(Range glyphRange);
    // Called by the storage after it processed an edit.
    virtual void textStorageEdited(TextStorage* storage, unsigned mask, Range newCharRange, long delta,
                                   Range invalidatedCharRange);
    void textContainerChangedGeometry(TextContainer* container);

    // --- line fragments ---
    // The line fragment holding the glyph (zero for a glyph not laid out); its glyph range optionally.
    Rect lineFragmentRectForGlyphAtIndex(quint64 glyphIndex, Range* effectiveGlyphRange = nullptr);
    Rect lineFragmentUsedRectForGlyphAtIndex(quint64 glyphIndex, Range* effectiveGlyphRange = nullptr);
    // The glyph's origin on the baseline, relative to its line fragment's origin.
    Point locationForGlyphAtIndex(quint64 glyphIndex);
    // The empty line after text that ends with a paragraph separator (or of empty text); zero otherwise.
    Rect extraLineFragmentRect();
    Rect extraLineFragmentUsedRect();
    TextContainer* textContainerForGlyphAtIndex(quint64 glyphIndex, Range* effectiveGlyphRange = nullptr);
    Range glyphRangeForTextContainer(TextContainer* container);
    Rect usedRectForTextContainer(TextContainer* container);
    double defaultLineHeightForFont(const Ref<Font>& font) const;
    double defaultBaselineOffsetForFont(const Ref<Font>& font) const;

    // --- rects and points ---
    // One rect per line fragment the range touches (selection rects: a range that goes on past a line's
    // text reaches the fragment's right edge). An empty range gives the insertion point's zero-width rect.
    std::vector<Rect> rectArrayForCharacterRange(Range charRange, Range selectedCharRange, TextContainer* container);
    std::vector<Rect> rectArrayForGlyphRange(Range glyphRange, Range selectedGlyphRange, TextContainer* container);
    Rect boundingRectForGlyphRange(Range glyphRange, TextContainer* container);
    // The glyphs of the lines that intersect `bounds`.
    Range glyphRangeForBoundingRect(Rect bounds, TextContainer* container);
    // The glyph under (or nearest to) a point; `fraction` says how far across it the point lies.
    quint64 glyphIndexForPoint(Point point, TextContainer* container, double* fraction = nullptr);
    quint64 characterIndexForPoint(Point point, TextContainer* container, double* fraction = nullptr);
    // The insertion point nearest to a point (between characters; may be the text's length).
    quint64 characterIndexForInsertionAtPoint(Point point, TextContainer* container);

    // --- temporary attributes (drawing only) ---
    QVariantMap temporaryAttributesAtCharacterIndex(quint64 charIndex, Range* effectiveCharRange = nullptr) const;
    void setTemporaryAttributes(const QVariantMap& attrs, Range charRange);
    void addTemporaryAttributes(const QVariantMap& attrs, Range charRange);
    void addTemporaryAttribute(const QString& name, const QVariant& value, Range charRange);
    void removeTemporaryAttribute(const QString& name, Range charRange);

    // --- drawing (the current graphics context, in a flipped user space) ---
    virtual void drawBackgroundForGlyphRange(Range glyphRange, Point containerOrigin);
    virtual void drawGlyphsForGlyphRange(Range glyphRange, Point containerOrigin);
    void drawStandardGlyphs(Range glyphRange, Point containerOrigin);
    using GlyphDrawingHook = void (*)(LayoutManager* manager, Range glyphRange, Point containerOrigin);
    // Installs the hook (nullptr removes it); answers the one it replaced.
    static GlyphDrawingHook setGlyphDrawingHook(GlyphDrawingHook hook);
    static GlyphDrawingHook glyphDrawingHook();
    // The selection drawn by drawBackgroundForGlyphRange (set by the text view).
    void setSelectionForDrawing(Range charRange, const QVariantMap& selectedAttributes);

private:
    struct Impl;
    void layoutIfNeeded();
    void invalidateAll();
    std::unique_ptr<Impl> d;
    Weak<TextStorage> m_storage;
    std::vector<Ref<TextContainer>> m_containers;
    Weak<LayoutManagerDelegate> m_delegate;
};

} // namespace NS
