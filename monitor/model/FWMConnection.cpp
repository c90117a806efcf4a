#include "FWMConnection.h"

#include "FWMConnectionSet.h"
#include "FWMDNSGroup.h"
#include "FWMDNSName.h"
#include "FWMProcessGroup.h"

#include "foundation/Coder.h"
#include "foundation/Exception.h"

NS_DEFINE_CLASS(FWMConnection, 0)

void FWMConnection::raiseAbstract(const char* method) const
{
    NS::Exception::raise(NS::InternalInconsistencyException,
                         QStringLiteral("abstract superclass method called: [FWMConnection %1]").arg(QLatin1String(method)));
}

FWMDataModel* FWMConnection::dataModel() const
{
    raiseAbstract("dataModel");
}

FWMDNSGroup* FWMConnection::addressGroup() const
{
    raiseAbstract("addressGroup");
}

const NS::Ref<FWMDNSName>& FWMConnection::peerName() const
{
    raiseAbstract("peerName");
}

void FWMConnection::setPeerName(const NS::Ref<FWMDNSName>&)
{
    raiseAbstract("setPeerName:");
}

int32_t FWMConnection::currentConnectCount() const
{
    raiseAbstract("currentConnectCount:");
}

template <class F> void FWMConnection::refile(F&& change)
{
    NS::ObjectRef keep = self();
    FWMConnectionSet* set = m_connectionSet;
    if (set)
        set->removeConnection(this);
    change();
    if (set)
        set->addConnection(std::static_pointer_cast<FWMConnection>(keep));
}

void FWMConnection::setProcessGroup(const NS::Ref<FWMProcessGroup>& group)
{
    if (group == m_processGroup)
        return;
    refile([&] { m_processGroup = group; });
}

void FWMConnection::setConnectDirection(int8_t direction)
{
    if (direction == m_connectDirection)
        return;
    refile([&] { m_connectDirection = direction; });
}

void FWMConnection::setRuleID(const NS::Ref<FWModelObjectIdentifier>& ruleID)
{
    if (!ruleID || ruleID == m_ruleID)
        return;
    m_ruleID = ruleID;
    FWMChangeRecord record;
    record.type = FWMChangeRuleID;
    record.object = ruleID.get();
    sendRecord(record);
}

void FWMConnection::sendDelta(int32_t type, int32_t delta)
{
    FWMChangeRecord record;
    record.type = type;
    record.delta = delta;
    sendRecord(record);
}

QVariant FWMConnection::indexValueForKey(const QString& key) const
{
    if (key == QLatin1String("processGroup"))
        return QVIndexable::identity(m_processGroup.get());
    if (key == QLatin1String("protocol"))
        return QVariant::fromValue<qlonglong>(m_protocol);
    if (key == QLatin1String("port"))
        return QVariant::fromValue<qlonglong>(m_port);
    if (key == QLatin1String("connectDirection"))
        return QVariant::fromValue<qlonglong>(m_connectDirection);
    if (key == QLatin1String("addressGroup"))
        return QVIndexable::identity(addressGroup());
    return {};
}

QString FWMConnection::description() const
{
    const char* arrow = m_connectDirection == 0 ? "->" : m_connectDirection == 1 ? "<-" : m_connectDirection == 2 ? "<->" : "-";
    FWMDNSGroup* group = addressGroup();
    return QStringLiteral("%1 (%2): %3 %4 %5:%6")
        .arg(className())
        .arg(quintptr(this), 0, 16)
        .arg(m_processGroup ? m_processGroup->viaName() : QString())
        .arg(QLatin1String(arrow))
        .arg(group && group->primaryDNSName() ? group->primaryDNSName()->stringValue() : QString())
        .arg(m_port);
}

void FWMConnection::initWithPrototype(const NS::Object& object, FWMDuplicationContext& context)
{
    FWMModelObject::initWithPrototype(object, context);
    const auto& prototype = static_cast<const FWMConnection&>(object);
    m_port = prototype.m_port;
    m_protocol = prototype.m_protocol;
    m_ruleID = prototype.m_ruleID; // identifiers are immutable values
    m_connectDirection = prototype.m_connectDirection;
    m_processGroup = context.duplicateOf(prototype.m_processGroup);
}

void FWMConnection::encodeWithCoder(NS::Coder& coder) const
{
    coder.encodeInt32(m_port, QStringLiteral("port"));
    coder.encodeInt32(m_protocol, QStringLiteral("protocol"));
    coder.encodeObject(NS::wrap(m_ruleID), QStringLiteral("ruleID"));
    coder.encodeInt32(m_connectDirection, QStringLiteral("connectDirection"));
    coder.encodeObject(NS::wrap(m_processGroup), QStringLiteral("processGroup"));
    // The set is written only when it is in the archive anyway; a reader files the connection itself.
    coder.encodeConditionalObject(m_connectionSet ? NS::wrap(m_connectionSet->self()) : QVariant(),
                                  QStringLiteral("connectionSet"));
}

bool FWMConnection::initWithCoder(NS::Coder& coder)
{
    m_port = coder.decodeInt32(QStringLiteral("port"));
    m_protocol = int16_t(coder.decodeInt32(QStringLiteral("protocol")));
    m_ruleID = coder.decodeObjectOfClass<FWModelObjectIdentifier>(QStringLiteral("ruleID"));
    m_connectDirection = int8_t(coder.decodeInt32(QStringLiteral("connectDirection")));
    m_processGroup = coder.decodeObjectOfClass<FWMProcessGroup>(QStringLiteral("processGroup"));
    return true;
}
