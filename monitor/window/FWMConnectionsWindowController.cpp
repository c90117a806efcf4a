#include "FWMConnectionsWindowController.h"

#include "FWMAnimatableWindow.h"
#include "FWMConnectionInspectorController.h"
#include "FWMConnectionsDocument.h"
#include "FWMConnectionsWindowGeometry.h"
#include "FWMDataModel.h"
#include "FWMDocumentController.h"
#include "FWMDrawnControls.h"
#include "FWMEmptyListLabel.h"
#include "FWMLabelPopoverViewController.h"
#include "FWMPredicate.h"
#include "FWMRunLoopPerformer.h"
#include "FWMTitlebarLayout.h"
#include "FWMTitlebarView.h"
#include "FWMTrafficView.h"
#include "FWMTrafficViewController.h"

#include "FWALaunchers.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVDateFormatter.h"
#include "QVTokenSearchField.h"

#include "appkit/AnimationContext.h"
#include "appkit/Button.h"
#include "appkit/Event.h"
#include "appkit/Image.h"
#include "appkit/KeyCodes.h"
#include "appkit/Menu.h"
#include "appkit/Popover.h"
#include "appkit/MenuItem.h"
#include "appkit/Screen.h"
#include "appkit/TrackingArea.h"
#include "QVLocalizedString.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Timer.h"

#include <QRegion>
#include <algorithm>
#include <cmath>

NS_DEFINE_CLASS(FWMConnectionsWindowController, 0)

namespace Geometry = FWMConnectionsWindowGeometry;

namespace {

const QString kLineCount = QStringLiteral("ConnectionsViewLineCount");
const QString kWidth = QStringLiteral("ConnectionsViewWidth");
const QString kPositions = QStringLiteral("ConnectionsWindowPositions");
const QString kLastScreen = QStringLiteral("ConnectionsWindowLastScreenNumber");
const QString kFloating = QStringLiteral("MonitorWindowFloating");
const QString kTrafficVisible = QStringLiteral("ConnectionsWindowTrafficViewVisible");
const QString kSearchString = QStringLiteral("ConnectionsWindowSearchString");
const QString kPrivacy = QStringLiteral("RespectOtherUsersPrivacy");
const QString kAutoHideDelay = QStringLiteral("MonitorAutoHideAfterHoverDelay");
// How long the graph's container takes to slide to its place below the list when the window is tiled.
constexpr double kContainerSlideDuration = 0.5;
const QString kInspectorX = QStringLiteral("InspectorWindowOriginX");
const QString kInspectorY = QStringLiteral("InspectorWindowOriginY");
const QString kInspectorSections = QStringLiteral("InspectorWindowSectionsStates");

constexpr double kWindowWidth = 400;
constexpr double kToolbarHeight = 30;
constexpr double kConnectionsBottomMargin = 10;
constexpr double kEmptyListTextHeight = 44; // three lines of the empty list's text

QString localized(const QString& key) { return QVLocalizedStringFromTable(key, QStringLiteral("ConnectionsWindow")); }

QRectF qrect(const NS::Rect& r) { return QRectF(r.x(), r.y(), r.width(), r.height()); }
NS::Rect nsrect(const QRectF& r) { return NS::makeRect(r.x(), r.y(), r.width(), r.height()); }

// Backspace or the forward Delete key, with no modifier: the list's Delete command.
bool isDeleteKey(const NS::Event& event)
{
    constexpr uint64_t modifiers = NS::EventModifierFlagShift | NS::EventModifierFlagControl | NS::EventModifierFlagOption |
                                   NS::EventModifierFlagCommand;
    const QString keys = event.charactersIgnoringModifiers();
    return !(event.modifierFlags() & modifiers) && keys.size() == 1 &&
           (keys.at(0) == QChar(NS::DeleteCharacter) || keys.at(0) == QChar(NS::BackspaceCharacter) ||
            keys.at(0) == QChar(NS::DeleteFunctionKey));
}

uint32_t displayID(const NS::Screen& screen)
{
    return screen.deviceDescription().value(QStringLiteral("NSScreenNumber")).toUInt();
}

} // namespace

FWMConnectionsWindowController::FWMConnectionsWindowController() : m_list(FWMConnectionsListHost::make())
{
    FWMHoverMode::Window ops;
    ops.isVisible = [this] { return isWindowLoaded() && window()->isVisible(); };
    ops.mouseIsInsideFrame = [this] {
        if (!isWindowLoaded())
            return false;
        const NS::Point p = window()->convertPointToScreen(window()->mouseLocationOutsideOfEventStream());
        return qrect(window()->frame()).contains(QPointF(p.x, p.y));
    };
    ops.orderFront = [this] {
        window()->orderFrontRegardless();
        showInspectorIfAlreadyVisible();
    };
    ops.positionAndFadeIn = [this] {
        positionWindowOnScreen(m_hoverScreen);
        animatableWindow().orderFrontRegardlessWithFadeIn();
    };
    ops.setTrackingArea = [this](bool installed) {
        auto content = window()->contentView();
        for (const auto& area : std::vector<NS::Ref<NS::TrackingArea>>(content->trackingAreas()))
            if (area->owner().get() == this)
                content->removeTrackingArea(area);
        if (installed)
            content->addTrackingArea(NS::make<NS::TrackingArea>(
                content->bounds(), NS::TrackingMouseEnteredAndExited | NS::TrackingActiveAlways,
                std::static_pointer_cast<NS::Responder>(self())));
        m_trackingAreaInstalled = installed;
    };
    ops.closeWithFadeOut = [this] { animatableWindow().closeWithFadeOut(); };
    ops.autoHideDelay = [] { return FWUserDefaults::sharedInstance()->doubleForKey(kAutoHideDelay); };
    m_hover = std::make_unique<FWMHoverMode>(std::move(ops));
}

