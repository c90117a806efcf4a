#include "FWANetworkTriggerAlertWindowController.h"

#include "FWAArtwork.h"

#include "FWAStubbornPanel.h"
#include "FWAWarningPopoverViewController.h"
#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"
#include "QVNibLocalization.h"
#include "QVLocalizedString.h"
#include "QVNotificationCenter.h"
#include "QVPopover.h"

#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/Gradient.h"
#include "appkit/Image.h"
#include "appkit/ImageView.h"
#include "appkit/Screen.h"
#include "appkit/ScrollView.h"
#include "appkit/TableColumn.h"
#include "appkit/TableHeaderView.h"
#include "appkit/Text.h"
#include "appkit/TextFieldCell.h"
#include "appkit/View.h"
#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/SortDescriptor.h"

#include <algorithm>
#include <cmath>

namespace detail {
NS_DEFINE_CLASS_NAMED(FWAProfileTableEntry, "_FWAProfileTableEntry", 0)
}
NS_DEFINE_CLASS(FWANetworkTriggerAlertWindowController, 0)

namespace {

const QString AlertTable = QStringLiteral("NetworkTriggerAlert");

QString alertText(const QString& key) { return QVLocalizedString(key, AlertTable); }

void alertLog(const QString& message) { NS::Log("%s: %@", "3.7.1 (4722)", message); }

// The window without its list's ordinary rows; those come on top of it.
constexpr double FixedHeight = 313;
constexpr double SeparatorHeight = 11;
constexpr double RowSpacing = 2; // the table's vertical intercell spacing
constexpr double WindowWidth = 420;
// The list lies between the name and its explanation (above) and the buttons (below). Its two separator rows
// are part of the fixed height, so a list whose ordinary rows all fit is exactly as tall as its rows.
constexpr double ListBottomSpace = 60, ListSideMargin = 20;
constexpr double ListTopSpace = FixedHeight - ListBottomSpace - 2 * (SeparatorHeight + RowSpacing);
constexpr double ExplanationTop = 76, HeaderHeight = 23;
const QString NameColumn = QStringLiteral("name");

} // namespace

namespace detail {

FWAProfileTableEntry::FWAProfileTableEntry(const QString& name, quint64 type, NS::Ref<FWProfile> profile)
    : m_name(name), m_type(type), m_profile(std::move(profile))
{
}

NS::Ref<FWAProfileTableEntry> FWAProfileTableEntry::initWithName(const QString& name, quint64 type,
                                                                 const NS::Ref<FWProfile>& profile)
{
    return NS::make<FWAProfileTableEntry>(name, type, profile);
}

NS::Ref<FWAProfileTableEntry> FWAProfileTableEntry::doNothingTableEntry()
{
    return initWithName(alertText(QStringLiteral("doNothingString")), DoNothing, nullptr);
}

NS::Ref<FWAProfileTableEntry> FWAProfileTableEntry::deactivateActiveProfileTableEntry()
{
    return initWithName(alertText(QStringLiteral("deactivateActiveProfileString")), DeactivateActiveProfile, nullptr);
}

NS::Ref<FWAProfileTableEntry> FWAProfileTableEntry::profileTableEntryWithProfile(const NS::Ref<FWProfile>& profile)
{
    return initWithName(NS::format(alertText(QStringLiteral("activateProfileString %@")), profile ? profile->name() : QString()),
                        ActivateProfile, profile);
}

NS::Ref<FWAProfileTableEntry> FWAProfileTableEntry::profileTableEntryForNewProfile()
{
    return initWithName(QString(), NewProfile, nullptr);
}

NS::Ref<FWAProfileTableEntry> FWAProfileTableEntry::separator() { return initWithName(QString(), Separator, nullptr); }

} // namespace detail

FWANetworkTriggerAlertWindowController::FWANetworkTriggerAlertWindowController()
    : FWANetworkTriggerAlertWindowController(Environment{})
{
}

