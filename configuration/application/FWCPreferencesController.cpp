#include "FWCPreferencesController.h"

#include "FWCPreferencesLogic.h"
#include "FWCProfileArrayController.h"
#include "FWCRightRequest.h"
#include "FWCSoftwareUpdate.h"
#include "FWCUserDefaults.h"

#include "FWAuthorizationRights.h"
#include "FWSharedNotificationNames.h"

#include "QVBlockExtensions.h"
#include "QVLocalizedString.h"

#include "appkit/Alert.h"
#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/Image.h"
#include "appkit/ImageView.h"
#include "appkit/KeyValueBinding.h"
#include "appkit/MenuItem.h"
#include "appkit/PopUpButton.h"
#include "appkit/Slider.h"
#include "appkit/TabViewItem.h"
#include "appkit/TextField.h"
#include "appkit/ToolbarItem.h"
#include "appkit/Window.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Timer.h"

NS_DEFINE_CLASS(FWCPreferencesController, 0)

namespace {

const QString kPreferencesControllerTable = QStringLiteral("Preferences");
const QString kDefaults = QStringLiteral("userDefaultsController.");
int kReachabilityContext = 0;
int kLimitContext = 0;
int kProfilesContext = 0;

QString preferencesControllerText(const QString& key) { return QVLocalizedStringFromTable(key, kPreferencesControllerTable); }

NS::Ref<FWCUserDefaults> defaults() { return FWCUserDefaults::sharedInstance(); }

const QStringList& paneIdentifiers()
{
    static const QStringList panes = {FWCPreferencesGeneralPane, FWCPreferencesMonitorPane, FWCPreferencesUpdatePane,
                                      FWCPreferencesSecurityPane, FWCPreferencesProfileSwitchingPane};
    return panes;
}

QString paneLabel(const QString& pane)
{
    if (pane == FWCPreferencesGeneralPane)
        return preferencesControllerText(QStringLiteral("General"));
    if (pane == FWCPreferencesMonitorPane)
        return preferencesControllerText(QStringLiteral("Monitor"));
    if (pane == FWCPreferencesUpdatePane)
        return preferencesControllerText(QStringLiteral("Update"));
    if (pane == FWCPreferencesSecurityPane)
        return preferencesControllerText(QStringLiteral("Security"));
    return preferencesControllerText(QStringLiteral("Profile Switching"));
}

} // namespace

QString FWCPreferencesPaneImageName(const QString& pane)
{
    if (pane == FWCPreferencesGeneralPane)
        return QStringLiteral("PreferencesGeneral");
    if (pane == FWCPreferencesMonitorPane)
        return QStringLiteral("PreferencesMonitor");
    if (pane == FWCPreferencesUpdatePane)
        return QStringLiteral("PreferencesUpdate");
    if (pane == FWCPreferencesSecurityPane)
        return QStringLiteral("PreferencesSecurity");
    return QStringLiteral("PreferencesProfileSwitching");
}

QStringList FWCPreferencesPaneIdentifiers() { return paneIdentifiers(); }

namespace {

NS::Ref<FWCPreferencesController>& shared()
{
    static NS::Ref<FWCPreferencesController> controller;
    return controller;
}

// Lays a pane's controls out in rows from its top; the rows stay at the top when the pane changes height.
class PaneLayout {
public:
    explicit PaneLayout(const NS::Ref<NS::View>& pane) : m_pane(pane), m_y(pane->bounds().size.height - 20) {}
    template <class V> NS::Ref<V> add(const NS::Ref<V>& view, double x, double width, double height, double gap = 8)
    {
        m_y -= height;
        view->setFrame(NS::Rect{{x, m_y}, {width, height}});
        view->setAutoresizingMask(NS::ViewMinYMargin);
        m_pane->addSubview(view);
        m_y -= gap;
        return view;
    }
    // Places the view on the row just added (same y), without moving down.
    template <class V> NS::Ref<V> beside(const NS::Ref<V>& view, const NS::Rect& frame)
    {
        view->setFrame(frame);
        view->setAutoresizingMask(NS::ViewMinYMargin);
        m_pane->addSubview(view);
        return view;
    }
    double y() const { return m_y; }

private:
    NS::Ref<NS::View> m_pane;
    double m_y;
};

} // namespace

