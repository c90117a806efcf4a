#pragma once
// The preferences window: five panes ("general", "monitor", "update", "security", "profileswitching") in a
// tab view without tabs, switched by a toolbar whose selected item follows the pane. The window takes the
// height of each pane's content (animated when the user switches), a lock at its foot asks for the
// administrator right that opens editing (shown on the panes it guards), and the controls are bound to the
// shared preferences ("userDefaultsController.<key>"), to the software-update settings ("softwareUpdate.
// <key>") and to the controller's own properties.
//
// The controller adds what bindings cannot do: the filter's on/off switch and its texts, the connection-limit
// slider of eight stops (it writes the limit once, when the user lets go of the slider), the default profile
// of automatic profile switching, and the sheets that warn when the monitor could no longer be opened or
// when saving locations makes the system connect out.

#include "appkit/TabView.h"
#include "appkit/Toolbar.h"
#include "appkit/WindowController.h"

#include <QVariant>
#include <functional>

class FWCSoftwareUpdate;
class FWCUserDefaults;

namespace NS {
class Button;
class Color;
class ImageView;
class PopUpButton;
class Slider;
class TextField;
class Timer;
}

// The panes in the toolbar's order, and the image of each pane's toolbar item.
QStringList FWCPreferencesPaneIdentifiers();
QString FWCPreferencesPaneImageName(const QString& pane);

inline const char FWCOpenPreferencesLockRight[] = "io.quorv.FerrowallConfiguration.openPreferencesLock";

class FWCProfileArrayController;

class FWCPreferencesController : public NS::WindowController, public NS::TabViewDelegate, public NS::ToolbarDelegate {
    NS_OBJECT(FWCPreferencesController, NS::WindowController)
public:
    // A profile of the default-profile pop-up: its name and the base identifier stored for it.
    struct ProfileChoice {
        QString name;
        QVariant identifier;
    };

    static NS::Ref<FWCPreferencesController> sharedInstance();
    // Drops the shared controller (tests).
    static void resetSharedInstanceForTesting();

    FWCPreferencesController();
    ~FWCPreferencesController() override;

    // Whether the app runs in English; otherwise the window is made 33 points wider for longer texts.
    // Read when the window loads (default: the main bundle's first preferred localization).
    void setPreferredLocalizationIsEnglish(bool english) { m_english = english, m_englishSet = true; }

    // --- properties for bindings -------------------------------------------------------------------------
    NS::Ref<FWCUserDefaults> userDefaultsController() const;
    NS::Ref<FWCSoftwareUpdate> softwareUpdate() const;
    bool networkFilterStatus() const;
    void setNetworkFilterStatus(bool on);
    void toggleNetworkFilterStatus(const NS::ObjectRef& sender);
    QString statusTitle() const;
    QString statusInfo() const;
    QString statusButtonTitle() const;
    NS::Ref<NS::Color> statusInfoColor() const;
    bool allowEditing() const;
    bool isAuthorized() const { return m_authorized; }
    void setAuthorized(bool on);
    bool showLockButton() const { return m_showLockButton; }
    bool canChangeStatusItemEnabledState() const;
    qint64 proposedMaxConnections() const { return m_proposedMaxConnections; }
    void setProposedMaxConnections(qint64 limit);
    double monitorMaxConnectionsSliderValue() const;
    void setMonitorMaxConnectionsSliderValue(double value);
    QString monitorMaxConnectionsStringValue() const;
    bool monitorMaxConnectionsAreUnlimited() const { return m_proposedMaxConnections == 0; }

    // --- showing -----------------------------------------------------------------------------------------
    void showWindow(const NS::ObjectRef& sender);
    // Shows the pane (empty: the current one while the window shows, else the first).
    void showPaneWithIdentifier(const QString& pane);
    void toolbarSelect(const NS::ObjectRef& toolbarItem);
    // The frame the window takes for a pane (its current frame for a pane it does not have).
    NS::Rect windowFrameForIdentifier(const QString& pane);
    QString selectedPane() const;

