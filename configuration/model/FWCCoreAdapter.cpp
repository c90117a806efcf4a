#include "FWCCoreAdapter.h"

#include "FWCCoreRuleProxy.h"
#include "FWCNetworkTrigger.h"
#include "FWCProfile.h"
#include "FWCUserDefaults.h"
#include "FWCVersionLog.h"

#include "QVModelObjectContext.h"

#include "foundation/Format.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Set.h"
#include "foundation/Values.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unistd.h>

NS_DEFINE_CLASS(FWCCoreAdapter, 0)

namespace {

int administratorModeContext;
int bridgeContext;

// The elements of a collection value: an array, or a set object.
QVariantList elementsOf(const QVariant& value)
{
    if (auto set = NS::unwrap<NS::Set>(value))
        return set->allObjects();
    return value.toList();
}

QList<NS::Ref<FWModelObject>> coreObjectsOf(const QVariant& value)
{
    QList<NS::Ref<FWModelObject>> objects;
    for (const QVariant& element : elementsOf(value))
        if (auto object = NS::unwrap<FWModelObject>(element))
            objects.append(object);
    return objects;
}

// Runs `test` over the indexes on a few threads at once (only reads happen); answers those that pass, in order.
template <class Test> std::vector<bool> concurrentFilter(qsizetype count, Test test)
{
    std::vector<char> passed(size_t(count), 0);
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    if (count < 512 || workers == 1) {
        for (qsizetype i = 0; i < count; ++i)
            passed[size_t(i)] = test(i);
    } else {
        std::vector<std::thread> threads;
        const qsizetype chunk = (count + workers - 1) / workers;
        for (unsigned w = 0; w < workers; ++w) {
            const qsizetype begin = qsizetype(w) * chunk, end = std::min(count, begin + chunk);
            threads.emplace_back([&, begin, end] {
                for (qsizetype i = begin; i < end; ++i)
                    passed[size_t(i)] = test(i);
            });
        }
        for (auto& thread : threads)
            thread.join();
    }
    return std::vector<bool>(passed.begin(), passed.end());
}

} // namespace

void FWCCoreAdapter::initWithBridge(const NS::Ref<FWCCoreModelSupport>& bridge)
{
    m_bridge = bridge;
    m_defaults = FWCUserDefaults::sharedInstance();
    m_observing = true;
    if (m_bridge) {
        NS::NotificationCenter::defaultCenter().addObserver(
            this, FWCCoreModelObjectsDidChangeNotification, m_bridge.get(),
            [this](const NS::Notification& n) { _coreModelObjectsDidChange(n.userInfo()); });
        m_bridge->addObserver(this, QStringLiteral("activeProfile"), 0, &bridgeContext);
        m_bridge->addObserver(this, QStringLiteral("currentNetworkSignature"), 0, &bridgeContext);
    }
    m_defaults->addObserver(this, FWCAdministratorModeKey, 0, &administratorModeContext);
}

FWCCoreAdapter::~FWCCoreAdapter() { stopObserving(); }

void FWCCoreAdapter::stopObserving()
{
    if (!m_observing)
        return;
    m_observing = false;
    NS::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_bridge) {
        m_bridge->removeObserver(this, QStringLiteral("activeProfile"));
        m_bridge->removeObserver(this, QStringLiteral("currentNetworkSignature"));
    }
    m_defaults->removeObserver(this, FWCAdministratorModeKey);
}

const NS::ClassInfo* FWCCoreAdapter::ruleClass() const { return &FWCCoreRuleProxy::classInfo(); }
const NS::ClassInfo* FWCCoreAdapter::profileClass() const { return &FWCCoreProfileProxy::classInfo(); }
const NS::ClassInfo* FWCCoreAdapter::networkTriggerClass() const { return &FWCCoreNetworkTriggerProxy::classInfo(); }

// --- document side -------------------------------------------------------------------------------------------

void FWCCoreAdapter::restoreFactoryDefaultsWithOptions(unsigned options)
{
    if (m_bridge)
        m_bridge->restoreFactoryDefaultsWithOptions(options);
}

bool FWCCoreAdapter::exportRulesToFile(const QString& path, QString* error)
{
    if (m_bridge)
        return m_bridge->exportRulesToFile(path, error);
    return FWCAdapter::exportRulesToFile(path, error);
}

