#include "appkit/AccessibleControls.h"

#include "appkit/Box.h"
#include "appkit/Button.h"
#include "appkit/ComboBox.h"
#include "appkit/Image.h"
#include "appkit/ImageView.h"
#include "appkit/Matrix.h"
#include "appkit/PopUpButton.h"
#include "appkit/ProgressIndicator.h"
#include "appkit/SearchField.h"
#include "appkit/SegmentedControl.h"
#include "appkit/Slider.h"
#include "appkit/TabView.h"
#include "appkit/TabViewItem.h"
#include "appkit/Text.h"
#include "appkit/TextField.h"
#include "appkit/TextView.h"
#include "appkit/Window.h"
#include "foundation/RunLoop.h"

#include <algorithm>
#include <functional>

namespace NS {

namespace {

// The accessibility role of a button cell: check boxes and radio buttons as such, every other a push button.
QAccessible::Role roleOfButtonCell(const Cell& cell)
{
    if (const auto* button = dynamic_cast<const ButtonCell*>(&cell)) {
        if (button->buttonType() == ButtonType::Switch)
            return QAccessible::CheckBox;
        if (button->buttonType() == ButtonType::Radio)
            return QAccessible::RadioButton;
        return QAccessible::PushButton;
    }
    return QAccessible::StaticText;
}

// Whether a click moves the cell's state on (check boxes, radio buttons, on/off buttons).
bool cellShowsState(const Cell& cell)
{
    const auto* button = dynamic_cast<const ButtonCell*>(&cell);
    return button && (button->isCheckBoxOrRadio() || button->showsStateBy() != NoCellMask);
}

// Checked, mixed and checkable as a cell's state says.
void setCheckedState(QAccessible::State& s, const Cell& cell)
{
    s.checkable = true;
    s.checked = cell.state() == ControlStateValueOn;
    s.checkStateMixed = cell.state() == ControlStateValueMixed;
}

// The name of a cell that shows a title or an image: the title, else the image's description.
QString titleOrImageDescription(const QString& title, const Ref<Image>& image)
{
    if (!title.isEmpty())
        return title;
    return image ? image->accessibilityDescription() : QString();
}

// Runs `action` on the view after the client's call has returned (a menu runs until the person chooses).
template <class V> void afterTheCall(V* view, std::function<void(V&)> action)
{
    RunLoop::main()->perform({DefaultRunLoopMode}, [weak = view->weak_from_this(), action] {
        if (auto alive = std::dynamic_pointer_cast<V>(weak.lock()))
            action(*alive);
    });
}

// What a control whose click opens a menu offers while it is enabled.
QStringList menuOpeningActions(const Control& control)
{
    if (!control.isEnabled())
        return {};
    return {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::showMenuAction()};
}

int clampOffset(int offset, int length) { return std::clamp(offset, 0, length); }

} // namespace

// The elements of the classes (each class answers its own, so a subclass keeps its superclass's).
AccessibleView* Control::makeAccessibleElement() { return new AccessibleControl(this); }
AccessibleView* Button::makeAccessibleElement() { return new AccessibleButton(this); }
AccessibleView* PopUpButton::makeAccessibleElement() { return new AccessiblePopUpButton(this); }
AccessibleView* TextField::makeAccessibleElement() { return new AccessibleTextField(this); }
AccessibleView* ComboBox::makeAccessibleElement() { return new AccessibleComboBox(this); }
AccessibleView* SearchField::makeAccessibleElement() { return new AccessibleSearchField(this); }
AccessibleView* TextView::makeAccessibleElement() { return new AccessibleTextView(this); }
AccessibleView* Slider::makeAccessibleElement() { return new AccessibleSlider(this); }
AccessibleView* ProgressIndicator::makeAccessibleElement() { return new AccessibleProgressIndicator(this); }
AccessibleView* ImageView::makeAccessibleElement() { return new AccessibleImageView(this); }
AccessibleView* Box::makeAccessibleElement() { return new AccessibleBox(this); }
AccessibleView* TabView::makeAccessibleElement() { return new AccessibleTabView(this); }
AccessibleView* SegmentedControl::makeAccessibleElement() { return new AccessibleSegmentedControl(this); }
AccessibleView* Matrix::makeAccessibleElement() { return new AccessibleMatrix(this); }

// --- controls ---------------------------------------------------------------------------------------------------

AccessibleControl::AccessibleControl(Control* control) : AccessibleView(control) {}

Control* AccessibleControl::control() const { return static_cast<Control*>(view()); }

QString AccessibleControl::accessibleName() const
{
    if (const QString own = title(); !own.isEmpty())
        return own;
    if (const QString label = labelName(); !label.isEmpty())
        return label;
    return view()->toolTip();
}

QString AccessibleControl::labelName() const
{
    View* me = view();
    View* parent = me->superview();
    if (!parent)
        return {};
    // The nearest visible view before this one on its line names it when it is a label; a control in
    // between has the label to itself.
    const Rect mine = me->frame();
    const View* nearest = nullptr;
    for (const auto& sub : parent->subviews()) {
        if (sub.get() == me || sub->isHidden())
            continue;
        const Rect r = sub->frame();
        const bool sameLine = NSMinY(r) < NSMaxY(mine) && NSMinY(mine) < NSMaxY(r);
        if (sameLine && NSMaxX(r) <= NSMinX(mine) + 1 && (!nearest || NSMaxX(r) > NSMaxX(nearest->frame())))
            nearest = sub.get();
    }
    const auto* label = dynamic_cast<const TextField*>(nearest);
    return label && !label->isEditable() ? label->cell()->stringValue().trimmed() : QString();
}

QAccessible::State AccessibleControl::accessibleState() const
{
    QAccessible::State s = AccessibleView::accessibleState();
    s.disabled = !control()->isEnabled();
    if (s.disabled)
        s.focusable = false;
    return s;
}

// --- buttons ----------------------------------------------------------------------------------------------------

AccessibleButton::AccessibleButton(Button* button) : AccessibleControl(button) {}

Button* AccessibleButton::button() const { return static_cast<Button*>(view()); }

bool AccessibleButton::isCheckable() const { return cellShowsState(*button()->cell()); }

QAccessible::Role AccessibleButton::accessibleRole() const { return roleOfButtonCell(*button()->cell()); }

QString AccessibleButton::title() const { return titleOrImageDescription(button()->title(), button()->image()); }

QAccessible::State AccessibleButton::accessibleState() const
{
    QAccessible::State s = AccessibleControl::accessibleState();
    if (isCheckable())
        setCheckedState(s, *button()->cell());
    s.pressed = button()->isHighlighted();
    // Return clicks the default button: a screen reader announces it.
    s.defaultButton = button()->keyEquivalent() == u"\r" && button()->keyEquivalentModifierMask() == 0;
    return s;
}

QStringList AccessibleButton::accessibleActions() const
{
    if (!button()->isEnabled())
        return {};
    return {isCheckable() ? QAccessibleActionInterface::toggleAction() : QAccessibleActionInterface::pressAction()};
}

void AccessibleButton::performAccessibleAction(const QString&) { button()->performClick(nullptr); }

// --- menu and pop-up buttons ------------------------------------------------------------------------------------

AccessibleMenuButton::AccessibleMenuButton(Button* button) : AccessibleButton(button) {}

QAccessible::State AccessibleMenuButton::accessibleState() const
{
    QAccessible::State s = AccessibleControl::accessibleState();
    s.hasPopup = true;
    return s;
}

QStringList AccessibleMenuButton::accessibleActions() const { return menuOpeningActions(*button()); }

void AccessibleMenuButton::performAccessibleAction(const QString&)
{
    afterTheCall<Button>(button(), [](Button& b) { b.performClick(nullptr); });
}

AccessiblePopUpButton::AccessiblePopUpButton(PopUpButton* button) : AccessibleMenuButton(button) {}

QAccessible::Role AccessiblePopUpButton::accessibleRole() const
{
    return static_cast<PopUpButton*>(button())->pullsDown() ? QAccessible::ButtonMenu : QAccessible::ComboBox;
}

QString AccessiblePopUpButton::accessibleValue() const
{
    auto* popUp = static_cast<PopUpButton*>(button());
    return popUp->pullsDown() ? popUp->title() : popUp->titleOfSelectedItem();
}

// --- text -------------------------------------------------------------------------------------------------------

void AccessibleTextContent::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    if (!textIsLive() || selectionIndex != 0)
        return;
    if (const auto sel = contentSelection(); sel && sel->second > 0) {
        *startOffset = sel->first;
        *endOffset = sel->first + sel->second;
    }
}

