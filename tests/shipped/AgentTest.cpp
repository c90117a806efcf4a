// The agent of the person's session: its connection alert answered with each scope and lifetime (through the
// accessibility bus, and with the keyboard only), its help button and then Return, and its tray menu in the
// panel. Each answer is checked where it matters: what the connection did, what the daemon stored and what the
// next connection of the program does.

#include "Person.h"
#include "ShippedSession.h"

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace fwshipped {
namespace {

class AgentWorkflow : public ShippedTest {
protected:
    void TearDown() override
    {
        ShippedTest::TearDown();
        // An alert a failed workflow left open is answered, so that the next one starts alone.
        if (::geteuid() == 0 && session().failure().empty())
            if (const Element agent = session().agentApp(0.5))
                for (const Element& w : agent.children())
                    if (Element deny = w.find("push button", "Deny"); deny && w.has("visible"))
                        deny.press();
        for (auto& c : m_connections)
            if (c.pid > 0)
                endProcess(c.pid, 1);
    }

    // A connection of a program of its own name, and the agent's alert for it once it shows.
    Element alertFor(const std::string& program, int port)
    {
        m_connections.push_back(product().startConnection(port, program));
        return AtspiClient::waitFor(
            [&] {
                const Element agent = session().agentApp(0.2);
                if (!agent)
                    return Element();
                // An alert does not always tell the bus that it shows: it is found among all the agent's windows.
                for (const Element& w : agent.children())
                    if (w.role() == "dialog" && w.name() == program + " — Ferrowall" && w.has("visible"))
                        return w;
                return Element();
            },
            30);
    }
    Product::Connection& lastConnection() { return m_connections.back(); }

    std::vector<StoredRule> rulesOf(const std::string& program) const
    {
        std::vector<StoredRule> out;
        for (const StoredRule& r : product().storedRules())
            if (r.process == product().probe(program) && !r.deleted)
                out.push_back(r);
        return out;
    }
    std::string storedText() const
    {
        std::string out;
        for (const StoredRule& r : product().storedRules())
            out += r.text() + "\n";
        return out;
    }

    Person m_person{ShippedSession::shared().desktop()};
    std::vector<Product::Connection> m_connections;
};

// Each scope of the alert with each lifetime: the connection gets the answer, the daemon keeps a rule of the
// program for what the scope names, and the program's next connection is decided without an alert.
TEST_F(AgentWorkflow, TheAlertIsAnsweredWithEachScopeAndLifetime)
{
    const std::string address = product().address();
    const struct {
        const char* scope; // "any", "port", "address", "both"
        const char* lifetime;
        const char* answer;
    } cases[] = {
        {"any", "Forever", "Allow"},         {"port", "Forever", "Deny"},        {"address", "Until Quit", "Allow"},
        {"both", "Forever", "Allow"},        {"both", "Until Logout", "Deny"},   {"port", "Until Restart", "Allow"},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string program = "fetch-" + std::to_string(++index);
        SCOPED_TRACE(program + " " + c.scope + " " + c.lifetime + " " + c.answer);
        const int port = product().listen();
        const Element alert = alertFor(program, port);
        ASSERT_TRUE(alert) << "no alert for " << program << ":\n" << programTrees();
        const std::map<std::string, std::string> scopeTitles{{"any", "Any connection"},
                                                             {"port", "port " + std::to_string(port)},
                                                             {"address", address},
                                                             {"both", address + ", port " + std::to_string(port)}};
        const Element scope = Person::control(alert, "radio button", scopeTitles.at(c.scope), 5);
        ASSERT_TRUE(scope) << alert.describe();
        if (!scope.has("checked"))
            ASSERT_TRUE(scope.toggle() || scope.press());
        ASSERT_TRUE(AtspiClient::waitUntil([&] { return scope.has("checked"); }, 5)) << scope.describe(2);
        if (std::string(c.lifetime) == "Forever") {
            const Element foreverChoice = Person::control(alert, "radio button", "Forever", 5);
            ASSERT_TRUE(foreverChoice) << alert.describe();
            if (!foreverChoice.has("checked"))
                ASSERT_TRUE(foreverChoice.toggle() || foreverChoice.press());
        } else {
            // The temporary lifetimes are the choices of the pop-up beside Forever.
            const Element popUp = alert.findIf([](const Element& e) {
                return (e.role() == "push button" || e.role() == "combo box" || e.role() == "radio button") &&
                       e.name().rfind("Until", 0) == 0;
            });
            ASSERT_TRUE(popUp) << alert.describe();
            ASSERT_TRUE(popUp.showMenu() || popUp.press()) << popUp.describe(2);
            std::string why;
            ASSERT_TRUE(Person::chooseFromOpenMenu(session().agentApp(1), c.lifetime, &why)) << why;
            EXPECT_TRUE(AtspiClient::waitUntil([&] {
                const Element chosen = alert.findIf([&](const Element& e) { return e.name() == c.lifetime && e.has("showing"); });
                return chosen && (chosen.has("checked") || chosen.role() == "push button" || chosen.role() == "combo box");
            }, 5)) << "the chosen lifetime does not read as chosen:\n" << alert.describe();
        }
        const Element answer = Person::control(alert, "push button", c.answer, 5);
        ASSERT_TRUE(answer && answer.press()) << alert.describe();
        const std::string result = product().finished(lastConnection());
        if (std::string(c.answer) == "Allow")
            EXPECT_EQ(result, "connect OK");
        else
            EXPECT_NE(result.find("connect ERR"), std::string::npos) << result;

        if (std::string(c.lifetime) == "Until Quit") {
            // The rule ended with the program: its next run is asked again.
            const Element again = alertFor(program, port);
            EXPECT_TRUE(again) << "a rule until the program quits outlived it";
            if (again)
                Person::control(again, "push button", "Deny", 5).press();
            EXPECT_NE(product().finished(lastConnection()).find("connect ERR"), std::string::npos);
            continue;
        }
        // A lasting rule names the program and what the scope named, and decides the program's next connection
        // without an alert.
        if (std::string(c.lifetime) == "Forever") {
            std::vector<StoredRule> stored;
            ASSERT_TRUE(AtspiClient::waitUntil([&] { return !(stored = rulesOf(program)).empty(); }, 20)) << storedText();
            const StoredRule& r = stored.front();
            EXPECT_EQ(r.action, std::string(c.answer) == "Allow" ? "allow" : "deny") << r.text();
            const bool namesPort = std::string(c.scope) == "port" || std::string(c.scope) == "both";
            const bool namesAddress = std::string(c.scope) == "address" || std::string(c.scope) == "both";
            EXPECT_EQ(r.firstPort == port && r.portCount == 1, namesPort) << r.text();
            EXPECT_EQ(r.destination.find(address) != std::string::npos, namesAddress) << r.text();
            EXPECT_EQ(r.lifetime, 0) << r.text();
        }
        const std::string next = product().connect(port, 30, program);
        if (std::string(c.answer) == "Allow")
            EXPECT_EQ(next, "connect OK");
        else
            EXPECT_NE(next.find("connect ERR"), std::string::npos) << next;
    }
}

// The help button opens its popover; once Escape closed it, Return still answers the alert (its default
// button, Allow).
TEST_F(AgentWorkflow, ReturnAnswersTheAlertAfterItsHelp)
{
    const int port = product().listen();
    const Element alert = alertFor("help-reader", port);
    ASSERT_TRUE(alert) << programTrees();
    const Element help = alert.findIf([](const Element& e) {
        return e.role() == "push button" && (e.name() == "Help" || e.name() == "?");
    });
    ASSERT_TRUE(help) << alert.describe();
    EXPECT_EQ(help.name(), "Help") << "the help button reads as what it does";
    const Element agent = session().agentApp(1);
    // The person brings the alert forward (other windows may have opened over it).
    m_person.clickTitleBar(alert);
    ASSERT_TRUE(AtspiClient::waitUntil([&] { return desktop().activeWindowTitle() == alert.name(); }, 10))
        << desktop().activeWindowTitle();
    const size_t before = Person::windows(agent).size();
    m_person.click(help);
    // The person reads the help once it shows (its button drawn), then closes it with Escape. The alert refuses
    // keys for a moment after it was brought forward (the click did that), with a shake: the person presses
    // again, as one does.
    EXPECT_TRUE(AtspiClient::waitUntil([&] {
        for (const Element& w : Person::windows(agent))
            if (!(w == alert) && w.findIf([](const Element& e) { return e.role() == "push button" && e.has("showing"); }))
                return Person::windows(agent).size() > before;
        return false;
    }, 10)) << "no help popover:\n" << agent.describe(60);
    bool closed = false;
    for (int i = 0; i < 5 && !closed; ++i) {
        m_person.key("Escape");
        closed = AtspiClient::waitUntil([&] { return Person::windows(agent).size() == before; }, 1);
    }
    ASSERT_TRUE(closed) << "Escape left the help open";
    std::string finished;
    for (int i = 0; i < 5 && finished.empty(); ++i) {
        m_person.key("Return");
        finished = product().finished(lastConnection(), 1);
    }
    EXPECT_EQ(finished, "connect OK") << "Return did not answer the alert";
}

// The alert with the keyboard only: Tab reaches the answers, the scopes and the lifetime (on the chosen one of
// each group); arrows move within a group, Space chooses a lifetime; Return answers with what was chosen.
TEST_F(AgentWorkflow, TheAlertIsAnsweredWithTheKeyboardOnly)
{
    const int port = product().listen();
    const std::string program = "keyboard-user";
    const Element alert = alertFor(program, port);
    ASSERT_TRUE(alert) << programTrees();
    const Element agent = session().agentApp(1);
    ASSERT_TRUE(AtspiClient::waitUntil([&] { return desktop().activeWindowTitle() == alert.name(); }, 10))
        << "the alert did not come forward by itself; active: " << desktop().activeWindowTitle();
    const Element foreverChoice = Person::control(alert, "radio button", "Forever", 5);
    const Element portScope = Person::control(alert, "radio button", "port " + std::to_string(port), 5);
    ASSERT_TRUE(foreverChoice && portScope) << alert.describe();
    const auto isLifetime = [](const Element& e) {
        return e.role() == "radio button" && (e.name() == "Forever" || e.name() == "Until Quit");
    };
    const auto isScope = [&](const Element& e) { return e.role() == "radio button" && !isLifetime(e); };
    // One key, and what has the focus once it moved.
    std::string order;
    const auto press = [&](const std::string& key) {
        const std::string before = Person::focused(agent) ? Person::focused(agent).label() : "";
        m_person.key(key);
        Element now;
        AtspiClient::waitUntil([&] {
            now = Person::focused(agent);
            return now && now.label() != before;
        }, 2);
        order += (now ? now.label() : "nothing") + " → ";
        return now;
    };
    const auto tabTo = [&](const std::function<bool(const Element&)>& wanted) {
        for (int i = 0; i < 8; ++i)
            if (const Element f = press("Tab"); f && wanted(f))
                return true;
        return false;
    };

    // Once round: every answer, a scope and a lifetime, never the details button that shows only under the
    // pointer.
    std::vector<std::string> reached;
    for (int i = 0; i < 8; ++i) {
        const Element f = press("Tab");
        reached.push_back(f ? f.label() : "");
        if (f && isScope(f))
            reached.push_back("a scope");
        if (f && isLifetime(f))
            reached.push_back("a lifetime");
    }
    for (const std::string expected : {"push button 'Allow'", "push button 'Deny'", "a scope", "a lifetime"})
        EXPECT_NE(std::find(reached.begin(), reached.end(), expected), reached.end())
            << expected << " never had the focus; Tab went: " << order;
    EXPECT_EQ(std::find(reached.begin(), reached.end(), "push button 'Show Details'"), reached.end())
        << "Tab stopped on a button that is not drawn: " << order;

    // The lifetime: Forever, reached with the arrows and chosen with Space.
    ASSERT_TRUE(tabTo(isLifetime)) << "Tab never reached the lifetime: " << order;
    for (int i = 0; i < 3 && !(Person::focused(agent) == foreverChoice); ++i)
        press("Left");
    ASSERT_TRUE(Person::focused(agent) == foreverChoice) << "the arrows never reached Forever: " << order;
    m_person.key("space");
    ASSERT_TRUE(AtspiClient::waitUntil([&] { return foreverChoice.has("checked"); }, 5)) << alert.describe();
    // The scope: the port alone, chosen with the arrows.
    ASSERT_TRUE(tabTo(isScope)) << "Tab never reached the scopes: " << order;
    for (int i = 0; i < 4 && !portScope.has("checked"); ++i) {
        m_person.key("Up");
        AtspiClient::waitUntil([&] { return portScope.has("checked"); }, 1);
    }
    ASSERT_TRUE(portScope.has("checked")) << alert.describe();
    EXPECT_TRUE(foreverChoice.has("checked")) << "choosing the scope changed the lifetime";
    m_person.key("Return");
    EXPECT_EQ(product().finished(lastConnection(), 10), "connect OK");
    std::vector<StoredRule> stored;
    ASSERT_TRUE(AtspiClient::waitUntil([&] { return !(stored = rulesOf(program)).empty(); }, 20)) << storedText();
    EXPECT_EQ(stored.front().firstPort, port) << stored.front().text();
    EXPECT_EQ(stored.front().destination.find(product().address()), std::string::npos) << stored.front().text();
    EXPECT_EQ(stored.front().lifetime, 0) << "kept foreverChoice: " << stored.front().text();
}

// The tray icon in the panel: drawn so that it can be seen, and its menu opens the configuration app.
TEST_F(AgentWorkflow, TheTrayMenuOpensTheConfigurationApp)
{
    std::vector<Desktop::Rect> icons;
    ASSERT_TRUE(AtspiClient::waitUntil([&] {
        icons = desktop().trayIcons();
        // Every top-level window of a Qt program carries the embedding property: the tray's icons are the small
        // ones in the panel at the bottom of the screen.
        icons.erase(std::remove_if(icons.begin(), icons.end(), [](const Desktop::Rect& r) {
                        return r.width < 8 || r.height < 8 || r.width > 64 || r.height > 64 || r.y < Desktop::kHeight - 80;
                    }),
                    icons.end());
        return !icons.empty();
    }, 20)) << "the agent put no icon into the panel's tray";
    const Desktop::Rect icon = icons.front();
    // The icon stands out from the panel: the contrast of its drawn pixels against the panel's colour.
    const std::string picture = session().outputFolder() + "/tray.png";
    ASSERT_TRUE(desktop().screenshot(picture));
    const QImage screen(QString::fromStdString(picture));
    const QImage area = screen.copy(icon.x, icon.y, icon.width, icon.height);
    std::map<QRgb, int> counts;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            ++counts[area.pixel(x, y)];
    const QRgb panel = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    double best = 1;
    for (const auto& [colour, n] : counts) {
        if (n * 50 < area.width() * area.height()) // at least a fiftieth of the icon's pixels
            continue;
        const double a = luminance(colour), b = luminance(panel);
        best = std::max(best, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
    }
    EXPECT_GE(best, 3.0) << "the tray icon's contrast with the panel is " << best << ":1 (" << picture << ", at "
                         << icon.x << "," << icon.y << ", " << icon.width << "x" << icon.height << ")";

    m_person.key("Escape");
    desktop().click(icon.x + icon.width / 2, icon.y + icon.height / 2);
    const Element agent = session().agentApp(10);
    ASSERT_TRUE(agent) << "the agent is not on the accessibility bus";
    std::string why;
    ASSERT_TRUE(AtspiClient::waitUntil([&] { return !Person::openMenuItems(agent).empty(); }, 10))
        << "a click on the tray icon at " << icon.x << "," << icon.y << " (" << icon.width << "x" << icon.height
        << ") opened no menu";
    const auto items = Person::openMenuItems(agent);
    EXPECT_NE(std::find(items.begin(), items.end(), "Open Ferrowall Configuration…"), items.end());
    ASSERT_TRUE(Person::chooseFromOpenMenu(agent, "Open Ferrowall Configuration…", &why)) << why;
    const Element app = AtspiClient::application(kConfigurationApp, 60);
    EXPECT_TRUE(app) << "the configuration app did not open; the agent's log:\n" << product().programLog(kAgentApp);
    if (app) {
        // Its rules window comes forward (the app may have run already).
        const Element rules = Person::window(app, "frame", kConfigurationApp, 30);
        EXPECT_TRUE(rules && AtspiClient::waitUntil([&] { return rules.has("active"); }, 20)) << app.describe(40);
        ::kill(app.processId(), SIGTERM);
        waitForEnd(app.processId(), 10);
    }
}

} // namespace
} // namespace fwshipped
