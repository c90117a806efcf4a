#include "FWAAlertRequestController.h"

#include "FWMiscFoundationFunctions.h"

#include "FWConnectionAttemptPresentation.h"

#include "FWDaemonProxy.h"
#include "FWGeneratedHelpText.h"
#include "FWGeographicLocationStatus.h"
#include "FWRemoteEndpoint.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVLocalizedString.h"
#include "QVNotificationCenter.h"

#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Perform.h"

#include <QCoreApplication>
#include <unistd.h>

NS_DEFINE_CLASS(FWAAlertRequestController, 0)

namespace P = FWConnectionAttemptPresentation;

const QString FWAAlertRequestController::WillDeliverNotification =
    QStringLiteral("FWAUserNotificationCenterWillDeliverNotification");
const QString FWAAlertRequestController::DidRemoveAllNotifications =
    QStringLiteral("FWAUserNotificationCenterDidRemoveAllNotifications");

namespace {

// Attempts of ended processes older than this are answered without asking.
constexpr double StaleAttemptAge = 3600.0;
constexpr double GeneralNotificationDelay = 20.0;

} // namespace

FWAAlertRequestController::FWAAlertRequestController(std::shared_ptr<FWAAlertPresenter> presenter,
                                                     Environment environment)
    : m_presenter(std::move(presenter)), m_environment(std::move(environment))
{
    if (!m_environment.session)
        m_environment.session = [] { return FWDaemonProxy(); };
    if (!m_environment.preference)
        m_environment.preference = [](const QString& key) { return FWUserDefaults::sharedInstance()->valueForKey(key); };
    if (!m_environment.userID)
        m_environment.userID = quint32(getuid());
    if (m_environment.ownExecutablePath.isEmpty() && QCoreApplication::instance())
        m_environment.ownExecutablePath = QCoreApplication::applicationFilePath();
    // Above the alerts of ordinary applications, below the system's assistive windows.
    m_generalAlertController->setWindowLevel(NS::windowLevelForKey(20) - 10);
}

FWAAlertRequestController::~FWAAlertRequestController() { stop(); }

void FWAAlertRequestController::start()
{
    if (m_observing)
        return;
    m_observing = true;
    auto relay = QVNotificationCenter::defaultCenter();
    const auto observe = [&](const QString& name, void (FWAAlertRequestController::*handler)(const NS::Notification&)) {
        relay->addObserver(this, [this, handler](const NS::Notification& n) { (this->*handler)(n); }, name);
    };
    observe(FWDaemonDidEnqueueGeneralAlertRequestNotification,
            &FWAAlertRequestController::_daemonDidEnqueueGeneralAlertRequest);
    observe(FWDaemonTransactionDidFinishNotification, &FWAAlertRequestController::_transactionDidFinishSuccessfully);
    observe(FWNetworkDidChangeAlertRequestNotification, &FWAAlertRequestController::_networkDidChangeAlertRequest);
    observe(FWPerformedAutomaticProfileChangeNotification,
            &FWAAlertRequestController::_performedAutomaticProfileChange);
    observe(FWIncomingConnectionBlockedNotification, &FWAAlertRequestController::_incomingConnectionBlocked);
    NS::performSelector(this, &FWAAlertRequestController::checkForPendingAlertRequests, QVariant(), 0.0);
    auto& local = NS::NotificationCenter::defaultCenter();
    local.addObserver(this, WillDeliverNotification, nullptr,
                      [this](const NS::Notification& n) { _userNotificationCenterWillDeliverNotification(n); });
    local.addObserver(this, DidRemoveAllNotifications, nullptr,
                      [this](const NS::Notification& n) { _userNotificationCenterDidRemoveAllNotifications(n); });
}

void FWAAlertRequestController::stop()
{
    if (!m_observing)
        return;
    m_observing = false;
    QVNotificationCenter::defaultCenter()->removeObserver(this);
    NS::NotificationCenter::defaultCenter().removeObserver(this);
    NS::cancelPreviousPerformRequests(this);
}

NS::Ref<FWDaemonProtocol> FWAAlertRequestController::session() const { return m_environment.session(); }

