#pragma once
// The rule inspector: the sheet in which one or several rules are made or edited at once (process,
// direction, destination type and destination, port range, protocol, and whether a temporary rule stays
// temporary). The rules window owns one and starts it for new rules (inserted into the document's context
// when the person confirms) or for existing ones (copies are edited and merged back); see runForRules.
//
// The edited rules are the content of the array controller, all of them selected. The destination, port and
// protocol fields are bound to mirrors here with immediate validation: validation parses the text (the
// rule's own parsers), replaces it by the normalised text and remembers both; the setter writes the parsed
// value into every edited rule only when it receives exactly that normalised text. The mirrors follow the
// rules (a common text, or the no-selection / multiple-values marker) and announce their changes themselves.
//
// A field whose text does not parse stays in editing with the parser's error shown, and the sheet's OK does
// nothing while it does. Incoming rules for host or domain names switch to IP addresses. A commit for the
// SSH server asks first ("Edit" keeps the sheet open). The sheet keeps its width when resized.
//
// The process menu's submenu of simulator applications is filled when it opens: a "Loading…" item at once,
// the list gathered on a worker queue 0.2 s later and put into the menu on the main queue, unless the menu
// has closed (or closed and opened again) by then. Texts are keys of the table "Inspector".

#include "FWCIOSAppInfo.h"
#include "FWCInspectorTextField.h"
#include "FWCProcessIconView.h"
#include "FWCRule.h"

#include "QVModelObjectInspector.h"

#include "appkit/Menu.h"
#include "appkit/Window.h"
#include "appkit/KeyValueBinding.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <mutex>

class FWCInspectorSegmentedControl;

namespace NS {
class Button;
class Image;
class PopUpButton;
class ProgressIndicator;
class TextField;
class TabView;
class View;
} // namespace NS

class FWCRuleInspector : public QVModelObjectInspector,
                         public NS::MenuDelegate,
                         public NS::WindowDelegate,
                         public NS::KeyValueValidating {
    NS_OBJECT(FWCRuleInspector, QVModelObjectInspector)
public:
    // Where the simulator applications come from: simulator process name -> list of application paths
    // (default: FWSimulatorAppPathsByName); whether the simulator tools are installed (default: no, there
    // are none on this platform, so the submenu's item is hidden).
    struct Environment {
        std::function<QVariantMap()> simulatorAppPathsByName;
        std::function<bool()> simulatorToolsInstalled;
    };
    static void setEnvironment(Environment environment); // empty members: the defaults

    FWCRuleInspector();
    ~FWCRuleInspector() override;
    // A new inspector with its sheet loaded.
    static NS::Ref<FWCRuleInspector> ruleInspector();

    // The rules window's entry point: runs the sheet on `window` for the rules; new rules (insert = true) go
    // into the context on commit, existing ones are edited as copies and merged back. False (nothing done)
    // while a session runs: the window beeps.
    bool runForRules(const NS::Ref<NS::Window>& window, const QList<NS::Ref<FWCRule>>& rules,
                     const NS::Ref<QVModelObjectContext>& insertInto);
    QList<NS::Ref<FWCRule>> editedRules() const;

    // --- properties (observable) ----------------------------------------------------------------------
    QString temporaryCheckboxTitle() const { return m_temporaryTitle; }
    void setTemporaryCheckboxTitle(const QString& title);
    bool temporaryCheckboxHidden() const { return m_temporaryHidden; }
    void setTemporaryCheckboxHidden(bool on);
    bool temporary() const { return m_temporary; }
    void setTemporary(bool on);
    bool hideActionEnabled() const { return m_hideActionEnabled; }
    void setHideActionEnabled(bool on);
    bool editable() const { return m_editable; }
    void setEditable(bool on);
    bool isResolvingDestination() const { return m_resolving; }
    void setResolvingDestination(bool on);
    // The mirrors: a number / a string, or a controller marker.
    QVariant destinationType() const { return m_destinationType; }
    void setDestinationType(const QVariant& type);
    QVariant destinationDescription() const { return m_destinationDescription; }
    void setDestinationDescription(const QVariant& text);
    QVariant portRangeDescription() const { return m_portRangeDescription; }
    void setPortRangeDescription(const QVariant& text);
    QVariant protocolDescription() const { return m_protocolDescription; }
    void setProtocolDescription(const QVariant& text);

    // validate<Key>:error: of the mirrors (KeyValueValidating).
    std::optional<bool> validateValue(QVariant* value, const QString& key, NS::Ref<NS::Error>* error) override;
    bool validateDestinationDescription(QVariant* value, NS::Ref<NS::Error>* error);
    bool validatePortRangeDescription(QVariant* value, NS::Ref<NS::Error>* error);
    bool validateProtocolDescription(QVariant* value, NS::Ref<NS::Error>* error);
    bool validateDestinationType(QVariant* value, NS::Ref<NS::Error>* error);

    // --- actions ------------------------------------------------------------------------------------------
    void chooseApplication(const NS::ObjectRef& sender);
    void chooseSystemProcess(const NS::ObjectRef& sender);
    void chooseIOSSimulatorApplication(const NS::ObjectRef& sender);
    void chooseAnyProcess(const NS::ObjectRef& sender);
    void revealOrRepair(const NS::ObjectRef& sender);
    void copyPath(const NS::ObjectRef& sender);
    void chooseDestinationType(const NS::ObjectRef& sender);
    void commit(const NS::ObjectRef& sender);
    void willRunModal() override;
    NS::ActionHandler actionHandler(const QString& action) override;
    bool validateUserInterfaceItem(const QString& action) const;
    bool validateMenuItem(NS::MenuItem& item) const;
    // What menus and controls that target the inspector ask through the responder chain.
    std::optional<bool> validateMenuItem(NS::MenuItem* item) override;
    std::optional<bool> validateUserInterfaceItem(NS::ValidatedUserInterfaceItem* item) override;

    // The common process path of the edited rules; null when they differ, none is edited, or any process.
    QString commonProcessPath() const;

    // --- delegates ----------------------------------------------------------------------------------------
    std::optional<NS::Size> windowWillResize(NS::Window* window, NS::Size proposed) override;
    void menuWillOpen(NS::Menu* menu) override;
    void menuDidClose(NS::Menu* menu) override;
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change, void* context) override;
    bool automaticallyNotifiesObserversForKey(const QString& key) const override;

    // --- the sheet's parts (outlets) ----------------------------------------------------------------------
    NS::Ref<NS::TabView> inOutTabView() const { return m_tabView; }
    NS::Ref<NS::Menu> processPathMenu() const { return m_processPathMenu; }
    NS::Ref<NS::Menu> iOSSimulatorApplicationsMenu() const { return m_simulatorMenu; }
    NS::Ref<NS::MenuItem> iOSSimulatorApplicationsMenuItem() const { return m_simulatorMenuItem; }
    NS::Ref<FWCProcessIconView> processIconView() const { return m_processIcon; }
    NS::Ref<FWCInspectorTextField> destinationField() const { return m_destinationField; }
    NS::Ref<FWCInspectorTextField> portRangeField() const { return m_portField; }
    NS::Ref<FWCInspectorTextField> protocolField() const { return m_protocolField; }
    NS::Ref<NS::PopUpButton> destinationTypePopUp() const { return m_typePopUp; }
    NS::Ref<FWCInspectorSegmentedControl> actionControl() const { return m_actionControl; }
    NS::Ref<FWCInspectorSegmentedControl> directionControl() const { return m_directionControl; }
    NS::Ref<NS::Button> temporaryCheckbox() const { return m_temporaryCheckbox; }
    NS::Ref<NS::ProgressIndicator> resolvingIndicator() const { return m_resolvingIndicator; }
    NS::Ref<NS::TextField> processNameLabel() const { return m_processNameLabel; }

