#include "FWANetworkAlertPresenter.h"
#include "FWANetworkTriggerAlertWindowController.h"

#include "AgentTestSupport.h"

#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"
#include "QVNotificationCenter.h"

#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Button.h"
#include "appkit/Cell.h"
#include "appkit/Color.h"
#include "appkit/ScrollView.h"
#include "appkit/TableHeaderView.h"
#include "appkit/Gradient.h"
#include "appkit/Image.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/Shadow.h"
#include "appkit/StringDrawing.h"
#include "appkit/TableColumn.h"
#include "appkit/Text.h"
#include "appkit/Window.h"
#include "FWAWarningPopoverViewController.h"
#include "QVPopover.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

using Entry = detail::FWAProfileTableEntry;

NS::Ref<FWProfile> makeProfile(quint64 base, const QString& name, bool hidden = false)
{
    auto profile = NS::make<FWProfile>();
    profile->setModelObjectID(FWModelObjectIdentifier::initWithBaseIdentifier(base, 1));
    profile->setName(name);
    profile->setHidden(hidden);
    return profile;
}

NS::Ref<FWNetworkSignature> makeSignature(const QString& kind, const QString& ssid = QString(),
                                          const QString& domain = QString(), const QString& bsd = QStringLiteral("en0"))
{
    return FWNetworkSignature::initWithRouterMAC(QStringLiteral("00:1b:63:0a:00:01"), nullptr, nullptr, domain, bsd,
                                                 ssid, QString(), kind);
}

class NetworkSession : public ScriptedAgentSession {
public:
    QList<NS::Ref<FWProfile>> profiles;
    QList<NS::Ref<FWNetworkTrigger>> triggers;
    NS::Ref<FWProfile> proposed;
    QStringList log; // what the alert did, in order
    bool refuseProfiles = false;
    quint64 nextBase = 500;

    NS::Ref<FWProfile> currentNetworkAlertProposedProfile() override { return proposed; }
    void activateProfile(NS::Ref<FWProfile> p) override
    {
        log.append(QStringLiteral("activate %1").arg(p ? p->name() : QStringLiteral("nil")));
        profile = p;
    }
    void dismissNetworkAlert() override { log.append(QStringLiteral("dismiss")); }
    QVariantList modelObjectsOfClassNamed(QString name, quint32 options) override
    {
        EXPECT_EQ(options, 0u);
        QVariantList list;
        if (name == QStringLiteral("FWProfile"))
            for (const auto& p : profiles)
                list.append(NS::wrap(p));
        if (name == QStringLiteral("FWNetworkTrigger"))
            for (const auto& t : triggers)
                list.append(NS::wrap(t));
        return list;
    }
    QVariantList insertModelObjects(QVariantList objects) override
    {
        QVariantList stored;
        for (const QVariant& v : objects) {
            if (auto p = NS::unwrap<FWProfile>(v)) {
                log.append(QStringLiteral("insert profile %1").arg(p->name()));
                if (refuseProfiles)
                    continue;
                auto copy = std::dynamic_pointer_cast<FWProfile>(p->copy());
                copy->setModelObjectID(FWModelObjectIdentifier::initWithBaseIdentifier(nextBase++, 1));
                stored.append(NS::wrap(copy));
            } else if (auto t = NS::unwrap<FWNetworkTrigger>(v)) {
                log.append(QStringLiteral("insert trigger"));
                auto copy = std::dynamic_pointer_cast<FWNetworkTrigger>(t->copy());
                copy->setModelObjectID(FWModelObjectIdentifier::initWithBaseIdentifier(nextBase++, 1));
                triggers.append(copy);
                stored.append(NS::wrap(copy));
            }
        }
        return stored;
    }
};

class NetworkAlert : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(700000000.0);
        NS::Application::sharedApplication();
        FWSetDaemonProxyForTesting(session);
        session->profiles = {makeProfile(1, QStringLiteral("Work")), makeProfile(2, QStringLiteral("Profile 10")),
                             makeProfile(3, QStringLiteral("Profile 2")), makeProfile(4, QStringLiteral("Daemon"), true)};
        session->networkSignature = makeSignature(QStringLiteral("Wi-Fi"), QStringLiteral("Home"));
        FWANetworkTriggerAlertWindowController::Environment environment;
        environment.session = [this] { return std::static_pointer_cast<FWDaemonProtocol>(session); };
        environment.startUpdatingLocation = [this](const NS::Ref<FWNetworkTrigger>& t) { located.push_back(t); };
        environment.checkForPendingAlertRequests = [this] { ++checks; };
        environment.visibleScreenHeight = [] { return 700.0; };
        presenter = std::make_unique<FWANetworkAlertPresenter>(environment);
        controller = presenter->controller();
    }
    void TearDown() override
    {
        controller->cancelNewNetworkAlert();
        presenter.reset();
        controller.reset();
        FWResetDaemonProxyForTesting();
        NS::Clock::useRealTime();
    }
    void run() { presenter->runForNetworkSignature(session->networkSignature); }
    int rowOf(quint64 type, const QString& profileName = QString()) const
    {
        const auto rows = controller->profileTableEntries();
        for (int i = 0; i < rows.size(); ++i)
            if (rows.at(i)->type() == type && (profileName.isNull() || (rows.at(i)->profile() && rows.at(i)->profile()->name() == profileName)))
                return i;
        return -1;
    }
    NS::Ref<FWNetworkTrigger> storedTrigger() const { return session->triggers.isEmpty() ? nullptr : session->triggers.back(); }

    NS::Ref<NetworkSession> session = NS::make<NetworkSession>();
    std::unique_ptr<FWANetworkAlertPresenter> presenter;
    NS::Ref<FWANetworkTriggerAlertWindowController> controller;
    std::vector<NS::Ref<FWNetworkTrigger>> located;
    int checks = 0;
};

