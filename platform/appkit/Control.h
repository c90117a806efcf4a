#pragma once
// Controls: views that draw and track through a cell and send an action to a target (or through the
// responder chain when the target is nil) with NSApp's sendAction. The value, font, alignment, enabled flag,
// tag, target and action live in the cell; the control forwards them and redraws.
//
// Making a control with a cell: subclass Control and override makeCell() to answer the cell class the
// control uses (Button answers a ButtonCell, TextField a TextFieldCell); or give any control a cell with
// setCell. The cell draws in the control's bounds (drawRect calls cell->drawWithFrame(bounds, this)).
//
// Text editing: a control whose cell is selectable edits through the window's field editor (NS::Text): it
// becomes the editor's delegate, the editor is placed over the cell's title rect as a subview and is made
// first responder. Return ends editing and sends the action; Tab and Backtab end editing and move to the
// next / previous key view; the control's delegate (ControlTextEditingDelegate) may refuse to end editing.

#include "appkit/Cell.h"
#include "appkit/Text.h"
#include "appkit/View.h"

#include <functional>
#include <optional>
#include <vector>

namespace NS {

class Control;

inline const QString ControlTextDidBeginEditingNotification = QStringLiteral("NSControlTextDidBeginEditingNotification");
inline const QString ControlTextDidEndEditingNotification = QStringLiteral("NSControlTextDidEndEditingNotification");
inline const QString ControlTextDidChangeNotification = QStringLiteral("NSControlTextDidChangeNotification");
inline const QString FieldEditorUserInfoKey = QStringLiteral("NSFieldEditor");

// The control's delegate (found by a cross-cast from the delegate object). Optional methods answer nullopt.
class ControlTextEditingDelegate {
public:
    virtual ~ControlTextEditingDelegate() = default;
    virtual std::optional<bool> textShouldBeginEditing(Control* control, Text* fieldEditor)
    {
        (void)control, (void)fieldEditor;
        return std::nullopt;
    }
    virtual std::optional<bool> textShouldEndEditing(Control* control, Text* fieldEditor)
    {
        (void)control, (void)fieldEditor;
        return std::nullopt;
    }
    // control:textView:doCommandBySelector: (the field editor stands in for the text view); true: handled.
    virtual std::optional<bool> doCommandBySelector(Control* control, Text* fieldEditor, const QString& command)
    {
        (void)control, (void)fieldEditor, (void)command;
        return std::nullopt;
    }
    virtual void controlTextDidBeginEditing(const Notification& note) { (void)note; }
    virtual void controlTextDidChange(const Notification& note) { (void)note; }
    virtual void controlTextDidEndEditing(const Notification& note) { (void)note; }
};

class Control : public View, public TextDelegate {
    NS_OBJECT(Control, View)
public:
    AccessibleView* makeAccessibleElement() override; // its element: AccessibleControls.h
    Control();
    explicit Control(const Rect& frame);
    ~Control() override;

    // --- the cell ---
    Ref<Cell> cell() const;
    void setCell(const Ref<Cell>& cell);
    // The cell a new control of this class gets (made on first use of cell()).
    virtual Ref<Cell> makeCell() const;
    Ref<Cell> selectedCell() const { return cell(); }

    // --- value (forwarded to the cell; setting one ends editing first) ---
    // The value setters are the extension points of subclasses that react to a new value: bindings, KVC,
    // nib loading and code holding a base pointer all come through them (the numeric setters go through
    // setObjectValue). A value the user typed reaches the cell without them and is announced by
    // editedValueDidCommit.
    QVariant objectValue() const;
    virtual void setObjectValue(const QVariant& v);
    QString stringValue() const;
    virtual void setStringValue(const QString& s);
    int intValue() const;
    void setIntValue(int v);
    long integerValue() const;
    void setIntegerValue(long v);
    double doubleValue() const;
    void setDoubleValue(double v);
    float floatValue() const { return float(doubleValue()); }
    void setFloatValue(float v) { setDoubleValue(v); }
    void takeStringValueFrom(const ObjectRef& sender);

    // --- look and state ---
    bool isEnabled() const;
    virtual void setEnabled(bool on);
    Ref<Font> font() const;
    void setFont(const Ref<Font>& f);
    TextAlignment alignment() const;
    void setAlignment(TextAlignment a);
    LineBreakMode lineBreakMode() const;
    void setLineBreakMode(LineBreakMode m);
    ControlSize controlSize() const;
    virtual void setControlSize(ControlSize s);
    bool isHighlighted() const;
    void setHighlighted(bool on);
    bool isContinuous() const;
    void setContinuous(bool on);
    bool refusesFirstResponder() const;
    void setRefusesFirstResponder(bool on);
    long tag() const override;
    void setTag(long tag);
    void sizeToFit();

    // --- target/action ---
    QString action() const;
    void setAction(const QString& action);
    ObjectRef target() const;
    void setTarget(const ObjectRef& target);
    // Sends `action` to `target` (nil: the responder chain) with this control as sender.
    virtual bool sendAction(const QString& action, const ObjectRef& target);
    virtual void performClick(const ObjectRef& sender);

    // Called after the user changed the value (a click, a choice, the end of editing), before the action is
    // sent; bindings write the value back to their model here.
    void addUserChangeHandler(std::function<void(Control&)> handler) { m_userChangeHandlers.push_back(std::move(handler)); }
    void userChangedValue();

    // --- delegate and editing ---
    ObjectRef delegate() const { return m_delegate.lock(); } // not retained
    void setDelegate(const ObjectRef& d) { m_delegate = d; }
    Ref<Text> currentEditor() const { return m_editor; }
    // Starts editing in the window's field editor, selecting all (or putting the caret at the end).
    bool beginEditing(bool selectAll = true);
    // Commits the editor's text to the cell; answers false when not editing.
    bool validateEditing();
    // Ends editing without committing; answers whether editing was under way.
    bool abortEditing();

    // --- View / Responder ---
    bool isFlipped() const override { return true; }
    void drawRect(const Rect& dirtyRect) override;
    void mouseDown(const Ref<Event>& event) override;
    bool acceptsFirstResponder() override;
    bool becomeFirstResponder() override;
    bool canBecomeKeyView() override;
    // The whole control while its cell shows that it has the focus.
    Rect focusRingMaskBounds() const override;
    void viewWillMoveToWindow(Window* window) override;

    // --- TextDelegate (the field editor reports here) ---
    std::optional<bool> textShouldBeginEditing(Text* text) override;
    std::optional<bool> textShouldEndEditing(Text* text) override;
    void textDidBeginEditing(const Notification& note) override;
    void textDidChange(const Notification& note) override;
    void textDidEndEditing(const Notification& note) override;
    std::optional<bool> textDoCommandBySelector(Text* text, const QString& command) override;

protected:
    ControlTextEditingDelegate* editingDelegate() const;
    // The field editor's text has just become the cell's value (a continuous field while typing, the end of
    // editing, a value read while editing). Only called when the text differs from the value it replaces.
    virtual void editedValueDidCommit() {}
    // Called after a click went up inside: the cell's next state, then the action.
    virtual void clicked();
    bool m_suppressEditing = false;

private:
    // Puts the editor's text into the cell; answers whether the value changed.
    bool commitEditorString(const QString& text);
    mutable Ref<Cell> m_cell;
    Weak<Object> m_delegate;
    Ref<Text> m_editor;
    std::vector<std::function<void(Control&)>> m_userChangeHandlers;
};

} // namespace NS
