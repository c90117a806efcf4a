// The networks window over a document with stored network triggers: the search filters the one shared
// array controller for both tabs, the view switch and its key equivalents work only while automatic profile
// switching is on, sheets hang below the header, deleting is for the list only, the map refreshes once when
// it is shown after a change; and the list tab's header menu, kept sort, details map and the map tab's
// "No Matches".
#include "FWCNetworkWindowController.h"

#include "ConfigurationTestSupport.h"
#include "FWCCoreAdapter.h"
#include "FWCDocument.h"
#include "FWCMapService.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Error.h"
#include "FWCRecordingWebPage.h"
#include "FWCTestTexts.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"
#include "FWDaemonProxy.h"
#include "FWIPAddress.h"
#include "FWProfile.h"
#include "QVModelObjectContext.h"
#include "FWSharedNotificationNames.h"

#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/TableHeaderView.h"
#include "foundation/Clock.h"
#include "foundation/Null.h"
#include "foundation/RunLoop.h"
#include "foundation/SortDescriptor.h"
#include "foundation/UserDefaults.h"

#include "FWCDesktopLocationSettings.h"
#include "FWCNetworkHighlightImageCell.h"
#include "FWCNetworkListButtonCell.h"
#include "FWCNetworkTypeCell.h"
#include "testsupport/WindowUser.h"

#include "appkit/GraphicsContext.h"
#include "RunLoopPasses.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScopeGuard>

#include <gtest/gtest.h>

namespace {

NS::Ref<FWNetworkTrigger> storedTrigger(quint64 base, const QString& mac, const QString& name, const QString& interfaceName,
                                        const QString& ssid, bool located)
{
    auto trigger = NS::make<FWNetworkTrigger>();
    trigger->setNetworkSignature(FWNetworkSignature::initWithRouterMAC(
        mac, FWIPAddress::addressFromDisplayString(QStringLiteral("192.168.1.1")), nullptr, QString(), QStringLiteral("en0"),
        ssid, QString(), interfaceName));
    trigger->setCustomName(name);
    if (located)
        trigger->setGeographicLocation(FWGeographicLocation::initWithLatitude(48.2 + double(base) / 100, 16.37, 0, 5, 5,
                                                                              std::nullopt, std::nullopt));
    trigger->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, 1));
    return trigger;
}

NS::Ref<NS::Event> key(const QString& characters, std::uint64_t modifiers)
{
    return NS::Event::keyEventWithType(NS::EventType::KeyDown, NS::Point{}, modifiers, 0, nullptr, characters, characters, false, 0);
}

// Map images never leave the test: every load fails at once (on the main thread, after load returns).
class OfflineMapLoader : public FWCMapImageLoader {
public:
    void load(const QUrl& url, const QByteArray&, Completion completion) override
    {
        requested << url;
        NS::DispatchQueue::main()->async([completion] {
            completion(QByteArray(), NS::Error::errorWithDomain(NS::URLErrorDomain, -1009));
        });
    }
    QList<QUrl> requested;
};

class NetworksWindow : public fwctest::TextsFixture {
protected:
    static void SetUpTestSuite() { NS::Application::sharedApplication(); }
    void SetUp() override
    {
        fwctest::TextsFixture::SetUp();
        // The window's own texts: its search tokens are words of its strings table.
        QDir(bundle.path()).mkpath(QStringLiteral("Contents/Resources/en.lproj"));
        QFile::copy(QStringLiteral(FW_TEST_DATA_DIR "/../../Resources/en.lproj/NetworksWindow.strings"),
                    bundle.path() + QStringLiteral("/Contents/Resources/en.lproj/NetworksWindow.strings"));
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(bundle.path()));
        QVLocalizationResetForTesting();
        NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("AutosaveChanges"));
        NS::UserDefaults::standardUserDefaults()->removeObject(FWCNetworksListTableSortDescriptorsKey);
        settings = FWCMapServiceDefaultSettings();
        FWCSetMapServiceSettingsForTesting(&settings);
        FWCMapImageLoader::setShared(mapLoader);
        FWCSetWebPageFactory([this] {
            auto page = std::make_shared<FWCRecordingWebPage>();
            pages.push_back(page);
            return page;
        });
        session = NS::make<ModelDaemonSession>();
        session->caller = quint32(::getuid());
        FWSetDaemonProxyForTesting(session);
        FWCUserDefaults::sharedInstance()->setBool(false, FWCAdministratorModeKey);
        FWCUserDefaults::sharedInstance()->setBool(true, FWAutomaticProfileSwitchingEnabled);
        session->stored = {
            storedTrigger(70, QStringLiteral("00:11:22:33:44:55"), QStringLiteral("Home"), QStringLiteral("Wi-Fi"), QStringLiteral("HomeNet"), true),
            storedTrigger(71, QStringLiteral("66:77:88:99:aa:bb"), QStringLiteral("Office"), QStringLiteral("Ethernet"), QString(), false),
            storedTrigger(72, QStringLiteral("de:ad:be:ef:00:01"), QStringLiteral("Café Zürich"), QStringLiteral("Wi-Fi"), QStringLiteral("Cafe"), false),
        };
        session->signature = std::static_pointer_cast<FWNetworkTrigger>(session->stored[1])->networkSignature();
        FWCCoreModelSupport::Environment e;
        e.session = [this]() -> NS::Ref<FWDaemonProtocol> { return session; };
        auto bridge = FWCCoreModelSupport::makeSharedInstance(e);
        ASSERT_TRUE(bridge);
        adapter = NS::make<FWCCoreAdapter>();
        adapter->initWithBridge(bridge);
        document = NS::make<FWCDocument>(adapter);
        controller = NS::make<FWCNetworkWindowController>();
        document->addWindowController(controller);
        controller->window();
    }
    void TearDown() override
    {
        if (controller) {
            controller->close();
            document->removeWindowController(controller);
        }
        controller.reset();
        document.reset();
        adapter.reset();
        FWCCoreModelSupport::resetSharedInstanceForTesting();
        FWResetDaemonProxyForTesting();
        FWCSetWebPageFactory({});
        FWCSetMapServiceSettingsForTesting(nullptr);
        NS::UserDefaults::standardUserDefaults()->removeObject(FWCNetworksListTableSortDescriptorsKey);
        FWCMapImageLoader::setShared(nullptr);
        fwctest::TextsFixture::TearDown();
    }
    std::shared_ptr<OfflineMapLoader> mapLoader = std::make_shared<OfflineMapLoader>();
    QStringList arrangedNames() const
    {
        QStringList names;
        for (const QVariant& v : controller->networkTriggerArrayController()->arrangedObjects())
            names << NS::unwrap<FWCNetworkTrigger>(v)->displayName();
        return names;
    }
    NS::Ref<FWCNetworkTrigger> trigger(const QString& name) const
    {
        for (const auto& t : controller->networkTriggerArray())
            if (t->displayName() == name)
                return t;
        return nullptr;
    }
    void search(const QString& text)
    {
        controller->searchField()->setStringValue(text);
        controller->searchField()->sendAction(controller->searchField()->action(), controller->searchField()->target());
    }
    bool validates(const QString& action)
    {
        struct Item : NS::ValidatedUserInterfaceItem {
            QString a;
            QString action() const override { return a; }
            long tag() const override { return 0; }
        } item;
        item.a = action;
        return controller->validateUserInterfaceItem(&item).value_or(true);
    }

    QTemporaryDir bundle;
    FWCMapServiceSettings settings;
    std::vector<std::shared_ptr<FWCRecordingWebPage>> pages;
    NS::Ref<ModelDaemonSession> session;
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
    NS::Ref<FWCNetworkWindowController> controller;
};

