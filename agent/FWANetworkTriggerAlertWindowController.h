#pragma once
// The new-network alert: names the network the computer joined and lets the user decide what it shall do to
// the profiles (nothing, deactivate the active profile, activate one of the profiles, or a new profile).
//
// Rows, in order: do nothing, a separator, deactivate the active profile, one row per visible profile
// (sorted by name, numbers compared as numbers), a separator, the new profile. Only the new-profile row is
// edited; its name is valid when, with runs of white space made one blank and the ends trimmed, it is not
// empty and no profile row has exactly that name. OK is enabled for a selected row, for the new-profile row
// only with a valid name. A duplicate name shows the warning half a second after the change that made it.
//
// Ending with a row stores a new network trigger for the network (activating the chosen profile first, and
// inserting the new profile for the new-profile row), asks for the network's location and dismisses the
// daemon's alert; ending without a row (decide later, or another program stored a trigger for the network)
// only dismisses it. Cancelling hides the alert and sends nothing: the daemon changed its alert itself.
//
// The window is built by loadWindow: a FWANetworkTriggerAlertPanel with the editable network name, the
// interface image, the list of choices (FWANetworkTriggerTableView, one column, with this controller as
// data source and delegate) and the two buttons. The list's selection and the controller's stay in step;
// a double click confirms; typing in the new profile's row updates OK and the warning at every change; the
// warning is a popover pointing at that row. Main thread only.

#include "FWANetworkTriggerAlertPanel.h"
#include "FWANetworkTriggerTableView.h"

#include "FWDaemonProtocols.h"

#include "appkit/WindowController.h"
#include "foundation/Notification.h"
#include "foundation/Timer.h"

#include <optional>

namespace NS {
class Button;
class ImageView;
class ScrollView;
} // namespace NS
class QVPopover;
class FWAWarningPopoverViewController;

namespace detail {
// One row of the alert's choice list.
class FWAProfileTableEntry : public NS::Object {
    NS_OBJECT(FWAProfileTableEntry, NS::Object)
public:
    enum Type : quint64 { DoNothing = 0, DeactivateActiveProfile = 1, ActivateProfile = 2, NewProfile = 3, Separator = 4 };

    FWAProfileTableEntry() = default;
    FWAProfileTableEntry(const QString& name, quint64 type, NS::Ref<FWProfile> profile);
    static NS::Ref<FWAProfileTableEntry> initWithName(const QString& name, quint64 type, const NS::Ref<FWProfile>& profile);
    static NS::Ref<FWAProfileTableEntry> doNothingTableEntry();
    static NS::Ref<FWAProfileTableEntry> deactivateActiveProfileTableEntry();
    static NS::Ref<FWAProfileTableEntry> profileTableEntryWithProfile(const NS::Ref<FWProfile>& profile);
    static NS::Ref<FWAProfileTableEntry> profileTableEntryForNewProfile();
    static NS::Ref<FWAProfileTableEntry> separator();

    QString name() const { return m_name.isNull() ? QLatin1String("") : m_name; }
    void setName(const QString& name) { m_name = name; }
    quint64 type() const { return m_type; }
    NS::Ref<FWProfile> profile() const { return m_profile; }

private:
    QString m_name;
    quint64 m_type = DoNothing;
    NS::Ref<FWProfile> m_profile;
};
} // namespace detail

