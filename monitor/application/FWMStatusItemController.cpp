#include "FWMStatusItemController.h"

#include "FWMConnectionSet.h"
#include "FWMDataModel.h"
#include "FWMRunLoopPerformer.h"
#include "FWMSummaryConnection.h"
#include "FWMTrafficDump.h"
#include "FWMTrafficHistory.h"

#include "FWKextClient.h"
#include "FWSharedNotificationNames.h"
#include "FWStatusItemControlling.h"
#include "FWUserDefaults.h"
#include "QVNotificationCenter.h"
#include "QVSmallPlatformExtensions.h"

#include "appkit/Application.h"
#include "appkit/Screen.h"
#include "appkit/Workspace.h"
#include "distributedobjects/Connection.h"
#include "foundation/Exception.h"
#include "foundation/Null.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

#include <unistd.h>

NS_DEFINE_CLASS(FWMStatusItemController, 0)

namespace {

constexpr uint32_t kSeedUnset = 0xFFFFFFFE; // what the kernel link answers before it has a seed

bool preference(const QString& key)
{
    return FWUserDefaults::sharedInstance()->boolForKey(key);
}

QVariant dateOrNull(const std::optional<NS::Date>& date)
{
    return date ? QVariant::fromValue(*date) : NS::null();
}

} // namespace

FWMStatusItemController::Environment FWMStatusItemController::defaultEnvironment()
{
    Environment environment;
    environment.connectionNameSeed = []() -> std::optional<quint32> {
        const uint32_t seed = FWConnectionNameSeed();
        return seed == kSeedUnset ? std::nullopt : std::optional<quint32>(seed);
    };
    environment.userID = quint32(::getuid());
    environment.revealFile = [](const QString& path) { NS::Workspace::sharedWorkspace()->selectFile(path, QString()); };
    return environment;
}

FWMStatusItemController::FWMStatusItemController(Environment environment) : m_environment(std::move(environment)) {}

FWMStatusItemController::~FWMStatusItemController()
{
    if (m_initialized) {
        NS::NotificationCenter::defaultCenter().removeObserver(this);
        QVNotificationCenter::defaultCenter()->removeObserver(this);
    }
    if (m_trafficDumpsAutoUpdateTimer)
        m_trafficDumpsAutoUpdateTimer->invalidate();
    forgetSummary();
    m_remoteController.reset();
    m_connection.reset();
}

void FWMStatusItemController::init()
{
    m_initialized = true;
    auto& center = NS::NotificationCenter::defaultCenter();
    center.addObserver(this, FWMDataModelDidFlushNotification, nullptr,
                       [this](const NS::Notification&) { _dataModelDidFlush(); });
    _dataModelDidFlush();
    center.addObserver(this, FWMTrafficDumpActiveDumpsArrayChangedNotification, nullptr,
                       [this](const NS::Notification&) { _trafficDumpsDidChange(); });
    center.addObserver(this, FWMInternalStopTrafficNotification, nullptr,
                       [this](const NS::Notification& n) { _stopTrafficDump(n); });
    auto relay = QVNotificationCenter::defaultCenter();
    relay->addObserver(this, [this](const NS::Notification& n) { _stopTrafficDump(n); },
                       FWStatusItemStopTrafficDumpNetworkMonitorNotification);
    relay->addObserver(this, [this](const NS::Notification& n) { _orderFrontLiveView(n); },
                       FWStatusItemOrderFrontNetworkMonitorNotification);
    relay->addObserver(this, [this](const NS::Notification& n) { _showLiveView(n); },
                       FWStatusItemBeginNetworkMonitorHoverNotification);
    relay->addObserver(this, [this](const NS::Notification& n) { _hideLiveView(n); },
                       FWStatusItemEndNetworkMonitorHoverNotification);
    m_lastSentNumericalDataRates[0] = m_lastSentNumericalDataRates[1] = -1;
    remoteController();
    _trafficDumpsDidChange();
}

// --- the agent's service -----------------------------------------------------------------------------------

NS::Ref<FWStatusItemControlling> FWMStatusItemController::remoteController()
{
    if (m_remoteController)
        return m_remoteController;
    try {
        const std::optional<quint32> seed =
            m_environment.connectionNameSeed ? m_environment.connectionNameSeed() : std::nullopt;
        if (!seed)
            return nullptr;
        NS::Ref<NS::Connection> connection =
            NS::Connection::connectionWithRegisteredName(FWStatusItemControlServiceName(*seed, m_environment.userID));
        if (!connection)
            return nullptr;
        NS::Ref<FWStatusItemControlling> proxy = FWStatusItemControlling::proxyWithTarget(connection->rootProxy());
        if (!proxy) {
            connection->invalidate();
            return nullptr;
        }
        NS::NotificationCenter::defaultCenter().addObserver(
            this, NS::ConnectionDidDieNotification, connection.get(),
            [this](const NS::Notification& n) { _statusItemConnectionDidDie(n); });
        connection->setRequestTimeout(0);
        m_connection = connection;
        m_remoteController = proxy;
    } catch (...) {
        // The agent could not be reached; the next send tries again.
        m_remoteController.reset();
    }
    return m_remoteController;
}

