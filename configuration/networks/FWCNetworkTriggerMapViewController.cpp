#include "FWCNetworkTriggerMapViewController.h"
#include "FWCDesktopLocationSettings.h"

#include "FWCAppDelegate.h"
#include "FWCMapService.h"
#include "FWCPreferencesController.h"
#include "FWCRulesWindowCommands.h"
#include "FWCUserDefaults.h"
#include "FWSharedNotificationNames.h"

#include "QVBackingPropertiesChangeNotifyingView.h"
#include "QVBlockExtensions.h"

#include "appkit/AnimationContext.h"
#include "appkit/Application.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"

NS_DEFINE_CLASS(FWCNetworkTriggerMapViewController, 0)

namespace {

const FWCNetworkTriggerMapViewController::Actions* testActions = nullptr;

// A button that hands its click to a function (the controller is not yet shared while it makes its views).
class ClickButton : public NS::Button {
public:
    std::function<void(const NS::ObjectRef&)> clicked;
    bool sendAction(const QString&, const NS::ObjectRef&) override
    {
        if (clicked)
            clicked(self());
        return bool(clicked);
    }
};

constexpr NS::Size MapSize{320, 320};
constexpr double HoverButtonSize = 18;

NS::Ref<FWCDocument> appDocument()
{
    if (auto application = NS::Application::sharedApplicationIfExists())
        if (auto delegate = std::dynamic_pointer_cast<FWCAppDelegate>(application->delegate()))
            return delegate->document();
    return nullptr;
}

} // namespace

void FWCNetworkTriggerMapViewController::setActionsForTesting(const Actions* actions) { testActions = actions; }

FWCNetworkTriggerMapViewController::FWCNetworkTriggerMapViewController() : m_model(NS::make<FWCNetworkTriggerMapModel>())
{
    m_model->changed = [this] { modelDidChange(); };
}

FWCNetworkTriggerMapViewController::~FWCNetworkTriggerMapViewController()
{
    m_model->changed = nullptr;
    if (m_popover)
        m_popover->close();
    NS::NotificationCenter::defaultCenter().removeObserver(this);
}

void FWCNetworkTriggerMapViewController::loadView()
{
    auto container = NS::make<QVBackingPropertiesChangeNotifyingView>();
    container->setFrame(NS::Rect{NS::ZeroPoint, MapSize});
    const NS::Rect bounds = container->bounds();
    const unsigned sizable = NS::ViewWidthSizable | NS::ViewHeightSizable;

    m_defaultMapView = NS::make<FWCNetworkTriggerMapView>(bounds);
    m_defaultMapView->setAutoresizingMask(sizable);
    m_mapView = NS::make<FWCNetworkTriggerMapView>(bounds);
    m_mapView->setAutoresizingMask(sizable);
    m_textOverlay = NS::make<FWCMapImageOverlay>(bounds);
    m_textOverlay->setAutoresizingMask(sizable);
    m_spinner = NS::make<NS::ProgressIndicator>(NS::Rect{{bounds.size.width / 2 - 8, 16}, {16, 16}});
    m_spinner->setStyle(NS::ProgressIndicatorStyle::Spinning);
    m_spinner->setIndeterminate(true);
    // The map is made at its full size and shown smaller where it must (the networks window's details): the
    // spinner stays centred low, the buttons in their corners.
    m_spinner->setAutoresizingMask(NS::ViewMinXMargin | NS::ViewMaxXMargin | NS::ViewMaxYMargin);

    std::weak_ptr<NS::Object> weakSelf = self();
    auto withSelf = [weakSelf](void (FWCNetworkTriggerMapViewController::*method)(const NS::ObjectRef&)) {
        return [weakSelf, method](const NS::ObjectRef& sender) {
            if (auto me = std::dynamic_pointer_cast<FWCNetworkTriggerMapViewController>(weakSelf.lock()))
                (me.get()->*method)(sender);
        };
    };
    auto attribution = NS::make<ClickButton>();
    attribution->setFrame(NS::Rect{{bounds.size.width - 60, 2}, {58, 14}});
    attribution->setBordered(false);
    attribution->setTitle(QStringLiteral("© Map data"));
    attribution->setAutoresizingMask(NS::ViewMinXMargin | NS::ViewMaxYMargin);
    attribution->clicked = withSelf(&FWCNetworkTriggerMapViewController::attributionButtonClicked);
    m_attributionButton = attribution;
    auto update = NS::make<ClickButton>();
    update->setFrame(NS::Rect{{bounds.size.width - HoverButtonSize - 8, bounds.size.height - HoverButtonSize - 8},
                              {HoverButtonSize, HoverButtonSize}});
    update->setBordered(false);
    update->setAutoresizingMask(NS::ViewMinXMargin | NS::ViewMinYMargin);
    update->clicked = withSelf(&FWCNetworkTriggerMapViewController::updateButtonClicked);
    m_updateButton = update;

    for (const NS::Ref<NS::View>& v : std::initializer_list<NS::Ref<NS::View>>{
             m_defaultMapView, m_mapView, m_textOverlay, m_spinner, m_attributionButton, m_updateButton})
        container->addSubview(v);
    setView(container);

    // awakeFromNib: the views follow the model, this controller hears the overlay's button, the pointer
    // entering and leaving the map, and changes of the backing scale.
    m_textOverlay->setDelegate(std::dynamic_pointer_cast<FWCMapImageOverlayDelegate>(self()));
    m_trackingArea = NS::make<NS::TrackingArea>(bounds, NS::TrackingMouseEnteredAndExited | NS::TrackingActiveAlways |
                                                            NS::TrackingInVisibleRect,
                                                std::dynamic_pointer_cast<NS::Responder>(self()));
    container->addTrackingArea(m_trackingArea);
    NS::NotificationCenter::defaultCenter().addObserver(this, QVViewDidChangeBackingPropertiesNotification, container.get(),
                                                        [this](const NS::Notification&) { updateView(); });
    refreshResolution();
    modelDidChange();
    updateHoverButtonAnimated(false);
}

