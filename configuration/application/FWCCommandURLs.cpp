#include "FWCCommandURLs.h"
#include "FWCWindowTexts.h"

#include "FWCDestination.h"
#include "FWCDocument.h"

#include "FWCommandArgumentCodec.h"
#include "FWSimulatorAppNames.h"
#include "QVLocalizedString.h"
#include "QVModelObjectContext.h"

#include "appkit/Alert.h"
#include "appkit/WindowController.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/Number.h"

#include <QHash>

namespace {

QString okTitle() { return QVLocalizedString(QStringLiteral("OK")); }

void runAlert(NS::AlertStyle style, const QString& message, const QString& informative)
{
    auto alert = NS::make<NS::Alert>();
    alert->setAlertStyle(style);
    alert->setMessageText(message);
    if (!informative.isNull())
        alert->setInformativeText(informative);
    alert->addButtonWithTitle(okTitle());
    alert->runModal();
}

// A plain (not array) argument; null when absent.
QString argument(const QVariantMap& arguments, const QString& name)
{
    const auto found = arguments.constFind(name);
    if (found == arguments.constEnd() || found->typeId() != QMetaType::QString)
        return QString();
    return found->toString();
}

template <class T> NS::Ref<T> registeredObject(FWCDocument& document, qint64 number)
{
    const auto context = document.modelObjectContext();
    if (!context || number < 0)
        return nullptr;
    return std::dynamic_pointer_cast<T>(context->objectRegisteredForIdentifier(QVariant(quint64(number))));
}

// A property-list integer; nullopt when the value is no number.
std::optional<qint64> integerValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

QString nonEmptyString(const QVariantMap& plist, const QString& key)
{
    const QVariant value = plist.value(key);
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return QString();
    return value.toString();
}

void addDenyRule(FWCDocument& document, FWCRulesWindowCommands& window, const QVariantMap& arguments)
{
    const auto rule = document.createNewRuleWithProfile(nullptr);
    if (!rule)
        return;
    rule->setProcessPath(argument(arguments, QStringLiteral("process")));
    rule->setViaProcessPath(argument(arguments, QStringLiteral("via")));
    const QString destination = argument(arguments, QStringLiteral("destination"));
    if (!destination.isNull())
        rule->setDestination(FWCDestination::destinationWithString(destination, true));
    rule->setAction(FWCRuleActionDeny);
    window.inspectAndInsertRules({rule});
}

void showRules(FWCRulesWindowCommands& window, const QVariantMap& arguments)
{
    if (window.hasAttachedSheet())
        return; // the person is busy with an inspector or an alert there
    const QString filter = argument(arguments, QStringLiteral("filter"));
    const QString bundleIdentifier = argument(arguments, QStringLiteral("bundleIdentifier"));
    const QString showDisabled = argument(arguments, QStringLiteral("showDisabled"));
    const bool showFilterInfo = NS::boolValue(QStringView(argument(arguments, QStringLiteral("showFilterInfo"))));
    if (!showDisabled.isNull())
        window.setDisabledRulesVisibility(NS::boolValue(QStringView(showDisabled)));
    const int scope = FWCCommandURLs::filterScopeForName(filter);
    window.setFilterScope(scope);
    if (!bundleIdentifier.isEmpty()) {
        window.setFilterStringScope(FWCCommandURLs::BundleIdentifierSearchScope);
        window.setFilterString(bundleIdentifier);
    } else {
        window.setFilterString(QString());
    }
    window.showWindow();
    if (showFilterInfo && scope == FWCCommandURLs::AlertTimeoutSuggestionsScope) {
        auto alert = NS::make<NS::Alert>();
        alert->setMessageText(FWCRulesWindowText("filterInfoMessage_suggestedAlertTimeout"));
        alert->setInformativeText(FWCRulesWindowText("filterInfoInfo_suggestedAlertTimeout"));
        window.beginAlertSheet(alert);
    }
}

void showProfile(FWCDocument& document, FWCRulesWindowCommands& window, const QVariantMap& arguments)
{
    window.showWindow();
    NS::Ref<FWCNetworkTrigger> network;
    const QString networkID = argument(arguments, QStringLiteral("networkID"));
    if (!networkID.isNull())
        network = registeredObject<FWCNetworkTrigger>(document, NS::longLongValue(QStringView(networkID)));
    const qint64 profileID = NS::longLongValue(QStringView(argument(arguments, QStringLiteral("profileID"))));
    const auto profile = registeredObject<FWCProfile>(document, profileID);
    if (!profile && profileID != 0) {
        runAlert(NS::AlertStyle::Warning, FWCRulesWindowText("alertMessageProfileNotFound"), QString());
        return;
    }
    window.setSelectedProfile(profile);
    if (network)
        window.showPopoverForProfile(profile, network);
}

void showRulesOfArgument(FWCDocument& document, FWCRulesWindowCommands& window, const QVariantMap& plist)
{
    const QVariantList entries = plist.value(QStringLiteral("RulesArray")).toList();
    QList<NS::Ref<FWCRule>> found;
    qsizetype missing = 0;
    for (const QVariant& entry : entries) {
        const QVariantMap fields = entry.toMap();
        const auto base = integerValue(fields.value(QStringLiteral("baseIdentifier")));
        const auto version = integerValue(fields.value(QStringLiteral("version")));
        const auto rule = base ? registeredObject<FWCRule>(document, *base) : nullptr;
        if (rule && version && *version >= 0 && rule->semanticIdentifier() == quint64(*version))
            found << rule;
        else
            ++missing;
    }
    window.selectRulesAndEnsureVisible(found);
    if (missing == 0)
        return;
    QString message, informative;
    if (entries.size() == 1) {
        message = FWCRulesWindowText("alertMessageSingleRuleNotFound");
        informative = FWCRulesWindowText("alertInfoSingleRuleNotFound");
    } else if (found.isEmpty()) {
        message = FWCRulesWindowText("alertMessageNoRuleFound");
        informative = NS::format(FWCRulesWindowText("alertInfoNoRuleFoundFormat %lu"), quint64(missing));
    } else if (missing == 1) {
        message = FWCRulesWindowText("alertMessageOneRuleNotFound");
        informative = FWCRulesWindowText("alertInfoOneRuleNotFound");
    } else {
        message = FWCRulesWindowText("alertMessageMultipleRulesNotFound");
        informative = NS::format(FWCRulesWindowText("alertInfoMultipleRulesNotFoundFormat %lu"), quint64(missing));
    }
    runAlert(NS::AlertStyle::Informational, message, informative);
}

void createRuleOfArgument(FWCDocument& document, FWCRulesWindowCommands& window, const QVariantMap& plist)
{
    const auto rule = document.createNewRuleWithProfile(document.activeProfile());
    if (!rule)
        return;
    const QString processPath = nonEmptyString(plist, QStringLiteral("processPath"));
    if (!processPath.isNull()) {
        const QString simulatorName = FWSimulatorAppNameForPath(processPath);
        rule->setProcessPath(simulatorName.isEmpty() ? processPath : simulatorName);
    }
    if (const QString via = nonEmptyString(plist, QStringLiteral("viaProcessPath")); !via.isNull())
        rule->setViaProcessPath(via);
    if (const QString module = nonEmptyString(plist, QStringLiteral("moduleName")); !module.isNull())
        rule->setModuleName(module);
    if (const QString name = nonEmptyString(plist, QStringLiteral("customName")); !name.isNull())
        rule->setCustomRuleName(name);
    if (const QString destination = nonEmptyString(plist, QStringLiteral("destination")); !destination.isNull())
        if (const auto parsed = FWCDestination::destinationWithString(destination, false))
            rule->setDestination(parsed);
    rule->setAction(integerValue(plist.value(QStringLiteral("ruleAction"))).value_or(0) != 0 ? FWCRuleActionDeny
                                                                                                : FWCRuleActionAllow);
    rule->setDirection(integerValue(plist.value(QStringLiteral("ruleDirection"))).value_or(0) == 1
                           ? FWCRuleDirectionIncoming
                           : FWCRuleDirectionOutgoing);
    // Only an explicit 0 makes a rule for the system's processes; the sender's own user otherwise.
    const auto owner = integerValue(plist.value(QStringLiteral("processOwner")));
    rule->setProcessOwnerScope(owner && *owner == 0 ? FWCProcessOwnerScopeSystem : FWCProcessOwnerScopeMe);
    window.inspectAndInsertRules({rule});
}

void performArgument(FWCDocument& document, FWCRulesWindowCommands& window, const QVariantMap& arguments)
{
    const QVariant decoded =
        FWDecodeCommandArgument(argument(arguments, QStringLiteral("arg")), FWCCommandURLs::ArgumentWindowSeconds);
    if (decoded.typeId() != QMetaType::QVariantMap) {
        NS::Log("configuration: ignored an rpc command whose argument is stale, forged or unreadable");
        return;
    }
    const QVariantMap plist = decoded.toMap();
    const QString command = plist.value(QStringLiteral("Command")).toString();
    if (command == QLatin1String("ShowRules"))
        showRulesOfArgument(document, window, plist);
    else if (command == QLatin1String("CreateRule"))
        createRuleOfArgument(document, window, plist);
}

} // namespace

