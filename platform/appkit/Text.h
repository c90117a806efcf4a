#pragma once
// A minimal single-paragraph text editor view: the field editor that text fields (and later table cells)
// edit through. It holds the string and a selection (UTF-16 ranges), inserts typed text, deletes, moves and
// extends the selection, selects all, and ends editing on Return, Tab, Backtab (and on resigning first
// responder) by telling its delegate, which may refuse (textShouldEndEditing). Key-downs go through
// interpretKeyEvents, so commands arrive as "insertNewline:", "insertTab:", "deleteBackward:", "moveLeft:"...
// A Ctrl (Command) key that makes no command types nothing. The person's changes (typing, deleting, cut,
// paste) can be undone and redone with the undo manager of the responder chain (the window's); a run of
// typing undoes as one. Those actions go when the editing ends or the editor gets other text.

#include "appkit/Cell.h"
#include "appkit/View.h"
#include "foundation/Range.h"

#include <optional>

namespace NS {

class Color;
class Notification;
class Text;

inline const QString TextDidBeginEditingNotification = QStringLiteral("NSTextDidBeginEditingNotification");
inline const QString TextDidEndEditingNotification = QStringLiteral("NSTextDidEndEditingNotification");
inline const QString TextDidChangeNotification = QStringLiteral("NSTextDidChangeNotification");
inline const QString TextMovementUserInfoKey = QStringLiteral("NSTextMovement");

// How editing ended (the NSTextMovement value of the did-end notification).
namespace TextMovement {
inline constexpr long Other = 0, Return = 0x10, Tab = 0x11, Backtab = 0x12, Left = 0x13, Right = 0x14, Up = 0x15,
                      Down = 0x16, Cancel = 0x17;
}

// Optional methods answer std::nullopt when not implemented.
class TextDelegate {
public:
    virtual ~TextDelegate() = default;
    virtual std::optional<bool> textShouldBeginEditing(Text* text) { (void)text; return std::nullopt; }
    virtual std::optional<bool> textShouldEndEditing(Text* text) { (void)text; return std::nullopt; }
    virtual void textDidBeginEditing(const Notification& note) { (void)note; }
    virtual void textDidChange(const Notification& note) { (void)note; }
    virtual void textDidEndEditing(const Notification& note) { (void)note; }
    // Answer true when the command was handled.
    virtual std::optional<bool> textDoCommandBySelector(Text* text, const QString& command)
    {
        (void)text, (void)command;
        return std::nullopt;
    }
};

class Text : public View {
    NS_OBJECT(Text, View)
public:
    Text();
    explicit Text(const Rect& frame);

    QString string() const { return m_string; }
    void setString(const QString& s);
    Range selectedRange() const { return m_selection; }
    void setSelectedRange(const Range& r); // clamped to the string
    void selectAll(const ObjectRef& sender);
    // Replaces the characters in `range` (clamped) and puts the insertion point after them.
    void replaceCharactersInRange(const Range& range, const QString& s);

    Ref<Font> font() const;
    void setFont(const Ref<Font>& f) { m_font = f; setNeedsDisplay(true); }
    Ref<Color> textColor() const;
    void setTextColor(const Ref<Color>& c) { m_textColor = c; setNeedsDisplay(true); }
    Ref<Color> backgroundColor() const { return m_background; }
    void setBackgroundColor(const Ref<Color>& c) { m_background = c; setNeedsDisplay(true); }
    bool drawsBackground() const { return m_drawsBackground; }
    void setDrawsBackground(bool on) { m_drawsBackground = on; setNeedsDisplay(true); }
    // Room between the editor's edges and its text (default none: the text starts 2 points in). The width
    // insets the line at the left and right; the height puts the line's top that far down when the line fits
    // below it, otherwise the line stays centred in the height.
    Size textContainerInset() const { return m_inset; }
    void setTextContainerInset(const Size& inset) { m_inset = inset; setNeedsDisplay(true); }
    TextAlignment alignment() const { return m_alignment; }
    void setAlignment(TextAlignment a) { m_alignment = a; setNeedsDisplay(true); }
    bool isEditable() const { return m_editable; }
    void setEditable(bool on) { m_editable = on; if (on) m_selectable = true; }
    bool isSelectable() const { return m_selectable; }
    void setSelectable(bool on) { m_selectable = on; if (!on) m_editable = false; }
    bool isFieldEditor() const { return m_fieldEditor; }
    void setFieldEditor(bool on) { m_fieldEditor = on; }
    // Not retained. Found as a TextDelegate by a cross-cast.
    ObjectRef delegate() const { return m_delegate.lock(); }
    void setDelegate(const ObjectRef& d) { m_delegate = d; }
    // Whether an editing session is under way (begun by the first change, ended by endEditing).
    bool isEditing() const { return m_began; }
    // Ends the session (asking the delegate unless `force`): posts the did-end notification with `movement`.
    bool endEditing(long movement, bool force = false);
    // Forgets the session without notifying (the client is going away).
    void abandonEditing();

    // --- View / Responder ---
    bool isFlipped() const override { return true; }
    bool acceptsFirstResponder() override { return m_selectable; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool canBecomeKeyView() override { return false; } // the control it edits stands in the key-view loop
    void keyDown(const Ref<Event>& event) override;
    void mouseDown(const Ref<Event>& event) override;
    void insertText(const QString& text) override;
    void doCommandBySelector(const QString& command) override;
    void drawRect(const Rect& dirtyRect) override;
    ActionHandler actionHandler(const QString& action) override;

    // The UTF-16 index nearest to a point (own coordinates).
    qsizetype characterIndexForPoint(const Point& p) const;

private:
    TextDelegate* textDelegate() const;
    bool beginIfNeeded();
    void didChange();
    void moveTo(qsizetype index, bool extend);
    // Before a change by the person: records how to bring the text back. A typed character after typing
    // joins the change before it.
    void noteUndoableChange(bool typing);
    void restoreForUndo(const QString& string, Range selection);
    void forgetUndoableChanges();
    double textOrigin(double textWidth) const;
    double horizontalMargin() const; // 2, or the inset's width when set
    double lineTop(double lineHeight) const;
    QString m_string;
    Range m_selection;
    qsizetype m_anchor = 0;
    Ref<Font> m_font;
    Ref<Color> m_textColor, m_background;
    bool m_drawsBackground = true;
    Size m_inset;
    TextAlignment m_alignment = TextAlignment::Natural;
    bool m_editable = true, m_selectable = true, m_fieldEditor = false;
    bool m_began = false;
    double m_scrollX = 0; // horizontal scroll of a long single line
    bool m_typing = false;  // the last change was typed, and the selection has not moved since
    Weak<UndoManager> m_undoManager; // where the changes were recorded
    Weak<Object> m_delegate;
};

} // namespace NS