FWANetworkTriggerAlertWindowController::FWANetworkTriggerAlertWindowController(Environment environment)
    : m_environment(std::move(environment))
{
    FWARegisterArtwork(); // the pencil and the interface icons
    if (!m_environment.session)
        m_environment.session = [] { return FWDaemonProxy(); };
    if (!m_environment.visibleScreenHeight)
        m_environment.visibleScreenHeight = [] {
            const auto screen = NS::Screen::mainScreen();
            return screen ? screen->visibleFrame().size.height : 768.0;
        };
    m_observing = true;
    QVNotificationCenter::defaultCenter()->addObserver(
        this, [this](const NS::Notification& n) { _modelObjectsDidChange(n); }, FWModelObjectsDidChangeNotification);
}

FWANetworkTriggerAlertWindowController::~FWANetworkTriggerAlertWindowController()
{
    if (m_observing)
        QVNotificationCenter::defaultCenter()->removeObserver(this, FWModelObjectsDidChangeNotification);
    if (m_warningTimer)
        m_warningTimer->invalidate();
}

NS::Ref<FWDaemonProtocol> FWANetworkTriggerAlertWindowController::session() const { return m_environment.session(); }

NS::Ref<FWANetworkTriggerAlertPanel> FWANetworkTriggerAlertWindowController::panel() const
{
    return isWindowLoaded() ? std::dynamic_pointer_cast<FWANetworkTriggerAlertPanel>(
                                  const_cast<FWANetworkTriggerAlertWindowController*>(this)->window())
                            : nullptr;
}

void FWANetworkTriggerAlertWindowController::loadWindow()
{
    auto window = NS::make<FWANetworkTriggerAlertPanel>(NS::makeRect(0, 0, WindowWidth, FixedHeight),
                                                        NS::WindowStyleMaskBorderless);
    window->setReleasedWhenClosed(false);
    window->setOpaque(false);
    window->setFloatingPanel(true);
    // The window is transparent; its rounded background draws a flat gradient of the window colour.
    window->setBackgroundColor(NS::Color::clearColor());
    auto content = NS::make<FWARoundedCornersBackgroundView>(NS::makeRect(0, 0, WindowWidth, FixedHeight));
    content->setGradient(NS::Gradient::gradientWithStartingColor(NS::Color::windowBackgroundColor(),
                                                                 NS::Color::windowBackgroundColor()));
    content->setBorderColor(NS::Color::colorWithCalibratedWhite(0.6, 1));
    content->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    m_roundedCornersBackgroundView = content;
    window->setContentView(content);

    const auto self = std::static_pointer_cast<NS::Object>(shared_from_this());
    m_interfaceIcon = NS::make<NS::ImageView>(NS::makeRect(20, FixedHeight - 68, 48, 48));
    content->addSubview(m_interfaceIcon);
    m_networkName = NS::make<FWANetworkNameTextField>(NS::makeRect(0, 0, 96, 22));
    m_networkName->setStringValue(m_nameText);
    m_networkName->setEditable(true);
    m_networkName->setFrame(NS::makeRect(80, FixedHeight - 50, WindowWidth - 100, 24));
    m_networkName->setTarget(self);
    m_networkName->setAction(QStringLiteral("networkNameChanged:"));
    content->addSubview(m_networkName);
    // The name and the icon stay at the top when the list makes the window taller.
    m_interfaceIcon->setAutoresizingMask(NS::ViewMinYMargin);
    m_networkName->setAutoresizingMask(NS::ViewMinYMargin);
    auto explanation = NS::TextField::wrappingLabelWithString(alertText(QStringLiteral("_newNetworkExplanation")));
    explanation->setFrame(NS::makeRect(20, FixedHeight - ListTopSpace + HeaderHeight + 8, WindowWidth - 40,
                                       ListTopSpace - ExplanationTop - HeaderHeight - 8));
    explanation->setAutoresizingMask(NS::ViewMinYMargin);
    content->addSubview(explanation);
    m_decideLaterButton = NS::Button::buttonWithTitle(alertText(QStringLiteral("decideLaterString")), self,
                                                      QStringLiteral("decideLaterButtonClicked:"));
    m_decideLaterButton->setFrame(NS::makeRect(WindowWidth - 250, 16, 110, 28));
    content->addSubview(m_decideLaterButton);
    m_okButton = NS::Button::buttonWithTitle(alertText(QStringLiteral("okString")), self,
                                             QStringLiteral("okButtonClicked:"));
    m_okButton->setFrame(NS::makeRect(WindowWidth - 130, 16, 110, 28));
    m_okButton->setEnabled(m_okEnabled);
    content->addSubview(m_okButton);

    const NS::Rect listFrame = NS::makeRect(ListSideMargin, ListBottomSpace, WindowWidth - 2 * ListSideMargin,
                                            FixedHeight - ListTopSpace - ListBottomSpace);
    m_scrollView = NS::make<FWANetworkTriggerScrollView>(listFrame);
    m_scrollView->setHasVerticalScroller(true);
    m_scrollView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    m_tableView = NS::make<FWANetworkTriggerTableView>(NS::makeRect(0, 0, listFrame.size.width, listFrame.size.height));
    auto column = NS::make<NS::TableColumn>(NameColumn);
    column->setWidth(listFrame.size.width);
    column->setEditable(true);
    column->setResizingMask(0);
    column->setHeaderCell(NS::make<FWANetworkTriggerTableHeaderCell>(alertText(QStringLiteral("actionColumnTitle"))));
    auto textCell = NS::make<FWAVerticallyAlignedTextFieldCell>();
    textCell->setEditable(true);
    column->setDataCell(textCell);
    m_tableView->addTableColumn(column);
    m_tableView->setAllowsColumnReordering(false);
    // The header stands on the list, its top part of the window's fixed height.
    auto header = m_tableView->headerView();
    header->setFrame(NS::makeRect(ListSideMargin, FixedHeight - ListTopSpace, listFrame.size.width, HeaderHeight));
    header->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMinYMargin);
    content->addSubview(header);
    m_tableView->setRowHeight(m_rowHeight);
    m_tableView->setIntercellSpacing(NS::Size{0, RowSpacing});
    m_tableView->setAllowsEmptySelection(true);
    m_tableView->setAllowsMultipleSelection(false);
    m_tableView->setDataSource(self);
    m_tableView->setDelegate(self);
    m_tableView->setTarget(self);
    m_tableView->setDoubleAction(QStringLiteral("okButtonClicked:"));
    m_scrollView->setDocumentView(m_tableView);
    content->addSubview(m_scrollView);
    // Escape in the name moves on to the list.
    m_networkName->setNextKeyView(m_tableView.get());
    m_tableView->reloadData();
    syncTableSelection();
    window->setNetworkName(m_networkName);
    setWindow(window);
    if (m_windowLevel != -1)
        window->setLevel(int(m_windowLevel));
}