TEST_F(NetworksWindow, OpensOnTheListWithTheCurrentNetworkSelectedAndMarked)
{
    EXPECT_EQ(arrangedNames(), (QStringList{"Café Zürich", "Home", "Office"})) << "sorted by name";
    ASSERT_EQ(controller->selectedNetworkTriggers().size(), 1);
    EXPECT_EQ(controller->selectedNetworkTriggers().first()->displayName(), QStringLiteral("Office"));
    EXPECT_TRUE(trigger(QStringLiteral("Office"))->isNetworkTriggerForCurrentNetworkSignature());
    EXPECT_FALSE(controller->isShowingMap());
    EXPECT_EQ(controller->viewSegment()->selectedSegment(), 0);
    EXPECT_EQ(controller->contentTabView()->tabViewType(), NS::TabViewType::NoTabsNoBorder);
    // The header sits at the top of the content, over the whole width (the title bar above is the window
    // manager's, and the menu bar's).
    auto w = controller->window();
    EXPECT_EQ(controller->windowHeader()->superview(), w->contentView().get());
    EXPECT_EQ(controller->windowHeader()->frame().origin.y + controller->windowHeader()->frame().size.height,
              w->contentView()->frame().size.height);
    EXPECT_EQ(controller->windowHeader()->frame().size.width, w->contentView()->frame().size.width);
}

TEST_F(NetworksWindow, SearchFiltersByNameProfileAndTypeWithoutCaseOrDiacritics)
{
    auto profile = NS::make<FWCCoreProfileProxy>();
    profile->initWithModelObjectIdentifier(QVariant());
    profile->setName(QStringLiteral("Büro"));
    trigger(QStringLiteral("Home"))->setSwitchingProfile(profile, true);
    struct Case {
        const char* text;
        QStringList names;
    };
    const Case cases[] = {
        {"", {"Café Zürich", "Home", "Office"}},
        {"zurich", {"Café Zürich"}},
        {"BURO", {"Home"}},                       // the profile's name
        {"ethernet", {"Office"}},                 // the localized interface type
        {"name:home wi", {"Home"}},               // two words: AND
        {"type:wi-fi", {"Café Zürich", "Home"}},
        {"profile:office", {}},                   // no trigger of that profile
        {"name:", {"Café Zürich", "Home", "Office"}},
    };
    for (const Case& c : cases) {
        search(QString::fromUtf8(c.text));
        EXPECT_EQ(arrangedNames(), c.names) << c.text;
    }
    // A token from the search menu goes into the field and searches at once.
    auto menu = controller->searchField()->searchMenuTemplate();
    ASSERT_TRUE(menu);
    auto item = menu->itemWithTitle(QStringLiteral("Type: Ethernet"));
    ASSERT_TRUE(item);
    NS::Application::sharedApplication()->sendAction(item->action(), item->target(), item);
    EXPECT_EQ(controller->searchField()->stringValue(), QStringLiteral("type:Ethernet"));
    EXPECT_EQ(arrangedNames(), QStringList{"Office"});
}

