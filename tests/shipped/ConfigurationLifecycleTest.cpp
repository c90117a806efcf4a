// The configuration app from its first start to its end, as a person meets it after installing: the welcome
// page drawn beside the rules window; closing the last window says that the firewall goes on filtering, and
// the app then quits. A group of its own: its first start happens once per installation.

#include "Person.h"
#include "ShippedSession.h"

#include <QImage>

#include <algorithm>

namespace fwshipped {
namespace {

class ConfigurationLifecycle : public ShippedTest {
protected:
    // How many pixels of the element's place on the screen are drawn darker than the window's background.
    int darkPixelsOf(const Extents& e)
    {
        const std::string picture = session().outputFolder() + "/probe.png";
        if (!desktop().screenshot(picture))
            return -1;
        const QImage screen(QString::fromStdString(picture));
        int dark = 0;
        for (int y = std::max(0, e.y); y < std::min(screen.height(), e.y + e.height); ++y)
            for (int x = std::max(0, e.x); x < std::min(screen.width(), e.x + e.width); ++x)
                dark += qGray(screen.pixel(x, y)) < 110 ? 1 : 0;
        return dark;
    }
    Person m_person{ShippedSession::shared().desktop()};
};

TEST_F(ConfigurationLifecycle, TheFirstStartShowsTheWelcomePageAndClosingTheLastWindowAsksThenQuits)
{
    std::string why;
    const Element app = session().configurationApp(&why);
    ASSERT_TRUE(app) << why;
    ASSERT_EQ(session().configurationStarts(), 1);
    const Element rules = Person::window(app, "frame", kConfigurationApp, 30);
    ASSERT_TRUE(rules) << app.describe(60);
    const Element welcome = Person::window(app, "frame", "Welcome to Ferrowall", 30);
    ASSERT_TRUE(welcome) << "the first start showed no welcome page:\n" << app.describe(60);
    // The page is drawn: its text and its button are on the screen (the page is a web view, which the bus reads
    // as a document).
    const Extents page = welcome.extents();
    EXPECT_TRUE(AtspiClient::waitUntil([&] { return darkPixelsOf(page) > 2000; }, 20)) << "the welcome page is blank";
    keepPicture("first-start");

    // The welcome page closed, then the rules window: the last window.
    m_person.clickCloseButton(welcome);
    ASSERT_TRUE(AtspiClient::waitUntil([&] { return !welcome.has("showing"); }, 10)) << "the welcome page stayed";
    m_person.clickCloseButton(rules);
    const Element alert = AtspiClient::waitFor([&] {
        for (const Element& w : Person::windows(app))
            if (Person::alertText(w).find("keeps filtering") != std::string::npos)
                return w;
        return Element();
    }, 10);
    const bool ended = hasEnded(session().configurationProcess());
    EXPECT_TRUE(alert) << "closing the last window showed no termination alert; the app "
                       << (ended ? "ended" : "runs on with no window") << ":\n" << app.describe(40);
    if (alert) {
        const Element ok = alert.findIf([](const Element& e) { return e.role() == "push button" && e.has("is-default"); });
        ASSERT_TRUE(ok && ok.press()) << alert.describe();
    }
    EXPECT_NE(waitForEnd(session().configurationProcess(), 10), -1) << "the app did not quit after its last window closed";
}

} // namespace
} // namespace fwshipped