NS_PROPERTIES(FWCPreferencesController,
    NS::toOne("userDefaultsController", &FWCPreferencesController::userDefaultsController),
    NS::toOne("softwareUpdate", &FWCPreferencesController::softwareUpdate),
    NS::attribute("networkFilterStatus", &FWCPreferencesController::networkFilterStatus,
                  &FWCPreferencesController::setNetworkFilterStatus)
        .affectedBy({kDefaults + FWNetworkFilterStatus}),
    NS::attribute("statusTitle", &FWCPreferencesController::statusTitle).affectedBy({kDefaults + FWNetworkFilterStatus}),
    NS::attribute("statusInfo", &FWCPreferencesController::statusInfo).affectedBy({kDefaults + FWNetworkFilterStatus}),
    NS::attribute("statusButtonTitle", &FWCPreferencesController::statusButtonTitle)
        .affectedBy({kDefaults + FWNetworkFilterStatus}),
    NS::toOne("statusInfoColor", &FWCPreferencesController::statusInfoColor)
        .affectedBy({QStringLiteral("authorized"), kDefaults + FWAllowPreferencesEditing, kDefaults + FWNetworkFilterStatus}),
    NS::attribute("authorized", &FWCPreferencesController::isAuthorized, &FWCPreferencesController::setAuthorized),
    NS::attribute("allowEditing", &FWCPreferencesController::allowEditing)
        .affectedBy({QStringLiteral("authorized"), kDefaults + FWAllowPreferencesEditing}),
    NS::attribute("showLockButton", &FWCPreferencesController::showLockButton),
    NS::attribute("canChangeStatusItemEnabledState", &FWCPreferencesController::canChangeStatusItemEnabledState)
        .affectedBy({kDefaults + FWSilentModeEnabled, kDefaults + FWSilentModeAction}),
    NS::attribute("proposedMaxConnections", &FWCPreferencesController::proposedMaxConnections,
                  &FWCPreferencesController::setProposedMaxConnections),
    NS::attribute("monitorMaxConnectionsSliderValue", &FWCPreferencesController::monitorMaxConnectionsSliderValue,
                  &FWCPreferencesController::setMonitorMaxConnectionsSliderValue)
        .affectedBy({QStringLiteral("proposedMaxConnections")}),
    NS::attribute("monitorMaxConnectionsStringValue", &FWCPreferencesController::monitorMaxConnectionsStringValue)
        .affectedBy({QStringLiteral("proposedMaxConnections")}),
    NS::attribute("monitorMaxConnectionsAreUnlimited", &FWCPreferencesController::monitorMaxConnectionsAreUnlimited)
        .affectedBy({QStringLiteral("proposedMaxConnections")}))

// --- life -------------------------------------------------------------------------------------------------------

NS::Ref<FWCPreferencesController> FWCPreferencesController::sharedInstance()
{
    if (!shared())
        shared() = NS::make<FWCPreferencesController>();
    return shared();
}

void FWCPreferencesController::resetSharedInstanceForTesting()
{
    if (shared()) {
        if (shared()->isWindowLoaded())
            shared()->window()->orderOut(nullptr);
    }
    shared().reset();
}

FWCPreferencesController::FWCPreferencesController() : NS::WindowController(QStringLiteral("Preferences"))
{
    auto d = defaults();
    for (const QString& key : {FWMonitorEnabled, FWMonitorHotKeyEnabled, FWShowStatusItem})
        d->addObserver(this, key, 0, &kReachabilityContext);
    d->addObserver(this, FWMonitorMaxConnectionsInModel, 0, &kLimitContext);
    m_observing = true;
}

FWCPreferencesController::~FWCPreferencesController()
{
    if (m_saveBackTimer.lock())
        m_saveBackTimer.lock()->invalidate();
    if (m_observing) {
        auto d = defaults();
        for (const QString& key : {FWMonitorEnabled, FWMonitorHotKeyEnabled, FWShowStatusItem})
            d->removeObserver(this, key, &kReachabilityContext);
        d->removeObserver(this, FWMonitorMaxConnectionsInModel, &kLimitContext);
    }
    if (m_profileArrayController)
        m_profileArrayController->removeObserver(this, QStringLiteral("arrangedObjects"), &kProfilesContext);
}

// --- properties -------------------------------------------------------------------------------------------------

NS::Ref<FWCUserDefaults> FWCPreferencesController::userDefaultsController() const { return defaults(); }
NS::Ref<FWCSoftwareUpdate> FWCPreferencesController::softwareUpdate() const { return FWCSoftwareUpdate::sharedInstance(); }

bool FWCPreferencesController::networkFilterStatus() const { return defaults()->boolForKey(FWNetworkFilterStatus); }

void FWCPreferencesController::setNetworkFilterStatus(bool on) { defaults()->setBool(on, FWNetworkFilterStatus); }

void FWCPreferencesController::toggleNetworkFilterStatus(const NS::ObjectRef&) { setNetworkFilterStatus(!networkFilterStatus()); }