TEST_F(NetworksWindow, SwitchingIsOnlyPossibleWhileAutomaticProfileSwitchingIsOn)
{
    auto w = controller->window();
    ASSERT_TRUE(std::dynamic_pointer_cast<FWCNetworkWindow>(w));
    ASSERT_EQ(dynamic_cast<FWCNetworkWindowController*>(w->delegate().get()), controller.get());
    const std::uint64_t command = NS::EventModifierFlagCommand;
    EXPECT_TRUE(w->performKeyEquivalent(key(QStringLiteral("2"), command)));
    EXPECT_TRUE(controller->isShowingMap());
    EXPECT_FALSE(validates(QStringLiteral("delete:"))) << "nothing is deleted from the map";
    EXPECT_TRUE(w->performKeyEquivalent(key(QStringLiteral("1"), command)));
    EXPECT_FALSE(controller->isShowingMap());
    EXPECT_TRUE(validates(QStringLiteral("delete:")));
    EXPECT_FALSE(w->performKeyEquivalent(key(QStringLiteral("3"), command))) << "no third view";
    EXPECT_FALSE(w->performKeyEquivalent(key(QStringLiteral("2"), command | NS::EventModifierFlagOption)));
    EXPECT_TRUE(w->performKeyEquivalent(key(QStringLiteral("F"), command | NS::EventModifierFlagOption))) << "find";

    search(QStringLiteral("home"));
    FWCUserDefaults::sharedInstance()->setBool(false, FWAutomaticProfileSwitchingEnabled);
    EXPECT_TRUE(arrangedNames().isEmpty());
    EXPECT_TRUE(controller->networkTriggerArray().isEmpty());
    EXPECT_TRUE(controller->searchField()->stringValue().isEmpty());
    EXPECT_FALSE(controller->searchField()->isEnabled());
    EXPECT_FALSE(controller->viewSegment()->isEnabled());
    EXPECT_FALSE(controller->networksListViewController()->isEnabled());
    EXPECT_FALSE(w->performKeyEquivalent(key(QStringLiteral("2"), command)));
    EXPECT_FALSE(controller->isShowingMap());

    FWCUserDefaults::sharedInstance()->setBool(true, FWAutomaticProfileSwitchingEnabled);
    EXPECT_EQ(arrangedNames().size(), 3);
    EXPECT_TRUE(controller->viewSegment()->isEnabled());
    EXPECT_TRUE(controller->networksListViewController()->isEnabled());
}

TEST_F(NetworksWindow, FocusingSelectsTheTriggerAndTheMapSearchesForIt)
{
    const auto cafe = trigger(QStringLiteral("Café Zürich"));
    controller->focusListOnNetworkTrigger(cafe);
    EXPECT_FALSE(controller->isShowingMap()) << "the list keeps its tab";
    EXPECT_EQ(controller->selectedNetworkTriggers(), QList<NS::Ref<FWCNetworkTrigger>>{cafe});
    EXPECT_TRUE(controller->window()->isVisible());

    controller->focusMapOnNetworkTrigger(cafe);
    EXPECT_TRUE(controller->isShowingMap());
    EXPECT_EQ(controller->viewSegment()->selectedSegment(), 1);
    EXPECT_EQ(controller->searchField()->stringValue(), QStringLiteral("name:\"Café Zürich\""));
    EXPECT_EQ(arrangedNames(), QStringList{"Café Zürich"});

    controller->focusListOnNetworkTrigger(nullptr);
    EXPECT_TRUE(controller->selectedNetworkTriggers().isEmpty());
}

TEST_F(NetworksWindow, SheetsHangBelowTheHeader)
{
    auto w = controller->window();
    const double header = controller->windowHeader()->frame().size.height;
    const NS::Rect proposed{{10, 300}, {200, 0}};
    const auto placed = controller->willPositionSheet(w.get(), nullptr, proposed);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->origin.y, 300 - header);
    EXPECT_EQ(placed->origin.x, 10);
    auto other = NS::make<NS::Window>(NS::Rect{{0, 0}, {100, 100}}, NS::WindowStyleMaskTitled);
    EXPECT_EQ(controller->willPositionSheet(other.get(), nullptr, proposed)->origin.y, 300);
}

TEST_F(NetworksWindow, AChangedTriggerRefreshesTheMapOnceWhenItIsShownNext)
{
    controller->viewSegment()->setSelectedSegment(1);
    controller->performSwitchView(controller->viewSegment());
    ASSERT_TRUE(controller->isShowingMap());
    auto map = controller->networksMapViewController();
    auto page = std::dynamic_pointer_cast<FWCRecordingWebPage>(map->mapView()->webPage());
    ASSERT_TRUE(page);
    controller->viewSegment()->setSelectedSegment(0);
    controller->performSwitchView(controller->viewSegment());
    const int loads = page->loads;

    trigger(QStringLiteral("Office"))->setGeographicLocation(
        FWGeographicLocation::initWithLatitude(47.4, 8.5, 0, 5, 5, std::nullopt, std::nullopt));
    runLoopPasses();
    EXPECT_EQ(page->loads, loads) << "the hidden map is not refreshed";
    controller->viewSegment()->setSelectedSegment(1);
    controller->performSwitchView(controller->viewSegment());
    EXPECT_EQ(page->loads, loads + 1);
    EXPECT_EQ(page->loadedHTML.count(QStringLiteral("markerLayer.add_feature")), 2);
    controller->viewSegment()->setSelectedSegment(0);
    controller->performSwitchView(controller->viewSegment());
    controller->viewSegment()->setSelectedSegment(1);
    controller->performSwitchView(controller->viewSegment());
    EXPECT_EQ(page->loads, loads + 1) << "once";
}

TEST_F(NetworksWindow, DeletingRemovesTheSelectedTriggersAndTheListFollows)
{
    controller->setSelectedNetworkTriggers({trigger(QStringLiteral("Home"))});
    NS::Application::sharedApplication()->sendAction(QStringLiteral("delete:"), controller, nullptr);
    runLoopPasses();
    EXPECT_EQ(arrangedNames(), (QStringList{"Café Zürich", "Office"}));
}