FWMConnectionsWindowController::~FWMConnectionsWindowController()
{
    NS::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_observesPrivacy)
        if (auto defaults = FWUserDefaults::existingSharedInstance())
            defaults->removeObserver(this, kPrivacy);
    if (m_positionSaveTimer)
        m_positionSaveTimer->invalidate();
    if (m_trafficViewController)
        m_trafficViewController->invalidate();
    if (m_inspector) {
        m_inspector->setMainWindowController(nullptr);
        m_inspector->close();
    }
    if (m_popover)
        m_popover->close();
    // A snapshot's model ends with its window; the live model goes on.
    if (m_dataModel && !m_dataModel->isLiveModel()) {
        m_list->setAnimationsEnabled(false);
        m_dataModel->invalidate();
    }
}

// --- the window ----------------------------------------------------------------------------------------------

void FWMConnectionsWindowController::loadWindow()
{
    buildWindow();
}

void FWMConnectionsWindowController::buildWindow()
{
    const double listHeight = m_list->minimumLineCount() * m_list->lineHeight();
    const double titleHeight = FWMTitlebarView::height();
    const double height = kConnectionsBottomMargin + 1 + listHeight + 1 + kToolbarHeight + titleHeight;
    // The monitor's own frame: borderless, with the drawn shadow, title bar and resize zones.
    auto window = NS::make<FWMAnimatableWindow>(NS::makeRect(0, 0, kWindowWidth, height));
    window->setReleasedWhenClosed(false);
    auto content = window->contentView();
    // The top band behind the title bar and tool bar, lighter while the window is key, under everything else.
    auto band = NS::make<FWMConnectionWindowContentView>(NS::makeRect(0, 0, kWindowWidth, height));
    band->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    content->addSubview(band);
    content->setAutoresizesSubviews(true);
    const double w = kWindowWidth;

    m_titlebar = NS::make<FWMTitlebarView>(NS::makeRect(0, height - titleHeight, w, titleHeight));
    m_titlebar->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMinYMargin);
    m_titlebar->onShowSnapshotInformation = [this](const NS::Ref<NS::View>& view) { showSnapshotPopoverAndAttachToView(view); };
    content->addSubview(m_titlebar);

    const double toolbarY = height - titleHeight - kToolbarHeight;
    // The tool bar's background moves the window, as the title bar does.
    m_toolbar = NS::make<NS::View>(NS::makeRect(0, toolbarY, w, kToolbarHeight));
    m_toolbar->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMinYMargin);
    content->addSubview(m_toolbar);
    // Each shows only its picture; its title names it for assistive software.
    auto toolButton = [&](double x, const QString& action, const QString& title) {
        auto b = NS::make<NS::Button>(NS::makeRect(x, 4, 24, 22));
        b->setBordered(false);
        b->setImagePosition(NS::CellImagePosition::ImageOnly);
        b->setTitle(title);
        b->setAutoresizingMask(NS::ViewMaxXMargin);
        b->setAction(action);
        b->setTarget(self());
        m_toolbar->addSubview(b);
        return b;
    };
    m_infoButton = toolButton(8, QStringLiteral("toggleInspector:"), localized(QStringLiteral("Inspector")));
    m_menuButton = toolButton(36, QStringLiteral("_showConnectionsViewMenu:"), localized(QStringLiteral("View Options")));
    m_toggleTrafficViewButton = toolButton(64, QStringLiteral("toggleTrafficViewVisible:"), localized(QStringLiteral("Traffic Graph")));
    m_searchField = NS::make<QVTokenSearchField>(NS::makeRect(204, 4, 180, 22));
    if (auto plain = std::dynamic_pointer_cast<NS::TextFieldCell>(m_searchField->cell()))
        m_searchField->setCell(NS::make<FWMDarkSearchFieldCell>(*plain));
    m_searchField->setValidTokenStrings(FWMSearchTokens::tokenWords());
    m_searchField->setAutoresizingMask(NS::ViewMinXMargin);
    m_searchField->setAction(QStringLiteral("searchFieldAction:"));
    m_searchField->setToolTip(localized(QStringLiteral("Search"))); // names it for assistive software
    m_searchField->setTarget(self());
    m_searchField->setSearchMenuTemplate(makeSearchTokensMenu());
    m_toolbar->addSubview(m_searchField);
    auto separator = NS::make<FWMOpaqueView>(NS::makeRect(0, toolbarY - 1, w, 1));
    separator->setBackgroundColor(FWMWhite(0.25));
    m_horizontalLine = separator;
    m_horizontalLine->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMinYMargin);
    content->addSubview(m_horizontalLine);

    auto listView = m_list->view();
    listView->setFrame(NS::makeRect(0, toolbarY - 1 - listHeight, w, listHeight));
    listView->setAutoresizingMask(NS::ViewMinYMargin);
    content->addSubview(listView);
    m_emptyListLabel = NS::make<FWMEmptyListLabel>(NS::makeRect(10, toolbarY - 1 - kEmptyListTextHeight, w - 20, kEmptyListTextHeight));
    m_emptyListLabel->setAutoresizingMask(NS::ViewMinYMargin);
    m_emptyListLabel->setHidden(true);
    content->addSubview(m_emptyListLabel);
    m_trafficViewContainer = NS::make<FWMTrafficViewContainer>(NS::makeRect(0, listView->frame().y() - 1, w, 1));
    m_trafficViewContainer->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMinYMargin);
    content->addSubview(m_trafficViewContainer);

    buildViewSettingsMenu();
    window->setPlacedTitlebarView(m_titlebar);
    window->setToolbarView(m_toolbar);
    window->awakeFromNib();
    // A resize drag lays the list out at each step without its line animations.
    std::weak_ptr<FWMConnectionsListHost> list = m_list;
    window->setLiveResizeAnimationGate([list](bool enabled) {
        if (auto host = list.lock())
            host->setAnimationsEnabled(enabled);
    });
    setWindow(window);
    auto me = std::static_pointer_cast<FWMConnectionsWindowController>(self());
    window->setDelegate(std::static_pointer_cast<NS::WindowDelegate>(me));
    window->setEventDelegate(std::static_pointer_cast<FWMEventDelegationWindowDelegate>(me));
    auto& center = NS::NotificationCenter::defaultCenter();
    center.addObserver(this, FWMWindowWillStartLiveResizeNotification, window.get(),
                       [this](const NS::Notification&) { windowWillStartLiveResize(); });
    center.addObserver(this, FWMWindowDidEndLiveResizeNotification, window.get(),
                       [this](const NS::Notification&) { windowDidEndLiveResize(); });
    center.addObserver(this, FWMWindowDidChangeScreenNotification, window.get(),
                       [this](const NS::Notification& note) { windowDidChangeScreen(note); });
    updateToolBarImages();
    NS::NotificationCenter::defaultCenter().addObserver(this, FWMConnectionsViewDidChangeLineCountNotification, listView.get(),
                                                        [this](const NS::Notification&) { lineCountDidChange(); });
    // A change of the content's frame moves the window's corner too.
    content->setPostsFrameChangedNotifications(true);
    NS::NotificationCenter::defaultCenter().addObserver(this, NS::ViewFrameDidChangeNotification, content.get(),
                                                        [this](const NS::Notification&) { scheduleSaveWindowPosition(); });
    NS::NotificationCenter::defaultCenter().addObserver(this, FWMTitlebarViewTopWindowNotification, m_titlebar.get(),
                                                        [this](const NS::Notification& note) {
                                                            setFloating(note.userInfo()
                                                                            .value(FWMTitlebarViewTopWindowNotificationKeyFloating)
                                                                            .toBool());
                                                        });
}