NS::ActionHandler FWANetworkTriggerAlertWindowController::actionHandler(const QString& action)
{
    if (action == QStringLiteral("okButtonClicked:"))
        return NS::bindAction(this, &FWANetworkTriggerAlertWindowController::okButtonClicked);
    if (action == QStringLiteral("decideLaterButtonClicked:"))
        return NS::bindAction(this, &FWANetworkTriggerAlertWindowController::decideLaterButtonClicked);
    if (action == QStringLiteral("networkNameChanged:"))
        return NS::bindAction(this, &FWANetworkTriggerAlertWindowController::networkNameChanged);
    return NS::WindowController::actionHandler(action);
}

void FWANetworkTriggerAlertWindowController::setWindowLevel(qint64 level)
{
    m_windowLevel = level;
    if (isWindowLoaded())
        window()->setLevel(int(level));
}

QString FWANetworkTriggerAlertWindowController::initialNameForSignature(const FWNetworkSignature& signature)
{
    const QString kind = signature.interfaceName();
    if (kind.isEmpty())
        return signature.networkInterface();
    // The kind is a name the system gives: a table may have a word for it, else it stands as it is.
    QString name = QVLocalizedText(kind, AlertTable, nullptr);
    const QString detail = kind == QStringLiteral("VPN") ? signature.domainName() : signature.wifiSSID();
    if (!detail.isEmpty())
        name += NS::format(QStringLiteral(": %@"), detail);
    return name;
}

