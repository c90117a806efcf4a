// The rules window's profile rows: the rows controller's rows shown under the Profiles group of the sidebar,
// and the profile popover shown beside a profile's row.

#include "FWCRulesWindowController.h"

#include "FWCOutlineView.h"
#include "FWCProfilePopoverViewController.h"
#include "FWCProfileSwitchingBehavior.h"
#include "FWCProfileRowsController.h"
#include "FWCUserDefaults.h"

#include "QVLocalizedString.h"
#include "QVMapTable.h"
#include "QVModelObjectContext.h"
#include "QVSourceListCell.h"

#include "appkit/Application.h"
#include "appkit/Dragging.h"
#include "appkit/Event.h"
#include "appkit/Image.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Pasteboard.h"
#include "appkit/Popover.h"
#include "appkit/TreeController.h"
#include "appkit/Window.h"
#include "foundation/Error.h"
#include "foundation/NotificationCenter.h"

class FWCRulesWindowController::ProfileRowsHost final : public FWCProfileRowsHost {
public:
    explicit ProfileRowsHost(FWCRulesWindowController& window) : m_window(window) {}
    bool ruleAndProfileEditingAllowed() const override { return m_window.ruleAndProfileEditingAllowed(); }
    bool profileSwitchingAllowed() const override { return m_window.profileSwitchingAllowed(); }
    bool automaticProfileSwitchingEnabled() const override
    {
        return FWCUserDefaults::sharedInstance()->valueForKey(QStringLiteral("AutomaticProfileSwitchingEnabled")).toBool();
    }
    void setFilterScope(int tag) override { m_window.setFilterScope(qint64(tag)); }
    void showAlert(const FWCRuleAlertText& alert) override { m_window.runAlertSheet(alert); }
    NS::Ref<NS::Window> sheetWindow() const override { return m_window.isWindowLoaded() ? m_window.window() : nullptr; }
    void profileRowsDidChange() override { m_window.profileRowsDidChange(); }
    void editTitleOfProfileRow(const NS::Ref<FWCProfileRow>& row) override
    {
        const auto node = m_window.sidebarNodeForProfileRow(row);
        if (!node || !m_window.selectSidebarNode(node) || !m_window.m_outlineView)
            return;
        // The title is edited where it is shown; the edit is checked when it ends.
        const long selected = m_window.m_outlineView->selectedRow();
        if (selected >= 0)
            m_window.m_outlineView->editColumn(0, selected, nullptr, true);
    }
    bool isProfilePopoverOpen() const override { return m_window.m_profilePopover && m_window.m_profilePopover->isShown(); }
    void closeProfilePopover() override
    {
        if (m_window.m_profilePopover)
            m_window.m_profilePopover->close();
    }

private:
    FWCRulesWindowController& m_window;
};

// What the profile popover asks of the window: forget and rename networks, open the networks window, and
// assign the current network to the popover's profile.
class FWCRulesWindowController::ProfilePopoverDelegate final : public FWCProfilePopoverViewControllerDelegate {
public:
    explicit ProfilePopoverDelegate(FWCRulesWindowController& window) : m_window(window) {}
    void deleteNetworkTrigger(FWCProfilePopoverViewController*, const NS::Ref<FWCNetworkTrigger>& trigger) override
    {
        if (QVModelObjectContext* context = m_window.modelObjectContext(); context && trigger)
            context->deleteObjects({trigger});
    }
    void setCustomName(FWCProfilePopoverViewController*, const QString& name, const NS::Ref<FWCNetworkTrigger>& trigger) override
    {
        if (trigger)
            trigger->setCustomName(name);
    }
    void showNetworksWindowFocusingOnNetworkTrigger(FWCProfilePopoverViewController*,
                                                    const NS::Ref<FWCNetworkTrigger>& trigger) override
    {
        if (const auto document = m_window.rulesDocument())
            document->showNetworksWindowFocusingOnNetworkTrigger(trigger);
    }
    void profilePopoverViewControllerShowNetworksWindow(FWCProfilePopoverViewController*) override
    {
        if (const auto document = m_window.rulesDocument())
            document->showNetworksWindow();
    }
    void profilePopoverViewControllerAddNetworkTriggerCurrentNetwork(FWCProfilePopoverViewController* controller) override
    {
        if (const auto document = m_window.rulesDocument(); document && controller)
            document->addNetworkTriggerForCurrentNetworkWithProfile(controller->profile());
    }

private:
    FWCRulesWindowController& m_window;
};