    // --- actions -----------------------------------------------------------------------------------------
    void automaticProfileSwitchingActionChanged(const NS::ObjectRef& sender);
    void runGeolocationRulesWarning(const NS::ObjectRef& sender);
    // The lock: asks for the right (open) or gives it up (close).
    void toggleLock(const NS::ObjectRef& sender);
    void checkForUpdate(const NS::ObjectRef& sender);

    // The profiles the default-profile pop-up offers, in order; the pop-up is filled again.
    void setProfileChoices(QList<ProfileChoice> profiles);

    // --- the window's parts (after loading) -------------------------------------------------------------
    NS::Ref<NS::TabView> tabView() const { return m_tabView; }
    NS::Ref<NS::Slider> maxConnectionsSlider() const { return m_slider; }
    NS::Ref<NS::TextField> maxConnectionsTextField() const { return m_limitLabel; }
    NS::Ref<NS::ImageView> maxConnectionsCautionImageView() const { return m_caution; }
    NS::Ref<NS::Button> lockButton() const { return m_lock; }
    NS::Ref<NS::PopUpButton> defaultProfilePopUpButton() const { return m_profilePopUp; }
    NS::Ref<NS::Button> statusItemCheckbox() const { return m_statusItemCheckbox; }
    // The document's profiles for the default-profile pop-up (made with the window; it follows the context of
    // the application delegate's document, and the pop-up follows its arranged profiles).
    NS::Ref<FWCProfileArrayController> profileArrayController() const { return m_profileArrayController; }

    // --- window, tab view, toolbar ------------------------------------------------------------------------
    void loadWindow() override;
    void windowDidLoad() override;
    void windowDidResize(const NS::Notification& notification) override;
    void willSelectTabViewItem(NS::TabView* tabView, NS::TabViewItem* item) override;
    void didSelectTabViewItem(NS::TabView* tabView, NS::TabViewItem* item) override;
    std::optional<NS::Ref<NS::ToolbarItem>> itemForItemIdentifier(NS::Toolbar* toolbar, const QString& identifier,
                                                                  bool willBeInserted) override;
    std::optional<QStringList> defaultItemIdentifiers(NS::Toolbar* toolbar) override;
    std::optional<QStringList> allowedItemIdentifiers(NS::Toolbar* toolbar) override;
    std::optional<QStringList> selectableItemIdentifiers(NS::Toolbar* toolbar) override;

    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change,
                                void* context) override;
    NS::ActionHandler actionHandler(const QString& action) override;

private:
    void performDelayedSaveBack();
    void updateShowLockButtonForPane(const QString& pane);
    void resetFirstResponder(bool force);
    void showWindowNow();
    void didSelectTabViewItem(NS::TabViewItem* item, bool animate);
    void updateAutomaticProfileSwitchingPopUp();
    void placeMaxConnectionsLabel();
    void runNetworkMonitorNotOpenableWarning();
    void runGeoLocationRulesWarningSheet();
    void initAuthorizationView();
    NS::Ref<NS::View> makePane(const QString& pane);

    NS::Ref<NS::TabView> m_tabView;
    NS::Ref<NS::Slider> m_slider;
    NS::Ref<NS::TextField> m_limitLabel;
    NS::Ref<NS::ImageView> m_caution;
    NS::Ref<NS::Button> m_lock;
    NS::Ref<NS::PopUpButton> m_profilePopUp;
    NS::Ref<NS::Button> m_statusItemCheckbox;
    NS::Ref<FWCProfileArrayController> m_profileArrayController;
    std::weak_ptr<NS::Timer> m_saveBackTimer;
    QList<ProfileChoice> m_profiles;
    qint64 m_proposedMaxConnections = 0;
    bool m_authorized = false;
    bool m_showLockButton = false;
    bool m_english = true;
    bool m_englishSet = false;
    bool m_observing = false;
};
