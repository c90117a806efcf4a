// The rules window's panes around the table: the sidebar and the info view as collapsible sidebars, the info
// view's process name, summary and notes, the bars under the sidebar and the info view with the handles that
// move their dividers, the buttons that show and hide them, and the administrator panel.

#include "FWCRulesWindowPanes.h"
#include "FWCWindowTexts.h"

#include "FWCNotesTextField.h"
#include "FWCReadOnlyTextView.h"
#include "FWCRule.h"
#include "FWCRuleDisplay.h"
#include "FWCRulesBottomBarController.h"
#include "FWCRulesWindowArtwork.h"
#include "FWCTransparentScroller.h"
#include "FWCUserDefaults.h"

#include "QVGradientBackgroundView.h"
#include "QVLocalizedString.h"

#include "appkit/Application.h"
#include "appkit/ClipView.h"
#include "appkit/Image.h"
#include "appkit/KeyValueBinding.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Popover.h"
#include "appkit/TextStorage.h"
#include "appkit/Window.h"
#include "foundation/AttributedString.h"

namespace {

const QString kAdministratorMode = QStringLiteral("AdministratorMode");
constexpr double kInfoWidth = 260;
constexpr double kBarHeight = 23;
constexpr double kNotesHeaderHeight = 22;

// A sidebar pane that tells when it is shown or hidden (the sidebar controller hides it when it collapses,
// at the end of its slide). Showing or hiding a view marks it for display, which is where it notices.
class SidebarPane final : public NS::View {
public:
    using NS::View::View;
    std::function<void()> hiddenDidChange;
    void setNeedsDisplayInRect(const NS::Rect& rect) override
    {
        NS::View::setNeedsDisplayInRect(rect);
        if (isHidden() != m_wasHidden) {
            m_wasHidden = isHidden();
            if (hiddenDidChange)
                hiddenDidChange();
        }
    }

private:
    bool m_wasHidden = false;
};

NS::Ref<NS::Button> toggleButton(const NS::Rect& frame, const NS::ObjectRef& target, const QString& action)
{
    auto button = NS::make<NS::Button>(frame);
    button->setBordered(false);
    button->setTitle(QString());
    button->setImagePosition(NS::CellImagePosition::ImageOnly);
    button->setTarget(target);
    button->setAction(action);
    return button;
}

NS::Ref<NS::View> splitHandle(const NS::Rect& frame)
{
    auto handle = NS::make<NS::ImageView>(frame);
    handle->setImage(NS::Image::imageNamed(FWCRulesWindowArtwork::SplitHandleImageName));
    return handle;
}

} // namespace

// --- building ---------------------------------------------------------------------------------------------------