private:
    void loadSheet();
    void updateDestinationTypeFromRules();
    void updateDestinationDescriptionFromRules();
    void updateDestinationFieldVisibility();
    void updatePortRangeDescriptionFromRules();
    void updateProtocolDescriptionFromRules();
    void updateEditableState();
    void directionDidChange();
    void selectTabForDirection();
    void chooseHiddenApplication(bool hidden);
    void updateIOSSimulatorApplicationsMenu();
    void fillIOSSimulatorApplicationsMenu(const QList<NS::Ref<detail::FWCIOSAppInfo>>& apps, quint64 opening);
    bool isSimulatorMenuOpenFor(quint64 opening) const;
    void setSelectionValue(const QVariant& value, const QString& key);
    // Tells the person why a typed text is refused: once the event that met it has been handled, so that
    // the checks of one event (a click on OK ends the field's editing on the way down and commits on the way
    // up) give one alert, never two; while an alert about the sheet is up, nothing more is shown.
    void presentValidationError(const NS::Ref<NS::Error>& error);
    void showValidationError(const NS::Ref<NS::Error>& error);
    void finishCommit();
    QString targetPath() const;

    QString m_temporaryTitle;
    bool m_temporaryHidden = false, m_temporary = false, m_hideActionEnabled = false, m_editable = true, m_resolving = false;
    QVariant m_destinationType, m_destinationDescription, m_portRangeDescription, m_protocolDescription;
    QString m_enteredDestination, m_enteredPortRange, m_enteredProtocol;
    NS::ObjectRef m_validatedDestination;
    std::optional<NS::Range> m_validatedPortRange;
    std::optional<quint64> m_validatedProtocol;
    // Read by the worker that gathers the simulator applications.
    mutable std::mutex m_menuLock;
    bool m_simulatorMenuIsOpen = false;
    // Counts the openings of the submenu: a list gathered for an earlier opening is dropped.
    quint64 m_simulatorMenuOpening = 0;
    bool m_observing = false;
    bool m_observingDefaults = false;
    NS::Ref<NS::Error> m_pendingValidationError; // to be shown once the current event is handled

    NS::Ref<NS::TabView> m_tabView;
    NS::Ref<NS::View> m_outgoingView, m_incomingView;
    NS::Ref<NS::Menu> m_processPathMenu, m_simulatorMenu;
    NS::Ref<NS::MenuItem> m_simulatorMenuItem;
    NS::Ref<FWCInspectorTextField> m_destinationField, m_portField, m_protocolField;
    NS::Ref<NS::PopUpButton> m_typePopUp;
    NS::Ref<FWCProcessIconView> m_processIcon;
    NS::Ref<NS::TextField> m_processNameLabel, m_processPathLabel;
    NS::Ref<FWCInspectorSegmentedControl> m_actionControl, m_directionControl;
    NS::Ref<NS::Button> m_temporaryCheckbox;
    NS::Ref<NS::ProgressIndicator> m_resolvingIndicator;
};