QVariant FWAAlertRequestController::preference(const QString& key) const { return m_environment.preference(key); }

bool FWAAlertRequestController::isBusy() const
{
    return m_presenter->isConnectionAlertVisible() || m_generalAlertController->isAlertRunning() ||
           m_presenter->isNetworkAlertVisible();
}

QList<FWConnectionAttemptRef> FWAAlertRequestController::fetchPendingConnectionAttempts() const
{
    QList<FWConnectionAttemptRef> attempts;
    const auto daemon = session();
    if (!daemon)
        return attempts;
    for (const QVariant& value : daemon->pendingConnectionAttempts()) {
        // Anything else in the list is not ours to answer.
        if (auto attempt = NS::unwrap<FWConnectionAttempt>(value)) {
            P::cacheEphemeralProperties(*attempt);
            attempts.append(attempt);
        }
    }
    return attempts;
}

void FWAAlertRequestController::answerWithoutRule(const FWConnectionAttempt& attempt, quint32 verdict)
{
    if (const auto daemon = session())
        daemon->replyToConnectionAttemptWithIdentifier(attempt.identifier(), verdict, nullptr, attempt.processID(),
                                                       attempt.viaProcessID());
}

void FWAAlertRequestController::daemonConnectionDidDie()
{
    m_presenter->cancelNewNetworkAlert();
    if (m_presenter->isConnectionAlertVisible())
        m_presenter->connectionAttemptDidBecomeObsolete();
}

void FWAAlertRequestController::checkForPendingAlertRequests()
{
    _checkForPendingAlertRequestsIgnoringConnectionAttemptsOfTerminatedProcessesWithPath(QString(), false);
}

void FWAAlertRequestController::_updateWindowWhenFinished(bool hide)
{
    _checkForPendingAlertRequestsIgnoringConnectionAttemptsOfTerminatedProcessesWithPath(QString(), hide);
}

void FWAAlertRequestController::_checkForPendingAlertRequestsIgnoringConnectionAttemptsOfTerminatedProcessesWithPath(
    const QString& path, bool hide)
{
    const auto finish = [&] {
        if (hide && !m_presenter->hasDetachedPopoverWindows() && !m_presenter->hasVisibleNotifications())
            m_presenter->hideApplication();
    };
    if (isBusy())
        return finish();
    const auto daemon = session();
    if (!daemon)
        return finish();

    // 1. General alerts.
    if (const auto parameters = std::dynamic_pointer_cast<FWAlertParameters>(daemon->pendingAlertParameters())) {
        const qint32 result = _userInteractionOnRequestOfTheDeamon(*parameters);
        if (const auto again = session())
            again->replyToAlertWithIdentifier(parameters->identifier(), result);
        _updateWindowWhenFinished(true);
        return;
    }

    // 2. A new network to name.
    if (preference(FWAutomaticProfileSwitchingEnabled).toBool()) {
        if (const auto signature = daemon->currentNetworkAlertSignature()) {
            m_presenter->runForNetworkSignature(signature);
            return finish();
        }
    }

    // 3. Connection attempts; those of ended processes that nobody will answer any more go first.
    QList<FWConnectionAttemptRef> attempts = fetchPendingConnectionAttempts();
    bool answeredAny = false;
    const NS::Date now(NS::Clock::now());
    for (const FWConnectionAttemptRef& attempt : attempts) {
        if (!P::isRequestingProcessTerminated(*attempt))
            continue;
        const bool stale = now.timeIntervalSinceDate(attempt->lastUsedDate()) > StaleAttemptAge;
        const bool samePath = !path.isNull() && P::requestingProcessPath(*attempt) == path;
        if (stale || samePath) {
            answerWithoutRule(*attempt, FWConnectionVerdictReevaluate);
            answeredAny = true;
        }
    }
    if (answeredAny)
        attempts = fetchPendingConnectionAttempts();
    if (attempts.isEmpty())
        return finish();

    QList<qint64> graphicalSessionUsers;
    if (const auto set = daemon->currentAquaSessionUIDSet())
        for (const QVariant& value : set->allObjects())
            graphicalSessionUsers.append(value.toLongLong());

    const quint32 ownUser = *m_environment.userID;
    for (const FWConnectionAttemptRef& attempt : attempts) {
        const quint32 uid = attempt->processOwnerUserID();
        bool foreverEnabled = true;
        if (uid == ownUser || FWUserIDIsSystemAccount(uid))
            foreverEnabled = true;
        else if (!graphicalSessionUsers.contains(qint64(uid)))
            foreverEnabled = false;
        else
            continue; // that user's own agent shows it
        FWALifetimeChoices choices;
        choices.foreverOption = FWARuleLifetimeOption::foreverOption(foreverEnabled);
        choices.temporary = FWARuleLifetimeOption::temporaryOptions();
        choices.selected = choices.temporary.at(FWARuleLifetimeOption::untilQuitOptionIndex());
        const std::weak_ptr<FWAAlertRequestController> weakSelf =
            std::static_pointer_cast<FWAAlertRequestController>(shared_from_this());
        m_presenter->runForConnectionAttempt(
            attempt, choices, [weakSelf](const FWAConnectionAlertReplyRef& reply, const FWConnectionAttemptRef& shown) {
                if (const auto self = weakSelf.lock())
                    self->_insertUserInfo(reply, shown);
            });
        return;
    }
    finish();
}