void FWCRulesWindowController::makePanes(NS::View& content, NS::View& main)
{
    FWCRulesWindowArtwork::registerImages();
    m_panes = std::make_unique<Panes>();
    Panes& p = *m_panes;
    const NS::Rect bounds = content.bounds();
    const double height = bounds.size.height;
    NS::Rect mainFrame = main.frame();
    mainFrame.size.width = bounds.size.width - mainFrame.origin.x - kInfoWidth;
    main.setFrame(mainFrame);

    p.infoView = NS::make<NS::View>(NS::Rect{{bounds.size.width - kInfoWidth, 0}, {kInfoWidth, height}});
    p.processNameTextField = NS::TextField::labelWithString(QString());
    p.processNameTextField->setFrame(NS::Rect{{12, height - 30}, {kInfoWidth - 24, 20}});
    p.processNameTextField->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMinYMargin);
    p.infoView->addSubview(p.processNameTextField);

    // The summary above, the notes below; the notes header is the divider's handle.
    const double splitHeight = height - 36;
    p.infoSplitView = NS::make<NS::SplitView>();
    p.infoSplitView->setFrame(NS::Rect{{0, 0}, {kInfoWidth, splitHeight}});
    p.infoSplitView->setVertical(false);
    p.infoSplitView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    const double summaryHeight = splitHeight - 160;
    p.ruleSummaryScrollView = NS::make<NS::ScrollView>(NS::Rect{{0, 0}, {kInfoWidth, summaryHeight}});
    p.ruleSummaryScrollView->setHasVerticalScroller(true);
    // The summary is read, not edited: no insertion point; its scroller lets the pane show through, over the
    // text's margin, and shows only while the summary scrolls or when a long one is shown.
    p.ruleSummaryScrollView->setVerticalScroller(NS::make<FWCTransparentScroller>());
    p.ruleSummaryScrollView->setScrollerStyle(NS::ScrollerStyle::Overlay);
    p.ruleSummaryTextView = NS::make<FWCReadOnlyTextView>(NS::Rect{{0, 0}, {kInfoWidth, summaryHeight}});
    p.ruleSummaryTextView->setEditable(false);
    p.ruleSummaryTextView->setTextContainerInset(NS::Size{15.0, 0});
    p.ruleSummaryScrollView->setDocumentView(p.ruleSummaryTextView);
    // The summary wraps within what the pane shows of it, the scroller's room left out, also when the pane
    // is made wider or narrower.
    p.ruleSummaryTextView->setAutoresizingMask(NS::ViewWidthSizable);
    p.ruleSummaryTextView->setFrameSize(NS::Size{p.ruleSummaryScrollView->contentView()->bounds().size.width, summaryHeight});
    auto notes = NS::make<NS::View>(NS::Rect{{0, 0}, {kInfoWidth, 160}});
    p.notesBackgroundView = NS::make<NS::ImageView>(NS::Rect{{0, 160 - kNotesHeaderHeight}, {kInfoWidth, kNotesHeaderHeight}});
    p.notesBackgroundView->setImage(NS::Image::imageNamed(FWCRulesWindowArtwork::NotesHeaderImageName));
    p.notesBackgroundView->setImageScaling(NS::ImageScaling::AxesIndependently);
    p.notesBackgroundView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMinYMargin);
    notes->addSubview(p.notesBackgroundView);
    p.notesMenuPopUp = NS::make<NS::PopUpButton>(NS::Rect{{kInfoWidth - 40, 0}, {36, kNotesHeaderHeight}}, true);
    p.notesMenuPopUp->setAutoresizingMask(NS::ViewMinXMargin);
    p.notesMenuPopUp->addItemWithTitle(QString()); // a pull-down shows its first item as the button
    p.notesMenuPopUp->addItemWithTitle(FWCRulesWindowText("Restore Notes"));
    p.notesMenuPopUp->lastItem()->setAction(QStringLiteral("restoreHelpText:"));
    p.notesBackgroundView->addSubview(p.notesMenuPopUp);
    p.notesTextField = NS::make<FWCNotesTextField>(NS::Rect{{12, 6}, {kInfoWidth - 24, 160 - kNotesHeaderHeight - 12}});
    p.notesTextField->setEditable(true);
    p.notesTextField->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    notes->addSubview(p.notesTextField);
    p.infoSplitView->addSubview(p.ruleSummaryScrollView);
    p.infoSplitView->addSubview(notes);
    p.infoView->addSubview(p.infoSplitView);
    content.addSubview(p.infoView);

    // The notes follow the selection and are written back to it.
    NS::bind(p.notesTextField, NS::ValueBinding, rulesController(), QStringLiteral("selection.localizedHelpText"),
             {{NS::ConditionallySetsEditableBindingOption, true}});
}

void FWCRulesWindowController::setUpSidebars()
{
    if (!m_panes || !m_filterSidebarView || !m_tableScrollView)
        return;
    Panes& p = *m_panes;
    const NS::Weak<NS::Object> weak = self();
    const auto followHidden = [weak] {
        if (const auto me = std::dynamic_pointer_cast<FWCRulesWindowController>(weak.lock()))
            me->updateBottomBarToggleButtons();
    };
    // Each sidebar is wrapped into a plain pane of its own size that the sidebar controller shows and hides.
    const auto wrap = [&](const NS::Ref<NS::View>& view, bool hidden) {
        NS::View* container = view->superview();
        auto pane = NS::make<SidebarPane>(view->frame());
        pane->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
        view->removeFromSuperview();
        view->setFrame(pane->bounds());
        view->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
        view->setHidden(false);
        pane->addSubview(view);
        if (container)
            container->addSubview(pane);
        pane->setHidden(hidden);
        pane->hiddenDidChange = followHidden;
        return pane;
    };
    p.sidebarScrollView = m_filterSidebarView;
    p.leftSidebar = wrap(m_filterSidebarView, false);
    p.rightSidebar = wrap(p.infoView, true);
    p.sidebarController = NS::make<QVSidebarController>();
    p.sidebarController->setLeftSidebarView(p.leftSidebar);
    p.sidebarController->setContentView(std::static_pointer_cast<NS::View>(m_tableScrollView->superview()->self()));
    p.sidebarController->setRightSidebarView(p.rightSidebar);
    p.sidebarController->setDelegate(self());
    p.sidebarController->awakeFromNib();
}

