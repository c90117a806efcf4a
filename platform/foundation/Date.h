#pragma once
// A point in time as seconds since the reference date 2001-01-01 00:00:00 UTC. An immutable value; "now"
// comes from the process clock (NS::Clock), so tests on the virtual clock see virtual dates.
//
// A Date holds any double, but only intervals for which isValidTimeInterval() holds (finite, within about
// 3 million years of 2001) are dates: every decoder of outside input and every model setter refuses the others
// (use dateWithCheckedTimeInterval). The conversions never misbehave on an invalid interval: toQDateTime()
// answers an invalid QDateTime and description() "(invalid date)".

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <compare>

namespace NS {

class Date {
public:
    static constexpr double TimeIntervalSince1970 = 978307200.0; // the reference date in 1970 time

    // The largest distance from the reference date that a date may have, in seconds (about 3.17 million years;
    // far inside what QDateTime and 64-bit milliseconds can hold).
    static constexpr double MaxTimeInterval = 1.0e14;
    static constexpr bool isValidTimeInterval(double seconds)
    {
        // Written so that NaN fails both comparisons.
        return seconds >= -MaxTimeInterval && seconds <= MaxTimeInterval;
    }

    constexpr Date() = default; // the reference date
    constexpr explicit Date(double secondsSinceReferenceDate) : m_t(secondsSinceReferenceDate) {}

    static Date now();
    static Date dateWithTimeIntervalSinceNow(double seconds);
    static constexpr Date dateWithTimeIntervalSince1970(double seconds) { return Date(seconds - TimeIntervalSince1970); }
    static constexpr Date distantPast() { return Date(-63114076800.0); }  // 0001-01-01 00:00:00 UTC
    static constexpr Date distantFuture() { return Date(63113904000.0); } // 4001-01-01 00:00:00 UTC
    static Date fromQDateTime(const QDateTime& dateTime);                  // an invalid QDateTime gives the reference date
    // The date of an interval from outside input; raises NSInvalidArgumentException (naming `what`) when the
    // interval is not finite or out of range.
    static Date dateWithCheckedTimeInterval(double secondsSinceReferenceDate, const char* what = "date");

    constexpr bool isValid() const { return isValidTimeInterval(m_t); }

    constexpr double timeIntervalSinceReferenceDate() const { return m_t; }
    constexpr double timeIntervalSince1970() const { return m_t + TimeIntervalSince1970; }
    constexpr double timeIntervalSinceDate(const Date& other) const { return m_t - other.m_t; }
    double timeIntervalSinceNow() const;
    constexpr Date dateByAddingTimeInterval(double seconds) const { return Date(m_t + seconds); }
    QDateTime toQDateTime() const; // UTC, millisecond precision; invalid for an invalid date

    constexpr Date earlierDate(const Date& other) const { return other.m_t < m_t ? other : *this; }
    constexpr Date laterDate(const Date& other) const { return other.m_t > m_t ? other : *this; }

    // "2001-01-01 00:00:00 +0000", what "%@" prints for a date.
    QString description() const;

    friend constexpr bool operator==(const Date&, const Date&) = default;
    friend constexpr auto operator<=>(const Date& a, const Date& b) { return a.m_t <=> b.m_t; }

private:
    double m_t = 0.0;
};

} // namespace NS

Q_DECLARE_METATYPE(NS::Date)