QString FWANetworkTriggerAlertWindowController::networkName() const
{
    return m_networkName ? m_networkName->stringValue() : m_nameText;
}

void FWANetworkTriggerAlertWindowController::setNetworkName(const QString& name)
{
    m_nameText = name;
    if (m_networkName)
        m_networkName->setStringValue(name);
}

void FWANetworkTriggerAlertWindowController::runForNetworkSignature(const NS::Ref<FWNetworkSignature>&)
{
    // The daemon's alert at this moment, not the one the dispatch saw.
    const auto daemon = session();
    const auto signature = daemon ? daemon->currentNetworkAlertSignature() : nullptr;
    if (!signature)
        return;
    m_currentSignature = signature;
    m_initialName = initialNameForSignature(*signature);
    setNetworkName(m_initialName);
    const auto w = window();
    if (m_interfaceIcon)
        m_interfaceIcon->setImage(NS::Image::imageNamed(signature->interfaceImageName()));
    rebuildRows();
    refreshActiveProfile();
    fitWindowHeight();

    const auto proposed = daemon->currentNetworkAlertProposedProfile();
    std::optional<int> row;
    for (int i = 0; proposed && i < m_profileTableEntries.size(); ++i) {
        const auto& entry = m_profileTableEntries.at(i);
        if (entry->type() == Entry::ActivateProfile && entry->profile() && entry->profile()->isEqual(proposed.get())) {
            row = i;
            break;
        }
    }
    selectRow(row);
    if (m_tableView) {
        if (row)
            m_tableView->scrollRowToVisible(*row);
        w->makeFirstResponder(m_tableView);
    }
    w->makeKeyAndOrderFront(nullptr);
}

void FWANetworkTriggerAlertWindowController::cancelNewNetworkAlert()
{
    closeWarning();
    if (isWindowLoaded())
        window()->orderOut(nullptr);
    m_currentSignature.reset();
}

void FWANetworkTriggerAlertWindowController::rebuildRows()
{
    QList<NS::Ref<FWProfile>> profiles;
    if (const auto daemon = session())
        for (const QVariant& value : daemon->modelObjectsOfClassNamed(QStringLiteral("FWProfile"), 0))
            if (const auto profile = NS::unwrap<FWProfile>(value); profile && !profile->isHidden())
                profiles.append(profile);
    // The localized standard comparison: numbers inside names compare as numbers.
    const auto byName = NS::SortDescriptor::sortDescriptorWithKey(QStringLiteral("name"), true,
                                                                  QStringLiteral("localizedStandardCompare:"));
    std::stable_sort(profiles.begin(), profiles.end(), [&](const NS::Ref<FWProfile>& a, const NS::Ref<FWProfile>& b) {
        return byName->compareValues(a->name(), b->name()) == NS::OrderedAscending;
    });

    // Keep what the user typed and selected across a rebuild.
    const int previousNew = newProfileRow();
    const QString typed = previousNew >= 0 ? m_profileTableEntries.at(previousNew)->name() : QString();
    const bool newSelected = m_selectedRow && *m_selectedRow == previousNew;
    const NS::Ref<FWProfile> selectedProfile =
        m_selectedRow && !newSelected ? m_profileTableEntries.at(*m_selectedRow)->profile() : nullptr;
    const bool hadSelection = m_selectedRow.has_value();
    const quint64 selectedType = hadSelection ? m_profileTableEntries.at(*m_selectedRow)->type() : Entry::DoNothing;

    QList<NS::Ref<Entry>> rows{Entry::doNothingTableEntry(), Entry::separator(), Entry::deactivateActiveProfileTableEntry()};
    for (const auto& profile : profiles)
        rows.append(Entry::profileTableEntryWithProfile(profile));
    rows.append(Entry::separator());
    auto newProfile = Entry::profileTableEntryForNewProfile();
    newProfile->setName(typed);
    rows.append(newProfile);
    m_profileTableEntries = rows;

    std::optional<int> reselect;
    if (hadSelection) {
        for (int i = 0; i < rows.size(); ++i) {
            const auto& entry = rows.at(i);
            if (entry->type() != selectedType)
                continue;
            if (selectedType == Entry::ActivateProfile && !(entry->profile() && selectedProfile &&
                                                             entry->profile()->isEqual(selectedProfile.get())))
                continue;
            reselect = i;
            break;
        }
    }
    m_selectedRow = reselect;
    if (m_tableView) {
        m_tableView->abortEditing();
        m_tableView->reloadData();
    }
    syncTableSelection();
    updateOKButtonAndWarning();
}

