#pragma once
// Host and user value objects whose display names are looked up lazily on threads of their own and then
// announced by key-value observing, so that an interface can show a placeholder ("Searching…") meanwhile.
// All methods are called on the main thread; each look-up thread hands its result to the main thread and
// waits until it has been applied, so observers are always told there. Each object looks up at most once;
// a failed look-up is final. Key-value observing is manual: every change notifies exactly once.
//
// QVHost: name, address, reverse name. Observable: "reverseName", "reverseDisplayName".
// QVUser: one shared object per user id for the life of the process; short and full name from the user
// database. Observable: "shortName", "shortDisplayName", "fullName", "fullDisplayName".
//
// Look-ups go through replaceable resolvers (tests install fakes).

#include "foundation/Object.h"

#include <QString>
#include <functional>
#include <optional>

class QVHost : public NS::Object {
    NS_OBJECT(QVHost, NS::Object)
public:
    QVHost() = default;
    QVHost(const QString& name, const QString& address);

    // Without an address, the name is resolved at once, on the calling thread.
    static NS::Ref<QVHost> hostWithNameAndAddress(const QString& name, const QString& address);
    static NS::Ref<QVHost> hostWithName(const QString& name);
    static NS::Ref<QVHost> hostWithAddress(const QString& address);

    QString name() const { return m_name; }
    QString address() const { return m_address; }
    // Starts the reverse look-up the first time; nil until it has found a name.
    QString reverseName() const;
    // The reverse name, else "No Reverse Name" once the look-up has finished, else "Searching…" (localized).
    QString reverseDisplayName() const;
    int reverseNameFetchProgress() const { return m_progress; } // 0 not started, 1 running, 2 finished

    NS::ObjectRef copy() const override; // the same object
    bool automaticallyNotifiesObserversForKey(const QString& key) const override;

    struct Resolver {
        std::function<QString(const QString& name)> addressForName;               // null when unknown
        std::function<std::optional<QString>(const QString& address)> nameForAddress; // nullopt: no name
    };
    // Replaces the resolver; an empty function restores the system's (getaddrinfo / getnameinfo).
    static void setResolver(Resolver resolver);

private:
    void startLookup() const;
    void setReverseName(const QString& name);

    QString m_name;
    QString m_address;
    QString m_reverseName;
    mutable int m_progress = 0;
};

class QVUser : public NS::Object {
    NS_OBJECT(QVUser, NS::Object)
public:
    QVUser() = default;
    explicit QVUser(quint32 identifier) : m_identifier(identifier) {}

    static NS::Ref<QVUser> userWithIdentifier(quint32 identifier); // the shared object for the id

    quint32 userIdentifier() const { return m_identifier; }
    QString shortName() const; // start the look-up the first time
    QString fullName() const;
    QString shortDisplayName() const; // the short name, else "unknown" when finished, else "Searching…"
    QString fullDisplayName() const;  // the full name, else "Unknown User" when finished, else "Searching…"
    int nameFetchProgress() const { return m_progress; }

    size_t hash() const override { return m_identifier; }
    bool isEqual(const NS::Object* other) const override;
    NS::ObjectRef copy() const override; // the same object
    bool automaticallyNotifiesObserversForKey(const QString& key) const override;

    struct Names {
        std::optional<QString> shortName;
        std::optional<QString> fullName;
    };
    // Replaces the user-database look-up (nullopt: no entry); an empty function restores getpwuid.
    static void setUserLookup(std::function<std::optional<Names>(quint32 uid)> lookup);

private:
    void startLookup() const;
    void setNames(const Names& names);

    quint32 m_identifier = 0;
    QString m_shortName;
    QString m_fullName;
    mutable int m_progress = 0;
};
