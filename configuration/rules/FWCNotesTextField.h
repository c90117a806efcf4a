#pragma once
// The notes in the rules window's info area: a label until it becomes first responder, when it shows a
// white bezeled field if it is editable. A click into a field that is not editable selects its text (to
// copy it); there is no context menu. Escape drops the edit (the object its value is bound to discards
// editing, which restores the stored notes) and leaves the field; Return or Tab end the edit without moving
// the focus or sending an action. The field looks like a label again when its editing ends.

#include "appkit/TextField.h"

class FWCNotesTextField : public NS::TextField {
    NS_OBJECT(FWCNotesTextField, NS::TextField)
public:
    using NS::TextField::TextField;

    void mouseDown(const NS::Ref<NS::Event>& event) override;
    void rightMouseDown(const NS::Ref<NS::Event>& event) override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void cancelOperation(const NS::ObjectRef& sender);
    void textDidEndEditing(const NS::Notification& note) override;
    NS::ActionHandler actionHandler(const QString& action) override;

private:
    void showAsLabel();
};