void FWCRulesWindowController::initSideBottomBars(FWCRulesBottomBarViews& views)
{
    if (!m_panes)
        return;
    Panes& p = *m_panes;
    // The bars under the sidebar and the info view, each with the handle that moves its pane's divider.
    const double leftWidth = m_filterSidebarView->frame().size.width;
    p.leftBar = NS::make<QVGradientBackgroundView>(NS::Rect{{0, 0}, {leftWidth, kBarHeight}});
    p.leftBar->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMaxYMargin);
    p.leftSplitHandle = splitHandle(NS::Rect{{leftWidth - 15, 0}, {15, kBarHeight}});
    p.leftSplitHandle->setAutoresizingMask(NS::ViewMinXMargin);
    p.leftBar->addSubview(p.leftSplitHandle);
    const double rightWidth = p.infoView->frame().size.width;
    p.rightBar = NS::make<QVGradientBackgroundView>(NS::Rect{{0, 0}, {rightWidth, kBarHeight}});
    p.rightBar->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMaxYMargin);
    p.rightSplitHandle = splitHandle(NS::Rect{{0, 0}, {15, kBarHeight}});
    p.rightSplitHandle->setAutoresizingMask(NS::ViewMaxXMargin);
    p.rightBar->addSubview(p.rightSplitHandle);

    // The buttons sit at the ends of the bar under the table, so that a collapsed sidebar can come back.
    const double centerWidth = views.centerBar ? views.centerBar->frame().size.width : 0;
    p.leftToggleButton = toggleButton(NS::Rect{{0, 0}, {kBarHeight + 4, kBarHeight}}, self(), QStringLiteral("toggleFilterSidebar:"));
    p.leftToggleButton->setAutoresizingMask(NS::ViewMaxXMargin);
    p.rightToggleButton = toggleButton(NS::Rect{{centerWidth - kBarHeight - 4, 0}, {kBarHeight + 4, kBarHeight}}, self(),
                                       QStringLiteral("toggleInfoSidebar:"));
    p.rightToggleButton->setAutoresizingMask(NS::ViewMinXMargin);
    if (views.centerBar) {
        views.centerBar->addSubview(p.leftToggleButton);
        views.centerBar->addSubview(p.rightToggleButton);
    }
    views.leftBar = p.leftBar;
    views.rightBar = p.rightBar;
    views.sidebarScrollView = m_filterSidebarView;
    views.infoView = p.infoView;
    views.leftToggleButton = p.leftToggleButton;
    views.rightToggleButton = p.rightToggleButton;
}

// --- sidebars -----------------------------------------------------------------------------------------------------

NS::Ref<QVSidebarController> FWCRulesWindowController::sidebarController() const
{
    return m_panes ? m_panes->sidebarController : nullptr;
}

bool FWCRulesWindowController::isLeftSidebarCollapsed() const
{
    const auto sidebars = sidebarController();
    return sidebars && sidebars->isLeftSidebarCollapsed();
}

bool FWCRulesWindowController::isRightSidebarCollapsed() const
{
    const auto sidebars = sidebarController();
    return !sidebars || sidebars->isRightSidebarCollapsed();
}

void FWCRulesWindowController::setLeftSidebarCollapsed(bool collapsed, bool animate)
{
    if (const auto sidebars = sidebarController())
        sidebars->setLeftSidebarCollapsed(collapsed, animate);
}

void FWCRulesWindowController::toggleFilterSidebar(const NS::ObjectRef& sender)
{
    if (const auto sidebars = sidebarController())
        sidebars->toggleLeftSidebar(sender);
}

void FWCRulesWindowController::toggleInfoSidebar(const NS::ObjectRef& sender)
{
    if (const auto sidebars = sidebarController())
        sidebars->toggleRightSidebar(sender);
}

