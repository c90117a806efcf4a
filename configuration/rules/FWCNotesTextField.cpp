#include "FWCNotesTextField.h"

#include "appkit/Color.h"
#include "appkit/KeyValueBinding.h"
#include "appkit/ObjectController.h"
#include "appkit/Text.h"
#include "appkit/Window.h"
#include "foundation/Notification.h"

NS_DEFINE_CLASS(FWCNotesTextField, 0)

void FWCNotesTextField::mouseDown(const NS::Ref<NS::Event>& event)
{
    if (isEditable())
        return;
    setSelectable(true);
    NS::TextField::mouseDown(event);
}

void FWCNotesTextField::rightMouseDown(const NS::Ref<NS::Event>& event) { (void)event; }

bool FWCNotesTextField::becomeFirstResponder()
{
    const bool editable = isEditable();
    setBezeled(editable);
    setBackgroundColor(editable ? NS::Color::whiteColor() : NS::Color::windowBackgroundColor());
    setDrawsBackground(editable);
    return NS::TextField::becomeFirstResponder();
}

void FWCNotesTextField::showAsLabel()
{
    setBezeled(false);
    setDrawsBackground(false);
}

bool FWCNotesTextField::resignFirstResponder()
{
    showAsLabel();
    return NS::TextField::resignFirstResponder();
}

void FWCNotesTextField::cancelOperation(const NS::ObjectRef& sender)
{
    (void)sender;
    auto keep = self();
    if (currentEditor()) {
        const QVariantMap info = NS::infoForBinding(this, QStringLiteral("value"));
        const NS::ObjectRef observed = info.value(NS::ObservedObjectKey).value<NS::ObjectRef>();
        if (auto controller = std::dynamic_pointer_cast<NS::ObjectController>(observed))
            controller->discardEditing();
        else if (auto* editor = dynamic_cast<NS::Editor*>(observed.get()))
            editor->discardEditing();
    }
    if (NS::Window* w = window())
        w->makeFirstResponder(nullptr);
}

void FWCNotesTextField::textDidEndEditing(const NS::Notification& note)
{
    // Ending with Return or Tab must not move the focus or send the action.
    auto keep = self();
    NS::TextField::textDidEndEditing(NS::Notification(note.name(), note.object(), {{QStringLiteral("NSTextMovement"), 0}}));
    // The field editor, not the field, held the focus while the text was edited.
    showAsLabel();
}

NS::ActionHandler FWCNotesTextField::actionHandler(const QString& action)
{
    if (action == u"cancelOperation:")
        return NS::bindAction(this, &FWCNotesTextField::cancelOperation);
    return NS::TextField::actionHandler(action);
}
