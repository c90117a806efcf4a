#pragma once
// The shared preferences as a client program sees them. The daemon keeps one set per user and one global
// set, merged with the factory defaults; this object reads a cached copy of the merged set, writes changes
// back in batches and reloads when the daemon relays FWDaemonUserDefaultsDidChangeNotification. A few keys
// are derived (FWDerivedUserDefault): their value is computed or fetched from the daemon, and writing them
// stores something else or sends a command.
//
// Reading a key: a derived key answers its derived value; with UseNSUserDefaults set (the program's own
// user defaults, read once) the program's own user defaults answer; otherwise a pending change of the key
// (NS::null() meaning removed, read as nil), else the cached daemon value, else nil.
//
// Writing a key: a derived key goes to its setter (which sends its own notifications). Otherwise
// will-change, then the value (NS::null() for nil) joins the pending changes and a save is scheduled for
// the next pass of the run loop (one already scheduled is replaced), so all changes made while one event is
// handled travel in one updateDaemonUserDefaults: message; then did-change. With UseNSUserDefaults the value
// goes to the program's own user defaults instead and nothing is sent to the daemon.
//
// Key-value observing is manual: the object sends will/did-change itself, exactly around each change, and a
// reload sends them only for keys whose value changed or disappeared. Observers of a derived key hear of
// changes of its inputs through keyPathsForValuesAffectingValueForKey.
//
// Without a daemon session the cache stays empty (reads answer nil, false, 0) and saved changes stay in the
// cache. A change the daemon refuses (the user may not make it: a global key, a locked preference) is logged
// and dropped, and observers hear that the key reads the daemon's value again; the program goes on. Other
// remote failures are not caught here: they reach the caller of flush() or the run loop. Main thread only.

#include "FWDerivedUserDefault.h"

#include "QVSingleton.h"

#include <QHash>
#include <QVariantMap>

class FWUserDefaults : public QVSingleton {
    NS_OBJECT(FWUserDefaults, QVSingleton)
public:
    FWUserDefaults() = default;

    // The process has one shared-preferences object: the first one made, by this class or a subclass. A
    // program that needs its own subclass makes it (through the subclass's sharedInstance) before anything
    // asks this class; later callers of either class get that one object.
    static NS::Ref<FWUserDefaults> sharedInstance();
    static NS::Ref<FWUserDefaults> alloc() { return sharedInstance(); }
    // The process's object when one was made, nil otherwise.
    static NS::Ref<FWUserDefaults> existingSharedInstance();

    QVariant valueForKey(const QString& key) const override;
    void setValueForKey(const QVariant& value, const QString& key) override;
    QVariant objectForKey(const QString& key) const { return valueForKey(key); }
    void setObject(const QVariant& value, const QString& key) { setValueForKey(value, key); }

    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    void setBool(bool value, const QString& key) { setValueForKey(QVariant(value), key); }
    void setInteger(qint64 value, const QString& key) { setValueForKey(QVariant(value), key); }
    void setDouble(double value, const QString& key) { setValueForKey(QVariant(value), key); }

    // Cancels the scheduled save and sends the pending changes now.
    void flush();
    bool useNSUserDefaults() const { return m_useStandardDefaults; }

    bool automaticallyNotifiesObserversForKey(const QString& key) const override;
    QStringList keyPathsForValuesAffectingValueForKey(const QString& key) const override;

    // Reloads the preferences from the daemon (the notification is not read).
    void _daemonUserDefaultsDidChange(const NS::Notification* notification);
    void _saveUserDefaultsToDaemon();

    // --- Derived preferences ------------------------------------------------------------------------------
    // A new derived object of `cls` (a FWDerivedUserDefault subclass) for `key`, entered in the table.
    static NS::Ref<FWDerivedUserDefault> _addDerivedDefaultWithClass(const NS::ClassInfo& cls, const QString& key);
    // Builds the table (once per process).
    static void initializeDerivedUserDefaults();
    static bool isDerivedDefaultKey(const QString& key);
    static NS::Ref<FWDerivedUserDefault> derivedDefaultForKey(const QString& key);
    QVariant valueForDerivedKey(const QString& key);
    // Raises NSInvalidArgumentException for a key that is not derived.
    void setValueForDerivedKey(const QVariant& value, const QString& key);
    // For a computed key: its dependent keys and its primitive key; empty for other keys.
    static QStringList keyPathsForValuesAffectingValueForDerivedKey(const QString& key);
    void initDerivedUserDefaults();
    void _derivedDaemonNotificationUserDefaultDidChange(const NS::Notification& notification);

    // Forgets the cache, the pending changes and the derived values, and reads UseNSUserDefaults and the
    // daemon again (tests; the shared object lives for the process).
    void resetForTesting();

protected:
    void initSharedInstance() override;
    // The process's object; when there is none yet, `make` makes it as an instance of `cls`.
    static NS::Ref<FWUserDefaults> sharedInstanceMadeWith(const NS::ClassInfo& cls,
                                                          const std::function<NS::Ref<FWUserDefaults>()>& make);

private:
    void scheduleSave();

    bool m_useStandardDefaults = false;
    QVariantMap m_daemonDefaults;
    QVariantMap m_pendingUpdates;
    bool m_observingDaemon = false;
};
