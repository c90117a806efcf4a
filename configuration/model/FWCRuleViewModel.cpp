// The rule as the windows read and edit it: derived state, process naming, repair, switching the
// destination type, validation, the object context's hooks and the orderings.

#include "FWCRule.h"

#include "FWCDestination.h"
#include "FWCFileIconTransformer.h"
#include "FWCHostResolver.h"
#include "FWCProcessNaming.h"
#include "FWCUserDefaults.h"

#include "FWMiscFoundationFunctions.h"
#include "FWSharedNotificationNames.h"
#include "FWSimulatorAppNames.h"
#include "QVLocalizedString.h"
#include "QVStringExtensions.h"

#include "foundation/Bundle.h"
#include "foundation/Date.h"
#include "foundation/Error.h"
#include "foundation/Exception.h"
#include "foundation/KeyValueCoding.h"

#include <QFileInfo>
#include <QSet>

namespace {

const QString kApprovedKey = QStringLiteral("approved");
const QString kHelpTextKey = QStringLiteral("helpText");

QString localizedVia() { return QVLocalizedStringFromTable(QStringLiteral("via"), QStringLiteral("Rule")); }

QString anyProcessName() { return QVLocalizedStringFromTable(QStringLiteral("Any Process"), QStringLiteral("RulesWindow")); }

QString lastPathComponent(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

bool fileExists(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

// A bundle's integer flag as Launch Services reads it: set when its number is not zero.
bool bundleFlag(const QVariantMap& info, const QString& key)
{
    const QVariant value = info.value(key);
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    return ok && number != 0;
}

std::optional<NS::Date> dateOf(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<NS::Date>())
        return value.value<NS::Date>();
    return std::nullopt;
}

int compareDates(const QVariant& left, const QVariant& right)
{
    // A rule without a date counts as older than every dated one.
    const double a = dateOf(left) ? dateOf(left)->timeIntervalSinceReferenceDate() : -1.0e300;
    const double b = dateOf(right) ? dateOf(right)->timeIntervalSinceReferenceDate() : -1.0e300;
    return a < b ? -1 : (a > b ? 1 : 0);
}

int prominenceLevel(const FWCRule* rule)
{
    if (!rule->isApproved())
        return 0;
    if (rule->isTemporaryRule())
        return 1;
    return rule->isProtected() ? 3 : 2;
}

} // namespace

// --- Life --------------------------------------------------------------------------------------------------

FWCRule::~FWCRule()
{
    if (!m_observingSelf)
        return;
    try {
        removeObserver(this, kApprovedKey);
        removeObserver(this, kHelpTextKey);
    } catch (const NS::Exception&) {
    }
}

void FWCRule::initWithModelObjectIdentifier(const QVariant& identifier)
{
    FWCModelObject::initWithModelObjectIdentifier(identifier);
    setPortRange(NS::Range{0, AllPortsLength});
    if (!m_observingSelf) {
        m_observingSelf = true;
        addObserver(this, kApprovedKey);
        addObserver(this, kHelpTextKey);
    }
}

void FWCRule::observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change, void* context)
{
    (void)change;
    (void)context;
    if (object == this && keyPath == kHelpTextKey)
        m_renderedHelpTextSource.reset();
}

// --- Derived state -----------------------------------------------------------------------------------------

bool FWCRule::isActive() const
{
    // Drawn in every row: the status as the app holds it, never a call to the daemon.
    return isEnabled() && FWCUserDefaults::networkFilterIsOn();
}

bool FWCRule::isProcessPathValid() const { return FWCFileIconTransformer::isValidProcessPath(processPath()); }

bool FWCRule::isViaProcessPathValid() const
{
    const QString via = viaProcessPath();
    return !via.isNull() && FWCFileIconTransformer::isValidProcessPath(via);
}

bool FWCRule::isValid() const { return isProcessPathValid() && (viaProcessPath().isNull() || isViaProcessPathValid()); }

QString FWCRule::processBundlePath() const { return QVApplicationPathForExecutablePath(processPath()); }

void FWCRule::setProcessBundlePath(const QString& path) { setProcessPath(QVExecutablePathForBundlePath(path)); }

QString FWCRule::processName() const { return FWCProcessDisplayNameForPath(processPath()); }

void FWCRule::setProcessName(const QString& name)
{
    QString path = FWCResolveProcessPathForName(name);
    if (path.isNull()) {
        // A blank name means no process as an empty one does; "/" + blanks would name nothing readable.
        if (name.trimmed().isEmpty() || name == anyProcessName())
            path = QString();
        else
            path = QLatin1Char('/') + name;
    }
    setProcessBundlePath(path);
}

