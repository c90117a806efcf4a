#pragma once
// The three protocols through which the programs talk to the daemon, declared once for both sides: the
// clients send through the generated proxies, the daemon's objects implement the interfaces, and each
// message is encoded from its declaration (selector, argument and result types, by-copy or by-reference
// passing, one-way or not) without asking the other side.
//
//   FWDaemonConnectionProtocol   the root object of the daemon's service: hands out sessions.
//   FWDaemonProtocol             one session: the object that serves one connected client.
//   FWDaemonNotificationClient   implemented by each client's QVNotificationCenter; the daemon delivers
//                                relayed notifications to it.
//
// Model objects travel by copy (FWDistributedObject registers itself for copying); the session and the
// notification client travel by reference, so the receiver holds a proxy. Strings and collections are
// property-list values and always arrive as independent copies. A nil string arrives as a null QString, a
// nil dictionary as an empty one. The connection attempts and alert parameters are the agent's classes;
// this link only passes them on, as FWDistributedObject values.
//
// Selectors that begin with "__" keep them on the wire; their C++ names drop the underscores.

#include "FWDistributedObject.h"
#include "FWIPAddress.h"
#include "FWModelObject.h"
#include "FWNetworkSignature.h"
#include "FWNetworkTrigger.h"
#include "FWProfile.h"
#include "FWRule.h"

#include "distributedobjects/Protocol.h"
#include "foundation/Set.h"

#define FW_DAEMON_NOTIFICATION_CLIENT_METHODS(TWOWAY, ONEWAY)                                                    \
    ONEWAY(daemonDidPostNotificationName, "daemonDidPostNotificationName:userInfo:", NS::Bycopy<QString>,         \
           NS::Bycopy<QVariantMap>)
NS_PROTOCOL(FWDaemonNotificationClient, FW_DAEMON_NOTIFICATION_CLIENT_METHODS)

#define FW_DAEMON_METHODS(TWOWAY, ONEWAY)                                                                        \
    TWOWAY(bool, daemonIsAlive, "daemonIsAlive")                                                                 \
    TWOWAY(bool, isFilterActive, "isFilterActive")                                                               \
    TWOWAY(void, setFilterEnabled, "setFilterEnabled:", bool)                                                    \
    TWOWAY(void, activateProfile, "activateProfile:", NS::Bycopy<NS::Ref<FWProfile>>)                            \
    TWOWAY(NS::Bycopy<NS::Ref<FWProfile>>, activeProfile, "activeProfile")                                       \
    TWOWAY(NS::Bycopy<NS::Ref<FWNetworkSignature>>, currentNetworkAlertSignature, "currentNetworkAlertSignature") \
    TWOWAY(NS::Bycopy<NS::Ref<FWProfile>>, currentNetworkAlertProposedProfile,                                   \
           "__currentNetworkAlertProposedProfile")                                                               \
    TWOWAY(void, dismissNetworkAlert, "dismissNetworkAlert")                                                     \
    TWOWAY(NS::Bycopy<NS::Ref<FWNetworkSignature>>, currentNetworkSignature, "currentNetworkSignature")          \
    TWOWAY(NS::Bycopy<NS::Ref<FWNetworkTrigger>>, currentNetworkTrigger, "currentNetworkTrigger")                \
    TWOWAY(NS::Bycopy<NS::Ref<FWModelObject>>, modelObjectMatching, "modelObjectMatching:options:flag:",          \
           NS::Bycopy<NS::Ref<FWRule>>, qint32, bool)                                                            \
    TWOWAY(NS::Bycopy<QVariantList>, modelObjectsOfClassNamed, "modelObjectsOfClassNamed:options:",              \
           NS::Bycopy<QString>, quint32)                                                                         \
    TWOWAY(NS::Bycopy<QVariantList>, modelObjectsForIdentifiers, "modelObjectsForIdentifiers:",                  \
           NS::Bycopy<NS::Ref<NS::Set>>)                                                                         \
    TWOWAY(NS::Bycopy<QVariantList>, insertModelObjects, "insertModelObjects:", NS::Bycopy<QVariantList>)         \
    TWOWAY(NS::Bycopy<QVariantList>, updateModelObjects, "updateModelObjects:", NS::Bycopy<QVariantList>)         \
    TWOWAY(void, deleteModelObjects, "deleteModelObjects:", NS::Bycopy<NS::Ref<NS::Set>>)                         \
    TWOWAY(void, resetWithOptions, "resetWithOptions:", quint32)                                                 \
    TWOWAY(bool, restoreFromFile, "restoreFromFile:", NS::Bycopy<QString>)                                       \
    TWOWAY(void, writeConfigurationTo, "writeConfigurationTo:", NS::Bycopy<QString>)                             \
    TWOWAY(NS::Bycopy<QVariantList>, pendingConnectionAttempts, "pendingConnectionAttempts")                     \
    TWOWAY(NS::Bycopy<NS::Ref<NS::Set>>, currentAquaSessionUIDSet, "__currentAquaSessionUIDSet")                 \
    TWOWAY(void, replyToConnectionAttemptWithIdentifier,                                                         \
           "replyToConnectionAttemptWithIdentifier:verdict:rule:processID:viaProcessID:", quint64, quint32,       \
           NS::Bycopy<NS::Ref<FWRule>>, qint32, qint32)                                                          \
    TWOWAY(NS::Bycopy<NS::Ref<FWDistributedObject>>, pendingAlertParameters, "pendingAlertParameters")           \
    TWOWAY(void, replyToAlertWithIdentifier, "replyToAlertWithIdentifier:result:", qint32, qint32)               \
    TWOWAY(void, userSessionDidBecomeActive, "userSessionDidBecomeActive")                                       \
    TWOWAY(void, userSessionDidResignActive, "userSessionDidResignActive")                                       \
    TWOWAY(quint32, configurationVersion, "configurationVersion")                                                \
    TWOWAY(NS::Bycopy<QVariantList>, DNSNamesForAddress, "DNSNamesForAddress:", NS::Bycopy<NS::Ref<FWIPAddress>>) \
    TWOWAY(NS::Bycopy<QVariantMap>, daemonUserDefaults, "daemonUserDefaults")                                    \
    TWOWAY(void, updateDaemonUserDefaults, "updateDaemonUserDefaults:", NS::Bycopy<QVariantMap>)                 \
    TWOWAY(void, registerNotificationClient, "registerNotificationClient:",                                      \
           NS::Byref<NS::Ref<FWDaemonNotificationClient>>)                                                       \
    TWOWAY(void, addObserverForNotificationName, "__addObserverForNotificationName:", NS::Bycopy<QString>)       \
    TWOWAY(void, removeObserverForNotificationName, "__removeObserverForNotificationName:", NS::Bycopy<QString>) \
    TWOWAY(void, relayNotificationName, "relayNotificationName:userInfo:toAllUsers:", NS::Bycopy<QString>,       \
           NS::Bycopy<QVariantMap>, bool)                                                                        \
    ONEWAY(clientIsAlive, "clientIsAlive")
NS_PROTOCOL(FWDaemonProtocol, FW_DAEMON_METHODS)

#define FW_DAEMON_CONNECTION_METHODS(TWOWAY, ONEWAY)                                                             \
    TWOWAY(NS::Byref<NS::Ref<FWDaemonProtocol>>, sessionForUserID, "sessionForUserID:clientType:processID:",     \
           quint32, qint32, qint32)
NS_PROTOCOL(FWDaemonConnectionProtocol, FW_DAEMON_CONNECTION_METHODS)