FWAAlertRequestController::Answer FWAAlertRequestController::ruleAndVerdictForReply(const FWAConnectionAlertReply& reply,
                                                                                    FWConnectionAttempt& attempt,
                                                                                    const ReplyContext& context)
{
    Answer answer;
    const FWARuleLifetimeOptionRef option = reply.lifetimeOption();
    if (!option || option->isOnce()) {
        switch (reply.action()) {
        case FWAConnectionAlertActionAllow: answer.verdict = FWConnectionVerdictAllow; break;
        case FWAConnectionAlertActionDeny: answer.verdict = FWConnectionVerdictDeny; break;
        default: answer.verdict = FWConnectionVerdictReevaluate; break;
        }
        return answer;
    }

    QString javaBundlePath;
    if (P::isJava(attempt)) {
        javaBundlePath = P::bundlePath(attempt);
        if (javaBundlePath.isEmpty())
            javaBundlePath = attempt.processPath();
    }
    auto rule = FWRule::initWithProcessPath(attempt.processPath(), attempt.viaProcessPath(), javaBundlePath,
                                            attempt.processOwnerUserID(), attempt.parentProcessOwnerUserID(),
                                            context.userID);
    rule->setDirection(attempt.isIncomingConnection() ? FWRuleDirectionIncoming : FWRuleDirectionOutgoing);
    const bool allow = reply.action() == FWAConnectionAlertActionAllow;
    rule->setAction(allow ? FWRuleFilterActionAllow : FWRuleFilterActionDeny);
    answer.verdict = attempt.isNonBlocking() ? FWConnectionVerdictReevaluate : FWConnectionVerdictNone;

    // Destination by scope.
    const qint64 restriction = reply.restriction();
    const bool byPort = restriction == FWAConnectionAlertRestrictionPort ||
                        restriction == FWAConnectionAlertRestrictionHostAndPort;
    const bool byHost = restriction == FWAConnectionAlertRestrictionHost ||
                        restriction == FWAConnectionAlertRestrictionHostAndPort;
    NS::Ref<FWRemoteEndpoint> endpoint;
    if (byHost) {
        const QString name = P::hostName(attempt);
        if (!name.isEmpty()) {
            const int domainIndex = P::selectedDomainNameIndex(attempt);
            const QStringList domains = P::domainNames(attempt);
            if (domainIndex >= 0 && domainIndex < domains.size())
                endpoint = FWRemoteEndpoint::remoteEndpointWithDomainNames({domains.at(domainIndex)});
            else
                endpoint = FWRemoteEndpoint::remoteEndpointWithHostNames({name});
        } else if (attempt.IPAddress()) {
            endpoint = FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(attempt.IPAddress()->displayString());
        }
    }
    if (!endpoint)
        endpoint = FWRemoteEndpoint::remoteEndpointAny();
    rule->setRemoteEndpoint(endpoint);
    quint32 protocol = 0;
    if (byPort) {
        const qint32 port = attempt.port();
        if (port > 0 && port < 65536)
            rule->setPortRange(NS::Range{quint64(port), 1});
        else
            rule->setPortRange(NS::Range{0, FWRule::AllPortsLength});
        protocol = quint32(quint16(attempt.protocol()));
    } else {
        rule->setPortRange(NS::Range{0, FWRule::AllPortsLength});
    }
    rule->setProtocol(context.detailLevel == 1 ? protocol : 0);

    // Lifetime and approval.
    bool approved = true;
    switch (option->tag()) {
    case FWARuleLifetimeOptionTagForever:
        rule->setLifetime(FWRuleLifetimePermanent);
        approved = !context.createUnapprovedRules;
        break;
    case FWARuleLifetimeOptionTagGlobal:
        rule->setLifetime(FWRuleLifetimePermanent);
        rule->setUserID(0);
        approved = !context.createUnapprovedRules;
        break;
    case FWARuleLifetimeOptionTagTemporary:
        switch (option->temporaryLifetimeOption()) {
        case FWATemporaryLifetimeOptionUntilQuit: rule->setLifetime(FWRuleLifetimeUntilQuit); break;
        case FWATemporaryLifetimeOptionUntilLogout: rule->setLifetime(FWRuleLifetimeUntilLogout); break;
        case FWATemporaryLifetimeOptionUntilRestart: rule->setLifetime(FWRuleLifetimeUntilRestart); break;
        case FWATemporaryLifetimeOptionTimed:
            rule->setLifetime(FWRuleLifetimeUntilExpiryDate);
            rule->setExpiryDate(context.now.dateByAddingTimeInterval(option->temporaryLifeTime()));
            break;
        default:
            rule->setLifetime(FWRuleLifetimeUntilExpiryDate);
            rule->setExpiryDate(context.now.dateByAddingTimeInterval(300));
            break;
        }
        break;
    default:
        rule->setLifetime(FWRuleLifetimeUntilExpiryDate);
        rule->setExpiryDate(context.now.dateByAddingTimeInterval(300));
        break;
    }

    switch (reply.replyType()) {
    case FWAConnectionAlertReplyTypeAutoConfirmTimeout:
        rule->setOrigin(FWRuleOriginAutomaticAlert);
        approved = false;
        break;
    case FWAConnectionAlertReplyTypeFullScreenAutoConfirm:
        rule->setOrigin(FWRuleOrigin(7));
        approved = false;
        break;
    default:
        rule->setOrigin(FWRuleOriginAlert);
        break;
    }
    rule->setApproved(approved);
    rule->setFactoryHelpText(P::helpTextForReply(attempt, reply));
    if (context.activeProfile)
        rule->setProfileModelObjectID(context.activeProfile->modelObjectID());
    answer.rule = rule;
    return answer;
}

