// The networks window's search: words with and without tokens, AND between words, OR between the fields of
// a plain word, letter case and diacritics ignored, the interface type in its localized form, and the
// filter as the array controller applies it.
#include "FWCNetworkTriggerSearch.h"
#include "FWCTestTexts.h"

#include "appkit/ArrayController.h"
#include "foundation/Bundle.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

NS::Ref<FWCProfile> makeProfile(const QString& name)
{
    auto profile = NS::make<FWCCoreProfileProxy>();
    profile->initWithModelObjectIdentifier(QVariant());
    profile->setName(name);
    return profile;
}

NS::Ref<FWCNetworkTrigger> searchTrigger(const QString& customName, const QString& interfaceName, const QString& ssid,
                                       const NS::Ref<FWCProfile>& profile)
{
    auto core = NS::make<FWNetworkTrigger>();
    core->setCustomName(customName);
    core->setNetworkSignature(FWNetworkSignature::initWithRouterMAC(QStringLiteral("0:1b:63:a"), nullptr, nullptr,
                                                                    QStringLiteral("example.org"), QStringLiteral("en0"),
                                                                    ssid, QString(), interfaceName));
    auto proxy = NS::make<FWCCoreNetworkTriggerProxy>();
    proxy->initWithCoreModelObject(core);
    proxy->setSwitchingProfile(profile, true);
    return proxy;
}

class FWCNetworkTriggerSearchTest : public fwctest::TextsFixture {
protected:
    void SetUp() override
    {
        fwctest::TextsFixture::SetUp();
        // The window's table in a language whose name for Wi-Fi differs from the interface name.
        QDir(m_bundle.path()).mkpath(QStringLiteral("Contents/Resources/en.lproj"));
        QFile table(m_bundle.path() + QStringLiteral("/Contents/Resources/en.lproj/NetworksWindow.strings"));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write("\"nameSearchToken\" = \"name\";\n\"profileSearchToken\" = \"profile\";\n"
                    "\"typeSearchToken\" = \"type\";\n\"Wi-Fi\" = \"WLAN\";\n");
        table.close();
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(m_bundle.path()));
    }

    QTemporaryDir m_bundle;
};

TEST_F(FWCNetworkTriggerSearchTest, WordsTokensCaseAndDiacritics)
{
    const auto office = searchTrigger(QStringLiteral("Office Zürich"), QStringLiteral("Wi-Fi"), QStringLiteral("corp"),
                                    makeProfile(QStringLiteral("Work")));
    const auto wired = searchTrigger(QString(), QStringLiteral("Ethernet"), QString(), makeProfile(QStringLiteral("Home Office")));
    const auto home = searchTrigger(QStringLiteral("Home"), QStringLiteral("Wi-Fi"), QStringLiteral("house"), nullptr);
    const auto cafe = searchTrigger(QStringLiteral("Café"), QStringLiteral("VPN"), QString(), makeProfile(QStringLiteral("Travel")));
    const QList<NS::Ref<FWCNetworkTrigger>> all{office, wired, home, cafe};

    FWCNetworkTriggerSearch search;
    EXPECT_EQ(search.validTokenStrings(), (QStringList{"name", "profile", "type"}));
    struct Case {
        const char* text;
        QList<NS::Ref<FWCNetworkTrigger>> found;
    };
    const Case cases[] = {
        {"", all},
        {"   ", all},
        {"office", {office, wired}},       // a name, and a profile's name
        {"OFFICE", {office, wired}},
        {"zurich", {office}},              // diacritics ignored both ways
        {"ZÜRICH", {office}},
        {"cafe", {cafe}},
        {"CAFÉ", {cafe}},
        {"name:home", {home}},             // the profile "Home Office" is no name
        {"NAME:home", {home}},             // tokens in any case
        {"profile:home", {wired}},
        {"profile:travel", {cafe}},
        {"type:wlan", {office, home}},     // the localized type
        {"type:wi-fi", {}},
        {"wlan", {office, home}},
        {"name:home wlan", {home}},        // AND between words
        {"home office", {wired}},
        {"\"home office\"", {wired}},      // a quoted phrase is one word
        {"profile:", all},                 // a token being typed filters nothing yet
        {"other:home", {}},                // not a token: a plain word "other:home"
        {"ethernet", {wired}},             // the default name follows the interface
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(search.filter(all, search.wordsForString(text)), c.found) << c.text;
    }
}

TEST_F(FWCNetworkTriggerSearchTest, MenuItemsAndTheSearchForOneTriggerFindWhatTheySay)
{
    const auto homeOffice = searchTrigger(QStringLiteral("Home Office"), QStringLiteral("Wi-Fi"), QStringLiteral("h"), nullptr);
    const auto home = searchTrigger(QStringLiteral("Home"), QStringLiteral("Ethernet"), QString(), nullptr);
    const auto office = searchTrigger(QStringLiteral("Office"), QStringLiteral("Wi-Fi"), QStringLiteral("o"), nullptr);
    const QList<NS::Ref<FWCNetworkTrigger>> all{homeOffice, home, office};
    FWCNetworkTriggerSearch search;

    // The search that focuses on one trigger finds it, even when its name is two words.
    EXPECT_EQ(search.searchTextForTrigger(*homeOffice), QStringLiteral("name:\"Home Office\""));
    EXPECT_EQ(search.filter(all, search.wordsForString(search.searchTextForTrigger(*homeOffice))),
              (QList<NS::Ref<FWCNetworkTrigger>>{homeOffice}));

    const auto items = search.searchMenuTemplate();
    ASSERT_EQ(items.size(), 9u);
    EXPECT_EQ(items[0].insertedText, QStringLiteral("name:"));
    EXPECT_TRUE(items[3].titleKey.isEmpty());
    EXPECT_EQ(items[5].titleKey, QStringLiteral("Type: Wi-Fi"));
    EXPECT_EQ(items[5].insertedText, QStringLiteral("type:WLAN"));
    EXPECT_EQ(search.filter(all, search.wordsForString(items[5].insertedText)),
              (QList<NS::Ref<FWCNetworkTrigger>>{homeOffice, office}));
}

TEST_F(FWCNetworkTriggerSearchTest, TheFilterDrivesTheArrayControllerAndFollowsChangesAfterInvalidation)
{
    const auto home = searchTrigger(QStringLiteral("Home"), QStringLiteral("Wi-Fi"), QStringLiteral("house"), nullptr);
    const auto lab = searchTrigger(QStringLiteral("Lab"), QStringLiteral("Ethernet"), QString(), nullptr);
    auto controller = NS::make<NS::ArrayController>(QVariantList{NS::wrap(home), NS::wrap(lab)});
    FWCNetworkTriggerSearch search;

    controller->setFilterPredicate(search.filterPredicate(search.wordsForString(QStringLiteral("lab"))));
    ASSERT_EQ(controller->arrangedObjects().size(), 1);
    EXPECT_EQ(NS::unwrap<FWCNetworkTrigger>(controller->arrangedObjects()[0]), lab);
    EXPECT_FALSE(search.filterPredicate(search.wordsForString(QString()))) << "no words: no filter";

    home->setCustomName(QStringLiteral("Laboratory"));
    search.invalidate();
    controller->setFilterPredicate(search.filterPredicate(search.wordsForString(QStringLiteral("lab"))));
    EXPECT_EQ(controller->arrangedObjects().size(), 2);
}

} // namespace
