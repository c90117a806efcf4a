#include "QVHotKeyTextField.h"

#include "QVHotKeyFormatter.h"
#include "QVHotKeyTextFieldCell.h"
#include "QVKeyCodeTranslator.h"

#include "appkit/KeyValueBinding.h"
#include "appkit/Window.h"
#include "foundation/DistributedNotificationCenter.h"
#include "foundation/NotificationCenter.h"

NS_DEFINE_CLASS(QVHotKeyTextField, 0)

QVHotKeyTextField::QVHotKeyTextField() : m_formatter(NS::make<QVHotKeyFormatter>()) {}
QVHotKeyTextField::QVHotKeyTextField(const NS::Rect& frame) : NS::TextField(frame), m_formatter(NS::make<QVHotKeyFormatter>()) {}

QVHotKeyTextField::~QVHotKeyTextField()
{
    if (m_observesInputSource)
        NS::DistributedNotificationCenter::defaultCenter().removeObserver(this);
    NS::NotificationCenter::defaultCenter().removeObserver(this);
}

NS::Ref<NS::Cell> QVHotKeyTextField::makeCell() const { return NS::make<QVHotKeyTextFieldCell>(); }

void QVHotKeyTextField::awakeFromNib()
{
    m_formatter = NS::make<QVHotKeyFormatter>();
    auto current = cell();
    if (!std::dynamic_pointer_cast<QVHotKeyTextFieldCell>(current)) {
        auto textCell = std::dynamic_pointer_cast<NS::TextFieldCell>(current);
        setCell(textCell ? NS::make<QVHotKeyTextFieldCell>(*textCell) : NS::make<QVHotKeyTextFieldCell>());
    }
    if (!m_observesInputSource) {
        m_observesInputSource = true;
        NS::Weak<NS::Object> weakSelf = weak_from_this();
        NS::DistributedNotificationCenter::defaultCenter().addObserver(
            this, QVSelectedKeyboardInputSourceChangedNotification, {},
            [weakSelf](const QString&, const QString&, const QVariantMap&) {
                if (auto me = std::static_pointer_cast<QVHotKeyTextField>(weakSelf.lock()))
                    me->selectedKeyboardInputSourceDidChange();
            });
    }
}

void QVHotKeyTextField::selectedKeyboardInputSourceDidChange()
{
    // Setting a value ends editing: a layout change must not end a recording. The names are drawn from the
    // value with the current layout, so the field shows the new names once the recording ends anyway.
    if (currentEditor())
        return;
    const QVariantMap info = NS::infoForBinding(this, NS::ValueBinding);
    if (info.isEmpty())
        return;
    auto observed = NS::unwrapObject(info.value(NS::ObservedObjectKey));
    if (!observed)
        return;
    setObjectValue(observed->valueForKeyPath(info.value(NS::ObservedKeyPathKey).toString()));
    setNeedsDisplay(true);
}

void QVHotKeyTextField::resignFirstResponderOfFieldEditor()
{
    NS::Window* w = window();
    if (!w)
        return;
    auto editor = std::dynamic_pointer_cast<QVHotKeyTextView>(w->firstResponder());
    if (editor && editor->delegate().get() == this)
        w->makeFirstResponder(static_cast<NS::Responder*>(nullptr));
}

void QVHotKeyTextField::viewWillMoveToWindow(NS::Window* newWindow)
{
    if (window()) {
        resignFirstResponderOfFieldEditor();
        NS::NotificationCenter::defaultCenter().removeObserver(this, NS::WindowDidResignKeyNotification, m_observedWindow);
        m_observedWindow = nullptr;
    }
    NS::TextField::viewWillMoveToWindow(newWindow);
    if (newWindow) {
        m_observedWindow = newWindow;
        NS::Weak<NS::Object> weakSelf = weak_from_this();
        NS::NotificationCenter::defaultCenter().addObserver(this, NS::WindowDidResignKeyNotification, newWindow,
                                                            [weakSelf](const NS::Notification&) {
                                                                if (auto me = std::static_pointer_cast<QVHotKeyTextField>(weakSelf.lock()))
                                                                    me->resignFirstResponderOfFieldEditor();
                                                            });
    }
}

void QVHotKeyTextField::textDidEndEditing(const NS::Notification& note)
{
    auto keep = self();
    auto editor = std::dynamic_pointer_cast<QVHotKeyTextView>(currentEditor());
    NS::TextField::textDidEndEditing(note);
    auto shortcut = editor ? editor->keyboardShortcut() : nullptr;
    if (!shortcut)
        return; // nothing recorded: the value stays
    const QString value = shortcut->stringRepresentation();
    setObjectValue(value);
    const QVariantMap info = NS::infoForBinding(this, NS::ValueBinding);
    if (auto observed = NS::unwrapObject(info.value(NS::ObservedObjectKey)))
        observed->setValueForKeyPath(value, info.value(NS::ObservedKeyPathKey).toString());
}

void QVHotKeyTextField::runShortcutConflictAlert()
{
    if (NS::Window* w = window())
        QVHotKeyTextFieldCell::sharedFieldEditor()->runShortcutConflictAlert(
            std::static_pointer_cast<NS::Window>(w->weak_from_this().lock()));
}

QVHotKeyTextFieldDelegate* QVHotKeyTextField::hotKeyDelegate() const
{
    return dynamic_cast<QVHotKeyTextFieldDelegate*>(delegate().get());
}

std::optional<bool> QVHotKeyTextField::hotKeyTextViewShouldOverrideRegisteredHotKeys(QVHotKeyTextView*)
{
    auto* d = hotKeyDelegate();
    return d ? d->hotKeyTextFieldShouldOverrideRegisteredHotKeys(this) : std::nullopt;
}

std::optional<bool> QVHotKeyTextField::shouldRunConflictAlertForShortcut(QVHotKeyTextView*,
                                                                         const NS::Ref<QVKeyboardShortcut>& shortcut)
{
    auto* d = hotKeyDelegate();
    return d ? d->shouldRunConflictAlertForShortcut(this, shortcut) : std::nullopt;
}
