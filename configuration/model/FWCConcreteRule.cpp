#include "FWCConcreteRule.h"

#include "QVModelObjectIdentifier.h"

#include "foundation/Null.h"
#include "foundation/Values.h"

NS_DEFINE_CLASS(FWCConcreteRule, 0)


void FWCConcreteRule::initWithModelObjectIdentifier(const QVariant& identifier)
{
    FWCRule::initWithModelObjectIdentifier(identifier);
    m_identifier = identifier.isValid() ? NS::copyValue(identifier) : QVModelObjectIdentifiers::temporaryModelObjectIdentifier();
}

QVariant FWCConcreteRule::modelObjectIdentifier() const { return get(m_identifier); }
QVariant FWCConcreteRule::userID() const { return get(m_userID); }
void FWCConcreteRule::setUserID(const QVariant& userID) { put("userID", m_userID, normalizedUserID(userID)); }
quint64 FWCConcreteRule::semanticIdentifier() const { return get(m_semanticIdentifier); }
void FWCConcreteRule::setSemanticIdentifier(quint64 value) { put("semanticIdentifier", m_semanticIdentifier, value); }
QString FWCConcreteRule::processPath() const { return get(m_processPath); }
void FWCConcreteRule::setProcessPath(const QString& value) { put("processPath", m_processPath, value); }
QString FWCConcreteRule::viaProcessPath() const { return get(m_viaProcessPath); }
void FWCConcreteRule::setViaProcessPath(const QString& value) { put("viaProcessPath", m_viaProcessPath, value); }
QString FWCConcreteRule::moduleName() const { return get(m_moduleName); }
void FWCConcreteRule::setModuleName(const QString& value) { put("moduleName", m_moduleName, value); }
QString FWCConcreteRule::helpText() const { return get(m_helpText); }
void FWCConcreteRule::setHelpText(const QString& value) { put("helpText", m_helpText, value); }
QString FWCConcreteRule::customHelpText() const { return get(m_customHelpText); }
void FWCConcreteRule::setCustomHelpText(const QString& value) { put("customHelpText", m_customHelpText, value); }
QString FWCConcreteRule::customRuleName() const { return get(m_customRuleName); }
void FWCConcreteRule::setCustomRuleName(const QString& value) { put("customRuleName", m_customRuleName, value); }
QVariant FWCConcreteRule::creationDate() const { return get(m_creationDate); }
void FWCConcreteRule::setCreationDate(const QVariant& value) { put("creationDate", m_creationDate, NS::nilForNull(value)); }
QVariant FWCConcreteRule::modificationDate() const { return get(m_modificationDate); }
void FWCConcreteRule::setModificationDate(const QVariant& value)
{
    put("modificationDate", m_modificationDate, NS::nilForNull(value));
}
QVariant FWCConcreteRule::expiryDate() const { return get(m_expiryDate); }
void FWCConcreteRule::setExpiryDate(const QVariant& value) { put("expiryDate", m_expiryDate, NS::nilForNull(value)); }
NS::ObjectRef FWCConcreteRule::destination() const { return get(m_destination); }
void FWCConcreteRule::setDestination(const NS::ObjectRef& value) { put("destination", m_destination, value); }
NS::Ref<FWCProfile> FWCConcreteRule::profile() const { return get(m_profile); }
void FWCConcreteRule::setProfile(const NS::ObjectRef& value)
{
    put("profile", m_profile, std::dynamic_pointer_cast<FWCProfile>(value));
}
quint64 FWCConcreteRule::protocol() const { return get(m_protocol); }
void FWCConcreteRule::setProtocol(quint64 value) { put("protocol", m_protocol, value); }
NS::Range FWCConcreteRule::portRange() const { return get(m_portRange); }
void FWCConcreteRule::setPortRange(NS::Range value) { put("portRange", m_portRange, value); }
bool FWCConcreteRule::isApproved() const { return !get(m_unapproved); }
void FWCConcreteRule::setApproved(bool value) { put("approved", m_unapproved, !value); }
bool FWCConcreteRule::isEnabled() const { return !get(m_disabled); }
void FWCConcreteRule::setEnabled(bool value) { put("enabled", m_disabled, !value); }
bool FWCConcreteRule::isProtected() const { return get(m_protected); }
void FWCConcreteRule::setProtected(bool value) { put("protected", m_protected, value); }
qint64 FWCConcreteRule::action() const { return get(m_action); }
void FWCConcreteRule::setAction(qint64 value) { put("action", m_action, value); }
qint64 FWCConcreteRule::direction() const { return get(m_direction); }
void FWCConcreteRule::setDirection(qint64 value) { put("direction", m_direction, value); }
qint64 FWCConcreteRule::lifetime() const { return get(m_lifetime); }
void FWCConcreteRule::setLifetime(qint64 value) { put("lifetime", m_lifetime, value); }

void FWCConcreteRule::renewSemanticIdentifier() { setSemanticIdentifier(semanticIdentifier() + 1); }
