// The sidebar's outline view: it leaves the keyboard focus where it is unless asked, lets its delegate take
// keys, and offers the delegate's menu for the row under the mouse (none outside the rows).

#include "FWCOutlineView.h"

#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Menu.h"
#include "appkit/TableColumn.h"
#include "appkit/Window.h"

#include <gtest/gtest.h>

namespace {

class Sidebar : public NS::Object,
                public NS::OutlineViewDataSource,
                public NS::OutlineViewDelegate,
                public FWCOutlineViewDelegate {
public:
    bool consumeKeys = false;
    QStringList menus;
    std::optional<long> numberOfChildrenOfItem(NS::OutlineView*, const QVariant& item) override
    {
        return item.isValid() ? 0 : 3;
    }
    std::optional<QVariant> child(NS::OutlineView*, long index, const QVariant&) override
    {
        return QVariant(QStringLiteral("row %1").arg(index));
    }
    std::optional<bool> isItemExpandable(NS::OutlineView*, const QVariant&) override { return false; }
    std::optional<QVariant> objectValueForTableColumn(NS::OutlineView*, NS::TableColumn*, const QVariant& item) override
    {
        return item;
    }
    std::optional<bool> consumesKeyDownEvent(FWCOutlineView*, const NS::Ref<NS::Event>&) override { return consumeKeys; }
    std::optional<NS::Ref<NS::Menu>> menuForItem(FWCOutlineView*, const QVariant& item, long row) override
    {
        menus << QStringLiteral("%1 at %2").arg(item.toString()).arg(row);
        return NS::make<NS::Menu>(item.toString());
    }
};

} // namespace

TEST(FWCOutlineView, FocusKeysAndMenusFollowTheDelegate)
{
    NS::Application::sharedApplication();
    auto window = NS::make<NS::Window>(NS::Rect{{0, 0}, {200, 300}}, NS::WindowStyleMaskTitled);
    window->setReleasedWhenClosed(false);
    auto outline = NS::make<FWCOutlineView>(NS::Rect{{0, 0}, {200, 300}});
    outline->addTableColumn(NS::make<NS::TableColumn>(QStringLiteral("title")));
    auto sidebar = NS::make<Sidebar>();
    outline->setDataSource(sidebar);
    outline->setDelegate(sidebar);
    window->contentView()->addSubview(outline);
    outline->reloadData();
    ASSERT_EQ(outline->numberOfRows(), 3);

    EXPECT_TRUE(outline->refusesFirstResponder());
    outline->makeFirstResponderRegardless();
    EXPECT_EQ(window->firstResponder().get(), outline.get());
    EXPECT_TRUE(outline->refusesFirstResponder()) << "refusing again afterwards";

    outline->selectRowIndexes(NS::IndexSet(quint64(0)), false);
    const auto down = NS::Event::keyEventWithType(NS::EventType::KeyDown, NS::Point{0, 0}, 0, 0, window,
                                                  QString(QChar(0xF701)), QString(QChar(0xF701)), false, 125);
    sidebar->consumeKeys = true;
    outline->keyDown(down);
    EXPECT_EQ(outline->selectedRow(), 0) << "the delegate took the key";
    sidebar->consumeKeys = false;
    outline->keyDown(down);
    EXPECT_EQ(outline->selectedRow(), 1);

    const NS::Rect second = outline->rectOfRow(1);
    const NS::Point inSecond = outline->convertPointToView(NS::Point{second.origin.x + 5, second.origin.y + 5}, nullptr);
    const auto menu = outline->menuForEvent(
        NS::Event::mouseEventWithType(NS::EventType::RightMouseDown, inSecond, 0, 0, window));
    ASSERT_TRUE(menu);
    EXPECT_EQ(sidebar->menus, QStringList{"row 1 at 1"});
    const NS::Point below = outline->convertPointToView(NS::Point{5, outline->rectOfRow(2).origin.y + 100}, nullptr);
    EXPECT_FALSE(outline->menuForEvent(NS::Event::mouseEventWithType(NS::EventType::RightMouseDown, below, 0, 0, window)));
    EXPECT_EQ(sidebar->menus.size(), 1) << "no row, no menu";
}
