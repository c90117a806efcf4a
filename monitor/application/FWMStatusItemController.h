#pragma once
// The monitor's feed of the agent's status item: the traffic meters, the numerical data rates, the time of
// the last blocked connection and the list of running captures, sent one-way to the agent's status-item
// service; and the agent's requests that come back through the daemon's relay (show the live window, hover
// it on the status item's screen, stop a capture).
//
// What is sent, and when:
//   - meters: at most once per run-loop pass, at its end, however many traffic changes the pass saw
//     (only while the status item and its network activity are shown);
//   - numerical rates: when the status-item total's history changes and the rates differ from those last
//     sent (the first values are always sent);
//   - the last blocked date: at once;
//   - the capture list: at start, whenever a capture starts or stops, once a second while captures run, and
//     after a stop request for a capture that has already ended.
//
// The agent is reached by its registered name (the kernel extension's connection-name seed and the user's
// id). Without it nothing is sent and every later send looks again; when its connection dies the proxy goes
// and the next send connects anew. Sends never wait (request time-out 0) and their failures are dropped.
// Everything runs on the main thread.

#include "FWMModelObject.h"

#include "foundation/Notification.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

class FWMSummaryConnection;
class FWMTrafficHistory;
class FWStatusItemControlling;
namespace NS {
class Connection;
class Screen;
class Timer;
} // namespace NS

// Posted by the connection list's "Stop Capture" command; user info: FWStatusItemTrafficDumpIdentifierKey.
inline const QString FWMInternalStopTrafficNotification = QStringLiteral("FWMInternalStopTrafficNotification");

class FWMStatusItemController : public FWMModelObject {
    NS_OBJECT(FWMStatusItemController, FWMModelObject)
public:
    struct Environment {
        // The kernel extension's connection-name seed; nullopt while the monitor has none.
        std::function<std::optional<quint32>()> connectionNameSeed;
        quint32 userID = 0;
        // The application delegate's side of the agent's window requests.
        std::function<void()> showLiveViewDocument;
        std::function<void(const NS::Ref<NS::Screen>& screen)> beginLiveViewDocumentHoverOnScreen;
        std::function<void()> endLiveViewDocumentHover;
        // Shows a stopped capture's file in the file manager (the workspace by default).
        std::function<void(const QString& path)> revealFile;
    };
    // The program's environment: the seed the monitor fetched from the kernel extension, this user.
    static Environment defaultEnvironment();

    FWMStatusItemController() = default;
    explicit FWMStatusItemController(Environment environment);
    ~FWMStatusItemController() override;
    // Observes the model and the notifications, connects and sends the capture list.
    void init();

    NS::Ref<FWStatusItemControlling> remoteController();
    bool isConnected() const { return m_remoteController != nullptr; }
    const NS::Ref<FWMSummaryConnection>& summaryConnection() const { return m_summaryConnection; }
    bool hasTrafficDumpsTimer() const { return m_trafficDumpsAutoUpdateTimer != nullptr; }

    void fwmObservedObject(FWMModelObject* object, const void* change) override;

    void _statusItemConnectionDidDie(const NS::Notification& notification);
    void _updateRemoteControllerTrafficForMeters();
    void _updateRemoteControllerTrafficForNumericalDisplay();
    void _trafficDumpsDidChange();
    void _stopTrafficDump(const NS::Notification& notification);
    void _orderFrontLiveView(const NS::Notification& notification);
    void _showLiveView(const NS::Notification& notification);
    void _hideLiveView(const NS::Notification& notification);
    void _dataModelDidFlush();

    // The capture dictionaries sent to the agent, in the order of the active captures.
    static QVariantList trafficDumpInfo();

private:
    template <class Send> void sendToAgent(Send&& send);
    void observeSummary(const NS::Ref<FWMSummaryConnection>& summary);
    void forgetSummary();
    void observeHistory(FWMTrafficHistory* history);

    Environment m_environment;
    NS::Ref<FWMSummaryConnection> m_summaryConnection;
    NS::Ref<FWMTrafficHistory> m_observedHistory;
    NS::Ref<FWStatusItemControlling> m_remoteController;
    NS::Ref<NS::Connection> m_connection;
    NS::Ref<NS::Timer> m_trafficDumpsAutoUpdateTimer;
    float m_lastSentNumericalDataRates[2] = {-1, -1};
    bool m_initialized = false;
};
