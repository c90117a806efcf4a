#include "FWCNetworkTriggerMapModel.h"
#include "FWCWindowTexts.h"

#include "FWCMapImageCache.h"

#include "QVLocalizedString.h"

#include <algorithm>

NS_DEFINE_CLASS(FWCNetworkTriggerMapModel, 0)

namespace {

const QString StatusTable = QStringLiteral("MapStatusPopoverView");
const QString ObservedKey = QStringLiteral("geographicLocationOrStatus");

const QString DeterminingLocation = QStringLiteral("Determining Location…");
const QString NoGeolocation = QStringLiteral("No Geolocation");
const QString LoadingMap = QStringLiteral("Loading Map…");
const QString ErrorLoadingMap = QStringLiteral("Error Loading Map");

int statusCodeOf(const FWCNetworkTrigger& trigger)
{
    const NS::Ref<FWGeographicLocationStatus> status = trigger.geographicLocationStatus();
    return status ? status->statusCode() : 0;
}

} // namespace

FWCNetworkTriggerMapModel::FWCNetworkTriggerMapModel() = default;

FWCNetworkTriggerMapModel::~FWCNetworkTriggerMapModel()
{
    if (m_trigger)
        m_trigger->removeObserver(this, ObservedKey);
}

void FWCNetworkTriggerMapModel::notify()
{
    if (changed)
        changed();
}

QString FWCNetworkTriggerMapModel::overlayText() const
{
    return m_overlayKey.isEmpty() ? QString() : QVLocalizedStringFromTable(m_overlayKey, FWCNetworksWindowTable);
}

void FWCNetworkTriggerMapModel::setOverlay(const QString& key, bool button)
{
    m_overlayKey = key;
    // An emptied overlay keeps the button's setting, which shows only with a text.
    if (!key.isEmpty())
        m_overlayButton = button;
}

void FWCNetworkTriggerMapModel::setNetworkTrigger(const NS::Ref<FWCNetworkTrigger>& trigger, bool isCurrent)
{
    if (m_trigger)
        m_trigger->removeObserver(this, ObservedKey);
    m_isCurrent = isCurrent;
    m_trigger = trigger;
    if (m_trigger)
        m_trigger->addObserver(this, ObservedKey);
    // The status first, then the location, as at every later change.
    statusDidChange();
    locationDidChange();
}

void FWCNetworkTriggerMapModel::observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap&,
                                                       void*)
{
    if (keyPath != ObservedKey || object != m_trigger.get())
        return;
    statusDidChange();
    locationDidChange();
}

void FWCNetworkTriggerMapModel::statusDidChange()
{
    if (!m_trigger)
        return;
    const int code = statusCodeOf(*m_trigger);
    if (code == 3 || code == 4) {
        setOverlay(DeterminingLocation, false);
        m_spinner = true;
    } else if (code >= 5 && code <= 10) {
        setOverlay(NoGeolocation, true);
        m_spinner = false;
    } else if (code != 1 && !m_trigger->geographicLocation()) {
        setOverlay(NoGeolocation, true);
        m_spinner = false;
    }
    notify();
}

void FWCNetworkTriggerMapModel::locationDidChange() { updateView(); }

void FWCNetworkTriggerMapModel::updateView()
{
    const NS::Ref<FWGeographicLocation> location = m_trigger ? m_trigger->geographicLocation() : nullptr;
    if (!location) {
        m_image = nullptr;
        const int code = m_trigger ? statusCodeOf(*m_trigger) : 0;
        if (m_trigger && (code == 3 || code == 4)) {
            setOverlay(LoadingMap, false);
            m_spinner = true;
        } else {
            m_spinner = false;
            setOverlay(m_trigger ? NoGeolocation : QString(), true);
        }
        notify();
        return;
    }
    const NS::Ref<FWCNetworkTrigger> asked = m_trigger;
    std::weak_ptr<const NS::Object> weakSelf = self();
    const bool answered = FWCMapImageCache::mapImageForLocation(
        location, m_highResolution, [weakSelf, asked](const NS::Ref<NS::Image>& image, const NS::Ref<NS::Error>&) {
            auto strong = std::const_pointer_cast<NS::Object>(weakSelf.lock());
            auto model = std::dynamic_pointer_cast<FWCNetworkTriggerMapModel>(strong);
            if (!model || model->m_trigger != asked)
                return; // another trigger is bound by now
            model->m_spinner = false;
            model->setOverlay(QString(), false);
            model->m_image = image;
            model->m_mapLoadingError = !image;
            if (!image)
                model->setOverlay(ErrorLoadingMap, true);
            model->notify();
        });
    if (!answered) {
        setOverlay(LoadingMap, false);
        m_image = nullptr;
        notify();
    }
}

void FWCNetworkTriggerMapModel::setHideHoverButtons(bool hide)
{
    m_hideHoverButtons = hide;
    notify();
}

FWCNetworkTriggerMapModel::HoverButton FWCNetworkTriggerMapModel::hoverButton() const
{
    if (m_hideHoverButtons || !m_trigger)
        return HoverButton::Hidden;
    if (m_isCurrent)
        return HoverButton::UpdateLocation;
    if (m_trigger->geographicLocation())
        return HoverButton::DeleteLocation;
    return HoverButton::Hidden;
}

QString FWCNetworkTriggerMapModel::hoverButtonImageName() const
{
    switch (hoverButton()) {
    case HoverButton::UpdateLocation: return QStringLiteral("RefreshLocationTemplate");
    case HoverButton::DeleteLocation: return QStringLiteral("RemoveLocationTemplate");
    case HoverButton::Hidden: break;
    }
    return {};
}