QString FWCPreferencesController::statusTitle() const
{
    return preferencesControllerText(networkFilterStatus() ? QStringLiteral("Network Filter On") : QStringLiteral("Network Filter Off"));
}

QString FWCPreferencesController::statusInfo() const
{
    return preferencesControllerText(networkFilterStatus() ? QStringLiteral("statusInfoOn") : QStringLiteral("statusInfoOff"));
}

QString FWCPreferencesController::statusButtonTitle() const
{
    return preferencesControllerText(networkFilterStatus() ? QStringLiteral("Stop") : QStringLiteral("Start"));
}

NS::Ref<NS::Color> FWCPreferencesController::statusInfoColor() const
{
    return allowEditing() ? NS::Color::controlTextColor() : NS::Color::disabledControlTextColor();
}

bool FWCPreferencesController::allowEditing() const
{
    return m_authorized || defaults()->boolForKey(FWAllowPreferencesEditing);
}

void FWCPreferencesController::setAuthorized(bool on) { setAndNotify(QStringLiteral("authorized"), m_authorized, on); }

bool FWCPreferencesController::canChangeStatusItemEnabledState() const
{
    return FWCCanChangeStatusItemEnabledState(defaults()->boolForKey(FWSilentModeEnabled),
                                              defaults()->integerForKey(FWSilentModeAction));
}

void FWCPreferencesController::setProposedMaxConnections(qint64 limit)
{
    setAndNotify(QStringLiteral("proposedMaxConnections"), m_proposedMaxConnections, limit);
    placeMaxConnectionsLabel();
}

void FWCPreferencesController::placeMaxConnectionsLabel()
{
    if (!m_limitLabel || !m_slider || !m_caution)
        return;
    NS::Rect frame = m_limitLabel->frame();
    frame.origin.x = m_proposedMaxConnections != 0 ? NS::NSMaxX(m_slider->frame()) + 3 : NS::NSMaxX(m_caution->frame()) - 3;
    m_limitLabel->setFrameOrigin(frame.origin);
}

double FWCPreferencesController::monitorMaxConnectionsSliderValue() const
{
    return double(FWCSliderPositionForMaxConnections(m_proposedMaxConnections));
}

void FWCPreferencesController::setMonitorMaxConnectionsSliderValue(double value)
{
    setProposedMaxConnections(FWCMaxConnectionsForSliderValue(value));
    // The slider tracks the mouse in the event-tracking mode, where a default-mode timer does not fire: the
    // limit is written once, when the user lets go.
    if (auto pending = m_saveBackTimer.lock())
        pending->invalidate();
    const std::weak_ptr<FWCPreferencesController> weak = std::static_pointer_cast<FWCPreferencesController>(self());
    m_saveBackTimer = NS::Timer::scheduledTimer(0, false, [weak](NS::Timer&) {
        if (auto me = weak.lock())
            me->performDelayedSaveBack();
    });
}

void FWCPreferencesController::performDelayedSaveBack()
{
    m_saveBackTimer.reset();
    defaults()->setInteger(m_proposedMaxConnections, FWMonitorMaxConnectionsInModel);
}

QString FWCPreferencesController::monitorMaxConnectionsStringValue() const
{
    return FWCMaxConnectionsText(m_proposedMaxConnections);
}

// --- showing ----------------------------------------------------------------------------------------------------

QString FWCPreferencesController::selectedPane() const
{
    const auto item = m_tabView ? m_tabView->selectedTabViewItem() : nullptr;
    return item ? item->identifier().toString() : QString();
}

void FWCPreferencesController::showWindow(const NS::ObjectRef&)
{
    auto w = window();
    if (!w->isVisible())
        m_tabView->selectTabViewItemAtIndex(0);
    showWindowNow();
}

void FWCPreferencesController::showPaneWithIdentifier(const QString& pane)
{
    auto w = window();
    if (!pane.isEmpty()) {
        // A pane the window does not have leaves the selection as it is.
        if (m_tabView->indexOfTabViewItemWithIdentifier(pane) >= 0)
            m_tabView->selectTabViewItemWithIdentifier(pane);
    } else if (!w->isVisible()) {
        m_tabView->selectTabViewItemAtIndex(0);
    }
    showWindowNow();
}

void FWCPreferencesController::showWindowNow()
{
    auto w = window();
    if (w->isVisible()) {
        NS::WindowController::showWindow(nullptr);
        return;
    }
    w->center();
    w->setInitialFirstResponder(w->contentView().get());
    w->makeFirstResponder(static_cast<NS::Responder*>(nullptr));
    NS::WindowController::showWindow(nullptr);
    resetFirstResponder(true);
}

