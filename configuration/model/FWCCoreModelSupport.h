#pragma once
// The configuration app's one link to its daemon session (client type 37003). It opens the session when it
// is made and refuses to let the app run without one (an alert that explains why, then the app quits),
// quits the app when the daemon goes away, carries out every store operation against the daemon, mirrors
// the daemon's active profile and current network signature as observable properties ("activeProfile",
// "currentNetworkSignature", notified by hand), and relays the daemon's model changes as
// FWCCoreModelObjectsDidChangeNotification (object: the bridge, the daemon's userInfo unchanged).
//
// App fetch options: 1 own objects (always; not sent), 2 other users' too, 4 hidden ones too, 8 deleted ones
// too. The daemon numbers them 4 (all users), 2 (hidden) and 1 (deleted).
//
// A fetch that holds two objects of one base identifier keeps the higher version (logged). Inserts and
// updates that come back with another count are logged and passed on. A call the daemon does not answer
// within the link's time limit (the app limits its calls, FWDaemonProxy.h) is logged and told to the user in
// an alert, and the operation answers nothing (no objects, an import NO); the app goes on. Other exceptions
// of the session (the daemon gone during a call) reach the caller.
//
// Everything runs on the main thread; each operation is one synchronous message to the session.

#include "FWError.h"
#include "FWModelObject.h"
#include "FWNetworkSignature.h"
#include "FWProfile.h"

#include "foundation/Object.h"

#include <QList>
#include <functional>

inline const QString FWCCoreModelObjectsDidChangeNotification = QStringLiteral("FWCCoreModelObjectsDidChangeNotification");

class FWDaemonProtocol;

class FWCCoreModelSupport : public NS::Object {
    NS_OBJECT(FWCCoreModelSupport, NS::Object)
public:
    using Objects = QList<NS::Ref<FWModelObject>>;

    enum FetchOption : unsigned {
        FetchOwnObjects = 1,
        FetchObjectsOfOtherUsers = 2,
        FetchHiddenObjects = 4,
        FetchDeletedObjects = 8,
    };

    // What the bridge needs of the process; the defaults are the real ones.
    struct Environment {
        std::function<NS::Ref<FWDaemonProtocol>()> session;  // FWDaemonProxy
        std::function<NS::Ref<FWError>()> connectionError;  // FWDaemonConnectionError (opens the session)
        std::function<bool()> installedSinceBoot;            // FWInstalledSinceBoot
        std::function<void()> terminate;                     // the application's terminate
        std::function<void()> restartComputer;               // the restart-pending alert's first button
        std::function<void()> openDownloadPage;              // the failure alerts' second button
        std::function<void()> createDiagnosticsReport;       // their third button; runs to its end
    };
    static Environment defaultEnvironment();

    FWCCoreModelSupport() = default;
    ~FWCCoreModelSupport() override;

    // The process's bridge, made (and the session opened) on the first call; nil when the app's
    // UseFlatFileAdapter default is YES.
    static NS::Ref<FWCCoreModelSupport> sharedInstance();
    // Makes the process's bridge with this environment (tests, and a shell that fills the alert buttons).
    static NS::Ref<FWCCoreModelSupport> makeSharedInstance(Environment environment);
    static void resetSharedInstanceForTesting();

    // Opens the session. Answers false when it could not (the alert ran and the app was told to terminate).
    bool initWithEnvironment(Environment environment);
    bool isRunning() const { return m_running; }

    // --- store operations ----------------------------------------------------------------------------------
    Objects insertObjects(const Objects& objects);
    Objects updateObjects(const Objects& objects);
    void deleteObjects(const Objects& objects);
    Objects fetchObjects(unsigned appOptions);
    Objects fetchObjectsWithCoreIdentifiers(const QList<FWModelObjectIdentifierRef>& identifiers);
    void restoreFactoryDefaultsWithOptions(unsigned options); // 1 own rules, 2 others', 4 profiles, 8 triggers
    // The daemon writes the backup; false with its reason (or the link's) when it could not.
    bool exportRulesToFile(const QString& path, QString* error);
    bool importRulesFromBackup(const QString& path, QString* error);

    NS::Ref<FWProfile> activeProfile() const { return m_activeProfile; }
    // Makes it the daemon's active profile, unless it has the identifier of the current one.
    void setActiveProfile(const NS::Ref<FWProfile>& profile);
    NS::Ref<FWNetworkSignature> currentNetworkSignature() const { return m_currentNetworkSignature; }

    bool automaticallyNotifiesObserversForKey(const QString& key) const override;

    // --- the option map and the fetch's duplicate filter ------------------------------------------------------
    static quint32 daemonFetchOptionsForAppOptions(unsigned appOptions);
    // One object per base identifier, the highest version winning (the first on equal versions); the input
    // as it came when there was no duplicate. Each duplicate is logged.
    static Objects objectsWithoutDuplicateBaseIdentifiers(const Objects& objects);

    // --- what the daemon's notifications do (public for the relay) ------------------------------------------
    void _coreModelObjectsDidChange(const QVariantMap& userInfo);
    void _activeProfileDidChange(const QVariantMap& userInfo);
    void _networkSignatureDidChange(const QVariantMap& userInfo);
    void daemonConnectionDidDie();

private:
    NS::Ref<FWDaemonProtocol> session() const;
    void runConnectionFailureAlert(const NS::Ref<FWError>& error);
    void _setActiveProfile(const NS::Ref<FWProfile>& profile, bool propagateToDaemon);
    void stopObserving();

    Environment m_environment;
    NS::Ref<FWProfile> m_activeProfile;
    NS::Ref<FWNetworkSignature> m_currentNetworkSignature;
    bool m_running = false;
    bool m_observing = false;
};