void FWANetworkTriggerAlertWindowController::refreshActiveProfile()
{
    const auto daemon = session();
    m_currentSelectedProfile = daemon ? daemon->activeProfile() : nullptr;
}

double FWANetworkTriggerAlertWindowController::windowHeightForRows(int rowCount, double rowHeight, double visibleHeight)
{
    const double row = rowHeight + 2;
    const double usable = std::floor(visibleHeight * 0.8);
    const int fitting = std::max(0, int(std::floor((usable - 300) / row)));
    const int rows = std::max(0, rowCount - 2);
    if (rows <= fitting)
        return rows * row + FixedHeight;
    return fitting * row + FixedHeight - (row / 2 + SeparatorHeight);
}

void FWANetworkTriggerAlertWindowController::fitWindowHeight()
{
    if (!isWindowLoaded())
        return;
    const auto w = window();
    NS::Rect frame = w->frame();
    frame.size.height = windowHeightForRows(int(m_profileTableEntries.size()), m_rowHeight,
                                            m_environment.visibleScreenHeight());
    w->setFrame(frame, true);
}

int FWANetworkTriggerAlertWindowController::newProfileRow() const
{
    for (int i = 0; i < m_profileTableEntries.size(); ++i)
        if (m_profileTableEntries.at(i)->type() == Entry::NewProfile)
            return i;
    return -1;
}

bool FWANetworkTriggerAlertWindowController::shouldSelectRow(int row) const
{
    return row >= 0 && row < m_profileTableEntries.size() && m_profileTableEntries.at(row)->type() != Entry::Separator;
}

double FWANetworkTriggerAlertWindowController::heightOfRow(int row) const
{
    return shouldSelectRow(row) || row < 0 || row >= m_profileTableEntries.size() ? m_rowHeight : SeparatorHeight;
}

bool FWANetworkTriggerAlertWindowController::selectRow(std::optional<int> row)
{
    if (row && !shouldSelectRow(*row))
        return false;
    m_selectedRow = row;
    syncTableSelection();
    updateOKButtonAndWarning();
    return true;
}

bool FWANetworkTriggerAlertWindowController::shouldEditRow(int row) const
{
    // A single click edits the new profile's row until its name is valid.
    return row == newProfileRow() && !isNewProfileNameValid();
}

bool FWANetworkTriggerAlertWindowController::isNewProfileNameValid() const
{
    const int row = newProfileRow();
    if (row < 0)
        return false;
    const QString name = FWProfile::sanitizedNameForName(m_profileTableEntries.at(row)->name());
    if (name.isEmpty())
        return false;
    for (const auto& entry : m_profileTableEntries)
        if (entry->type() == Entry::ActivateProfile && entry->profile() && entry->profile()->name() == name)
            return false;
    return true;
}

void FWANetworkTriggerAlertWindowController::newProfileNameDidChange(const QString& text)
{
    const int row = newProfileRow();
    if (row < 0)
        return;
    m_profileTableEntries.at(row)->setName(text);
    updateOKButtonAndWarning();
}

QString FWANetworkTriggerAlertWindowController::newProfileNameDidEndEditing(const QString& text)
{
    const QString sanitized = FWProfile::sanitizedNameForName(text);
    newProfileNameDidChange(sanitized.isNull() ? QString() : sanitized);
    return sanitized.isNull() ? QString() : sanitized;
}

void FWANetworkTriggerAlertWindowController::didCancelOperation(bool whileEditing)
{
    if (whileEditing)
        updateOKButtonAndWarning();
    else if (m_decideLaterButton)
        m_decideLaterButton->performClick(nullptr);
    else
        decideLaterButtonClicked(nullptr);
}

