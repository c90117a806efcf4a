#pragma once
// A private message bus for tests of code that talks to system services over D-Bus: a dbus-daemon of the test
// process's own, listening in the shared scratch folder (short socket paths), open to every name and every
// message. Start it before anything connects to the bus; `address()` is what DBUS_SYSTEM_BUS_ADDRESS (or
// DBUS_SESSION_BUS_ADDRESS) should name, known before the start (`addressOf`). A bus with `serviceDir`
// starts the services described there when they are first called (the accessibility bus its registry).
// The daemon ends with the object.

#include "testsupport/ChildProcess.h"
#include "testsupport/SharedScratch.h"

#include <csignal>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace fwtest {

class PrivateBus {
public:
    explicit PrivateBus(const std::string& name = "bus", const std::string& serviceDir = {})
    {
        const std::string folder = sharedScratch();
        const std::string config = folder + "/" + name + ".conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig>\n"
                                 "  <type>custom</type>\n"
                                 "  <listen>unix:path="
                              << folder << "/" << name << "</listen>\n"
                              << "  <auth>EXTERNAL</auth>\n"
                              << (serviceDir.empty() ? std::string() : "  <servicedir>" + serviceDir + "</servicedir>\n")
                              << "  <policy context=\"default\">\n"
                                 "    <allow user=\"*\"/>\n"
                                 "    <allow own=\"*\"/>\n"
                                 "    <allow send_destination=\"*\"/>\n"
                                 "    <allow receive_sender=\"*\"/>\n"
                                 "  </policy>\n"
                                 "</busconfig>\n";
        m_daemon = spawn({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config,
                          "--print-address=1"},
                         false, 0, true);
        m_address = readLine(m_daemon);
        if (m_address.empty())
            ADD_FAILURE() << "dbus-daemon did not start (is the package dbus-daemon installed?)";
    }
    ~PrivateBus()
    {
        if (m_daemon.pid > 0) {
            kill(m_daemon.pid, SIGTERM);
            finish(m_daemon, nullptr);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return m_address; }
    static std::string addressOf(const std::string& name = "bus") { return "unix:path=" + sharedScratch() + "/" + name; }

private:
    Child m_daemon;
    std::string m_address;
};

} // namespace fwtest
