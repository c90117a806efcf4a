#include "FWAGeographicLocationUpdater.h"

#include "FWDaemonProxy.h"
#include "FWRemoteEndpoint.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVNotificationCenter.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/KeyValueObserving.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <QCoreApplication>
#include <QDateTime>
#include <unistd.h>

namespace detail {
NS_DEFINE_CLASS_NAMED(FWAGeographicLocationUpdateRequest, "_FWAGeographicLocationUpdateRequest", 0)
}
QV_DEFINE_SINGLETON(FWAGeographicLocationUpdater, 0)

namespace {

void updaterLog(const QString& message) { NS::Log("%s: %@", "3.7.1 (4722)", message); }

// The creation date of the factory rules: 25 September 2012, midnight in the local time zone.
NS::Date factoryRuleCreationDate()
{
    const QDateTime midnight(QDate(2012, 9, 25), QTime(0, 0), Qt::LocalTime);
    return NS::Date::dateWithTimeIntervalSince1970(double(midnight.toSecsSinceEpoch()));
}

quint64 baseIdentifierOf(const FWModelObject* object)
{
    const auto identifier = object ? object->modelObjectID() : nullptr;
    return identifier ? identifier->baseIdentifier() : 0;
}

// Sends the objects; a failure of the link is logged, never raised into the run loop.
void sendUpdates(const NS::Ref<FWDaemonProtocol>& daemon, const QVariantList& objects, bool insert = false)
{
    if (!daemon || objects.isEmpty())
        return;
    try {
        if (insert)
            daemon->insertModelObjects(objects);
        else
            daemon->updateModelObjects(objects);
    } catch (const NS::Exception& e) {
        updaterLog(QStringLiteral("Could not store location data: %1").arg(e.reason()));
    }
}

} // namespace

QString FWAGeographicLocationServiceDomain() { return QStringLiteral("beacondb.net"); }

namespace detail {

FWAGeographicLocationUpdateRequest::FWAGeographicLocationUpdateRequest(NS::Ref<FWNetworkTrigger> networkTrigger)
    : m_requestDate(NS::Date::now()), m_networkTrigger(std::move(networkTrigger))
{
}

NS::Ref<FWAGeographicLocationUpdateRequest> FWAGeographicLocationUpdateRequest::updateRequestWithNetworkTrigger(
    const NS::Ref<FWNetworkTrigger>& networkTrigger)
{
    return NS::make<FWAGeographicLocationUpdateRequest>(networkTrigger);
}

} // namespace detail

FWAGeographicLocationUpdater::~FWAGeographicLocationUpdater()
{
    if (m_updateTimeoutTimer)
        m_updateTimeoutTimer->invalidate();
    for (const auto& timer : m_checkTimers)
        timer->invalidate();
    setObservesNotifications(false);
    if (m_observesPreference)
        FWUserDefaults::sharedInstance()->removeObserver(this, FWAutomaticProfileSwitchingSaveGeoLocation);
    if (m_environment.provider) {
        m_environment.provider->stopUpdatingLocation();
        m_environment.provider->setDelegate(nullptr);
    }
}

void FWAGeographicLocationUpdater::initSharedInstance() { startWithEnvironment({}); }

void FWAGeographicLocationUpdater::startWithEnvironment(Environment environment)
{
    if (m_started)
        return;
    m_started = true;
    m_environment = std::move(environment);
    auto& e = m_environment;
    if (!e.session)
        e.session = [] { return FWDaemonProxy(); };
    if (!e.userID)
        e.userID = quint32(getuid());
    if (e.ownExecutablePath.isEmpty() && QCoreApplication::instance())
        e.ownExecutablePath = QCoreApplication::applicationFilePath();
    if (!e.provider)
        e.provider = FWALocationProvider::makeSystemProvider();
    if (e.serviceDomain.isEmpty())
        e.serviceDomain = FWAGeographicLocationServiceDomain();
    e.provider->setDelegate(this);

    _locationServicesAuthorizationDidChangeToStatus(FWALocationAuthorizationAuthorized, true);
    _setDeterminingGeographicLocationRuleEnabled(savesLocations());
    FWUserDefaults::sharedInstance()->addObserver(this, FWAutomaticProfileSwitchingSaveGeoLocation,
                                                  NS::KeyValueObservingOptionNew | NS::KeyValueObservingOptionOld);
    m_observesPreference = true;
    _recoverStaleRequests();
}

