#include "appkit/Control.h"

#include "appkit/AccessibleView.h"
#include "appkit/ActionCell.h"
#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/AppKitHooks.h"
#include "appkit/Window.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(Control, "NSControl", 0)


Control::Control() { AppKitHooks::install(); }
Control::Control(const Rect& frame) : View(frame) { AppKitHooks::install(); }
Control::~Control()
{
    if (m_editor)
        m_editor->abandonEditing();
    if (m_cell && m_cell->controlView() == this)
        m_cell->setControlView(nullptr);
}

Ref<Cell> Control::makeCell() const { return make<ActionCell>(); }

Ref<Cell> Control::cell() const
{
    if (!m_cell) {
        m_cell = makeCell();
        if (m_cell)
            m_cell->setControlView(const_cast<Control*>(this));
    }
    return m_cell;
}

void Control::setCell(const Ref<Cell>& c)
{
    if (m_cell && m_cell->controlView() == this)
        m_cell->setControlView(nullptr);
    m_cell = c;
    if (m_cell)
        m_cell->setControlView(this);
    setNeedsDisplay(true);
}

// --- value ----------------------------------------------------------------------------------------------

QVariant Control::objectValue() const
{
    const_cast<Control*>(this)->validateEditing();
    return cell()->objectValue();
}
void Control::setObjectValue(const QVariant& v)
{
    abortEditing();
    const QVariant before = cell()->objectValue();
    cell()->setObjectValue(v);
    setNeedsDisplay(true);
    if (cell()->objectValue() != before)
        detail::accessibleValueDidChange(this);
}
QString Control::stringValue() const
{
    const_cast<Control*>(this)->validateEditing();
    return cell()->stringValue();
}
void Control::setStringValue(const QString& s)
{
    abortEditing();
    const QString before = cell()->stringValue();
    cell()->setStringValue(s);
    setNeedsDisplay(true);
    if (cell()->stringValue() != before)
        detail::accessibleValueDidChange(this);
}
int Control::intValue() const { return int(integerValue()); }
void Control::setIntValue(int v) { setObjectValue(v); }
long Control::integerValue() const
{
    const_cast<Control*>(this)->validateEditing();
    return cell()->integerValue();
}
void Control::setIntegerValue(long v) { setObjectValue(qlonglong(v)); }
double Control::doubleValue() const
{
    const_cast<Control*>(this)->validateEditing();
    return cell()->doubleValue();
}
void Control::setDoubleValue(double v) { setObjectValue(v); }

void Control::takeStringValueFrom(const ObjectRef& sender)
{
    if (auto c = std::dynamic_pointer_cast<Control>(sender))
        setStringValue(c->stringValue());
}

// --- look and state -------------------------------------------------------------------------------------

bool Control::isEnabled() const { return cell()->isEnabled(); }
void Control::setEnabled(bool on)
{
    if (!on)
        abortEditing();
    cell()->setEnabled(on);
    setNeedsDisplay(true);
}
Ref<Font> Control::font() const { return cell()->font(); }
void Control::setFont(const Ref<Font>& f) { cell()->setFont(f); }
TextAlignment Control::alignment() const { return cell()->alignment(); }
void Control::setAlignment(TextAlignment a) { cell()->setAlignment(a); }
LineBreakMode Control::lineBreakMode() const { return cell()->lineBreakMode(); }
void Control::setLineBreakMode(LineBreakMode m) { cell()->setLineBreakMode(m); }
ControlSize Control::controlSize() const { return cell()->controlSize(); }
void Control::setControlSize(ControlSize s) { cell()->setControlSize(s); }
bool Control::isHighlighted() const { return cell()->isHighlighted(); }
void Control::setHighlighted(bool on) { cell()->setHighlighted(on); }
bool Control::isContinuous() const { return cell()->isContinuous(); }
void Control::setContinuous(bool on) { cell()->setContinuous(on); }
bool Control::refusesFirstResponder() const { return cell()->refusesFirstResponder(); }
void Control::setRefusesFirstResponder(bool on) { cell()->setRefusesFirstResponder(on); }
long Control::tag() const { return cell()->tag(); }
void Control::setTag(long tag) { cell()->setTag(tag); }

void Control::sizeToFit()
{
    const Size s = cell()->cellSize();
    setFrameSize(Size{std::ceil(s.width), std::ceil(s.height)});
}

// --- target/action --------------------------------------------------------------------------------------

QString Control::action() const { return cell()->action(); }
void Control::setAction(const QString& action) { cell()->setAction(action); }
ObjectRef Control::target() const { return cell()->target(); }
void Control::setTarget(const ObjectRef& target) { cell()->setTarget(target); }

