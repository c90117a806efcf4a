#include "FWCNetworkWindowController.h"
#include "FWCWindowTexts.h"

#include "FWCDocument.h"
#include "FWCUserDefaults.h"
#include "FWSharedNotificationNames.h"

#include "QVLocalizedString.h"
#include "QVModelObjectContext.h"

#include "appkit/Event.h"
#include "appkit/Color.h"
#include "appkit/MenuItem.h"
#include "appkit/Text.h"
#include "foundation/Null.h"
#include "foundation/NotificationCenter.h"

#include <QSet>

NS_DEFINE_CLASS(FWCNetworkWindow, 0)
NS_DEFINE_CLASS(FWCNetworkWindowController, 0)

namespace {

const char DefaultsContext = 0;
const char DocumentContext = 0;
constexpr double HeaderHeight = 50;

QString localized(const QString& key) { return QVLocalizedStringFromTable(key, FWCNetworksWindowTable); }

} // namespace

// --- the window ----------------------------------------------------------------------------------------------

bool FWCNetworkWindow::performKeyEquivalent(const NS::Ref<NS::Event>& event)
{
    if (auto* asking = dynamic_cast<FWCNetworkWindowDelegate*>(delegate().get()))
        if (asking->windowPerformKeyEquivalent(this, event).value_or(false))
            return true;
    return NS::Window::performKeyEquivalent(event);
}

// --- the controller ------------------------------------------------------------------------------------------

FWCNetworkWindowController::FWCNetworkWindowController() : NS::WindowController(QStringLiteral("NetworksWindow")) {}

FWCNetworkWindowController::~FWCNetworkWindowController()
{
    NS::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_observingDefaults)
        FWCUserDefaults::sharedInstance()->removeObserver(this, FWAutomaticProfileSwitchingEnabled, const_cast<char*>(&DefaultsContext));
    // A document that is going away (it releases its window controllers as it ends) has no observers left.
    if (auto document = m_observedDocument.lock())
        document->removeObserver(this, QStringLiteral("currentNetworkSignature"), const_cast<char*>(&DocumentContext));
    if (m_contentTabView)
        m_contentTabView->removeFromSuperview();
}

void FWCNetworkWindowController::loadWindow()
{
    auto window = NS::make<FWCNetworkWindow>(NS::Rect{{0, 0}, {640, 600}}, NS::WindowStyleMaskTitled | NS::WindowStyleMaskClosable |
                                                                                NS::WindowStyleMaskMiniaturizable |
                                                                                NS::WindowStyleMaskResizable);
    window->setReleasedWhenClosed(false);
    window->setTitle(localized(QStringLiteral("Networks")));

    m_windowHeader = NS::make<QVWideWindowHeader>(NS::Rect{{0, 0}, {640, HeaderHeight}});
    m_windowTitle = NS::TextField::labelWithString(QString());
    m_windowTitle->setFrame(NS::Rect{{80, 15}, {160, 20}});
    m_windowHeader->addSubview(m_windowTitle);
    m_windowHeader->setTitleTextField(m_windowTitle);
    m_viewSegment = NS::make<NS::SegmentedControl>(NS::Rect{{250, 12}, {120, 24}});
    m_viewSegment->setSegmentCount(2);
    m_viewSegment->setLabel(localized(QStringLiteral("List")), 0);
    m_viewSegment->setLabel(localized(QStringLiteral("Map")), 1);
    m_windowHeader->addSubview(m_viewSegment);
    m_searchField = NS::make<QVTokenSearchField>(NS::Rect{{420, 13}, {200, 22}});
    m_searchField->setAutoresizingMask(NS::ViewMinXMargin);
    m_windowHeader->addSubview(m_searchField);

    m_arrayController = NS::make<NS::ArrayController>();
    m_arrayController->setAvoidsEmptySelection(false);
    m_arrayController->setPreservesSelection(true);
    m_behaviorController = NS::make<FWCProfileSwitchingBehaviorArrayController>();
    if (auto document = std::dynamic_pointer_cast<FWCDocument>(this->document()))
        m_behaviorController->setModelObjectContext(document->modelObjectContext());
    m_listController = NS::make<FWCNetworksListViewController>();
    m_listController->setNetworkTriggerArrayController(m_arrayController);
    m_listController->setProfileSwitchingBehaviorArrayController(m_behaviorController);
    m_mapController = NS::make<FWCNetworksMapViewController>();
    m_mapController->setNetworkTriggerArrayController(m_arrayController);
    setWindow(window);
    window->setDelegate(std::dynamic_pointer_cast<NS::WindowDelegate>(self()));
}

