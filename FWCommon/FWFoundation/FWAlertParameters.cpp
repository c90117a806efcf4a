#include "FWAlertParameters.h"

#include "FWCodingSupport.h"
#include "foundation/Format.h"

NS_DEFINE_CLASS(FWAlertParameters, 0)

FWAlertParametersRef FWAlertParameters::initWithContextID(qint32 contextID, qint32 identifier)
{
    return NS::make<FWAlertParameters>(contextID, identifier);
}

bool FWAlertParameters::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    if (!other || !other->isKindOfClass(objectClassInfo()))
        return false;
    const auto* o = static_cast<const FWAlertParameters*>(other);
    return o->m_identifier == m_identifier && o->m_contextID == m_contextID;
}

size_t FWAlertParameters::hash() const
{
    return (size_t(quint32(m_identifier)) << 8) ^ size_t(quint32(m_contextID));
}

NS::ObjectRef FWAlertParameters::copy() const
{
    return NS::make<FWAlertParameters>(m_contextID, m_identifier);
}

QString FWAlertParameters::description() const
{
    return NS::format("<%@ %p identifier: %i, contextID: %i>", className(), this, m_identifier, m_contextID);
}

void FWAlertParameters::encodeWithCoder(NS::Coder& coder) const
{
    // The base class codes nothing. A coder that raises is logged and not raised again.
    try {
        if (coder.allowsKeyedCoding()) {
            coder.encodeInt32(m_identifier, QStringLiteral("identifier"));
            coder.encodeInt32(m_contextID, QStringLiteral("contextID"));
        } else {
            coder.encodeInt32(m_identifier);
            coder.encodeInt32(m_contextID);
        }
    } catch (const std::exception& e) {
        FWCoding::logLine(NS::format("%s exception: %@", "-[FWAlertParameters encodeWithCoder:]",
                                     QString::fromUtf8(e.what())));
    }
}

bool FWAlertParameters::initWithCoder(NS::Coder& coder)
{
    // A stream that ends early or holds another type refuses the object: a half-read request would name the
    // wrong alert or answer the wrong identifier.
    try {
        const bool keyed = coder.allowsKeyedCoding();
        m_identifier = keyed ? coder.decodeInt32(QStringLiteral("identifier")) : coder.decodeInt32();
        m_contextID = keyed ? coder.decodeInt32(QStringLiteral("contextID")) : coder.decodeInt32();
    } catch (const std::exception& e) {
        const auto* ns = dynamic_cast<const NS::Exception*>(&e);
        FWCoding::logLine(NS::format("%s exception: %@", "-[FWAlertParameters initWithCoder:]",
                                     ns ? QStringLiteral("%1: %2").arg(ns->name(), ns->reason())
                                        : QString::fromUtf8(e.what())));
        return false;
    }
    return true;
}
