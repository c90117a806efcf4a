// The rules window's profile rows: the rows controller's rows shown under the Profiles group of the sidebar,
// and the profile popover shown beside a profile's row. Kept apart from the window's main file because the
// rows controller and the table delegate each declare the rule drag type.

#include "FWCRulesWindowController.h"

#include "FWCOutlineView.h"
#include "FWCProfilePopoverViewController.h"
#include "FWCProfileRowsController.h"
#include "FWCUserDefaults.h"

#include "appkit/Image.h"
#include "appkit/Popover.h"
#include "appkit/Window.h"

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
        if (const auto node = m_window.sidebarNodeForProfileRow(row))
            m_window.selectSidebarNode(node);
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
    auto content = FWCProfilePopoverViewController::popoverViewControllerWithProfile(
        profile, m_profileRows->networkTriggersForProfile(profile));
    if (network)
        content->highlightNetworkTrigger(network);
    m_profilePopover = NS::make<NS::Popover>();
    m_profilePopover->setContentViewController(content);
    m_profilePopover->showRelativeToRect(m_outlineView->rectOfRow(row), m_outlineView.get(), NS::RectEdge::MaxX);
}
