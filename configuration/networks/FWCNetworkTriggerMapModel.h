#pragma once
// What the static map of one network trigger shows, decided without views: the map image or the default
// picture, the overlay text with or without its info button, the spinner, and the hover button that updates
// the current network's location or deletes another network's. The map's view controller mirrors this
// state into its views (changed is called after every change) and forwards its clicks.
//
// Binding a trigger runs the status handler and then the location handler at once, and both run again
// whenever the trigger's location or status changes. A map image is asked of the map image cache; an image
// that arrives for a trigger that is no longer bound is dropped.
//
// Also here: the texts and layout of the location status popover, and what its button does.

#include "FWCNetworkTrigger.h"

#include "appkit/Geometry.h"
#include "appkit/Image.h"

#include <functional>
#include <optional>

class FWCNetworkTriggerMapModel : public NS::Object {
    NS_OBJECT(FWCNetworkTriggerMapModel, NS::Object)
public:
    enum class HoverButton { Hidden, UpdateLocation, DeleteLocation };

    FWCNetworkTriggerMapModel();
    ~FWCNetworkTriggerMapModel() override;

    // Called after every change of the state below.
    std::function<void()> changed;
    // Whether images are asked in high resolution (the window's backing scale is above 1).
    void setHighResolution(bool highResolution) { m_highResolution = highResolution; }

    void setNetworkTrigger(const NS::Ref<FWCNetworkTrigger>& trigger, bool isNetworkTriggerForCurrentNetworkSignature);
    NS::Ref<FWCNetworkTrigger> networkTrigger() const { return m_trigger; }
    // The map and the hover button again (the view asks after backing changes and on updateView).
    void updateView();
    void noteCurrentNetworkSignatureDidChange() { updateView(); }
    void setHideHoverButtons(bool hide);

    // --- state ---
    // The overlay's key in the table "NetworksWindow" (empty: no text) and its localized text.
    QString overlayTextKey() const { return m_overlayKey; }
    QString overlayText() const;
    bool overlayShowsButton() const { return m_overlayButton; }
    bool spinnerRunning() const { return m_spinner; }
    // The map image; nil: the default picture shows.
    NS::Ref<NS::Image> mapImage() const { return m_image; }
    bool mapLoadingErrorOccurred() const { return m_mapLoadingError; }
    HoverButton hoverButton() const;
    // The hover button's image name and localized tool tip (empty while hidden).
    QString hoverButtonImageName() const;
    QString hoverButtonToolTip() const;

    // --- actions ---
    // For the current network's trigger: willStart is called with the trigger, the overlay and the default
    // map show, the cache is pruned to the images of `allTriggers` (every registered trigger; nullopt when
    // they cannot be known, and then no image is dropped), and the trigger asked for its location.
    // For another trigger: its location is deleted (status not yet updated).
    void updateButtonClicked(const std::function<void(const NS::Ref<FWCNetworkTrigger>&)>& willStart,
                             const std::optional<QList<NS::Ref<FWCNetworkTrigger>>>& allTriggers);

    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change,
                                void* context) override;

private:
    void statusDidChange();
    void locationDidChange();
    void setOverlay(const QString& key, bool button);
    void notify();

    NS::Ref<FWCNetworkTrigger> m_trigger;
    bool m_isCurrent = false;
    bool m_highResolution = false;
    bool m_hideHoverButtons = false;
    QString m_overlayKey;
    bool m_overlayButton = false;
    bool m_spinner = false;
    NS::Ref<NS::Image> m_image;
    bool m_mapLoadingError = false;
};

// --- the location status popover ------------------------------------------------------------------------------

struct FWCMapStatusContent {
    QString titleKey, descriptionKey, additionalDescriptionKey; // keys of the table "MapStatusPopoverView"
    QString buttonTitleKey;                                     // empty: the button is hidden
    int buttonTag = 0;                                          // 0 open preferences, 1 search rules

    QString title() const;
    // The description, a line feed, a carriage return and the additional description (when there is one).
    QString description() const;
    QString buttonTitle() const;
};

// The content for a location status code, the setting that saves locations and the stored authorization
// status (1 allowed, 2 location services off, 3 denied). Where the desktop has no location settings to open,
// services that are off or denied are explained with where they are set up instead, and no button offers
// to open settings.
FWCMapStatusContent FWCMapStatusContentForLocationStatus(int statusCode, bool saveGeoLocation, int authorizationStatus,
                                                         bool desktopHasLocationSettings = true);
FWCMapStatusContent FWCMapStatusContentForMapLoadingError();

struct FWCMapStatusLayout {
    NS::Size viewSize;
    NS::Rect textFrame;   // x and width as given; y and height set only without a button
    NS::Rect buttonFrame; // meaningful with a button
};
// The popover's size for its text (the field cell's size for the field's width and 600 high): 98 wider and
// 40 higher than the text, plus the button and 10 points with a button, never lower than 88.
FWCMapStatusLayout FWCMapStatusPopoverLayout(NS::Size textSize, const NS::Rect& textFieldFrame, bool buttonShown,
                                             const NS::Rect& buttonFrame, double buttonCellWidth);

// What the popover's open-preferences button does: the system's location privacy settings when location
// services are off or denied for the agent, then the profile-switching preferences while locations are
// not saved.
struct FWCMapStatusPreferencesActions {
    bool openSystemLocationSettings = false;
    bool showProfileSwitchingPreferences = false;
};
FWCMapStatusPreferencesActions FWCMapStatusOpenPreferencesActions(int authorizationStatus, bool saveGeoLocation);