TEST_F(NetworksWindow, AProfileChosenInTheListIsWhatTheDaemonStores)
{
    // Added after opening: the daemon relays the new profile, and the document registers its proxy.
    auto work = NS::make<FWProfile>();
    work->setName(QStringLiteral("Work"));
    work->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(80, 1));
    session->stored.append(work);
    document->modelObjectContext()->refreshRegisteredObjects();
    runLoopPasses();
    auto profile = std::dynamic_pointer_cast<FWCProfile>(document->modelObjectContext()->objectRegisteredForIdentifier(QVariant(quint64(80))));
    ASSERT_TRUE(profile);

    auto list = controller->networksListViewController();
    auto table = list->tableView();
    const long row = long(arrangedNames().indexOf(QStringLiteral("Home")));
    ASSERT_GE(row, 0);
    // The row's pop-up offers the behaviours, the trigger's own chosen; the user picks "Activate Work".
    const long column = table->columnWithIdentifier(QStringLiteral("profileAction"));
    auto cell = std::dynamic_pointer_cast<NS::PopUpButtonCell>(table->preparedCellAtColumn(column, row));
    ASSERT_TRUE(cell);
    QStringList titles;
    for (const auto& item : cell->itemArray())
        titles << (item->isSeparatorItem() ? QStringLiteral("---") : item->title());
    ASSERT_EQ(titles.size(), 4) << titles.join(", ").toStdString();
    EXPECT_EQ(cell->indexOfSelectedItem(), 0) << "doing nothing, as stored";
    const long chosen = long(cell->menu()->indexOfItemWithRepresentedObject(
        NS::wrap(FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(profile, true))));
    ASSERT_GE(chosen, 0);
    ASSERT_TRUE(list->setObjectValue(table.get(), QVariant(qlonglong(chosen)), list->profileActionTableColumn().get(), row).value_or(false));
    runLoopPasses();
    NS::Ref<FWNetworkTrigger> stored;
    for (const auto& object : session->stored)
        if (object->modelObjectID()->baseIdentifier() == 70)
            stored = std::dynamic_pointer_cast<FWNetworkTrigger>(object);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->profileID()) << "the change was saved";
    EXPECT_EQ(stored->profileID()->baseIdentifier(), 80u);
    EXPECT_TRUE(stored->updatesProfile());
}

TEST_F(NetworksWindow, TheWindowEndsWithItsDocument)
{
    // The document holds its window controllers and releases them as it ends.
    std::weak_ptr<FWCNetworkWindowController> watch = controller;
    controller.reset();
    document.reset();
    EXPECT_TRUE(watch.expired());
}

// --- the tabs --------------------------------------------------------------------------------------------------

TEST_F(NetworksWindow, TheMapTabSaysNoMatchesWhenNoListedTriggerHasALocation)
{
    auto map = controller->networksMapViewController();
    controller->viewSegment()->setSelectedSegment(1);
    controller->performSwitchView(controller->viewSegment());
    search(QStringLiteral("home"));
    EXPECT_FALSE(map->mapView()->isHidden());
    EXPECT_TRUE(map->noSearchResultsView()->isHidden());
    EXPECT_EQ(map->mapView()->networkTriggers().size(), 1);

    search(QStringLiteral("office")); // listed, but without a location
    EXPECT_TRUE(map->mapView()->isHidden());
    EXPECT_FALSE(map->noSearchResultsView()->isHidden());
    EXPECT_EQ(map->noSearchResultsViewText().string(), QStringLiteral("No Matches"));
}

TEST_F(NetworksWindow, TheDetailsMapShowsExactlyOneSelectedTrigger)
{
    auto list = controller->networksListViewController();
    auto details = list->mapViewController();
    const auto home = trigger(QStringLiteral("Home")), office = trigger(QStringLiteral("Office"));
    EXPECT_EQ(details->networkTrigger(), office) << "the current network, selected at opening";
    EXPECT_EQ(details->model().hoverButton(), FWCNetworkTriggerMapModel::HoverButton::UpdateLocation);
    controller->setSelectedNetworkTriggers({home});
    EXPECT_EQ(details->networkTrigger(), home);
    EXPECT_EQ(details->model().hoverButton(), FWCNetworkTriggerMapModel::HoverButton::DeleteLocation);
    controller->setSelectedNetworkTriggers({home, office});
    EXPECT_FALSE(details->networkTrigger());
    // A click in the table selects through the shared controller.
    list->tableView()->selectRowIndexes(NS::IndexSet(0), false);
    ASSERT_EQ(controller->selectedNetworkTriggers().size(), 1);
    EXPECT_EQ(controller->selectedNetworkTriggers().first()->displayName(), QStringLiteral("Café Zürich"));
}

TEST_F(NetworksWindow, TheHeaderMenuTogglesTheOptionalColumns)
{
    auto list = controller->networksListViewController();
    auto table = list->tableView();
    auto menu = table->headerView()->menu();
    ASSERT_TRUE(menu);
    QStringList titles;
    for (const auto& item : menu->itemArray())
        titles << item->title();
    EXPECT_EQ(titles, (QStringList{"Type", "Action When Joined", "Last Joined", "Map"})) << "not the name or the mark";
    auto typeItem = menu->itemAtIndex(0);
    EXPECT_EQ(typeItem->state(), NS::ControlStateValueOn);
    NS::Application::sharedApplication()->sendAction(typeItem->action(), typeItem->target(), typeItem);
    EXPECT_TRUE(table->tableColumnWithIdentifier(QStringLiteral("type"))->isHidden());
    menu = table->headerView()->menu();
    EXPECT_EQ(menu->itemAtIndex(0)->state(), NS::ControlStateValueOff) << "the menu is built again";
    NS::Application::sharedApplication()->sendAction(menu->itemAtIndex(0)->action(), menu->itemAtIndex(0)->target(),
                                                     menu->itemAtIndex(0));
    EXPECT_FALSE(table->tableColumnWithIdentifier(QStringLiteral("type"))->isHidden());
}

