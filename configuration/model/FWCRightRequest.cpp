#include "FWCRightRequest.h"

#include "FWAuthorizationRights.h"
#include "QVLocalizedString.h"

#include "appkit/Alert.h"
#include "appkit/Window.h"

bool FWCAcquireRight(const QString& rightName, const QString& prompt, const NS::Ref<NS::Window>& window)
{
    FWAuthorizationStatus status = FWAuthorizationSuccess;
    if (FWAcquireAuthorizationRightWithPrompt(rightName, prompt, QString(), &status))
        return true;
    if (status != FWAuthorizationInteractionNotAllowed)
        return false;
    const QString table = QStringLiteral("Configuration");
    auto alert = NS::make<NS::Alert>();
    alert->setAlertStyle(NS::AlertStyle::Warning);
    alert->setMessageText(QVLocalizedStringFromTable(QStringLiteral("_noAuthenticationAgentAlertMessageText"), table));
    alert->setInformativeText(QVLocalizedStringFromTable(QStringLiteral("_noAuthenticationAgentAlertInformativeText"), table));
    alert->addButtonWithTitle(QVLocalizedStringFromTable(QStringLiteral("OK"), table));
    if (window && window->isVisible() && !window->attachedSheet())
        alert->beginSheetModalForWindow(window, [](NS::ModalResponse) {});
    else
        alert->runModal();
    return false;
}
