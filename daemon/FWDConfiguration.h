#pragma once
// The content of a configuration file, and the plain store the file code works on before the content
// becomes (or after it was copied from) the daemon's live rule store.
//
// FWDConfiguration is archived under the class name "FWDSettings" (main and exported files, format version
// 301): the configuration version, every user's preference dictionary (keyed by the user id as decimal
// text), the global preferences, the active profile and every model object (keyed by its base identifier as
// decimal text). FWDUserConfiguration, archived as "FWDUserSettings" (format 300), is one user's part: that
// user's objects (rules only when they belong to no profile) and preferences. Both code only with keyed
// coders; any other coder raises NSInvalidArchiveOperationException "Only supports NSKeyedArchiver coders".
//
// Decoding is defensive: every value is type-checked, entries that are not model objects, placeholders of
// unknown classes and rules with fields out of range are skipped with a log line, so one bad object never
// costs the others (the daemon's own files at start). Under FWDConfiguration::StrictDecoding (a restore, the
// person's own action) the first such entry refuses the whole archive instead, and so do an object stored
// under another key than its identifier (two keys that became one) and unreadable preferences: a backup
// that lost anything on the way is not taken as whole. Files of format 299 and lower carry older rules
// under "ruleSet"; they are converted while decoding and the imported configuration is tidied up.

#include "FWDConfigurationStore.h"
#include "FWDistributedObject.h"
#include "FWModelObjectIdentifier.h"

#include <QMap>
#include <QVariantMap>
#include <optional>

class FWDConfiguration : public FWDistributedObject, public FWDConfigurationStore {
    NS_OBJECT(FWDConfiguration, FWDistributedObject)
public:
    static constexpr qint32 FormatVersion = 301;

    // A store with the global factory defaults in its global dictionary and configVersion 0.
    FWDConfiguration();

    qint32 version() const { return m_version; } // as decoded (FormatVersion for a new one)
    QMap<quint32, QVariantMap>& multiUserDefaults() { return m_multiUserDefaults; }
    const QMap<quint32, QVariantMap>& multiUserDefaults() const { return m_multiUserDefaults; }
    const QVariantMap& globalDefaultsValue() const { return m_globalDefaults; }
    FWModelObjectIdentifierRef activeProfileID() const { return m_activeProfileID; }
    void setActiveProfileID(const FWModelObjectIdentifierRef& identifier) { m_activeProfileID = identifier; }
    const QMap<quint64, NS::Ref<FWModelObject>>& modelObjects() const { return m_modelObjects; }
    // Stores the object under its base identifier (replacing what was there); an object without identifier
    // is refused (false).
    bool addModelObject(const NS::Ref<FWModelObject>& object);

    // A snapshot to write: same configVersion, copies of the preference dictionaries, the active profile only
    // when it is stored and not hidden, copies of every object that is not transient.
    NS::Ref<FWDConfiguration> copyForArchiving() const;
    // The same snapshot taken from any store (the live store hands its content over this way).
    static NS::Ref<FWDConfiguration> snapshotOfStore(const FWDConfigurationStore& store,
                                                     const FWModelObjectIdentifierRef& activeProfileID,
                                                     const QMap<quint32, QVariantMap>& multiUserDefaults);

    // Tidies a configuration of format 299 or lower: objects of owner 4294967295 go, then the rules cleanup.
    void cleanUpImportedSettings();
    // Removes protected, hidden and non-permanent rules; rules of the listed system programs become system
    // rules, once, in the target store (the live store while a user's file is imported, else this one).
    void cleanUpImportedRules(FWDConfigurationStore* target);

    // --- FWDConfigurationStore -------------------------------------------------------------------------
    QList<NS::Ref<FWModelObject>> storedObjects() const override;
    NS::Ref<FWModelObject> objectForBaseIdentifier(quint64 baseIdentifier) const override;
    void addObjectWithNewIdentifier(const NS::Ref<FWModelObject>& object) override;
    void insertNewObject(const NS::Ref<FWModelObject>& object) override { addObjectWithNewIdentifier(object); }
    void removeStoredObject(const NS::Ref<FWModelObject>& object) override;
    qint32 configVersion() const override { return m_configVersion; }
    void setConfigVersion(qint32 configVersion) override { m_configVersion = configVersion; }
    QVariantMap& userDefaultsForUserID(quint32 userID) override;
    QVariantMap& globalDefaults() override { return m_globalDefaults; }
    void replaceUserDefaults(quint32 userID, const QVariantMap& defaults) override;

    // --- Coding ------------------------------------------------------------------------------------------
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

    // Why a stored rule cannot be used (a field out of its range), or an empty text.
    static QString problemWithStoredRule(const FWRule* rule);

    // While one lives, configurations decoded on this thread are refused whole at the first entry that
    // would be skipped (see above); decoding raises NSInvalidUnarchiveOperationException saying which.
    class StrictDecoding {
    public:
        StrictDecoding();
        ~StrictDecoding();
        StrictDecoding(const StrictDecoding&) = delete;
        StrictDecoding& operator=(const StrictDecoding&) = delete;
        static bool isActive();

    private:
        bool m_previous;
    };

protected:
    void requireKeyedCoder(const NS::Coder& coder) const;
    // Reads "modelObjects" (format above 299) or the converted "ruleSet" into the objects.
    void decodeObjects(NS::Coder& coder);
    void encodeObjects(NS::Coder& coder) const;

    qint32 m_version = FormatVersion;
    qint32 m_configVersion = 0;
    QMap<quint32, QVariantMap> m_multiUserDefaults;
    QVariantMap m_globalDefaults;
    FWModelObjectIdentifierRef m_activeProfileID;
    QMap<quint64, NS::Ref<FWModelObject>> m_modelObjects;
};

class FWDUserConfiguration : public FWDConfiguration {
    NS_OBJECT(FWDUserConfiguration, FWDConfiguration)
public:
    static constexpr qint32 UserFormatVersion = 300;

    FWDUserConfiguration();
    // The user's part of a store snapshot: its configVersion, the user's objects that are not transient
    // (rules only without profile) as copies, and the user's preferences (factory defaults when missing).
    // nil for a nil user id (logged).
    static NS::Ref<FWDUserConfiguration> initWithSettings(const FWDConfiguration& settings,
                                                          std::optional<quint32> userID);

    std::optional<quint32> userID() const { return m_userID; }
    void setUserID(std::optional<quint32> userID) { m_userID = userID; }
    const QVariantMap& userDefaults() const { return m_userDefaults; }
    // Keeps the dictionary (nil: empty) and enters the user's missing factory defaults when the user is known.
    void _setUserDefaults(const QVariantMap& defaults);

    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    std::optional<quint32> m_userID;
    QVariantMap m_userDefaults;
};
