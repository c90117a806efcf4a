#pragma once
// The static map of one network trigger (the selected network of the networks list, or the one shown in the
// profile popover): the trigger's map image or a default picture, an overlay that says where things stand
// with an info button, a spinner while a location is determined or a map loads, a hover button that
// updates the current network's location or deletes another network's, and the map service's attribution.
//
// What shows is decided by FWCNetworkTriggerMapModel; this controller mirrors its state into the views after
// every change and forwards the clicks. The info button opens a transient popover that explains the
// location status or the map loading failure (FWCNetworkTriggerMapStatusViewController); a second click
// closes it.

#include "FWCMapImageOverlay.h"
#include "FWCNetworkTriggerMapModel.h"
#include "FWCNetworkTriggerMapStatusViewController.h"
#include "FWCNetworkTriggerMapView.h"

#include "appkit/Button.h"
#include "appkit/Popover.h"
#include "appkit/ProgressIndicator.h"
#include "appkit/TrackingArea.h"
#include "appkit/ViewController.h"

class FWCNetworkTriggerMapViewController;

class FWCNetworkTriggerMapViewControllerDelegate {
public:
    virtual ~FWCNetworkTriggerMapViewControllerDelegate() = default;
    virtual void willStartUpdatingGeographicLocationOfNetworkTrigger(FWCNetworkTriggerMapViewController* controller,
                                                                     const NS::Ref<FWCNetworkTrigger>& trigger)
    {
        (void)controller, (void)trigger;
    }
    virtual void didClosePopover(FWCNetworkTriggerMapViewController* controller, NS::Popover* popover)
    {
        (void)controller, (void)popover;
    }
};

class FWCNetworkTriggerMapViewController : public NS::ViewController,
                                           public FWCMapImageOverlayDelegate,
                                           public NS::PopoverDelegate {
    NS_OBJECT(FWCNetworkTriggerMapViewController, NS::ViewController)
public:
    FWCNetworkTriggerMapViewController();
    ~FWCNetworkTriggerMapViewController() override;

    void setNetworkTrigger(const NS::Ref<FWCNetworkTrigger>& trigger, bool isNetworkTriggerForCurrentNetworkSignature);
    NS::Ref<FWCNetworkTrigger> networkTrigger() const { return m_model->networkTrigger(); }
    void setRepresentedObject(const QVariant& object) override;
    void updateView();
    void noteCurrentNetworkSignatureDidChange();

    bool hideHoverButtons() const { return m_hideHoverButtons; }
    void setHideHoverButtons(bool hide);
    NS::Ref<NS::Image> defaultMapImage();
    void setDefaultMapImage(const NS::Ref<NS::Image>& image);
    void setShowsMapBorder(bool on);
    void setMapBottomRoundedCornerRadius(double radius);
    std::shared_ptr<FWCNetworkTriggerMapViewControllerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<FWCNetworkTriggerMapViewControllerDelegate> d) { m_delegate = std::move(d); }

    void updateButtonClicked(const NS::ObjectRef& sender);
    void attributionButtonClicked(const NS::ObjectRef& sender);
    void overlayViewDidClickButton(FWCMapImageOverlay* overlay, NS::Button* button) override;
    void popoverDidClose(const NS::Notification& note) override;
    void mouseEntered(const NS::Ref<NS::Event>& event) override;
    void mouseExited(const NS::Ref<NS::Event>& event) override;

    // The views (loading the view first).
    NS::Ref<FWCNetworkTriggerMapView> mapView() { view(); return m_mapView; }
    NS::Ref<FWCNetworkTriggerMapView> defaultMapView() { view(); return m_defaultMapView; }
    NS::Ref<NS::Button> attributionButton() { view(); return m_attributionButton; }
    NS::Ref<NS::Button> updateButton() { view(); return m_updateButton; }
    NS::Ref<FWCMapImageOverlay> textOverlay() { view(); return m_textOverlay; }
    NS::Ref<NS::ProgressIndicator> isUpdatingIndicator() { view(); return m_spinner; }
    NS::Ref<NS::Popover> popover() const { return m_popover; }
    NS::Ref<FWCNetworkTriggerMapStatusViewController> mapStatusViewController() const { return m_statusController; }
    const FWCNetworkTriggerMapModel& model() const { return *m_model; }

    // Where the popover's buttons lead (tests put recorders here): the system's location privacy settings,
    // the app's preferences pane, and the rules that concern the app itself.
    struct Actions {
        std::function<void()> openSystemLocationSettings;
        std::function<void(const QString& pane)> showPreferencesPane;
        std::function<void()> searchRulesOfThisApp;
    };
    static void setActionsForTesting(const Actions* actions); // nil: the app's

    void loadView() override;

private:
    void modelDidChange();
    void updateHoverButtonAnimated(bool animated);
    void showHoverButton(bool show, bool animated);
    bool mouseIsInside() const;
    void refreshResolution();
    void runOpenPreferencesAction();
    void runSearchRulesAction();

    NS::Ref<FWCNetworkTriggerMapModel> m_model;
    NS::Ref<FWCNetworkTriggerMapView> m_mapView, m_defaultMapView;
    NS::Ref<NS::Button> m_attributionButton, m_updateButton;
    NS::Ref<FWCMapImageOverlay> m_textOverlay;
    NS::Ref<NS::ProgressIndicator> m_spinner;
    NS::Ref<NS::TrackingArea> m_trackingArea;
    NS::Ref<NS::Popover> m_popover;
    NS::Ref<FWCNetworkTriggerMapStatusViewController> m_statusController;
    std::weak_ptr<FWCNetworkTriggerMapViewControllerDelegate> m_delegate;
    bool m_hideHoverButtons = false;
    bool m_mouseInside = false;
};