void FWAAlertRequestController::_insertUserInfo(const FWAConnectionAlertReplyRef& reply,
                                               const FWConnectionAttemptRef& attempt)
{
    if (reply && attempt) {
        m_recentCancelDate.reset();
        const auto daemon = session();
        ReplyContext context;
        context.userID = *m_environment.userID;
        context.detailLevel = P::detailLevel(*attempt, preference(FWRuleDetailLevel).toLongLong());
        context.createUnapprovedRules = preference(FWCreateUnapprovedRules).toBool();
        context.now = NS::Date(NS::Clock::now());
        const FWARuleLifetimeOptionRef option = reply->lifetimeOption();
        if (daemon && option && !option->isOnce())
            context.activeProfile = daemon->activeProfile();
        const Answer answer = ruleAndVerdictForReply(*reply, *attempt, context);
        if (!answer.rule && reply->action() == FWAConnectionAlertActionCancel)
            m_recentCancelDate = context.now;
        if (daemon)
            daemon->replyToConnectionAttemptWithIdentifier(attempt->identifier(), answer.verdict, answer.rule,
                                                           attempt->processID(), attempt->viaProcessID());
    }
    QString path;
    bool hide = true;
    if (attempt) {
        if (P::isRequestingProcessTerminated(*attempt))
            path = P::requestingProcessPath(*attempt);
        const QString updater = m_environment.softwareUpdateApplicationPath;
        hide = updater.isEmpty() || P::bundlePath(*attempt) != updater;
    }
    _checkForPendingAlertRequestsIgnoringConnectionAttemptsOfTerminatedProcessesWithPath(path, hide);
}

