#include "FWCInspectorTextField.h"

#include "appkit/KeyValueBinding.h"
#include "appkit/Text.h"
#include "foundation/Error.h"
#include "foundation/Notification.h"
#include "foundation/Values.h"

NS_DEFINE_CLASS(FWCInspectorTextField, 0)

void FWCInspectorTextField::mouseDown(const NS::Ref<NS::Event>&)
{
    // A click does not start editing: the field is entered with the keyboard or by selectText.
}

std::optional<bool> FWCInspectorTextField::textShouldEndEditing(NS::Text* editor)
{
    const QVariantMap info = NS::infoForBinding(this, NS::ValueBinding);
    const auto observed = NS::unwrapObject(info.value(NS::ObservedObjectKey));
    const bool immediate = info.value(NS::OptionsKey).toMap().value(NS::ValidatesImmediatelyBindingOption).toBool();
    if (observed && immediate && editor) {
        QVariant value(editor->string());
        NS::Ref<NS::Error> error;
        if (!NS::validateValueForKeyPath(observed.get(), &value, info.value(NS::ObservedKeyPathKey).toString(), &error)) {
            // The text stays for the person to correct; the error says what is wrong with it.
            if (m_present)
                m_present(error);
            return false;
        }
    }
    return NS::TextField::textShouldEndEditing(editor);
}

void FWCInspectorTextField::textDidEndEditing(const NS::Notification& note)
{
    auto keep = self();
    auto editor = currentEditor();
    const long movement = note.userInfo().value(NS::TextMovementUserInfoKey).toLongLong();
    // Return in an empty field, or with only part of the text selected, keeps editing (selecting it all).
    const bool keepEditing = editor && movement == NS::TextMovement::Return &&
                             (editor->string().isEmpty() || qsizetype(editor->selectedRange().length) != editor->string().size());
    NS::TextField::textDidEndEditing(note);
    // Bound again with the same object, key path and options, the field shows the model's (normalised) text.
    const QVariantMap info = NS::infoForBinding(this, NS::ValueBinding);
    if (!info.isEmpty()) {
        const auto observed = NS::unwrapObject(info.value(NS::ObservedObjectKey));
        const QString keyPath = info.value(NS::ObservedKeyPathKey).toString();
        const QVariantMap options = info.value(NS::OptionsKey).toMap();
        NS::unbind(this, NS::ValueBinding);
        if (observed)
            NS::bind(self(), NS::ValueBinding, observed, keyPath, options);
    }
    if (keepEditing)
        selectText(nullptr);
}

