#pragma once
// A text view: shows and edits a text storage laid out by its layout manager in its text container, set
// in by textContainerInset. It keeps a selection (UTF-16 ranges) and an insertion point (drawn while it is
// first responder, editable and the selection is empty), typing attributes for inserted text, links (drawn
// with linkTextAttributes, clicked through the delegate or else opened by the workspace, pointing-hand
// cursor rects), a context menu with the editing commands, and grows to fit its text when vertically
// resizable. An editable text view takes dropped text (and the paths of dropped files) at the drop point.
// Editing commands arrive through interpretKeyEvents ("insertNewline:", "deleteBackward:",
// "moveLeft:", ...). Text fields keep editing through the single-line field editor (Text).

#include "appkit/Dragging.h"
#include "appkit/View.h"
#include "foundation/Range.h"

#include <QVariantMap>
#include <optional>

namespace NS {

class Color;
class Font;
class LayoutManager;
class Notification;
class TextContainer;
class TextStorage;
class TextView;

inline const QString TextViewDidChangeSelectionNotification = QStringLiteral("NSTextViewDidChangeSelectionNotification");
inline const QString TextViewDidChangeTextNotification = QStringLiteral("NSTextDidChangeNotification");

class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    // Answer true when the click on the link was handled; nullopt: not implemented (the workspace opens it).
    virtual std::optional<bool> clickedOnLink(TextView* view, const QVariant& link, quint64 charIndex)
    {
        (void)view, (void)link, (void)charIndex;
        return std::nullopt;
    }
    virtual std::optional<bool> shouldChangeTextInRange(TextView* view, Range range, const QString& replacement)
    {
        (void)view, (void)range, (void)replacement;
        return std::nullopt;
    }
    virtual std::optional<Range> willChangeSelection(TextView* view, Range oldRange, Range newRange)
    {
        (void)view, (void)oldRange, (void)newRange;
        return std::nullopt;
    }
    // The menu for a right click at a character; `menu` is the standard one.
    virtual std::optional<Ref<Menu>> menuForEvent(TextView* view, const Ref<Menu>& menu, const Ref<Event>& event,
                                                  quint64 charIndex)
    {
        (void)view, (void)menu, (void)event, (void)charIndex;
        return std::nullopt;
    }
    virtual void textViewDidChangeSelection(const Notification& note) { (void)note; }
    virtual void textDidChange(const Notification& note) { (void)note; }
};

class TextView : public View, public DraggingDestination {
    NS_OBJECT(TextView, View)
public:
    AccessibleView* makeAccessibleElement() override; // its element: AccessibleControls.h
    TextView();
    explicit TextView(const Rect& frame);
    // A view on an existing container (and its layout manager and storage).
    TextView(const Rect& frame, const Ref<TextContainer>& container);
    ~TextView() override;

    Ref<TextStorage> textStorage() const;
    Ref<LayoutManager> layoutManager() const;
    Ref<TextContainer> textContainer() const { return m_container; }
    void replaceTextContainer(const Ref<TextContainer>& container);
    Size textContainerInset() const { return m_inset; }
    void setTextContainerInset(Size inset);
    Point textContainerOrigin() const { return makePoint(m_inset.width, m_inset.height); }

    // --- text ---
    QString string() const;
    void setString(const QString& string); // with the typing attributes
    // Replaces characters without asking the delegate (programmatic change).
    void replaceCharactersInRange(Range range, const QString& string);
    Ref<Font> font() const;
    void setFont(const Ref<Font>& font); // the whole text and the typing attributes
    Ref<Color> textColor() const;
    void setTextColor(const Ref<Color>& color);
    QVariantMap typingAttributes() const { return m_typingAttributes; }
    void setTypingAttributes(const QVariantMap& attrs) { m_typingAttributes = attrs; }
    QVariantMap linkTextAttributes() const { return m_linkAttributes; }
    void setLinkTextAttributes(const QVariantMap& attrs);
    QVariantMap selectedTextAttributes() const { return m_selectedAttributes; }
    void setSelectedTextAttributes(const QVariantMap& attrs);
    Ref<Color> backgroundColor() const { return m_background; }
    void setBackgroundColor(const Ref<Color>& c) { m_background = c; setNeedsDisplay(true); }
    bool drawsBackground() const { return m_drawsBackground; }
    void setDrawsBackground(bool on) { m_drawsBackground = on; setNeedsDisplay(true); }
    Ref<Color> insertionPointColor() const { return m_insertionColor; }
    void setInsertionPointColor(const Ref<Color>& c) { m_insertionColor = c; setNeedsDisplay(true); }
    bool isEditable() const { return m_editable; }
    void setEditable(bool on) { m_editable = on; if (on) m_selectable = true; setNeedsDisplay(true); }
    bool isSelectable() const { return m_selectable; }
    void setSelectable(bool on) { m_selectable = on; if (!on) m_editable = false; }
    bool isRichText() const { return m_richText; }
    void setRichText(bool on) { m_richText = on; }
    bool isFieldEditor() const { return false; }

