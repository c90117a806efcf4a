#include "FWCDocument.h"

#include "FWCCommandURLs.h"
#include "FWCRulesWindowCommands.h"
#include "FWCCoreAdapter.h"
#include "FWCMapImageCache.h"
#include "FWCRuleConsolidator.h"

#include "appkit/WindowController.h"

#include "foundation/Date.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/UserDefaults.h"
#include "foundation/Values.h"

NS_DEFINE_CLASS(FWCDocument, 0)
NS_PROPERTIES(FWCDocument, NS::toOne("activeProfile", &FWCDocument::activeProfile),
              NS::toOne("currentNetworkSignature", &FWCDocument::currentNetworkSignature))

namespace {

FWCDocument::ConsolidationFactory& consolidationFactory()
{
    static FWCDocument::ConsolidationFactory factory = FWCRuleConsolidator::documentConsolidationFactory();
    return factory;
}

// Adds the rule's process path; false when it is a rule for any process (the scope is then all rules).
bool addPathOf(const NS::ObjectRef& object, QSet<QString>& paths)
{
    auto rule = std::dynamic_pointer_cast<FWCRule>(object);
    if (!rule)
        return true;
    const QString path = rule->processPath();
    if (path.isEmpty())
        return false;
    paths.insert(path);
    return true;
}

} // namespace

void FWCDocument::setRuleConsolidationFactory(ConsolidationFactory factory) { consolidationFactory() = std::move(factory); }

FWCDocument::FWCDocument(const NS::Ref<FWCAdapter>& adapter) : QVModelDocument(adapter.get()), m_adapter(adapter)
{
    // The shell registers AutosaveChanges as YES; a missing value means the same.
    const QVariant autosave = NS::UserDefaults::standardUserDefaults()->objectForKey(QStringLiteral("AutosaveChanges"));
    setAutosaveChanges(!autosave.isValid() || NS::boolValue(autosave));
    auto& center = NS::NotificationCenter::defaultCenter();
    center.addObserver(this, FWCAdapterModelObjectsDidChangeNotification, m_adapter.get(),
                       [this](const NS::Notification& n) { adapterModelObjectsDidChange(n.userInfo()); });
    center.addObserver(this, FWCAdapterActiveProfileDidChangeNotification, m_adapter.get(),
                       [this](const NS::Notification&) { activeProfileDidChange(); });
    center.addObserver(this, FWCCurrentNetworkSignatureDidChangeNotification, m_adapter.get(),
                       [this](const NS::Notification&) { currentNetworkSignatureDidChange(); });
    _updateActiveProfile();
    m_contextToken = center.addObserver(QVModelObjectContextObjectsDidChangeNotification, modelObjectContext().get(),
                                        [this](const NS::Notification& n) { modelObjectsDidChange(n.userInfo()); });
    consolidateAllRules();
    // Map images of places no trigger records any more (a trigger deleted while the app was not running)
    // leave the cache now, not only when the networks window is next opened.
    QList<NS::Ref<FWCNetworkTrigger>> triggers;
    for (const QVariant& value :
         modelObjectContext()->enumeratorOfRegisteredObjectsOfClass(&FWCNetworkTrigger::classInfo())->allObjects())
        if (auto trigger = NS::unwrap<FWCNetworkTrigger>(value))
            triggers.append(trigger);
    FWCMapImageCache::clearMapImagesForNetworkTriggers(triggers);
}

FWCDocument::~FWCDocument()
{
    auto& center = NS::NotificationCenter::defaultCenter();
    center.removeObserver(this);
    center.removeObserver(m_contextToken);
    if (m_consolidator)
        m_consolidator->cancelExecution();
    if (const NS::Ref<QVModelObjectContext> context = modelObjectContext())
        for (const QVariant& object : context->registeredObjects())
            if (const auto rule = NS::unwrap<FWCRule>(object))
                rule->forgetConsolidation();
}

// --- store operations ----------------------------------------------------------------------------------------

void FWCDocument::restoreFactoryDefaultsWithOptions(unsigned options)
{
    m_adapter->restoreFactoryDefaultsWithOptions(options);
    if (auto undo = undoManager())
        undo->removeAllActions();
}

bool FWCDocument::exportRulesToFile(const QString& path, QString* error) { return m_adapter->exportRulesToFile(path, error); }

bool FWCDocument::importRulesFromBackup(const QString& path, QString* error)
{
    return m_adapter->importRulesFromBackup(path, error);
}

// --- new objects ---------------------------------------------------------------------------------------------