void FWCNetworkWindowController::windowDidLoad()
{
    NS::WindowController::windowDidLoad();
    applyWindowStyle();
    setupSearchTokenField();
    updateForAutomaticProfileSwitchingEnabledState();
    makeInitialNetworkTriggerSelection();

    NS::NotificationCenter::defaultCenter().addObserver(this, QVModelObjectContextObjectsDidChangeNotification, nullptr,
                                                        [this](const NS::Notification& note) { modelObjectContextDidChange(note); });
    FWCUserDefaults::sharedInstance()->addObserver(this, FWAutomaticProfileSwitchingEnabled, 0, const_cast<char*>(&DefaultsContext));
    m_observingDefaults = true;

    m_viewSegment->setSelectedSegment(0);
    m_viewSegment->setTarget(self());
    m_viewSegment->setAction(QStringLiteral("performSwitchView:"));
    switchToViewController(m_listController);
    window()->makeFirstResponder(m_listController->initialFirstResponder());

    m_behaviorController->setMarkerValueBeforeProfiles(NS::null());
    std::weak_ptr<NS::Object> weakSelf = self();
    m_listController->willPopUpProfileActionPopUpBlock = [weakSelf](NS::PopUpButtonCell* cell) {
        if (auto me = std::dynamic_pointer_cast<FWCNetworkWindowController>(weakSelf.lock()))
            me->willPopUpProfileActionPopUp(cell);
    };
}

void FWCNetworkWindowController::willPopUpProfileActionPopUp(NS::PopUpButtonCell* cell)
{
    if (!cell)
        return;
    const NS::Ref<NS::Menu> menu = cell->menu();
    menu->setAutoenablesItems(false);
    for (long i = 0; i < menu->numberOfItems(); ++i) {
        const QVariant represented = menu->itemAtIndex(i)->representedObject();
        if (NS::isNull(represented)) {
            menu->removeItemAtIndex(i);
            menu->insertItem(NS::MenuItem::separatorItem(), i);
        }
    }
    if (!m_behaviorController->containsBehaviorsForProfiles()) {
        auto item = NS::make<NS::MenuItem>(QVLocalizedStringFromTable(QStringLiteral("No Profiles"), QStringLiteral("Localizable")),
                                           QString(), QString());
        item->setEnabled(false);
        menu->addItem(item);
    }
}

void FWCNetworkWindowController::applyWindowStyle()
{
    auto w = window();
    m_windowTitle->setStringValue(w->title());
    // The header stands at the top of the content, over the whole width: the title bar above belongs to the
    // window manager and the menu bar, which would cover a header laid into it.
    NS::View* content = w->contentView().get();
    const NS::Rect bounds = content->bounds();
    const double headerHeight = m_windowHeader->frame().size.height;
    m_windowHeader->setFrame(NS::Rect{{0, bounds.size.height - headerHeight}, {bounds.size.width, headerHeight}});
    m_windowHeader->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMinYMargin);
    content->addSubview(m_windowHeader);

    m_contentTabView = NS::make<NS::TabView>(NS::Rect{{0, 0}, {bounds.size.width, bounds.size.height - headerHeight}});
    m_contentTabView->setTabViewType(NS::TabViewType::NoTabsNoBorder);
    m_contentTabView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    m_contentTabView->setAutoresizesSubviews(true);
    content->addSubview(m_contentTabView);
    for (const NS::Ref<NS::ViewController>& controller :
         std::initializer_list<NS::Ref<NS::ViewController>>{m_listController, m_mapController}) {
        auto item = NS::make<NS::TabViewItem>(NS::wrap(controller));
        auto view = controller->view();
        view->setFrame(m_contentTabView->contentRect());
        view->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
        item->setView(view);
        m_contentTabView->addTabViewItem(item);
    }
}

void FWCNetworkWindowController::setupSearchTokenField()
{
    m_searchField->setValidTokenStrings(m_search.validTokenStrings());
    m_searchField->setTokenColor(NS::Color::colorWithDeviceWhite(0.3, 1.0));
    auto menu = NS::make<NS::Menu>();
    for (const FWCNetworkTriggerSearch::MenuItem& entry : m_search.searchMenuTemplate()) {
        if (entry.titleKey.isEmpty()) {
            menu->addItem(NS::MenuItem::separatorItem());
            continue;
        }
        auto item = NS::make<NS::MenuItem>(localized(entry.titleKey), QStringLiteral("performInsertSearchToken:"), QString());
        item->setTarget(self());
        item->setRepresentedObject(entry.insertedText);
        menu->addItem(item);
    }
    m_searchField->setSearchMenuTemplate(menu);
    m_searchField->setTarget(self());
    m_searchField->setAction(QStringLiteral("performSearch:"));
}