namespace {
NS::Ref<FWCProfilePopoverViewController> popoverContent(const NS::Ref<NS::Popover>& popover)
{
    return popover ? std::dynamic_pointer_cast<FWCProfilePopoverViewController>(popover->contentViewController()) : nullptr;
}
} // namespace

void FWCRulesWindowController::makeProfileRows(FWCDocument& document)
{
    auto host = std::make_shared<ProfileRowsHost>(*this);
    m_profileRows = NS::make<FWCProfileRowsController>(document, *host);
    m_profileRowsHost = host;
}

void FWCRulesWindowController::updateProfilesList()
{
    if (m_profileRows)
        m_profileRows->updateProfilesList(); // tells profileRowsDidChange
}

NS::Ref<FWCSourceListNode> FWCRulesWindowController::sidebarNodeForProfileRow(const NS::Ref<FWCProfileRow>& row) const
{
    if (!row || !m_filterListProfilesNode)
        return nullptr;
    for (const auto& node : m_filterListProfilesNode->allChildren())
        if (node->semanticTag() == FWCProfileRow::Tag && node->profile() == row->profile())
            return node;
    return nullptr;
}

void FWCRulesWindowController::profileRowsDidChange()
{
    if (!m_profileRows || !m_filterListProfilesNode)
        return;
    // Nodes of rows still listed are kept, so that the sidebar keeps its selection.
    QList<NS::Ref<FWCSourceListNode>> nodes;
    for (const auto& row : m_profileRows->rows()) {
        auto node = sidebarNodeForProfileRow(row);
        if (!node) {
            node = NS::make<FWCSourceListNode>();
            node->setSemanticTag(FWCProfileRow::Tag);
            node->setProfile(row->profile());
        }
        node->setTitle(row->title());
        if (!row->imageName().isEmpty())
            node->setImage(NS::Image::imageNamed(row->imageName()));
        if (!row->highlightedImageName().isEmpty())
            node->setHighlightedImage(NS::Image::imageNamed(row->highlightedImageName()));
        const NS::Weak<FWCProfileRow> weakRow = row;
        node->setDuplicateNameChecker([weakRow](const QString& name) {
            const auto r = weakRow.lock();
            return !r || r->acceptsName(name);
        });
        nodes << node;
    }
    m_filterListProfilesNode->setAllChildren(nodes);
}

void FWCRulesWindowController::showPopoverForProfile(const NS::Ref<FWCProfile>& profile, const NS::Ref<FWCNetworkTrigger>& network)
{
    setSelectedProfile(profile);
    if (!profile || !m_profileRows || !m_outlineView)
        return;
    const auto node = sidebarNodeForProfileRow(m_profileRows->rowForProfile(profile));
    long row = -1;
    for (long r = 0; node && r < m_outlineView->numberOfRows(); ++r)
        if (nodeOfItem(m_outlineView->itemAtRow(r)) == node) {
            row = r;
            break;
        }
    if (row < 0)
        return;
    if (m_profilePopover && m_profilePopover->isShown())
        m_profilePopover->close();
    const auto document = rulesDocument();
    auto content = FWCProfilePopoverViewController::popoverViewControllerWithProfile(
        profile, m_profileRows->networkTriggersForProfile(profile));
    if (!m_profilePopoverDelegate)
        m_profilePopoverDelegate = std::make_shared<ProfilePopoverDelegate>(*this);
    content->setDelegate(m_profilePopoverDelegate);
    content->setCanAddNetworkTriggerForCurrentNetworkSignature(document && document->currentNetworkSignature());
    content->setNetworkTriggerForCurrentNetworkSignature(document ? document->networkTriggerForCurrentNetworkSignature() : nullptr);
    if (network)
        content->highlightNetworkTrigger(network);
    auto popover = NS::make<NS::Popover>();
    popover->setBehavior(NS::PopoverBehavior::Semitransient);
    popover->setContentViewController(content);
    popover->setDelegate(content);
    m_profilePopover = popover;
    auto& center = NS::NotificationCenter::defaultCenter();
    const NS::Weak<NS::Popover> weakPopover = popover;
    center.addObserver(this, NS::PopoverDidCloseNotification, popover.get(),
                       [this, weakPopover](const NS::Notification&) { profilePopoverDidClose(weakPopover.lock()); });
    // Another application made active takes the popover away, as a click outside it would.
    center.addObserver(this, NS::ApplicationDidResignActiveNotification, nullptr, [this](const NS::Notification&) {
        if (m_profilePopover && m_profilePopover->isShown())
            m_profilePopover->close();
    });
    popover->showRelativeToRect(m_outlineView->rectOfRow(row), m_outlineView.get(), NS::RectEdge::MaxX);
    // A row scrolled out of the sidebar has nothing to point at.
    if (!NS::NSIntersectsRect(m_outlineView->rectOfRow(row), m_outlineView->visibleRect()))
        popover->close();
}