void FWMConnectionsWindowController::buildViewSettingsMenu()
{
    m_viewSettingsMenu = NS::make<NS::Menu>(QStringLiteral("View Settings"));
    auto add = [&](const QString& title, int tag) {
        auto item = m_viewSettingsMenu->addItemWithTitle(localized(title), QStringLiteral("menuButtonAction:"), QString());
        item->setTag(tag);
        item->setTarget(self());
        return item;
    };
    add(QStringLiteral("Sort by Name"), 10000);
    add(QStringLiteral("Sort by Total Traffic"), 10001);
    add(QStringLiteral("Sort by Recent Activity"), 10002);
    m_viewSettingsMenu->addItem(NS::MenuItem::separatorItem());
    add(QStringLiteral("Group by Application"), 20001);
    add(QStringLiteral("Show Local Network Connections"), 40001);
    m_viewSettingsMenu->addItem(NS::MenuItem::separatorItem());
    add(QStringLiteral("Show 127.0.0.1"), 50001);
    m_viewSettingsMenu->addItem(NS::MenuItem::separatorItem());
    auto ages = NS::make<NS::Menu>(localized(QStringLiteral("Show Connections")));
    for (auto [title, tag] : {std::pair{QStringLiteral("Of All Time"), 60000}, {QStringLiteral("Of the Last 5 Minutes"), 60005},
                              {QStringLiteral("Of the Last Hour"), 60060}}) {
        auto item = ages->addItemWithTitle(localized(title), QStringLiteral("menuButtonAction:"), QString());
        item->setTag(tag);
        item->setTarget(self());
    }
    m_viewSettingsMenu->addItemWithTitle(localized(QStringLiteral("Show Connections")), QString(), QString())->setSubmenu(ages);
    m_viewSettingsMenu->addItem(NS::MenuItem::separatorItem());
    m_makeSnapshotMenuItem = m_viewSettingsMenu->addItemWithTitle(localized(QStringLiteral("Make Snapshot")),
                                                                  QStringLiteral("makeSnapshotAction:"), QString());
    m_makeSnapshotMenuItem->setTarget(self());
    m_saveSnapshotMenuItem = m_viewSettingsMenu->addItemWithTitle(localized(QStringLiteral("Save Snapshot of Live View…")),
                                                                  QStringLiteral("saveDocumentAs:"), QString());
    m_viewSettingsMenu->addItemWithTitle(localized(QStringLiteral("Open Snapshot…")), QStringLiteral("openSnapshotAction:"), QString())
        ->setTarget(self());
}

NS::Ref<NS::Menu> FWMConnectionsWindowController::makeSearchTokensMenu()
{
    // The search field's menu offers the token words: choosing one keeps the value typed so far.
    auto menu = NS::make<NS::Menu>(QStringLiteral("Search"));
    const std::pair<QString, QString> tokens[] = {
        {QStringLiteral("process"), localized(QStringLiteral("Search by Process"))},
        {QStringLiteral("host"), localized(QStringLiteral("Search by Host Name"))},
        {QStringLiteral("ip"), localized(QStringLiteral("Search by IP Address"))},
        {QStringLiteral("protocol"), localized(QStringLiteral("Search by Protocol"))},
        {QStringLiteral("port"), localized(QStringLiteral("Search by Port"))},
        {QStringLiteral("status"), localized(QStringLiteral("Search by Status"))},
    };
    for (const auto& [word, title] : tokens) {
        auto item = menu->addItemWithTitle(title, QStringLiteral("searchFieldMenuAction:"), QString());
        item->setRepresentedObject(word + QLatin1Char(':'));
        item->setTarget(self());
    }
    return menu;
}

void FWMConnectionsWindowController::updateToolBarImages()
{
    const bool key = isWindowLoaded() && window()->isKeyWindow();
    const auto images = FWMTitlebarLayout::toolBarImages(key, bool(m_trafficView));
    m_infoButton->setImage(NS::Image::imageNamed(images.info));
    m_menuButton->setImage(NS::Image::imageNamed(images.settings));
    m_toggleTrafficViewButton->setImage(NS::Image::imageNamed(images.graph));
    m_toggleTrafficViewButton->setAlternateImage(
        NS::Image::imageNamed(m_trafficView ? QStringLiteral("graphHideButtonPressed") : QStringLiteral("graphShowButtonPressed")));
}

void FWMConnectionsWindowController::setDocumentURL(const QUrl& url)
{
    window();
    m_titlebar->setDocumentURL(url);
    synchronizeTitles();
}

void FWMConnectionsWindowController::synchronizeTitles()
{
    synchronizeWindowTitleWithDocumentName();
    auto document = std::dynamic_pointer_cast<FWMConnectionsDocument>(this->document());
    if (!document)
        return;
    m_titlebar->setTitle(document->displayName());
    m_titlebar->setShortTitle(document->shortDisplayName());
}