bool FWCNetworkWindowController::automaticProfileSwitchingEnabled() const
{
    return FWCUserDefaults::sharedInstance()->boolForKey(FWAutomaticProfileSwitchingEnabled);
}

void FWCNetworkWindowController::updateForAutomaticProfileSwitchingEnabledState()
{
    updateNetworkTriggerData();
    updateNetworkTriggerIndicatorForCurrentNetworkSignature();
    const bool enabled = automaticProfileSwitchingEnabled();
    if (enabled) {
        performSearch(nullptr);
    } else {
        m_searchField->setStringValue(QString());
        m_viewSegment->setSelectedSegment(0);
        switchToViewController(m_listController);
    }
    m_listController->setEnabled(enabled);
    m_viewSegment->setEnabled(enabled);
    m_searchField->setEnabled(enabled);
}

void FWCNetworkWindowController::updateNetworkTriggerData()
{
    QList<NS::Ref<FWCNetworkTrigger>> triggers;
    auto document = std::dynamic_pointer_cast<FWCDocument>(this->document());
    if (automaticProfileSwitchingEnabled() && document && document->modelObjectContext())
        for (const QVariant& v :
             document->modelObjectContext()->enumeratorOfRegisteredObjectsOfClass(&FWCNetworkTrigger::classInfo())->allObjects())
            if (auto trigger = NS::unwrap<FWCNetworkTrigger>(v))
                triggers.append(trigger);
    setNetworkTriggerArray(triggers);
}

void FWCNetworkWindowController::setNetworkTriggerArray(const QList<NS::Ref<FWCNetworkTrigger>>& triggers)
{
    m_networkTriggerArray = triggers;
    m_search.invalidate();
    QVariantList content;
    for (const auto& trigger : triggers)
        content.append(NS::wrap(trigger));
    if (m_arrayController)
        m_arrayController->setContent(content);
}

QList<NS::Ref<FWCNetworkTrigger>> FWCNetworkWindowController::selectedNetworkTriggers() const
{
    QList<NS::Ref<FWCNetworkTrigger>> out;
    if (m_arrayController)
        for (const QVariant& v : m_arrayController->selectedObjects())
            if (auto trigger = NS::unwrap<FWCNetworkTrigger>(v))
                out.append(trigger);
    return out;
}

void FWCNetworkWindowController::setSelectedNetworkTriggers(const QList<NS::Ref<FWCNetworkTrigger>>& triggers)
{
    QVariantList objects;
    for (const auto& trigger : triggers)
        objects.append(NS::wrap(trigger));
    if (m_arrayController)
        m_arrayController->setSelectedObjects(objects);
}

void FWCNetworkWindowController::updateNetworkTriggerIndicatorForCurrentNetworkSignature()
{
    for (const auto& trigger : m_networkTriggerArray)
        if (trigger->isNetworkTriggerForCurrentNetworkSignature()) {
            trigger->setIsNetworkTriggerForCurrentNetworkSignature(false);
            break;
        }
    if (auto document = std::dynamic_pointer_cast<FWCDocument>(this->document()))
        if (auto current = document->networkTriggerForCurrentNetworkSignature())
            current->setIsNetworkTriggerForCurrentNetworkSignature(true);
    if (m_listController)
        m_listController->noteCurrentNetworkSignatureDidChange();
}

void FWCNetworkWindowController::modelObjectContextDidChange(const NS::Notification& note)
{
    auto containsTrigger = [](const QVariantList& objects, const QVariantList* among) {
        for (const QVariant& v : objects)
            if (auto trigger = NS::unwrap<FWCNetworkTrigger>(v)) {
                if (!among)
                    return true;
                for (const QVariant& a : *among)
                    if (NS::unwrap<FWCNetworkTrigger>(a) == trigger)
                        return true;
            }
        return false;
    };
    const QVariantMap info = note.userInfo();
    // Names of profiles and triggers may have changed: the search folds them again.
    m_search.invalidate();
    if (containsTrigger(info.value(QStringLiteral("insertedObjects")).toList(), nullptr) ||
        containsTrigger(info.value(QStringLiteral("deletedObjects")).toList(), nullptr)) {
        updateNetworkTriggerData();
        updateNetworkTriggerIndicatorForCurrentNetworkSignature();
    }
    QVariantList updated;
    if (auto table = NS::unwrap<QVMapTable>(info.value(QStringLiteral("updatedObjects"))))
        for (const NS::ObjectRef& key : table->keys())
            updated.append(NS::wrap(key));
    const QVariantList arranged = m_arrayController->arrangedObjects();
    if (containsTrigger(updated, &arranged))
        updateLargeMapView();
}