NS::Ref<FWCRule> FWCDocument::createNewRuleWithProfile(const NS::Ref<FWCProfile>& profile) const
{
    auto rule = std::dynamic_pointer_cast<FWCRule>(m_adapter->createNewRule());
    if (!rule)
        return nullptr;
    rule->setGlobal(false);
    rule->setCreationDate(QVariant::fromValue(NS::Date::now()));
    rule->setAction(FWCRuleActionAllow);
    rule->setApproved(true);
    rule->setDirection(FWCRuleDirectionOutgoing);
    rule->setProfile(profile);
    return rule;
}

NS::Ref<FWCProfile> FWCDocument::createNewProfileWithName(const QString& name) const
{
    auto profile = std::dynamic_pointer_cast<FWCProfile>(m_adapter->createNewProfile());
    if (!profile)
        return nullptr;
    profile->setGlobal(false);
    profile->setCreationDate(QVariant::fromValue(NS::Date::now()));
    profile->setName(name);
    return profile;
}

void FWCDocument::addNetworkTriggerForCurrentNetworkWithProfile(const NS::Ref<FWCProfile>& profile)
{
    NS::Ref<FWNetworkSignature> signature = currentNetworkSignature();
    if (!signature)
        return;
    auto trigger = std::dynamic_pointer_cast<FWCNetworkTrigger>(m_adapter->createNewNetworkTrigger());
    if (!trigger)
        return;
    trigger->setNetworkSignature(signature);
    trigger->setLastTriggered(QVariant::fromValue(NS::Date::now()));
    trigger->setSwitchingProfile(profile, true);
    modelObjectContext()->insertObjects({trigger});
    modelObjectContext()->save();
    startUpdatingGeographicLocationOfCurrentNetworkTrigger();
}

void FWCDocument::startUpdatingGeographicLocationOfCurrentNetworkTrigger()
{
    if (auto trigger = networkTriggerForCurrentNetworkSignature())
        trigger->startUpdatingGeographicLocation();
}

// --- edits ---------------------------------------------------------------------------------------------------

void FWCDocument::deleteSuggestionsCoveredByRules(const QList<NS::Ref<FWCRule>>& rules)
{
    QList<NS::Ref<QVModelObject>> covered;
    for (const NS::Ref<FWCRule>& suggestion : _allSuggestions()) {
        for (const NS::Ref<FWCRule>& rule : rules) {
            if (rule && suggestion->resemblanceWithRule(rule.get(), 2) > 1) {
                covered.append(suggestion);
                break;
            }
        }
    }
    if (!covered.isEmpty())
        modelObjectContext()->deleteObjects(covered);
}

// --- windows -------------------------------------------------------------------------------------------------

namespace {
const QString RulesWindowControllerClassName = QStringLiteral("FWCRulesWindowController");
const QString NetworkWindowControllerClassName = QStringLiteral("FWCNetworkWindowController");
}

void FWCDocument::makeWindowControllers()
{
    if (auto controller = std::dynamic_pointer_cast<NS::WindowController>(
            NS::ClassRegistry::instantiate(RulesWindowControllerClassName)))
        addWindowController(controller);
}

void FWCDocument::removeWindowController(const NS::Ref<NS::WindowController>& controller)
{
    const NS::ClassInfo* rulesWindow = NS::ClassRegistry::classNamed(RulesWindowControllerClassName);
    if (controller && rulesWindow && controller->isKindOfClass(*rulesWindow))
        return; // reopening the rules window reuses its controller
    QVModelDocument::removeWindowController(controller);
}

NS::Ref<NS::WindowController> FWCDocument::_windowControllerForClass(const NS::ClassInfo* cls) const
{
    if (!cls)
        return nullptr;
    for (const auto& controller : windowControllers())
        if (controller && controller->isKindOfClass(*cls))
            return controller;
    return nullptr;
}

NS::Ref<NS::WindowController> FWCDocument::rulesWindowController() const
{
    return _windowControllerForClass(NS::ClassRegistry::classNamed(RulesWindowControllerClassName));
}

void FWCDocument::showRulesWindow()
{
    if (const auto controller = rulesWindowController())
        controller->showWindow(self());
}

void FWCDocument::newRuleForProcessPath(const QString& path)
{
    if (FWCRulesWindowCommands* window = FWCRulesWindowOfDocument(*this))
        window->newRuleForExternallySuppliedProcessPath(path);
}

NS::Ref<NS::WindowController> FWCDocument::_showNetworksWindow()
{
    auto controller = _windowControllerForClass(NS::ClassRegistry::classNamed(NetworkWindowControllerClassName));
    if (!controller) {
        controller = std::dynamic_pointer_cast<NS::WindowController>(
            NS::ClassRegistry::instantiate(NetworkWindowControllerClassName));
        if (!controller)
            return nullptr;
        addWindowController(controller);
    }
    controller->showWindow(self());
    return controller;
}

