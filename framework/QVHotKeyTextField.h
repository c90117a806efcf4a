#pragma once
// A text field that shows a keyboard shortcut and records a new one from the next key combination pressed
// in it (see QVHotKeyTextView). Its object value is the shortcut's string form, shown as the display name;
// with a value binding, a recorded shortcut is written to the bound key path. The shown names follow the
// keyboard layout. Recording ends when the window loses key status or the field leaves its window.

#include "QVHotKeyTextView.h"

#include "appkit/Nib.h"
#include "appkit/TextField.h"

#include <optional>

class QVHotKeyFormatter;
class QVHotKeyTextField;

// The field's own delegate (found by a cross-cast); nullopt: not implemented.
class QVHotKeyTextFieldDelegate {
public:
    virtual ~QVHotKeyTextFieldDelegate() = default;
    // Whether every system hot key goes off while the field records (default: no).
    virtual std::optional<bool> hotKeyTextFieldShouldOverrideRegisteredHotKeys(QVHotKeyTextField* field)
    {
        (void)field;
        return std::nullopt;
    }
    // Whether a combination that a system shortcut uses is warned of (default: yes).
    virtual std::optional<bool> shouldRunConflictAlertForShortcut(QVHotKeyTextField* field,
                                                                  const NS::Ref<QVKeyboardShortcut>& shortcut)
    {
        (void)field, (void)shortcut;
        return std::nullopt;
    }
    // Whether a combination is acceptable (default: the shortcut's isValidHotKeyShortcut); clearing
    // *playAlertSound keeps a refusal silent.
    virtual std::optional<bool> isValidHotKeyShortcut(QVHotKeyTextField* field, const NS::Ref<QVKeyboardShortcut>& shortcut,
                                                      bool* playAlertSound)
    {
        (void)field, (void)shortcut, (void)playAlertSound;
        return std::nullopt;
    }
};

class QVHotKeyTextField : public NS::TextField, public NS::NibAwaking, public QVHotKeyTextViewDelegate {
    NS_OBJECT(QVHotKeyTextField, NS::TextField)
public:
    QVHotKeyTextField();
    explicit QVHotKeyTextField(const NS::Rect& frame);
    ~QVHotKeyTextField() override;

    NS::Ref<NS::Cell> makeCell() const override;
    // Gives the field its formatter and a hot-key cell (one made from the nib's cell keeps its settings),
    // and follows keyboard-layout changes.
    void awakeFromNib() override;
    NS::Ref<QVHotKeyFormatter> formatter() const { return m_formatter; }

    // Reads the bound value again, so that the shown key names follow the new layout.
    void selectedKeyboardInputSourceDidChange();
    // Ends the recording of this field, if its field editor is the window's first responder.
    void resignFirstResponderOfFieldEditor();
    void runShortcutConflictAlert();
    QVHotKeyTextFieldDelegate* hotKeyDelegate() const;

    void viewWillMoveToWindow(NS::Window* window) override;
    void mouseDown(const NS::Ref<NS::Event>& event) override { (void)event; }
    void textDidEndEditing(const NS::Notification& note) override;

    // QVHotKeyTextViewDelegate: asks the field's own delegate.
    std::optional<bool> hotKeyTextViewShouldOverrideRegisteredHotKeys(QVHotKeyTextView* view) override;
    std::optional<bool> shouldRunConflictAlertForShortcut(QVHotKeyTextView* view,
                                                          const NS::Ref<QVKeyboardShortcut>& shortcut) override;

private:
    NS::Ref<QVHotKeyFormatter> m_formatter;
    NS::Window* m_observedWindow = nullptr;
    bool m_observesInputSource = false;
};