QString FWCNetworkTriggerMapModel::hoverButtonToolTip() const
{
    switch (hoverButton()) {
    case HoverButton::UpdateLocation:
        return QVLocalizedStringFromTable(QStringLiteral("Update Location"), FWCNetworksWindowTable);
    case HoverButton::DeleteLocation:
        return QVLocalizedStringFromTable(QStringLiteral("Delete Location Information"), FWCNetworksWindowTable);
    case HoverButton::Hidden: break;
    }
    return {};
}

void FWCNetworkTriggerMapModel::updateButtonClicked(const std::function<void(const NS::Ref<FWCNetworkTrigger>&)>& willStart,
                                                    const std::optional<QList<NS::Ref<FWCNetworkTrigger>>>& allTriggers)
{
    const NS::Ref<FWCNetworkTrigger> trigger = m_trigger;
    if (!trigger)
        return;
    if (!m_isCurrent) {
        trigger->setGeographicLocation(nullptr);
        trigger->setGeographicLocationStatus(FWGeographicLocationStatus::notYetUpdatedStatus());
        return;
    }
    if (willStart)
        willStart(trigger);
    setOverlay(NoGeolocation, true);
    m_image = nullptr;
    notify();
    // Only the images no registered trigger shows go; without the list every image would go.
    if (allTriggers)
        FWCMapImageCache::clearMapImagesForNetworkTriggers(*allTriggers);
    trigger->startUpdatingGeographicLocation();
}

// --- the location status popover ------------------------------------------------------------------------------

QString FWCMapStatusContent::title() const { return QVLocalizedStringFromTable(titleKey, StatusTable); }

QString FWCMapStatusContent::description() const
{
    QString text = QVLocalizedStringFromTable(descriptionKey, StatusTable);
    if (!additionalDescriptionKey.isEmpty())
        text += QStringLiteral("\n\r") + QVLocalizedStringFromTable(additionalDescriptionKey, StatusTable);
    return text;
}

QString FWCMapStatusContent::buttonTitle() const
{
    return buttonTitleKey.isEmpty() ? QString() : QVLocalizedStringFromTable(buttonTitleKey, StatusTable);
}

FWCMapStatusContent FWCMapStatusContentForLocationStatus(int statusCode, bool saveGeoLocation, int authorizationStatus,
                                                         bool desktopHasLocationSettings)
{
    QString base;
    switch (statusCode) {
    case 0: case 8: case 9: case 10: base = QStringLiteral("generalUpdateError"); break;
    case 2: case 4: base = QStringLiteral("notYetUpdated"); break;
    case 3: base = QStringLiteral("updateRequested"); break;
    case 5: base = QStringLiteral("unavailable_FeatureDisabled"); break;
    case 6: base = QStringLiteral("unavailable_LocationServicesDisabled"); break;
    case 7: base = QStringLiteral("unavailable_LocationServicesDenied"); break;
    default: base = QStringLiteral("available"); break; // 1, and codes above 10
    }
    FWCMapStatusContent content;
    content.titleKey = base + QStringLiteral("_Title");
    content.descriptionKey = base + QStringLiteral("_Description");
    content.buttonTag = 0;
    if (!saveGeoLocation) {
        content.additionalDescriptionKey = QStringLiteral("SaveLocationDisabled_AdditionalDescription");
        content.buttonTitleKey = QStringLiteral("OpenFWPreferences");
    } else if (authorizationStatus == 3 || authorizationStatus == 2) {
        const QString base = authorizationStatus == 3 ? QStringLiteral("LocationServicesDenied") : QStringLiteral("LocationServicesDisabled");
        if (desktopHasLocationSettings) {
            content.additionalDescriptionKey = base + QStringLiteral("_AdditionalDescription");
            content.buttonTitleKey = QStringLiteral("OpenSystemPreferences");
        } else {
            content.additionalDescriptionKey = base + QStringLiteral("_NoDesktopSettings_AdditionalDescription");
        }
    } else {
        content.additionalDescriptionKey = QStringLiteral("UpdatesNextTime_AdditionalDescription");
    }
    return content;
}

FWCMapStatusContent FWCMapStatusContentForMapLoadingError()
{
    FWCMapStatusContent content;
    content.titleKey = QStringLiteral("MapLoadingProblem_Title");
    content.descriptionKey = QStringLiteral("MapLoadingProblem_Description");
    content.buttonTitleKey = QStringLiteral("SearchForRules");
    content.buttonTag = 1;
    return content;
}

FWCMapStatusLayout FWCMapStatusPopoverLayout(NS::Size textSize, const NS::Rect& textFieldFrame, bool buttonShown,
                                             const NS::Rect& buttonFrame, double buttonCellWidth)
{
    FWCMapStatusLayout layout;
    layout.viewSize = NS::Size{textSize.width + 98, textSize.height + 40};
    layout.textFrame = textFieldFrame;
    if (!buttonShown) {
        layout.textFrame.origin.y = 20;
        layout.textFrame.size.height = layout.viewSize.height - 40;
    } else {
        layout.viewSize.height += buttonFrame.size.height + 10;
    }
    layout.viewSize.height = std::max(layout.viewSize.height, 88.0);
    layout.buttonFrame = buttonFrame;
    layout.buttonFrame.size.width = buttonCellWidth + 16;
    layout.buttonFrame.origin.x = layout.viewSize.width - layout.buttonFrame.size.width - 12;
    return layout;
}

FWCMapStatusPreferencesActions FWCMapStatusOpenPreferencesActions(int authorizationStatus, bool saveGeoLocation)
{
    FWCMapStatusPreferencesActions actions;
    actions.openSystemLocationSettings = (authorizationStatus & ~1) == 2;
    actions.showProfileSwitchingPreferences = !saveGeoLocation;
    return actions;
}
