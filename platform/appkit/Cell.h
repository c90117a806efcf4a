#pragma once
// Cells: the drawing and mouse-tracking half of a control, also used alone by tables. A cell holds a value
// (objectValue, with string / int / double views of it), a title font and alignment, flags (enabled,
// highlighted, editable, bordered, bezeled), a state, and draws itself into a frame of a view:
// drawWithFrame draws the border or bezel and then drawInteriorWithFrame (the text or image); subclasses
// override either half. trackMouse follows the mouse from a mouse-down until it goes up (or leaves the
// frame) through startTrackingAt / continueTracking / stopTracking.
//
// Drawing happens in the current graphics context (the control's drawRect sets it up); text and bezels are
// drawn upright in flipped and unflipped views alike.

#include "appkit/Font.h"
#include "appkit/Geometry.h"
#include "appkit/MenuItem.h"
#include "foundation/Object.h"

#include <QString>
#include <QVariant>
#include <cstdint>

#include "appkit/TextAlignment.h"

namespace NS {

class Event;
class Image;
class Menu;
class Text;
class View;
class Color;

enum class CellType { Null = 0, Text = 1, Image = 2 };
enum class BackgroundStyle { Light = 0, Dark = 1, Raised = 2, Lowered = 3 };
enum CellHitResult : unsigned { CellHitNone = 0, CellHitContentArea = 1, CellHitEditableTextArea = 2, CellHitTrackableArea = 4 };
enum class CellImagePosition { NoImage = 0, ImageOnly = 1, ImageLeft = 2, ImageRight = 3, ImageBelow = 4, ImageAbove = 5, ImageOverlaps = 6 };
enum class ImageScaling { ProportionallyDown = 0, AxesIndependently = 1, None = 2, ProportionallyUpOrDown = 3 };

class Cell : public Object {
    NS_OBJECT(Cell, Object)
public:
    Cell();
    explicit Cell(const QString& text);   // a text cell
    explicit Cell(const Ref<Image>& image); // an image cell
    Cell(const Cell&);
    ~Cell() override;

    CellType type() const { return m_type; }
    void setType(CellType t) { m_type = t; }

    // --- value ---
    virtual QVariant objectValue() const { return m_value; }
    virtual void setObjectValue(const QVariant& value);
    virtual QString stringValue() const;
    virtual void setStringValue(const QString& s) { setObjectValue(s); }
    int intValue() const { return int(integerValue()); }
    void setIntValue(int v) { setObjectValue(v); }
    long integerValue() const;
    void setIntegerValue(long v) { setObjectValue(qlonglong(v)); }
    double doubleValue() const;
    void setDoubleValue(double v) { setObjectValue(v); }
    float floatValue() const { return float(doubleValue()); }
    void setFloatValue(float v) { setObjectValue(double(v)); }
    bool hasValidObjectValue() const { return m_value.isValid(); }
    virtual QString title() const { return stringValue(); }
    virtual void setTitle(const QString& title) { setStringValue(title); }
    Ref<Image> image() const { return m_image; }
    virtual void setImage(const Ref<Image>& image);
    QVariant representedObject() const { return m_represented; }
    void setRepresentedObject(const QVariant& o) { m_represented = o; }

    // --- look ---
    Ref<Font> font() const;
    void setFont(const Ref<Font>& font) { m_font = font; changed(); }
    TextAlignment alignment() const { return m_alignment; }
    void setAlignment(TextAlignment a) { m_alignment = a; changed(); }
    LineBreakMode lineBreakMode() const { return m_lineBreak; }
    void setLineBreakMode(LineBreakMode m) { m_lineBreak = m; changed(); }
    // In single-line mode the text is laid out on one line whatever the line-break mode says.
    bool wraps() const
    {
        return !m_singleLine && (m_lineBreak == LineBreakMode::WordWrapping || m_lineBreak == LineBreakMode::CharWrapping);
    }
    bool usesSingleLineMode() const { return m_singleLine; }
    void setUsesSingleLineMode(bool on) { m_singleLine = on; changed(); }
    void setWraps(bool on) { setLineBreakMode(on ? LineBreakMode::WordWrapping : LineBreakMode::Clipping); }
    bool truncatesLastVisibleLine() const { return m_truncatesLast; }
    void setTruncatesLastVisibleLine(bool on) { m_truncatesLast = on; }
    bool isScrollable() const { return m_scrollable; }
    void setScrollable(bool on) { m_scrollable = on; }
    ControlSize controlSize() const { return m_controlSize; }
    void setControlSize(ControlSize s);
    BackgroundStyle backgroundStyle() const { return m_backgroundStyle; }
    void setBackgroundStyle(BackgroundStyle s) { m_backgroundStyle = s; changed(); }
    bool isBordered() const { return m_bordered; }
    virtual void setBordered(bool on) { m_bordered = on; if (on) m_bezeled = false; changed(); }
    bool isBezeled() const { return m_bezeled; }
    virtual void setBezeled(bool on) { m_bezeled = on; if (on) m_bordered = false; changed(); }
    virtual bool isOpaque() const { return false; }
    QString placeholderString() const { return m_placeholder; }
    void setPlaceholderString(const QString& s) { m_placeholder = s; changed(); }

