// A toolbar loaded from a property-list file: items built from their entries and localized, actions aimed at
// the window's delegate, views bound to it, sizes, and the bound search value emptied when its item leaves
// the visible toolbar.

#include "QVLocalizationPrivate.h"
#include "QVToolbar.h"

#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/PopUpButton.h"
#include "appkit/SearchField.h"
#include "appkit/View.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/Bundle.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Notification.h"

#include <QFile>
#include <QTemporaryDir>

using NS::Ref;

namespace {

const QString Resources = QStringLiteral(FW_TEST_DATA_DIR "/Settings.app/Contents/Resources");

class RulesWindowOwner : public NS::Responder, public NS::WindowDelegate, public QVToolbarWindowEvents {
    NS_OBJECT(RulesWindowOwner, NS::Responder)
public:
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text) { setAndNotify(QStringLiteral("searchText"), m_searchText, text); }
    NS::ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"addRule:")
            return [this](const NS::ObjectRef&) { ++added; };
        return NS::Responder::actionHandler(action);
    }
    void toolbarWillAddItem(const NS::Notification& note) override
    {
        events << QStringLiteral("add ") + NS::unwrap<NS::ToolbarItem>(note.userInfo().value(QStringLiteral("item")))->itemIdentifier();
    }
    void toolbarDidRemoveItem(const NS::Notification& note) override
    {
        events << QStringLiteral("remove ") +
                      NS::unwrap<NS::ToolbarItem>(note.userInfo().value(QStringLiteral("item")))->itemIdentifier() +
                      QStringLiteral(" with \"") + m_searchText + QStringLiteral("\"");
    }
    void toolbarVisibilityDidChange(const NS::Notification& note) override
    {
        events << (static_cast<const NS::Toolbar*>(note.sender())->isVisible() ? QStringLiteral("shown")
                                                                               : QStringLiteral("hidden"));
    }
    QStringList events;
    int added = 0;

private:
    QString m_searchText;
};
NS_DEFINE_CLASS(RulesWindowOwner, 0)
NS_PROPERTIES(RulesWindowOwner, NS::attribute("searchText", &RulesWindowOwner::searchText, &RulesWindowOwner::setSearchText))

class ToolbarFromFile : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        fwtest::AppKitTest::SetUp();
        QVLocalizationResetForTesting();
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(QStringLiteral(FW_TEST_DATA_DIR "/Settings.app")));
        NS::Bundle::setUserLanguagesOverride(QStringList{QStringLiteral("de")});
        NS::Bundle::mainBundle()->invalidateCaches();
        owner = NS::make<RulesWindowOwner>();
        window = NS::make<NS::Window>(NS::makeRect(100, 100, 600, 300), 3u);
        window->setDelegate(std::dynamic_pointer_cast<NS::WindowDelegate>(owner));
        delegate = QVToolbarDelegate::delegateWithContentsOfFile(Resources + QStringLiteral("/Rules.toolbar"));
        delegate->localizeWithTable(QStringLiteral("Rules"), nullptr);
        delegate->attachToWindow(window);
    }
    void TearDown() override
    {
        window->setToolbar(nullptr);
        NS::Bundle::setMainBundle(nullptr);
        NS::Bundle::setUserLanguagesOverride(std::nullopt);
        QVLocalizationResetForTesting();
        fwtest::AppKitTest::TearDown();
    }
    Ref<RulesWindowOwner> owner;
    Ref<NS::Window> window;
    Ref<QVToolbarDelegate> delegate;
};