NS::Ref<FWDaemonProtocol> FWAGeographicLocationUpdater::session() const
{
    return m_environment.session ? m_environment.session() : nullptr;
}

bool FWAGeographicLocationUpdater::savesLocations() const
{
    return FWUserDefaults::sharedInstance()->boolForKey(FWAutomaticProfileSwitchingSaveGeoLocation);
}

QList<NS::Ref<FWNetworkTrigger>> FWAGeographicLocationUpdater::waitingTriggers() const
{
    QList<NS::Ref<FWNetworkTrigger>> triggers;
    for (const auto& request : m_updateRequests)
        triggers.append(request->networkTrigger());
    return triggers;
}

void FWAGeographicLocationUpdater::setObservesNotifications(bool on)
{
    if (on == m_observesNotifications)
        return;
    m_observesNotifications = on;
    auto relay = QVNotificationCenter::defaultCenter();
    if (on)
        relay->addObserver(this, [this](const NS::Notification& n) { _modelObjectsDidChange(n); },
                           FWModelObjectsDidChangeNotification);
    else
        relay->removeObserver(this, FWModelObjectsDidChangeNotification);
}

NS::Ref<FWRule> FWAGeographicLocationUpdater::locationRuleTemplate() const
{
    auto rule = FWRule::ruleWithRemoteEndpoint(
        FWRemoteEndpoint::remoteEndpointWithDomainNames({m_environment.serviceDomain}), FWRuleDirectionOutgoing);
    rule->setProcessPath(m_environment.ownExecutablePath);
    rule->setPortRange(NS::Range{0, FWRule::AllPortsLength});
    rule->setProtocol(0);
    rule->setAction(FWRuleFilterActionAllow);
    rule->setApproved(true);
    rule->setProtected(true);
    rule->setOrigin(FWRuleOriginFactory);
    rule->setLifetime(FWRuleLifetimePermanent);
    rule->setUserID(m_environment.userID);
    rule->setFactoryID(1);
    rule->setCreationDate(factoryRuleCreationDate());
    rule->setFactoryHelpText(QStringList{
        QStringLiteral("#en"),
        QStringLiteral("This rule allows Ferrowall to determine the current geographic location when a network is "
                       "joined. This information is only saved if \u201cSave location of networks\u201d is enabled "
                       "in the preferences."),
        QStringLiteral("#de"),
        QStringLiteral("Diese Regel erlaubt Ferrowall beim Verbinden zu einem Netzwerk die aktuelle Position zu "
                       "bestimmen. Diese Information wird nur gespeichert, falls in den Einstellungen \u201eOrte "
                       "f\u00fcr Netzwerke speichern\u201c eingeschaltet ist.")}
                                 .join(QLatin1Char('\n')));
    return rule;
}

void FWAGeographicLocationUpdater::_setDeterminingGeographicLocationRuleEnabled(bool enabled)
{
    const auto daemon = session();
    if (!daemon)
        return;
    const auto rule = locationRuleTemplate();
    NS::Ref<FWRule> stored;
    try {
        stored = std::dynamic_pointer_cast<FWRule>(daemon->modelObjectMatching(rule, 8, false));
    } catch (const NS::Exception& e) {
        updaterLog(QStringLiteral("Could not look up the location rule: %1").arg(e.reason()));
        return;
    }
    if (stored) {
        stored->setDisabled(!enabled);
        sendUpdates(daemon, {NS::wrap(stored)});
    } else {
        rule->setDisabled(!enabled);
        sendUpdates(daemon, {NS::wrap(rule)}, true);
    }
}