TEST_F(NetworksWindow, AClickedSortIsKeptForTheNextWindowAndAnEmptyOneIsNotApplied)
{
    auto table = controller->networksListViewController()->tableView();
    const NS::SortDescriptorList descending{NS::SortDescriptor::sortDescriptorWithKey(
        QStringLiteral("displayName"), false, QStringLiteral("localizedCaseInsensitiveCompare:"))};
    table->setSortDescriptors(descending);
    controller->networksListViewController()->didClickTableColumn(table.get(), table->tableColumnWithIdentifier(QStringLiteral("name")).get());
    EXPECT_EQ(arrangedNames(), (QStringList{"Office", "Home", "Café Zürich"}));
    const QVariant stored = NS::UserDefaults::standardUserDefaults()->objectForKey(FWCNetworksListTableSortDescriptorsKey);
    ASSERT_EQ(stored.typeId(), QMetaType::QByteArray);

    auto reopen = [this] {
        document->removeWindowController(controller);
        controller = NS::make<FWCNetworkWindowController>();
        document->addWindowController(controller);
        controller->window();
    };
    reopen();
    EXPECT_EQ(arrangedNames(), (QStringList{"Office", "Home", "Café Zürich"})) << "restored";

    NS::UserDefaults::standardUserDefaults()->setObject(QVariant(NS::archivedSortDescriptors({})), FWCNetworksListTableSortDescriptorsKey);
    reopen();
    EXPECT_EQ(arrangedNames(), (QStringList{"Café Zürich", "Home", "Office"})) << "an empty list keeps the default";
}

TEST_F(NetworksWindow, AProfilePopUpWithoutProfilesEndsWithADisabledNoProfilesItem)
{
    auto list = controller->networksListViewController();
    auto cell = NS::make<NS::PopUpButtonCell>();
    cell->addItemWithTitle(QStringLiteral("Do Nothing"));
    cell->addItemWithTitle(QStringLiteral("marker"));
    cell->menu()->itemAtIndex(1)->setRepresentedObject(NS::null());
    ASSERT_TRUE(list->willPopUpProfileActionPopUpBlock);
    list->willPopUpProfileActionPopUpBlock(cell.get());
    auto menu = cell->menu();
    ASSERT_EQ(menu->numberOfItems(), 3);
    EXPECT_TRUE(menu->itemAtIndex(1)->isSeparatorItem()) << "the marker becomes a separator";
    EXPECT_EQ(menu->itemAtIndex(2)->title(), QStringLiteral("No Profiles"));
    EXPECT_FALSE(menu->itemAtIndex(2)->isEnabled());
    EXPECT_FALSE(menu->autoenablesItems());
}

// --- the list's cells ----------------------------------------------------------------------------------------------

TEST_F(NetworksWindow, TheCurrentNetworksRowCarriesTheMarkThatTurnsWhiteWhileTheListHasTheFocus)
{
    const std::vector<NS::Ref<NS::Image>> images{namedSolidImage(QStringLiteral("Compass"), Qt::red, 8, 8),
                                                 namedSolidImage(QStringLiteral("CompassH"), Qt::blue, 8, 8)};
    const auto unregister = qScopeGuard([&images] {
        for (const auto& image : images)
            image->setName(QString());
        NS::Application::sharedApplication()->setKeyWindow(nullptr);
    });
    auto table = controller->networksListViewController()->tableView();
    const long column = table->columnWithIdentifier(QStringLiteral("currentTriggerIndicator"));
    ASSERT_GE(column, 0);
    const QStringList names = arrangedNames();
    const long office = names.indexOf(QStringLiteral("Office")), home = names.indexOf(QStringLiteral("Home"));
    EXPECT_TRUE(std::dynamic_pointer_cast<NS::ImageCell>(table->preparedCellAtColumn(column, home))->image() == nullptr);

    NS::Application::sharedApplication()->setKeyWindow(controller->window().get());
    auto draw = [&] {
        auto cell = std::dynamic_pointer_cast<FWCNetworkHighlightImageCell>(table->preparedCellAtColumn(column, office));
        EXPECT_TRUE(cell) << "the mark's cell";
        QImage out(20, 20, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::white);
        QPainter p(&out);
        NS::GraphicsContext ctx(&p, true);
        NS::GraphicsContext::Scope scope(&ctx);
        if (cell)
            cell->drawWithFrame(NS::Rect{{6, 6}, {8, 8}}, table.get());
        p.end();
        return out.pixelColor(10, 9);
    };
    EXPECT_EQ(draw(), QColor(Qt::blue)) << "selected row, list focused, key window";
    controller->window()->makeFirstResponder(controller->searchField().get());
    EXPECT_EQ(draw(), QColor(Qt::red)) << "the focus elsewhere";
}

