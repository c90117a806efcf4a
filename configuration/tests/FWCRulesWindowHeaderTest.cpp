// The rules table's header as a person uses it: it shows above the rules with the prominence column's
// picture, a click on the name column's header sorts the rules, and columns moved and resized by their
// headers come back so in the next window.

#include "FWCRulesWindowController.h"

#include "ConfigurationTestSupport.h"
#include "FWCRulesArrangement.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"
#include "RulesWindowTestSupport.h"
#include "RunLoopPasses.h"

#include "FWUserDefaults.h"

#include "appkit/Application.h"
#include "appkit/ClipView.h"
#include "appkit/ScrollView.h"
#include "appkit/TableHeaderView.h"
#include "appkit/TableView.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/SortDescriptor.h"
#include "testsupport/WindowUser.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using fwtest::WindowUser;

class RulesWindowHeaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        NS::Application::sharedApplication();
        (void)FWCRulesWindowController::classInfo();
        forgetRulesWindowPlacement();
        NS::UserDefaults::standardUserDefaults()->setBool(true, FWCShowDisabledRulesKey);
        session = NS::make<ModelDaemonSession>();
        session->caller = quint32(::getuid());
        // Made one after another and listed by their creation, so the names are out of order.
        quint64 base = 1;
        for (const char* path : {"/bin/cat", "/bin/sh", "/bin/ls"}) {
            auto rule = storedRule(base, 1, QString::fromLatin1(path));
            rule->setCreationDate(NS::Date::dateWithTimeIntervalSince1970(1.7e9 + double(base++) * 60));
            rule->setApproved(true);
            session->stored << rule;
        }
        FWCRulesArranger::storeSortDescriptorsInUserDefaults({NS::SortDescriptor::sortDescriptorWithKey(
            QStringLiteral("creationDate"), false, QStringLiteral("compareCreationDate:"))});
        FWSetDaemonProxyForTesting(session);
        // The picture the prominence column's header names, as the app's bundle gives it.
        prominence = namedSolidImage(QStringLiteral("ProminenceColumnHeader"), Qt::darkGray, 10, 10);
        FWCUserDefaults::sharedInstance()->setBool(true, QStringLiteral("AllowRuleAndProfileEditing"));
        open(false);
    }
    void TearDown() override
    {
        close();
        forgetRulesWindowPlacement();
        NS::UserDefaults::standardUserDefaults()->removeObject(FWCRuleTableSortDescriptorsKey);
        prominence->setName(QString());
        NS::Clock::useRealTime();
    }

    void open(bool keepColumns)
    {
        auto opened = openRulesWindowDocument(session, keepColumns);
        adapter = opened.adapter;
        document = opened.document;
        controller = opened.controller;
        ASSERT_TRUE(controller);
        controller->setFilterScope(qint64(17)); // all rules
        runLoopPasses();
        window = controller->window();
        window->makeKeyAndOrderFront(nullptr);
        runLoopPasses();
        user = std::make_unique<WindowUser>(window);
    }
    void close()
    {
        user.reset();
        window.reset();
        closeRulesWindowDocument(controller, document, adapter);
    }

    NS::Ref<NS::TableView> table() const { return controller->tableView(); }
    NS::Rect headerRect(const QString& column) const
    {
        auto header = table()->headerView();
        return header->convertRectToView(header->headerRectOfColumn(table()->columnWithIdentifier(column)), nullptr);
    }
    NS::Point headerMiddle(const QString& column) const
    {
        const NS::Rect r = headerRect(column);
        return NS::makePoint(NS::NSMidX(r), NS::NSMidY(r));
    }
    QStringList columnOrder() const
    {
        QStringList order;
        for (const auto& c : table()->tableColumns())
            order << c->identifier();
        return order;
    }
    QStringList arrangedPaths() const { return ::arrangedPaths(*controller); }

    NS::Ref<ModelDaemonSession> session;
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
    NS::Ref<FWCRulesWindowController> controller;
    NS::Ref<NS::Window> window;
    std::unique_ptr<WindowUser> user;
    NS::Ref<NS::Image> prominence;
};

TEST_F(RulesWindowHeaderTest, TheHeaderShowsAboveTheRulesWithTheProminencePicture)
{
    auto header = table()->headerView();
    ASSERT_TRUE(header);
    auto scroll = NS::ScrollView::enclosingScrollView(table().get());
    ASSERT_TRUE(scroll);
    ASSERT_TRUE(scroll->headerClipView());
    EXPECT_EQ(header->superview(), scroll->headerClipView().get());
    EXPECT_EQ(header->window(), window.get());
    // The first rule's row starts right under the header.
    const NS::Rect row0 = table()->convertRectToView(table()->rectOfRow(0), nullptr);
    EXPECT_EQ(NS::NSMaxY(row0), NS::NSMinY(headerRect(QStringLiteral("name"))));
    EXPECT_TRUE(user->drawnImages(header).contains(QStringLiteral("ProminenceColumnHeader")))
        << user->drawnImages(header).join(", ").toStdString();
}

TEST_F(RulesWindowHeaderTest, AClickOnTheNameHeaderSortsTheRulesByName)
{
    ASSERT_NE(arrangedPaths(), (QStringList{"/bin/cat", "/bin/ls", "/bin/sh"})) << "listed by creation";
    user->clickAt(headerMiddle(QStringLiteral("name")));
    ASSERT_FALSE(table()->sortDescriptors().empty());
    EXPECT_EQ(table()->sortDescriptors().front()->key(), QStringLiteral("sortByNameDisplayContext"));
    EXPECT_EQ(arrangedPaths(), (QStringList{"/bin/cat", "/bin/ls", "/bin/sh"}));
    // Names are listed from A to Z whichever way the header's arrow points.
    user->clickAt(headerMiddle(QStringLiteral("name")));
    EXPECT_EQ(arrangedPaths(), (QStringList{"/bin/cat", "/bin/ls", "/bin/sh"}));
}

TEST_F(RulesWindowHeaderTest, ColumnsMovedAndResizedByTheirHeadersComeBackSoInTheNextWindow)
{
    const QStringList start = columnOrder();
    ASSERT_EQ(start, (QStringList{"prominenceIcon", "name", "enabled", "summary"}));
    // The check box's header dragged left past the middle of the name's header takes its place.
    const NS::Point from = headerMiddle(QStringLiteral("enabled"));
    user->drag(from, NS::makePoint(NS::NSMidX(headerRect(QStringLiteral("name"))) - 5, from.y));
    EXPECT_EQ(columnOrder(), (QStringList{"prominenceIcon", "enabled", "name", "summary"}));
    // The name's right edge dragged 30 points to the right widens it.
    const double nameWidth = table()->tableColumnWithIdentifier(QStringLiteral("name"))->width();
    const NS::Rect name = headerRect(QStringLiteral("name"));
    user->drag(NS::makePoint(NS::NSMaxX(name) - 1, NS::NSMidY(name)), NS::makePoint(NS::NSMaxX(name) + 29, NS::NSMidY(name)));
    EXPECT_EQ(table()->tableColumnWithIdentifier(QStringLiteral("name"))->width(), nameWidth + 30);
    EXPECT_TRUE(table()->sortDescriptors().empty()) << "drags are no clicks on the header";

    close();
    open(true);
    EXPECT_EQ(columnOrder(), (QStringList{"prominenceIcon", "enabled", "name", "summary"}));
    EXPECT_EQ(table()->tableColumnWithIdentifier(QStringLiteral("name"))->width(), nameWidth + 30);
}

} // namespace