void FWAGeographicLocationUpdater::_locationServicesAuthorizationDidChangeToStatus(qint32 status, bool forceUpdate)
{
    qint64 value = (status == FWALocationAuthorizationRestricted || status == FWALocationAuthorizationDenied) ? 3 : 1;
    if (!m_environment.provider->locationServicesEnabled())
        value = 2;
    auto defaults = FWUserDefaults::sharedInstance();
    const QVariant stored = defaults->valueForKey(FWLocationServicesAuthorizationStatus);
    bool check = forceUpdate;
    if (!stored.isValid() || stored.toLongLong() != value) {
        defaults->setInteger(value, FWLocationServicesAuthorizationStatus);
        check = value == 1;
    }
    if (check)
        _checkGeolocationInCurrentTrigger();
}

void FWAGeographicLocationUpdater::_checkGeolocationInCurrentTrigger()
{
    const auto daemon = session();
    if (!daemon)
        return;
    NS::Ref<FWNetworkTrigger> trigger;
    try {
        trigger = daemon->currentNetworkTrigger();
    } catch (const NS::Exception& e) {
        updaterLog(QStringLiteral("Could not read the current network trigger: %1").arg(e.reason()));
        return;
    }
    if (!trigger)
        return;
    const auto status = trigger->geographicLocationStatus();
    const qint32 code = status ? status->statusCode() : 0;
    // No location and no update under way.
    if (code != 0 && code != 2 && code <= 4)
        return;
    // The agents of several users on one computer should not all ask at the same instant.
    const double delay = double(*m_environment.userID % 19) / 1000.0;
    const std::weak_ptr<FWAGeographicLocationUpdater> weakSelf =
        std::static_pointer_cast<FWAGeographicLocationUpdater>(shared_from_this());
    auto timer = NS::Timer::scheduledTimer(delay, false, [weakSelf, trigger](NS::Timer& fired) {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        std::erase_if(self->m_checkTimers, [&](const NS::Ref<NS::Timer>& t) { return t.get() == &fired; });
        self->startUpdatingGeographicLocationOfNetworkTrigger(trigger);
    });
    m_checkTimers.push_back(timer);
}

void FWAGeographicLocationUpdater::startUpdatingGeographicLocationOfNetworkTrigger(
    const NS::Ref<FWNetworkTrigger>& trigger)
{
    if (trigger && prepareTrigger(trigger))
        addRequest(trigger);
}

bool FWAGeographicLocationUpdater::prepareTrigger(const NS::Ref<FWNetworkTrigger>& trigger)
{
    const quint64 base = baseIdentifierOf(trigger.get());
    for (const auto& request : m_updateRequests) {
        const auto& waiting = request->networkTrigger();
        if (waiting == trigger || (base != 0 && baseIdentifierOf(waiting.get()) == base))
            return false;
    }
    if (!savesLocations()) {
        writeStatus(trigger, FWGeographicLocationStatus::featureDisabledStatus());
        return false;
    }
    if (!m_environment.provider->locationServicesEnabled()) {
        writeStatus(trigger, FWGeographicLocationStatus::locationServicesDisabledStatus());
        return false;
    }
    const qint32 authorization = m_environment.provider->authorizationStatus();
    if (authorization == FWALocationAuthorizationRestricted || authorization == FWALocationAuthorizationDenied) {
        writeStatus(trigger, FWGeographicLocationStatus::locationServicesDeniedStatus());
        return false;
    }
    // Updating, for the same requester.
    const auto current = trigger->geographicLocationStatus();
    writeStatus(trigger, current ? current->statusBySettingCode(4) : FWGeographicLocationStatus::isUpdatingStatus());
    return true;
}

void FWAGeographicLocationUpdater::writeStatus(const NS::Ref<FWNetworkTrigger>& trigger,
                                               const NS::Ref<FWGeographicLocationStatus>& status)
{
    trigger->setGeographicLocationStatus(status);
    sendUpdates(session(), {NS::wrap(trigger)});
}

void FWAGeographicLocationUpdater::addRequest(const NS::Ref<FWNetworkTrigger>& trigger)
{
    m_updateRequests.push_back(detail::FWAGeographicLocationUpdateRequest::updateRequestWithNetworkTrigger(trigger));
    if (m_updateRequests.size() != 1)
        return;
    _setDeterminingGeographicLocationRuleEnabled(true);
    startLocating();
}