TEST_F(NetworksWindow, ALocatedNetworksMapButtonShowsItAloneOnTheMap)
{
    auto table = controller->networksListViewController()->tableView();
    const long column = table->columnWithIdentifier(QStringLiteral("map"));
    ASSERT_GE(column, 0);
    EXPECT_TRUE(std::dynamic_pointer_cast<FWCNetworkListButtonCell>(table->tableColumns()[size_t(column)]->dataCell()));
    auto app = NS::Application::sharedApplication();
    auto clickButtonOfRow = [&](const QString& name) {
        const long row = arrangedNames().indexOf(name);
        const NS::Rect frame = table->frameOfCellAtColumn(column, row);
        const NS::Point inWindow = table->convertPointToView(NS::Point{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2}, nullptr);
        auto event = [&](NS::EventType type) {
            return NS::Event::mouseEventWithType(type, inWindow, 0, NS::Clock::uptime(), controller->window(), 1);
        };
        // The mouse-up is queued before the mouse-down is handled: a tracking button takes it; otherwise it
        // reaches the window afterwards, as the run loop would hand it on.
        app->postEvent(event(NS::EventType::LeftMouseUp), false);
        app->sendEvent(event(NS::EventType::LeftMouseDown));
        while (auto left = app->nextEventMatchingMask(NS::EventMaskBits::LeftMouseUp, NS::Date::distantPast(), NS::DefaultRunLoopMode, true))
            app->sendEvent(left);
    };

    clickButtonOfRow(QStringLiteral("Office")); // no location: its button does nothing
    EXPECT_FALSE(controller->isShowingMap());
    EXPECT_TRUE(controller->searchField()->stringValue().isEmpty());

    clickButtonOfRow(QStringLiteral("Home"));
    EXPECT_TRUE(controller->isShowingMap());
    EXPECT_EQ(arrangedNames(), QStringList{QStringLiteral("Home")});
    ASSERT_EQ(controller->selectedNetworkTriggers().size(), 1);
    EXPECT_EQ(controller->selectedNetworkTriggers().first()->displayName(), QStringLiteral("Home"));
}


// --- as a person uses the window ----------------------------------------------------------------------------------

using fwtest::Role;
using fwtest::WindowUser;

class NetworksWindowUser : public NetworksWindow {
protected:
    void SetUp() override
    {
        NetworksWindow::SetUp();
        // The app's pictures, as its bundle ships them.
        const QDir images(QStringLiteral(FW_TEST_DATA_DIR "/../../Resources/Images"));
        for (const QString& name : images.entryList({QStringLiteral("*.svg")}, QDir::Files))
            QFile::copy(images.filePath(name), bundle.path() + QStringLiteral("/Contents/Resources/") + name);
        NS::Image::clearNameCache();
        // And the texts of the location popover.
        QFile::copy(QStringLiteral(FW_TEST_DATA_DIR "/../../Resources/en.lproj/MapStatusPopoverView.strings"),
                    bundle.path() + QStringLiteral("/Contents/Resources/en.lproj/MapStatusPopoverView.strings"));
        QVLocalizationResetForTesting();
        NS::Clock::useVirtualTime(800000000.0);
        FWCSetDesktopLocationSettingsForTesting(&desktop);
        window = controller->window();
        window->makeKeyAndOrderFront(nullptr);
        runLoopPasses();
    }
    void TearDown() override
    {
        if (auto popover = details()->popover())
            popover->close();
        window.reset();
        FWCSetDesktopLocationSettingsForTesting(nullptr);
        NetworksWindow::TearDown();
        NS::Image::clearNameCache();
        NS::Clock::useRealTime();
    }
    NS::Ref<QVTableView> table() const { return controller->networksListViewController()->tableView(); }
    NS::Ref<FWCNetworkTriggerMapViewController> details() const { return controller->networksListViewController()->mapViewController(); }
    // The middle of a column's header, where a person clicks it (window base space).
    NS::Point headerOf(const QString& identifier) const
    {
        auto header = table()->headerView();
        const NS::Rect r = header->convertRectToView(header->headerRectOfColumn(table()->columnWithIdentifier(identifier)), nullptr);
        return NS::makePoint(NS::NSMidX(r), NS::NSMidY(r));
    }
    void clickRowOf(WindowUser& person, const QString& name)
    {
        const long row = long(arrangedNames().indexOf(name));
        ASSERT_GE(row, 0) << name.toStdString();
        NS::Clock::advance(5); // a click of its own, not part of a double click
        // On the name, away from the row's pop-up and button.
        const NS::Rect cell = table()->convertRectToView(table()->frameOfCellAtColumn(table()->columnWithIdentifier(QStringLiteral("name")), row), nullptr);
        person.clickAt(NS::makePoint(NS::NSMidX(cell), NS::NSMidY(cell)));
        runLoopPasses();
    }

    FWCDesktopLocationSettingsForTesting desktop;
    NS::Ref<NS::Window> window;
};

TEST_F(NetworksWindowUser, TheDocumentOpensTheWindowOnceAndFocusesATrigger)
{
    document->removeWindowController(controller);
    controller->close();
    controller.reset();
    auto opened = [this] {
        QList<NS::Ref<FWCNetworkWindowController>> found;
        for (const auto& c : document->windowControllers())
            if (auto networks = std::dynamic_pointer_cast<FWCNetworkWindowController>(c))
                found << networks;
        return found;
    };
    document->showNetworksWindow();
    ASSERT_EQ(opened().size(), 1);
    controller = opened().first();
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(controller->window()->title(), QStringLiteral("Networks"));

    const auto cafe = trigger(QStringLiteral("Café Zürich"));
    document->showNetworksWindowFocusingOnNetworkTrigger(cafe);
    EXPECT_EQ(opened().size(), 1) << "the same window again";
    EXPECT_EQ(controller->selectedNetworkTriggers(), QList<NS::Ref<FWCNetworkTrigger>>{cafe});
}

