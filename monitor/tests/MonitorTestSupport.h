#pragma once
// What the monitor's model tests share: a virtual clock and a clean model state per test, a data source
// whose process facts come from a table, a way to run one pass of the main run loop, and reports built by
// hand, and a daemon link that answers nothing.

#include "FWMConnectionSet.h"
#include "FWMDataModel.h"
#include "FWMLiveDataSource.h"
#include "FWMPhysicalConnection.h"
#include "FWMRunLoopPerformer.h"
#include "FWMTrafficHistory.h"

#include "FWIPAddress.h"
#include "ModelTestSupport.h"
#include "NullDaemonSession.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <QMap>
#include <map>

namespace montest {

// Runs what is due in the main loop now (timers of interval 0, the end-of-pass queue), without waiting.
inline void runPass()
{
    NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::now());
}

// Moves the virtual clock forward, running every timer at its own time.
inline void advance(double seconds)
{
    NS::Clock::advance(seconds);
    runPass();
}

using ::raisedReason;

// The model's process-wide state for one test, with a data source fed by hand.
class MonitorEnvironment {
public:
    void setUpModel()
    {
        NS::Clock::useVirtualTime(800000000.0);
        FWMRunLoopPerformer::reset();
        FWMTrafficHistory::resetClassState();
        FWMDataModel::setMonitorUserID(1001);
        FWMDataModel::setSharedPreferenceSource([this](const QString& key) { return preferences.value(key); });
        source = NS::make<FWMLiveDataSource>();
        source->setSocketListCopier(nullptr);
        source->setProcessInfoProvider([this](int32_t pid, FWMProcessInfo* info) {
            auto it = processes.find(pid);
            if (it == processes.end())
                return false;
            *info = it->second;
            return true;
        });
        source->setDaemonNames([this](const NS::Ref<FWIPAddress>& address) {
            return daemonNames.value(address->displayString());
        });
        source->setIsEnabled(true);
        FWMDataSource::setSharedInstance(source);
    }
    void tearDownModel()
    {
        FWMDataModel::flushLiveDataModel();
        FWMDataSource::setSharedInstance(nullptr);
        FWMDataModel::setSharedPreferenceSource(nullptr);
        FWMDataModel::setMonitorUserID(std::nullopt);
        FWMRunLoopPerformer::reset();
        FWMTrafficHistory::resetClassState();
        NS::Clock::useRealTime();
    }

    void addProcess(int32_t pid, const QString& path, uint32_t uid = 1001, int32_t parentApp = 0)
    {
        FWMProcessInfo info;
        info.uid = uid;
        info.path = path;
        info.parentPID = 1;
        info.parentApplicationPID = parentApp;
        info.executableType = 1;
        processes[pid] = info;
    }

    std::map<int32_t, FWMProcessInfo> processes;
    QMap<QString, QStringList> daemonNames;
    QVariantMap preferences;
    NS::Ref<FWMLiveDataSource> source;
};

class MonitorFixture : public ::testing::Test, public MonitorEnvironment {
protected:
    void SetUp() override { setUpModel(); }
    void TearDown() override { tearDownModel(); }
};

// A report of one kernel entry, built by hand.
struct Report {
    int32_t socketID = 1;
    int32_t protocol = 6;
    uint8_t address[16] = {17, 1, 2, 3};
    int32_t family = 2;
    int32_t port = 443;
    FWMConnectionUpdate update;

    static Report tcp(int32_t socket, int32_t pid, const char* ipv4 = "17.1.2.3", int32_t port = 443)
    {
        Report r;
        r.socketID = socket;
        r.port = port;
        unsigned a, b, c, d;
        std::sscanf(ipv4, "%u.%u.%u.%u", &a, &b, &c, &d);
        r.address[0] = uint8_t(a);
        r.address[1] = uint8_t(b);
        r.address[2] = uint8_t(c);
        r.address[3] = uint8_t(d);
        r.update.hasPID = true;
        r.update.pid = pid;
        r.update.hasDirection = true;
        r.update.hasRuleID = true;
        return r;
    }
    Report& connected(bool yes)
    {
        update.hasConnectedState = true;
        update.connected = yes;
        return *this;
    }
    Report& traffic(int32_t kind, uint64_t received, uint64_t sent)
    {
        update.hasTraffic = true;
        update.trafficKind = kind;
        update.received = received;
        update.sent = sent;
        return *this;
    }
    Report& blocked()
    {
        update.blocked = true;
        return *this;
    }
    Report& incoming()
    {
        update.incoming = true;
        return *this;
    }
    void send(FWMDataSource& source, const NS::Date& date = NS::Date::now()) const
    {
        FWMConnectionID id;
        id.family = family;
        id.protocol = protocol;
        id.socketID = socketID;
        id.address = address;
        id.port = port;
        source.connection(id, update, date);
    }
};

} // namespace montest

namespace {

// The daemon link of the tests that need none of its answers (FWSetDaemonProxyForTesting). Each test source
// that includes this has its own copy, registered under one name: the copies are the same class.
class QuietDaemon : public NS::Object, public NullDaemonSession {
    NS_OBJECT(QuietDaemon, NS::Object)
};
NS_DEFINE_CLASS(QuietDaemon, 0)

} // namespace