void FWANetworkTriggerAlertWindowController::updateOKButtonAndWarning()
{
    const int newRow = newProfileRow();
    const bool newSelected = m_selectedRow && *m_selectedRow == newRow;
    m_okEnabled = m_selectedRow && (!newSelected || isNewProfileNameValid());
    if (m_okButton)
        m_okButton->setEnabled(m_okEnabled);

    if (m_warningTimer) {
        m_warningTimer->invalidate();
        m_warningTimer.reset();
    }
    const QString name = newRow >= 0 ? FWProfile::sanitizedNameForName(m_profileTableEntries.at(newRow)->name()) : QString();
    if (newSelected && !name.isEmpty() && !isNewProfileNameValid()) {
        const std::weak_ptr<FWANetworkTriggerAlertWindowController> weakSelf =
            std::static_pointer_cast<FWANetworkTriggerAlertWindowController>(shared_from_this());
        m_warningTimer = NS::Timer::scheduledTimer(WarningDelay, false, [weakSelf](NS::Timer&) {
            if (const auto self = weakSelf.lock())
                self->showWarning();
        });
    } else {
        closeWarning();
    }
}

QString FWANetworkTriggerAlertWindowController::warningText() const
{
    const auto error = FWProfile::errorForDuplicateName(QString());
    return error ? error->localizedDescription() : QString();
}

void FWANetworkTriggerAlertWindowController::showWarning()
{
    m_warningTimer.reset();
    m_warningShown = true;
    const int row = newProfileRow();
    if (!m_tableView || !m_tableView->window() || row < 0 || (m_warningPopover && m_warningPopover->isShown()))
        return;
    // One warning at a time; it keeps the focus where it is and closes only when told.
    m_warningController = NS::make<FWAWarningPopoverViewController>();
    m_warningController->setWarningText(warningText());
    m_warningPopover = NS::make<QVPopover>();
    m_warningPopover->setBehavior(QVPopoverBehavior::ApplicationDefined);
    m_warningPopover->setMakePopoverWindowKeyWindow(false);
    m_warningPopover->setPopoverWindowCanBecomeKeyWindow(!FWAStubbornPanel::isOSXSetupAssistantActive());
    m_warningPopover->setDelegate(shared_from_this());
    m_warningPopover->setContentViewController(m_warningController);
    m_warningPopover->showRelativeToRect(m_tableView->rectOfRow(row), m_tableView, 2);
}

void FWANetworkTriggerAlertWindowController::closeWarning()
{
    if (m_warningTimer) {
        m_warningTimer->invalidate();
        m_warningTimer.reset();
    }
    m_warningShown = false;
    if (auto popover = std::exchange(m_warningPopover, nullptr))
        popover->close();
    m_warningController.reset();
}

void FWANetworkTriggerAlertWindowController::syncTableSelection()
{
    if (!m_tableView || m_syncingSelection)
        return;
    m_syncingSelection = true;
    if (m_selectedRow)
        m_tableView->selectRowIndexes(NS::IndexSet(quint64(*m_selectedRow)), false);
    else
        m_tableView->deselectAll(nullptr);
    m_syncingSelection = false;
}

// --- the list ------------------------------------------------------------------------------------------------------

std::optional<long> FWANetworkTriggerAlertWindowController::numberOfRowsInTableView(NS::TableView*)
{
    return long(m_profileTableEntries.size());
}

std::optional<QVariant> FWANetworkTriggerAlertWindowController::objectValueForTableColumn(NS::TableView*, NS::TableColumn*, long row)
{
    if (row < 0 || row >= m_profileTableEntries.size())
        return QVariant();
    return QVariant(m_profileTableEntries.at(row)->name());
}

