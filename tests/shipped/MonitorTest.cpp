// The network monitor as a person uses it, turned on in the preferences: the live window shows a program's
// open connection (allowed at its alert), the inspector its traffic; the program's traffic captured to a file;
// a snapshot of the live view saved and opened again, on the screen.

#include "Person.h"
#include "ShippedSession.h"

#include "FWSharedNotificationNames.h"
#include "KernelHostProcess.h"
#include "PipedProgram.h"

#include <algorithm>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace fwshipped {
namespace {

// The person turned the monitor on in the Monitor pane.
const bool gMonitorOn = ShippedSession::addPreferences({{FWMonitorEnabled, true}});

class MonitorWorkflow : public ShippedTest {
protected:
    void SetUp() override
    {
        ShippedTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::string why;
        m_app = session().monitorApp(&why);
        ASSERT_TRUE(m_app) << why;
        m_window = Person::window(m_app, "frame", kMonitorApp, 30);
        ASSERT_TRUE(m_window) << "the monitor shows no live window:\n" << m_app.describe(60);
        ASSERT_NO_FATAL_FAILURE(holdConnection());
    }
    void TearDown() override
    {
        ShippedTest::TearDown();
        m_connection.reset();
        if (m_app)
            for (int i = 0; i < 2 && !Person::openMenuItems(m_app).empty(); ++i)
                desktop().key("Escape");
        // An alert a workflow left (a capture that ended incomplete says so) is answered, so that the next
        // workflow finds the live window alone.
        if (m_app)
            for (const Element& w : Person::windows(m_app))
                if (!(w == m_window) && (w.role() == "alert" || w.role() == "dialog"))
                    if (const Element ok = w.find("push button", "OK"); ok && ok.has("showing")) {
                        std::printf("left open: %s\n", Person::alertText(w).c_str());
                        ok.press();
                        AtspiClient::waitUntil([&] { return !w.has("showing"); }, 5);
                    }
    }

    // A program of its own name keeps a connection open to a server of the machine that reads what it sends;
    // the person allowed it at its alert. Shared by the group's workflows.
    void holdConnection()
    {
        if (m_connection)
            return;
        m_port = product().serve();
        m_connection = std::make_unique<fwtest::PipedProgram>(std::vector<std::string>{
            fwtest::kBin + "ferrowall-run", "--", product().probe(kProgram), "hold", product().address(), std::to_string(m_port)});
        const Element alert = AtspiClient::waitFor([&] {
            const Element agent = session().agentApp(0.2);
            return agent ? Person::window(agent, "dialog", "", 0.2) : Element();
        }, 30);
        ASSERT_TRUE(alert) << "no alert for the program's connection";
        ASSERT_TRUE(Person::control(alert, "push button", "Allow", 5).press());
        ASSERT_EQ(m_connection->line(), "connect OK");
    }

    // The live list's line of the program, once it shows (the local network's lines shown when they are hidden).
    Element programLine()
    {
        const auto find = [&] {
            for (const Element& list : m_window.findAll("list"))
                if (Element line = list.findIf([](const Element& e) { return e.name().find(kProgram) != std::string::npos; }))
                    return line;
            return Element();
        };
        if (Element line = AtspiClient::waitFor(find, 10))
            return line;
        // The default view hides connections to the local network: the person shows them.
        std::string why;
        const Element options = Person::control(m_window, "push button", "View Options", 5);
        if (options && (m_person.click(options), true) &&
            Person::chooseFromOpenMenu(m_app, "Show Local Network Connections", &why))
            return AtspiClient::waitFor(find, 20);
        ADD_FAILURE() << "the program's connection is not in the live list: " << why << "\n" << m_window.describe(80);
        return {};
    }

