// The installer, the uninstaller and the software update as a person runs them: the installer bundle as it is
// downloaded and the installed uninstaller, each tried out (--dry-run: nothing is changed) from its greeting
// to its end, and the installed software update started alone. What each says at its end is what happened;
// closing its window ends it.

#include "Person.h"
#include "ShippedSession.h"

#include "FWInstalledPaths.h"
#include "KernelHostProcess.h"

#include <algorithm>

namespace fwshipped {
namespace {

class InstallerAndUpdater : public ShippedTest {
protected:
    void TearDown() override
    {
        ShippedTest::TearDown();
        if (m_program > 0)
            endProcess(m_program, 3);
    }

    // What a run showed: every text on the way, in order, and the texts of its end.
    struct Shown {
        std::string all;
        std::string end;
    };

    // Walks the program's window with Continue (and the alerts' OK on the way) until it says it is done.
    Shown walkToTheEnd(const Element& app, const std::string& windowTitle)
    {
        const Element window = Person::window(app, "frame", windowTitle, 30);
        EXPECT_TRUE(window) << app.describe(60);
        if (!window)
            return {};
        std::string shown;
        for (int step = 0; step < 12; ++step) {
            for (const Element& w : Person::windows(app))
                shown += Person::alertText(w) + "\n";
            // An alert on the way is answered with its default button.
            bool answered = false;
            for (const Element& w : Person::windows(app))
                if (!(w == window))
                    if (const Element b = w.findIf([](const Element& e) { return e.role() == "push button" && e.has("is-default"); })) {
                        answered = b.press();
                        AtspiClient::waitUntil([&] { return !w.has("showing"); }, 10);
                    }
            if (answered)
                continue;
            const Element next = Person::control(window, "push button", "Continue", 2);
            if (!next)
                break; // the end: its button is no longer Continue
            if (!AtspiClient::waitUntil([&] { return next.has("enabled"); }, 30))
                break;
            next.press();
            const std::string before = Person::alertText(window);
            AtspiClient::waitUntil([&] { return Person::alertText(window) != before || Person::windows(app).size() > 1; }, 30);
        }
        std::string end;
        for (const Element& w : Person::windows(app))
            end += Person::alertText(w) + "\n";
        return {shown + end, end};
    }

    pid_t m_program = -1;
    Person m_person{ShippedSession::shared().desktop()};
};

// The installer tried out: it ends saying that nothing was installed, and its end asks for no restart (nothing
// changed; its greeting's sheet tells, as for a real installation, that one will be needed); closing its window
// ends it.
TEST_F(InstallerAndUpdater, TheInstallersTrialRunEndsSayingWhatHappened)
{
    const std::string installer = std::string(FW_BINARY_DIR) + "/bundles/Ferrowall Installer.app/Contents/MacOS/ferrowall-installer";
    m_program = product().startProgram(installer, {"--dry-run"});
    const Element app = AtspiClient::applicationOfProcess(m_program, 60);
    ASSERT_TRUE(app) << "the installer did not start";
    const Shown shown = walkToTheEnd(app, "Ferrowall Installer");
    EXPECT_NE(shown.end.find("Nothing was installed"), std::string::npos) << "the trial run did not reach its end:\n" << shown.all;
    EXPECT_EQ(shown.end.find("restart"), std::string::npos) << "the trial run ends asking for a restart:\n" << shown.end;
    EXPECT_EQ(shown.all.find("installation is complete"), std::string::npos) << "a trial run that installed nothing:\n" << shown.all;
    EXPECT_FALSE(Person::control(Person::window(app, "frame", "Ferrowall Installer", 5), "push button", "Restart Now", 1));
    keepPicture("end");
    m_person.clickCloseButton(Person::window(app, "frame", "Ferrowall Installer", 5));
    EXPECT_NE(waitForEnd(m_program, 10), -1) << "the installer runs on after its window was closed";
}

// The installed uninstaller, tried out the same way.
TEST_F(InstallerAndUpdater, TheUninstallersTrialRunEndsSayingWhatHappened)
{
    const std::string uninstaller = product().executableOf(FWInstalledUninstallerPath());
    ASSERT_FALSE(uninstaller.empty());
    m_program = product().startProgram(uninstaller, {"--dry-run"});
    const Element app = AtspiClient::applicationOfProcess(m_program, 60);
    ASSERT_TRUE(app) << "the uninstaller did not start";
    const Shown shown = walkToTheEnd(app, "Ferrowall Uninstaller");
    EXPECT_NE(shown.end.find("Nothing was removed"), std::string::npos) << "the trial run did not reach its end:\n" << shown.all;
    EXPECT_EQ(shown.end.find("restart"), std::string::npos) << "the trial run ends asking for a restart:\n" << shown.end;
    EXPECT_EQ(shown.all.find("Ferrowall was removed"), std::string::npos) << "a trial run that removed nothing:\n" << shown.all;
    // Nothing was removed: the daemon still runs from the installed tree.
    EXPECT_FALSE(hasEnded(product().daemon()));
    m_person.clickCloseButton(Person::window(app, "frame", "Ferrowall Uninstaller", 5));
    EXPECT_NE(waitForEnd(m_program, 10), -1) << "the uninstaller runs on after its window was closed";
}

// The installed software update started alone (as from the desktop) shows its window and stays.
TEST_F(InstallerAndUpdater, TheSoftwareUpdateStartedAloneShowsItsWindow)
{
    const std::string updater = product().executableOf(FWInstalledSoftwareUpdatePath());
    ASSERT_FALSE(updater.empty());
    m_program = product().startProgram(updater);
    const Element app = AtspiClient::applicationOfProcess(m_program, 20);
    EXPECT_TRUE(app && Person::window(app, "frame", "", 20))
        << "the software update shows no window; it " << (hasEnded(m_program) ? "ended" : "runs without one");
}

} // namespace
} // namespace fwshipped
