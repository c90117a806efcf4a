#pragma once
// Date helpers: same calendar day, time since the console login, and the fixed date format
// "yyyy-MM-dd HH:mm:ss xx" (en_US_POSIX, GMT) used in files and messages.

#include "foundation/Date.h"

#include <QString>
#include <optional>

namespace QVDateExtensions {

// Same day, month and year in the local calendar and time zone; false for nil.
bool isOnSameDayAsDate(const NS::Date& date, const std::optional<NS::Date>& other);

// Seconds since the console login: the first login record whose line is "console" (or, on this system, the
// graphical seat ":0") gives the login time; 0 when there is none.
double timeIntervalSinceLogin();
// The login-records file read by timeIntervalSinceLogin (default: the system's); empty restores it.
void setLoginRecordsPath(const QString& path);

// "2014-03-03 10:20:30 +0100" -> the date; nullopt for text that does not fit the format.
std::optional<NS::Date> dateFromISODateString(const QString& text);

} // namespace QVDateExtensions
