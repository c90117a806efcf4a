#include "foundation/Error.h"
#include "foundation/Exception.h"
#include "foundation/PropertyList.h"
#include "foundation/Values.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(Error, "NSError", 0)

namespace {

QString stringEntry(const QVariantMap& userInfo, const QString& key)
{
    const QVariant text = userInfo.value(key);
    return text.metaType().id() == QMetaType::QString ? text.toString() : QString();
}

[[noreturn]] void raiseWrongType(const char* field, const char* expected, const QVariant& value)
{
    const ObjectRef object = unwrapObject(value);
    Exception::raise(InvalidUnarchiveOperationException,
                     QStringLiteral("%1: expected %2, found %3")
                         .arg(QLatin1String(field), QLatin1String(expected),
                              object ? object->className() : QString::fromLatin1(value.typeName())));
}

// A nil value reads as a null string; anything but a string raises.
QString decodedString(const QVariant& value, const char* field)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (value.metaType().id() != QMetaType::QString)
        raiseWrongType(field, "a string", value);
    return value.toString();
}

// A nil value reads as an empty dictionary; anything but a dictionary raises.
// Whether a user-info value is a property list in which errors may stand for values (an underlying error),
// none of which leads back to `self`. Decoding registers an object before its fields are read, so an archive
// can make an error's user info hold the error itself; such a cycle would never be freed.
bool isUserInfoValue(const QVariant& value, const Error* self, int depth)
{
    if (depth > PropertyList::MaxDepth)
        return false;
    if (holdsObject(value)) {
        auto error = std::dynamic_pointer_cast<Error>(unwrapObject(value));
        if (!error || error.get() == self)
            return false;
        const QVariantMap info = error->userInfo();
        for (auto it = info.cbegin(); it != info.cend(); ++it)
            if (!isUserInfoValue(it.value(), self, depth + 1))
                return false;
        return true;
    }
    switch (value.metaType().id()) {
    case QMetaType::QVariantList:
        for (const QVariant& item : value.toList())
            if (!isUserInfoValue(item, self, depth + 1))
                return false;
        return true;
    case QMetaType::QVariantMap:
        for (const QVariant& item : value.toMap())
            if (!isUserInfoValue(item, self, depth + 1))
                return false;
        return true;
    default:
        return isPropertyList(value);
    }
}

QVariantMap decodedDictionary(const QVariant& value, const char* field, const Error* self)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (value.metaType().id() != QMetaType::QVariantMap)
        raiseWrongType(field, "a dictionary", value);
    if (!isUserInfoValue(value, self, 0))
        Exception::raise(InvalidUnarchiveOperationException,
                         QStringLiteral("%1 holds a value that is neither a property list nor an unrelated error")
                             .arg(QLatin1String(field)));
    return value.toMap();
}

} // namespace

Error::Error(QString domain, qint64 code, QVariantMap userInfo)
    : m_domain(std::move(domain)), m_code(code), m_userInfo(std::move(userInfo))
{
}

Ref<Error> Error::errorWithDomain(const QString& domain, qint64 code, const QVariantMap& userInfo)
{
    return make<Error>(domain, code, userInfo);
}

void Error::setErrorFields(QString domain, qint64 code, QVariantMap userInfo)
{
    m_domain = std::move(domain);
    m_code = code;
    m_userInfo = std::move(userInfo);
}

QString Error::localizedDescription() const
{
    const QVariant text = m_userInfo.value(LocalizedDescriptionKey);
    if (text.metaType().id() == QMetaType::QString)
        return text.toString();
    return QStringLiteral("The operation couldn’t be completed. (%1 error %2.)").arg(m_domain).arg(m_code);
}

QString Error::localizedFailureReason() const { return stringEntry(m_userInfo, LocalizedFailureReasonErrorKey); }

QString Error::localizedRecoverySuggestion() const
{
    return stringEntry(m_userInfo, LocalizedRecoverySuggestionErrorKey);
}

std::optional<QStringList> Error::localizedRecoveryOptions() const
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

QString Error::description() const
{
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\" UserInfo=%4")
        .arg(m_domain)
        .arg(m_code)
        .arg(localizedDescription(), m_userInfo.isEmpty() ? QStringLiteral("(null)") : describe(m_userInfo));
}

bool Error::isEqual(const Object* other) const
{
    if (other == this)
        return true;
    const auto* o = dynamic_cast<const Error*>(other);
    return o && o->m_code == m_code && o->m_domain == m_domain && isEqualValue(o->m_userInfo, m_userInfo);
}

size_t Error::hash() const { return size_t(m_code) ^ qHash(m_domain); }

ObjectRef Error::copy() const { return std::const_pointer_cast<Object>(self()); }

void Error::encodeWithCoder(Coder& coder) const
{
    const QVariant domain = m_domain.isNull() ? QVariant() : QVariant(m_domain);
    const QVariant userInfo = m_userInfo.isEmpty() ? QVariant() : QVariant(m_userInfo);
    if (coder.allowsKeyedCoding()) {
        coder.encodeObject(domain, QStringLiteral("NSDomain"));
        coder.encodeInt64(m_code, QStringLiteral("NSCode"));
        coder.encodeObject(userInfo, QStringLiteral("NSUserInfo"));
    } else {
        coder.encodeInt64(m_code);
        coder.encodeObject(domain);
        coder.encodeObject(userInfo);
    }
}

bool Error::initWithCoder(Coder& coder)
{
    if (coder.allowsKeyedCoding()) {
        m_domain = decodedString(coder.decodeObject(QStringLiteral("NSDomain")), "NSDomain");
        m_code = coder.decodeInt64(QStringLiteral("NSCode"));
        m_userInfo = decodedDictionary(coder.decodeObject(QStringLiteral("NSUserInfo")), "NSUserInfo", this);
    } else {
        m_code = coder.decodeInt64();
        m_domain = decodedString(coder.decodeObject(), "domain");
        m_userInfo = decodedDictionary(coder.decodeObject(), "userInfo", this);
    }
    if (m_domain.isEmpty())
        Exception::raise(InvalidUnarchiveOperationException, QStringLiteral("an error without a domain"));
    return true;
}

} // namespace NS