void FWCPreferencesController::resetFirstResponder(bool force)
{
    auto w = window();
    w->setInitialFirstResponder(m_tabView.get());
    if (force || w->firstResponder().get() != static_cast<NS::Responder*>(m_tabView.get()))
        w->makeFirstResponder(static_cast<NS::Responder*>(nullptr));
}

void FWCPreferencesController::toolbarSelect(const NS::ObjectRef& sender)
{
    if (auto item = std::dynamic_pointer_cast<NS::ToolbarItem>(sender))
        m_tabView->selectTabViewItemWithIdentifier(item->itemIdentifier());
}

NS::Rect FWCPreferencesController::windowFrameForIdentifier(const QString& pane)
{
    auto w = window();
    const long index = m_tabView->indexOfTabViewItemWithIdentifier(pane);
    if (index < 0)
        return w->frame();
    const auto item = m_tabView->tabViewItemAtIndex(index);
    NS::Rect content = w->contentRectForFrameRect(w->frame());
    const double fixedPart = content.size.height - m_tabView->frame().size.height;
    const double paneHeight = item->view() ? FWCPreferencesPaneContentHeight(*item->view()) : 0;
    const double height = FWCPreferencesContentHeight(paneHeight, fixedPart, m_showLockButton);
    // The top edge stays where it is.
    content.origin.y -= height - content.size.height;
    content.size.height = height;
    return w->frameRectForContentRect(content);
}

// --- panes ------------------------------------------------------------------------------------------------------

void FWCPreferencesController::updateShowLockButtonForPane(const QString& pane)
{
    const bool show = FWCPreferencesShowsLockButton(pane, defaults()->boolForKey(FWAllowPreferencesEditing));
    setAndNotify(QStringLiteral("showLockButton"), m_showLockButton, show);
    if (m_lock)
        m_lock->setHidden(!show);
}

void FWCPreferencesController::willSelectTabViewItem(NS::TabView*, NS::TabViewItem* item)
{
    resetFirstResponder(false);
    updateShowLockButtonForPane(item ? item->identifier().toString() : QString());
}

void FWCPreferencesController::didSelectTabViewItem(NS::TabView*, NS::TabViewItem* item) { didSelectTabViewItem(item, true); }

void FWCPreferencesController::didSelectTabViewItem(NS::TabViewItem* item, bool animate)
{
    if (!item)
        return;
    auto w = window();
    const QString pane = item->identifier().toString();
    if (auto toolbar = w->toolbar())
        toolbar->setSelectedItemIdentifier(pane);
    w->setFrame(windowFrameForIdentifier(pane), animate, animate);
    w->setTitle(item->label());
}

void FWCPreferencesController::windowDidResize(const NS::Notification&)
{
    // Hidden and shown again, so that the lock draws at its new place.
    if (m_lock && !m_lock->isHidden()) {
        m_lock->setHidden(true);
        m_lock->setHidden(false);
    }
}

// --- toolbar ----------------------------------------------------------------------------------------------------

std::optional<NS::Ref<NS::ToolbarItem>> FWCPreferencesController::itemForItemIdentifier(NS::Toolbar*, const QString& identifier, bool)
{
    if (!paneIdentifiers().contains(identifier))
        return NS::Ref<NS::ToolbarItem>();
    auto item = NS::make<NS::ToolbarItem>(identifier);
    item->setLabel(paneLabel(identifier));
    item->setImage(NS::Image::imageNamed(FWCPreferencesPaneImageName(identifier)));
    item->setTarget(self());
    item->setAction(QStringLiteral("toolbarSelect:"));
    return item;
}

std::optional<QStringList> FWCPreferencesController::defaultItemIdentifiers(NS::Toolbar*) { return paneIdentifiers(); }
std::optional<QStringList> FWCPreferencesController::allowedItemIdentifiers(NS::Toolbar*) { return paneIdentifiers(); }
std::optional<QStringList> FWCPreferencesController::selectableItemIdentifiers(NS::Toolbar*) { return paneIdentifiers(); }

// --- window -----------------------------------------------------------------------------------------------------