qint32 FWAAlertRequestController::_userInteractionOnRequestOfTheDeamon(const FWAlertParameters& parameters)
{
    const qint32 context = parameters.contextID();
    switch (context) {
    case 1:
    case 2:
    case 3: {
        const qint64 response = m_generalAlertController->runAlertForErrorCode(context == 2 ? 2 : 1);
        const qint64 index = response - 1000;
        return (index >= 0 && index <= 2) ? qint32(index) : -1;
    }
    case 4:
    case 5:
    case 6: {
        FWAUserNotificationRequest notification;
        notification.delay = GeneralNotificationDelay;
        if (context == 6) {
            notification.title = QVLocalizedString(QStringLiteral("_newPermissiveModeConnectionsAlertMessageText"));
            notification.informativeText =
                QVLocalizedString(QStringLiteral("_newPermissiveModeConnectionsAlertInformativeText"));
            notification.userInfo.insert(QStringLiteral("filter"), QStringLiteral("unapproved"));
        } else {
            notification.title = QVLocalizedString(context == 4 ? QStringLiteral("_newLoginConnectionsAlertMessageText")
                                                                : QStringLiteral("_newOSUpdateConnectionsAlertMessageText"));
            notification.informativeText = QVLocalizedString(QStringLiteral("_newLoginConnectionsAlertInformativeText"));
            notification.userInfo.insert(QStringLiteral("filter"), QStringLiteral("suggestedLogin"));
        }
        m_presenter->deliverNotification(notification);
        return -1;
    }
    case 7:
        // Changes would be lost at a restart: the person must see it, so it is a window, not a desktop
        // notification that a desktop without a notification service drops. Nothing is to be decided, so
        // it runs no modal session and stands below the connection alert.
        m_presenter->showNotice(QVLocalizedString(QStringLiteral("_configurationNotSavedAlertMessageText")),
                                QVLocalizedString(QStringLiteral("_configurationNotSavedAlertInformativeText")),
                                QVLocalizedString(QStringLiteral("_configurationNotSavedAlertFirstButtonTitle")));
        return -1;
    default:
        return -1;
    }
}

void FWAAlertRequestController::_daemonDidEnqueueGeneralAlertRequest(const NS::Notification&)
{
    checkForPendingAlertRequests();
}

void FWAAlertRequestController::_transactionDidFinishSuccessfully(const NS::Notification&)
{
    if (!m_presenter->isConnectionAlertVisible())
        return checkForPendingAlertRequests();
    const FWConnectionAttemptRef shown = m_presenter->shownConnectionAttempt();
    bool found = false;
    for (const FWConnectionAttemptRef& pending : fetchPendingConnectionAttempts()) {
        // The kernel may hold the same connection under a new request id: the answer must reach that one.
        if (shown && shown->isSameConnectionAttempt(pending.get())) {
            shown->setIdentifier(pending->identifier());
            found = true;
        }
        // The agent never asks the user about its own connections while an alert is up.
        if (!m_environment.ownExecutablePath.isEmpty() && pending->processPath() == m_environment.ownExecutablePath)
            answerWithoutRule(*pending, FWConnectionVerdictDeny);
    }
    if (found)
        checkForPendingAlertRequests();
    else
        m_presenter->connectionAttemptDidBecomeObsolete();
}

void FWAAlertRequestController::_networkDidChangeAlertRequest(const NS::Notification&)
{
    m_presenter->cancelNewNetworkAlert();
    if (preference(FWAutomaticProfileSwitchingEnabled).toBool() && m_presenter->isConnectionAlertVisible()) {
        const auto daemon = session();
        if (daemon && daemon->currentNetworkAlertSignature())
            m_presenter->connectionAttemptDidBecomeObsolete();
    }
    checkForPendingAlertRequests();
}

