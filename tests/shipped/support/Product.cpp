#include "Product.h"

#include "KernelHostProcess.h"
#include "Listener.h"
#include "ProductInstallation.h"

#include "FWDConfiguration.h"
#include "FWInstalledPaths.h"
#include "FWProfile.h"
#include "FWRemoteEndpoint.h"
#include "FWRule.h"
#include "foundation/Bundle.h"
#include "foundation/Paths.h"
#include "iokit/user/WireProtocol.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <pwd.h>
#include <sstream>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fwshipped {

namespace {

// The words of a unit's ExecStart-like line, unquoted as the service manager unquotes them.
std::vector<std::string> unitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '\\' && i + 1 < line.size())
                word += line[++i];
            else if (c == '"')
                quoted = false;
            else if ((c == '%' || c == '$') && i + 1 < line.size() && line[i + 1] == c)
                word += line[i++];
            else
                word += c;
        } else if (c == '"') {
            quoted = inWord = true;
        } else if (c == ' ') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

// The value of `key=` in a unit or desktop entry's text.
std::string keyValue(const std::string& text, const std::string& key)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return {};
}

const char* actionName(int action)
{
    switch (action) {
    case FWRuleFilterActionAllow:
        return "allow";
    case FWRuleFilterActionDeny:
        return "deny";
    case FWRuleFilterActionAsk:
        return "ask";
    default:
        return "none";
    }
}

} // namespace

namespace {

// Keeps what it accepts open and reads it, on a thread of its own, until it is destroyed.
class KeepingServer {
public:
    explicit KeepingServer(const std::string& address)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        socklen_t length = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 64) != 0)
            ADD_FAILURE() << "no server on " << address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
        m_wake = ::eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this] { run(); });
    }
    ~KeepingServer()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
        m_thread.join();
        ::close(m_wake);
        ::close(m_fd);
    }
    int port() const { return m_port; }
    long long received() const { return m_received.load(); }

private:
    void run()
    {
        std::vector<int> connections;
        for (;;) {
            std::vector<pollfd> fds{{m_wake, POLLIN, 0}, {m_fd, POLLIN, 0}};
            for (int c : connections)
                fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                break;
            if (fds[0].revents)
                break;
            if (fds[1].revents & POLLIN)
                if (const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); c >= 0)
                    connections.push_back(c);
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                char buffer[16384];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    m_received += n;
                } else {
                    ::close(fds[i].fd);
                    connections.erase(std::find(connections.begin(), connections.end(), fds[i].fd));
                }
            }
        }
        for (int c : connections)
            ::close(c);
    }

    int m_fd = -1;
    int m_wake = -1;
    int m_port = 0;
    std::atomic<long long> m_received{0};
    std::thread m_thread;
};

} // namespace

struct Product::Listeners {
    std::map<int, std::unique_ptr<fwtest::Listener>> byPort;
    std::map<int, std::unique_ptr<KeepingServer>> servers;
};

std::string StoredRule::text() const
{
    std::ostringstream out;
    out << (disabled ? "disabled " : "") << (deleted ? "deleted " : "") << action << " "
        << (process.empty() ? "any process" : process) << " to " << destinationType << ":" << destination << " port "
        << firstPort << "+" << portCount << " protocol " << protocol << " direction " << direction << " lifetime " << lifetime
        << (global ? "" : " profile " + profile);
    return out.str();
}

Product::Product() : m_listeners(std::make_unique<Listeners>()) {}

Product::~Product() { stop(); }

const std::string& Product::root() const
{
    static const std::string none;
    return m_installation ? m_installation->root() : none;
}