NS::Ref<NS::View> FWCPreferencesController::makePane(const QString& pane)
{
    const double width = 520;
    auto view = NS::make<NS::View>(NS::Rect{{0, 0}, {width, 400}});
    PaneLayout rows(view);
    const auto me = self();
    const auto bindTo = [&](const NS::ObjectRef& control, const QString& binding, const QString& keyPath,
                            const QVariantMap& options = {}) { NS::bind(control, binding, me, keyPath, options); };
    if (pane == FWCPreferencesGeneralPane) {
        auto title = rows.add(NS::TextField::labelWithString(QString()), 20, 360, 20);
        bindTo(title, NS::ValueBinding, QStringLiteral("statusTitle"));
        auto start = rows.beside(NS::Button::buttonWithTitle(statusButtonTitle(), me, QStringLiteral("toggleNetworkFilterStatus:")),
                                 NS::Rect{{400, rows.y() + 4}, {100, 28}});
        bindTo(start, NS::DisplayPatternValueBinding + QLatin1Char('1'), QStringLiteral("statusButtonTitle"),
               {{NS::DisplayPatternBindingOption, QStringLiteral("%{value1}@")}});
        bindTo(start, NS::EnabledBinding, QStringLiteral("allowEditing"));
        auto info = rows.add(NS::TextField::wrappingLabelWithString(QString()), 20, 360, 34, 16);
        bindTo(info, NS::ValueBinding, QStringLiteral("statusInfo"));
        m_statusItemCheckbox = rows.add(NS::Button::checkboxWithTitle(preferencesControllerText(QStringLiteral("Show Ferrowall in the menu bar")), nullptr, QString()),
                                        20, 480, 18);
        bindTo(m_statusItemCheckbox, NS::ValueBinding, kDefaults + FWShowStatusItem);
        bindTo(m_statusItemCheckbox, NS::EnabledBinding, QStringLiteral("canChangeStatusItemEnabledState"));
    } else if (pane == FWCPreferencesMonitorPane) {
        auto enabled = rows.add(NS::Button::checkboxWithTitle(preferencesControllerText(QStringLiteral("Enable Network Monitor")), nullptr, QString()), 20, 480, 18);
        bindTo(enabled, NS::ValueBinding, kDefaults + FWMonitorEnabled);
        auto hotKey = rows.add(NS::Button::checkboxWithTitle(preferencesControllerText(QStringLiteral("Open Network Monitor with a keyboard shortcut")), nullptr, QString()),
                               20, 480, 18, 16);
        bindTo(hotKey, NS::ValueBinding, kDefaults + FWMonitorHotKeyEnabled);
        const QString limitLabel = preferencesControllerText(QStringLiteral("Connections kept in the monitor:"));
        rows.add(NS::TextField::labelWithString(limitLabel), 20, 480, 17, 6);
        m_slider = rows.add(NS::make<NS::Slider>(), 20, 300, 24);
        m_slider->setToolTip(limitLabel); // its label stands above it: assistive software names it by this
        m_slider->setMinValue(0);
        m_slider->setMaxValue(7);
        m_slider->setNumberOfTickMarks(8);
        m_slider->setAllowsTickMarkValuesOnly(true);
        m_slider->setContinuous(true);
        bindTo(m_slider, NS::ValueBinding, QStringLiteral("monitorMaxConnectionsSliderValue"));
        const NS::Rect sliderFrame = m_slider->frame();
        m_caution = rows.beside(NS::make<NS::ImageView>(), NS::Rect{{NS::NSMaxX(sliderFrame) + 3, sliderFrame.origin.y + 2}, {20, 20}});
        m_caution->setImage(NS::Image::imageNamed(QStringLiteral("NSCaution")));
        bindTo(m_caution, NS::HiddenBinding, QStringLiteral("monitorMaxConnectionsAreUnlimited"),
               {{NS::ValueTransformerNameBindingOption, QStringLiteral("NSNegateBoolean")}});
        m_limitLabel = rows.beside(NS::TextField::labelWithString(QString()),
                                   NS::Rect{{NS::NSMaxX(sliderFrame) + 3, sliderFrame.origin.y + 4}, {170, 17}});
        bindTo(m_limitLabel, NS::ValueBinding, QStringLiteral("monitorMaxConnectionsStringValue"));
    } else if (pane == FWCPreferencesUpdatePane) {
        auto update = FWCSoftwareUpdate::sharedInstance();
        auto automatic = rows.add(NS::Button::checkboxWithTitle(preferencesControllerText(QStringLiteral("Check for updates automatically")), nullptr, QString()),
                                  20, 480, 18);
        bindTo(automatic, NS::ValueBinding, QStringLiteral("softwareUpdate.checkAutomatically"));
        auto preRelease = rows.add(NS::Button::checkboxWithTitle(preferencesControllerText(QStringLiteral("Include pre-release versions")), nullptr, QString()),
                                   20, 480, 18, 16);
        bindTo(preRelease, NS::ValueBinding, QStringLiteral("softwareUpdate.showPreReleaseVersions"));
        auto check = rows.add(NS::Button::buttonWithTitle(preferencesControllerText(QStringLiteral("Check Now")), me, QStringLiteral("checkForUpdate:")),
                              20, 130, 28);
        bindTo(check, NS::EnabledBinding, QStringLiteral("softwareUpdate.isCheckingForUpdate"),
               {{NS::ValueTransformerNameBindingOption, QStringLiteral("NSNegateBoolean")}});
        (void)update;
    } else if (pane == FWCPreferencesSecurityPane) {
        auto allow = rows.add(NS::Button::checkboxWithTitle(preferencesControllerText(QStringLiteral("Allow changes to the preferences without the lock")), nullptr, QString()),
                              20, 480, 18);
        bindTo(allow, NS::ValueBinding, kDefaults + FWAllowPreferencesEditing);
        bindTo(allow, NS::EnabledBinding, QStringLiteral("authorized"));
        // Administrator mode lists hidden rules and other users' rules, and shows the rules window's panel
        // that narrows them; it lasts until the app quits.
        auto administrator = rows.add(NS::Button::checkboxWithTitle(preferencesControllerText(QStringLiteral("Administrator mode")), nullptr, QString()),
                                      20, 480, 18);
        bindTo(administrator, NS::ValueBinding, kDefaults + FWCAdministratorModeKey);
        bindTo(administrator, NS::EnabledBinding, QStringLiteral("authorized"));
        // Assistive access is the user's own choice, guarded like the other preferences of the user. While it
        // is off, screen readers see nothing of the programs and keys sent by other programs are dropped;
        // every program follows a change at once.
        auto assistive = rows.add(NS::Button::checkboxWithTitle(preferencesControllerText(QStringLiteral("Allow assistive software to read and control Ferrowall")), nullptr, QString()),
                                  20, 480, 18);
        assistive->setToolTip(preferencesControllerText(QStringLiteral("assistiveAccessToolTip")));
        bindTo(assistive, NS::ValueBinding, kDefaults + FWAllowGUIScripting);
        bindTo(assistive, NS::EnabledBinding, QStringLiteral("allowEditing"));
    } else {
        auto automatic = rows.add(NS::Button::checkboxWithTitle(preferencesControllerText(QStringLiteral("Switch profiles automatically")), nullptr, QString()),
                                  20, 480, 18);
        bindTo(automatic, NS::ValueBinding, kDefaults + FWAutomaticProfileSwitchingEnabled);
        bindTo(automatic, NS::EnabledBinding, QStringLiteral("allowEditing"));
        auto locations = rows.add(NS::Button::checkboxWithTitle(preferencesControllerText(QStringLiteral("Save the locations of networks")), me,
                                                                QStringLiteral("runGeolocationRulesWarning:")),
                                  20, 480, 18, 16);
        bindTo(locations, NS::ValueBinding, kDefaults + FWAutomaticProfileSwitchingSaveGeoLocation);
        bindTo(locations, NS::EnabledBinding, QStringLiteral("allowEditing"));
        const QString profileLabel = preferencesControllerText(QStringLiteral("Profile for other networks:"));
        rows.add(NS::TextField::labelWithString(profileLabel), 20, 480, 17, 6);
        m_profilePopUp = rows.add(NS::make<NS::PopUpButton>(), 20, 240, 26);
        m_profilePopUp->setToolTip(profileLabel); // named by its label above it, as the slider
        m_profilePopUp->setTarget(me);
        m_profilePopUp->setAction(QStringLiteral("automaticProfileSwitchingActionChanged:"));
        bindTo(m_profilePopUp, NS::EnabledBinding, QStringLiteral("allowEditing"));
    }
    return view;
}