// --- the model -----------------------------------------------------------------------------------------------

void FWMConnectionsWindowController::setDataModel(const NS::Ref<FWMDataModel>& model)
{
    if (m_dataModel)
        NS::Exception::raise(NS::InternalInconsistencyException,
                             QStringLiteral("FWMConnectionsWindowController: data model already set"));
    auto window = this->window();
    m_dataModel = model;
    const bool live = model->isLiveModel();
    if (live) {
        m_usesFadeAnimations = true;
        model->setParameter(FWUserDefaults::sharedInstance()->boolForKey(kPrivacy), kPrivacy);
        // Later changes of the preference reach the live window only; a snapshot keeps what it was taken with.
        FWUserDefaults::sharedInstance()->addObserver(this, kPrivacy);
        m_observesPrivacy = true;
        m_titlebar->setFloatingButtonVisible(true);
    } else {
        m_viewSettingsMenu->removeItem(m_makeSnapshotMenuItem);
        m_saveSnapshotMenuItem->setTitle(localized(QStringLiteral("Save Snapshot")));
        m_usesFadeAnimations = false;
        m_titlebar->setFloatingButtonVisible(false);
    }

    // The loopback item is not offered, and no doubled or trailing separator is left where it was.
    const QString loopbackTitle = localized(QStringLiteral("Show 127.0.0.1"));
    const auto& items = m_viewSettingsMenu->itemArray();
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i]->title() != loopbackTitle)
            continue;
        items[i]->setHidden(true);
        items[i]->setKeyEquivalent(QString());
        items[i]->setEnabled(false);
        const bool separatorBefore = i > 0 && items[i - 1]->isSeparatorItem();
        const bool separatorOrEndAfter = i + 1 >= items.size() || items[i + 1]->isSeparatorItem();
        if (separatorBefore && separatorOrEndAfter) {
            items[i - 1]->setHidden(true);
            if (i + 1 < items.size())
                items[i + 1]->setHidden(true);
        }
    }

    applyMenuModel(FWMViewSettingsMenuModel::fromParameters(*model));
    updateMenuCheckMarks();

    if (live)
        model->setParameter(QString(), kSearchString);
    m_searchField->setStringValue(model->parameterForKey(kSearchString).toString());
    auto filter = model->filter() ? std::static_pointer_cast<FWMPredicate>(model->filter()->mutableCopy()) : NS::make<FWMPredicate>();
    filter->resetSearchStrings();
    for (const auto& [token, value] : parsedSearch())
        filter->addSearchString(value, FWMSearchTokens::scopeForToken(token));
    model->setFilter(filter);

    m_list->setDataModel(model);
    if (m_trafficView)
        m_trafficView->setDataModel(model);

    const NS::Rect listFrameBefore = m_list->view()->frame();
    m_list->setAnimationsEnabled(false);
    m_maxLineCount = Geometry::lineCountFromParameter(model->parameterForKey(kLineCount), m_list->minimumLineCount());
    sizeListForLineCount(m_maxLineCount);
    const double width = Geometry::listWidthFromParameter(model->parameterForKey(kWidth), listFrameBefore.width());
    NS::Rect listFrame = m_list->view()->frame();
    listFrame.size.width = width;
    m_list->view()->setFrame(listFrame);
    m_list->setAnimationsEnabled(true);

    // The window's width follows the list's; the list and the bars keep their distance to the window's top.
    placeContainerBelowList();
    NS::Rect frame = window->frame();
    frame.size.width += width - listFrameBefore.width();
    frame = nsrect(Geometry::tiledWindowFrame(qrect(frame), tilingHeightIncrease(), false));
    window->setFrame(frame, true);
    placeContainerBelowList();

    if (live)
        positionWindowOnScreen(nullptr);
    animatableWindow().constrainFrameToScreen();
    animatableWindow().setUsesFadeAnimations(m_usesFadeAnimations);
    if (live)
        setFloating(model->parameterForKey(kFloating).toBool());

    const QVariant trafficVisible = model->parameterForKey(kTrafficVisible);
    const bool showGraph = trafficVisible.isValid() ? trafficVisible.toBool() : true;
    if (showGraph != bool(m_trafficView))
        toggleTrafficViewVisible(nullptr);
    updateToolBarImages();
    synchronizeTitles();
    updateEmptyListLabel();
}

void FWMConnectionsWindowController::setFloating(bool on)
{
    m_floating = on;
    animatableWindow().setFloating(on);
    m_titlebar->setFloatingButtonActive(on);
}

FWMAnimatableWindow& FWMConnectionsWindowController::animatableWindow()
{
    return static_cast<FWMAnimatableWindow&>(*window());
}

NS::Ref<NS::View> FWMConnectionsWindowController::bodyView()
{
    return animatableWindow().effectiveContentView();
}

// --- the list's size, tiling ---------------------------------------------------------------------------------

void FWMConnectionsWindowController::setListHeightKeepingTop(double height)
{
    NS::Rect f = m_list->view()->frame();
    const double top = f.y() + f.height();
    f.size.height = height;
    f.origin.y = top - height;
    m_list->view()->setFrame(f);
}

void FWMConnectionsWindowController::sizeListForLineCount(int maxLines)
{
    const int lines = Geometry::linesToShow(m_list->minimumLineCount(), maxLines, m_list->lineCount());
    setListHeightKeepingTop(lines * m_list->lineHeight());
}

namespace {

double yOfContainerBelowList(const NS::View& list, const NS::View& container)
{
    return list.frame().y() - container.frame().height();
}

} // namespace

double FWMConnectionsWindowController::containerYBelowList() const
{
    return yOfContainerBelowList(*m_list->view(), *m_trafficViewContainer);
}