QString FWCRule::viaProcessDisplayName() const
{
    const QString via = viaProcessPath();
    if (via.isNull())
        return QString();
    const QString name = FWCFileDisplayNameForPath(via);
    return QVStringExtensions::containsVisibleCharacters(name) ? name : QStringLiteral("∅");
}

QString FWCRule::viaProcessDisplayPath() const
{
    const QString via = viaProcessPath();
    if (via.isNull())
        return QString();
    return QVStringExtensions::containsVisibleCharacters(via) ? via : QStringLiteral("∅");
}

QString FWCRule::processAndViaName() const
{
    const QString via = viaProcessDisplayName();
    if (via.isNull())
        return processName();
    return processName() + QStringLiteral(" %1 %2").arg(localizedVia(), via);
}

void FWCRule::setProcessAndViaName(const QString& text)
{
    if (text == processAndViaName())
        return;
    const QString separator = QStringLiteral(" %1 ").arg(localizedVia());
    const qsizetype at = text.indexOf(separator);
    if (at < 0) {
        setProcessName(text);
        setViaProcessPath(QString());
        return;
    }
    setProcessName(text.left(at));
    setViaProcessPath(QVExecutablePathForBundlePath(FWCResolveProcessPathForName(text.mid(at + separator.size()))));
}

qint64 FWCRule::destinationType() const
{
    const auto current = std::dynamic_pointer_cast<FWCDestination>(destination());
    return current ? current->type() : FWCDestinationTypeAny;
}

void FWCRule::setDestinationType(qint64 type)
{
    const auto current = std::dynamic_pointer_cast<FWCDestination>(destination());
    const qint64 currentType = current ? current->type() : FWCDestinationTypeAny;
    // Choosing the type the rule has already would otherwise throw its names away.
    if (current && type == currentType)
        return;
    NS::Ref<FWCDestination> switched;
    if (type == FWCDestinationTypeAddresses && currentType == FWCDestinationTypeHosts) {
        QString addresses;
        bool haveText = true;
        if (current->numberOfAddresses() != 0) {
            addresses = current->addressDisplayString();
        } else if (!current->names().isEmpty()) {
            addresses = FWCAddressesForHostName(current->names().first()).join(u',');
        } else {
            haveText = false;
        }
        switched = haveText ? FWCDestination::destinationWithAddressDisplayString(addresses)
                            : FWCDestination::destinationWithType(type);
    } else if (type == FWCDestinationTypeDomain && currentType == FWCDestinationTypeHosts) {
        QStringList domains;
        for (const QString& name : current->names()) {
            const qsizetype dot = name.indexOf(u'.');
            domains << (name.count(u'.') >= 2 ? name.mid(dot + 1) : name);
        }
        switched = FWCDestination::destinationWithDomainNames(domains);
    } else if (type == FWCDestinationTypeHosts && currentType == FWCDestinationTypeDomain) {
        QStringList hosts = current->names();
        if (hosts.size() == 1 && hosts.first() == FWCPlaceholderDomain)
            hosts = {FWCPlaceholderHost};
        switched = FWCDestination::destinationWithHostnames(hosts);
    } else {
        switched = FWCDestination::destinationWithType(type);
    }
    setDestination(switched);
}

QString FWCRule::destinationArgument() const
{
    const auto current = std::dynamic_pointer_cast<FWCDestination>(destination());
    return current ? current->argument() : QString();
}

QString FWCRule::processBundleIdentifier() const
{
    const QString path = processBundlePath();
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return QString();
    const auto bundle = NS::Bundle::bundleWithPath(path);
    const QString identifier = bundle ? bundle->bundleIdentifier() : QString();
    return identifier.isEmpty() ? QString() : identifier;
}

