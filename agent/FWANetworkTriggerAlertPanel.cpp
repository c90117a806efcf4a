#include "FWANetworkTriggerAlertPanel.h"

#include "appkit/Event.h"
#include "appkit/Text.h"

NS_DEFINE_CLASS(FWANetworkTriggerAlertPanel, 0)

bool FWANetworkTriggerAlertPanel::isEditingNetworkName() const
{
    const auto field = networkName();
    if (!field)
        return false;
    const auto editor = field->currentEditor();
    return editor && firstResponder() == std::static_pointer_cast<NS::Responder>(editor);
}

bool FWANetworkTriggerAlertPanel::filterKeyDown(const NS::Ref<NS::Event>& event)
{
    if (!FWAStubbornPanel::filterKeyDown(event))
        return false;
    const QString key = event->charactersIgnoringModifiers();
    const bool confirms = key == QStringLiteral("\r") || key == QString(QChar(3));
    if (confirms && isEditingNetworkName()) {
        const auto field = networkName();
        field->validateEditing();
        endEditingFor(field);
        field->sendAction(field->action(), field->target());
        return false; // taken here: the default button is not pressed
    }
    return true;
}