TEST_F(NetworkAlert, RowsListTheChoicesAndVisibleProfilesSortedByName)
{
    run();
    ASSERT_TRUE(presenter->isNetworkAlertVisible());
    QList<quint64> types;
    QStringList names;
    for (const auto& entry : controller->profileTableEntries()) {
        types.append(entry->type());
        names.append(entry->profile() ? entry->profile()->name() : entry->name());
    }
    EXPECT_EQ(types, (QList<quint64>{0, 4, 1, 2, 2, 2, 4, 3}));
    EXPECT_EQ(names.mid(3, 3), (QStringList{"Profile 2", "Profile 10", "Work"}));
    EXPECT_EQ(names.at(1), QString()) << "a separator has no name";
    EXPECT_EQ(controller->profileTableEntries().at(1)->name(), QStringLiteral(""));
    EXPECT_FALSE(controller->shouldSelectRow(1));
    EXPECT_DOUBLE_EQ(controller->heightOfRow(1), 11);
    EXPECT_FALSE(controller->selectRow(6));
    EXPECT_TRUE(controller->panel()->isVisible());
}

TEST_F(NetworkAlert, InitialNameFollowsTheKindOfNetwork)
{
    const struct {
        NS::Ref<FWNetworkSignature> signature;
        const char* name;
    } cases[] = {
        {makeSignature(QStringLiteral("Wi-Fi"), QStringLiteral("Home")), "Wi-Fi: Home"},
        {makeSignature(QStringLiteral("VPN"), QStringLiteral("ignored"), QStringLiteral("corp.example")), "VPN: corp.example"},
        {makeSignature(QStringLiteral("Ethernet"), QString(), QStringLiteral("lan")), "Ethernet"},
        {makeSignature(QString(), QStringLiteral("Home"), QString(), QStringLiteral("eth1")), "eth1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWANetworkTriggerAlertWindowController::initialNameForSignature(*c.signature), QString::fromUtf8(c.name));
}

TEST_F(NetworkAlert, TheProposedProfileIsSelectedOnlyWhenItIsAmongTheRows)
{
    session->proposed = makeProfile(3, QStringLiteral("Profile 2"));
    run();
    EXPECT_EQ(controller->selectedRow(), std::optional<int>(rowOf(2, QStringLiteral("Profile 2"))));
    EXPECT_TRUE(controller->isOKButtonEnabled());

    controller->cancelNewNetworkAlert();
    session->proposed = makeProfile(99, QStringLiteral("Elsewhere"));
    run();
    EXPECT_EQ(controller->selectedRow(), std::nullopt);
    EXPECT_FALSE(controller->isOKButtonEnabled());
    controller->okButtonClicked(nullptr);
    EXPECT_TRUE(session->log.isEmpty()) << "OK without a selection does nothing";
}

struct EndCase {
    const char* name;
    quint64 type;
    QString profile;        // for type 2, or the typed name for type 3
    QStringList log;        // what reaches the daemon, in order
    bool updatesProfile;
    std::optional<quint64> profileBase;
};

TEST_F(NetworkAlert, EndingWithEachRowStoresItsTrigger)
{
    const EndCase cases[] = {
        {"do nothing", 0, {}, {"insert trigger", "dismiss"}, false, std::nullopt},
        {"deactivate", 1, {}, {"activate nil", "insert trigger", "dismiss"}, true, std::nullopt},
        {"activate", 2, QStringLiteral("Work"), {"activate Work", "insert trigger", "dismiss"}, true, 1},
        {"new profile", 3, QStringLiteral("  Home \t Office "),
         {"insert profile Home Office", "activate Home Office", "insert trigger", "dismiss"}, true, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        session = NS::make<NetworkSession>();
        located.clear();
        checks = 0;
        SetUp();
        run();
        const int row = c.type == 2 ? rowOf(2, c.profile) : rowOf(c.type);
        ASSERT_TRUE(controller->selectRow(row));
        if (c.type == 3) {
            controller->newProfileNameDidChange(c.profile);
            EXPECT_EQ(controller->newProfileNameDidEndEditing(c.profile), QStringLiteral("Home Office"));
        }
        ASSERT_TRUE(controller->isOKButtonEnabled());
        controller->okButtonClicked(nullptr);

        EXPECT_EQ(session->log, c.log);
        EXPECT_FALSE(presenter->isNetworkAlertVisible());
        EXPECT_FALSE(controller->panel()->isVisible());
        const auto trigger = storedTrigger();
        ASSERT_TRUE(trigger);
        EXPECT_EQ(trigger->updatesProfile(), c.updatesProfile);
        EXPECT_EQ(trigger->profileID() ? std::optional<quint64>(trigger->profileID()->baseIdentifier()) : std::nullopt,
                  c.profileBase);
        EXPECT_TRUE(trigger->networkSignature()->isEqualToNetworkSignature(session->networkSignature.get()));
        EXPECT_EQ(trigger->lastTriggered(), std::optional<NS::Date>(NS::Date::now()));
        EXPECT_TRUE(trigger->customName().isEmpty()) << "the name was not changed";
        ASSERT_EQ(located.size(), 1u);
        EXPECT_EQ(located.front(), trigger) << "the stored trigger is located";
        EXPECT_EQ(checks, 1);
    }
}

TEST_F(NetworkAlert, AFailedProfileInsertionStillStoresATriggerThatSwitchesNothing)
{
    session->refuseProfiles = true;
    run();
    controller->selectRow(rowOf(3));
    controller->newProfileNameDidEndEditing(QStringLiteral("Cafe"));
    controller->okButtonClicked(nullptr);
    EXPECT_EQ(session->log, (QStringList{"insert profile Cafe", "insert trigger", "dismiss"}));
    EXPECT_FALSE(storedTrigger()->updatesProfile());
    EXPECT_FALSE(storedTrigger()->profileID());
}

TEST_F(NetworkAlert, ARenamedNetworkKeepsItsNameAndAnEmptiedNameGoesBack)
{
    run();
    controller->setNetworkName(QString());
    controller->networkNameChanged(nullptr);
    EXPECT_EQ(controller->networkName(), QStringLiteral("Wi-Fi: Home"));
    controller->setNetworkName(QStringLiteral("Flat"));
    controller->networkNameChanged(nullptr);
    controller->selectRow(rowOf(0));
    controller->okButtonClicked(nullptr);
    EXPECT_EQ(storedTrigger()->customName(), QStringLiteral("Flat"));
}

TEST_F(NetworkAlert, DecideLaterStoresNothingAndDismisses)
{
    run();
    controller->decideLaterButtonClicked(nullptr);
    EXPECT_EQ(session->log, QStringList{"dismiss"});
    EXPECT_TRUE(located.empty());
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(presenter->isNetworkAlertVisible());
}

TEST_F(NetworkAlert, EscapeInTheListDecidesLaterUnlessItEndsEditing)
{
    run();
    controller->selectRow(rowOf(3));
    controller->newProfileNameDidChange(QStringLiteral("Cafe"));
    controller->didCancelOperation(true);
    EXPECT_TRUE(presenter->isNetworkAlertVisible());
    EXPECT_TRUE(controller->isOKButtonEnabled());
    controller->didCancelOperation(false);
    EXPECT_FALSE(presenter->isNetworkAlertVisible());
    EXPECT_EQ(session->log, QStringList{"dismiss"});
}

TEST_F(NetworkAlert, CancellingHidesTheAlertAndSendsNothing)
{
    run();
    controller->selectRow(rowOf(0));
    presenter->cancelNewNetworkAlert();
    EXPECT_FALSE(presenter->isNetworkAlertVisible());
    EXPECT_FALSE(controller->panel()->isVisible());
    // A late click on the hidden alert's buttons is not an answer.
    controller->okButtonClicked(nullptr);
    controller->decideLaterButtonClicked(nullptr);
    EXPECT_TRUE(session->log.isEmpty());
    EXPECT_EQ(checks, 0);
}

TEST_F(NetworkAlert, ADuplicateNameDisablesOKAndWarnsAfterHalfASecond)
{
    run();
    controller->selectRow(rowOf(3));
    EXPECT_FALSE(controller->isOKButtonEnabled()) << "no name yet";
    EXPECT_TRUE(controller->shouldEditRow(rowOf(3)));
    EXPECT_FALSE(controller->shouldEditRow(rowOf(0)));

    controller->newProfileNameDidChange(QStringLiteral("Work"));
    EXPECT_FALSE(controller->isOKButtonEnabled());
    NS::Clock::advance(0.4);
    EXPECT_FALSE(controller->isWarningShown());
    NS::Clock::advance(0.2);
    EXPECT_TRUE(controller->isWarningShown());
    EXPECT_FALSE(controller->warningText().isEmpty());

    controller->newProfileNameDidChange(QStringLiteral("work")); // names compare case-sensitively
    EXPECT_FALSE(controller->isWarningShown());
    EXPECT_TRUE(controller->isOKButtonEnabled());
    EXPECT_FALSE(controller->shouldEditRow(rowOf(3))) << "a valid name is not edited by a single click";

    // A duplicate typed and at once corrected never shows the warning.
    controller->newProfileNameDidChange(QStringLiteral(" Work "));
    controller->newProfileNameDidChange(QStringLiteral("Works"));
    NS::Clock::advance(1);
    EXPECT_FALSE(controller->isWarningShown());
    // Another row selected: OK whatever the name.
    controller->newProfileNameDidChange(QStringLiteral("Work"));
    controller->selectRow(rowOf(1));
    EXPECT_TRUE(controller->isOKButtonEnabled());
    NS::Clock::advance(1);
    EXPECT_FALSE(controller->isWarningShown());
}

TEST_F(NetworkAlert, ATriggerStoredElsewhereForTheNetworkEndsTheAlert)
{
    run();
    // An unrelated change rebuilds the rows and keeps the selection.
    controller->selectRow(rowOf(2, QStringLiteral("Work")));
    session->profiles.append(makeProfile(7, QStringLiteral("Alpha")));
    QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(FWModelObjectsDidChangeNotification, {});
    runLoopPass();
    EXPECT_TRUE(presenter->isNetworkAlertVisible());
    EXPECT_EQ(controller->selectedRow(), std::optional<int>(rowOf(2, QStringLiteral("Work"))));
    EXPECT_EQ(rowOf(2, QStringLiteral("Alpha")), 3);

    auto trigger = NS::make<FWNetworkTrigger>();
    trigger->setNetworkSignature(makeSignature(QStringLiteral("Wi-Fi"), QStringLiteral("Home")));
    session->triggers.append(trigger);
    QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(FWModelObjectsDidChangeNotification, {});
    runLoopPass();
    EXPECT_FALSE(presenter->isNetworkAlertVisible());
    EXPECT_EQ(session->log, QStringList{"dismiss"});
}

TEST(NetworkAlertHeight, RowsThatDoNotFitShowHalfARowLess)
{
    // Row height 17 gives 19 points per row. 700 points of visible screen: 560 usable, 13 rows fit.
    EXPECT_DOUBLE_EQ(FWANetworkTriggerAlertWindowController::windowHeightForRows(8, 17, 700), 6 * 19 + 313);
    EXPECT_DOUBLE_EQ(FWANetworkTriggerAlertWindowController::windowHeightForRows(15, 17, 700), 13 * 19 + 313);
    EXPECT_DOUBLE_EQ(FWANetworkTriggerAlertWindowController::windowHeightForRows(16, 17, 700),
                     13 * 19 + 313 - (9.5 + 11));
    // 40 profiles: 46 rows.
    EXPECT_DOUBLE_EQ(FWANetworkTriggerAlertWindowController::windowHeightForRows(46, 17, 700), 539.5);
}

TEST_F(NetworkAlert, TheWindowFitsItsRowsAndKeepsItsTop)
{
    for (int i = 0; i < 40; ++i)
        session->profiles.append(makeProfile(100 + i, QStringLiteral("P%1").arg(i)));
    run();
    const auto frame = controller->panel()->frame();
    EXPECT_DOUBLE_EQ(frame.size.height, FWANetworkTriggerAlertWindowController::windowHeightForRows(
                                            int(controller->profileTableEntries().size()), 20, 700));
}

TEST_F(NetworkAlert, SeparatorRowsAreElevenPointsAndTheListIsAsTallAsItsRows)
{
    run();
    auto table = controller->tableView();
    const long rows = table->numberOfRows();
    ASSERT_EQ(rows, 8);
    // Separators (rows 1 and 6) are 11 points plus the spacing; the others are the row height plus it.
    double y = 0;
    for (long row = 0; row < rows; ++row) {
        SCOPED_TRACE(row);
        const double pitch = row == 1 || row == 6 ? 13 : 22;
        EXPECT_DOUBLE_EQ(table->rectOfRow(row).origin.y, y);
        EXPECT_DOUBLE_EQ(table->rectOfRow(row).size.height, pitch);
        y += pitch;
    }
    EXPECT_EQ(table->rowAtPoint(NS::makePoint(10, 22 + 12.5)), 1);
    EXPECT_EQ(table->rowAtPoint(NS::makePoint(10, 22 + 13)), 2);
    // All rows fit: the list shows them all and nothing more.
    const auto clip = table->superview();
    ASSERT_TRUE(clip);
    EXPECT_DOUBLE_EQ(clip->bounds().size.height, y);
    EXPECT_DOUBLE_EQ(table->frame().size.height, y);
}

TEST_F(NetworkAlert, TheListsHeaderStandsOnItWithRoundedTopCorners)
{
    run();
    auto table = controller->tableView();
    auto header = table->headerView();
    ASSERT_TRUE(header);
    ASSERT_TRUE(header->window());
    ASSERT_EQ(table->numberOfColumns(), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<FWANetworkTriggerTableHeaderCell>(table->tableColumns().front()->headerCell()));
    auto scroll = NS::ScrollView::enclosingScrollView(table.get());
    ASSERT_TRUE(scroll);
    const NS::Rect headerRect = header->convertRectToView(header->bounds(), nullptr);
    const NS::Rect listRect = scroll->convertRectToView(scroll->bounds(), nullptr);
    EXPECT_DOUBLE_EQ(NS::NSMinY(headerRect), NS::NSMaxY(listRect)) << "directly on the list";
    EXPECT_DOUBLE_EQ(headerRect.origin.x, listRect.origin.x);
    EXPECT_DOUBLE_EQ(headerRect.size.width, listRect.size.width);

    // Key pixels: outside the rounded corner the window's ground, near the top the gradient's white, lower down
    // its grey.
    auto panel = controller->panel();
    const QImage image = panel->renderImage();
    const double scale = image.width() / panel->frame().size.width;
    const auto pixel = [&](double x, double y) { // window base coordinates
        return image.pixelColor(int(x * scale), int((panel->frame().size.height - y) * scale));
    };
    const QColor ground = pixel(headerRect.origin.x - 4, NS::NSMaxY(headerRect) - 1);
    EXPECT_EQ(pixel(headerRect.origin.x + 0.3, NS::NSMaxY(headerRect) - 0.3), ground) << "the corner is cut";
    const double midX = NS::NSMaxX(headerRect) - 20; // right of the title
    const QColor top = pixel(midX, NS::NSMaxY(headerRect) - 3), bottom = pixel(midX, headerRect.origin.y + 3);
    EXPECT_GT(top.lightness(), bottom.lightness());
    EXPECT_NE(top, ground);
}

TEST_F(NetworkAlert, AListTooLongForTheScreenEndsHalfARowIntoItsRows)
{
    for (int i = 0; i < 40; ++i)
        session->profiles.append(makeProfile(100 + i, QStringLiteral("P%1").arg(i)));
    run();
    auto table = controller->tableView();
    const auto clip = table->superview();
    ASSERT_TRUE(clip);
    // 700 points of screen: 560 usable, 11 rows of 22 fit; the window is 11 x 22 + 313 - (11 + 11) high, so
    // the list (the window less 287 fixed points) shows the first row, a separator, nine rows and a part of
    // the next one.
    const double shown = clip->bounds().size.height;
    EXPECT_DOUBLE_EQ(shown, 11 * 22 + 313 - 22 - 287);
    EXPECT_GT(table->frame().size.height, shown) << "the list scrolls";
    const long last = table->rowAtPoint(NS::makePoint(10, shown - 0.5));
    EXPECT_EQ(last, 11);
    const NS::Rect lastRect = table->rectOfRow(last);
    EXPECT_GT(shown - lastRect.origin.y, 0);
    EXPECT_LT(shown - lastRect.origin.y, 22) << "the cut row shows only in part";
    // Scrolling to the new-profile row brings the whole row in.
    table->scrollRowToVisible(table->numberOfRows() - 1);
    const NS::Rect visible = table->visibleRect(), lastRow = table->rectOfRow(table->numberOfRows() - 1);
    EXPECT_LE(visible.origin.y, lastRow.origin.y);
    EXPECT_DOUBLE_EQ(NS::NSMaxY(visible), NS::NSMaxY(lastRow));
}

TEST_F(NetworkAlert, ReturnWhileEditingTheNameConfirmsTheNameNotTheAlert)
{
    session->proposed = makeProfile(1, QStringLiteral("Work"));
    run();
    auto panel = controller->panel();
    auto field = controller->networkNameField();
    ASSERT_TRUE(field->beginEditing(true));
    ASSERT_TRUE(panel->isEditingNetworkName());
    field->currentEditor()->setString(QString());
    NS::Clock::advance(0.3); // past the alert panel's key guard

    for (const QString& key : {QStringLiteral("\r"), QString(QChar(3))}) {
        panel->sendEvent(NS::Event::keyEventWithType(NS::EventType::KeyDown, NS::Point{0, 0}, 0, 0, panel, key, key,
                                                     false, 36));
        EXPECT_FALSE(panel->isEditingNetworkName());
        EXPECT_EQ(controller->networkName(), QStringLiteral("Wi-Fi: Home")) << "the emptied name went back";
        EXPECT_TRUE(presenter->isNetworkAlertVisible()) << "the alert is still up";
        EXPECT_TRUE(session->log.isEmpty());
        ASSERT_TRUE(field->beginEditing(true));
        field->currentEditor()->setString(QString());
    }

    // The panel's key guard holds here too: a key right after the alert came to the front is refused.
    controller->cancelNewNetworkAlert();
    run();
    panel = controller->panel();
    ASSERT_TRUE(controller->networkNameField()->beginEditing(true));
    panel->sendEvent(NS::Event::keyEventWithType(NS::EventType::KeyDown, NS::Point{0, 0}, 0, 0, panel,
                                                 QStringLiteral("\r"), QStringLiteral("\r"), false, 36));
    EXPECT_TRUE(panel->isEditingNetworkName());
}


// The list of choices, driven by clicks and keys.
class NetworkAlertList : public NetworkAlert {
protected:
    void SetUp() override
    {
        NetworkAlert::SetUp();
        run();
        table = controller->tableView();
        ASSERT_TRUE(table);
        panel = controller->panel();
        panel->display();
        NS::Clock::advance(0.3); // past the panel's key guard
    }
    void clickRow(int row, int clicks = 1)
    {
        const NS::Rect r = table->rectOfRow(row);
        const NS::Point p = table->convertPointToView({NS::NSMidX(r), NS::NSMidY(r)}, nullptr);
        auto app = NS::Application::sharedApplication();
        app->postEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseUp, p, 0, NS::Clock::uptime(), panel, clicks), false);
        app->sendEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDown, p, 0, NS::Clock::uptime(), panel, clicks));
    }
    void key(const QString& chars, quint16 code)
    {
        panel->sendEvent(NS::Event::keyEventWithType(NS::EventType::KeyDown, NS::Point{0, 0}, 0, NS::Clock::uptime(), panel,
                                                     chars, chars, false, code));
    }
    NS::Ref<NS::Text> editor() const
    {
        return std::dynamic_pointer_cast<NS::Text>(panel->fieldEditor(false, table));
    }
    QString shownValue(int row) const { return table->preparedCellAtColumn(0, row)->stringValue(); }

    NS::Ref<FWANetworkTriggerTableView> table;
    NS::Ref<FWANetworkTriggerAlertPanel> panel;
};