void FWAGeographicLocationUpdater::startLocating()
{
    ++m_updateGeneration;
    m_ignoreLocationDelegateUpdatedCalls = false;
    m_updateStartDate = NS::Date::now();
    if (m_updateTimeoutTimer)
        m_updateTimeoutTimer->invalidate();
    const std::weak_ptr<FWAGeographicLocationUpdater> weakSelf =
        std::static_pointer_cast<FWAGeographicLocationUpdater>(shared_from_this());
    m_updateTimeoutTimer = NS::Timer::timer(1.0, true, [weakSelf](NS::Timer&) {
        if (const auto self = weakSelf.lock())
            self->updateTimeoutCheck();
    });
    NS::RunLoop::current()->addTimer(m_updateTimeoutTimer, NS::RunLoopCommonModes);
    m_environment.provider->startUpdatingLocation();
}

void FWAGeographicLocationUpdater::stopLocating()
{
    m_ignoreLocationDelegateUpdatedCalls = true;
    m_updateStartDate.reset();
    if (m_updateTimeoutTimer) {
        m_updateTimeoutTimer->invalidate();
        m_updateTimeoutTimer.reset();
    }
    m_environment.provider->stopUpdatingLocation();
}

void FWAGeographicLocationUpdater::updateTimeoutCheck()
{
    if (m_updateStartDate && NS::Date::now().timeIntervalSinceDate(*m_updateStartDate) > UpdateTimeout)
        finish(nullptr, 8);
}

void FWAGeographicLocationUpdater::locationProviderDidUpdateLocation(const FWALocationFix& fix)
{
    if (m_ignoreLocationDelegateUpdatedCalls)
        return;
    if (NS::Date::now().timeIntervalSinceDate(fix.timestamp) > MaximumFixAge ||
        fix.horizontalAccuracy > MaximumAccuracy || fix.verticalAccuracy > MaximumAccuracy)
        return;
    stopLocating();
    const quint64 generation = m_updateGeneration;
    const std::weak_ptr<FWAGeographicLocationUpdater> weakSelf =
        std::static_pointer_cast<FWAGeographicLocationUpdater>(shared_from_this());
    m_environment.provider->reverseGeocodeLocation(fix, [weakSelf, fix, generation](
                                                            const std::optional<QVariantMap>& placemark) {
        const auto self = weakSelf.lock();
        // An update that was abandoned meanwhile (every trigger deleted, a new one begun) gets nothing.
        if (!self || self->m_updateGeneration != generation)
            return;
        self->finish(FWGeographicLocation::initWithLatitude(fix.latitude, fix.longitude, fix.altitude,
                                                            fix.horizontalAccuracy, fix.verticalAccuracy,
                                                            fix.timestamp, placemark),
                     0);
    });
}

void FWAGeographicLocationUpdater::locationProviderDidFailWithError(qint32 code)
{
    if (m_ignoreLocationDelegateUpdatedCalls || code == FWALocationErrorLocationUnknown)
        return;
    finish(nullptr, code == FWALocationErrorDenied ? 7 : 9);
}

void FWAGeographicLocationUpdater::locationProviderDidChangeAuthorizationStatus(qint32 status)
{
    _locationServicesAuthorizationDidChangeToStatus(status, false);
}

void FWAGeographicLocationUpdater::finish(const NS::Ref<FWGeographicLocation>& location, qint32 statusCode)
{
    stopLocating();
    ++m_updateGeneration;
    QVariantList triggers;
    for (const auto& request : m_updateRequests) {
        const auto trigger = request->networkTrigger();
        if (location)
            trigger->setGeographicLocation(location);
        else
            trigger->setGeographicLocationStatus(FWGeographicLocationStatus::statusWithCode(statusCode));
        triggers.append(NS::wrap(trigger));
    }
    m_updateRequests.clear();
    sendUpdates(session(), triggers);
}