void FWCPreferencesController::loadWindow()
{
    const double width = 520, height = 300;
    auto w = NS::make<NS::Window>(NS::Rect{{0, 0}, {width, height}}, NS::WindowStyleMaskTitled | NS::WindowStyleMaskClosable);
    w->setReleasedWhenClosed(false);
    auto toolbar = NS::make<NS::Toolbar>(QStringLiteral("PreferencesToolbar"));
    toolbar->setDelegate(std::dynamic_pointer_cast<NS::ToolbarDelegate>(self()));
    toolbar->setAllowsUserCustomization(false);
    w->setToolbar(toolbar);

    m_tabView = NS::make<NS::TabView>(NS::Rect{{0, 0}, {width, height}});
    m_tabView->setTabViewType(NS::TabViewType::NoTabsNoBorder);
    m_tabView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    for (const QString& pane : paneIdentifiers()) {
        auto item = NS::make<NS::TabViewItem>(QVariant(pane));
        item->setLabel(paneLabel(pane));
        item->setView(makePane(pane));
        m_tabView->addTabViewItem(item);
    }
    w->contentView()->addSubview(m_tabView);

    // The lock sits at the window's foot, over the strip the window grows by while it shows.
    m_lock = NS::Button::buttonWithTitle(preferencesControllerText(QStringLiteral("Click the lock to make changes.")), self(),
                                         QStringLiteral("toggleLock:"));
    m_lock->setFrame(NS::Rect{{20, 10}, {300, 24}});
    m_lock->setHidden(true);
    w->contentView()->addSubview(m_lock);
    setWindow(w);
    w->setDelegate(std::dynamic_pointer_cast<NS::WindowDelegate>(self()));
}