void FWCDocument::showNetworksWindow() { _showNetworksWindow(); }

void FWCDocument::showNetworksWindowFocusingOnNetworkTrigger(const NS::Ref<FWCNetworkTrigger>& trigger)
{
    if (auto* networks = dynamic_cast<FWCNetworksWindowCommands*>(_showNetworksWindow().get()))
        networks->focusListOnNetworkTrigger(trigger);
}

// --- the rules window for the document ---------------------------------------------------------------------

namespace {
FWCRulesWindowProvider& rulesWindowProvider()
{
    static FWCRulesWindowProvider provider;
    return provider;
}
} // namespace

void FWCSetRulesWindowProvider(FWCRulesWindowProvider provider) { rulesWindowProvider() = std::move(provider); }

FWCRulesWindowCommands* FWCRulesWindowOfDocument(FWCDocument& document)
{
    if (rulesWindowProvider())
        return rulesWindowProvider()(document);
    return dynamic_cast<FWCRulesWindowCommands*>(document.rulesWindowController().get());
}

// --- command URLs ------------------------------------------------------------------------------------------

void FWCDocument::openCommandURL(const NS::Ref<QVCommandURL>& url)
{
    if (url)
        FWCCommandURLs::perform(*this, *url);
}

// --- queries -------------------------------------------------------------------------------------------------

void FWCDocument::setActiveProfile(const NS::Ref<FWCProfile>& profile) { _setActiveProfile(profile, true); }

void FWCDocument::_setActiveProfile(const NS::Ref<FWCProfile>& profile, bool propagateToAdapter)
{
    if (profile == m_activeProfile)
        return;
    willChangeValueForKey(QStringLiteral("activeProfile"));
    m_activeProfile = profile;
    didChangeValueForKey(QStringLiteral("activeProfile"));
    if (propagateToAdapter)
        m_adapter->setActiveProfile(profile);
}

void FWCDocument::_updateActiveProfile()
{
    _setActiveProfile(std::dynamic_pointer_cast<FWCProfile>(m_adapter->activeProfileInModelObjectContext(modelObjectContext().get())),
                      false);
}

NS::Ref<FWNetworkSignature> FWCDocument::currentNetworkSignature() const { return m_adapter->currentNetworkSignature(); }

NS::Ref<FWCNetworkTrigger> FWCDocument::networkTriggerForNetworkSignature(const NS::Ref<FWNetworkSignature>& signature) const
{
    if (!signature)
        return nullptr;
    auto triggers = modelObjectContext()->enumeratorOfRegisteredObjectsOfClass(&FWCNetworkTrigger::classInfo());
    for (QVariant value = triggers->nextObject(); value.isValid(); value = triggers->nextObject()) {
        auto trigger = NS::unwrap<FWCNetworkTrigger>(value);
        NS::Ref<FWNetworkSignature> own = trigger ? trigger->networkSignature() : nullptr;
        if (own && own->accuracyOfMatchWithNetworkSignature(signature.get()) == 1.0f)
            return trigger;
    }
    return nullptr;
}

NS::Ref<FWCNetworkTrigger> FWCDocument::networkTriggerForCurrentNetworkSignature() const
{
    return networkTriggerForNetworkSignature(currentNetworkSignature());
}

std::optional<QList<NS::Ref<FWCRule>>> FWCDocument::rulesOfOtherUsersInProfile(const NS::Ref<FWCProfile>& profile) const
{
    const auto objects = m_adapter->rulesOfOtherUsersInProfile(profile);
    if (!objects)
        return std::nullopt;
    QList<NS::Ref<FWCRule>> rules;
    for (const auto& object : *objects) {
        object->modelObjectContextDidReadObjectsFromStore(modelObjectContext().get());
        if (auto rule = std::dynamic_pointer_cast<FWCRule>(object))
            rules.append(rule);
    }
    return rules;
}

QList<NS::Ref<FWCRule>> FWCDocument::registeredRules() const
{
    QList<NS::Ref<FWCRule>> rules;
    for (const QVariant& value : modelObjectContext()->enumeratorOfRegisteredObjectsOfClass(&FWCRule::classInfo())->allObjects())
        if (auto rule = NS::unwrap<FWCRule>(value))
            rules.append(rule);
    return rules;
}

QList<NS::Ref<FWCRule>> FWCDocument::_allSuggestions() const
{
    QList<NS::Ref<FWCRule>> suggestions;
    for (const auto& rule : registeredRules())
        if (rule->suggestionType() != 0)
            suggestions.append(rule);
    return suggestions;
}

// --- consolidation -------------------------------------------------------------------------------------------

void FWCDocument::consolidateAllRules()
{
    if (m_consolidator) {
        m_consolidator->cancelExecution();
        m_consolidator.reset();
    }
    startConsolidation(std::nullopt);
}