void FWMStatusItemController::_statusItemConnectionDidDie(const NS::Notification& notification)
{
    NS::NotificationCenter::defaultCenter().removeObserver(this, NS::ConnectionDidDieNotification,
                                                           notification.object().get());
    if (!notification.object() || notification.object() == m_connection) {
        m_remoteController.reset();
        m_connection.reset();
    }
}

template <class Send> void FWMStatusItemController::sendToAgent(Send&& send)
{
    NS::Ref<FWStatusItemControlling> remote = remoteController();
    if (!remote)
        return;
    try {
        send(*remote);
    } catch (...) {
        // A message that cannot be delivered changes nothing here; the connection's death, when that is
        // the cause, drops the proxy.
    }
}

// --- the model -----------------------------------------------------------------------------------------------

void FWMStatusItemController::observeHistory(FWMTrafficHistory* history)
{
    if (m_observedHistory)
        m_observedHistory->fwmRemoveObserver(this);
    m_observedHistory.reset();
    if (history) {
        m_observedHistory = std::static_pointer_cast<FWMTrafficHistory>(history->self());
        m_observedHistory->fwmAddObserver(this);
    }
}

void FWMStatusItemController::observeSummary(const NS::Ref<FWMSummaryConnection>& summary)
{
    m_summaryConnection = summary;
    if (!summary)
        return;
    summary->fwmAddObserver(this);
    observeHistory(summary->trafficHistory());
}

void FWMStatusItemController::forgetSummary()
{
    observeHistory(nullptr);
    if (m_summaryConnection)
        m_summaryConnection->fwmRemoveObserver(this);
    m_summaryConnection.reset();
}

void FWMStatusItemController::_dataModelDidFlush()
{
    forgetSummary();
    const auto& members = FWMDataModel::liveDataModel()->statusItemConnections()->connections();
    if (!members.empty())
        observeSummary(std::dynamic_pointer_cast<FWMSummaryConnection>(members.front()));
}

void FWMStatusItemController::fwmObservedObject(FWMModelObject* object, const void* change)
{
    if (m_observedHistory && object == m_observedHistory.get()) {
        if (preference(FWShowStatusItem) && preference(FWShowNumericalDataRatesInStatusItem))
            _updateRemoteControllerTrafficForNumericalDisplay();
        return;
    }
    if (!m_summaryConnection || object != m_summaryConnection.get() || !change)
        return;
    const auto& record = *static_cast<const FWMChangeRecord*>(change);
    if (record.type == FWMChangeTrafficHistoryObject) {
        if (m_observedHistory && record.object == m_observedHistory.get())
            observeHistory(nullptr);
        observeHistory(m_summaryConnection->trafficHistory());
    }
    if (!preference(FWShowStatusItem) || !preference(FWShowNetworkActivityInMenubar))
        return;
    if (record.type == FWMChangeLastBlockedDate) {
        const QVariant date = m_summaryConnection->lastBlockedDate() ? QVariant::fromValue(*m_summaryConnection->lastBlockedDate())
                                                                     : QVariant();
        sendToAgent([&](FWStatusItemControlling& agent) { agent.setLastBlockedDate(date); });
    } else if (record.type == FWMChangeTotalTraffic) {
        std::weak_ptr<FWMStatusItemController> weak = std::static_pointer_cast<FWMStatusItemController>(self());
        FWMPerformAfterRunLoop(self(), "_updateRemoteControllerTrafficForMeters", nullptr,
                               [weak] {
                                   if (auto me = weak.lock())
                                       me->_updateRemoteControllerTrafficForMeters();
                               },
                               true);
    }
}

void FWMStatusItemController::_updateRemoteControllerTrafficForMeters()
{
    if (!m_summaryConnection)
        return;
    const FWMConnectDates dates = m_summaryConnection->lastPacketDates();
    const FWMDataRates rates = m_summaryConnection->lastDataRates();
    const QVariantList levels{double(FWMNormalizedDataRate(rates.rate[0])), double(FWMNormalizedDataRate(rates.rate[1]))};
    const QVariantList packetDates{dateOrNull(dates.date[0]), dateOrNull(dates.date[1])};
    sendToAgent([&](FWStatusItemControlling& agent) { agent.setTrafficRates(levels, packetDates); });
}

