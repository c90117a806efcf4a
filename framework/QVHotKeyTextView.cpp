#include "QVHotKeyTextView.h"

#include "QVHotKeyCenter.h"
#include "QVHotKeyTextField.h"
#include "QVLocalizedString.h"

#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/KeyCodes.h"
#include "appkit/Window.h"
#include "foundation/Bundle.h"
#include "foundation/Perform.h"

NS_DEFINE_CLASS(QVHotKeyTextView, 0)

QVHotKeyTextViewDelegate* QVHotKeyTextView::hotKeyDelegate() const
{
    return dynamic_cast<QVHotKeyTextViewDelegate*>(delegate().get());
}

bool QVHotKeyTextView::becomeFirstResponder()
{
    m_shortcut.reset();
    if (!NS::Text::becomeFirstResponder())
        return false;
    NS::performSelector(this, &QVHotKeyTextView::prepareOverrideRegisteredHotKeys, QVariant(), 0.0,
                        {NS::RunLoopCommonModes});
    return true;
}

void QVHotKeyTextView::prepareOverrideRegisteredHotKeys()
{
    auto* d = hotKeyDelegate();
    m_overrideRegisteredHotKeys = d ? d->hotKeyTextViewShouldOverrideRegisteredHotKeys(this).value_or(false) : false;
    if (m_overrideRegisteredHotKeys)
        QVHotKeyCenter::setHotKeysEnabled(false);
}

bool QVHotKeyTextView::resignFirstResponder()
{
    if (!NS::Text::resignFirstResponder())
        return false;
    // A preparation that has not run yet must not switch the hot keys off after the recording ended.
    NS::cancelPreviousPerformRequests(this, &QVHotKeyTextView::prepareOverrideRegisteredHotKeys, QVariant());
    if (m_overrideRegisteredHotKeys) {
        m_overrideRegisteredHotKeys = false;
        QVHotKeyCenter::setHotKeysEnabled(true);
    }
    return true;
}

void QVHotKeyTextView::keyDown(const NS::Ref<NS::Event>& event) { recordKey(event); }

bool QVHotKeyTextView::performKeyEquivalent(const NS::Ref<NS::Event>& event)
{
    if (event && event->type() == NS::EventType::KeyDown)
        recordKey(event);
    return true;
}

void QVHotKeyTextView::recordKey(const NS::Ref<NS::Event>& event)
{
    if (!event)
        return;
    auto keep = self();
    m_shortcut.reset();
    auto field = std::dynamic_pointer_cast<QVHotKeyTextField>(delegate());
    NS::Window* w = window();
    constexpr std::uint64_t steeringBlockers =
        NS::EventModifierFlagControl | NS::EventModifierFlagOption | NS::EventModifierFlagCommand;
    if (!(event->modifierFlags() & steeringBlockers)) {
        const QString chars = event->characters();
        const char16_t c = chars.isEmpty() ? 0 : chars.at(0).unicode();
        switch (c) {
        case NS::EnterCharacter:
        case NS::CarriageReturnCharacter:
        case NS::EscapeCharacter:
            if (w)
                w->makeFirstResponder(static_cast<NS::Responder*>(nullptr));
            return;
        case NS::TabCharacter:
            if (w && field)
                w->selectKeyViewFollowingView(field.get());
            return;
        case NS::BackTabCharacter:
            if (w && field)
                w->selectKeyViewPrecedingView(field.get());
            return;
        default:
            break;
        }
    }
    auto shortcut = QVKeyboardShortcut::shortcutWithEvent(*event);
    bool playAlertSound = true;
    if (m_overrideRegisteredHotKeys && shortcut->isConflictingWithSystemShortcut()) {
        auto* d = hotKeyDelegate();
        const bool run = d ? d->shouldRunConflictAlertForShortcut(this, shortcut).value_or(true) : true;
        if (run && w)
            NS::performSelector(this, &QVHotKeyTextView::runShortcutConflictAlertLater, NS::wrap(w->weak_from_this().lock()), 0.0,
                                {NS::RunLoopCommonModes});
    }
    std::optional<bool> judged;
    if (field)
        if (auto* d = field->hotKeyDelegate())
            judged = d->isValidHotKeyShortcut(field.get(), shortcut, &playAlertSound);
    const bool acceptable = judged.value_or(shortcut->isValidHotKeyShortcut());
    if (!acceptable) {
        if (playAlertSound)
            NS::NSBeep();
        return;
    }
    m_shortcut = shortcut;
    if (w)
        w->makeFirstResponder(static_cast<NS::Responder*>(nullptr));
}

void QVHotKeyTextView::runShortcutConflictAlertLater(const QVariant& window)
{
    runShortcutConflictAlert(NS::unwrap<NS::Window>(window));
}

void QVHotKeyTextView::runShortcutConflictAlert(const NS::Ref<NS::Window>& window)
{
    if (!window)
        return;
    auto bundle = NS::Bundle::mainBundle();
    const QString table = QStringLiteral("HotKey");
    auto alert = NS::make<NS::Alert>();
    alert->setMessageText(QVLocalizedString(QStringLiteral("shortcutConflictAlertMessage"), table, bundle));
    alert->setInformativeText(QVLocalizedString(QStringLiteral("shortcutConflictAlertInfo"), table, bundle));
    // The recorded shortcut stands whatever is answered. There are no system keyboard settings to open
    // here, so the alert offers only this button.
    alert->addButtonWithTitle(QStringLiteral("Use Anyway"));
    alert->beginSheetModalForWindow(window, [](NS::ModalResponse) {});
}