void FWCNetworkWindowController::updateLargeMapView()
{
    if (isShowingMap())
        m_mapController->updateView();
    else
        m_shouldUpdateMapViewOnceShown = true;
}

void FWCNetworkWindowController::makeInitialNetworkTriggerSelection()
{
    const QVariantList arranged = m_arrayController->arrangedObjects();
    if (arranged.isEmpty())
        return;
    NS::Ref<FWCNetworkTrigger> trigger;
    if (auto document = std::dynamic_pointer_cast<FWCDocument>(this->document()))
        trigger = document->networkTriggerForCurrentNetworkSignature();
    if (!trigger)
        trigger = NS::unwrap<FWCNetworkTrigger>(arranged.first());
    setSelectedNetworkTriggers({trigger});
}

bool FWCNetworkWindowController::isShowingMap() const
{
    auto selected = m_contentTabView ? m_contentTabView->selectedTabViewItem() : nullptr;
    return selected && NS::unwrap<NS::Object>(selected->identifier()) == m_mapController;
}

void FWCNetworkWindowController::switchToViewController(const NS::Ref<NS::ViewController>& controller)
{
    const long index = m_contentTabView->indexOfTabViewItemWithIdentifier(NS::wrap(controller));
    if (index < 0)
        return;
    m_viewSegment->setSelectedSegment(index);
    if (m_contentTabView->selectedTabViewItem() == m_contentTabView->tabViewItemAtIndex(index))
        return;
    m_contentTabView->selectTabViewItemAtIndex(index);
    if (controller == m_mapController) {
        if (m_shouldUpdateMapViewOnceShown) {
            m_shouldUpdateMapViewOnceShown = false;
            m_mapController->updateView();
        }
    } else if (controller == m_listController) {
        m_listController->updateView();
    }
}

void FWCNetworkWindowController::performSwitchView(const NS::ObjectRef&)
{
    const long segment = m_viewSegment->selectedSegment();
    switchToViewController(segment == 1 ? NS::Ref<NS::ViewController>(m_mapController) : NS::Ref<NS::ViewController>(m_listController));
}

void FWCNetworkWindowController::performInsertSearchToken(const NS::ObjectRef& sender)
{
    auto item = std::dynamic_pointer_cast<NS::MenuItem>(sender);
    if (!item)
        return;
    const QString text = item->representedObject().toString();
    m_searchField->setStringValue(text);
    if (auto editor = m_searchField->currentEditor())
        editor->setSelectedRange(NS::Range{quint64(text.size()), 0});
    performSearch(sender);
}

void FWCNetworkWindowController::performSearch(const NS::ObjectRef&)
{
    if (!m_searchField || !m_arrayController)
        return;
    const auto words = m_search.wordsForParsedString(m_searchField->parsedString());
    m_arrayController->setFilterPredicate(m_search.filterPredicate(words));
}

void FWCNetworkWindowController::deleteSelected(const NS::ObjectRef&)
{
    auto document = std::dynamic_pointer_cast<FWCDocument>(this->document());
    if (!document || !document->modelObjectContext())
        return;
    QVModelObjectContext::Objects objects;
    for (const auto& trigger : selectedNetworkTriggers())
        objects.append(trigger);
    if (!objects.isEmpty())
        document->modelObjectContext()->deleteObjects(objects);
}

std::optional<bool> FWCNetworkWindowController::validateUserInterfaceItem(NS::ValidatedUserInterfaceItem* item)
{
    if (item && item->action() == u"delete:")
        return !isShowingMap() && !selectedNetworkTriggers().isEmpty();
    return true;
}

NS::ActionHandler FWCNetworkWindowController::actionHandler(const QString& action)
{
    if (action == u"performInsertSearchToken:")
        return NS::bindAction(this, &FWCNetworkWindowController::performInsertSearchToken);
    if (action == u"performSearch:")
        return NS::bindAction(this, &FWCNetworkWindowController::performSearch);
    if (action == u"performSwitchView:")
        return NS::bindAction(this, &FWCNetworkWindowController::performSwitchView);
    if (action == u"delete:")
        return NS::bindAction(this, &FWCNetworkWindowController::deleteSelected);
    return NS::WindowController::actionHandler(action);
}