std::optional<bool> FWANetworkTriggerAlertWindowController::setObjectValue(NS::TableView* table, const QVariant& value,
                                                                         NS::TableColumn*, long row)
{
    if (row != newProfileRow())
        return false;
    // The name as it will be stored: runs of white space made one blank, the ends trimmed.
    newProfileNameDidEndEditing(value.toString());
    if (table)
        table->reloadDataForRowIndexes(NS::IndexSet(quint64(row)), NS::IndexSet(quint64(0)));
    return true;
}

std::optional<NS::Ref<NS::Cell>> FWANetworkTriggerAlertWindowController::dataCellForTableColumn(NS::TableView*, NS::TableColumn*, long row)
{
    if (row >= 0 && row < m_profileTableEntries.size() && m_profileTableEntries.at(row)->type() == Entry::Separator) {
        static const NS::Ref<NS::Cell> separator = NS::make<FWATableRowSeparatorCell>();
        return separator;
    }
    return std::nullopt;
}

void FWANetworkTriggerAlertWindowController::willDisplayCell(NS::TableView*, NS::Cell* cell, NS::TableColumn*, long row)
{
    if (!cell)
        return;
    cell->setPlaceholderString(row == newProfileRow() ? alertText(QStringLiteral("newProfileString")) : QString());
}

std::optional<bool> FWANetworkTriggerAlertWindowController::shouldEditTableColumn(NS::TableView*, NS::TableColumn*, long row)
{
    return row >= 0 && row == newProfileRow();
}

std::optional<bool> FWANetworkTriggerAlertWindowController::shouldSelectRow(NS::TableView*, long row)
{
    return shouldSelectRow(int(row));
}

std::optional<double> FWANetworkTriggerAlertWindowController::heightOfRow(NS::TableView*, long row)
{
    return heightOfRow(int(row));
}

std::optional<QString> FWANetworkTriggerAlertWindowController::toolTipForCell(NS::TableView*, NS::Cell*, NS::Rect*,
                                                                            NS::TableColumn*, long)
{
    return QString(); // no expansion tool tips
}

void FWANetworkTriggerAlertWindowController::tableViewSelectionDidChange(const NS::Notification&)
{
    if (!m_tableView || m_syncingSelection)
        return;
    const long row = m_tableView->selectedRow();
    m_syncingSelection = true;
    const bool taken = selectRow(row >= 0 ? std::optional<int>(int(row)) : std::nullopt);
    m_syncingSelection = false;
    // A separator is no choice: the list goes back to the alert's selection.
    if (!taken)
        syncTableSelection();
}

void FWANetworkTriggerAlertWindowController::controlTextDidChange(const NS::Notification& note)
{
    if (!m_tableView || note.sender() != m_tableView.get() || m_tableView->editedRow() != newProfileRow())
        return;
    auto* w = m_tableView->window();
    auto editor = w ? std::dynamic_pointer_cast<NS::Text>(w->fieldEditor(false, m_tableView)) : nullptr;
    if (editor)
        newProfileNameDidChange(editor->string());
}

void FWANetworkTriggerAlertWindowController::didCancelOperationForTableView(FWANetworkTriggerTableView*, bool whileEditing)
{
    didCancelOperation(whileEditing);
}

bool FWANetworkTriggerAlertWindowController::shouldEditTableColumnWithSingleClick(FWANetworkTriggerTableView*, NS::TableColumn*,
                                                                                  long row)
{
    return shouldEditRow(int(row));
}

void FWANetworkTriggerAlertWindowController::okButtonClicked(const NS::ObjectRef&)
{
    if (!m_currentSignature || !m_selectedRow || !m_okEnabled)
        return;
    _endAlertWithSelectedTableEntry(m_profileTableEntries.at(*m_selectedRow));
}

void FWANetworkTriggerAlertWindowController::decideLaterButtonClicked(const NS::ObjectRef&)
{
    // A cancelled alert is the daemon's business again.
    if (!m_currentSignature)
        return;
    _endAlertWithSelectedTableEntry(nullptr);
}

void FWANetworkTriggerAlertWindowController::networkNameChanged(const NS::ObjectRef&)
{
    if (networkName().isEmpty())
        setNetworkName(m_initialName);
    else
        m_nameText = networkName();
    if (m_tableView && m_tableView->window())
        m_tableView->window()->makeFirstResponder(m_tableView);
}