TEST_F(NetworkAlertList, TheListShowsTheRowsAndItsSelectionIsTheAlerts)
{
    const auto rows = controller->profileTableEntries();
    ASSERT_EQ(table->numberOfRows(), rows.size());
    EXPECT_EQ(shownValue(rowOf(2, QStringLiteral("Work"))), rows.at(rowOf(2, QStringLiteral("Work")))->name());
    EXPECT_TRUE(std::dynamic_pointer_cast<FWATableRowSeparatorCell>(table->preparedCellAtColumn(0, 1)));
    EXPECT_FALSE(std::dynamic_pointer_cast<FWATableRowSeparatorCell>(table->preparedCellAtColumn(0, 0)));
    EXPECT_FALSE(table->preparedCellAtColumn(0, rowOf(3))->placeholderString().isEmpty()) << "the new profile's hint";
    EXPECT_TRUE(table->preparedCellAtColumn(0, 0)->placeholderString().isEmpty());
    EXPECT_EQ(panel->firstResponder(), table);

    // A click selects the row in the alert; a separator cannot be selected; the controller's choice shows.
    const int work = rowOf(2, QStringLiteral("Work"));
    clickRow(work);
    EXPECT_EQ(controller->selectedRow(), std::optional<int>(work));
    EXPECT_TRUE(controller->okButton()->isEnabled());
    clickRow(1);
    EXPECT_EQ(controller->selectedRow(), std::optional<int>(work));
    EXPECT_EQ(table->selectedRow(), work);
    controller->selectRow(rowOf(0));
    EXPECT_EQ(table->selectedRow(), rowOf(0));
    // A double click confirms the row.
    clickRow(work, 2);
    EXPECT_EQ(session->log, (QStringList{"activate Work", "insert trigger", "dismiss"}));
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(NetworkAlertList, BothEditorsStandOnWhiteWithTheirTextInset)
{
    // The window ground is not white, so the editor's own ground shows.
    const auto white = NS::Color::whiteColor()->toQt();
    const auto pixelAt = [&](const NS::Ref<NS::View>& view, NS::Point point) {
        const QImage image = panel->renderImage();
        const double scale = image.width() / panel->frame().size.width;
        const NS::Point p = view->convertPointToView(point, nullptr);
        return image.pixelColor(int(p.x * scale), int((panel->frame().size.height - p.y) * scale));
    };
    const auto checkEditor = [&](const NS::Ref<NS::Text>& text) {
        ASSERT_TRUE(text);
        EXPECT_EQ(text->textContainerInset(), (NS::Size{8, 6}));
        EXPECT_TRUE(text->drawsBackground());
        ASSERT_TRUE(text->backgroundColor());
        EXPECT_EQ(text->backgroundColor()->toQt(), white);
        // Inside the inset, left of the text: the white ground.
        EXPECT_EQ(pixelAt(text, NS::makePoint(3, text->bounds().size.height / 2)), white);
    };

    auto name = controller->networkNameField();
    ASSERT_TRUE(name->beginEditing(false));
    {
        SCOPED_TRACE("network name");
        checkEditor(name->currentEditor());
    }

    clickRow(rowOf(3));
    ASSERT_EQ(table->editedRow(), rowOf(3));
    SCOPED_TRACE("new profile");
    checkEditor(editor());
}

TEST_F(NetworkAlertList, ASingleClickEditsTheNewProfileAndEveryChangeCounts)
{
    const int newRow = rowOf(3);
    clickRow(newRow);
    ASSERT_EQ(table->editedRow(), newRow) << "one click starts editing while the name is not valid";
    EXPECT_EQ(controller->selectedRow(), std::optional<int>(newRow));
    ASSERT_TRUE(editor());
    EXPECT_FALSE(controller->okButton()->isEnabled());

    // Typing a profile's exact name: OK off, the warning after half a second, pointing at the row.
    editor()->insertText(QStringLiteral("Work"));
    EXPECT_FALSE(controller->okButton()->isEnabled());
    EXPECT_FALSE(controller->warningPopover());
    NS::Clock::advance(0.6);
    auto popover = controller->warningPopover();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isShown());
    auto content = std::dynamic_pointer_cast<FWAWarningPopoverViewController>(popover->contentViewController());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->warningText(), controller->warningText());
    EXPECT_EQ(content->warningTextField()->stringValue(), controller->warningText());
    EXPECT_NE(NS::Application::sharedApplication()->keyWindow(), popover->popoverWindow().get()) << "the warning does not take the keys";

    // One more letter: a new name, OK on, the warning gone.
    editor()->insertText(QStringLiteral("s"));
    EXPECT_TRUE(controller->okButton()->isEnabled());
    EXPECT_FALSE(controller->warningPopover());

    // Ending the edit stores the name with its blanks tidied, and shows it so.
    editor()->setString(QStringLiteral("  Home   Office "));
    editor()->insertText(QString());
    key(QStringLiteral("\r"), 36);
    EXPECT_EQ(table->editedRow(), -1);
    EXPECT_EQ(controller->profileTableEntries().at(newRow)->name(), QStringLiteral("Home Office"));
    EXPECT_EQ(shownValue(newRow), QStringLiteral("Home Office"));
    // With a valid name a single click only selects.
    clickRow(rowOf(0));
    clickRow(newRow);
    EXPECT_EQ(table->editedRow(), -1);
    EXPECT_TRUE(controller->okButton()->isEnabled());
}

