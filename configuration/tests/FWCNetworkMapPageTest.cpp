// The interactive map's page: markers for the located triggers, the extent around them, controls and
// resolution; and network names, whatever they hold, land in the page as text that cannot change its
// script (checked by reading the script back with a JavaScript string lexer).
#include "FWCMapService.h"
#include "FWCNetworkMapPage.h"
#include "FWCTestTexts.h"
#include "FWCTestTriggers.h"

#include "foundation/Clock.h"

#include <gtest/gtest.h>

namespace {

using fwctest::locatedTrigger;

// The page's own script: between the map's script tag and the closing of the page.
QString inlineScript(const QString& page)
{
    const QString open = QStringLiteral("</div><script>");
    const QString close = QStringLiteral("</script></body></html>");
    const qsizetype start = page.indexOf(open);
    if (start < 0 || !page.endsWith(close))
        return {};
    return page.mid(start + open.size(), page.size() - close.size() - start - open.size());
}

struct Lexed {
    QString code;       // the script with every string literal replaced by #
    QStringList values; // the literals' values
};

// JavaScript string literals in single or double quotes with their escapes; nullopt when a literal does not
// end on its line.
std::optional<Lexed> lex(const QString& script)
{
    Lexed out;
    for (qsizetype i = 0; i < script.size(); ++i) {
        const QChar c = script[i];
        if (c != u'\'' && c != u'"') {
            out.code += c;
            continue;
        }
        QString value;
        qsizetype j = i + 1;
        for (;; ++j) {
            if (j >= script.size())
                return std::nullopt;
            const QChar d = script[j];
            if (d == c)
                break;
            if (d == u'\n' || d == u'\r' || d == QChar(0x2028) || d == QChar(0x2029))
                return std::nullopt;
            if (d != u'\\') {
                value += d;
                continue;
            }
            ++j;
            const QChar e = j < script.size() ? script[j] : QChar();
            switch (e.unicode()) {
            case u'n': value += u'\n'; break;
            case u'r': value += u'\r'; break;
            case u't': value += u'\t'; break;
            case u'x': value += QChar(script.mid(j + 1, 2).toUShort(nullptr, 16)); j += 2; break;
            case u'u': value += QChar(script.mid(j + 1, 4).toUShort(nullptr, 16)); j += 4; break;
            default: value += e;
            }
        }
        out.code += u'#';
        out.values << value;
        i = j;
    }
    return out;
}

QString unescapeHTML(QString text)
{
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    text.replace(QStringLiteral("&nbsp;"), QString(QChar(0xa0)));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

class FWCNetworkMapPageTest : public fwctest::TextsFixture {
protected:
    void SetUp() override
    {
        fwctest::TextsFixture::SetUp();
        NS::Clock::useVirtualTime(800000000.0);
        settings = FWCMapServiceDefaultSettings();
        settings.mapIdentifier = QStringLiteral("ferrowall.map-normal");
        settings.highResolutionMapIdentifier = QStringLiteral("ferrowall.map-retina");
        FWCSetMapServiceSettingsForTesting(&settings);
    }
    void TearDown() override
    {
        FWCSetMapServiceSettingsForTesting(nullptr);
        NS::Clock::useRealTime();
        fwctest::TextsFixture::TearDown();
    }
    FWCMapServiceSettings settings;
};

TEST_F(FWCNetworkMapPageTest, HostileNetworkNamesStayTextAndLeaveTheScriptIntact)
{
    const QString names[] = {
        QStringLiteral("Joe's Café"),
        QStringLiteral("</script><script>alert(1)</script>"),
        QStringLiteral("</SCRIPT >"),
        QStringLiteral("<!--<script>"),
        QStringLiteral("back\\slash\\"),
        QStringLiteral("line\nbreak"),
        QStringLiteral("cr\r\nlf"),
        QString::fromUtf16(u"separators\u2028and\u2029"),
        QStringLiteral("'); alert(1); ('"),
        QStringLiteral("\\'); alert(1); //"),
        QStringLiteral("\"); alert(1); (\""),
        QStringLiteral("<b>bold</b> &amp; &nbsp;"),
        QStringLiteral("\" onload=\"x"),
        QStringLiteral("tab\tand\x01" "control\x7f"),
        QStringLiteral("${injection} `tick`"),
        QStringLiteral("%1 %2 %@ %%"),
        QStringLiteral("lone ") + QChar(0xD800) + QStringLiteral(" half"),
    };
    // The same page with harmless names: its code (strings aside) is what every page must have.
    QList<NS::Ref<FWCNetworkTrigger>> harmless, hostile;
    for (const QString& name : names) {
        harmless << locatedTrigger(QStringLiteral("a"), 48.2, 16.37);
        hostile << locatedTrigger(name, 48.2, 16.37);
    }
    const std::optional<Lexed> expected = lex(inlineScript(FWCNetworkMapPage::htmlString(harmless, true, false)));
    ASSERT_TRUE(expected);

    const QString page = FWCNetworkMapPage::htmlString(hostile, true, false);
    const QString script = inlineScript(page);
    ASSERT_FALSE(script.isEmpty());
    EXPECT_FALSE(script.contains(u'<')) << "nothing in the script can end or escape the script element";
    const std::optional<Lexed> lexed = lex(script);
    ASSERT_TRUE(lexed) << "every string ends on its line";
    EXPECT_EQ(lexed->code, expected->code) << "the names changed the script's code";

    // Each marker's title reads back as the name, in bold, shown as text.
    qsizetype found = 0;
    for (const QString& value : lexed->values) {
        if (!value.startsWith(QStringLiteral("<b>")))
            continue;
        ASSERT_LT(found, qsizetype(std::size(names)));
        ASSERT_TRUE(value.endsWith(QStringLiteral("</b>")));
        const QString label = value.mid(3, value.size() - 7);
        EXPECT_FALSE(label.contains(u'<')) << "markup in a name is shown as text";
        EXPECT_EQ(unescapeHTML(label), names[found]);
        ++found;
    }
    EXPECT_EQ(found, qsizetype(std::size(names)));
}

TEST_F(FWCNetworkMapPageTest, MarkersAreLabelledByCustomNameOrInterfaceAndWiFiName)
{
    struct Case {
        NS::Ref<FWCNetworkTrigger> trigger;
        QString title;
    };
    const Case cases[] = {
        {locatedTrigger(QStringLiteral("Home"), 1, 2, QStringLiteral("Wi-Fi"), QStringLiteral("ssid")), "<b>Home</b>"},
        {locatedTrigger(QString(), 1, 2, QStringLiteral("Wi-Fi"), QStringLiteral("Café <5>")),
         "<b>Wi-Fi:&nbsp;Café &lt;5&gt;</b>"},
        {locatedTrigger(QString(), 1, 2, QStringLiteral("Ethernet")), "<b>Ethernet</b>"},
    };
    for (const Case& c : cases) {
        const std::optional<Lexed> lexed = lex(inlineScript(FWCNetworkMapPage::htmlString({c.trigger}, true, false)));
        ASSERT_TRUE(lexed);
        EXPECT_TRUE(lexed->values.contains(c.title)) << c.title.toStdString();
    }
}

TEST_F(FWCNetworkMapPageTest, ExtentControlsAndResolution)
{
    const auto vienna = locatedTrigger(QStringLiteral("Vienna"), 48.2, 16.37);
    const auto newYork = locatedTrigger(QStringLiteral("New York"), 40.7, -74.0);
    const auto unlocated = locatedTrigger(QStringLiteral("Nowhere"), std::nan(""), 0);

    const QString both = FWCNetworkMapPage::htmlString({vienna, unlocated, newYork}, true, false);
    EXPECT_TRUE(both.contains(QStringLiteral("map.setExtent(new MM.Extent(40.700000, -74.000000, 48.200000, "
                                             "16.370000));map.ui.zoomer.add();")));
    EXPECT_EQ(both.count(QStringLiteral("markerLayer.add_feature(")), 2);
    EXPECT_LT(both.indexOf(QStringLiteral("[16.370000, 48.200000]")), both.indexOf(QStringLiteral("[-74.000000, 40.700000]")))
        << "markers follow the triggers' order, longitude first";
    EXPECT_TRUE(both.contains(QStringLiteral("'marker-size':'medium'")));
    EXPECT_TRUE(both.contains(QStringLiteral("map.addLayer(mapbox.layer().id('ferrowall.map-normal'));")));
    EXPECT_TRUE(both.contains(QStringLiteral("map.tileSize = { x: 256, y: 256 };")));
    EXPECT_TRUE(both.startsWith(QStringLiteral("<html><head><link rel=\"stylesheet\" "
                                               "href=\"https://api.tiles.mapbox.com/mapbox.js/v0.6.7/mapbox.css\" />")));

    const QString small = FWCNetworkMapPage::htmlString({vienna}, false, true);
    EXPECT_TRUE(small.contains(QStringLiteral("'marker-size':'small'")));
    EXPECT_FALSE(small.contains(QStringLiteral("zoomer")));
    EXPECT_TRUE(small.contains(QStringLiteral("map.tileSize = { x: 128, y: 128 };")));
    EXPECT_TRUE(small.contains(QStringLiteral("id('ferrowall.map-retina')")));

    const QString none = FWCNetworkMapPage::htmlString({unlocated}, true, false);
    EXPECT_FALSE(none.contains(QStringLiteral("add_feature")));
    EXPECT_TRUE(none.contains(QStringLiteral("new MM.Extent(-999.000000, -999.000000, -999.000000, -999.000000)")));
}

} // namespace
