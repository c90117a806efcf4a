#include "FWCRule.h"

#include "FWCDestination.h"
#include "FWCFileIconTransformer.h"
#include "FWCLocalizedHelpTextTransformer.h"
#include "FWCRuleDisplay.h"
#include "FWCRuleTextFormat.h"

#include "QVLocalizedString.h"
#include "QVStringExtensions.h"

#include "appkit/Color.h"
#include "appkit/Image.h"
#include "foundation/AttributedString.h"
#include "foundation/KeyValueCoding.h"

#include <unistd.h>

NS_DEFINE_CLASS(FWCRule, 0)
NS_PROPERTIES(FWCRule,
              NS::attribute("action", &FWCRule::action, &FWCRule::setAction),
              NS::attribute("approved", &FWCRule::isApproved, &FWCRule::setApproved),
              NS::attribute("creationDate", &FWCRule::creationDate, &FWCRule::setCreationDate),
              NS::attribute("customHelpText", &FWCRule::customHelpText, &FWCRule::setCustomHelpText),
              NS::attribute("customRuleName", &FWCRule::customRuleName, &FWCRule::setCustomRuleName),
              NS::attribute("deleted", &FWCRule::isDeleted, &FWCRule::setDeleted),
              NS::toOne("destination", &FWCRule::destination, &FWCRule::setDestination),
              NS::attribute("direction", &FWCRule::direction, &FWCRule::setDirection),
              NS::attribute("enabled", &FWCRule::isEnabled, &FWCRule::setEnabled),
              NS::attribute("expiryDate", &FWCRule::expiryDate, &FWCRule::setExpiryDate),
              NS::attribute("factoryIdentifier", &FWCRule::factoryIdentifier, &FWCRule::setFactoryIdentifier),
              NS::attribute("helpText", &FWCRule::helpText, &FWCRule::setHelpText),
              NS::attribute("hidden", &FWCRule::isHidden, &FWCRule::setHidden),
              NS::attribute("informational", &FWCRule::isInformational, &FWCRule::setInformational),
              NS::attribute("lifetime", &FWCRule::lifetime, &FWCRule::setLifetime),
              NS::attribute("modificationDate", &FWCRule::modificationDate, &FWCRule::setModificationDate),
              NS::attribute("moduleName", &FWCRule::moduleName, &FWCRule::setModuleName),
              NS::attribute("origin", &FWCRule::origin, &FWCRule::setOrigin),
              NS::attribute("portRange", &FWCRule::portRange, &FWCRule::setPortRange),
              NS::attribute("processOwnerScope", &FWCRule::processOwnerScope, &FWCRule::setProcessOwnerScope)
                  .affectedBy({"userID"}),
              NS::attribute("processPath", &FWCRule::processPath, &FWCRule::setProcessPath),
              NS::toOne("profile", &FWCRule::profile, &FWCRule::setProfile),
              NS::attribute("protected", &FWCRule::isProtected, &FWCRule::setProtected),
              NS::attribute("protocol", &FWCRule::protocol, &FWCRule::setProtocol),
              NS::attribute("semanticIdentifier", &FWCRule::semanticIdentifier, &FWCRule::setSemanticIdentifier),
              NS::attribute("viaProcessPath", &FWCRule::viaProcessPath, &FWCRule::setViaProcessPath),
              NS::attribute("suggestionType", &FWCRule::suggestionType).affectedBy({"origin"}),
              NS::toOne("coveredByRules", &FWCRule::coveredByRules, &FWCRule::setCoveredByRules),
              NS::toOne("coveringRules", &FWCRule::coveringRules, &FWCRule::setCoveringRules),
              NS::attribute("portRangeDescription", &FWCRule::portRangeDescription).affectedBy({"portRange"}),
              NS::attribute("protocolDescription", &FWCRule::protocolDescription).affectedBy({"protocol"}),
              NS::attribute("localizedHelpText", &FWCRule::localizedHelpText, &FWCRule::setLocalizedHelpText)
                  .affectedBy({"helpText", "customHelpText"}),
              NS::attribute("temporaryRule", &FWCRule::isTemporaryRule).affectedBy({"lifetime"}),
              NS::attribute("isActive", &FWCRule::isActive).affectedBy({"enabled"}),
              NS::attribute("isEditable", &FWCRule::isEditable).affectedBy({"protected"}),
              NS::attribute("isProcessPathValid", &FWCRule::isProcessPathValid),
              NS::attribute("isViaProcessPathValid", &FWCRule::isViaProcessPathValid),
              NS::attribute("isValid", &FWCRule::isValid).affectedBy({"processPath", "viaProcessPath"}),
              NS::attribute("isFactoryRule", &FWCRule::isFactoryRule).affectedBy({"factoryIdentifier"}),
              NS::attribute("isSuggestion", &FWCRule::isSuggestion),
              NS::attribute("isRedundant", &FWCRule::isRedundant).affectedBy({"coveredByRules"}),
              NS::attribute("isCovering", &FWCRule::isCovering).affectedBy({"coveringRules"}),
              NS::attribute("processBundlePath", &FWCRule::processBundlePath, &FWCRule::setProcessBundlePath)
                  .affectedBy({"processPath"}),
              NS::attribute("processName", &FWCRule::processName, &FWCRule::setProcessName).affectedBy({"processPath"}),
              NS::attribute("viaProcessDisplayName", &FWCRule::viaProcessDisplayName).affectedBy({"viaProcessPath"}),
              NS::attribute("viaProcessDisplayPath", &FWCRule::viaProcessDisplayPath).affectedBy({"viaProcessPath"}),
              NS::attribute("processAndViaName", &FWCRule::processAndViaName, &FWCRule::setProcessAndViaName)
                  .affectedBy({"processPath", "viaProcessPath"}),
              NS::attribute("destinationType", &FWCRule::destinationType, &FWCRule::setDestinationType)
                  .affectedBy({"destination"}),
              NS::attribute("destinationArgument", &FWCRule::destinationArgument).affectedBy({"destination"}),
              NS::attribute("processBundleIdentifier", &FWCRule::processBundleIdentifier),
              NS::attribute("enclosingFolder", &FWCRule::enclosingFolder),
              NS::attribute("isGUIApplication", &FWCRule::isGUIApplication),
              NS::attribute("_isIOSSimulatorApplicationRule", &FWCRule::isIOSSimulatorApplicationRule),
              NS::attribute("summary", &FWCRule::summary)
                  .affectedBy({"action", "portRange", "protocol", "profile.name", "destination", "viaProcessPath",
                               "coveredByRules", "coveringRules", "protected", "enabled", "isActive",
                               "temporaryRule"}),
              NS::toOne("attributedSummary", &FWCRule::attributedSummary).affectedBy({"summary", "summaryTextColor"}),
              NS::attribute("filterSummary", &FWCRule::filterSummary),
              NS::toOne("detailedSummary", &FWCRule::detailedSummary)
                  .affectedBy({"action", "customRuleName", "destination", "portRange", "processPath", "protocol",
                               "temporaryRule", "viaProcessPath"}),
              NS::attribute("ruleName", &FWCRule::ruleName).affectedBy({"processPath", "customRuleName"}),
              NS::attribute("creationDateDisplayString", &FWCRule::creationDateDisplayString)
                  .affectedBy({"creationDate"}),
              NS::attribute("processPathDisplayString", &FWCRule::processPathDisplayString).affectedBy({"processPath"}),
              NS::attribute("abbreviatedProcessAndViaPath", &FWCRule::abbreviatedProcessAndViaPath)
                  .affectedBy({"processPath", "viaProcessPath"}),
              NS::attribute("processAndViaPath", &FWCRule::processAndViaPath).affectedBy({"processPath", "viaProcessPath"}),
              NS::attribute("shouldBeShownDimmedInRuleList", &FWCRule::shouldBeShownDimmedInRuleList),
              NS::toOne("summaryTextColor", &FWCRule::summaryTextColor).affectedBy({"isActive", "enabled", "temporaryRule"}),
              NS::toOne("ruleNameTextColor", &FWCRule::ruleNameTextColor).affectedBy({"processPath"}),
              NS::attribute("destinationLabel", &FWCRule::destinationLabel).affectedBy({"destination"}),
              NS::toOne("destinationLabelTextColor", &FWCRule::destinationLabelTextColor).affectedBy({"destination"}),
              NS::attribute("destinationToolTip", &FWCRule::destinationToolTip).affectedBy({"destination"}),
              NS::toOne("smallApplicationIcon", &FWCRule::smallApplicationIcon).affectedBy({"processPath"}),
              NS::toOne("actionIcon", &FWCRule::actionIcon).affectedBy({"action"}),
              NS::toOne("highlightedActionIcon", &FWCRule::highlightedActionIcon).affectedBy({"action"}),
              NS::toOne("prominenceIcon", &FWCRule::prominenceIcon)
                  .affectedBy({"approved", "temporaryRule", "processOwnerScope"}),
              NS::attribute("prominenceToolTip", &FWCRule::prominenceToolTip)
                  .affectedBy({"approved", "temporaryRule", "processOwnerScope"}))