int AccessibleTextContent::selectionCount() const
{
    if (!textIsLive())
        return 0;
    const auto sel = contentSelection();
    return sel && sel->second > 0 ? 1 : 0;
}

void AccessibleTextContent::addSelection(int startOffset, int endOffset) { setSelection(0, startOffset, endOffset); }

void AccessibleTextContent::removeSelection(int selectionIndex)
{
    if (textIsLive() && selectionIndex == 0)
        if (const auto sel = contentSelection())
            setContentSelection(sel->first, sel->first);
}

void AccessibleTextContent::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (!textIsLive() || selectionIndex != 0)
        return;
    const int n = characterCount();
    const int a = clampOffset(startOffset, n), b = clampOffset(endOffset, n);
    setContentSelection(std::min(a, b), std::max(a, b));
}

int AccessibleTextContent::cursorPosition() const
{
    if (!textIsLive())
        return 0;
    const auto sel = contentSelection();
    return sel ? sel->first + sel->second : 0;
}

void AccessibleTextContent::setCursorPosition(int position)
{
    if (!textIsLive())
        return;
    const int at = clampOffset(position, characterCount());
    setContentSelection(at, at);
}

QString AccessibleTextContent::text(int startOffset, int endOffset) const
{
    if (!textIsLive())
        return {};
    const QString all = contentString();
    const int a = clampOffset(startOffset, int(all.size()));
    const int b = endOffset < 0 ? int(all.size()) : clampOffset(endOffset, int(all.size()));
    return b > a ? all.mid(a, b - a) : QString();
}

