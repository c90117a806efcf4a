#pragma once
// The accessibility elements of the AppKit layer's controls and containers (see AccessibleView.h for how a
// view gets one). Names: a control's title, else the label that names it (the nearest label before it on
// its line), else its tool tip. Disabled controls say so and offer no action; the default button (Return
// is its key) is marked as such. Every action goes through the control's own route for a person's click.

#include "appkit/AccessibleView.h"
#include "appkit/Geometry.h"

#include <QAccessibleActionInterface>
#include <optional>
#include <utility>

namespace NS {

class Box;
class Button;
class ComboBox;
class Control;
class Matrix;
class PopUpButton;
class ProgressIndicator;
class SearchField;
class SegmentedControl;
class Slider;
class TabView;
class TextField;
class TextView;
class ImageView;

// Any control: disabled when the control is, named as above.
class AccessibleControl : public AccessibleView {
public:
    explicit AccessibleControl(Control* control);
    Control* control() const;

protected:
    QString accessibleName() const override;
    QAccessible::State accessibleState() const override;
    // The control's own title (empty: none); the name falls back to its label and tool tip.
    virtual QString title() const { return {}; }
    // The text of the label that names the control: the nearest label before it on its line; empty: none.
    QString labelName() const;
};

// Push buttons (press), check boxes and radio buttons (toggle, checked state), on/off buttons.
class AccessibleButton : public AccessibleControl {
public:
    explicit AccessibleButton(Button* button);
    Button* button() const;

protected:
    QAccessible::Role accessibleRole() const override;
    QString title() const override;
    QAccessible::State accessibleState() const override;
    QStringList accessibleActions() const override;
    void performAccessibleAction(const QString& name) override;
    bool isCheckable() const;
};

// A button whose click opens a menu: pressing it clicks it after the client's call has returned (the menu
// runs until the person chooses).
class AccessibleMenuButton : public AccessibleButton {
public:
    explicit AccessibleMenuButton(Button* button);

protected:
    QAccessible::Role accessibleRole() const override { return QAccessible::ButtonMenu; }
    QAccessible::State accessibleState() const override;
    QStringList accessibleActions() const override;
    void performAccessibleAction(const QString& name) override;
};

// Pop-up and pull-down buttons: the value is the chosen item's title; named by their label.
class AccessiblePopUpButton final : public AccessibleMenuButton {
public:
    explicit AccessiblePopUpButton(PopUpButton* button);

protected:
    QAccessible::Role accessibleRole() const override;
    QString title() const override { return {}; }
    QString accessibleValue() const override;
};

// Text of a field or text view as clients read and edit it: the text, the selection and the caret. Edits
// go the way typing goes (replacing the selection), so delegates and undo see them as typed.
class AccessibleTextContent : public QAccessibleTextInterface, public QAccessibleEditableTextInterface {
public:
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

protected:
    ~AccessibleTextContent() override = default;
    // The text interfaces of the content: reading always, editing when `editable`; nil for other types.
    void* textInterfaces(QAccessible::InterfaceType type, bool editable);
    // Editable or read-only, and whether its text can be selected.
    static void setTextState(QAccessible::State& s, bool editable, bool selectable);
    // The element's view is alive and the gate open.
    virtual bool textIsLive() const = 0;
    virtual QString contentString() const = 0;
    // The selection (location, length), or nullopt when there is none (a field not being edited).
    virtual std::optional<std::pair<int, int>> contentSelection() const = 0;
    virtual void setContentSelection(int start, int end) = 0;
    // Replaces [start, end) by `text` as typing would; nothing when the text cannot be edited.
    virtual void replaceContent(int start, int end, const QString& text) = 0;
};

// Text fields: an editable field (its text, selection and caret; edits as typed) or a label (static text
// named by its string).
class AccessibleTextField : public AccessibleControl, public AccessibleTextContent {
public:
    explicit AccessibleTextField(TextField* field);
    TextField* field() const;

protected:
    bool isLabel() const;
    QAccessible::Role accessibleRole() const override;
    QString accessibleName() const override;
    QString accessibleDescription() const override;
    QString accessibleValue() const override;
    void setAccessibleValue(const QString& value) override;
    QAccessible::State accessibleState() const override;
    void* extraInterface(QAccessible::InterfaceType type) override;
    bool textIsLive() const override { return isLive(); }
    QString contentString() const override;
    std::optional<std::pair<int, int>> contentSelection() const override;
    void setContentSelection(int start, int end) override;
    void replaceContent(int start, int end, const QString& text) override;
};

// Combo boxes: an editable field whose press pops its list up.
class AccessibleComboBox final : public AccessibleTextField {
public:
    explicit AccessibleComboBox(ComboBox* box);

protected:
    QAccessible::Role accessibleRole() const override { return QAccessible::ComboBox; }
    QAccessible::State accessibleState() const override;
    QStringList accessibleActions() const override;
    void performAccessibleAction(const QString& name) override;
};

// Search fields: one stands alone (in a toolbar, above a list) with its placeholder as its only words, which
// then name it ("Search"), as a person reads it.
class AccessibleSearchField final : public AccessibleTextField {
public:
    explicit AccessibleSearchField(SearchField* field);

protected:
    QString accessibleName() const override;
};

// Text views: multi-line text, editable or read-only.
class AccessibleTextView final : public AccessibleView, public AccessibleTextContent {
public:
    explicit AccessibleTextView(TextView* view);
    TextView* textView() const;

protected:
    QAccessible::Role accessibleRole() const override { return QAccessible::EditableText; }
    QString accessibleValue() const override;
    void setAccessibleValue(const QString& value) override;
    QAccessible::State accessibleState() const override;
    void* extraInterface(QAccessible::InterfaceType type) override;
    bool textIsLive() const override { return isLive(); }
    QString contentString() const override;
    std::optional<std::pair<int, int>> contentSelection() const override;
    void setContentSelection(int start, int end) override;
    void replaceContent(int start, int end, const QString& text) override;
};

// Sliders: a value between the minimum and maximum that a client may set (as the arrow keys do).
class AccessibleSlider final : public AccessibleControl, public QAccessibleValueInterface {
public:
    explicit AccessibleSlider(Slider* slider);
    Slider* slider() const;

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

protected:
    QAccessible::Role accessibleRole() const override { return QAccessible::Slider; }
    QString accessibleValue() const override;
    QStringList accessibleActions() const override;
    void performAccessibleAction(const QString& name) override;
    void* extraInterface(QAccessible::InterfaceType type) override;
};

// Progress indicators: their value (read-only); an indeterminate one is busy.
class AccessibleProgressIndicator final : public AccessibleView, public QAccessibleValueInterface {
public:
    explicit AccessibleProgressIndicator(ProgressIndicator* indicator);
    ProgressIndicator* indicator() const;

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override { return QVariant(); }

protected:
    QAccessible::Role accessibleRole() const override { return QAccessible::ProgressBar; }
    QAccessible::State accessibleState() const override;
    void* extraInterface(QAccessible::InterfaceType type) override;
};

// Images: named by the image's description, else the tool tip.
class AccessibleImageView final : public AccessibleControl {
public:
    explicit AccessibleImageView(ImageView* view);

protected:
    QAccessible::Role accessibleRole() const override { return QAccessible::Graphic; }
    QString title() const override;
    QAccessible::State accessibleState() const override;
};

// Boxes: a group named by its title (a separator box is a separator).
class AccessibleBox final : public AccessibleView {
public:
    explicit AccessibleBox(Box* box);

protected:
    QAccessible::Role accessibleRole() const override;
    QString accessibleName() const override;
};

// Tab views: the tabs (each pressed as a click selects it), then the views of the page shown.
class AccessibleTabView final : public AccessibleView {
public:
    explicit AccessibleTabView(TabView* view);
    TabView* tabView() const;

protected:
    QAccessible::Role accessibleRole() const override;
    int accessiblePartCount() const override;
    QAccessible::Role partRole(int index) const override { (void)index; return QAccessible::PageTab; }
    QString partName(int index) const override;
    QString partDescription(int index) const override;
    Rect partRect(int index) const override;
    QAccessible::State partState(int index) const override;
    QStringList partActions(int index) const override;
    void performPartAction(int index, const QString& name) override;
};

// Segmented controls: each segment is a child (radio button, check box or push button as the control's
// tracking mode makes it; a segment with a menu opens it).
class AccessibleSegmentedControl final : public AccessibleControl {
public:
    explicit AccessibleSegmentedControl(SegmentedControl* control);
    SegmentedControl* segmented() const;

protected:
    QAccessible::Role accessibleRole() const override { return QAccessible::Grouping; }
    int accessiblePartCount() const override;
    QAccessible::Role partRole(int index) const override;
    QString partName(int index) const override;
    Rect partRect(int index) const override;
    QAccessible::State partState(int index) const override;
    QStringList partActions(int index) const override;
    void performPartAction(int index, const QString& name) override;
    int focusedPart() const override;
};

// Matrices (radio groups and the like): each cell is a child, pressed as a click on it.
class AccessibleMatrix final : public AccessibleControl {
public:
    explicit AccessibleMatrix(Matrix* matrix);
    Matrix* matrix() const;

protected:
    QAccessible::Role accessibleRole() const override { return QAccessible::Grouping; }
    int accessiblePartCount() const override;
    QAccessible::Role partRole(int index) const override;
    QString partName(int index) const override;
    Rect partRect(int index) const override;
    QAccessible::State partState(int index) const override;
    QStringList partActions(int index) const override;
    void performPartAction(int index, const QString& name) override;
    int focusedPart() const override;
};

} // namespace NS