TEST_F(NetworkAlertList, EscapeEndsTheEditFirstAndThenDecidesLater)
{
    clickRow(rowOf(3));
    ASSERT_GE(table->editedRow(), 0);
    editor()->insertText(QStringLiteral("Cafe"));
    key(QStringLiteral("\x1b"), 53);
    EXPECT_EQ(table->editedRow(), -1);
    EXPECT_EQ(panel->firstResponder(), table);
    EXPECT_TRUE(panel->isVisible()) << "the first Escape only ends the edit";
    EXPECT_TRUE(session->log.isEmpty());
    key(QStringLiteral("\x1b"), 53);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(session->log, QStringList{"dismiss"});
}

TEST(WarningPopover, TheViewFollowsTheWidthOfItsText)
{
    NS::Application::sharedApplication();
    auto controller = NS::make<FWAWarningPopoverViewController>();
    controller->setWarningText(QStringLiteral("short"));
    const auto view = controller->view();
    const double narrow = view->frame().size.width;
    const double height = view->frame().size.height;
    EXPECT_DOUBLE_EQ(narrow - controller->warningTextField()->frame().size.width,
                     2 * FWAWarningPopoverViewController::Margin);
    controller->setWarningText(QStringLiteral("a much longer warning about the name of the profile"));
    EXPECT_GT(view->frame().size.width, narrow);
    EXPECT_DOUBLE_EQ(view->frame().size.width - controller->warningTextField()->frame().size.width,
                     2 * FWAWarningPopoverViewController::Margin);
    EXPECT_DOUBLE_EQ(view->frame().size.height, height);
    controller->setWarningText(QString());
    EXPECT_EQ(controller->warningTextField()->stringValue(), QStringLiteral(""));
}