void FWMConnectionsWindowController::placeContainerBelowList(double duration)
{
    // What slides is the container's distance from its place below the list, so that the list moving with
    // the window meanwhile (the window's frame ends its own animation) takes the container along. One slide
    // at a time: a new one, at once or sliding, replaces one under way and starts from where it has got to.
    NS::Weak<NS::View> weakContainer = m_trafficViewContainer, weakList = m_list->view();
    const double distance = m_trafficViewContainer->frame().y() - containerYBelowList();
    NS::AnimationContext::runAnimationGroup([&](NS::AnimationContext& context) {
        context.setDuration(duration);
        context.setTimingFunction(CA::MediaTimingFunction::functionWithName(CA::kCAMediaTimingFunctionEaseInEaseOut));
        NS::AnimationContext::animateValue(m_trafficViewContainer.get(), QStringLiteral("distanceBelowList"), distance, 0,
                                           [weakContainer, weakList](double d) {
            auto container = weakContainer.lock();
            auto list = weakList.lock();
            if (container && list)
                container->setFrameOrigin(NS::makePoint(container->frame().x(), yOfContainerBelowList(*list, *container) + d));
        });
    });
}

double FWMConnectionsWindowController::tilingHeightIncrease() const
{
    return Geometry::tilingHeightIncrease(containerYBelowList());
}

void FWMConnectionsWindowController::tileViewsAndWindow(bool animate, bool resizeTopOfWindow)
{
    auto window = this->window();
    const NS::Rect frame = nsrect(Geometry::tiledWindowFrame(qrect(window->frame()), tilingHeightIncrease(), resizeTopOfWindow));
    if (!animate) {
        window->setFrame(frame, true);
        placeContainerBelowList();
        return;
    }
    // Every view keeps its distance to the window's top while the window takes its new frame; the container
    // then slides from where it shows to its place below the list.
    animatableWindow().animateToFrame(frame);
    placeContainerBelowList(kContainerSlideDuration);
}

void FWMConnectionsWindowController::updateEmptyListLabel()
{
    if (!m_emptyListLabel)
        return;
    const bool empty = m_dataModel && m_list->lineCount() == 0;
    m_emptyListLabel->setHidden(!empty);
    if (!empty)
        return;
    const NS::Ref<FWMPredicate> filter = m_dataModel->filter();
    const bool searching = filter && !filter->searchStrings().empty();
    m_emptyListLabel->setStringValue(
        FWMViewSettingsMenuModel::obtain(*m_list, *m_dataModel).emptyListText(searching, !m_dataModel->isLiveModel()));
    // Over the top of the list, as wide as it is.
    const NS::Rect list = m_list->view()->frame();
    const double height = std::min(kEmptyListTextHeight, list.height());
    m_emptyListLabel->setFrame(NS::makeRect(list.x() + 10, list.y() + list.height() - height, list.width() - 20, height));
}

void FWMConnectionsWindowController::lineCountDidChange()
{
    updateEmptyListLabel();
    if (m_inLiveResize)
        return;
    sizeListForLineCount(m_maxLineCount);
    if (!m_list->animationsEnabled()) {
        if (m_tilePending)
            return;
        m_tilePending = true;
        auto weak = NS::Weak<FWMConnectionsWindowController>(std::static_pointer_cast<FWMConnectionsWindowController>(self()));
        FWMPerformAfterRunLoop(self(), "_performTilingWithoutAnimation", nullptr, [weak] {
            if (auto me = weak.lock()) {
                me->m_tilePending = false;
                me->tileViewsAndWindow(false, false);
            }
        }, true);
        return;
    }
    tileViewsAndWindow(true, false);
}

void FWMConnectionsWindowController::toggleTrafficViewVisible(const NS::ObjectRef&)
{
    auto window = this->window();
    const unsigned containerMask = m_trafficViewContainer->autoresizingMask();
    m_trafficViewContainer->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    NS::Rect frame = window->frame();
    double delta = 0;
    if (!m_trafficView) {
        const NS::Rect c = m_trafficViewContainer->frame();
        // The graph's controller follows the list's selection and gives the graph the list's model.
        m_trafficViewController = NS::make<FWMTrafficViewController>();
        m_trafficView = m_trafficViewController->trafficView();
        m_trafficView->setFrame(NS::makeRect(9, -161, c.width() - 18, 150));
        m_trafficView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMinYMargin);
        if (m_dataModel)
            m_trafficView->setDataModel(m_dataModel);
        m_trafficViewController->setConnectionsViewController(m_list->selectionSource());
        m_trafficViewContainer->addSubview(m_trafficView);
        delta = 161;
    } else {
        delta = -(m_trafficViewContainer->frame().height() - 1);
    }
    // The top edge stays; only the container grows or shrinks with the window's bottom edge.
    for (const auto& view : bodyView()->subviews())
        if (view != m_trafficViewContainer)
            view->setAutoresizingMask(view->autoresizingMask() | NS::ViewMinYMargin);
    frame.origin.y -= delta;
    frame.size.height += delta;
    window->setFrame(frame, true, true);
    if (delta < 0 && m_trafficView) {
        // The list's focus time range goes with the graph that set it.
        m_trafficViewController->invalidate();
        m_trafficViewController.reset();
        m_trafficView->removeFromSuperview();
        m_trafficView.reset();
    }
    m_trafficViewContainer->setAutoresizingMask(containerMask);
    updateToolBarImages();
    if (m_dataModel)
        m_dataModel->setParameter(bool(m_trafficView), kTrafficVisible);
}

// --- search and view settings --------------------------------------------------------------------------------

FWMParsedSearch FWMConnectionsWindowController::parsedSearch() const
{
    FWMParsedSearch parsed;
    for (const auto& word : m_searchField->parsedString())
        parsed.emplace_back(word->token(), word->value());
    return parsed;
}

void FWMConnectionsWindowController::searchFieldAction(const NS::ObjectRef&)
{
    if (m_dataModel)
        FWMSearch::apply(*m_list, *m_dataModel, m_searchField->stringValue(), parsedSearch());
    updateEmptyListLabel();
}

void FWMConnectionsWindowController::searchFieldMenuAction(const NS::ObjectRef& sender)
{
    auto item = std::dynamic_pointer_cast<NS::MenuItem>(sender);
    if (!item)
        return;
    const QString chosen = item->representedObject().toString();
    m_searchField->setStringValue(FWMSearchTokens::textAfterChoosingMenuString(m_searchField->stringValue(), chosen));
    searchFieldAction(nullptr);
}