TEST_F(ToolbarFromFile, ToolbarAndItemsFollowTheFile)
{
    auto toolbar = std::dynamic_pointer_cast<QVToolbar>(window->toolbar());
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(toolbar->identifier(), "RulesToolbar");
    EXPECT_EQ(toolbar->displayMode(), NS::ToolbarDisplayMode::IconOnly);
    // Without the customize item the toolbar can be neither customized nor saved.
    EXPECT_FALSE(toolbar->allowsUserCustomization());
    EXPECT_FALSE(toolbar->autosavesConfiguration());
    if (auto button = window->standardWindowButton(NS::WindowButton::Toolbar)) {
        EXPECT_TRUE(button->isHidden());
    }

    QStringList identifiers;
    for (const auto& item : toolbar->items())
        identifiers << item->itemIdentifier();
    EXPECT_EQ(identifiers, (QStringList{QStringLiteral("AddRule"), QStringLiteral("Remove"),
                                        NS::ToolbarFlexibleSpaceItemIdentifier, QStringLiteral("Filter")}));

    auto add = QVToolbarItemWithIdentifier(*toolbar, QStringLiteral("AddRule"));
    ASSERT_TRUE(add);
    EXPECT_EQ(add->label(), "Hinzufügen");
    EXPECT_EQ(add->paletteLabel(), "Add Rule");
    EXPECT_EQ(add->toolTip(), "Fügt eine Regel hinzu");
    EXPECT_EQ(add->tag(), 7);
    EXPECT_EQ(add->action(), "addRule:");
    EXPECT_EQ(add->target(), owner);

    // An action the window's delegate does not handle is set without a target; the palette shows the label.
    auto remove = QVToolbarItemWithIdentifier(*toolbar, QStringLiteral("Remove"));
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->action(), "deleteRule:");
    EXPECT_FALSE(remove->target());
    EXPECT_EQ(remove->paletteLabel(), "Entfernen");
    EXPECT_EQ(remove->tag(), 0);

    // An identifier without an entry gives no item; an unknown view class gives neither view nor image.
    EXPECT_FALSE(delegate->makeItem(QStringLiteral("NoEntry"), window.get()));
    auto nowhere = delegate->makeItem(QStringLiteral("Nowhere"), window.get());
    ASSERT_TRUE(nowhere);
    EXPECT_FALSE(nowhere->view());
    EXPECT_FALSE(nowhere->image());
    EXPECT_EQ(nowhere->label(), "Nowhere");
}

TEST_F(ToolbarFromFile, SearchFieldItemIsBuiltFromItsViewEntry)
{
    auto filter = QVToolbarVisibleItemWithIdentifier(*window->toolbar(), QStringLiteral("Filter"));
    ASSERT_TRUE(filter);
    auto search = std::dynamic_pointer_cast<NS::SearchField>(filter->view());
    ASSERT_TRUE(search);
    EXPECT_EQ(search->placeholderString(), "Suchen");
    EXPECT_TRUE(search->sendsSearchStringImmediately());
    EXPECT_EQ(search->delegate(), owner);
    EXPECT_EQ(filter->minSize(), (NS::Size{100, 22}));
    EXPECT_EQ(filter->maxSize(), (NS::Size{300, 22}));

    // Titles, an empty title and a title: a separator between two items tagged 0 and 1.
    auto menu = search->searchMenuTemplate();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->numberOfItems(), 3);
    EXPECT_EQ(menu->itemAtIndex(0)->title(), "Name");
    EXPECT_EQ(menu->itemAtIndex(0)->tag(), 0);
    EXPECT_TRUE(menu->itemAtIndex(1)->isSeparatorItem());
    EXPECT_EQ(menu->itemAtIndex(2)->title(), "Programm und Dienst");
    EXPECT_EQ(menu->itemAtIndex(2)->tag(), 1);
    EXPECT_EQ(menu->itemAtIndex(2)->action(), "chooseSearchField:");

    // The field is bound to the window's delegate.
    owner->setSearchText(QStringLiteral("tcp"));
    EXPECT_EQ(search->stringValue(), "tcp");
}