void FWANetworkTriggerAlertWindowController::_endAlertWithSelectedTableEntry(const NS::Ref<Entry>& entry)
{
    const auto signature = m_currentSignature;
    const QString name = networkName();
    closeWarning();
    if (isWindowLoaded())
        window()->orderOut(nullptr);
    m_currentSignature.reset();
    const auto daemon = session();
    if (!daemon)
        return;

    try {
        if (entry && signature) {
            NS::Ref<FWProfile> profile;
            bool updatesProfile = false;
            switch (entry->type()) {
            case Entry::DeactivateActiveProfile:
                daemon->activateProfile(nullptr);
                updatesProfile = true;
                break;
            case Entry::ActivateProfile:
                profile = entry->profile();
                daemon->activateProfile(profile);
                updatesProfile = true;
                break;
            case Entry::NewProfile: {
                const QString profileName = FWProfile::sanitizedNameForName(entry->name());
                bool valid = !profileName.isEmpty();
                for (const auto& row : m_profileTableEntries)
                    if (row->type() == Entry::ActivateProfile && row->profile() && row->profile()->name() == profileName)
                        valid = false;
                QVariantList inserted;
                if (valid) {
                    auto created = NS::make<FWProfile>();
                    created->setName(profileName);
                    created->setCreationDate(NS::Date::now());
                    inserted = daemon->insertModelObjects({NS::wrap(created)});
                }
                const auto stored = inserted.size() == 1 ? NS::unwrap<FWProfile>(inserted.first()) : nullptr;
                if (stored) {
                    profile = stored;
                    daemon->activateProfile(profile);
                    updatesProfile = true;
                } else {
                    alertLog(QStringLiteral("The new profile \"%1\" could not be created").arg(profileName));
                }
                break;
            }
            case Entry::DoNothing:
                break;
            default:
                alertLog(QStringLiteral("Unexpected choice %1 in the new-network alert").arg(entry->type()));
                break;
            }

            auto trigger = NS::make<FWNetworkTrigger>();
            trigger->setProfileID(profile ? profile->modelObjectID() : nullptr);
            trigger->setUpdatesProfile(updatesProfile);
            trigger->setNetworkSignature(signature);
            trigger->setLastTriggered(NS::Date::now());
            if (name != m_initialName)
                trigger->setCustomName(name);
            const QVariantList inserted = daemon->insertModelObjects({NS::wrap(trigger)});
            const auto stored = inserted.size() == 1 ? NS::unwrap<FWNetworkTrigger>(inserted.first()) : nullptr;
            if (stored) {
                if (m_environment.startUpdatingLocation)
                    m_environment.startUpdatingLocation(stored);
            } else {
                alertLog(QStringLiteral("The network trigger for %1 could not be stored").arg(name));
            }
        }
    } catch (const NS::Exception& e) {
        alertLog(QStringLiteral("The new-network alert could not store its choice: %1").arg(e.reason()));
    }
    try {
        daemon->dismissNetworkAlert();
    } catch (const NS::Exception& e) {
        alertLog(QStringLiteral("The new-network alert could not be dismissed: %1").arg(e.reason()));
    }
    if (m_environment.checkForPendingAlertRequests)
        m_environment.checkForPendingAlertRequests();
}

void FWANetworkTriggerAlertWindowController::_modelObjectsDidChange(const NS::Notification&)
{
    if (!m_currentSignature)
        return;
    refreshActiveProfile();
    const auto daemon = session();
    if (!daemon)
        return;
    for (const QVariant& value : daemon->modelObjectsOfClassNamed(QStringLiteral("FWNetworkTrigger"), 0)) {
        const auto trigger = NS::unwrap<FWNetworkTrigger>(value);
        if (trigger && trigger->networkSignature() &&
            trigger->networkSignature()->isEqualToNetworkSignature(m_currentSignature.get())) {
            // Another agent or the configuration app decided for this network.
            _endAlertWithSelectedTableEntry(nullptr);
            return;
        }
    }
    rebuildRows();
    fitWindowHeight();
}