    // --- state ---
    bool isEnabled() const { return m_enabled; }
    virtual void setEnabled(bool on) { m_enabled = on; changed(); }
    bool isHighlighted() const { return m_highlighted; }
    virtual void setHighlighted(bool on) { m_highlighted = on; changed(); }
    bool isEditable() const { return m_editable; }
    void setEditable(bool on) { m_editable = on; if (on) m_selectable = true; }
    bool isSelectable() const { return m_selectable || m_editable; }
    void setSelectable(bool on) { m_selectable = on; if (!on) m_editable = false; }
    ControlStateValue state() const { return m_state; }
    virtual void setState(ControlStateValue s);
    bool allowsMixedState() const { return m_allowsMixed; }
    void setAllowsMixedState(bool on) { m_allowsMixed = on; }
    // The state a click moves to: Off -> On -> (Mixed when allowed ->) Off.
    ControlStateValue nextState() const;
    virtual void setNextState() { setState(nextState()); }
    bool isContinuous() const { return m_continuous; }
    void setContinuous(bool on) { m_continuous = on; }
    bool sendsActionOnEndEditing() const { return m_sendsOnEndEditing; }
    void setSendsActionOnEndEditing(bool on) { m_sendsOnEndEditing = on; }
    bool refusesFirstResponder() const { return m_refusesFR; }
    void setRefusesFirstResponder(bool on) { m_refusesFR = on; }
    virtual bool acceptsFirstResponder() const { return m_enabled && !m_refusesFR && isSelectable(); }
    // What the cell shows beside its text that assistive software reads with it (a source list's badge
    // count); empty: nothing.
    virtual QString accessibilityValueDescription() const { return {}; }
    // The field editor this cell edits in, in place of the window's shared one; nil: the window's.
    virtual Ref<View> fieldEditorForView(View* controlView) { (void)controlView; return nullptr; }
    bool showsFirstResponder() const { return m_showsFR; }
    void setShowsFirstResponder(bool on) { m_showsFR = on; }

    // --- target/action (stored by ActionCell) ---
    virtual QString action() const { return {}; }
    virtual void setAction(const QString& action) { (void)action; }
    virtual ObjectRef target() const { return nullptr; }
    virtual void setTarget(const ObjectRef& target) { (void)target; }
    virtual long tag() const { return -1; }
    virtual void setTag(long tag) { (void)tag; }
    QString keyEquivalent() const { return m_keyEquivalent; }
    void setKeyEquivalent(const QString& k) { m_keyEquivalent = k; }
    Ref<Menu> menu() const { return m_menu; }
    void setMenu(const Ref<Menu>& menu) { m_menu = menu; }

    // The view the cell draws in (not retained); set by its control or by the table that draws it.
    View* controlView() const { return m_controlView; }
    void setControlView(View* view) { m_controlView = view; }

    // --- geometry and drawing ---
    virtual Size cellSize() const; // the natural size for the content
    virtual Size cellSizeForBounds(const Rect& bounds) const;
    virtual Rect drawingRectForBounds(const Rect& bounds) const; // inside the border / bezel
    virtual Rect titleRectForBounds(const Rect& bounds) const;
    // Sets the window's field editor up for editing this cell, once the control has given it the text, font and
    // frame. The editor is shared by the window's controls, so the base puts back its own background colour and
    // text inset; a cell that wants another look sets it here. Answers the editor.
    virtual Ref<Text> setUpFieldEditorAttributes(const Ref<Text>& editor);
    virtual Rect imageRectForBounds(const Rect& bounds) const;
    virtual void drawWithFrame(const Rect& cellFrame, View* controlView);
    virtual void drawInteriorWithFrame(const Rect& cellFrame, View* controlView);
    virtual void highlight(bool flag, const Rect& cellFrame, View* controlView);
    // The colour for text: disabled, highlighted on a dark background, or the normal one.
    virtual Ref<Color> textColorForDrawing() const;
    // Draws `image` into `rect` (upright, at the cell's opacity) with template images in the text colour of
    // the cell's place: the control text colour, the highlighted text colour in a selected row.
    void drawImageInRect(const Image& image, const Rect& rect) const;

    // --- mouse ---
    virtual unsigned hitTestForEvent(const Ref<Event>& event, const Rect& cellFrame, View* controlView);
    // Follows the mouse from `event` (a mouse-down) until it goes up; answers true when it went up inside
    // cellFrame. Without untilMouseUp tracking stops (answering false) as soon as the mouse leaves the frame.
    // On the virtual clock (tests) tracking ends when no more mouse events are queued: the button counts as
    // released where the pointer last was.
    virtual bool trackMouse(const Ref<Event>& event, const Rect& cellFrame, View* controlView, bool untilMouseUp);
    virtual bool startTrackingAt(const Point& startPoint, View* controlView);
    virtual bool continueTracking(const Point& lastPoint, const Point& currentPoint, View* controlView);
    virtual void stopTracking(const Point& lastPoint, const Point& stopPoint, View* controlView, bool mouseIsUp);
    static bool prefersTrackingUntilMouseUp() { return false; }

    ObjectRef copy() const override { return make<Cell>(*this); }

protected:
    void changed(); // asks the control view to redraw

private:
    CellType m_type = CellType::Text;
    QVariant m_value;
    QVariant m_represented;
    Ref<Image> m_image;
    Ref<Font> m_font;
    TextAlignment m_alignment = TextAlignment::Natural;
    LineBreakMode m_lineBreak = LineBreakMode::Clipping;
    bool m_truncatesLast = false, m_scrollable = false, m_singleLine = false;
    ControlSize m_controlSize = ControlSize::Regular;
    BackgroundStyle m_backgroundStyle = BackgroundStyle::Light;
    bool m_bordered = false, m_bezeled = false;
    QString m_placeholder, m_keyEquivalent;
    bool m_enabled = true, m_highlighted = false, m_editable = false, m_selectable = false;
    ControlStateValue m_state = ControlStateValueOff;
    bool m_allowsMixed = false, m_continuous = false, m_sendsOnEndEditing = false, m_refusesFR = false, m_showsFR = true;
    Ref<Menu> m_menu;
    View* m_controlView = nullptr;
};

} // namespace NS