void FWAGeographicLocationUpdater::_modelObjectsDidChange(const NS::Notification& notification)
{
    const QVariantMap info = notification.userInfo();
    const quint32 ownUser = *m_environment.userID;
    NS::Ref<FWRule> storedLocationRule;
    bool lookedUpRule = false;
    for (const QVariant& value : info.value(FWUpdatedObjectsKey).toList()) {
        if (const auto trigger = NS::unwrap<FWNetworkTrigger>(value)) {
            const auto status = trigger->geographicLocationStatus();
            if (status && status->statusCode() == 3 && status->updateRequesterUserID() == qint32(ownUser))
                startUpdatingGeographicLocationOfNetworkTrigger(trigger);
        } else if (const auto rule = NS::unwrap<FWRule>(value)) {
            if (!lookedUpRule) {
                lookedUpRule = true;
                if (const auto daemon = session()) {
                    try {
                        storedLocationRule =
                            std::dynamic_pointer_cast<FWRule>(daemon->modelObjectMatching(locationRuleTemplate(), 8, false));
                    } catch (const NS::Exception& e) {
                        updaterLog(QStringLiteral("Could not look up the location rule: %1").arg(e.reason()));
                    }
                }
            }
            const quint64 base = baseIdentifierOf(storedLocationRule.get());
            if (base != 0 && baseIdentifierOf(rule.get()) == base && savesLocations() == rule->isDisabled())
                FWUserDefaults::sharedInstance()->setBool(!rule->isDisabled(), FWAutomaticProfileSwitchingSaveGeoLocation);
        }
    }
    const QVariantList deleted = info.value(FWDeletedObjectsKey).toList();
    if (deleted.isEmpty() || m_updateRequests.empty())
        return;
    for (const QVariant& value : deleted) {
        const auto identifier = NS::unwrap<FWModelObjectIdentifier>(value);
        if (!identifier)
            continue;
        std::erase_if(m_updateRequests, [&](const NS::Ref<detail::FWAGeographicLocationUpdateRequest>& request) {
            return baseIdentifierOf(request->networkTrigger().get()) == identifier->baseIdentifier();
        });
    }
    if (m_updateRequests.empty()) {
        stopLocating();
        ++m_updateGeneration;
    }
}

void FWAGeographicLocationUpdater::_recoverStaleRequests()
{
    const auto daemon = session();
    if (!daemon)
        return;
    QVariantList all;
    try {
        all = daemon->modelObjectsOfClassNamed(QStringLiteral("FWNetworkTrigger"), 4);
    } catch (const NS::Exception& e) {
        updaterLog(QStringLiteral("Could not read the network triggers: %1").arg(e.reason()));
        return;
    }
    const qint32 ownUser = qint32(*m_environment.userID);
    const NS::Date now = NS::Date::now();
    QVariantList changed;
    for (const QVariant& value : all) {
        const auto trigger = NS::unwrap<FWNetworkTrigger>(value);
        if (!trigger)
            continue;
        const auto status = trigger->geographicLocationStatus();
        if (!status || (status->statusCode() != 3 && status->statusCode() != 4))
            continue;
        if (status->updateRequesterUserID() == ownUser) {
            const auto requested = status->updateRequestDate();
            if (requested && now.timeIntervalSinceDate(*requested) < StaleRequestAge) {
                startUpdatingGeographicLocationOfNetworkTrigger(trigger);
            } else {
                trigger->setGeographicLocation(nullptr);
                trigger->setGeographicLocationStatus(FWGeographicLocationStatus::updateTimeoutStatus());
                changed.append(NS::wrap(trigger));
            }
        } else if (status->updateRequesterUserID() == 0) {
            trigger->setGeographicLocationStatus(FWGeographicLocationStatus::unknownStatus());
            changed.append(NS::wrap(trigger));
        }
    }
    sendUpdates(daemon, changed);
}

void FWAGeographicLocationUpdater::observeValueForKeyPath(const QString& keyPath, NS::Object*,
                                                          const QVariantMap& change, void*)
{
    if (keyPath != FWAutomaticProfileSwitchingSaveGeoLocation)
        return;
    const QVariant newValue = change.value(NS::KeyValueChangeNewKey);
    const QVariant oldValue = change.value(NS::KeyValueChangeOldKey);
    const bool on = newValue.isValid() ? newValue.toBool() : savesLocations();
    // The preference's inputs change without changing it; the rule follows real changes only.
    if (oldValue.isValid() && newValue.isValid() && oldValue.toBool() == on)
        return;
    _setDeterminingGeographicLocationRuleEnabled(on);
    if (on)
        _checkGeolocationInCurrentTrigger();
}