int AccessibleTextContent::characterCount() const { return textIsLive() ? int(contentString().size()) : 0; }

QRect AccessibleTextContent::characterRect(int) const { return {}; }

int AccessibleTextContent::offsetAtPoint(const QPoint&) const { return -1; }

void AccessibleTextContent::scrollToSubstring(int, int) {}

QString AccessibleTextContent::attributes(int offset, int* startOffset, int* endOffset) const
{
    (void)offset;
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

void* AccessibleTextContent::textInterfaces(QAccessible::InterfaceType type, bool editable)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface && editable)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return nullptr;
}

void AccessibleTextContent::setTextState(QAccessible::State& s, bool editable, bool selectable)
{
    s.editable = editable;
    s.readOnly = !editable;
    s.selectableText = selectable;
}

void AccessibleTextContent::deleteText(int startOffset, int endOffset) { replaceText(startOffset, endOffset, QString()); }

void AccessibleTextContent::insertText(int offset, const QString& text) { replaceText(offset, offset, text); }

void AccessibleTextContent::replaceText(int startOffset, int endOffset, const QString& text)
{
    if (!textIsLive())
        return;
    const int n = characterCount();
    const int a = clampOffset(startOffset, n), b = clampOffset(endOffset, n);
    replaceContent(std::min(a, b), std::max(a, b), text);
}

// --- text fields ------------------------------------------------------------------------------------------------

AccessibleTextField::AccessibleTextField(TextField* field) : AccessibleControl(field) {}

TextField* AccessibleTextField::field() const { return static_cast<TextField*>(view()); }

bool AccessibleTextField::isLabel() const { return !field()->isEditable(); }