void FWCPreferencesController::windowDidLoad()
{
    auto w = window();
    if (!m_englishSet)
        m_english = QVPreferredLocalizationIsEnglish();
    if (!m_english) {
        NS::Rect frame = w->frame();
        frame.size.width += 33;
        w->setFrame(frame, false);
    }
    initAuthorizationView();
    setProposedMaxConnections(defaults()->integerForKey(FWMonitorMaxConnectionsInModel));
    // The default-profile pop-up lists the document's profiles by name and follows their changes.
    m_profileArrayController = NS::make<FWCProfileArrayController>();
    m_profileArrayController->addObserver(this, QStringLiteral("arrangedObjects"), 0, &kProfilesContext);
    m_profileArrayController->awakeFromNib();
    updateAutomaticProfileSwitchingPopUp();
    m_tabView->setDelegate(self());
    if (auto item = m_tabView->selectedTabViewItem()) {
        willSelectTabViewItem(m_tabView.get(), item.get());
        didSelectTabViewItem(item.get(), false);
    }
}

void FWCPreferencesController::initAuthorizationView()
{
    FWInstallAuthorizationRight(FWCOpenPreferencesLockRight);
    m_lock->setTitle(preferencesControllerText(m_authorized ? QStringLiteral("Click the lock to prevent further changes.")
                                       : QStringLiteral("Click the lock to make changes.")));
}

void FWCPreferencesController::toggleLock(const NS::ObjectRef&)
{
    if (m_authorized) {
        setAuthorized(false);
    } else if (FWCAcquireRight(QString::fromLatin1(FWCOpenPreferencesLockRight), QString(), window())) {
        setAuthorized(true);
    }
    initAuthorizationView();
}

// --- actions ----------------------------------------------------------------------------------------------------

void FWCPreferencesController::setProfileChoices(QList<ProfileChoice> profiles)
{
    m_profiles = std::move(profiles);
    updateAutomaticProfileSwitchingPopUp();
}

void FWCPreferencesController::updateAutomaticProfileSwitchingPopUp()
{
    if (!m_profilePopUp)
        return;
    m_profilePopUp->removeAllItems();
    // First the choice of none: a network that no trigger knows then leaves the active profile as it is.
    m_profilePopUp->addItemWithTitle(preferencesControllerText(QStringLiteral("None (keep the active profile)")));
    for (const ProfileChoice& profile : m_profiles) {
        m_profilePopUp->addItemWithTitle(profile.name);
        m_profilePopUp->lastItem()->setRepresentedObject(profile.identifier);
    }
    // No stored profile, or one that no longer exists, shows the first item (none); the stored value stays until
    // the user picks.
    const QVariant stored = defaults()->objectForKey(FWAutomaticProfileSwitchingDefaultProfile);
    const long index = stored.isValid() ? m_profilePopUp->indexOfItemWithRepresentedObject(stored) : -1;
    m_profilePopUp->selectItemAtIndex(index > 0 ? index : 0);
}

void FWCPreferencesController::automaticProfileSwitchingActionChanged(const NS::ObjectRef& sender)
{
    auto popUp = std::dynamic_pointer_cast<NS::PopUpButton>(sender);
    const auto item = popUp ? popUp->selectedItem() : nullptr;
    defaults()->setObject(item ? item->representedObject() : QVariant(), FWAutomaticProfileSwitchingDefaultProfile);
}

void FWCPreferencesController::runGeolocationRulesWarning(const NS::ObjectRef& sender)
{
    auto button = std::dynamic_pointer_cast<NS::Button>(sender);
    if (button && button->state() == NS::ControlStateValueOn &&
        defaults()->boolForKey(FWAutomaticProfileSwitchingSaveGeoLocation))
        runGeoLocationRulesWarningSheet();
}

