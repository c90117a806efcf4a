#include "FWAGeneralAlertController.h"

#include "QVLocalizedString.h"

#include "appkit/Alert.h"
#include "appkit/Application.h"

NS_DEFINE_CLASS(FWAGeneralAlertController, 0)

NS::Ref<NS::Alert> FWAGeneralAlertController::_alertForErrorCode(qint64 code) const
{
    QString prefix;
    int buttonCount = 0;
    switch (code) {
    case 1: prefix = QStringLiteral("_configurationChecksumErrorAlert"); buttonCount = 2; break;
    case 2: prefix = QStringLiteral("_configurationReadErrorAlert"); buttonCount = 1; break;
    default: return nullptr;
    }
    auto alert = NS::make<NS::Alert>();
    alert->setAlertStyle(NS::AlertStyle::Critical);
    alert->setMessageText(QVLocalizedString(prefix + QStringLiteral("MessageText")));
    alert->setInformativeText(QVLocalizedString(prefix + QStringLiteral("InformativeText")));
    static const char* const ordinals[] = {"First", "Second"};
    NS::Ref<NS::Button> last;
    for (int i = 0; i < buttonCount; ++i)
        last = alert->addButtonWithTitle(
            QVLocalizedString(prefix + QLatin1String(ordinals[i]) + QStringLiteral("ButtonTitle")));
    if (last)
        last->setKeyEquivalent(QStringLiteral("\x1b"));
    return alert;
}

qint64 FWAGeneralAlertController::runAlertForErrorCode(qint64 code)
{
    const auto alert = _alertForErrorCode(code);
    if (!alert)
        return -1;
    const auto window = alert->window();
    if (m_windowLevel >= 0)
        window->setLevel(int(m_windowLevel));
    window->setCollectionBehavior(NS::WindowCollectionBehaviorCanJoinAllSpaces |
                                  NS::WindowCollectionBehaviorStationary);
    m_isAlertRunning = true;
    if (const auto app = NS::Application::sharedApplicationIfExists())
        app->activateIgnoringOtherApps(true);
    const qint64 response = alert->runModal();
    m_isAlertRunning = false;
    return response;
}