QAccessible::Role AccessibleTextField::accessibleRole() const
{
    return isLabel() ? QAccessible::StaticText : QAccessible::EditableText;
}

QString AccessibleTextField::accessibleName() const
{
    return isLabel() ? contentString() : AccessibleControl::accessibleName();
}

QString AccessibleTextField::accessibleDescription() const
{
    if (isLabel())
        return AccessibleControl::accessibleDescription();
    const QString placeholder = field()->placeholderString();
    if (placeholder.isEmpty() || placeholder == accessibleName())
        return AccessibleControl::accessibleDescription();
    return placeholder;
}

QString AccessibleTextField::accessibleValue() const { return isLabel() ? QString() : contentString(); }

void AccessibleTextField::setAccessibleValue(const QString& value) { replaceText(0, characterCount(), value); }

QAccessible::State AccessibleTextField::accessibleState() const
{
    QAccessible::State s = AccessibleControl::accessibleState();
    setTextState(s, field()->isEditable(), field()->isSelectable());
    return s;
}

void* AccessibleTextField::extraInterface(QAccessible::InterfaceType type)
{
    return textInterfaces(type, field()->isEditable());
}

// While the field is edited its text is the field editor's; otherwise the cell's (read without ending the
// editing that a control's own value getters would do).
QString AccessibleTextField::contentString() const
{
    if (auto editor = field()->currentEditor())
        return editor->string();
    return field()->cell()->stringValue();
}

std::optional<std::pair<int, int>> AccessibleTextField::contentSelection() const
{
    auto editor = field()->currentEditor();
    if (!editor)
        return std::nullopt;
    const Range r = editor->selectedRange();
    return std::pair<int, int>(int(r.location), int(r.length));
}

void AccessibleTextField::setContentSelection(int start, int end)
{
    if (auto editor = field()->currentEditor())
        editor->setSelectedRange(makeRange(quint64(start), quint64(end - start)));
}

void AccessibleTextField::replaceContent(int start, int end, const QString& text)
{
    TextField* f = field();
    if (!f->isEnabled() || !f->isEditable())
        return;
    if (auto editor = f->currentEditor()) {
        // As typed over a selection: the delegate hears of the change, undo can take it back.
        editor->setSelectedRange(makeRange(quint64(start), quint64(end - start)));
        editor->insertText(text);
        return;
    }
    QString value = contentString();
    value.replace(start, end - start, text);
    f->setStringValue(value);
    f->userChangedValue();
}

// --- combo boxes ------------------------------------------------------------------------------------------------

AccessibleComboBox::AccessibleComboBox(ComboBox* box) : AccessibleTextField(box) {}

QAccessible::State AccessibleComboBox::accessibleState() const
{
    QAccessible::State s = AccessibleTextField::accessibleState();
    s.hasPopup = true;
    return s;
}

QStringList AccessibleComboBox::accessibleActions() const { return menuOpeningActions(*field()); }

void AccessibleComboBox::performAccessibleAction(const QString&)
{
    afterTheCall<ComboBox>(static_cast<ComboBox*>(field()), [](ComboBox& box) { box.popUpList(); });
}

// --- search fields ----------------------------------------------------------------------------------------------

AccessibleSearchField::AccessibleSearchField(SearchField* field) : AccessibleTextField(field) {}

QString AccessibleSearchField::accessibleName() const
{
    const QString own = AccessibleTextField::accessibleName();
    return own.isEmpty() ? field()->placeholderString() : own;
}

// --- text views -------------------------------------------------------------------------------------------------

AccessibleTextView::AccessibleTextView(TextView* view) : AccessibleView(view) {}

TextView* AccessibleTextView::textView() const { return static_cast<TextView*>(view()); }

QString AccessibleTextView::accessibleValue() const { return contentString(); }

void AccessibleTextView::setAccessibleValue(const QString& value) { replaceText(0, characterCount(), value); }