    // --- selection ---
    Range selectedRange() const { return m_selection; }
    // Clamped to the text and widened over surrogate pairs; the delegate may change it.
    void setSelectedRange(Range range);
    void selectAll(const ObjectRef& sender);
    // The insertion point's rect in view coordinates (zero when there is none to show).
    Rect insertionPointRect() const;
    virtual bool shouldDrawInsertionPoint() const;
    // Character geometry in view coordinates.
    quint64 characterIndexForInsertionAtPoint(Point point) const;
    std::vector<Rect> rectsForCharacterRange(Range range) const;

    // --- editing ---
    // Asks the delegate; false: the change must not be made.
    bool shouldChangeTextInRange(Range range, const QString& replacement);
    // Posts the did-change notification and resizes to fit.
    void didChangeText();

    // --- sizing ---
    bool isVerticallyResizable() const { return m_verticallyResizable; }
    void setVerticallyResizable(bool on) { m_verticallyResizable = on; }
    bool isHorizontallyResizable() const { return m_horizontallyResizable; }
    void setHorizontallyResizable(bool on) { m_horizontallyResizable = on; }
    Size minSize() const { return m_minSize; }
    void setMinSize(Size s) { m_minSize = s; }
    Size maxSize() const { return m_maxSize; }
    void setMaxSize(Size s) { m_maxSize = s; }
    void sizeToFit();

    // Not retained; found as a TextViewDelegate by a cross-cast.
    ObjectRef delegate() const { return m_delegate.lock(); }
    void setDelegate(const ObjectRef& d) { m_delegate = d; }

    // --- View / Responder ---
    bool isFlipped() const override { return true; }
    bool isOpaque() const override { return m_drawsBackground; }
    bool acceptsFirstResponder() override { return m_selectable; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void setFrameSize(const Size& size) override;
    void keyDown(const Ref<Event>& event) override;
    void mouseDown(const Ref<Event>& event) override;
    void mouseDragged(const Ref<Event>& event) override;
    void insertText(const QString& text) override;
    void doCommandBySelector(const QString& command) override;
    void drawRect(const Rect& dirtyRect) override;
    void resetCursorRects() override;
    Ref<Menu> menuForEvent(const Ref<Event>& event) override;
    // A process-wide pass over every text view's context menu, after its delegate had its say (empty: none).
    static void setContextMenuFilter(std::function<void(Menu& menu)> filter);
    ActionHandler actionHandler(const QString& action) override;

    // --- DraggingDestination (register the view for PasteboardTypeString / PasteboardTypeFileURL) ---
    unsigned draggingEntered(DraggingInfo& info) override;
    unsigned draggingUpdated(DraggingInfo& info) override;
    bool performDragOperation(DraggingInfo& info) override;

private:
    unsigned dropOperation(DraggingInfo& info) const;
    QString droppedText(DraggingInfo& info) const;
    void setUp(const Ref<TextContainer>& container);
    TextViewDelegate* textDelegate() const;
    Point toContainer(Point p) const { return makePoint(p.x - m_inset.width, p.y - m_inset.height); }
    void replaceSelection(const QString& text);
    void moveTo(quint64 index, bool extend);
    quint64 lineBoundary(quint64 index, bool end) const;
    quint64 verticalNeighbour(quint64 index, bool down) const;
    void updateContainerWidth();

    Ref<TextContainer> m_container;
    Ref<TextStorage> m_ownedStorage; // keeps the storage of a view that made its own text system alive
    Size m_inset{0, 0};
    Range m_selection{0, 0};
    quint64 m_anchor = 0;
    QVariantMap m_typingAttributes, m_linkAttributes, m_selectedAttributes;
    Ref<Color> m_background, m_insertionColor;
    bool m_drawsBackground = true, m_editable = true, m_selectable = true, m_richText = true;
    bool m_verticallyResizable = true, m_horizontallyResizable = false;
    Size m_minSize{0, 0}, m_maxSize{1e7, 1e7};
    Weak<Object> m_delegate;
};

} // namespace NS
