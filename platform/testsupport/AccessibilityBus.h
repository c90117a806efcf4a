#pragma once
// An accessibility bus of a test's own, as a desktop session has one: a private session bus with
// at-spi2-core's bus launcher on it (the accessibility bus and its registry live in the test's scratch
// folder and end with the object). While it lives, Qt programs started by the test (an X11 part) find it
// and run their AT-SPI bridge (QT_LINUX_ACCESSIBILITY_ALWAYS_ON: without a screen reader's say-so), and
// `AccessibilityBusClient` reaches their elements over the bus as a screen reader does. Test programs that
// use the client link Qt's D-Bus module.

#include "testsupport/ChildProcess.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/SharedScratch.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QString>
#include <QStringList>
#include <csignal>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fwtest {

class AccessibilityBus {
public:
    static constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";
    // Whether at-spi2-core is installed (scripts/setup installs it).
    static bool available() { return access(kLauncher, X_OK) == 0; }

    AccessibilityBus() : m_session(std::make_unique<PrivateBus>("session"))
    {
        const std::string runtime = sharedScratch() + "/runtime";
        mkdir(runtime.c_str(), 0700);
        setenv("DBUS_SESSION_BUS_ADDRESS", m_session->address().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
        m_launcher = fork();
        if (m_launcher == 0) {
            setpgid(0, 0); // its bus and registry go with it
            execProgram({kLauncher, "--launch-immediately"});
        }
    }
    ~AccessibilityBus()
    {
        if (m_launcher > 0) {
            kill(-m_launcher, SIGTERM);
            waitpid(m_launcher, nullptr, 0);
        }
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "GSETTINGS_BACKEND", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"})
            unsetenv(name);
    }
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

private:
    std::unique_ptr<PrivateBus> m_session;
    pid_t m_launcher = -1;
};

// An element as the bus names it: the program's bus name and the object's path.
struct AccessibleReference {
    QString service;
    QDBusObjectPath path;
};

inline QDBusArgument& operator<<(QDBusArgument& out, const AccessibleReference& r)
{
    out.beginStructure();
    out << r.service << r.path;
    out.endStructure();
    return out;
}

inline const QDBusArgument& operator>>(const QDBusArgument& in, AccessibleReference& r)
{
    in.beginStructure();
    in >> r.service >> r.path;
    in.endStructure();
    return in;
}

} // namespace fwtest

Q_DECLARE_METATYPE(fwtest::AccessibleReference)

namespace fwtest {

// A client of the accessibility bus (in a process of its own, under the bus of an AccessibilityBus): asks
// the bus's address on the session bus and reads elements as a screen reader does.
class AccessibilityBusClient {
public:
    explicit AccessibilityBusClient(const QString& connectionName)
    {
        qDBusRegisterMetaType<AccessibleReference>();
        qDBusRegisterMetaType<QList<AccessibleReference>>();
        QDBusMessage where = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusMessage address = QDBusConnection::sessionBus().call(where, QDBus::Block, 10000);
        m_bus = QDBusConnection::connectToBus(address.arguments().value(0).toString(), connectionName);
    }
    QDBusConnection& bus() { return m_bus; }
    bool isConnected() const { return m_bus.isConnected(); }

    // Registers for an event as a screen reader does at its start (Qt's bridge then watches its keys).
    bool registerForEvent(const QString& event)
    {
        QDBusMessage registration = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
        registration << event;
        return m_bus.call(registration, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
    }

    // The programs on the bus (the desktop's children).
    QList<AccessibleReference> applications()
    {
        return children({QStringLiteral("org.a11y.atspi.Registry"), QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))});
    }
    QList<AccessibleReference> children(const AccessibleReference& of)
    {
        const QDBusMessage reply = call(of, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
        QList<AccessibleReference> out;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            reply.arguments().first().value<QDBusArgument>() >> out;
        return out;
    }
    // "menu bar", "menu item", "popup menu", "push button", ... (empty when the call failed).
    QString roleName(const AccessibleReference& of)
    {
        const QDBusMessage reply = call(of, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName"));
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString() : QString();
    }
    QString name(const AccessibleReference& of)
    {
        const QDBusMessage reply = call(of, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).value<QDBusVariant>().variant().toString()
                                                          : QString();
    }
    // The names of the element's children.
    QStringList childNames(const AccessibleReference& of)
    {
        QStringList out;
        for (const auto& child : children(of))
            out << name(child);
        return out;
    }

private:
    QDBusMessage call(const AccessibleReference& of, const QString& interface, const QString& method, const QVariantList& arguments = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(of.service, of.path.path(), interface, method);
        m.setArguments(arguments);
        return m_bus.call(m, QDBus::Block, 10000);
    }
    QDBusConnection m_bus{QString()};
};

} // namespace fwtest