void FWCRulesWindowController::updateBottomBarToggleButtons()
{
    if (!m_bottomBar)
        return;
    const bool left = isLeftSidebarCollapsed(), right = isRightSidebarCollapsed();
    m_bottomBar->updateBottomBarToggleButtons(left, right);
    // The buttons say what they do, as the menu items do.
    if (m_panes && m_panes->leftToggleButton)
        m_panes->leftToggleButton->setToolTip(FWCRulesWindowText(left ? "Show sidebar" : "Hide sidebar"));
    if (m_panes && m_panes->rightToggleButton)
        m_panes->rightToggleButton->setToolTip(FWCRulesWindowText(right ? "Show info sidebar" : "Hide info sidebar"));
}

std::optional<NS::Rect> FWCRulesWindowController::additionalEffectiveRectOfDividerForSidebar(QVSidebarController*,
                                                                                             NS::View* sidebar)
{
    if (!m_panes || !sidebar || !sidebar->superview())
        return NS::ZeroRect;
    NS::View* handle = nullptr;
    if (sidebar == m_panes->rightSidebar.get())
        handle = m_panes->rightSplitHandle.get();
    else if (sidebar == m_panes->leftSidebar.get())
        handle = m_panes->leftSplitHandle.get();
    if (!handle || !handle->superview())
        return NS::ZeroRect;
    return sidebar->superview()->convertRectFromView(handle->frame(), handle->superview());
}

void FWCRulesWindowController::sidebarControllerDidResizeSubviews(QVSidebarController*)
{
    if (m_profilePopover && m_profilePopover->isShown())
        m_profilePopover->close();
}

// --- the info view ------------------------------------------------------------------------------------------------

void FWCRulesWindowController::updateInfoView()
{
    if (!m_panes || !m_panes->processNameTextField)
        return;
    Panes& p = *m_panes;
    const auto selected = selectedRules();
    const bool one = selected.size() == 1;
    const NS::Ref<NS::Object> controller = rulesController();
    // The name field shows the one rule's process (and what it runs through), or the process name the
    // selected rules share.
    if (!p.bound || p.bindingsForOneRule != one) {
        NS::unbind(p.processNameTextField.get(), NS::ValueBinding);
        NS::bind(p.processNameTextField, NS::ValueBinding, controller,
                 one ? QStringLiteral("selection.processAndViaName") : QStringLiteral("selection.processName"),
                 {{NS::ConditionallySetsEditableBindingOption, false}});
        p.bound = true;
        p.bindingsForOneRule = one;
    }
    NS::Ref<NS::AttributedString> summary;
    if (one) {
        summary = selected.first()->detailedSummary();
    } else if (!selected.isEmpty()) {
        // The path the selected rules share, below the same padding as a rule's summary; none when they differ.
        const QString path = selected.first()->processPathDisplayString();
        bool same = true;
        for (const auto& rule : selected)
            same = same && rule->processPathDisplayString() == path;
        if (same && !path.isEmpty()) {
            auto text = NS::make<NS::MutableAttributedString>(QString());
            if (const auto padding = FWCRuleDisplay::detailedSummaryTopPadding())
                text->appendAttributedString(*padding);
            text->appendAttributedString(NS::AttributedString(path, FWCRuleDisplay::detailedSummaryStringAttributes()));
            summary = text;
        }
    }
    if (summary)
        p.ruleSummaryTextView->textStorage()->setAttributedString(*summary);
    else
        p.ruleSummaryTextView->textStorage()->setAttributedString(NS::AttributedString(QString()));
    // The text view is as tall as the summary, and at least as tall as the pane shows: only a summary longer
    // than the pane scrolls.
    const double shownHeight = p.ruleSummaryScrollView->contentView()->bounds().size.height;
    p.ruleSummaryTextView->setMinSize(NS::Size{0, shownHeight});
    p.ruleSummaryTextView->sizeToFit();
    // A new summary starts at its top; an empty one does not bounce.
    p.ruleSummaryScrollView->contentView()->scrollToPoint(NS::ZeroPoint);
    p.ruleSummaryScrollView->reflectScrolledClipView(p.ruleSummaryScrollView->contentView().get());
    // One rule's summary longer than the pane shows that there is more to scroll to.
    if (one && p.ruleSummaryTextView->frame().size.height > shownHeight + 0.5)
        p.ruleSummaryScrollView->flashScrollers();
    p.ruleSummaryScrollView->setVerticalScrollElasticity(summary && summary->length() > 0 ? NS::ScrollElasticity::Automatic
                                                                                            : NS::ScrollElasticity::None);
}