QStringList FWCRule::propertyKeys() const
{
    static const QStringList keys =
        FWCModelObject::propertyKeys() +
        QStringList{"action",          "approved",     "creationDate",     "customHelpText",
                    "customRuleName",  "deleted",      "destination",      "direction",
                    "enabled",         "expiryDate",   "factoryIdentifier", "helpText",
                    "hidden",          "informational", "lifetime",         "modificationDate",
                    "moduleName",      "origin",       "portRange",        "processOwnerScope",
                    "processPath",     "profile",      "protected",        "protocol",
                    "semanticIdentifier", "viaProcessPath"};
    return keys;
}

qint64 FWCRule::processOwnerScope() const
{
    const QVariant owner = userID();
    if (!owner.isValid())
        return FWCProcessOwnerScopeAnyone;
    return NS::unsignedLongLongValue(owner) == 0 ? FWCProcessOwnerScopeSystem : FWCProcessOwnerScopeMe;
}

void FWCRule::setProcessOwnerScope(qint64 scope)
{
    switch (scope) {
    case FWCProcessOwnerScopeSystem:
        setUserID(QVariant(quint32(0)));
        break;
    case FWCProcessOwnerScopeAnyone:
        setUserID(QVariant());
        break;
    default:
        setUserID(QVariant(quint32(::getuid())));
        break;
    }
}