QAccessible::State AccessibleTextView::accessibleState() const
{
    QAccessible::State s = AccessibleView::accessibleState();
    s.multiLine = true;
    setTextState(s, textView()->isEditable(), textView()->isSelectable());
    return s;
}

void* AccessibleTextView::extraInterface(QAccessible::InterfaceType type)
{
    return textInterfaces(type, textView()->isEditable());
}

QString AccessibleTextView::contentString() const { return textView()->string(); }

std::optional<std::pair<int, int>> AccessibleTextView::contentSelection() const
{
    const Range r = textView()->selectedRange();
    return std::pair<int, int>(int(r.location), int(r.length));
}

void AccessibleTextView::setContentSelection(int start, int end)
{
    if (textView()->isSelectable())
        textView()->setSelectedRange(makeRange(quint64(start), quint64(end - start)));
}

void AccessibleTextView::replaceContent(int start, int end, const QString& text)
{
    TextView* v = textView();
    if (!v->isEditable())
        return;
    v->setSelectedRange(makeRange(quint64(start), quint64(end - start)));
    v->insertText(text);
}

// --- sliders ----------------------------------------------------------------------------------------------------

AccessibleSlider::AccessibleSlider(Slider* slider) : AccessibleControl(slider) {}

Slider* AccessibleSlider::slider() const { return static_cast<Slider*>(view()); }

QVariant AccessibleSlider::currentValue() const { return isLive() ? QVariant(slider()->cell()->doubleValue()) : QVariant(); }

void AccessibleSlider::setCurrentValue(const QVariant& value)
{
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (!isLive() || !ok)
        return;
    const auto keep = slider()->weak_from_this().lock();
    slider()->takeValueFromUser(v);
}

QVariant AccessibleSlider::maximumValue() const { return isLive() ? QVariant(slider()->maxValue()) : QVariant(); }
QVariant AccessibleSlider::minimumValue() const { return isLive() ? QVariant(slider()->minValue()) : QVariant(); }
QVariant AccessibleSlider::minimumStepSize() const { return isLive() ? QVariant(slider()->keyStep()) : QVariant(); }

QString AccessibleSlider::accessibleValue() const { return QString::number(slider()->cell()->doubleValue()); }

QStringList AccessibleSlider::accessibleActions() const
{
    if (!slider()->isEnabled())
        return {};
    return {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()};
}

void AccessibleSlider::performAccessibleAction(const QString& name)
{
    const double step = name == QAccessibleActionInterface::increaseAction() ? slider()->keyStep() : -slider()->keyStep();
    slider()->takeValueFromUser(slider()->cell()->doubleValue() + step);
}

void* AccessibleSlider::extraInterface(QAccessible::InterfaceType type)
{
    return type == QAccessible::ValueInterface ? static_cast<QAccessibleValueInterface*>(this) : nullptr;
}

// --- progress indicators ----------------------------------------------------------------------------------------

AccessibleProgressIndicator::AccessibleProgressIndicator(ProgressIndicator* indicator) : AccessibleView(indicator) {}

ProgressIndicator* AccessibleProgressIndicator::indicator() const { return static_cast<ProgressIndicator*>(view()); }

QVariant AccessibleProgressIndicator::currentValue() const
{
    return isLive() && !indicator()->isIndeterminate() ? QVariant(indicator()->doubleValue()) : QVariant();
}
QVariant AccessibleProgressIndicator::maximumValue() const { return isLive() ? QVariant(indicator()->maxValue()) : QVariant(); }
QVariant AccessibleProgressIndicator::minimumValue() const { return isLive() ? QVariant(indicator()->minValue()) : QVariant(); }

QAccessible::State AccessibleProgressIndicator::accessibleState() const
{
    QAccessible::State s = AccessibleView::accessibleState();
    s.busy = indicator()->isIndeterminate();
    s.animated = indicator()->isAnimating();
    return s;
}

void* AccessibleProgressIndicator::extraInterface(QAccessible::InterfaceType type)
{
    return type == QAccessible::ValueInterface ? static_cast<QAccessibleValueInterface*>(this) : nullptr;
}