void FWCPreferencesController::runGeoLocationRulesWarningSheet()
{
    auto alert = NS::make<NS::Alert>();
    alert->setAlertStyle(NS::AlertStyle::Informational);
    alert->setMessageText(preferencesControllerText(QStringLiteral("Additional rules may be necessary")));
    alert->setInformativeText(preferencesControllerText(QStringLiteral("geoLocationRulesWarningInformativeText")));
    alert->beginSheetModalForWindow(window(), {});
}

void FWCPreferencesController::runNetworkMonitorNotOpenableWarning()
{
    auto alert = NS::make<NS::Alert>();
    alert->setAlertStyle(NS::AlertStyle::Warning);
    alert->setMessageText(preferencesControllerText(QStringLiteral("Network Monitor can not be opened with the current settings")));
    alert->setInformativeText(preferencesControllerText(QStringLiteral(
        "Ferrowall Network Monitor can only be opened using the menu bar item or a keyboard shortcut.")));
    alert->addButtonWithTitle(preferencesControllerText(QStringLiteral("Turn on menu bar item")));
    alert->addButtonWithTitle(preferencesControllerText(QStringLiteral("Ignore")));
    alert->addButtonWithTitle(preferencesControllerText(QStringLiteral("Turn on shortcut")))->setKeyEquivalent(QStringLiteral("\x1b"));
    const std::weak_ptr<FWCPreferencesController> weak = std::static_pointer_cast<FWCPreferencesController>(self());
    alert->beginSheetModalForWindow(window(), [weak](NS::ModalResponse response) {
        auto me = weak.lock();
        if (!me)
            return;
        if (response == NS::ModalResponseCode::AlertFirstButton) {
            me->showPaneWithIdentifier(FWCPreferencesGeneralPane);
            QVBlockExtensions::performOnMainQueueAfterDelay(me.get(), 0.75, [] { defaults()->setBool(true, FWShowStatusItem); });
        } else if (response == NS::ModalResponseCode::AlertThirdButton) {
            me->showPaneWithIdentifier(FWCPreferencesMonitorPane);
            QVBlockExtensions::performOnMainQueueAfterDelay(me.get(), 0.75,
                                                            [] { defaults()->setBool(true, FWMonitorHotKeyEnabled); });
        }
    });
}

void FWCPreferencesController::checkForUpdate(const NS::ObjectRef&)
{
    FWCSoftwareUpdate::sharedInstance()->checkForUpdate(window().get());
}

void FWCPreferencesController::observeValueForKeyPath(const QString&, NS::Object*, const QVariantMap&, void* context)
{
    if (context == &kProfilesContext) {
        // Each profile stands in the pop-up under its name, with the identifier the setting stores.
        QList<ProfileChoice> choices;
        for (const QVariant& value : m_profileArrayController->arrangedObjects())
            if (const auto profile = NS::unwrap<FWCProfile>(value))
                choices.append({profile->name(), profile->modelObjectIdentifier()});
        setProfileChoices(std::move(choices));
        return;
    }
    if (context == &kLimitContext) {
        setProposedMaxConnections(defaults()->integerForKey(FWMonitorMaxConnectionsInModel));
        return;
    }
    if (context == &kReachabilityContext) {
        auto d = defaults();
        if (FWCMonitorCannotBeOpened(d->boolForKey(FWMonitorEnabled), d->boolForKey(FWShowStatusItem),
                                     d->boolForKey(FWMonitorHotKeyEnabled)))
            runNetworkMonitorNotOpenableWarning();
    }
}

NS::ActionHandler FWCPreferencesController::actionHandler(const QString& action)
{
    if (action == u"showWindow:")
        return NS::bindAction(this, &FWCPreferencesController::showWindow);
    if (action == u"toolbarSelect:")
        return NS::bindAction(this, &FWCPreferencesController::toolbarSelect);
    if (action == u"toggleNetworkFilterStatus:")
        return NS::bindAction(this, &FWCPreferencesController::toggleNetworkFilterStatus);
    if (action == u"automaticProfileSwitchingActionChanged:")
        return NS::bindAction(this, &FWCPreferencesController::automaticProfileSwitchingActionChanged);
    if (action == u"runGeolocationRulesWarning:")
        return NS::bindAction(this, &FWCPreferencesController::runGeolocationRulesWarning);
    if (action == u"toggleLock:")
        return NS::bindAction(this, &FWCPreferencesController::toggleLock);
    if (action == u"checkForUpdate:")
        return NS::bindAction(this, &FWCPreferencesController::checkForUpdate);
    return NS::WindowController::actionHandler(action);
}