// --- Rule text -----------------------------------------------------------------------------------------------

QString FWCRule::stringRepresentation() const
{
    FWCRuleTextValues values;
    values.action = action();
    values.direction = direction();
    values.processPath = processPath();
    values.viaProcessPath = viaProcessPath();
    values.moduleName = moduleName();
    values.processOwnerScope = processOwnerScope();
    values.destination = std::dynamic_pointer_cast<FWCDestination>(destination());
    values.portRange = portRange();
    values.protocol = protocol();
    values.localizedHelpText = localizedHelpText();
    return FWCRuleTextFormat::stringRepresentation(values);
}

std::optional<QVariantMap> FWCRule::valueDictionaryFromStringRepresentation(const QString& text)
{
    return FWCRuleTextFormat::valueDictionaryFromStringRepresentation(text);
}

std::optional<NS::Range> FWCRule::portRangeFromString(const QString& text, NS::Ref<NS::Error>* error)
{
    return FWCRuleTextFormat::portRangeFromString(text, error);
}

NS::Range FWCRule::portRangeFromString(const QString& text) { return FWCRuleTextFormat::portRangeFromString(text); }

std::optional<quint64> FWCRule::protocolFromString(const QString& text, NS::Ref<NS::Error>* error)
{
    return FWCRuleTextFormat::protocolFromString(text, error);
}

qint64 FWCRule::protocolFromString(const QString& text) { return FWCRuleTextFormat::protocolFromString(text); }

QString FWCRule::portRangeDescriptionForPortRange(NS::Range range)
{
    return FWCRuleTextFormat::portRangeDescriptionForPortRange(range);
}

QString FWCRule::protocolDescriptionForProtocol(quint64 protocol)
{
    return FWCRuleTextFormat::protocolDescriptionForProtocol(protocol);
}

QString FWCRule::portRangeDescription() const { return portRangeDescriptionForPortRange(portRange()); }

QString FWCRule::protocolDescription() const { return protocolDescriptionForProtocol(protocol()); }

// --- Help text -----------------------------------------------------------------------------------------------

QString FWCRule::localizedHelpText() const
{
    const QString custom = customHelpText();
    if (!custom.isNull())
        return custom;
    // Rendered once per stored text: a change of the stored help text renders it again.
    const QString stored = helpText();
    if (!m_renderedHelpTextSource || *m_renderedHelpTextSource != stored ||
        m_renderedHelpTextSource->isNull() != stored.isNull()) {
        static const auto transformer = NS::make<FWCLocalizedHelpTextTransformer>();
        const QVariant rendered = stored.isNull() ? QVariant() : transformer->transformedValue(QVariant(stored));
        m_renderedHelpText = rendered.isValid() ? rendered.toString() : QString();
        if (m_renderedHelpText.isNull())
            m_renderedHelpText = QStringLiteral("");
        m_renderedHelpTextSource = stored;
    }
    return m_renderedHelpText;
}