void FWCRulesWindowController::windowDidResignKey(const NS::Notification&)
{
    // A note being typed is kept when the window loses the keyboard.
    if (!m_panes || !m_panes->notesTextField || !isWindowLoaded())
        return;
    const auto window = this->window();
    if (m_panes->notesTextField->currentEditor())
        window->endEditingFor(m_panes->notesTextField);
}

// --- the administrator panel -------------------------------------------------------------------------------------

NS::Ref<NS::Panel> FWCRulesWindowController::adminInspectorWindow() const
{
    return m_panes ? m_panes->adminInspectorWindow : nullptr;
}

void FWCRulesWindowController::updateAdminInspectorWindow()
{
    if (!m_panes || !isWindowLoaded())
        return;
    const auto shared = FWCUserDefaults::sharedInstance();
    const bool on = shared->valueForKey(kAdministratorMode).toBool();
    if (!on) {
        if (m_panes->adminInspectorWindow)
            m_panes->adminInspectorWindow->orderOut(nullptr);
        return;
    }
    if (!window()->isVisible())
        return; // shown with the window
    if (!m_panes->adminInspectorWindow) {
        // What administrator mode narrows the table to: each box keeps only the rules it names.
        auto panel = NS::make<NS::Panel>(NS::Rect{{0, 0}, {260, 104}},
                                         NS::WindowStyleMaskTitled | NS::WindowStyleMaskClosable | NS::WindowStyleMaskUtilityWindow);
        panel->setTitle(FWCRulesWindowText("Administrator"));
        panel->setReleasedWhenClosed(false);
        panel->setFloatingPanel(true);
        panel->setBecomesKeyOnlyIfNeeded(true);
        const struct {
            const char* title;
            QString key;
        } boxes[] = {{"Only Factory Rules", FWCAdministratorModeFilterFactoryRulesKey},
                     {"Only Hidden Rules", FWCAdministratorModeFilterHiddenRulesKey},
                     {"Only Rules of the Current User", FWCAdministratorModeFilterRulesForCurrentUserKey}};
        double y = 72;
        for (const auto& box : boxes) {
            auto checkbox = NS::Button::checkboxWithTitle(FWCRulesWindowText(box.title), nullptr, QString());
            checkbox->setFrame(NS::Rect{{14, y}, {232, 20}});
            NS::bind(checkbox, NS::ValueBinding, shared, box.key);
            panel->contentView()->addSubview(checkbox);
            y -= 28;
        }
        const NS::Rect frame = window()->frame();
        panel->setFrameTopLeftPoint(NS::Point{frame.origin.x + frame.size.width + 8, frame.origin.y + frame.size.height});
        m_panes->adminInspectorWindow = panel;
    }
    m_panes->adminInspectorWindow->orderFront(nullptr);
}

// --- actions ------------------------------------------------------------------------------------------------------

NS::ActionHandler FWCRulesWindowController::sidebarActionHandler(const QString& action)
{
    if (action == u"toggleFilterSidebar:")
        return NS::bindAction(this, &FWCRulesWindowController::toggleFilterSidebar);
    if (action == u"toggleInfoSidebar:")
        return NS::bindAction(this, &FWCRulesWindowController::toggleInfoSidebar);
    if (action == u"outlineViewDoubleAction:")
        return NS::bindAction(this, &FWCRulesWindowController::outlineViewDoubleAction);
    if (action == u"activateProfileAction:")
        return NS::bindAction(this, &FWCRulesWindowController::activateProfileAction);
    if (action == u"deleteProfileAction:")
        return NS::bindAction(this, &FWCRulesWindowController::deleteProfileAction);
    if (action == u"renameProfileAction:")
        return NS::bindAction(this, &FWCRulesWindowController::renameProfileAction);
    if (action == u"showPopoverForProfileAction:")
        return NS::bindAction(this, &FWCRulesWindowController::showPopoverForProfileAction);
    if (action == u"createNewProfileAction:")
        return NS::bindAction(this, &FWCRulesWindowController::createNewProfileAction);
    // Esc in the window closes the profile popover.
    if (action == u"cancelOperation:" && m_profilePopover && m_profilePopover->isShown())
        return [popover = m_profilePopover](const NS::ObjectRef&) { popover->performClose(nullptr); };
    return {};
}