bool Control::sendAction(const QString& action, const ObjectRef& target)
{
    if (action.isEmpty())
        return false;
    return Application::sharedApplication()->sendAction(action, target, self());
}

void Control::userChangedValue()
{
    auto keep = self();
    for (const auto& handler : std::vector(m_userChangeHandlers))
        handler(*this);
    detail::accessibleValueDidChange(this);
}

void Control::clicked()
{
    cell()->setNextState();
    userChangedValue();
    sendAction(action(), target());
}

void Control::performClick(const ObjectRef&)
{
    if (!isEnabled())
        return;
    auto keep = self();
    clicked();
}

// --- drawing and events ---------------------------------------------------------------------------------

void Control::drawRect(const Rect&)
{
    auto c = cell();
    c->setControlView(this);
    c->drawWithFrame(bounds(), this);
}

void Control::mouseDown(const Ref<Event>& event)
{
    if (!isEnabled())
        return;
    auto keep = self();
    auto c = cell();
    if (c->isSelectable() && c->type() == CellType::Text) {
        if (!m_editor)
            beginEditing(false);
        if (m_editor)
            m_editor->mouseDown(event);
        return;
    }
    c->highlight(true, bounds(), this);
    const bool upInside = c->trackMouse(event, bounds(), this, true);
    c->highlight(false, bounds(), this);
    if (upInside)
        clicked();
}

bool Control::acceptsFirstResponder() { return cell()->acceptsFirstResponder(); }
bool Control::canBecomeKeyView() { return acceptsFirstResponder() && !isHiddenOrTransparentForAPerson() && window(); }

Rect Control::focusRingMaskBounds() const
{
    const auto c = cell();
    return c && c->showsFirstResponder() ? bounds() : ZeroRect;
}

bool Control::becomeFirstResponder()
{
    auto c = cell();
    if (m_suppressEditing || !c->isSelectable() || c->type() != CellType::Text)
        return true;
    // The field editor takes the first-responder status in our place: the window's first responder is
    // then the editor (a subview of this control), so this call answers false on purpose.
    return !beginEditing(true);
}

void Control::viewWillMoveToWindow(Window* w)
{
    if (m_editor && w != window())
        abortEditing();
}

bool Control::beginEditing(bool selectAll)
{
    Window* w = window();
    auto c = cell();
    if (!w || !c->isSelectable() || !c->isEnabled())
        return false;
    if (m_editor)
        return true;
    auto editor = std::dynamic_pointer_cast<Text>(w->fieldEditor(true, self()));
    if (!editor)
        return false;
    if (auto other = std::dynamic_pointer_cast<Control>(editor->delegate()); other && other.get() != this)
        other->abortEditing();
    editor->abandonEditing();
    m_editor = editor;
    editor->setDelegate(self());
    editor->setString(c->stringValue());
    editor->setFont(c->font());
    editor->setAlignment(c->alignment());
    editor->setEditable(c->isEditable());
    editor->setSelectable(true);
    editor->setDrawsBackground(c->isBezeled() || c->isBordered());
    editor->setFrame(c->titleRectForBounds(bounds()));
    c->setUpFieldEditorAttributes(editor);
    if (editor->superview() != this)
        addSubview(editor);
    const qsizetype n = editor->string().size();
    editor->setSelectedRange(selectAll ? makeRange(0, quint64(n)) : makeRange(quint64(n), 0));
    if (!w->makeFirstResponder(std::static_pointer_cast<Responder>(editor))) {
        editor->removeFromSuperview();
        editor->setDelegate(nullptr);
        m_editor.reset();
        return false;
    }
    setNeedsDisplay(true);
    return true;
}

bool Control::validateEditing()
{
    if (!m_editor)
        return false;
    commitEditorString(m_editor->string());
    return true;
}

bool Control::commitEditorString(const QString& text)
{
    auto c = cell();
    if (c->stringValue() == text)
        return false;
    c->setStringValue(text);
    editedValueDidCommit();
    return true;
}

bool Control::abortEditing()
{
    if (!m_editor)
        return false;
    auto editor = m_editor;
    m_editor.reset();
    editor->abandonEditing();
    editor->setDelegate(nullptr);
    Window* w = window();
    const bool wasFirst = w && w->firstResponder() == editor;
    editor->removeFromSuperview();
    if (wasFirst) {
        m_suppressEditing = true;
        w->makeFirstResponder(nullptr);
        m_suppressEditing = false;
    }
    setNeedsDisplay(true);
    return true;
}

// --- the field editor's delegate ------------------------------------------------------------------------

ControlTextEditingDelegate* Control::editingDelegate() const
{
    return dynamic_cast<ControlTextEditingDelegate*>(m_delegate.lock().get());
}