void FWCRulesWindowController::profilePopoverDidClose(const NS::Ref<NS::Popover>& popover)
{
    if (!popover || popover != m_profilePopover)
        return;
    auto& center = NS::NotificationCenter::defaultCenter();
    center.removeObserver(this, NS::PopoverDidCloseNotification, popover.get());
    center.removeObserver(this, NS::ApplicationDidResignActiveNotification);
    m_profilePopover.reset();
    // The row's button loses its permanent look.
    if (m_outlineView)
        m_outlineView->setNeedsDisplay(true);
}

void FWCRulesWindowController::windowDidResignMain(const NS::Notification&)
{
    const auto application = NS::Application::sharedApplicationIfExists();
    if (application && application->isActive() && m_profilePopover && m_profilePopover->isShown())
        m_profilePopover->close();
}

void FWCRulesWindowController::currentNetworkSignatureDidChange()
{
    const auto content = popoverContent(m_profilePopover);
    const auto document = rulesDocument();
    if (!content || !document)
        return;
    content->setCanAddNetworkTriggerForCurrentNetworkSignature(bool(document->currentNetworkSignature()));
    content->setNetworkTriggerForCurrentNetworkSignature(document->networkTriggerForCurrentNetworkSignature());
}

void FWCRulesWindowController::reflectNetworkTriggerChangesInProfilePopover(const QVariantMap& changes)
{
    const auto content = popoverContent(m_profilePopover);
    if (!content || !m_profileRows)
        return;
    const auto profile = content->profile();
    // Triggers inserted or deleted that switch to the popover's profile.
    const auto ofProfile = [&](const QVariant& objects) {
        FWCProfilePopoverViewController::Triggers triggers;
        for (const QVariant& object : objects.toList())
            if (const auto trigger = NS::unwrap<FWCNetworkTrigger>(object)) {
                const auto behavior = trigger->profileSwitchingBehavior();
                if (behavior && behavior->profile() == profile)
                    triggers << trigger;
            }
        return triggers;
    };
    const auto inserted = ofProfile(changes.value(QStringLiteral("insertedObjects")));
    const auto deleted = ofProfile(changes.value(QStringLiteral("deletedObjects")));
    if (!inserted.isEmpty())
        content->addNetworkTriggers(inserted);
    if (!deleted.isEmpty())
        content->removeNetworkTriggers(deleted);
    if (!inserted.isEmpty() || !deleted.isEmpty())
        currentNetworkSignatureDidChange();

    // Updated triggers: one that now switches to the profile joins the list, one that no longer does leaves
    // it; any other change of a listed trigger is shown in place.
    const auto updated = NS::unwrap<QVMapTable>(changes.value(QStringLiteral("updatedObjects")));
    const auto updatedKeys = NS::unwrap<QVMapTable>(changes.value(QStringLiteral("updatedKeys")));
    if (!updated)
        return;
    const auto belonging = m_profileRows->networkTriggersForProfile(profile);
    bool reflect = false;
    for (const auto& object : updated->keys()) {
        const auto trigger = std::dynamic_pointer_cast<FWCNetworkTrigger>(object);
        if (!trigger)
            continue;
        const bool shown = content->arrangedNetworkTriggers().contains(trigger);
        const QStringList keys = updatedKeys ? updatedKeys->objectForKey(object.get()).toStringList() : QStringList();
        if (keys.contains(QStringLiteral("profileSwitchingBehavior"))) {
            const bool belongs = belonging.contains(trigger);
            if (shown && !belongs)
                content->removeNetworkTriggers({trigger});
            else if (belongs && !shown)
                content->addNetworkTriggers({trigger});
            else if (shown)
                reflect = true;
        } else if (shown) {
            reflect = true;
        }
    }
    if (reflect)
        content->reflectModelUpdatesInNetworkTriggers();
}