void FWCNetworkTriggerMapViewController::refreshResolution()
{
    NS::Window* window = isViewLoaded() ? view()->window() : nullptr;
    if (!window)
        if (auto application = NS::Application::sharedApplicationIfExists())
            window = application->mainWindow();
    const double scale = window ? window->backingScaleFactor() : 1.0;
    m_model->setHighResolution(scale > 1.0);
}

void FWCNetworkTriggerMapViewController::setNetworkTrigger(const NS::Ref<FWCNetworkTrigger>& trigger, bool isCurrent)
{
    view();
    refreshResolution();
    NS::ViewController::setRepresentedObject(trigger ? NS::wrap(trigger) : QVariant());
    m_model->setNetworkTrigger(trigger, isCurrent);
    updateHoverButtonAnimated(false);
}

void FWCNetworkTriggerMapViewController::setRepresentedObject(const QVariant& object)
{
    setNetworkTrigger(NS::unwrap<FWCNetworkTrigger>(object), false);
}

void FWCNetworkTriggerMapViewController::updateView()
{
    view();
    refreshResolution();
    m_model->updateView();
    updateHoverButtonAnimated(true);
}

void FWCNetworkTriggerMapViewController::noteCurrentNetworkSignatureDidChange() { updateView(); }

void FWCNetworkTriggerMapViewController::modelDidChange()
{
    if (!isViewLoaded())
        return;
    if (const NS::Ref<NS::Image> image = m_model->mapImage()) {
        m_mapView->setImage(image);
        m_mapView->setHidden(false);
        m_attributionButton->setHidden(false);
        m_defaultMapView->setHidden(true);
    } else {
        m_mapView->setImage(nullptr);
        m_mapView->setHidden(true);
        m_attributionButton->setHidden(true);
        m_defaultMapView->setHidden(false);
    }
    m_textOverlay->setShowButton(m_model->overlayShowsButton());
    m_textOverlay->setText(m_model->overlayText());
    if (m_model->spinnerRunning())
        m_spinner->startAnimation(nullptr);
    else
        m_spinner->stopAnimation(nullptr);
    m_spinner->setHidden(!m_model->spinnerRunning());
    // A location that came or went changes what the hover button does.
    updateHoverButtonAnimated(false);
}

void FWCNetworkTriggerMapViewController::setHideHoverButtons(bool hide)
{
    m_hideHoverButtons = hide;
    m_model->setHideHoverButtons(hide);
    if (isViewLoaded())
        m_updateButton->setHidden(hide);
}

