#include "FWPlatformError.h"

#include "FWCodingSupport.h"
#include "foundation/Values.h"

NS_DEFINE_CLASS_NAMED(FWPlatformError, "NSError", 0)

FWPlatformError::FWPlatformError(QString domain, qint64 code, QVariantMap userInfo)
    : m_domain(std::move(domain)), m_code(code), m_userInfo(std::move(userInfo))
{
}

NS::Ref<FWPlatformError> FWPlatformError::errorWithDomain(const QString& domain, qint64 code,
                                                          const QVariantMap& userInfo)
{
    return NS::make<FWPlatformError>(domain, code, userInfo);
}

void FWPlatformError::setErrorFields(QString domain, qint64 code, QVariantMap userInfo)
{
    m_domain = std::move(domain);
    m_code = code;
    m_userInfo = std::move(userInfo);
}

QString FWPlatformError::localizedDescription() const
{
    const QVariant text = m_userInfo.value(LocalizedDescriptionKey);
    if (text.metaType().id() == QMetaType::QString)
        return text.toString();
    return QStringLiteral("The operation couldn’t be completed. (%1 error %2.)").arg(m_domain).arg(m_code);
}

static QString stringEntry(const QVariantMap& userInfo, const QString& key)
{
    const QVariant text = userInfo.value(key);
    return text.metaType().id() == QMetaType::QString ? text.toString() : QString();
}

QString FWPlatformError::localizedFailureReason() const
{
    return stringEntry(m_userInfo, LocalizedFailureReasonErrorKey);
}

QString FWPlatformError::localizedRecoverySuggestion() const
{
    return stringEntry(m_userInfo, LocalizedRecoverySuggestionErrorKey);
}

std::optional<QStringList> FWPlatformError::localizedRecoveryOptions() const
{
    const QVariant options = m_userInfo.value(LocalizedRecoveryOptionsErrorKey);
    if (!options.isValid())
        return std::nullopt;
    QStringList texts;
    for (const QVariant& option : options.toList())
        if (option.metaType().id() == QMetaType::QString)
            texts << option.toString();
    return texts;
}

QString FWPlatformError::description() const
{
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\" UserInfo=%4")
        .arg(m_domain)
        .arg(m_code)
        .arg(localizedDescription(), m_userInfo.isEmpty() ? QStringLiteral("(null)") : NS::describe(m_userInfo));
}

bool FWPlatformError::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    const auto* o = dynamic_cast<const FWPlatformError*>(other);
    return o && o->m_code == m_code && o->m_domain == m_domain && NS::isEqualValue(o->m_userInfo, m_userInfo);
}

size_t FWPlatformError::hash() const { return size_t(m_code) ^ qHash(m_domain); }

NS::ObjectRef FWPlatformError::copy() const { return std::const_pointer_cast<NS::Object>(self()); }

void FWPlatformError::encodeWithCoder(NS::Coder& coder) const
{
    const QVariant userInfo = m_userInfo.isEmpty() ? QVariant() : QVariant(m_userInfo);
    if (coder.allowsKeyedCoding()) {
        coder.encodeObject(FWCoding::fromString(m_domain), QStringLiteral("NSDomain"));
        coder.encodeInt64(m_code, QStringLiteral("NSCode"));
        coder.encodeObject(userInfo, QStringLiteral("NSUserInfo"));
    } else {
        coder.encodeInt64(m_code);
        coder.encodeObject(FWCoding::fromString(m_domain));
        coder.encodeObject(userInfo);
    }
}

bool FWPlatformError::initWithCoder(NS::Coder& coder)
{
    if (coder.allowsKeyedCoding()) {
        m_domain = FWCoding::toString(coder.decodeObject(QStringLiteral("NSDomain")), "NSDomain");
        m_code = coder.decodeInt64(QStringLiteral("NSCode"));
        m_userInfo = FWCoding::toDictionary(coder.decodeObject(QStringLiteral("NSUserInfo")), "NSUserInfo").value_or(QVariantMap());
    } else {
        m_code = coder.decodeInt64();
        m_domain = FWCoding::toString(coder.decodeObject(), "domain");
        m_userInfo = FWCoding::toDictionary(coder.decodeObject(), "userInfo").value_or(QVariantMap());
    }
    if (m_domain.isEmpty())
        FWCoding::raiseBadArchive(QStringLiteral("an error without a domain"));
    return true;
}