void FWAAlertRequestController::_performedAutomaticProfileChange(const NS::Notification& notification)
{
    if (!preference(FWAutomaticProfileSwitchingEnabled).toBool())
        return;
    m_presenter->cancelNewNetworkAlert();
    const QVariantMap info = notification.userInfo();
    const auto trigger = NS::unwrap<FWNetworkTrigger>(info.value(FWNetworkTriggerKey));
    const auto profile = NS::unwrap<FWProfile>(info.value(FWProfileKey));
    const auto signature = NS::unwrap<FWNetworkSignature>(info.value(FWNetworkSignatureKey));
    if (!trigger) {
        _presentUserNotificationForProfile(profile, nullptr, signature);
    } else if (trigger->updatesProfile()) {
        _presentUserNotificationForProfile(profile, trigger, signature);
        const auto status = trigger->geographicLocationStatus();
        if ((!status || status->statusCode() != 1) && m_environment.startUpdatingGeographicLocation)
            m_environment.startUpdatingGeographicLocation(trigger);
    }
    checkForPendingAlertRequests();
}

void FWAAlertRequestController::_presentUserNotificationForProfile(const NS::Ref<FWProfile>& profile,
                                                                   const NS::Ref<FWNetworkTrigger>& trigger,
                                                                   const NS::Ref<FWNetworkSignature>& signature)
{
    FWAUserNotificationRequest notification;
    if (profile) {
        notification.title = QVLocalizedString(QStringLiteral("Profile Activated"));
        notification.subtitle = NS::format(QVLocalizedString(QStringLiteral("“%@”")), profile->name());
    } else {
        notification.title = QVLocalizedString(QStringLiteral("Profile Deactivated"));
    }
    const QString displayName = trigger ? trigger->displayName() : QString();
    if (!displayName.isEmpty()) {
        const bool wifi = signature && signature->interfaceName() == QStringLiteral("Wi-Fi");
        notification.informativeText =
            NS::format(QVLocalizedString(wifi ? QStringLiteral("“%@” joined") : QStringLiteral("Connected to “%@”")),
                       displayName);
    } else {
        notification.informativeText = QVLocalizedString(trigger ? QStringLiteral("Connected to known network")
                                                                 : QStringLiteral("Connected to unknown network"));
    }
    const auto baseID = [](const NS::Ref<FWModelObject>& object) -> qint64 {
        const auto id = object ? object->modelObjectID() : nullptr;
        return id ? qint64(id->baseIdentifier()) : 0;
    };
    notification.userInfo.insert(QStringLiteral("profileID"), baseID(profile));
    notification.userInfo.insert(QStringLiteral("networkID"), baseID(trigger));
    m_presenter->deliverNotification(notification);
}

void FWAAlertRequestController::_incomingConnectionBlocked(const NS::Notification& notification)
{
    const auto attempt = NS::unwrap<FWConnectionAttempt>(notification.userInfo().value(FWConnectionAttemptKey));
    if (!attempt)
        return;
    QString name = FWConnectionAttemptPresentation::processAndViaName(*attempt);
    if (attempt->processPath() == QStringLiteral("/sbin/launchd") && attempt->port() == 22)
        name += QStringLiteral(" (SSH Daemon)");
    FWAUserNotificationRequest request;
    request.title = QVLocalizedString(QStringLiteral("_incomingConnectionBlockedTitle"));
    request.informativeText =
        NS::format(QVLocalizedString(QStringLiteral("_incomingConnectionBlockedInformativeTextFormat %@")), name);
    request.userInfo.insert(QStringLiteral("filter"), QStringLiteral("suggestedIncoming"));
    m_presenter->deliverNotification(request);
}

void FWAAlertRequestController::_userNotificationCenterWillDeliverNotification(const NS::Notification&)
{
    m_presenter->unhideApplicationWithoutActivation();
}

void FWAAlertRequestController::_userNotificationCenterDidRemoveAllNotifications(const NS::Notification&)
{
    if (m_generalAlertController->isAlertRunning() || m_presenter->isConnectionAlertVisible() ||
        m_presenter->hasDetachedPopoverWindows())
        return;
    m_presenter->hideApplication();
}