// --- the outline's questions about profile rows -----------------------------------------------------------------

NS::Ref<FWCProfileRow> FWCRulesWindowController::profileRowOfItem(const QVariant& item) const
{
    const auto node = nodeOfItem(item);
    if (!node || !m_profileRows || node->semanticTag() != FWCProfileRow::Tag || node->parent() != m_filterListProfilesNode)
        return nullptr;
    for (const auto& row : m_profileRows->rows())
        if (row->profile() == node->profile())
            return row;
    return nullptr;
}

std::optional<bool> FWCRulesWindowController::shouldBecomeFirstResponderOnClickInRow(FWCOutlineView* outline, long row)
{
    if (!outline || row < 0 || row >= outline->numberOfRows() || !m_profileRows)
        return false;
    return m_profileRows->shouldBecomeFirstResponderOnClick(profileRowOfItem(outline->itemAtRow(row)));
}

std::optional<bool> FWCRulesWindowController::consumesKeyDownEvent(FWCOutlineView*, const NS::Ref<NS::Event>& event)
{
    if (!event || !m_profileRows || !m_filterTreeController)
        return false;
    const auto selected = m_filterTreeController->selectedNodes();
    const auto row = selected.empty() ? nullptr : profileRowOfItem(NS::wrap(selected.back()));
    return m_profileRows->consumesKeyDown(*event, row);
}

std::optional<NS::Ref<NS::Menu>> FWCRulesWindowController::menuForItem(FWCOutlineView* outline, const QVariant& item, long clickedRow)
{
    const auto row = profileRowOfItem(item);
    if (!row)
        return NS::Ref<NS::Menu>();
    // The menu acts on the row it was opened on: that row alone is selected.
    if (outline && clickedRow >= 0)
        outline->selectRowIndexes(NS::IndexSet(quint64(clickedRow)), false);
    auto menu = NS::make<NS::Menu>();
    for (const FWCProfileMenuItem& entry : m_profileRows->menuItemsForRow(row)) {
        if (entry.separator) {
            menu->addItem(NS::MenuItem::separatorItem());
            continue;
        }
        auto menuItem = NS::make<NS::MenuItem>(QVLocalizedStringFromTable(entry.titleKey, QStringLiteral("RulesWindow")),
                                               entry.action, QString());
        menuItem->setTarget(self());
        menuItem->setRepresentedObject(NS::wrap(entry.representedObject));
        menu->addItem(menuItem);
    }
    return menu;
}

std::optional<bool> FWCRulesWindowController::shouldCommitEditedValue(FWCOutlineView*, QVariant* value, const QVariant& item)
{
    const auto node = nodeOfItem(item);
    if (!node || !node->profile() || !value)
        return std::nullopt;
    QString name = value->toString();
    NS::Ref<NS::Error> error;
    if (!node->validateTitle(&name, &error)) {
        // The profile keeps its name; the person learns why.
        presentErrorSheet(error);
        return false;
    }
    *value = name;
    return true;
}

std::optional<unsigned> FWCRulesWindowController::validateDrop(NS::OutlineView*, NS::DraggingInfo& info, const QVariant& item,
                                                               long childIndex)
{
    if (!m_profileRows)
        return NS::DragOperationNone;
    return m_profileRows->validateDrop(profileRowOfItem(item), childIndex, info.modifierFlags());
}

std::optional<bool> FWCRulesWindowController::acceptDrop(NS::OutlineView*, NS::DraggingInfo& info, const QVariant& item, long)
{
    const auto row = profileRowOfItem(item);
    const auto pasteboard = info.draggingPasteboard();
    if (!m_profileRows || !row || !pasteboard)
        return false;
    return m_profileRows->acceptDrop(row, *pasteboard, info.modifierFlags());
}