// --- images -----------------------------------------------------------------------------------------------------

AccessibleImageView::AccessibleImageView(ImageView* view) : AccessibleControl(view) {}

QString AccessibleImageView::title() const
{
    const auto image = static_cast<ImageView*>(view())->image();
    return image ? image->accessibilityDescription() : QString();
}

QAccessible::State AccessibleImageView::accessibleState() const
{
    QAccessible::State s = AccessibleControl::accessibleState();
    s.disabled = false; // an image is not operated
    return s;
}

// --- boxes ------------------------------------------------------------------------------------------------------

AccessibleBox::AccessibleBox(Box* box) : AccessibleView(box) {}

QAccessible::Role AccessibleBox::accessibleRole() const
{
    return static_cast<Box*>(view())->boxType() == BoxType::Separator ? QAccessible::Separator : QAccessible::Grouping;
}

QString AccessibleBox::accessibleName() const
{
    const auto* box = static_cast<Box*>(view());
    if (box->titlePosition() != TitlePosition::NoTitle && box->boxType() != BoxType::Separator && !box->title().isEmpty())
        return box->title();
    return AccessibleView::accessibleName();
}

// --- tab views --------------------------------------------------------------------------------------------------

AccessibleTabView::AccessibleTabView(TabView* view) : AccessibleView(view) {}

TabView* AccessibleTabView::tabView() const { return static_cast<TabView*>(view()); }

QAccessible::Role AccessibleTabView::accessibleRole() const
{
    return tabView()->hasTabs() ? QAccessible::PageTabList : QAccessible::Pane;
}

int AccessibleTabView::accessiblePartCount() const
{
    return tabView()->hasTabs() ? int(tabView()->numberOfTabViewItems()) : 0;
}

QString AccessibleTabView::partName(int index) const { return tabView()->tabViewItemAtIndex(index)->label(); }

QString AccessibleTabView::partDescription(int index) const { return tabView()->tabViewItemAtIndex(index)->toolTip(); }

Rect AccessibleTabView::partRect(int index) const { return tabView()->rectOfTabAtIndex(index); }

QAccessible::State AccessibleTabView::partState(int index) const
{
    QAccessible::State s;
    s.selectable = true;
    s.selected = tabView()->selectedTabViewItem() == tabView()->tabViewItemAtIndex(index);
    return s;
}

QStringList AccessibleTabView::partActions(int) const { return {QAccessibleActionInterface::pressAction()}; }

// As a click on the tab: the delegate may refuse.
void AccessibleTabView::performPartAction(int index, const QString&)
{
    tabView()->selectTabViewItem(tabView()->tabViewItemAtIndex(index));
}

// --- segmented controls -----------------------------------------------------------------------------------------

AccessibleSegmentedControl::AccessibleSegmentedControl(SegmentedControl* control) : AccessibleControl(control) {}

SegmentedControl* AccessibleSegmentedControl::segmented() const { return static_cast<SegmentedControl*>(view()); }

int AccessibleSegmentedControl::accessiblePartCount() const { return int(segmented()->segmentCount()); }

QAccessible::Role AccessibleSegmentedControl::partRole(int index) const
{
    // One of a choice stays a radio button when it opens a menu (the lifetime "Until Quit" and its
    // variants): what reads is whether it is the chosen one.
    if (segmented()->menuForSegment(index) && segmented()->trackingMode() != SegmentSwitchTracking::SelectOne)
        return QAccessible::ButtonMenu;
    switch (segmented()->trackingMode()) {
    case SegmentSwitchTracking::SelectOne:
        return QAccessible::RadioButton;
    case SegmentSwitchTracking::SelectAny:
        return QAccessible::CheckBox;
    default:
        return QAccessible::PushButton;
    }
}

QString AccessibleSegmentedControl::partName(int index) const
{
    auto c = segmented()->segmentedCell();
    if (QString name = titleOrImageDescription(c->labelForSegment(index), c->imageForSegment(index)); !name.isEmpty())
        return name;
    return c->toolTipForSegment(index);
}