namespace FWCCommandURLs {

int filterScopeForName(const QString& name)
{
    static const QHash<QString, int> scopes{
        {QStringLiteral("last24h"), 18},          {QStringLiteral("temporary"), 19},
        {QStringLiteral("unapproved"), 20},       {QStringLiteral("invalid"), 65},
        {QStringLiteral("gui"), 21},              {QStringLiteral("background"), 22},
        {QStringLiteral("protected"), 23},        {QStringLiteral("global"), 24},
        {QStringLiteral("system"), 25},           {QStringLiteral("incoming"), 26},
        {QStringLiteral("redundant"), 66},        {QStringLiteral("suggestedLogin"), 33},
        {QStringLiteral("suggestedIncoming"), 34}, {QStringLiteral("suggestedSilentMode"), 35},
        {QStringLiteral("suggestedFullScreenApp"), 36}, {QStringLiteral("suggestedAlertTimeout"), 37},
        {QStringLiteral("suggestedExpiredTemporary"), 38},
    };
    return scopes.value(name, AllRulesScope);
}

void perform(FWCDocument& document, const QVCommandURL& url)
{
    static const QStringList commands{QStringLiteral("add-deny-rule"), QStringLiteral("show-rules"),
                                      QStringLiteral("show-profile"), QStringLiteral("rpc")};
    const QString command = url.command();
    if (!commands.contains(command))
        return;
    FWCRulesWindowCommands* window = FWCRulesWindowOfDocument(document);
    if (!window) {
        NS::Log("configuration: no rules window to carry out the command %@", command);
        return;
    }
    const QVariantMap arguments = url.arguments().value_or(QVariantMap());
    if (command == QLatin1String("add-deny-rule"))
        addDenyRule(document, *window, arguments);
    else if (command == QLatin1String("show-rules"))
        showRules(*window, arguments);
    else if (command == QLatin1String("show-profile"))
        showProfile(document, *window, arguments);
    else
        performArgument(document, *window, arguments);
}

} // namespace FWCCommandURLs