void FWCRulesWindowController::outlineViewDoubleAction(const NS::ObjectRef&)
{
    if (!m_outlineView || !m_profileRows)
        return;
    const long row = m_outlineView->selectedRow();
    if (row < 0 || row >= m_outlineView->numberOfRows())
        return;
    if (const auto profileRow = profileRowOfItem(m_outlineView->itemAtRow(row)))
        m_profileRows->doubleClick(profileRow);
}

namespace {
NS::Ref<FWCProfile> profileOfSender(const NS::ObjectRef& sender)
{
    // A menu item, or a row's button, carries its row's profile.
    if (const auto item = std::dynamic_pointer_cast<NS::MenuItem>(sender))
        return NS::unwrap<FWCProfile>(item->representedObject());
    if (const auto cell = std::dynamic_pointer_cast<NS::Cell>(sender))
        return NS::unwrap<FWCProfile>(cell->representedObject());
    return nullptr;
}
} // namespace

void FWCRulesWindowController::activateProfileAction(const NS::ObjectRef& sender)
{
    if (m_profileRows)
        m_profileRows->toggleActiveProfile(profileOfSender(sender));
}

void FWCRulesWindowController::deleteProfileAction(const NS::ObjectRef& sender)
{
    if (m_profileRows)
        m_profileRows->deleteProfile(profileOfSender(sender));
}

void FWCRulesWindowController::renameProfileAction(const NS::ObjectRef& sender)
{
    if (m_profileRows)
        m_profileRows->renameProfile(profileOfSender(sender));
}

void FWCRulesWindowController::showPopoverForProfileAction(const NS::ObjectRef& sender)
{
    auto profile = profileOfSender(sender);
    // A row's round button sends from the sidebar, whose clicked row is the profile's.
    if (const auto outline = std::dynamic_pointer_cast<NS::OutlineView>(sender);
        outline && outline->clickedRow() >= 0 && outline->clickedRow() < outline->numberOfRows())
        if (const auto node = nodeOfItem(outline->itemAtRow(outline->clickedRow())))
            profile = node->profile();
    // The popover toggles: asked again for the profile it shows, it closes.
    if (m_profilePopover && m_profilePopover->isShown()) {
        const auto content = std::dynamic_pointer_cast<FWCProfilePopoverViewController>(m_profilePopover->contentViewController());
        m_profilePopover->close();
        if (content && content->profile() == profile)
            return;
    }
    if (profile)
        showPopoverForProfile(profile, nullptr);
}

void FWCRulesWindowController::createNewProfileAction(const NS::ObjectRef&)
{
    if (m_profileRows && ruleAndProfileEditingAllowed())
        m_profileRows->createNewProfile();
}

void FWCRulesWindowController::prepareProfileCell(NS::Cell& cell, FWCSourceListNode& node)
{
    auto* sourceCell = dynamic_cast<QVSourceListCell*>(&cell);
    if (!sourceCell || !m_profileRows)
        return;
    NS::Ref<FWCProfileRow> row;
    for (const auto& r : m_profileRows->rows())
        if (r->profile() == node.profile())
            row = r;
    NS::Ref<FWCProfileRow> popoverRow;
    if (m_profilePopover && m_profilePopover->isShown())
        if (const auto content = std::dynamic_pointer_cast<FWCProfilePopoverViewController>(m_profilePopover->contentViewController()))
            popoverRow = m_profileRows->rowForProfile(content->profile());
    const auto button = sourceCell->buttonCell();
    if (!row || !button)
        return;
    const FWCProfileRowButtonLook look = m_profileRows->popoverButtonLook(row, sourceCell->isHighlighted(), popoverRow);
    const auto image = [](const QString& name) { return name.isEmpty() ? nullptr : NS::Image::imageNamed(name); };
    button->setImage(image(look.image));
    button->setMouseOverImage(image(look.mouseOverImage));
    button->setAlternateImage(image(look.pressedImage));
    button->setButtonType(NS::ButtonType::MomentaryChange);
    button->setTarget(self());
    button->setAction(look.action);
    button->setRepresentedObject(NS::wrap(row->profile()));
}