class FWANetworkTriggerAlertWindowController : public NS::WindowController,
                                               public NS::TableViewDataSource,
                                               public NS::TableViewDelegate,
                                               public NS::ControlTextEditingDelegate,
                                               public FWANetworkTriggerTableViewDelegate {
    NS_OBJECT(FWANetworkTriggerAlertWindowController, NS::WindowController)
public:
    using Entry = detail::FWAProfileTableEntry;
    struct Environment {
        std::function<NS::Ref<FWDaemonProtocol>()> session;                           // default: FWDaemonProxy()
        std::function<void(const NS::Ref<FWNetworkTrigger>&)> startUpdatingLocation;  // the location updater
        std::function<void()> checkForPendingAlertRequests;                           // the alert dispatch
        std::function<double()> visibleScreenHeight;                                  // default: the main screen's
    };
    static constexpr double WarningDelay = 0.5;
    static constexpr double DefaultRowHeight = 20;

    FWANetworkTriggerAlertWindowController();
    explicit FWANetworkTriggerAlertWindowController(Environment environment);
    ~FWANetworkTriggerAlertWindowController() override;

    void setWindowLevel(qint64 level);
    qint64 windowLevel() const { return m_windowLevel; }
    void runForNetworkSignature(const NS::Ref<FWNetworkSignature>& signature);
    void cancelNewNetworkAlert();
    bool isVisible() const { return m_currentSignature != nullptr; }
    NS::Ref<FWNetworkSignature> currentSignature() const { return m_currentSignature; }

    // Actions.
    void okButtonClicked(const NS::ObjectRef& sender);
    void decideLaterButtonClicked(const NS::ObjectRef& sender);
    void networkNameChanged(const NS::ObjectRef& sender);

    // The rows and their selection (the choice list reads and sets these).
    QList<NS::Ref<Entry>> profileTableEntries() const { return m_profileTableEntries; }
    std::optional<int> selectedRow() const { return m_selectedRow; }
    // Separators are not selectable; nullopt clears the selection.
    bool selectRow(std::optional<int> row);
    bool shouldSelectRow(int row) const;
    double heightOfRow(int row) const;
    bool isOKButtonEnabled() const { return m_okEnabled; }
    // Editing the new profile's name: each change of the editor's text, and the end of editing (answers the
    // text to show: the name normalised).
    bool shouldEditRow(int row) const;
    void newProfileNameDidChange(const QString& text);
    QString newProfileNameDidEndEditing(const QString& text);
    bool isNewProfileNameValid() const;
    // Escape in the choice list: while editing, the editing was aborted (OK and the warning are evaluated
    // again); otherwise it presses the decide-later button.
    void didCancelOperation(bool whileEditing);
    bool isWarningShown() const { return m_warningShown; }
    QString warningText() const;

    // The network name: the initial one and what the field shows.
    QString initialNetworkName() const { return m_initialName; }
    static QString initialNameForSignature(const FWNetworkSignature& signature);
    QString networkName() const;
    void setNetworkName(const QString& name);

    // Window height for `rowCount` rows (the two separators included) of `rowHeight`, on a screen whose visible
    // height is `visibleHeight`.
    static double windowHeightForRows(int rowCount, double rowHeight, double visibleHeight);
    double rowHeight() const { return m_rowHeight; }
    void setRowHeight(double height) { m_rowHeight = height; }

    void _endAlertWithSelectedTableEntry(const NS::Ref<Entry>& entry);
    void _modelObjectsDidChange(const NS::Notification& notification);

    void loadWindow() override;
    NS::Ref<FWANetworkTriggerAlertPanel> panel() const;
    NS::Ref<FWANetworkTriggerTableView> tableView() const { return m_tableView; }
    NS::Ref<NS::Button> okButton() const { return m_okButton; }
    NS::Ref<NS::Button> decideLaterButton() const { return m_decideLaterButton; }
    NS::Ref<QVPopover> warningPopover() const { return m_warningPopover; }
    NS::Ref<FWARoundedCornersBackgroundView> roundedCornersBackgroundView() const { return m_roundedCornersBackgroundView; }

    // The list's data source and delegate.
    std::optional<long> numberOfRowsInTableView(NS::TableView* table) override;
    std::optional<QVariant> objectValueForTableColumn(NS::TableView* table, NS::TableColumn* column, long row) override;
    std::optional<bool> setObjectValue(NS::TableView* table, const QVariant& value, NS::TableColumn* column, long row) override;
    std::optional<NS::Ref<NS::Cell>> dataCellForTableColumn(NS::TableView* table, NS::TableColumn* column, long row) override;
    void willDisplayCell(NS::TableView* table, NS::Cell* cell, NS::TableColumn* column, long row) override;
    std::optional<bool> shouldEditTableColumn(NS::TableView* table, NS::TableColumn* column, long row) override;
    std::optional<bool> shouldSelectRow(NS::TableView* table, long row) override;
    std::optional<double> heightOfRow(NS::TableView* table, long row) override;
    std::optional<QString> toolTipForCell(NS::TableView* table, NS::Cell* cell, NS::Rect* rect, NS::TableColumn* column,
                                          long row) override;
    void tableViewSelectionDidChange(const NS::Notification& note) override;
    void controlTextDidChange(const NS::Notification& note) override;
    void didCancelOperationForTableView(FWANetworkTriggerTableView* table, bool whileEditing) override;
    bool shouldEditTableColumnWithSingleClick(FWANetworkTriggerTableView* table, NS::TableColumn* column, long row) override;
    NS::Ref<NS::TextField> networkNameField() const { return m_networkName; }
    NS::ActionHandler actionHandler(const QString& action) override;

private:
    NS::Ref<FWDaemonProtocol> session() const;
    void rebuildRows();
    void refreshActiveProfile();
    void fitWindowHeight();
    void updateOKButtonAndWarning();
    void showWarning();
    void closeWarning();
    int newProfileRow() const;
    void syncTableSelection();

    Environment m_environment;
    bool m_observing = false;
    QList<NS::Ref<Entry>> m_profileTableEntries;
    std::optional<int> m_selectedRow;
    qint64 m_windowLevel = -1;
    NS::Ref<FWNetworkSignature> m_currentSignature;
    NS::Ref<FWProfile> m_currentSelectedProfile;
    QString m_initialName;
    QString m_nameText; // the name while no window is loaded
    bool m_okEnabled = false;
    bool m_warningShown = false;
    NS::Ref<NS::Timer> m_warningTimer;
    double m_rowHeight = DefaultRowHeight;
    NS::Ref<NS::TextField> m_networkName;
    NS::Ref<NS::Button> m_okButton;
    NS::Ref<NS::Button> m_decideLaterButton;
    NS::Ref<NS::ImageView> m_interfaceIcon;
    NS::Ref<FWARoundedCornersBackgroundView> m_roundedCornersBackgroundView;
    NS::Ref<NS::ScrollView> m_scrollView;
    NS::Ref<FWANetworkTriggerTableView> m_tableView;
    NS::Ref<QVPopover> m_warningPopover;
    NS::Ref<FWAWarningPopoverViewController> m_warningController;
    bool m_syncingSelection = false;
};