bool FWCCoreAdapter::importRulesFromBackup(const QString& path, QString* error)
{
    if (m_bridge)
        return m_bridge->importRulesFromBackup(path, error);
    return FWCAdapter::importRulesFromBackup(path, error);
}

QVModelObjectStore::Objects FWCCoreAdapter::fetchObjectsWithCoreIdentifiers(const QVariantList& identifiers)
{
    if (!m_bridge)
        return {};
    QList<FWModelObjectIdentifierRef> list;
    for (const QVariant& value : identifiers)
        if (auto identifier = NS::unwrap<FWModelObjectIdentifier>(value))
            list.append(identifier);
    return _modelObjectsForCoreModelObjects(m_bridge->fetchObjectsWithCoreIdentifiers(list));
}

NS::Ref<QVModelObject> FWCCoreAdapter::activeProfileInModelObjectContext(const QVModelObjectContext* context) const
{
    NS::Ref<FWProfile> active = m_bridge ? m_bridge->activeProfile() : nullptr;
    if (!active || !active->modelObjectID() || !context)
        return nullptr;
    return context->objectRegisteredForIdentifier(QVariant(quint64(active->modelObjectID()->baseIdentifier())));
}

void FWCCoreAdapter::setActiveProfile(const NS::Ref<QVModelObject>& profile)
{
    if (!m_bridge)
        return;
    auto proxy = std::dynamic_pointer_cast<FWCCoreProfileProxy>(profile);
    m_bridge->setActiveProfile(proxy ? proxy->coreProfile() : nullptr);
}

std::optional<QVModelObjectStore::Objects> FWCCoreAdapter::rulesOfOtherUsersInProfile(const NS::Ref<QVModelObject>& profile) const
{
    auto proxy = std::dynamic_pointer_cast<FWCCoreProfileProxy>(profile);
    if (!proxy || !m_bridge)
        return std::nullopt;
    const FWModelObjectIdentifierRef profileID = proxy->coreProfile() ? proxy->coreProfile()->modelObjectID() : nullptr;
    const QList<NS::Ref<FWModelObject>> fetched =
        m_bridge->fetchObjects(FWCCoreModelSupport::FetchOwnObjects | FWCCoreModelSupport::FetchObjectsOfOtherUsers);
    const quint32 me = quint32(::getuid());
    const std::vector<bool> passed = concurrentFilter(fetched.size(), [&](qsizetype i) {
        auto rule = std::dynamic_pointer_cast<FWRule>(fetched[i]);
        return rule && NS::isEqual(rule->profileModelObjectID(), profileID) && rule->userScope() == 0 &&
               rule->userID() != std::optional<quint32>(me);
    });
    QList<NS::Ref<FWModelObject>> survivors;
    for (qsizetype i = 0; i < fetched.size(); ++i)
        if (passed[size_t(i)])
            survivors.append(fetched[i]);
    return _modelObjectsForCoreModelObjects(survivors);
}

NS::Ref<FWNetworkSignature> FWCCoreAdapter::currentNetworkSignature() const
{
    return m_bridge ? m_bridge->currentNetworkSignature() : nullptr;
}

// --- store side ----------------------------------------------------------------------------------------------

QVModelObjectStore::Objects FWCCoreAdapter::readObjectsFromStore()
{
    if (!m_bridge)
        return {};
    const unsigned options = m_defaults->boolForKey(FWCAdministratorModeKey)
                                 ? FWCCoreModelSupport::FetchOwnObjects | FWCCoreModelSupport::FetchObjectsOfOtherUsers |
                                       FWCCoreModelSupport::FetchHiddenObjects
                                 : FWCCoreModelSupport::FetchOwnObjects;
    return _modelObjectsForCoreModelObjects(m_bridge->fetchObjects(options));
}

void FWCCoreAdapter::insertObjects(const Objects& objects) { writeObjects(objects, true); }

void FWCCoreAdapter::updateObjects(const Objects& objects) { writeObjects(objects, false); }