void FWMStatusItemController::_updateRemoteControllerTrafficForNumericalDisplay()
{
    FWMTrafficHistory* history = m_summaryConnection ? m_summaryConnection->trafficHistory() : nullptr;
    if (!history)
        return;
    const FWMDataRates rates = history->lastDataRates();
    if (rates.rate[0] == m_lastSentNumericalDataRates[0] && rates.rate[1] == m_lastSentNumericalDataRates[1])
        return;
    m_lastSentNumericalDataRates[0] = rates.rate[0];
    m_lastSentNumericalDataRates[1] = rates.rate[1];
    const QVariantList values{double(rates.rate[0]), double(rates.rate[1])};
    sendToAgent([&](FWStatusItemControlling& agent) { agent.setTrafficRatesForNumericalDisplay(values); });
}

// --- captures ------------------------------------------------------------------------------------------------

QVariantList FWMStatusItemController::trafficDumpInfo()
{
    QVariantList list;
    for (const auto& dump : FWMTrafficDump::activeTrafficDumps()) {
        // Built in key order, up to the first value that is missing.
        QVariantMap entry;
        entry.insert(FWStatusItemTrafficDumpIdentifierKey, dump->identifier());
        entry.insert(FWStatusItemTrafficDumpTotalAmountsKey,
                     QVariantList{qint64(dump->dumpedTotalForDirection(0)), qint64(dump->dumpedTotalForDirection(1))});
        const QString name = dump->subject() ? dump->subject()->displayedProcessName() : QString();
        if (!name.isNull()) {
            entry.insert(FWStatusItemTrafficDumpProcessName, name);
            if (!dump->logFilePath().isNull())
                entry.insert(FWStatusItemTrafficDumpFilePathKey, dump->logFilePath());
        }
        list.append(entry);
    }
    return list;
}

void FWMStatusItemController::_trafficDumpsDidChange()
{
    const QVariantList info = trafficDumpInfo();
    sendToAgent([&](FWStatusItemControlling& agent) { agent.setTrafficDumpInfo(info); });
    if (!info.isEmpty() && !m_trafficDumpsAutoUpdateTimer) {
        std::weak_ptr<FWMStatusItemController> weak = std::static_pointer_cast<FWMStatusItemController>(self());
        m_trafficDumpsAutoUpdateTimer = NS::Timer::timer(1.0, true, [weak](NS::Timer&) {
            if (auto me = weak.lock())
                me->_trafficDumpsDidChange();
        });
        NS::RunLoop::main()->addTimer(m_trafficDumpsAutoUpdateTimer, NS::RunLoop::commonModes());
    } else if (info.isEmpty() && m_trafficDumpsAutoUpdateTimer) {
        m_trafficDumpsAutoUpdateTimer->invalidate();
        m_trafficDumpsAutoUpdateTimer.reset();
    }
}

void FWMStatusItemController::_stopTrafficDump(const NS::Notification& notification)
{
    const QVariant identifier = notification.userInfo().value(FWStatusItemTrafficDumpIdentifierKey);
    if (identifier.typeId() == QMetaType::QString) {
        for (const auto& dump : FWMTrafficDump::activeTrafficDumps()) {
            if (dump->identifier() != identifier.toString())
                continue;
            const QString path = dump->logFilePath();
            dump->setDumpIsRunning(false); // announces the new list, which is sent
            if (m_environment.revealFile)
                m_environment.revealFile(path);
            return;
        }
    }
    // The capture has already ended: the agent drops its stale entry with the list.
    _trafficDumpsDidChange();
}

// --- window requests -------------------------------------------------------------------------------------------

void FWMStatusItemController::_orderFrontLiveView(const NS::Notification&)
{
    NS::NSApp()->activateIgnoringOtherApps(true);
    if (m_environment.showLiveViewDocument)
        m_environment.showLiveViewDocument();
}

void FWMStatusItemController::_showLiveView(const NS::Notification& notification)
{
    bool ok = false;
    const quint32 displayID = notification.userInfo().value(FWStatusItemBeginNetworkMonitorHoverDisplayID).toUInt(&ok);
    const NS::Ref<NS::Screen> screen = ok ? QVScreenWithDisplayID(displayID) : nullptr;
    if (m_environment.beginLiveViewDocumentHoverOnScreen)
        m_environment.beginLiveViewDocumentHoverOnScreen(screen);
}

void FWMStatusItemController::_hideLiveView(const NS::Notification&)
{
    if (m_environment.endLiveViewDocumentHover)
        m_environment.endLiveViewDocumentHover();
}