NS::Ref<NS::Image> FWCNetworkTriggerMapViewController::defaultMapImage() { return defaultMapView()->image(); }

void FWCNetworkTriggerMapViewController::setDefaultMapImage(const NS::Ref<NS::Image>& image)
{
    defaultMapView()->setImage(image);
}

void FWCNetworkTriggerMapViewController::setShowsMapBorder(bool on)
{
    mapView()->setShowsBorder(on);
    m_defaultMapView->setShowsBorder(on);
}

void FWCNetworkTriggerMapViewController::setMapBottomRoundedCornerRadius(double radius)
{
    mapView()->setBottomRoundedCornerRadius(radius);
    m_defaultMapView->setBottomRoundedCornerRadius(radius);
}

bool FWCNetworkTriggerMapViewController::mouseIsInside() const { return m_mouseInside; }

void FWCNetworkTriggerMapViewController::updateHoverButtonAnimated(bool animated)
{
    if (!isViewLoaded())
        return;
    const QString imageName = m_model->hoverButtonImageName();
    if (imageName.isEmpty()) {
        showHoverButton(false, animated);
        return;
    }
    NS::Ref<NS::Image> image = NS::Image::imageNamed(imageName);
    if (image) {
        image = std::static_pointer_cast<NS::Image>(image->copy());
        image->setSize(NS::Size{HoverButtonSize, HoverButtonSize});
    }
    m_updateButton->setImage(image);
    m_updateButton->setToolTip(m_model->hoverButtonToolTip());
    showHoverButton(mouseIsInside(), animated);
}

void FWCNetworkTriggerMapViewController::showHoverButton(bool show, bool animated)
{
    m_updateButton->setEnabled(show);
    if (animated) {
        const NS::Ref<NS::View> button = m_updateButton;
        QVBlockExtensions::runAnimations([button, show](NS::AnimationContext&) { NS::ViewAnimator(button).setAlphaValue(show ? 1 : 0); });
    } else {
        m_updateButton->setAlphaValue(show ? 1 : 0);
    }
}

void FWCNetworkTriggerMapViewController::mouseEntered(const NS::Ref<NS::Event>&)
{
    m_mouseInside = true;
    if (m_hideHoverButtons)
        return;
    if (m_model->hoverButton() != FWCNetworkTriggerMapModel::HoverButton::Hidden)
        showHoverButton(true, true);
}

void FWCNetworkTriggerMapViewController::mouseExited(const NS::Ref<NS::Event>&)
{
    m_mouseInside = false;
    if (!m_hideHoverButtons)
        showHoverButton(false, true);
}

void FWCNetworkTriggerMapViewController::updateButtonClicked(const NS::ObjectRef&)
{
    // The registered triggers, whose map images stay; unknown without the app's document.
    std::optional<QList<NS::Ref<FWCNetworkTrigger>>> all;
    if (auto document = appDocument()) {
        all.emplace();
        if (auto context = document->modelObjectContext())
            for (const QVariant& v : context->enumeratorOfRegisteredObjectsOfClass(&FWCNetworkTrigger::classInfo())->allObjects())
                if (auto trigger = NS::unwrap<FWCNetworkTrigger>(v))
                    all->append(trigger);
    }
    m_model->updateButtonClicked(
        [this](const NS::Ref<FWCNetworkTrigger>& trigger) {
            if (auto d = delegate())
                d->willStartUpdatingGeographicLocationOfNetworkTrigger(this, trigger);
        },
        all);
    if (m_model->hoverButton() == FWCNetworkTriggerMapModel::HoverButton::UpdateLocation)
        showHoverButton(false, false);
}

void FWCNetworkTriggerMapViewController::attributionButtonClicked(const NS::ObjectRef&)
{
    NS::Workspace::sharedWorkspace()->openURL(QUrl(FWCMapService().attributionURL));
}