void FWCCoreAdapter::writeObjects(const Objects& objects, bool inserting)
{
    if (objects.isEmpty() || !m_bridge)
        return;
    QList<FWCCoreModelObjectProxy*> proxies;
    QList<NS::Ref<FWModelObject>> cores;
    for (const auto& object : objects) {
        FWCCoreModelObjectProxy* proxy = FWCCoreProxy(object);
        if (!proxy || !proxy->coreModelObject())
            continue;
        proxies.append(proxy);
        cores.append(proxy->coreModelObject());
    }
    if (cores.isEmpty())
        return;
    const QList<NS::Ref<FWModelObject>> stored = inserting ? m_bridge->insertObjects(cores) : m_bridge->updateObjects(cores);
    if (stored.size() != cores.size()) {
        FWCLogWithVersion(NS::format("Internal error: number of %@ objects doesn't match (%ld != %ld)",
                                     inserting ? QStringLiteral("inserted") : QStringLiteral("updated"),
                                     qint64(stored.size()), qint64(cores.size())));
        return;
    }
    for (qsizetype i = 0; i < stored.size(); ++i)
        proxies[i]->replaceCoreModelObject(stored[i]);
}

void FWCCoreAdapter::deleteObjects(const Objects& objects)
{
    if (!m_bridge)
        return;
    QList<NS::Ref<FWModelObject>> cores;
    for (const auto& object : objects)
        if (FWCCoreModelObjectProxy* proxy = FWCCoreProxy(object); proxy && proxy->coreModelObject())
            cores.append(proxy->coreModelObject());
    if (!cores.isEmpty())
        m_bridge->deleteObjects(cores);
}

// --- wrapping and change records -----------------------------------------------------------------------------

QVModelObjectStore::Objects FWCCoreAdapter::_modelObjectsForCoreModelObjects(const QList<NS::Ref<FWModelObject>>& objects) const
{
    Objects proxies;
    proxies.reserve(objects.size());
    for (const auto& core : objects) {
        const NS::ClassInfo* cls = nullptr;
        if (std::dynamic_pointer_cast<FWRule>(core))
            cls = ruleClass();
        else if (std::dynamic_pointer_cast<FWProfile>(core))
            cls = profileClass();
        else if (std::dynamic_pointer_cast<FWNetworkTrigger>(core))
            cls = networkTriggerClass();
        if (!cls)
            continue;
        auto proxy = std::dynamic_pointer_cast<FWCModelObject>(NS::ClassRegistry::instantiate(cls->name));
        FWCCoreModelObjectProxy* wrapper = FWCCoreProxy(proxy);
        if (!wrapper)
            continue;
        wrapper->initWithCoreModelObject(core);
        if (!core->modelObjectID() || core->modelObjectID()->baseIdentifier() == 0)
            FWCLogWithVersion(QStringLiteral("Internal error: received model object with zero identifier"));
        proxies.append(proxy);
    }
    return proxies;
}

void FWCCoreAdapter::_coreModelObjectsDidChange(const QVariantMap& userInfo)
{
    auto change = NS::make<QVModelObjectChange>();
    bool any = false;
    const auto inserted = coreObjectsOf(userInfo.value(QStringLiteral("inserted")));
    if (!inserted.isEmpty()) {
        change->setInsertedObjects(_modelObjectsForCoreModelObjects(inserted));
        any = true;
    }
    const auto updated = coreObjectsOf(userInfo.value(QStringLiteral("updated")));
    if (!updated.isEmpty()) {
        change->setUpdatedObjects(_modelObjectsForCoreModelObjects(updated));
        any = true;
    }
    QVariantList deleted;
    for (const QVariant& element : elementsOf(userInfo.value(QStringLiteral("deleted"))))
        if (auto identifier = NS::unwrap<FWModelObjectIdentifier>(element))
            deleted.append(QVariant(quint64(identifier->baseIdentifier())));
    if (!deleted.isEmpty()) {
        change->setDeletedObjectIdentifiers(deleted);
        any = true;
    }
    NS::NotificationCenter::defaultCenter().post(FWCAdapterModelObjectsDidChangeNotification, this,
                                                 any ? QVariantMap{{QStringLiteral("change"), NS::wrap(change)}}
                                                     : QVariantMap());
}

void FWCCoreAdapter::observeValueForKeyPath(const QString& keyPath, NS::Object*, const QVariantMap&, void* context)
{
    if (context == &administratorModeContext)
        NS::NotificationCenter::defaultCenter().post(FWCAdapterModelObjectsDidChangeNotification, this);
    else if (context == &bridgeContext && keyPath == QLatin1String("activeProfile"))
        NS::NotificationCenter::defaultCenter().post(FWCAdapterActiveProfileDidChangeNotification, this);
    else if (context == &bridgeContext && keyPath == QLatin1String("currentNetworkSignature"))
        NS::NotificationCenter::defaultCenter().post(FWCCurrentNetworkSignatureDidChangeNotification, this);
}