// The window's close, minimise and zoom buttons stay in its own title bar, above the menu bar and the header
// at the top of the content, also after the window was made taller.
TEST_F(NetworksWindowUser, TheTitleBarsButtonsStayAboveTheMenuBarAndTheHeader)
{
    auto mainMenu = NS::make<NS::Menu>(QStringLiteral("Main Menu"));
    auto file = NS::make<NS::MenuItem>(QStringLiteral("File"), QString(), QString());
    file->setSubmenu(NS::make<NS::Menu>(QStringLiteral("File")));
    mainMenu->addItem(file);
    const auto app = NS::Application::sharedApplication();
    const auto previous = app->mainMenu();
    const auto restore = qScopeGuard([&] { app->setMainMenu(previous); });
    app->setMainMenu(mainMenu);
    runLoopPasses();
    ASSERT_TRUE(WindowUser(window).menuBar()) << "the window shows the menu bar under its title bar";

    const auto expectButtonsInTheTitleBar = [&] {
        const double top = window->frame().size.height;
        for (const auto which : {NS::WindowButton::Close, NS::WindowButton::Miniaturize, NS::WindowButton::Zoom}) {
            SCOPED_TRACE(int(which));
            const auto button = window->standardWindowButton(which);
            ASSERT_TRUE(button);
            EXPECT_GE(button->frame().origin.y, top - NS::Window::titleBarHeight);
            EXPECT_LE(NS::NSMaxY(button->frame()), top);
        }
    };
    expectButtonsInTheTitleBar();
    window->setContentSize(NS::Size{window->contentView()->frame().size.width + 40, window->contentView()->frame().size.height + 60});
    runLoopPasses();
    expectButtonsInTheTitleBar();
    // A click on the close button, where a person sees it, closes the window.
    WindowUser person(window);
    const auto close = window->standardWindowButton(NS::WindowButton::Close);
    person.clickAt(close->convertPointToView(NS::makePoint(NS::NSMidX(close->bounds()), NS::NSMidY(close->bounds())), nullptr));
    runLoopPasses();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(NetworksWindowUser, TheListStandsInAScrollViewUnderItsHeader)
{
    auto list = controller->networksListViewController();
    auto scroll = list->tableScrollView();
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->documentView(), table());
    auto header = table()->headerView();
    ASSERT_TRUE(header->window()) << "the header shows";
    const NS::Rect headerFrame = header->convertRectToView(header->bounds(), nullptr);
    const NS::Rect listFrame = scroll->convertRectToView(scroll->bounds(), nullptr);
    // The scroll view shows the header at its top, across the list's width.
    EXPECT_EQ(header->superview(), scroll->headerClipView().get());
    EXPECT_EQ(NSMaxY(headerFrame), NSMaxY(listFrame)) << "at the top of the list";
    EXPECT_EQ(headerFrame.origin.x, listFrame.origin.x);
    WindowUser person(window);
    const QStringList drawn = person.drawnStrings(header);
    for (const char* title : {"Name", "Type", "Action When Joined", "Last Joined", "Map"})
        EXPECT_TRUE(drawn.contains(QString::fromUtf8(title))) << title << " in " << drawn.join(", ").toStdString();
    // The first row is at the top of the list, under the header.
    const NS::Rect firstRow = table()->convertRectToView(table()->rectOfRow(0), nullptr);
    EXPECT_EQ(firstRow.origin.y + firstRow.size.height, headerFrame.origin.y);
}

TEST_F(NetworksWindowUser, ClickingAColumnHeaderSortsAndTheSortIsKept)
{
    WindowUser person(window);
    person.clickAt(headerOf(QStringLiteral("name")));
    EXPECT_EQ(arrangedNames(), (QStringList{"Office", "Home", "Café Zürich"})) << "the name column again: descending";
    const QVariant stored = NS::UserDefaults::standardUserDefaults()->objectForKey(FWCNetworksListTableSortDescriptorsKey);
    ASSERT_EQ(stored.typeId(), QMetaType::QByteArray);
    const NS::SortDescriptorList kept = NS::unarchivedSortDescriptors(stored.toByteArray());
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.front()->key(), QStringLiteral("displayName"));
    EXPECT_FALSE(kept.front()->ascending());

    NS::Clock::advance(5);
    person.clickAt(headerOf(QStringLiteral("type")));
    EXPECT_EQ(arrangedNames().first(), QStringLiteral("Office")) << "Ethernet before Wi-Fi";
    EXPECT_EQ(NS::unarchivedSortDescriptors(NS::UserDefaults::standardUserDefaults()
                                                ->objectForKey(FWCNetworksListTableSortDescriptorsKey)
                                                .toByteArray())
                  .front()
                  ->key(),
              QStringLiteral("interfaceName"));
}

TEST_F(NetworksWindowUser, TheHeaderMenuHidesAndShowsAColumn)
{
    WindowUser person(window);
    auto header = table()->headerView();
    ASSERT_TRUE(person.chooseFromContextMenu(headerOf(QStringLiteral("name")), QStringLiteral("Type")));
    EXPECT_TRUE(table()->tableColumnWithIdentifier(QStringLiteral("type"))->isHidden());
    EXPECT_FALSE(person.drawnStrings(header).contains(QStringLiteral("Type")));
    EXPECT_FALSE(person.drawnStrings(table()).contains(QStringLiteral("Ethernet"))) << "nor its cells";

    NS::Clock::advance(5);
    ASSERT_TRUE(person.chooseFromContextMenu(headerOf(QStringLiteral("name")), QStringLiteral("Type")));
    EXPECT_FALSE(table()->tableColumnWithIdentifier(QStringLiteral("type"))->isHidden());
    EXPECT_TRUE(person.drawnStrings(header).contains(QStringLiteral("Type")));
}

TEST_F(NetworksWindowUser, EachRowShowsItsKindAndTheCurrentNetworkItsCompass)
{
    WindowUser person(window);
    clickRowOf(person, QStringLiteral("Home")); // the current network's row not selected
    const QStringList images = person.drawnImages(table());
    EXPECT_EQ(images.count(QStringLiteral("Wi-Fi")), 2) << images.join(", ").toStdString();
    EXPECT_EQ(images.count(QStringLiteral("Ethernet")), 1);
    EXPECT_EQ(images.count(QStringLiteral("Compass")), 1) << "the current network, Office";
    ASSERT_TRUE(trigger(QStringLiteral("Office"))->currentNetworkIndicatorImage());
    EXPECT_EQ(trigger(QStringLiteral("Office"))->currentNetworkIndicatorImage()->size(), (NS::Size{10, 10}));
    EXPECT_FALSE(trigger(QStringLiteral("Home"))->currentNetworkIndicatorImage());
    EXPECT_FALSE(person.drawnStrings(table()).isEmpty());
}

