#include "QVDateExtensions.h"

#include "foundation/Clock.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>
#include <mutex>
#include <utmpx.h>

namespace QVDateExtensions {

bool isOnSameDayAsDate(const NS::Date& date, const std::optional<NS::Date>& other)
{
    if (!other)
        return false;
    return date.toQDateTime().toLocalTime().date() == other->toQDateTime().toLocalTime().date();
}

namespace {
std::mutex g_loginMutex;
QString g_loginRecordsPath;
} // namespace

void setLoginRecordsPath(const QString& path)
{
    std::lock_guard lock(g_loginMutex);
    g_loginRecordsPath = path;
}

double timeIntervalSinceLogin()
{
    std::lock_guard lock(g_loginMutex);
    const QByteArray path = g_loginRecordsPath.isEmpty() ? QByteArray(_PATH_UTMPX) : g_loginRecordsPath.toLocal8Bit();
    if (utmpxname(path.constData()) != 0)
        return 0;
    setutxent();
    double loginTime = -1;
    while (const utmpx* entry = getutxent()) {
        const QByteArray line(entry->ut_line, int(strnlen(entry->ut_line, sizeof(entry->ut_line))));
        if (entry->ut_type == USER_PROCESS && (line == "console" || line == ":0")) {
            loginTime = double(entry->ut_tv.tv_sec) + double(entry->ut_tv.tv_usec) / 1e6;
            break;
        }
    }
    endutxent();
    utmpxname(_PATH_UTMPX);
    if (loginTime < 0)
        return 0;
    return NS::Date::now().timeIntervalSince1970() - loginTime;
}

std::optional<NS::Date> dateFromISODateString(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2}) ([+-])(\\d{2})(\\d{2})$"));
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    const int offsetHours = m.captured(8).toInt(), offsetMinutes = m.captured(9).toInt();
    if (!day.isValid() || !time.isValid() || offsetHours > 23 || offsetMinutes > 59)
        return std::nullopt;
    int offset = offsetHours * 3600 + offsetMinutes * 60;
    if (m.captured(7) == QLatin1String("-"))
        offset = -offset;
    const QDateTime utc(day, time, Qt::UTC);
    return NS::Date::fromQDateTime(utc.addSecs(-offset));
}

} // namespace QVDateExtensions