Rect AccessibleSegmentedControl::partRect(int index) const
{
    return segmented()->segmentedCell()->rectForSegment(index, segmented()->bounds());
}

QAccessible::State AccessibleSegmentedControl::partState(int index) const
{
    QAccessible::State s;
    s.disabled = !segmented()->canClickSegment(index);
    const QAccessible::Role role = partRole(index);
    if (role == QAccessible::RadioButton || role == QAccessible::CheckBox) {
        s.checkable = true;
        s.checked = segmented()->isSelectedForSegment(index);
    }
    s.hasPopup = segmented()->menuForSegment(index) != nullptr;
    s.focusable = true;
    s.focused = focusedPart() == index;
    return s;
}

QStringList AccessibleSegmentedControl::partActions(int index) const
{
    if (!segmented()->canClickSegment(index))
        return {};
    const QAccessible::Role role = partRole(index);
    if (segmented()->menuForSegment(index))
        return {QAccessibleActionInterface::showMenuAction()};
    return {role == QAccessible::PushButton ? QAccessibleActionInterface::pressAction()
                                            : QAccessibleActionInterface::toggleAction()};
}

void AccessibleSegmentedControl::performPartAction(int index, const QString&)
{
    if (segmented()->menuForSegment(index)) {
        afterTheCall<SegmentedControl>(segmented(), [segment = long(index)](SegmentedControl& c) { c.popUpMenuOfSegment(segment); });
        return;
    }
    segmented()->clickedSegment(index);
}

// --- matrices ---------------------------------------------------------------------------------------------------

AccessibleMatrix::AccessibleMatrix(Matrix* matrix) : AccessibleControl(matrix) {}

Matrix* AccessibleMatrix::matrix() const { return static_cast<Matrix*>(view()); }

int AccessibleMatrix::accessiblePartCount() const { return int(matrix()->cells().size()); }

QAccessible::Role AccessibleMatrix::partRole(int index) const { return roleOfButtonCell(*matrix()->cells()[size_t(index)]); }

QString AccessibleMatrix::partName(int index) const
{
    const Cell& cell = *matrix()->cells()[size_t(index)];
    return titleOrImageDescription(cell.title(), cell.image());
}

Rect AccessibleMatrix::partRect(int index) const
{
    const long columns = std::max(1L, matrix()->numberOfColumns());
    return matrix()->cellFrameAtRow(index / columns, index % columns);
}

QAccessible::State AccessibleMatrix::partState(int index) const
{
    const Cell& cell = *matrix()->cells()[size_t(index)];
    QAccessible::State s;
    s.disabled = !matrix()->isEnabled() || !cell.isEnabled();
    s.focusable = !s.disabled;
    s.focused = focusedPart() == index;
    if (cellShowsState(cell))
        setCheckedState(s, cell);
    return s;
}

QStringList AccessibleMatrix::partActions(int index) const
{
    const Cell& cell = *matrix()->cells()[size_t(index)];
    if (!matrix()->isEnabled() || !cell.isEnabled())
        return {};
    return {cellShowsState(cell) ? QAccessibleActionInterface::toggleAction() : QAccessibleActionInterface::pressAction()};
}

void AccessibleMatrix::performPartAction(int index, const QString&)
{
    const long columns = std::max(1L, matrix()->numberOfColumns());
    matrix()->clickedCell(index / columns, index % columns);
}

int AccessibleSegmentedControl::focusedPart() const
{
    const Window* window = segmented()->window();
    return window && window->isKeyWindow() && detail::focusedAccessibleElement(window) == this ? int(segmented()->keySegment()) : -1;
}

int AccessibleMatrix::focusedPart() const
{
    const Window* window = matrix()->window();
    return window && window->isKeyWindow() && detail::focusedAccessibleElement(window) == this ? int(matrix()->keyCell()) : -1;
}

} // namespace NS