std::string Product::start(const std::string& root, const std::string& logFolder, const QVariantMap& preferences,
                           const std::vector<Preparation>& preparations)
{
    m_logs = logFolder;
    m_address = fwtest::localAddress();
    if (m_address.empty())
        return "this machine has no address besides loopback";
    m_installation = std::make_unique<fwtest::ProductInstallation>(root);
    m_installation->install();
    if (::testing::Test::HasFatalFailure())
        return "the installation failed";
    // The person's command search path holds the machine's local programs.
    fwtest::run({"/bin/mkdir", "-p", root + "/usr/local/bin"});
    ::setenv("PATH", (root + "/usr/local/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);
    m_installation->storeUserPreferences(preferences);
    if (::testing::Test::HasFatalFailure())
        return "the preferences could not be stored";
    for (const Preparation& prepare : preparations)
        if (const std::string failed = prepare(root); !failed.empty())
            return failed;

    // The system's services, as the installed units start them.
    const std::string units = root + "/etc/systemd/system/";
    const std::string kernelUnit = fileText(units + "io.quorv.kernelhost.service");
    const std::string daemonUnit = fileText(units + "io.quorv.ferrowalld.service");
    const std::string agentUnit = fileText(root + "/etc/systemd/user/io.quorv.FerrowallUIAgent.service");
    const auto kernelhost = unitWords(keyValue(kernelUnit, "ExecStart"));
    const auto kextload = unitWords(keyValue(kernelUnit, "ExecStartPost"));
    const auto daemon = unitWords(keyValue(daemonUnit, "ExecStart"));
    const auto agent = unitWords(keyValue(agentUnit, "ExecStart"));
    if (kernelhost.empty() || kextload.empty() || daemon.empty() || agent.empty())
        return "the installed units name no programs:\n" + kernelUnit + daemonUnit + agentUnit;

    m_kernelhost = launch(kernelhost, logFolder + "/kernelhost.log");
    if (!pollUntil([] { return fwtest::connectable(IOKitWire::controlSocketPath()) && fwtest::connectable(IOKitWire::ioKitSocketPath()); },
              30))
        return "kernelhost did not start: " + fileText(logFolder + "/kernelhost.log");
    const pid_t load = launch(kextload, logFolder + "/kextload.log");
    if (waitForEnd(load, 30) != 0)
        return "the extension did not load: " + fileText(logFolder + "/kextload.log") + kernelLog();
    m_daemon = launch(daemon, logFolder + "/daemon.log");
    if (!pollUntil([&] { return daemonLog().find("Ferrowall Daemon started") != std::string::npos || hasEnded(m_daemon); }, 30) ||
        daemonLog().find("Ferrowall Daemon started") == std::string::npos)
        return "the daemon did not start: " + daemonLog() + kernelLog();

    // The session's agent; until it has its session the daemon has nobody to ask.
    m_agent = launch(agent, logFolder + "/agent.log");
    if (!pollUntil([&] { return programLog("Ferrowall Agent").find("Launched with") != std::string::npos || hasEnded(m_agent); },
              30) ||
        programLog("Ferrowall Agent").find("Launched with a session") == std::string::npos)
        return "the agent did not start with a session: " + programLog("Ferrowall Agent") + fileText(logFolder + "/agent.log");
    return {};
}

void Product::stop()
{
    for (auto it = m_programs.rbegin(); it != m_programs.rend(); ++it)
        endProcess(*it, 3);
    m_programs.clear();
    endProcess(m_agent, 3);
    endProcess(m_daemon, 5);
    endProcess(m_kernelhost, 5); // unloads the extension first
    m_agent = m_daemon = m_kernelhost = -1;
    m_listeners->byPort.clear();
    m_listeners->servers.clear();
    if (m_installation) {
        const std::string root = m_installation->root();
        m_installation.reset();
        fwtest::run({"/bin/rm", "-rf", root});
    }
}

std::string Product::executableOf(const QString& installedBundle) const
{
    const auto bundle = NS::Bundle::bundleWithPath(NS::Paths::resolve(installedBundle));
    return bundle ? bundle->executablePath().toStdString() : std::string();
}

std::string Product::configurationFromDesktopEntry() const
{
    const std::string entry =
        fileText(root() + "/usr/share/applications/io.quorv.FerrowallConfiguration.desktop");
    const auto words = unitWords(keyValue(entry, "Exec"));
    return words.empty() ? std::string() : words.front();
}

pid_t Product::startProgram(const std::string& executable, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string name = executable.substr(executable.rfind('/') + 1);
    const pid_t pid = launch(argv, m_logs + "/" + name + ".log");
    m_programs.push_back(pid);
    return pid;
}

std::string Product::kernelLog() const { return fileText(root() + "/var/log/kernel.log"); }

std::string Product::daemonLog() const { return fileText(m_logs + "/daemon.log"); }

std::string Product::home() const
{
    const passwd* user = ::getpwuid(::geteuid());
    return root() + "/home/" + (user ? user->pw_name : "root");
}

std::string Product::programLog(const std::string& productName) const
{
    return fileText(home() + "/Library/Logs/" + productName + ".log");
}

std::vector<StoredRule> Product::storedRules() const
{
    std::vector<StoredRule> out;
    QVariantMap information;
    const NS::Ref<FWDConfiguration> stored =
        FWDReadSettingsArchive(FWDConfigurationEnvironment::makeDefault().configurationFilePath, false, &information);
    if (!stored)
        return out;
    std::map<quint64, std::string> profiles;
    for (const auto& object : stored->storedObjects())
        if (const auto profile = std::dynamic_pointer_cast<FWProfile>(object); profile && profile->modelObjectID())
            profiles[profile->modelObjectID()->baseIdentifier()] = profile->name().toStdString();
    for (const FWRuleRef& rule : stored->storedRules()) {
        StoredRule r;
        r.process = rule->processPath().toStdString();
        r.action = actionName(rule->action());
        if (const auto endpoint = rule->remoteEndpoint()) {
            r.destinationType = endpoint->type();
            r.destination = endpoint->description().toStdString();
        }
        r.firstPort = int(rule->portRange().location);
        r.portCount = int(rule->portRange().length);
        r.protocol = int(rule->protocol());
        r.direction = rule->direction();
        r.lifetime = int(rule->lifetime());
        r.disabled = rule->isDisabled();
        r.deleted = rule->isDeleted();
        if (const auto profile = rule->profileModelObjectID()) {
            r.global = false;
            r.profile = profiles.count(profile->baseIdentifier()) ? profiles[profile->baseIdentifier()] : "?";
        }
        out.push_back(r);
    }
    return out;
}

std::vector<std::string> Product::storedProfiles() const
{
    std::vector<std::string> out;
    QVariantMap information;
    const NS::Ref<FWDConfiguration> stored =
        FWDReadSettingsArchive(FWDConfigurationEnvironment::makeDefault().configurationFilePath, false, &information);
    if (!stored)
        return out;
    for (const auto& object : stored->storedObjects())
        if (const auto profile = std::dynamic_pointer_cast<FWProfile>(object))
            out.push_back(profile->name().toStdString());
    return out;
}

std::string Product::activeProfile() const
{
    QVariantMap information;
    const NS::Ref<FWDConfiguration> stored =
        FWDReadSettingsArchive(FWDConfigurationEnvironment::makeDefault().configurationFilePath, false, &information);
    if (!stored || !stored->activeProfileID())
        return {};
    for (const auto& object : stored->storedObjects())
        if (const auto profile = std::dynamic_pointer_cast<FWProfile>(object);
            profile && profile->modelObjectID() &&
            profile->modelObjectID()->baseIdentifier() == stored->activeProfileID()->baseIdentifier())
            return profile->name().toStdString();
    return "?";
}

QVariantMap Product::storedPreferences() const
{
    QVariantMap information;
    const NS::Ref<FWDConfiguration> stored =
        FWDReadSettingsArchive(FWDConfigurationEnvironment::makeDefault().configurationFilePath, false, &information);
    if (!stored)
        return {};
    // The person's own over the machine's.
    QVariantMap merged = stored->globalDefaultsValue();
    merged.insert(stored->multiUserDefaults().value(quint32(::geteuid())));
    return merged;
}

bool Product::eventuallyStored(const std::function<bool(const std::vector<StoredRule>&)>& match, double seconds) const
{
    return pollUntil([&] { return match(storedRules()); }, seconds);
}

std::string Product::probe(const std::string& name) const
{
    const std::string path = root() + "/usr/bin/" + name;
    if (::access(path.c_str(), X_OK) != 0) {
        fwtest::run({"/bin/mkdir", "-p", root() + "/usr/bin"});
        fwtest::run({"/bin/cp", fwtest::kBin + "supervised_probe", path});
    }
    return path;
}

Product::Connection Product::startConnection(int port, const std::string& program)
{
    Connection c;
    static int counter = 0;
    c.outputPath = m_logs + "/connection-" + std::to_string(++counter) + ".out";
    c.pid = launch({fwtest::kBin + "ferrowall-run", "--", probe(program.empty() ? "curl" : program), "connect",
                    m_address, std::to_string(port)},
                   c.outputPath);
    return c;
}

std::string Product::finished(Connection& connection, double seconds)
{
    if (connection.pid <= 0)
        return {};
    if (waitForEnd(connection.pid, seconds) == -1)
        return {};
    connection.pid = -1;
    std::istringstream lines(fileText(connection.outputPath));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("connect ", 0) == 0)
            return line;
    return "(no answer) " + fileText(connection.outputPath);
}

std::string Product::connect(int port, double seconds, const std::string& program)
{
    Connection c = startConnection(port, program);
    const std::string line = finished(c, seconds);
    if (c.pid > 0)
        endProcess(c.pid, 1);
    return line;
}

int Product::listen()
{
    auto listener = std::make_unique<fwtest::Listener>(m_address);
    const int port = std::stoi(listener->port());
    m_listeners->byPort[port] = std::move(listener);
    return port;
}

int Product::serve()
{
    auto server = std::make_unique<KeepingServer>(m_address);
    const int port = server->port();
    m_listeners->servers[port] = std::move(server);
    return port;
}

long long Product::received(int port) const
{
    const auto it = m_listeners->servers.find(port);
    return it == m_listeners->servers.end() ? 0 : it->second->received();
}

int Product::accepted(int port) const
{
    const auto it = m_listeners->byPort.find(port);
    return it == m_listeners->byPort.end() ? 0 : it->second->accepted();
}

} // namespace fwshipped
