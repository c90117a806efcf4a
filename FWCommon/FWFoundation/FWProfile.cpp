#include "FWProfile.h"

#include "FWCodingSupport.h"
#include "QVLocalizedString.h"
#include "foundation/Format.h"

NS_DEFINE_CLASS(FWProfile, 0)
NS_PROPERTIES(FWProfile,
              FWCoding::stringProperty<FWProfile>("name", &FWProfile::name, &FWProfile::setName),
              FWCoding::dateProperty<FWProfile>("creationDate", &FWProfile::creationDate, &FWProfile::setCreationDate),
              NS::attribute("hidden", &FWProfile::isHidden, &FWProfile::setHidden))

QString FWProfile::name() const
{
    std::lock_guard guard(m_propertyLock);
    return m_name;
}

void FWProfile::setName(const QString& name)
{
    changeValue(QStringLiteral("name"), [&] {
        std::lock_guard guard(m_propertyLock);
        m_name = name;
    });
}

std::optional<NS::Date> FWProfile::creationDate() const
{
    std::lock_guard guard(m_propertyLock);
    return m_creationDate;
}

void FWProfile::setCreationDate(const std::optional<NS::Date>& creationDate)
{
    changeValue(QStringLiteral("creationDate"), [&] {
        std::lock_guard guard(m_propertyLock);
        m_creationDate = creationDate;
    });
}

bool FWProfile::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    if (!other || !other->isKindOfClass(objectClassInfo()))
        return false;
    return isEqualToProfile(static_cast<const FWProfile*>(other));
}

bool FWProfile::isEqualToProfile(const FWProfile* other) const
{
    if (other == this)
        return true;
    if (!other)
        return false;
    return isEqualToModelObject(other) && isHidden() == other->isHidden() &&
           creationDate() == other->creationDate() && FWCoding::sameString(name(), other->name());
}

NS::ObjectRef FWProfile::copy() const
{
    auto copied = std::static_pointer_cast<FWProfile>(FWModelObject::copy());
    copied->setCreationDate(creationDate());
    copied->setName(name());
    copied->setHidden(isHidden());
    return copied;
}

QString FWProfile::description() const
{
    return NS::format("%@ name:%@ creationDate:%@", FWModelObject::description(), FWCoding::fromString(name()),
                      FWCoding::fromDate(creationDate()));
}

QString FWProfile::sanitizedNameForName(const QString& name)
{
    if (name.isNull())
        return QString();
    QStringList pieces;
    QString piece;
    for (QChar c : name) {
        if (c.isSpace()) {
            if (!piece.isEmpty())
                pieces << piece;
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.isEmpty())
        pieces << piece;
    return pieces.isEmpty() ? QString(QLatin1String("")) : pieces.join(QLatin1Char(' '));
}

NS::Ref<NS::Error> FWProfile::errorForDuplicateName(const QString& name)
{
    const QString table = QStringLiteral("Profile");
    QString description;
    if (!name.isNull())
        description = NS::format(QVLocalizedString(QStringLiteral("A profile named “%@” exists already."), table), name);
    else
        description = QVLocalizedString(QStringLiteral("A profile with that name exists already."), table);
    const QString suggestion = QVLocalizedString(QStringLiteral("Please choose a different name."), table);
    return NS::Error::errorWithDomain(ErrorDomain, DuplicateNameErrorCode,
                                      {{NS::LocalizedDescriptionKey, description},
                                       {NS::LocalizedRecoverySuggestionErrorKey, suggestion}});
}

void FWProfile::encodeWithCoder(NS::Coder& coder) const
{
    FWModelObject::encodeWithCoder(coder);
    if (coder.allowsKeyedCoding()) {
        coder.encodeObject(FWCoding::fromString(name()), QStringLiteral("name"));
        coder.encodeObject(FWCoding::fromDate(creationDate()), QStringLiteral("creationDate"));
        coder.encodeBool(isHidden(), QStringLiteral("hidden"));
    } else {
        coder.encodeObject(FWCoding::fromString(name()));
        coder.encodeObject(FWCoding::fromDate(creationDate()));
        coder.encodeChar(isHidden() ? 1 : 0);
    }
}

bool FWProfile::initWithCoder(NS::Coder& coder)
{
    if (!FWModelObject::initWithCoder(coder))
        return false;
    try {
        if (coder.allowsKeyedCoding()) {
            m_name = FWCoding::toString(coder.decodeObject(QStringLiteral("name")), "name");
            m_creationDate = FWCoding::toDate(coder.decodeObject(QStringLiteral("creationDate")), "creationDate");
            m_hidden = coder.decodeBool(QStringLiteral("hidden"));
        } else {
            m_name = FWCoding::toString(coder.decodeObject(), "name");
            m_creationDate = FWCoding::toDate(coder.decodeObject(), "creationDate");
            m_hidden = coder.decodeChar() != 0;
        }
        return true;
    } catch (const std::exception& e) {
        FWCoding::logException("-[FWProfile initWithCoder:]", e);
        return false;
    }
}
