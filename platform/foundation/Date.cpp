#include "foundation/Date.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"

#include <cmath>

namespace NS {

Date Date::now() { return Date(Clock::now()); }

Date Date::dateWithTimeIntervalSinceNow(double seconds) { return Date(Clock::now() + seconds); }

double Date::timeIntervalSinceNow() const { return m_t - Clock::now(); }

Date Date::fromQDateTime(const QDateTime& dateTime)
{
    if (!dateTime.isValid())
        return Date();
    return dateWithTimeIntervalSince1970(double(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

Date Date::dateWithCheckedTimeInterval(double secondsSinceReferenceDate, const char* what)
{
    if (!isValidTimeInterval(secondsSinceReferenceDate))
        Exception::raise(InvalidArgumentException,
                         QStringLiteral("%1: %2 is not a valid time interval (finite, at most %3 seconds from 2001)")
                             .arg(QLatin1String(what))
                             .arg(secondsSinceReferenceDate)
                             .arg(MaxTimeInterval));
    return Date(secondsSinceReferenceDate);
}

QDateTime Date::toQDateTime() const
{
    if (!isValid())
        return {}; // converting the interval to an integer would be undefined
    double ms = std::floor(timeIntervalSince1970() * 1000.0 + 0.5);
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
}

QString Date::description() const
{
    if (!isValid())
        return QStringLiteral("(invalid date)");
    // Whole seconds, truncated towards the past, as the platform prints them.
    qint64 seconds = qint64(std::floor(timeIntervalSince1970()));
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QStringLiteral(" +0000");
}

} // namespace NS