TEST_F(ToolbarFromFile, PopUpItemIsAsWideAsItsWidestItemLessTen)
{
    auto scope = delegate->makeItem(QStringLiteral("Scope"), window.get());
    ASSERT_TRUE(scope);
    auto popUp = std::dynamic_pointer_cast<NS::PopUpButton>(scope->view());
    ASSERT_TRUE(popUp);
    ASSERT_EQ(popUp->numberOfItems(), 3);
    EXPECT_EQ(popUp->indexOfSelectedItem(), 0);
    EXPECT_EQ(popUp->itemAtIndex(0)->keyEquivalent(), "1");

    // The widest item, measured alone without its key equivalent.
    double widest = 0, tallest = 0;
    for (const char* title : {"Name", "Programm und Dienst"}) {
        auto alone = NS::make<NS::PopUpButton>(NS::makeRect(0, 0, 10, 10));
        alone->addItemWithTitle(QString::fromUtf8(title));
        alone->sizeToFit();
        widest = std::max(widest, alone->frame().size.width);
        tallest = std::max(tallest, alone->frame().size.height);
    }
    EXPECT_EQ(scope->minSize(), (NS::Size{widest - 10, tallest}));
    EXPECT_EQ(scope->maxSize(), scope->minSize());
}

TEST_F(ToolbarFromFile, BoundSearchValueIsEmptiedWhenItsItemLeavesTheVisibleToolbar)
{
    auto toolbar = window->toolbar();
    toolbar->items();
    owner->setSearchText(QStringLiteral("tcp"));
    owner->events.clear();

    toolbar->setVisible(false);
    EXPECT_EQ(owner->searchText(), "");
    owner->setSearchText(QStringLiteral("udp"));
    toolbar->setVisible(true);
    EXPECT_EQ(owner->searchText(), "udp");
    toolbar->setVisible(true); // no change: no notification
    EXPECT_EQ(owner->events, (QStringList{QStringLiteral("hidden"), QStringLiteral("shown")}));

    // Removing the item empties the value before the window's delegate hears of it.
    owner->events.clear();
    toolbar->removeItemAtIndex(3);
    EXPECT_EQ(owner->events, QStringList{QStringLiteral("remove Filter with \"\"")});
    toolbar->insertItemWithItemIdentifier(QStringLiteral("AddRule"), 0);
    EXPECT_EQ(owner->events.last(), "add AddRule");
}

TEST(ToolbarFile, DisplayModeNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* mode;
        NS::ToolbarDisplayMode expected;
    } cases[] = {
        {"NSToolbarDisplayModeIconAndLabel", NS::ToolbarDisplayMode::IconAndLabel},
        {"NSToolbarDisplayModeIconOnly", NS::ToolbarDisplayMode::IconOnly},
        {"NSToolbarDisplayModeLabelOnly", NS::ToolbarDisplayMode::LabelOnly},
        {"NSToolbarDisplayModeDefault", NS::ToolbarDisplayMode::Default},
        {"IconOnly", NS::ToolbarDisplayMode::Default},
        {nullptr, NS::ToolbarDisplayMode::Default},
    };
    for (const auto& c : cases) {
        QFile file(dir.filePath(QStringLiteral("Mode.toolbar")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray text = "<plist version=\"1.0\"><dict><key>toolbarIdentifier</key><string>T</string>";
        if (c.mode)
            text += QByteArray("<key>displayMode</key><string>") + c.mode + "</string>";
        file.write(text + "</dict></plist>");
        file.close();
        auto delegate = QVToolbarDelegate::delegateWithContentsOfFile(file.fileName());
        EXPECT_EQ(delegate->displayMode(), c.expected) << (c.mode ? c.mode : "none");
    }
    // A file that is not a dictionary gives a delegate without items and an error.
    auto missing = QVToolbarDelegate::delegateWithContentsOfFile(dir.filePath(QStringLiteral("None.toolbar")));
    EXPECT_FALSE(missing->lastError().isEmpty());
    EXPECT_FALSE(missing->makeItem(QStringLiteral("T"), nullptr));
}

} // namespace
