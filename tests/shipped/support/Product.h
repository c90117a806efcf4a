#pragma once
// The product as a person's machine has it: installed into a private root by the build's installer, its
// services started as the service manager starts them (the installed units' ExecStart lines: kernelhost,
// which loads Ferrowall.kext, the daemon, and the agent of the person's session), the programs started as
// the desktop starts them (the installed desktop entry, the bundles' executables). Before the daemon starts,
// the person's preferences are stored where the daemon keeps them: assistive access allowed, as the person
// allows it on the Security pane. What the daemon stored is read back from its configuration file, and the
// next connection of a program is made under ferrowall-run.

#include "Processes.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fwtest {
class ProductInstallation;
}

namespace fwshipped {

// A rule as the daemon stored it.
struct StoredRule {
    std::string process;      // the program's path; "" for any process
    std::string action;       // "allow", "deny", "ask"
    int destinationType = 0;  // FWRemoteEndpointType
    std::string destination;  // the endpoint's description
    int firstPort = 0;
    int portCount = 65536;    // 65536: any port
    int protocol = 0;         // 0: any
    int direction = 0;
    int lifetime = 0;         // FWRuleLifetime: 0 permanent, 1 until quit, 4 until logout, 5 until restart
    bool disabled = false;
    bool deleted = false;
    bool global = true;       // not a profile's
    std::string profile;      // the profile's name when not global
    std::string text() const; // one line for messages
};

class Product {
public:
    Product();
    ~Product();
    Product(const Product&) = delete;
    Product& operator=(const Product&) = delete;

    // What a group stores in the installation before the services start (the root given); "" or what failed.
    using Preparation = std::function<std::string(const std::string& root)>;
    // Installs into `root`, stores the person's preferences, runs the preparations, starts kernelhost with the
    // extension, the daemon and the agent with the session's environment. Answers "" or what failed (with the
    // logs).
    std::string start(const std::string& root, const std::string& logFolder, const QVariantMap& preferences,
                      const std::vector<Preparation>& preparations = {});
    // Ends the agent, the daemon and kernelhost (the programs first).
    void stop();

    const std::string& root() const;
    // The executable of an installed bundle (FWInstalled...Path()).
    std::string executableOf(const QString& installedBundle) const;
    // The program the installed desktop entry of the configuration app starts.
    std::string configurationFromDesktopEntry() const;

    // Starts an installed program as the desktop starts it (logs into the log folder); answers its process id.
    pid_t startProgram(const std::string& executable, const std::vector<std::string>& arguments = {});
    pid_t agent() const { return m_agent; }
    pid_t daemon() const { return m_daemon; }

    // --- logs ---
    std::string kernelLog() const;
    std::string daemonLog() const;
    // A program's own log in the person's home ("Ferrowall Agent", "Ferrowall Configuration", ...).
    std::string programLog(const std::string& productName) const;
    std::string home() const;

    // --- what the daemon stored ---
    std::vector<StoredRule> storedRules() const;
    std::vector<std::string> storedProfiles() const;
    // The name of the active profile as stored ("" for none).
    std::string activeProfile() const;
    // The person's preferences as the daemon stored them (the machine's, with the person's own over them).
    QVariantMap storedPreferences() const;
    // Polls the stored configuration until `match` holds (bound in seconds).
    bool eventuallyStored(const std::function<bool(const std::vector<StoredRule>&)>& match, double seconds = 20) const;

    // --- the next connection ---
    // The address connections go to (this machine's, not loopback: loopback passes without asking).
    std::string address() const { return m_address; }
    // A program under ferrowall-run connects to the address's `port`: "connect OK" / "connect ERR <why>" /
    // "" when it did not finish within `seconds` (held: an alert waits for an answer).
    std::string connect(int port, double seconds = 20, const std::string& program = {});
    // Starts a connection under ferrowall-run that waits for its answer; `finished` reads its line then.
    struct Connection {
        pid_t pid = -1;
        std::string outputPath;
    };
    Connection startConnection(int port, const std::string& program = {});
    // The connection's line once it ended within `seconds` ("" otherwise).
    std::string finished(Connection& connection, double seconds = 20);
    // The path of the program that connections run as (the probe of the system tests, copied into the root
    // under a name of its own so that its rules are the suite's).
    std::string probe(const std::string& name = "curl") const;

    // A listener on the address that accepts and counts connections (and closes each at once); answers its port.
    int listen();
    int accepted(int port) const;
    // A server on the address that keeps every connection open and reads what comes, as a server that talks
    // with the program does; answers its port. `received` tells how many bytes it read.
    int serve();
    long long received(int port) const;

private:
    struct Listeners;
    std::unique_ptr<fwtest::ProductInstallation> m_installation;
    std::unique_ptr<Listeners> m_listeners;
    std::string m_logs;
    std::string m_address;
    pid_t m_kernelhost = -1;
    pid_t m_daemon = -1;
    pid_t m_agent = -1;
    std::vector<pid_t> m_programs;
};

} // namespace fwshipped
