#pragma once
// One group of workflows shares one session: the desktop, the installed product with its services, and the
// programs the group's tests start (each started once, when a test first needs it, and again only after a
// workflow ended it). Every workflow leaves the programs as it found them (no sheet, alert or extra window
// open), so the group's tests pass alone and in any order. A workflow that fails leaves a picture of the
// screen and the accessibility tree of the programs in the group's output folder.

#include "AtspiClient.h"
#include "Desktop.h"
#include "Product.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace fwshipped {

// The product's programs as the desktop names them (their bundles' display names).
inline const std::string kConfigurationApp = "Ferrowall Configuration";
inline const std::string kAgentApp = "Ferrowall Agent";
inline const std::string kMonitorApp = "Ferrowall Network Monitor";

class ShippedSession {
public:
    // The group's session, started on first use; "" in `why` when it runs.
    static ShippedSession& shared();
    static void end();
    // Preferences of the person that a group needs beside assistive access (a group's test source registers
    // them at its start, before the session starts); answers true so that it can initialise a constant.
    static bool addPreferences(const QVariantMap& preferences);
    // What a group stores in the installation before the services start (known networks, settings); also
    // registered at the group's start.
    static bool addPreparation(const Product::Preparation& preparation);

    const std::string& failure() const { return m_failure; }
    Desktop& desktop() { return m_desktop; }
    Product& product() { return m_product; }
    // The folder of the group's logs and failure pictures.
    const std::string& outputFolder() const { return m_output; }

    // The configuration app, started from its desktop entry when it does not run; its accessibility
    // application once it has registered (empty, with the reason in `why`, when it did not start).
    Element configurationApp(std::string* why = nullptr);
    pid_t configurationProcess() const { return m_configuration; }
    // How often the configuration app was started in this installation (1 after its first start).
    int configurationStarts() const { return m_configurationStarts; }
    // Whether the configuration app runs (false once it quit).
    bool configurationRuns();
    // Ends the configuration app (as a crash would end it: no questions), for a workflow that needs a fresh
    // start of it.
    void endConfigurationApp();
    // The monitor, started from its installed bundle when it does not run.
    Element monitorApp(std::string* why = nullptr);
    pid_t monitorProcess() const { return m_monitor; }
    bool monitorRuns();
    // The agent of the session, as the bus knows it (it registers once it has made its first window).
    Element agentApp(double seconds = 30);

private:
    ShippedSession() = default;
    void start();
    std::string m_failure;
    std::string m_output;
    Desktop m_desktop;
    Product m_product;
    pid_t m_configuration = -1;
    pid_t m_monitor = -1;
    int m_configurationStarts = 0;
};

// The base of every workflow: the group's session, and a picture and the accessibility trees on failure.
class ShippedTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static ShippedSession& session() { return ShippedSession::shared(); }
    static Desktop& desktop() { return session().desktop(); }
    static Product& product() { return session().product(); }

    // Keeps the picture of the screen now in the output folder under the test's name and `what`.
    void keepPicture(const std::string& what);
    // The accessibility trees of the product's programs, for failure messages.
    static std::string programTrees();
};

} // namespace fwshipped