TEST(NetworkAlertViews, TheBackgroundIsARoundedPlateWithABorder)
{
    NS::Application::sharedApplication();
    auto view = NS::make<FWARoundedCornersBackgroundView>(NS::makeRect(0, 0, 60, 40));
    view->setGradient(NS::Gradient::gradientWithStartingColor(NS::Color::whiteColor(), NS::Color::whiteColor()));
    view->setBorderColor(NS::Color::blackColor());
    auto image = NS::make<NS::Image>(NS::Size{60, 40});
    image->lockFocus();
    view->drawRect(view->bounds());
    image->unlockFocus();
    const QImage pixels = image->representations().front()->qimage().convertToFormat(QImage::Format_ARGB32).scaled(
        60, 40, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    EXPECT_EQ(pixels.pixelColor(30, 20), QColor(Qt::white)) << "the gradient fills the plate";
    EXPECT_LT(pixels.pixelColor(30, 0).red(), 64) << "the border runs along the edge";
    EXPECT_EQ(pixels.pixelColor(30, 0).alpha(), 255);
    EXPECT_LT(pixels.pixelColor(0, 0).alpha(), 64) << "the corners are rounded off (radius 8)";
    EXPECT_LT(pixels.pixelColor(1, 1).alpha(), 64);
}

TEST_F(NetworkAlert, TheWindowIsTransparentAroundItsRoundedBackground)
{
    run();
    auto panel = controller->panel();
    EXPECT_FALSE(panel->isOpaque());
    EXPECT_EQ(panel->contentView(), controller->roundedCornersBackgroundView());
    EXPECT_TRUE(controller->roundedCornersBackgroundView()->gradient());
    NS::View* clip = controller->tableView()->superview();
    ASSERT_TRUE(clip);
    EXPECT_TRUE(dynamic_cast<FWANetworkTriggerScrollView*>(clip->superview())) << "the list sits in its outlined scroll view";
}

TEST_F(NetworkAlertList, EscapeInTheNameDropsTheEditAndMovesOnToTheList)
{
    auto field = controller->networkNameField();
    EXPECT_TRUE(std::dynamic_pointer_cast<FWANetworkNameTextField>(field));
    ASSERT_TRUE(field->beginEditing(true));
    field->currentEditor()->setString(QStringLiteral("Somewhere else"));
    key(QStringLiteral("\x1b"), 53);
    EXPECT_FALSE(panel->isEditingNetworkName());
    EXPECT_EQ(controller->networkName(), QStringLiteral("Wi-Fi: Home")) << "the typed name is not taken";
    EXPECT_EQ(panel->firstResponder(), table);
    EXPECT_TRUE(panel->isVisible()) << "Escape in the name does not decide";
    EXPECT_TRUE(session->log.isEmpty());
}

TEST(NetworkAlertViews, TheNameShowsAPencilWhileTheMouseIsOverItAndNothingWhileEdited)
{
    NS::Application::sharedApplication();
    auto pencil = NS::make<NS::Image>(NS::Size{10, 10});
    pencil->lockFocus();
    NS::Color::redColor()->setFill();
    NS::NSRectFill(NS::makeRect(0, 0, 10, 10));
    pencil->unlockFocus();
    // A red pencil stands in for the drawn one while this test runs.
    const auto drawnPencil = NS::Image::imageNamed(QStringLiteral("Pencil"));
    if (drawnPencil && drawnPencil->name() == u"Pencil")
        drawnPencil->setName(QString());
    ASSERT_TRUE(pencil->setName(QStringLiteral("Pencil")));
    struct Restore {
        NS::Ref<NS::Image> red, drawn;
        ~Restore()
        {
            red->setName(QString());
            if (drawn)
                drawn->setName(QStringLiteral("Pencil"));
        }
    } restore{pencil, drawnPencil};
    auto field = NS::make<FWANetworkNameTextField>(NS::makeRect(0, 0, 120, 24));
    field->setStringValue(QStringLiteral("Wi-Fi: A rather long network name that does not fit"));
    auto cell = std::dynamic_pointer_cast<FWANetworkNameTextFieldCell>(field->cell());
    ASSERT_TRUE(cell);
    const auto style = NS::unwrap<NS::ParagraphStyle>(cell->nameAttributes().value(NS::ParagraphStyleAttributeName));
    EXPECT_EQ(style->lineBreakMode(), NS::LineBreakMode::ByTruncatingTail);
    EXPECT_TRUE(NS::unwrap<NS::Shadow>(cell->nameAttributes().value(NS::ShadowAttributeName)));
    const auto render = [&] {
        auto image = NS::make<NS::Image>(NS::Size{120, 24});
        image->lockFocus();
        cell->drawWithFrame(field->bounds(), field.get());
        image->unlockFocus();
        return image->representations().front()->qimage().convertToFormat(QImage::Format_ARGB32).scaled(
            120, 24, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    };
    // The pencil: 10 × 10 points, 4 points in from the right edge, vertically centred (rows 7..16).
    EXPECT_EQ(cell->pencilRect(field->bounds()), NS::makeRect(106, 7, 10, 10));
    EXPECT_NE(render().pixelColor(110, 12), QColor(Qt::red)) << "no pencil without the mouse";
    field->mouseEntered(nullptr);
    EXPECT_TRUE(cell->isMouseInside());
    EXPECT_EQ(render().pixelColor(110, 12), QColor(Qt::red));
    field->mouseExited(nullptr);
    EXPECT_FALSE(cell->isMouseInside());

    // While the field editor shows the name the cell draws nothing.
    auto window = NS::make<NS::Window>(NS::makeRect(0, 0, 200, 100), NS::WindowStyleMaskTitled);
    window->contentView()->addSubview(field);
    ASSERT_TRUE(field->beginEditing(true));
    field->mouseEntered(nullptr);
    const QImage editing = render();
    for (int x = 0; x < 120; x += 3)
        for (int y = 0; y < 24; y += 3)
            ASSERT_EQ(editing.pixelColor(x, y).alpha(), 0) << x << "," << y;
    pencil->setName(QString());
}

TEST_F(NetworkAlertList, TheOtherRowsStayVisibleWhileTheNewProfileIsEdited)
{
    const auto drawnPixels = [&](int row) {
        const NS::Rect frame = table->frameOfCellAtColumn(0, row);
        auto image = NS::make<NS::Image>(table->bounds().size);
        image->lockFocusFlipped(true);
        table->preparedCellAtColumn(0, row)->drawWithFrame(frame, table.get());
        image->unlockFocus();
        const QImage pixels = image->representations().front()->qimage();
        int count = 0;
        for (int y = 0; y < pixels.height(); ++y)
            for (int x = 0; x < pixels.width(); ++x)
                count += qAlpha(pixels.pixel(x, y)) > 0;
        return count;
    };
    const int newRow = rowOf(3);
    auto cell = std::dynamic_pointer_cast<FWAVerticallyAlignedTextFieldCell>(table->preparedCellAtColumn(0, 0));
    ASSERT_TRUE(cell);
    // Centred in the row, 10 points in from the sides.
    const NS::Rect frame = table->frameOfCellAtColumn(0, 0);
    const NS::Rect text = cell->textRectForFrame(frame);
    EXPECT_DOUBLE_EQ(text.origin.x, frame.origin.x + 10);
    EXPECT_DOUBLE_EQ(text.size.width, frame.size.width - 20);
    EXPECT_NEAR(NS::NSMidY(text), NS::NSMidY(frame), 0.01);
    // The empty new-profile row shows its hint in the disabled colour.
    auto hint = std::dynamic_pointer_cast<FWAVerticallyAlignedTextFieldCell>(table->preparedCellAtColumn(0, newRow));
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->shownString()->string(), hint->placeholderString());
    EXPECT_EQ(NS::unwrap<NS::Color>(hint->shownString()->attributesAtIndex(0).value(NS::ForegroundColorAttributeName))->toQt(),
              NS::Color::disabledControlTextColor()->toQt());

    const int before = drawnPixels(0);
    EXPECT_GT(before, 0);
    clickRow(newRow);
    ASSERT_EQ(table->editedRow(), newRow);
    EXPECT_EQ(drawnPixels(0), before) << "another row's text is still drawn";
    EXPECT_EQ(drawnPixels(newRow), 0) << "the edited row leaves its text to the editor";
}

} // namespace