TEST_F(NetworksWindowUser, ClickingARowShowsItsDetails)
{
    WindowUser person(window);
    auto detailsView = controller->networksListViewController()->detailsContainerView();
    clickRowOf(person, QStringLiteral("Café Zürich"));
    ASSERT_EQ(controller->selectedNetworkTriggers().size(), 1);
    EXPECT_EQ(controller->selectedNetworkTriggers().first()->displayName(), QStringLiteral("Café Zürich"));
    EXPECT_EQ(details()->networkTrigger(), trigger(QStringLiteral("Café Zürich")));
    EXPECT_TRUE(person.drawnStrings(detailsView).contains(QStringLiteral("No Location"))) << "no location recorded";

    clickRowOf(person, QStringLiteral("Home"));
    runLoopPasses(); // the map service cannot be reached
    EXPECT_EQ(details()->networkTrigger(), trigger(QStringLiteral("Home")));
    EXPECT_FALSE(mapLoader->requested.isEmpty()) << "its map was asked for";
    EXPECT_TRUE(person.drawnStrings(detailsView).join(QLatin1Char(' ')).contains(QStringLiteral("The map could not be loaded")))
        << person.drawnStrings(detailsView).join(" | ").toStdString();
}

TEST_F(NetworksWindowUser, TypingInTheSearchFieldFiltersTheList)
{
    WindowUser person(window);
    auto field = person.find(Role::SearchField);
    ASSERT_TRUE(field);
    person.click(field);
    EXPECT_TRUE(std::dynamic_pointer_cast<NS::Control>(field)->currentEditor()) << "a click puts the keyboard in the field";
    person.type(QStringLiteral("zur"));
    NS::Clock::advance(1); // the field searches once typing pauses
    runLoopPasses();
    EXPECT_EQ(controller->searchField()->stringValue(), QStringLiteral("zur"));
    EXPECT_EQ(arrangedNames(), QStringList{"Café Zürich"});
    EXPECT_EQ(table()->numberOfRows(), 1);
    EXPECT_TRUE(person.drawnStrings(table()).contains(QStringLiteral("Café Zürich")));
}

TEST_F(NetworksWindowUser, TheDeleteKeyForgetsTheSelectedNetworkAtTheDaemon)
{
    WindowUser person(window);
    clickRowOf(person, QStringLiteral("Home"));
    person.press(Qt::Key_Backspace);
    runLoopPasses();
    EXPECT_EQ(arrangedNames(), (QStringList{"Café Zürich", "Office"}));
    ASSERT_EQ(session->deletedSets.size(), 1u) << "the daemon is told to forget it";
    EXPECT_EQ(session->deletedSets.front().size(), 1);
    EXPECT_FALSE(person.drawnStrings(table()).contains(QStringLiteral("Home")));
}

TEST_F(NetworksWindowUser, TheLocationInfoButtonSaysWhereLocationServicesAreSwitchedOn)
{
    // Location services are off on this computer (no location service answers here).
    FWCUserDefaults::sharedInstance()->setBool(true, FWAutomaticProfileSwitchingSaveGeoLocation);
    FWCUserDefaults::sharedInstance()->setValueForKey(QVariant(2), FWLocationServicesAuthorizationStatus);
    QList<FWCLocationSettingsCommand> started;
    struct Desktop {
        const char* name;
        std::optional<FWCLocationSettingsCommand> command;
        const char* says;
        bool button;
    };
    const Desktop desktops[] = {
        {"GNOME", FWCLocationSettingsCommand{QStringLiteral("/usr/bin/gnome-control-center"), {QStringLiteral("location")}},
         "Switch location services on in the system's privacy settings.", true},
        {"without location settings", std::nullopt, "/etc/geoclue/geoclue.conf", false},
    };
    for (const Desktop& d : desktops) {
        SCOPED_TRACE(d.name);
        desktop.command = d.command;
        desktop.start = [&](const FWCLocationSettingsCommand& command) {
            started << command;
            return true;
        };
        WindowUser person(window);
        clickRowOf(person, QStringLiteral("Café Zürich"));
        auto info = details()->textOverlay()->button();
        ASSERT_TRUE(info && !info->isHidden()) << "the overlay \"No Location\" has its info button";
        NS::Clock::advance(5);
        person.click(std::dynamic_pointer_cast<NS::View>(info->self()));
        runLoopPasses();
        auto popover = details()->popover();
        ASSERT_TRUE(popover && popover->isShown());
        auto content = popover->contentViewController()->view();
        WindowUser reader(std::dynamic_pointer_cast<NS::Window>(content->window()->self()));
        const QString text = reader.drawnStrings(content).join(QLatin1Char(' '));
        EXPECT_TRUE(text.contains(QString::fromUtf8(d.says))) << text.toStdString();
        const auto buttons = reader.findAll(Role::Button, QStringLiteral("Open Privacy Settings"));
        ASSERT_EQ(buttons.size(), d.button ? 1u : 0u) << reader.titles(Role::Button).join(", ").toStdString();
        if (d.button) {
            reader.click(buttons.front());
            runLoopPasses();
            EXPECT_FALSE(details()->popover()) << "the popover closed";
            ASSERT_EQ(started.size(), 1);
            EXPECT_EQ(started.front().arguments, QStringList{QStringLiteral("location")});
        } else {
            popover->close();
            runLoopPasses();
        }
    }
    EXPECT_EQ(started.size(), 1) << "nothing is started where there is nothing to open";
}

} // namespace
