#include "FWMSystemEvent.h"

#include "QVLocalizedString.h"

#include "foundation/Coder.h"

#include <cmath>

NS_DEFINE_CLASS(FWMSystemEvent, 0)

namespace {
// Days, hours, minutes and seconds, largest first, at most two parts, no letter after the seconds from a
// minute on ("1h 5", "2m 30", "45s").
QString formatSleep(double seconds)
{
    long total = long(std::llround(seconds));
    const long parts[4] = {total / 86400, (total / 3600) % 24, (total / 60) % 60, total % 60};
    const char letters[4] = {'d', 'h', 'm', 's'};
    QString out;
    int written = 0;
    for (int i = 0; i < 4 && written < 2; ++i) {
        if (parts[i] == 0 && written == 0)
            continue;
        if (written > 0 && parts[i] == 0) {
            ++written;
            continue;
        }
        out += QString::number(parts[i]);
        if (!(i == 3 && total >= 60))
            out += QLatin1Char(letters[i]);
        ++written;
    }
    return out.isEmpty() ? QStringLiteral("0s") : out;
}
} // namespace

QString FWMSystemEvent::description() const
{
    switch (m_type) {
    case Sleep:
        return QVLocalizedStringForKey(QStringLiteral("%@ sleep")).replace(QLatin1String("%@"), formatSleep(m_duration));
    case SessionResigned:
        return QVLocalizedStringForKey(QStringLiteral("Fast user switching\nto other user account"));
    case SessionActivated:
        return QVLocalizedStringForKey(QStringLiteral("Fast user switching\nto this user account"));
    case ApplicationLaunched:
        return QVLocalizedStringForKey(QStringLiteral("%@ launched")).replace(QLatin1String("%@"), m_name);
    case ApplicationTerminated:
        return QVLocalizedStringForKey(QStringLiteral("%@ terminated")).replace(QLatin1String("%@"), m_name);
    case ProfileSwitched:
        if (m_name.isEmpty())
            return QVLocalizedStringForKey(QStringLiteral("Switch to no profile"));
        return QVLocalizedStringForKey(QStringLiteral("Switch to profile\n%@")).replace(QLatin1String("%@"), m_name);
    default:
        return NS::Object::description();
    }
}

void FWMSystemEvent::initWithPrototype(const NS::Object& object, FWMDuplicationContext&)
{
    const auto& prototype = static_cast<const FWMSystemEvent&>(object);
    m_type = prototype.m_type;
    m_properTime = prototype.m_properTime;
    m_duration = prototype.m_duration;
    m_name = prototype.m_name;
}

void FWMSystemEvent::encodeWithCoder(NS::Coder& coder) const
{
    coder.encodeInt32(m_type, QStringLiteral("type"));
    coder.encodeInt32(m_properTime, QStringLiteral("properTime"));
    coder.encodeDouble(m_duration, QStringLiteral("duration"));
    coder.encodeObject(m_name.isNull() ? QVariant() : QVariant(m_name), QStringLiteral("name"));
}

bool FWMSystemEvent::initWithCoder(NS::Coder& coder)
{
    m_type = coder.decodeInt32(QStringLiteral("type"));
    m_properTime = coder.decodeInt32(QStringLiteral("properTime"));
    m_duration = coder.decodeDouble(QStringLiteral("duration"));
    const QVariant name = coder.decodeObject(QStringLiteral("name"));
    if (name.typeId() == QMetaType::QString)
        m_name = name.toString();
    return std::isfinite(m_duration);
}