std::optional<bool> Control::textShouldBeginEditing(Text* text)
{
    if (!cell()->isEditable())
        return false;
    if (auto d = editingDelegate())
        if (auto answer = d->textShouldBeginEditing(this, text))
            return *answer;
    return true;
}

std::optional<bool> Control::textShouldEndEditing(Text* text)
{
    if (auto d = editingDelegate())
        if (auto answer = d->textShouldEndEditing(this, text); answer.has_value() && !*answer) {
            NSBeep();
            return false;
        }
    return true;
}

void Control::textDidBeginEditing(const Notification&)
{
    NotificationCenter::defaultCenter().post(ControlTextDidBeginEditingNotification, self(),
                                             {{FieldEditorUserInfoKey, wrap(m_editor)}});
    if (auto d = editingDelegate())
        d->controlTextDidBeginEditing(Notification(ControlTextDidBeginEditingNotification, self(),
                                                   {{FieldEditorUserInfoKey, wrap(m_editor)}}));
}

void Control::textDidChange(const Notification&)
{
    if (cell()->isContinuous() && m_editor) {
        commitEditorString(m_editor->string());
        userChangedValue();
        sendAction(action(), target());
    }
    NotificationCenter::defaultCenter().post(ControlTextDidChangeNotification, self(),
                                             {{FieldEditorUserInfoKey, wrap(m_editor)}});
    if (auto d = editingDelegate())
        d->controlTextDidChange(Notification(ControlTextDidChangeNotification, self(),
                                             {{FieldEditorUserInfoKey, wrap(m_editor)}}));
}

void Control::textDidEndEditing(const Notification& note)
{
    auto keep = self();
    auto editor = m_editor;
    if (!editor)
        return;
    const long movement = note.userInfo().value(TextMovementUserInfoKey).toLongLong();
    const bool changed = editor->isEditing() || editor->string() != cell()->stringValue();
    const bool sends = movement == TextMovement::Return || (changed && cell()->sendsActionOnEndEditing());
    commitEditorString(editor->string());
    if (changed)
        userChangedValue();
    Window* w = window();
    const bool editorWasFirst = w && w->firstResponder() == editor;
    const QVariantMap info{{TextMovementUserInfoKey, qlonglong(movement)}, {FieldEditorUserInfoKey, wrap(editor)}};
    auto detach = [&] {
        m_editor.reset();
        editor->setDelegate(nullptr);
        editor->removeFromSuperview();
        setNeedsDisplay(true);
        NotificationCenter::defaultCenter().post(ControlTextDidEndEditingNotification, self(), info);
        if (auto d = editingDelegate())
            d->controlTextDidEndEditing(Notification(ControlTextDidEndEditingNotification, self(), info));
    };
    if (!editorWasFirst || movement == TextMovement::Other) {
        // Another view is taking the focus (the window is in the middle of changing it): send while the editor
        // still links us into the responder chain, then step aside.
        if (sends)
            sendAction(action(), target());
        detach();
        return;
    }
    detach();
    // Stand in the responder chain and key-view loop ourselves while the action goes out and the focus moves.
    m_suppressEditing = true;
    w->makeFirstResponder(std::static_pointer_cast<Responder>(self()));
    m_suppressEditing = false;
    const bool sent = sends && sendAction(action(), target());
    // Return in a field that does nothing with it is the window's: its default button takes it (a sheet's
    // OK after the person typed into one of its fields).
    if (movement == TextMovement::Return && !sent && window() == w && w->firstResponder().get() == this)
        if (auto app = Application::sharedApplicationIfExists())
            if (Ref<Event> key = app->currentEvent(); key && key->type() == EventType::KeyDown &&
                                                     !(key->modifierFlags() & (EventModifierFlagCommand | EventModifierFlagControl)) &&
                                                     w->performKeyEquivalent(key))
                return;
    if (window() != w || w->firstResponder().get() != this)
        return; // the action moved the focus or the field
    if (movement == TextMovement::Tab)
        w->selectNextKeyView(nullptr);
    else if (movement == TextMovement::Backtab)
        w->selectPreviousKeyView(nullptr);
    if (w->firstResponder().get() == this && (movement == TextMovement::Return || movement == TextMovement::Tab ||
                                              movement == TextMovement::Backtab))
        beginEditing(true); // as on the platform, the field keeps the focus with its text selected
}

std::optional<bool> Control::textDoCommandBySelector(Text* text, const QString& command)
{
    if (auto d = editingDelegate())
        if (auto answer = d->doCommandBySelector(this, text, command))
            return *answer;
    return std::nullopt;
}

} // namespace NS