    // Answers a save or open panel of the monitor with a full path and its default button.
    bool answerFilePanel(const std::string& path, std::string* why)
    {
        const Element panel = AtspiClient::waitFor([&] {
            for (const Element& w : Person::windows(m_app))
                if (!(w == m_window) && w.findIf([](const Element& e) { return e.role() == "text" && e.isEditableText(); }))
                    return w;
            return Element();
        }, 20);
        if (!panel) {
            *why = "no file panel:\n" + m_app.describe(60);
            return false;
        }
        const Element field = panel.findIf([](const Element& e) { return e.role() == "text" && e.isEditableText() && e.has("showing"); });
        if (!field || !field.setText(path)) {
            *why = "the file panel's name cannot be set:\n" + panel.describe(80);
            return false;
        }
        for (const char* title : {"Save", "Open", "Choose"})
            if (Element b = panel.find("push button", title); b && b.has("showing") && b.press())
                return AtspiClient::waitUntil([&] { return !panel.has("showing"); }, 10);
        *why = "the file panel has no Save or Open button:\n" + panel.describe(80);
        return false;
    }

    // The person selects the program's line and chooses `item` from its context menu; where no menu opened (the
    // list was still laying its lines out after the view changed), the person tries again, as one does.
    bool chooseFromLinesMenu(const std::string& item, std::string* why)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const Element line = programLine();
            if (!line) {
                *why = "the program's line is not shown";
                return false;
            }
            m_person.click(line);
            if (m_person.chooseFromContextMenu(line, item, why))
                return true;
            if (!Person::openMenuItems(m_app).empty())
                return false; // a menu opened without the item: that is the answer
        }
        return false;
    }

    static inline const std::string kProgram = "monitored-fetch";
    static inline std::unique_ptr<fwtest::PipedProgram> m_connection;
    static inline int m_port = 0;
    Element m_app;
    Element m_window;
    Person m_person{ShippedSession::shared().desktop()};
};

TEST_F(MonitorWorkflow, TheLiveWindowShowsTheConnectionAndTheInspectorItsTraffic)
{
    const Element line = programLine();
    ASSERT_TRUE(line);
    EXPECT_NE(line.name().find(product().address()), std::string::npos) << line.name();
    ASSERT_TRUE(line.press() || line.act("Select") || line.act("Click"));
    const Element inspectorButton = Person::control(m_window, "push button", "Inspector", 5);
    ASSERT_TRUE(inspectorButton && inspectorButton.press());
    const Element inspector = AtspiClient::waitFor([&] {
        for (const Element& w : Person::windows(m_app))
            if (Person::alertText(w).find("Total Traffic") != std::string::npos)
                return w;
        return Element();
    }, 20);
    ASSERT_TRUE(inspector) << m_app.describe(80);
    // The program sends 4096 bytes more while the person watches: once the server has them, the totals count
    // at least all that it got (the byte counts come once a second).
    m_connection->say("send");
    ASSERT_EQ(m_connection->line(), "sent");
    ASSERT_TRUE(AtspiClient::waitUntil([&] { return product().received(m_port) >= 8192; }, 10))
        << "the server got " << product().received(m_port) << " bytes";
    // "Total Traffic: 8.19 kB up, 0 B down": what the inspector counted up, in bytes.
    const auto upBytes = [&] {
        const std::string text = Person::alertText(inspector);
        const size_t up = text.find(" up,");
        const size_t unit = up == std::string::npos ? up : text.find_last_of(' ', up - 1);
        const size_t number = unit == std::string::npos || unit == 0 ? std::string::npos : text.find_last_of(" \t:", unit - 1);
        if (number == std::string::npos)
            return 0.0;
        const std::string u = text.substr(unit + 1, up - unit - 1);
        const double scale = u == "B" ? 1 : (u == "kB" || u == "KB") ? 1e3 : u == "MB" ? 1e6 : 0;
        return std::atof(text.substr(number + 1, unit - number - 1).c_str()) * scale;
    };
    EXPECT_TRUE(AtspiClient::waitUntil([&] { return upBytes() >= 8000; }, 20))
        << "the server got " << product().received(m_port) << " bytes; the inspector reads:\n" << Person::alertText(inspector);
    if (Element close = inspector.find("push button", "Close"))
        close.press();
}