void FWMConnectionsWindowController::activateAndSelectTextInSearchField(const NS::ObjectRef& sender)
{
    window()->makeFirstResponder(m_searchField);
    m_searchField->selectText(sender);
}

void FWMConnectionsWindowController::preferencesAction(const NS::ObjectRef&)
{
    FWOpenMonitorPreferences();
}

void FWMConnectionsWindowController::appendSearchFieldTokenWithValue(const QString& token)
{
    if (auto text = FWMSearchTokens::textAfterAppending(m_searchField->stringValue(), token)) {
        m_searchField->setStringValue(*text);
        searchFieldAction(nullptr);
    }
}

void FWMConnectionsWindowController::applyMenuModel(const FWMViewSettingsMenuModel& model)
{
    if (m_dataModel)
        model.apply(*m_list, *m_dataModel, parsedSearch());
}

void FWMConnectionsWindowController::updateMenuCheckMarks()
{
    if (!m_dataModel)
        return;
    const auto model = FWMViewSettingsMenuModel::obtain(*m_list, *m_dataModel);
    std::function<void(const NS::Menu&)> walk = [&](const NS::Menu& menu) {
        for (const auto& item : menu.itemArray()) {
            if (item->submenu())
                walk(*item->submenu());
            if (auto checked = model.isItemChecked(int(item->tag()))) {
                item->setState(*checked ? NS::ControlStateValueOn : NS::ControlStateValueOff);
                item->setTarget(self());
                item->setAction(QStringLiteral("menuButtonAction:"));
            }
        }
    };
    walk(*m_viewSettingsMenu);
}

void FWMConnectionsWindowController::menuButtonAction(const NS::ObjectRef& sender)
{
    auto item = std::dynamic_pointer_cast<NS::MenuItem>(sender);
    if (!item || !m_dataModel)
        return;
    auto model = FWMViewSettingsMenuModel::obtain(*m_list, *m_dataModel);
    model.chooseItemWithTag(int(item->tag()));
    applyMenuModel(model);
    updateMenuCheckMarks();
    updateEmptyListLabel();
}

void FWMConnectionsWindowController::makeSnapshotAction(const NS::ObjectRef& sender)
{
    if (auto controller = FWMDocumentController::sharedController())
        controller->makeSnapshot(sender);
}

void FWMConnectionsWindowController::openSnapshotAction(const NS::ObjectRef& sender)
{
    NS::DocumentController::sharedDocumentController()->openDocument(sender);
}

NS::ActionHandler FWMConnectionsWindowController::actionHandler(const QString& action)
{
    using C = FWMConnectionsWindowController;
    if (action == u"toggleTrafficViewVisible:")
        return NS::bindAction(this, &C::toggleTrafficViewVisible);
    if (action == u"searchFieldAction:")
        return NS::bindAction(this, &C::searchFieldAction);
    if (action == u"searchFieldMenuAction:")
        return NS::bindAction(this, &C::searchFieldMenuAction);
    if (action == u"menuButtonAction:")
        return NS::bindAction(this, &C::menuButtonAction);
    if (action == u"showInspector:")
        return NS::bindAction(this, &C::showInspector);
    if (action == u"toggleInspector:")
        return NS::bindAction(this, &C::toggleInspector);
    if (action == u"activateAndSelectTextInSearchField:")
        return NS::bindAction(this, &C::activateAndSelectTextInSearchField);
    if (action == u"preferencesAction:")
        return NS::bindAction(this, &C::preferencesAction);
    if (action == u"makeSnapshotAction:")
        return NS::bindAction(this, &C::makeSnapshotAction);
    if (action == u"openSnapshotAction:")
        return NS::bindAction(this, &C::openSnapshotAction);
    if (action == u"_showConnectionsViewMenu:")
        return [this](const NS::ObjectRef&) {
            const NS::Rect b = m_menuButton->bounds();
            const NS::Point p = m_menuButton->convertPointToView(NS::makePoint(b.x(), b.y() + b.height()), nullptr);
            m_viewSettingsMenu->popUpMenuPositioningItem(nullptr, p, window()->contentView().get());
        };
    return NS::WindowController::actionHandler(action);
}

// --- live resize and positions -------------------------------------------------------------------------------

void FWMConnectionsWindowController::windowWillStartLiveResize()
{
    m_inLiveResize = true;
    m_listSizeWhenResizeStarts = m_list->view()->frame().size;
    m_windowFrameWhenResizeStarts = window()->frame();
}

std::optional<NS::Size> FWMConnectionsWindowController::windowWillResize(NS::Window*, NS::Size proposed)
{
    if (!m_inLiveResize)
        return std::nullopt;
    Geometry::LiveResize resize;
    resize.lineHeight = m_list->lineHeight();
    resize.minimumLineCount = m_list->minimumLineCount();
    resize.listLineCount = m_list->lineCount();
    resize.windowHeightAtStart = m_windowFrameWhenResizeStarts.height();
    resize.listHeightAtStart = m_listSizeWhenResizeStarts.height;
    const double listHeight = resize.listHeightForProposedHeight(proposed.height);
    m_maxLineCount = resize.maxLineCountForListHeight(listHeight);
    m_list->setAnimationsEnabled(false);
    setListHeightKeepingTop(listHeight);
    m_list->setAnimationsEnabled(true);
    placeContainerBelowList();
    return NS::makeSize(proposed.width, window()->frame().height() + tilingHeightIncrease());
}

void FWMConnectionsWindowController::windowDidResize(const NS::Notification&)
{
    const QRectF field = Geometry::searchFieldFrame(window()->frame().width(), qrect(m_searchField->frame()));
    m_searchField->setFrame(nsrect(field));
}

