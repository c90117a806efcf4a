#pragma once
// User defaults: values looked up by key through a search list of domains, first hit wins:
//   1. the argument domain ("-Key value" pairs of the command line; values that parse as a property list
//      are taken as such, the others as strings; none once lockArgumentDomain was called),
//   2. the application domain (persistent; the defaults' own domain name),
//   3. the persistent domains of added suites, in the order they were added,
//   4. the global domain NSGlobalDomain (persistent, shared by the user's programs),
//   5. the registration domain (registerDefaults; not stored).
// A persistent domain is a binary property-list file <home>/Library/Preferences/<domain>.plist (the global
// domain: .GlobalPreferences.plist), the home folder resolved under the root prefix. Changes are written at
// once and atomically; a write that fails is logged and answered false, and the change is kept in memory for
// the next synchronize(). A file that does not hold a property-list dictionary is logged and replaced.
//
// Every key is observable by key-value observing (valueForKey answers objectForKey); changes made through
// this object also post UserDefaultsDidChangeNotification with the defaults as object.

#include "foundation/Object.h"

#include <QByteArray>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <mutex>

namespace NS {

inline const QString GlobalDomain = QStringLiteral("NSGlobalDomain");
inline const QString ArgumentDomain = QStringLiteral("NSArgumentDomain");
inline const QString RegistrationDomain = QStringLiteral("NSRegistrationDomain");
inline const QString UserDefaultsDidChangeNotification = QStringLiteral("NSUserDefaultsDidChangeNotification");

class UserDefaults : public Object {
    NS_OBJECT(UserDefaults, Object)
public:
    // The shared defaults of the program's domain (made on first use), and dropping it (the next call makes
    // a new one that reads the files again).
    static Ref<UserDefaults> standardUserDefaults();
    static void resetStandardUserDefaults();
    // The program's domain: what setDefaultDomainName set, else the main bundle's identifier, else the
    // program's name.
    static QString defaultDomainName();
    static void setDefaultDomainName(const QString& name);

    UserDefaults(); // the program's domain, with the command line's argument domain
    // Defaults with another application domain (a suite name). A refused name (see persistentDomainForName)
    // leaves them without a persistent application domain. The argument domain comes from the command line
    // unless `withArguments` is false.
    explicit UserDefaults(const QString& suiteName, bool withArguments = true);
    ~UserDefaults() override;

    QString domainName() const { return m_domain; }

    // --- reading ---
    QVariant objectForKey(const QString& key) const; // nil when no domain has the key
    // Typed reads: a value of another type reads as nil / 0 / false / empty; the null marker too. Numbers
    // read as strings, and strings as numbers and booleans ("YES", "1", "true"), as the platform converts.
    QString stringForKey(const QString& key) const;
    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    float floatForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    QVariantList arrayForKey(const QString& key) const;
    QVariantMap dictionaryForKey(const QString& key) const;
    QByteArray dataForKey(const QString& key) const;
    QStringList stringArrayForKey(const QString& key) const; // empty unless every element is a string
    QVariantMap dictionaryRepresentation() const;            // the merged search list

    // --- writing the application domain ---
    // Values must be property lists (NSInvalidArgumentException otherwise); nil removes the key. Answers
    // false when the change could not be written to disk.
    bool setObject(const QVariant& value, const QString& key);
    bool removeObject(const QString& key);
    bool setBool(bool value, const QString& key) { return setObject(value, key); }
    bool setInteger(qint64 value, const QString& key) { return setObject(value, key); }
    bool setFloat(float value, const QString& key) { return setObject(double(value), key); }
    bool setDouble(double value, const QString& key) { return setObject(value, key); }

    void registerDefaults(const QVariantMap& registrationDictionary); // merged into the registration domain
    // Writes what is not written yet and reads the persistent domains again (changes by other processes).
    bool synchronize();

    // --- domains ---
    void addSuiteNamed(const QString& suiteName);
    void removeSuiteNamed(const QString& suiteName);
    // Another program's (or this one's) persistent domain as a whole, read from and written to its file.
    // Domain names are file names: one with "/" or "\0", ".", ".." or an empty one is refused (logged,
    // empty map / false).
    QVariantMap persistentDomainForName(const QString& domainName) const;
    bool setPersistentDomain(const QVariantMap& domain, const QString& domainName);
    bool removePersistentDomainForName(const QString& domainName);
    QStringList persistentDomainNames() const;
    // Volatile domains (the argument and registration domains among them).
    QVariantMap volatileDomainForName(const QString& domainName) const;
    void setVolatileDomain(const QVariantMap& domain, const QString& domainName);
    void removeVolatileDomainForName(const QString& domainName);

    // The argument domain for a command line (argv[0] first).
    static QVariantMap argumentDomainFromArguments(const QStringList& arguments);
    // For good, in every defaults object of the process (made before or after): the argument domain reads
    // empty, the command line is no longer read, and setVolatileDomain does not fill it again (logged). For
    // programs whose preferences guard something (the verified programs, right after they protect
    // themselves): whoever starts a program chooses its command line. No defaults come from the environment.
    static void lockArgumentDomain();
    static bool argumentDomainIsLocked();
    // The file of a persistent domain; empty for a refused name.
    static QString pathForPersistentDomain(const QString& domainName);

    // --- key-value coding and observing: keys are the defaults' keys ---
    QVariant valueForKey(const QString& key) const override;
    void setValueForKey(const QVariant& value, const QString& key) override;

private:
    struct Domain {
        QVariantMap values;
        bool loaded = false;
        bool dirty = false; // holds changes not yet on disk
        bool damaged = false; // its file is damaged and could not be kept aside: never written over
    };
    Domain& persistent(const QString& name) const; // loads on first use; caller holds m_mutex
    QStringList searchList() const;                 // caller holds m_mutex
    bool writeDomain(const QString& name, Domain& domain) const;
    bool changed(const QStringList& keys, const std::function<bool()>& change);

    mutable std::recursive_mutex m_mutex;
    QString m_domain;
    QStringList m_suites;
    mutable QMap<QString, Domain> m_persistent;
    QMap<QString, QVariantMap> m_volatile;
};

} // namespace NS