// What a pcap file's records hold: how many, how many are cut short (fewer bytes than the packet had), and the
// bytes of the packets held whole.
struct CaptureRecords {
    size_t records = 0, cutShort = 0, wholeBytes = 0;
};
CaptureRecords readCapture(const std::string& file)
{
    CaptureRecords r;
    std::ifstream in(file, std::ios::binary);
    char header[24];
    if (!in.read(header, sizeof header))
        return r;
    for (;;) {
        uint32_t record[4]; // seconds, microseconds, bytes held, bytes of the packet (the writer's byte order)
        if (!in.read(reinterpret_cast<char*>(record), sizeof record) || !in.seekg(record[2], std::ios::cur))
            break;
        ++r.records;
        if (record[2] < record[3])
            ++r.cutShort;
        else
            r.wholeBytes += record[2];
    }
    return r;
}

TEST_F(MonitorWorkflow, TheProgramsTrafficIsCapturedToAFile)
{
    const Element line = programLine();
    ASSERT_TRUE(line);
    const std::string file = session().outputFolder() + "/capture.pcap";
    ::unlink(file.c_str());
    std::string why;
    ASSERT_TRUE(chooseFromLinesMenu("Capture Traffic of “" + kProgram + "”…", &why)) << why;
    ASSERT_TRUE(answerFilePanel(file, &why)) << why;
    // The capture has started once its file stands at its name; then the program sends 4096 bytes.
    ASSERT_TRUE(AtspiClient::waitUntil([&] { return std::ifstream(file).good(); }, 20))
        << "the capture's file did not appear";
    m_connection->say("send");
    ASSERT_EQ(m_connection->line(), "sent");
    // The capture is written as the packets come: the person stops it once it holds what was sent, whole.
    CaptureRecords held;
    const auto holdsTheData = [&] {
        held = readCapture(file);
        return held.cutShort == 0 && held.wholeBytes >= 4096 + 40;
    };
    ASSERT_TRUE(AtspiClient::waitUntil(holdsTheData, 20))
        << "the capture holds " << held.records << " records, " << held.cutShort << " cut short, "
        << held.wholeBytes << " bytes of whole packets";
    ASSERT_TRUE(chooseFromLinesMenu("Stop Capture", &why)) << why;
    EXPECT_TRUE(holdsTheData()) << "stopped, the capture holds " << held.records << " records, " << held.cutShort
                                << " cut short";
}

TEST_F(MonitorWorkflow, ASnapshotIsSavedAndOpensAgainOnTheScreen)
{
    ASSERT_TRUE(programLine());
    const std::string file = session().outputFolder() + "/live.nms";
    ::unlink(file.c_str());
    std::string why;
    const Element options = Person::control(m_window, "push button", "View Options", 5);
    ASSERT_TRUE(options);
    m_person.click(options);
    ASSERT_TRUE(Person::chooseFromOpenMenu(m_app, "Save Snapshot of Live View…", &why)) << why;
    ASSERT_TRUE(answerFilePanel(file, &why)) << why;
    struct stat st {};
    ASSERT_TRUE(AtspiClient::waitUntil([&] { return ::stat(file.c_str(), &st) == 0 && st.st_size > 0; }, 20));

    m_person.click(options);
    ASSERT_TRUE(Person::chooseFromOpenMenu(m_app, "Open Snapshot…", &why)) << why;
    ASSERT_TRUE(answerFilePanel(file, &why)) << why;
    const Element snapshot = AtspiClient::waitFor([&] {
        for (const Element& w : Person::windows(m_app))
            if (!(w == m_window) && w.name().find("live") != std::string::npos)
                return w;
        return Element();
    }, 20);
    ASSERT_TRUE(snapshot) << m_app.describe(60);
    // It opens where a person sees it: whole on the screen, above the panel.
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(desktop().windowFrame(snapshot.name(), &x, &y, &w, &h)) << snapshot.name();
    const Desktop::Rect area = desktop().workArea();
    EXPECT_GE(x, area.x);
    EXPECT_GE(y, area.y);
    EXPECT_LE(x + w, area.x + area.width);
    EXPECT_LE(y + h, area.y + area.height) << "the snapshot opens at y " << y << " with a height of " << h
                                           << " over a panel from y " << area.y + area.height;
    keepPicture("snapshot");
    if (Element close = snapshot.find("push button", "Close"))
        close.press();
}

} // namespace
} // namespace fwshipped