void FWMConnectionsWindowController::windowDidEndLiveResize()
{
    m_inLiveResize = false;
    if (m_dataModel) {
        m_dataModel->setParameter(m_maxLineCount, kLineCount);
        m_dataModel->setParameter(m_list->view()->frame().width(), kWidth);
    }
    Geometry::LiveResize resize;
    resize.lineHeight = m_list->lineHeight();
    resize.minimumLineCount = m_list->minimumLineCount();
    resize.listLineCount = m_list->lineCount();
    setListHeightKeepingTop(resize.finalListHeight(m_list->view()->frame().height()));
    const bool bottomStayed = window()->frame().y() == m_windowFrameWhenResizeStarts.y();
    tileViewsAndWindow(false, bottomStayed);
    scheduleSaveWindowPosition();
}

void FWMConnectionsWindowController::windowDidMove(const NS::Notification&) { scheduleSaveWindowPosition(); }

void FWMConnectionsWindowController::windowDidChangeScreen(const NS::Notification&) { scheduleSaveWindowPosition(); }

void FWMConnectionsWindowController::scheduleSaveWindowPosition()
{
    if (m_positionSaveTimer)
        m_positionSaveTimer->invalidate();
    auto weak = NS::Weak<FWMConnectionsWindowController>(std::static_pointer_cast<FWMConnectionsWindowController>(self()));
    m_positionSaveTimer = NS::Timer::scheduledTimer(0, false, [weak](NS::Timer&) {
        if (auto me = weak.lock())
            me->saveWindowPosition();
    });
}

void FWMConnectionsWindowController::saveWindowPosition()
{
    if (!m_dataModel || !isWindowLoaded())
        return;
    auto screen = window()->screen();
    if (!screen)
        return;
    const uint32_t id = displayID(*screen);
    const auto relative = Geometry::relativeTopLeft(qrect(window()->frame()), qrect(screen->frame()));
    if (id == 0 || !relative)
        return;
    const QVariantMap positions = m_dataModel->parameterForKey(kPositions).toMap();
    m_dataModel->setParameter(Geometry::positionsWith(positions, id, *relative), kPositions);
    m_dataModel->setParameter(id, kLastScreen);
}

NS::Ref<NS::Screen> FWMConnectionsWindowController::screenForPositioningWindow() const
{
    const auto screens = NS::Screen::screens();
    if (NS::Screen::screensHaveSeparateSpaces())
        return NS::Screen::mainScreen();
    const uint32_t last = m_dataModel ? m_dataModel->parameterForKey(kLastScreen).toUInt() : 0;
    for (const auto& screen : screens)
        if (displayID(*screen) == last)
            return screen;
    return screens.isEmpty() ? nullptr : screens.front();
}

void FWMConnectionsWindowController::positionWindowOnScreen(const NS::Ref<NS::Screen>& given)
{
    auto screen = given ? given : screenForPositioningWindow();
    if (!screen || !m_dataModel)
        return;
    const QVariantMap positions = m_dataModel->parameterForKey(kPositions).toMap();
    std::optional<QPointF> saved = Geometry::pointFromString(positions.value(Geometry::displayKey(displayID(*screen))).toString());
    const NS::Rect frame = window()->frame();
    const QPointF topLeft = Geometry::topLeftOnScreen(saved, qrect(screen->frame()), QSizeF(frame.width(), frame.height()));
    window()->setFrameTopLeftPoint(NS::makePoint(topLeft.x(), topLeft.y()));
}

void FWMConnectionsWindowController::windowWillClose(const NS::Notification&)
{
    closeInspector();
    m_hover->windowWillClose();
    if (m_dataModel && m_dataModel->isLiveModel())
        m_dataModel->setParameter(m_floating, kFloating);
}

// --- snapshot information, key state, preferences -------------------------------------------------------------

void FWMConnectionsWindowController::showSnapshotPopoverAndAttachToView(const NS::Ref<NS::View>& view)
{
    if (m_popover || !view)
        return;
    m_popover = NS::make<NS::Popover>();
    m_popoverController = NS::make<FWMLabelPopoverViewController>();
    NS::NotificationCenter::defaultCenter().addObserver(this, NS::PopoverDidCloseNotification, m_popover.get(),
                                                        [this](const NS::Notification&) {
                                                            NS::NotificationCenter::defaultCenter().removeObserver(
                                                                this, NS::PopoverDidCloseNotification);
                                                            auto keepPopover = std::move(m_popover);
                                                            auto keepController = std::move(m_popoverController);
                                                        });
    auto text = [](const QString& key) { return QVLocalizedStringForKey(key); };
    QString label;
    if (auto date = m_dataModel ? m_dataModel->snapshotDate() : std::nullopt) {
        QVDateFormatter formatter;
        formatter.setDateStyle(QVDateFormatter::FullStyle);
        const QString day = formatter.stringFromDate(*date);
        formatter.setDateStyle(QVDateFormatter::NoStyle);
        formatter.setTimeStyle(QVDateFormatter::ShortStyle);
        label = text(QStringLiteral("Created on %@ at %@"));
        for (const QString& part : {day, formatter.stringFromDate(*date)})
            if (const qsizetype at = label.indexOf(QStringLiteral("%@")); at >= 0)
                label.replace(at, 2, part);
    } else {
        label = text(QStringLiteral("Snapshot date unavailable"));
    }
    m_popoverController->setLabel(label);
    m_popover->setBehavior(NS::PopoverBehavior::Transient);
    m_popover->setDelegate(std::static_pointer_cast<NS::PopoverDelegate>(m_popoverController));
    m_popover->setContentViewController(m_popoverController);
    m_popover->showRelativeToRect(view->bounds(), view.get(), NS::RectEdge::MaxY);
}

void FWMConnectionsWindowController::windowWillBeginSheet(const NS::Notification&)
{
    // The sheet has the window's attention: the graph takes no mouse and a showing popover goes.
    if (m_trafficView)
        m_trafficView->setIgnoreMouseEvents(true);
    if (m_popover)
        m_popover->close();
}

void FWMConnectionsWindowController::windowDidEndSheet(const NS::Notification&)
{
    if (m_trafficView)
        m_trafficView->setIgnoreMouseEvents(false);
}