std::optional<bool> FWCNetworkWindowController::windowPerformKeyEquivalent(FWCNetworkWindow*, const NS::Ref<NS::Event>& event)
{
    if (!event)
        return false;
    const std::uint64_t flags = event->modifierFlags() & NS::EventModifierFlagDeviceIndependentFlagsMask;
    if (flags == NS::EventModifierFlagCommand) {
        bool ok = false;
        const long n = event->charactersIgnoringModifiers().toLong(&ok);
        if (ok && n > 0 && n <= m_viewSegment->segmentCount() && automaticProfileSwitchingEnabled()) {
            m_viewSegment->setSelectedSegment(n - 1);
            performSwitchView(m_viewSegment);
            return true;
        }
    }
    if ((flags == NS::EventModifierFlagCommand || flags == (NS::EventModifierFlagCommand | NS::EventModifierFlagOption)) &&
        event->charactersIgnoringModifiers().compare(QStringLiteral("f"), Qt::CaseInsensitive) == 0) {
        m_searchField->selectText(nullptr);
        return true;
    }
    return false;
}

std::optional<NS::Rect> FWCNetworkWindowController::willPositionSheet(NS::Window* w, NS::Window*, NS::Rect proposed)
{
    const NS::Ref<NS::Window> mine = isWindowLoaded() ? window() : nullptr;
    if (!mine || w != mine.get() || !m_windowHeader)
        return proposed;
    // Below the header, which stands at the top of the content.
    proposed.origin.y -= m_windowHeader->frame().size.height;
    return proposed;
}

void FWCNetworkWindowController::observeDocument(const NS::Ref<NS::Document>& document, bool on)
{
    if (!std::dynamic_pointer_cast<FWCDocument>(document))
        return;
    if (on) {
        document->addObserver(this, QStringLiteral("currentNetworkSignature"), 0, const_cast<char*>(&DocumentContext));
        m_observedDocument = document;
    } else {
        document->removeObserver(this, QStringLiteral("currentNetworkSignature"), const_cast<char*>(&DocumentContext));
        m_observedDocument.reset();
    }
}

void FWCNetworkWindowController::setDocument(const NS::Ref<NS::Document>& document)
{
    if (document && document == m_observedDocument.lock())
        return NS::WindowController::setDocument(document);
    if (auto old = m_observedDocument.lock())
        observeDocument(old, false);
    NS::WindowController::setDocument(document);
    observeDocument(document, true);
    if (m_behaviorController)
        if (auto fwc = std::dynamic_pointer_cast<FWCDocument>(document))
            m_behaviorController->setModelObjectContext(fwc->modelObjectContext());
}

QString FWCNetworkWindowController::windowTitleForDocumentDisplayName(const QString&)
{
    return localized(QStringLiteral("Networks"));
}

void FWCNetworkWindowController::observeValueForKeyPath(const QString&, NS::Object*, const QVariantMap&, void* context)
{
    if (!isWindowLoaded())
        return;
    if (context == &DefaultsContext)
        updateForAutomaticProfileSwitchingEnabledState();
    else if (context == &DocumentContext)
        updateNetworkTriggerIndicatorForCurrentNetworkSignature();
}

void FWCNetworkWindowController::focusListOnNetworkTrigger(const NS::Ref<FWCNetworkTrigger>& trigger)
{
    window();
    setSelectedNetworkTriggers(trigger ? QList<NS::Ref<FWCNetworkTrigger>>{trigger} : QList<NS::Ref<FWCNetworkTrigger>>{});
    m_listController->scrollToFirstSelectedNetwork();
    window()->makeKeyAndOrderFront(nullptr);
}

void FWCNetworkWindowController::focusMapOnNetworkTrigger(const NS::Ref<FWCNetworkTrigger>& trigger)
{
    window();
    switchToViewController(m_mapController);
    setSelectedNetworkTriggers(trigger ? QList<NS::Ref<FWCNetworkTrigger>>{trigger} : QList<NS::Ref<FWCNetworkTrigger>>{});
    window()->makeKeyAndOrderFront(nullptr);
    // The search shows the one network (its name quoted when it holds white space, so that it stays one word).
    m_searchField->setStringValue(trigger && !trigger->displayName().isEmpty() ? m_search.searchTextForTrigger(*trigger) : QString());
    performSearch(nullptr);
}