QString FWCRule::enclosingFolder() const
{
    const QString path = processBundlePath();
    if (path.isNull())
        return QString();
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QStringLiteral("");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

bool FWCRule::isGUIApplication() const
{
    const QString path = processBundlePath();
    if (path.isEmpty())
        return false;
    if (path.endsWith(QLatin1String(".wdgt")))
        return true;
    if (!QFileInfo::exists(path))
        return path.endsWith(QLatin1String(".app")) || path.contains(QLatin1String("/Applications/"));
    const std::optional<bool> application = FWCCurrentProcessLookup().isApplication(path);
    if (!application.value_or(false))
        return false;
    if (!path.startsWith(QLatin1String("/System/")))
        return true;
    const auto bundle = NS::Bundle::bundleWithPath(path);
    const QVariantMap info = bundle ? bundle->infoDictionary() : QVariantMap();
    if (bundleFlag(info, QStringLiteral("LSBackgroundOnly")))
        return false;
    return !bundleFlag(info, QStringLiteral("LSUIElement"));
}

bool FWCRule::isIOSSimulatorApplicationRule() const { return FWIsSimulatorAppName(processPath()); }

// --- Repair ------------------------------------------------------------------------------------------------

bool FWCRule::repairProcessPath()
{
    if (!fileExists(processPath())) {
        const QString found = FWCResolveProcessPathForName(lastPathComponent(processBundlePath()));
        if (!found.isNull())
            setProcessBundlePath(found);
    }
    const QString via = viaProcessPath();
    if (!via.isNull() && !fileExists(via)) {
        const QString found = FWCResolveProcessPathForName(lastPathComponent(via));
        if (!found.isNull())
            setViaProcessPath(found);
    }
    return isValid();
}

int FWCRule::repairProcessPathOfRules(const QList<NS::Ref<FWCRule>>& rules, QList<NS::Ref<FWCRule>>* irreparableRules)
{
    int repaired = 0;
    QList<NS::Ref<FWCRule>> irreparable;
    for (const auto& rule : rules) {
        if (!rule || rule->isValid())
            continue;
        if (rule->repairProcessPath())
            ++repaired;
        else
            irreparable << rule;
    }
    if (irreparableRules)
        *irreparableRules = irreparable;
    return repaired;
}

void FWCRule::turnIntoPermanentRule()
{
    setLifetime(0);
    setExpiryDate(QVariant());
}

// --- Orderings ---------------------------------------------------------------------------------------------

int FWCRule::compareProminence(const FWCRule* other) const
{
    const int mine = prominenceLevel(this);
    const int theirs = prominenceLevel(other);
    if (mine != theirs)
        return mine < theirs ? -1 : 1;
    return compareDates(other->creationDate(), creationDate());
}

int FWCRule::compareCreationDate(const FWCRule* other) const
{
    const int byDate = compareDates(creationDate(), other->creationDate());
    if (byDate != 0 || this == other)
        return byDate;
    return std::less<const FWCRule*>()(this, other) ? -1 : 1;
}

// --- Validation --------------------------------------------------------------------------------------------

bool FWCRule::validateEnabled(QVariant* value, NS::Ref<NS::Error>* error) const
{
    const bool disabling = value && value->isValid() && !value->toBool();
    if (isProtected() && disabling) {
        if (error)
            *error = NS::Error::errorWithDomain(FWCRuleErrorDomain, 0);
        return false;
    }
    return true;
}

std::optional<bool> FWCRule::validateValue(QVariant* value, const QString& key, NS::Ref<NS::Error>* error)
{
    if (key == QLatin1String("enabled"))
        return validateEnabled(value, error);
    return std::nullopt;
}

// --- The object context's hooks ------------------------------------------------------------------------------

void FWCRule::modelObjectContextDidRegisterUndo(QVModelObjectContext* context, const QString& keyPath,
                                                const QVariantMap& change)
{
    FWCModelObject::modelObjectContextDidRegisterUndo(context, keyPath, change);
    static const QSet<QString> bookkeeping{QStringLiteral("modificationDate"), QStringLiteral("semanticIdentifier"),
                                           QStringLiteral("origin")};
    static const QSet<QString> content{QStringLiteral("action"),      QStringLiteral("destination"),
                                       QStringLiteral("direction"),   QStringLiteral("enabled"),
                                       QStringLiteral("portRange"),   QStringLiteral("processPath"),
                                       QStringLiteral("protocol"),    QStringLiteral("userID"),
                                       QStringLiteral("viaProcessPath")};
    if (bookkeeping.contains(keyPath))
        return;
    if (keyPath != QLatin1String("enabled") && origin() != 4)
        setOrigin(4);
    setModificationDate(QVariant::fromValue(NS::Date::now()));
    setApproved(true);
    if (content.contains(keyPath))
        renewSemanticIdentifier();
}

void FWCRule::modelObjectContextWillDeleteObject(QVModelObjectContext* context, const NS::Ref<QVModelObject>& object)
{
    FWCModelObject::modelObjectContextWillDeleteObject(context, object);
    if (!object)
        return;
    if (const auto owner = profile(); owner && owner.get() == object.get())
        setProfile(nullptr);
    if (object.get() == this) {
        setCoveringRules(nullptr);
        setCoveredByRules(nullptr);
    }
}