void FWCRule::setLocalizedHelpText(const QString& text) { setCustomHelpText(text.isNull() ? QStringLiteral("") : text); }

// --- Derived state: see FWCRuleViewModel.cpp --------------------------------------------------------------

// --- Display -------------------------------------------------------------------------------------------------

FWCRuleDisplayValues FWCRule::displayValues() const
{
    FWCRuleDisplayValues values;
    values.action = action();
    values.direction = direction();
    values.protocol = protocol();
    values.portRange = portRange();
    values.destination = std::dynamic_pointer_cast<FWCDestination>(destination());
    values.lifetime = lifetime();
    const QVariant expiry = expiryDate();
    if (expiry.metaType() == QMetaType::fromType<NS::Date>())
        values.expiryDate = expiry.value<NS::Date>();
    const QVariant created = creationDate();
    if (created.metaType() == QMetaType::fromType<NS::Date>())
        values.creationDate = created.value<NS::Date>();
    values.processOwnerScope = processOwnerScope();
    values.suggestionType = suggestionType();
    values.approved = isApproved();
    values.active = isActive();
    values.processPath = processPath();
    values.viaProcessPath = viaProcessPath();
    values.processBundlePath = processBundlePath();
    values.customRuleName = customRuleName();
    values.processName = processName();
    values.viaProcessDisplayName = viaProcessDisplayName();
    values.viaProcessDisplayPath = viaProcessDisplayPath();
    values.processPathValid = isProcessPathValid();
    values.viaProcessPathValid = isViaProcessPathValid();
    return values;
}

QString FWCRule::summary() const { return FWCRuleDisplay::summary(displayValues(), false); }
NS::Ref<NS::AttributedString> FWCRule::attributedSummary() const { return FWCRuleDisplay::attributedSummary(displayValues()); }
QString FWCRule::filterSummary() const { return FWCRuleDisplay::filterSummary(displayValues()); }
NS::Ref<NS::AttributedString> FWCRule::detailedSummary() const { return FWCRuleDisplay::detailedSummary(displayValues()); }
QString FWCRule::ruleName() const { return FWCRuleDisplay::ruleName(displayValues()); }
QString FWCRule::creationDateDisplayString() const { return FWCRuleDisplay::creationDateDisplayString(displayValues()); }
QString FWCRule::processPathDisplayString() const { return FWCRuleDisplay::processPathDisplayString(displayValues()); }
QString FWCRule::abbreviatedProcessAndViaPath() const
{
    return FWCRuleDisplay::abbreviatedProcessAndViaPath(displayValues());
}
QString FWCRule::processAndViaPath() const { return FWCRuleDisplay::processAndViaPath(displayValues()); }
bool FWCRule::shouldBeShownDimmedInRuleList() const { return FWCRuleDisplay::shouldBeShownDimmedInRuleList(displayValues()); }
NS::Ref<NS::Color> FWCRule::summaryTextColor() const { return FWCRuleDisplay::summaryTextColor(displayValues()); }
NS::Ref<NS::Color> FWCRule::ruleNameTextColor() const { return FWCRuleDisplay::ruleNameTextColor(displayValues()); }
QString FWCRule::destinationLabel() const { return FWCRuleDisplay::destinationLabel(displayValues()); }
NS::Ref<NS::Color> FWCRule::destinationLabelTextColor() const
{
    return FWCRuleDisplay::destinationLabelTextColor(displayValues());
}
QString FWCRule::destinationToolTip() const { return FWCRuleDisplay::destinationToolTip(displayValues()); }
NS::Ref<NS::Image> FWCRule::smallApplicationIcon() const { return FWCRuleDisplay::smallApplicationIcon(displayValues()); }
NS::Ref<NS::Image> FWCRule::actionIcon() const { return FWCRuleDisplay::actionIcon(displayValues(), false); }
NS::Ref<NS::Image> FWCRule::highlightedActionIcon() const { return FWCRuleDisplay::actionIcon(displayValues(), true); }

NS::Ref<NS::Image> FWCRule::prominenceIcon() const
{
    const QString name = FWCRuleDisplay::prominenceIconName(displayValues());
    return name.isNull() ? nullptr : NS::Image::imageNamed(name);
}

QString FWCRule::prominenceToolTip() const { return FWCRuleDisplay::prominenceToolTip(displayValues()); }
