#pragma once
// The field editor of hot-key fields: while it is first responder it records the next key combination
// instead of taking text. Enter, Return and Escape (without Control, Option or Command) end the recording
// without a change, Tab and Shift-Tab move to the next or previous key view; any other combination is
// judged (the field's delegate, else the shortcut's own validity test): an acceptable one is recorded and
// ends editing, another one beeps (unless the delegate cleared the flag) and recording goes on.
// Key equivalents are recorded too, so that no menu item takes the combination while the field records.

#include "QVKeyboardShortcut.h"

#include "appkit/Text.h"

#include <optional>

namespace NS {
class Window;
}
class QVHotKeyTextView;

// What the field editor asks its delegate (the text field being edited); nullopt: not implemented.
class QVHotKeyTextViewDelegate {
public:
    virtual ~QVHotKeyTextViewDelegate() = default;
    virtual std::optional<bool> hotKeyTextViewShouldOverrideRegisteredHotKeys(QVHotKeyTextView* view)
    {
        (void)view;
        return std::nullopt;
    }
    virtual std::optional<bool> shouldRunConflictAlertForShortcut(QVHotKeyTextView* view,
                                                                  const NS::Ref<QVKeyboardShortcut>& shortcut)
    {
        (void)view, (void)shortcut;
        return std::nullopt;
    }
};

class QVHotKeyTextView : public NS::Text {
    NS_OBJECT(QVHotKeyTextView, NS::Text)
public:
    using NS::Text::Text;

    // The shortcut recorded since the editor last became first responder, or nil.
    NS::Ref<QVKeyboardShortcut> keyboardShortcut() const { return m_shortcut; }
    bool overridesRegisteredHotKeys() const { return m_overrideRegisteredHotKeys; }

    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void keyDown(const NS::Ref<NS::Event>& event) override;
    bool performKeyEquivalent(const NS::Ref<NS::Event>& event) override;
    void mouseDown(const NS::Ref<NS::Event>& event) override { (void)event; }
    NS::Ref<NS::Menu> menuForEvent(const NS::Ref<NS::Event>& event) override
    {
        (void)event;
        return nullptr;
    }

    // Warns that the recorded combination is taken by a system shortcut, as a sheet on the window.
    void runShortcutConflictAlert(const NS::Ref<NS::Window>& window);

private:
    void prepareOverrideRegisteredHotKeys();
    void runShortcutConflictAlertLater(const QVariant& window);
    void recordKey(const NS::Ref<NS::Event>& event);
    QVHotKeyTextViewDelegate* hotKeyDelegate() const;

    NS::Ref<QVKeyboardShortcut> m_shortcut;
    bool m_overrideRegisteredHotKeys = false;
};
