#pragma once
// The place where raw connection reports become changes of the live data model: it finds or creates the
// physical connection a report is about, attaches it to its process group and passes on connected state,
// direction, rule, traffic and blocks. It resolves peer addresses to host names once through the daemon and,
// on request, by a reverse look-up on its worker thread (one request at a time, results applied on the main
// thread). Concrete sources answer the two primitives: process facts and daemon-learned names.

#include "FWMDataSourceRecords.h"

#include "foundation/Date.h"
#include "foundation/Object.h"

#include <QStringList>
#include <functional>

class FWIPAddress;
class FWMDNSAddress;
class FWMPhysicalConnection;
class FWMProcessGroup;

class FWMDataSource : public NS::Object {
    NS_OBJECT(FWMDataSource, NS::Object)
public:
    FWMDataSource() = default;

    // The one data source of the process (never freed once set).
    static FWMDataSource* sharedInstanceIfAny();
    static void setSharedInstance(const NS::Ref<FWMDataSource>& source);

    bool isEnabled() const { return m_isEnabled; }
    virtual void setIsEnabled(bool enabled) { m_isEnabled = enabled; }

    void getProcessInfo(int32_t pid, FWMProcessInfo* info) { _getProcessInfo(pid, info); }
    QStringList dnsReverseLookup(const NS::Ref<FWIPAddress>& address) { return _dnsReverseLookup(address); }
    virtual void _getProcessInfo(int32_t pid, FWMProcessInfo* info);
    virtual QStringList _dnsReverseLookup(const NS::Ref<FWIPAddress>& address);

    void processDidExec(int32_t pid, const NS::Date& date);
    void processDidTerminate(int32_t pid, const NS::Date& date);

    NS::Ref<FWMPhysicalConnection> newPhysicalConnectionWithID(const FWMConnectionID& id,
                                                               const NS::Ref<FWMProcessGroup>& group);
    // Applies one report on the main thread.
    void connection(const FWMConnectionID& id, const FWMConnectionUpdate& update, const NS::Date& date);

    // A fixed name, or a reverse look-up queued to the worker thread.
    void performReverseDNSLookupInBackground(const NS::Ref<FWMDNSAddress>& address);
    static QString fixedNameForAddress(const FWIPAddress& address); // empty when none

    // The resolver of the worker thread (the system's by default): host names of an address's display
    // string. Tests install a scripted one.
    using Resolver = std::function<QStringList(const QString& address)>;
    static void setResolver(Resolver resolver);
    static QStringList systemResolver(const QString& address);

private:
    bool m_isEnabled = false;
};
