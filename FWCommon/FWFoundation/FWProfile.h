#pragma once
// A named set of rules. A rule belongs to a profile through its profileModelObjectID; rules without one are
// global. One profile at a time is active. Hidden profiles are the daemon's own and are not shown.
// A profile has no owner: its userID is nil and its userScope 2.

#include "FWModelObject.h"
#include "foundation/Error.h"

#include "foundation/Date.h"

#include <optional>

class FWProfile : public FWModelObject {
    NS_OBJECT(FWProfile, FWModelObject)
public:
    static inline const QString ErrorDomain = QStringLiteral("FWProfileErrorDomain");
    static constexpr qint64 DuplicateNameErrorCode = 1;

    FWProfile() = default;

    QString name() const;
    void setName(const QString& name);
    std::optional<NS::Date> creationDate() const;
    void setCreationDate(const std::optional<NS::Date>& creationDate);
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden) { setAndNotify(QStringLiteral("hidden"), m_hidden, hidden); }

    bool isEqual(const NS::Object* other) const override;
    bool isEqualToProfile(const FWProfile* other) const;
    NS::ObjectRef copy() const override;
    QString description() const override;

    // The normalized form of a typed name: split at white space and line breaks, empty pieces dropped,
    // joined with one blank. A null name stays null.
    static QString sanitizedNameForName(const QString& name);
    // Domain "FWProfileErrorDomain", code 1, with a localized description (naming the profile when a name
    // is given) and a localized recovery suggestion from the strings table "Profile".
    static NS::Ref<NS::Error> errorForDuplicateName(const QString& name);

    // Keyed: "modelObjectID", object "name", date object "creationDate", bool "hidden".
    // Sequential: identifier, name, date, hidden as one signed byte.
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    QString m_name;
    std::optional<NS::Date> m_creationDate;
    bool m_hidden = false;
};

using FWProfileRef = NS::Ref<FWProfile>;