void FWCNetworkTriggerMapViewController::overlayViewDidClickButton(FWCMapImageOverlay* overlay, NS::Button* button)
{
    if (overlay != m_textOverlay.get())
        return;
    if (m_popover) {
        m_popover->close();
        return;
    }
    m_statusController = NS::make<FWCNetworkTriggerMapStatusViewController>();
    if (m_model->mapLoadingErrorOccurred()) {
        m_statusController->initWithMapLoadingError();
    } else {
        const NS::Ref<FWCNetworkTrigger> trigger = networkTrigger();
        m_statusController->initWithGeographicsLocationStatus(trigger ? trigger->geographicLocationStatus() : nullptr);
    }
    std::weak_ptr<NS::Object> weakSelf = self();
    auto closeThen = [weakSelf](void (FWCNetworkTriggerMapViewController::*action)()) {
        return [weakSelf, action] {
            auto me = std::dynamic_pointer_cast<FWCNetworkTriggerMapViewController>(weakSelf.lock());
            if (!me)
                return;
            if (me->m_popover)
                me->m_popover->close();
            QVBlockExtensions::performOnMainQueueAfterDelay(me.get(), 0, [weakSelf, action] {
                if (auto again = std::dynamic_pointer_cast<FWCNetworkTriggerMapViewController>(weakSelf.lock()))
                    (again.get()->*action)();
            });
        };
    };
    m_statusController->openSystemPreferencesActionHandler = closeThen(&FWCNetworkTriggerMapViewController::runOpenPreferencesAction);
    m_statusController->searchRulesActionHandler = closeThen(&FWCNetworkTriggerMapViewController::runSearchRulesAction);
    m_statusController->view();
    m_popover = NS::make<NS::Popover>();
    m_popover->setDelegate(std::dynamic_pointer_cast<NS::PopoverDelegate>(self()));
    m_popover->setBehavior(NS::PopoverBehavior::Transient);
    m_popover->setContentViewController(m_statusController);
    m_popover->setContentSize(m_statusController->preferredContentSize());
    m_popover->showRelativeToRect(button ? button->bounds() : NS::ZeroRect, button, NS::RectEdge::MaxY);
    if (!m_popover->isShown()) {
        // Nowhere to show it (the map is in no window): nothing stays open.
        m_popover.reset();
        m_statusController.reset();
    }
}

void FWCNetworkTriggerMapViewController::popoverDidClose(const NS::Notification& note)
{
    if (!m_popover || (note.object() && note.object() != m_popover))
        return;
    const NS::Ref<NS::Popover> closed = m_popover;
    m_statusController.reset();
    if (auto d = delegate())
        d->didClosePopover(this, closed.get());
    m_popover.reset();
}

void FWCNetworkTriggerMapViewController::runOpenPreferencesAction()
{
    const auto defaults = FWCUserDefaults::sharedInstance();
    const FWCMapStatusPreferencesActions actions = FWCMapStatusOpenPreferencesActions(
        int(defaults->integerForKey(FWLocationServicesAuthorizationStatus)),
        defaults->boolForKey(FWAutomaticProfileSwitchingSaveGeoLocation));
    if (actions.openSystemLocationSettings) {
        if (testActions && testActions->openSystemLocationSettings)
            testActions->openSystemLocationSettings();
        else
            FWCOpenDesktopLocationSettings(); // the popover said where they are set up when the desktop has no page
    }
    if (actions.showProfileSwitchingPreferences) {
        if (testActions && testActions->showPreferencesPane)
            testActions->showPreferencesPane(QStringLiteral("profileswitching"));
        else if (auto preferences = FWCPreferencesController::sharedInstance())
            preferences->showPaneWithIdentifier(QStringLiteral("profileswitching"));
    }
}

void FWCNetworkTriggerMapViewController::runSearchRulesAction()
{
    if (testActions && testActions->searchRulesOfThisApp) {
        testActions->searchRulesOfThisApp();
        return;
    }
    auto document = appDocument();
    FWCRulesWindowCommands* rules = document ? FWCRulesWindowOfDocument(*document) : nullptr;
    if (!rules)
        return;
    // The app's rules: those of its display name, else (a bundle without one) its name.
    QString name;
    if (auto bundle = NS::Bundle::mainBundle()) {
        name = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleDisplayName")).toString();
        if (name.isEmpty())
            name = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString();
    }
    rules->setFilterString(name);
    rules->setFilterStringScope(2);
    rules->setFilterScope(17);
    rules->showWindow();
}