std::optional<NS::Rect> FWMConnectionsWindowController::willPositionSheet(NS::Window* window, NS::Window*, NS::Rect proposed)
{
    // A sheet hangs from the bottom edge of the drawn title bar, not over it.
    if (window && m_titlebar)
        proposed.origin.y = m_titlebar->convertRectToView(m_titlebar->bounds(), nullptr).y();
    return proposed;
}

void FWMConnectionsWindowController::windowDidBecomeKey(const NS::Notification&)
{
    m_titlebar->setDrawsAsKeyWindow(true);
    updateToolBarImages();
}

void FWMConnectionsWindowController::windowDidResignKey(const NS::Notification&)
{
    m_titlebar->setDrawsAsKeyWindow(false);
    updateToolBarImages();
}

void FWMConnectionsWindowController::observeValueForKeyPath(const QString& keyPath, NS::Object*, const QVariantMap&, void*)
{
    if (keyPath != kPrivacy || !m_dataModel || !m_dataModel->isLiveModel())
        return;
    m_dataModel->setParameter(FWUserDefaults::sharedInstance()->boolForKey(kPrivacy), kPrivacy);
    // Lines read the preference only when they are filled: idle lines of other users would keep their peers.
    m_list->forceUpdateOfAllLines();
}

// --- hover mode ----------------------------------------------------------------------------------------------

void FWMConnectionsWindowController::beginHoverModeOnScreen(const NS::Ref<NS::Screen>& screen, bool closeWindowAtEnd)
{
    window();
    m_hoverScreen = screen;
    m_hover->begin(closeWindowAtEnd);
}

void FWMConnectionsWindowController::endHoverMode() { m_hover->end(); }

void FWMConnectionsWindowController::showWindow(const NS::ObjectRef& sender)
{
    noteExplicitShow();
    NS::WindowController::showWindow(sender);
}

void FWMConnectionsWindowController::mouseEntered(const NS::Ref<NS::Event>&) { m_hover->mouseEntered(); }

void FWMConnectionsWindowController::mouseExited(const NS::Ref<NS::Event>&) { m_hover->mouseExited(); }

bool FWMConnectionsWindowController::processMouseDown(const NS::Ref<NS::Event>&)
{
    m_hover->mouseDown();
    return false;
}

bool FWMConnectionsWindowController::processKeyDown(const NS::Ref<NS::Event>& event)
{
    if (event && isDeleteKey(*event) && window()->firstResponder() == m_list->view())
        return m_list->view()->tryToPerform(QStringLiteral("delete:"), nullptr);
    if (!event || !(event->modifierFlags() & NS::EventModifierFlagCommand))
        return false;
    if (!inspector().processKeyDown(event))
        return false;
    showInspector(nullptr);
    return true;
}

// --- the inspector -------------------------------------------------------------------------------------------

FWMConnectionInspectorController& FWMConnectionsWindowController::inspector()
{
    if (!m_inspector) {
        window();
        m_inspector = FWMConnectionInspectorController::create();
        m_inspector->setConnectionViewController(m_list->selectionSource());
        m_inspector->setTokenAnimationTarget(m_searchField);
        m_inspector->setMainWindowController(this);
        // However the inspector closes (its close button, Esc, the tool bar), its place is kept.
        NS::NotificationCenter::defaultCenter().addObserver(this, NS::WindowWillCloseNotification, m_inspector->panel(),
                                                            [this](const NS::Notification&) { saveInspectorPosition(); });
        placeInspector();
        const QVariant states = m_dataModel ? m_dataModel->parameterForKey(kInspectorSections) : QVariant();
        m_inspector->setSectionStates(states.isValid() ? std::optional<QVariantMap>(states.toMap()) : std::nullopt);
    }
    return *m_inspector;
}

void FWMConnectionsWindowController::placeInspector()
{
    NS::Window& panel = *m_inspector->panel();
    const NS::Rect own = window()->frame();
    const QVariant x = m_dataModel ? m_dataModel->parameterForKey(kInspectorX) : QVariant();
    const QVariant y = m_dataModel ? m_dataModel->parameterForKey(kInspectorY) : QVariant();
    if (x.isValid() && y.isValid()) {
        panel.setFrameTopLeftPoint(NS::makePoint(x.toDouble(), y.toDouble()));
        // A stored place stays only while the whole panel is on the displays there are now.
        QRegion screens;
        for (const auto& screen : NS::Screen::screens())
            screens += qrect(screen->frame()).toAlignedRect();
        if (QRegion(qrect(panel.frame()).toAlignedRect()).subtracted(screens).isEmpty())
            return;
    }
    double left = own.x() - m_inspector->defaultInspectorWidth() - 10;
    const auto screen = window()->screen();
    if (screen && left < screen->frame().x())
        left = own.x() + own.width() + 10;
    panel.setFrameTopLeftPoint(NS::makePoint(left, own.y() + own.height() - 3));
}

void FWMConnectionsWindowController::saveInspectorPosition()
{
    if (!m_inspector || !m_dataModel)
        return;
    const NS::Rect frame = m_inspector->panel()->frame();
    m_dataModel->setParameter(float(frame.x()), kInspectorX);
    m_dataModel->setParameter(float(frame.y() + frame.height()), kInspectorY);
    m_dataModel->setParameter(m_inspector->sectionStates(), kInspectorSections);
}

void FWMConnectionsWindowController::closeInspector()
{
    if (!m_inspector)
        return;
    saveInspectorPosition();
    NS::NotificationCenter::defaultCenter().removeObserver(this, NS::WindowWillCloseNotification);
    auto inspector = std::move(m_inspector);
    inspector->setMainWindowController(nullptr);
    inspector->close();
}

void FWMConnectionsWindowController::showInspector(const NS::ObjectRef& sender) { inspector().show(sender); }

void FWMConnectionsWindowController::toggleInspector(const NS::ObjectRef& sender)
{
    if (m_inspector && m_inspector->isVisible())
        closeInspector();
    else
        showInspector(sender);
}

void FWMConnectionsWindowController::showInspectorIfAlreadyVisible()
{
    if (m_inspector && m_inspector->isVisible())
        m_inspector->orderBelowWindow(window().get());
}