void FWCDocument::startConsolidation(const ProcessPaths& paths)
{
    m_consolidationScope = paths;
    if (consolidationFactory())
        m_consolidator = consolidationFactory()(registeredRules(), paths, 3, this);
}

FWCDocument::ProcessPaths FWCDocument::affectedProcessPaths(const QVariantMap& userInfo)
{
    QSet<QString> paths;
    auto updated = NS::unwrap<QVMapTable>(userInfo.value(QStringLiteral("updatedObjects")));
    const QList<NS::ObjectRef> updatedObjects = updated ? updated->keys() : QList<NS::ObjectRef>();
    for (const auto& object : updatedObjects)
        if (!addPathOf(object, paths))
            return std::nullopt;
    for (const auto& object : updatedObjects) {
        // The snapshot of a rule is a rule: its path before the change counts too.
        if (!std::dynamic_pointer_cast<FWCRule>(object))
            continue;
        if (!addPathOf(NS::unwrapObject(updated->objectForKey(object.get())), paths))
            return std::nullopt;
    }
    for (const QString& key : {QStringLiteral("insertedObjects"), QStringLiteral("deletedObjects")})
        for (const QVariant& value : userInfo.value(key).toList())
            if (!addPathOf(NS::unwrapObject(value), paths))
                return std::nullopt;
    return paths;
}

void FWCDocument::modelObjectsDidChange(const QVariantMap& changeUserInfo)
{
    ProcessPaths paths = affectedProcessPaths(changeUserInfo);
    if (paths && paths->isEmpty())
        return;
    if (m_consolidator) {
        if (!m_consolidationScope)
            paths.reset();
        else if (paths)
            paths->unite(*m_consolidationScope);
        m_consolidator->cancelExecution();
        m_consolidator.reset();
    }
    startConsolidation(paths);
}

void FWCDocument::ruleConsolidatorDidFinishConsolidation(const FWCRuleConsolidationRun* run)
{
    if (!run)
        return;
    const std::optional<QSet<QString>> paths = run->affectedProcessPaths();
    bool differed = false;
    // Compared until the first difference; every later set is assigned without comparing.
    const auto assign = [&differed](const NS::Ref<NS::Set>& current, const NS::Ref<NS::Set>& next, auto setter) {
        if (!differed && NS::isEqual(current, next))
            return;
        differed = true;
        setter(next);
    };
    for (const NS::Ref<FWCRule>& rule : run->affectedRules()) {
        assign(rule->coveredByRules(), run->rulesCoveringRule(rule),
               [&](const NS::Ref<NS::Set>& set) { rule->setCoveredByRules(set); });
        NS::Ref<NS::Set> covered = run->rulesCoveredByRule(rule);
        if (paths && rule->processPath().isEmpty() && rule->coveringRules()) {
            // The partial run did not look at the other paths: their entries stay.
            QVariantList kept = covered ? covered->allObjects() : QVariantList();
            for (const QVariant& value : rule->coveringRules()->allObjects()) {
                auto old = NS::unwrap<FWCRule>(value);
                if (old && !paths->contains(old->processPath()))
                    kept.append(value);
            }
            covered = NS::Set::setWithArray(kept);
        }
        assign(rule->coveringRules(), covered, [&](const NS::Ref<NS::Set>& set) { rule->setCoveringRules(set); });
    }
    if (differed)
        NS::NotificationCenter::defaultCenter().post(FWCRuleConsolidationStatusDidChangeNotification, this);
    if (run == m_consolidator.get())
        m_consolidator.reset();
}

// --- the store's notifications -------------------------------------------------------------------------------

void FWCDocument::adapterModelObjectsDidChange(const QVariantMap& userInfo)
{
    modelObjectContext()->refreshRegisteredObjects(NS::unwrapObject(userInfo.value(QStringLiteral("change"))));
}

void FWCDocument::activeProfileDidChange() { _updateActiveProfile(); }

void FWCDocument::currentNetworkSignatureDidChange()
{
    willChangeValueForKey(QStringLiteral("currentNetworkSignature"));
    didChangeValueForKey(QStringLiteral("currentNetworkSignature"));
}

bool FWCDocument::validateUserInterfaceItem(const QString& action) const
{
    if (action == QLatin1String("saveDocument:") || action == QLatin1String("revertDocumentToSaved:"))
        return !autosaveChanges() && isDocumentEdited();
    return QVModelDocument::validateUserInterfaceItem(action);
}

bool FWCDocument::automaticallyNotifiesObserversForKey(const QString& key) const
{
    if (key == QLatin1String("activeProfile"))
        return false;
    return QVModelDocument::automaticallyNotifiesObserversForKey(key);
}
