#include "QVDateFormatter.h"

#include "QVLocalizedString.h"

#include <QLocale>
#include <unicode/udat.h>
#include <unicode/ureldatefmt.h>
#include <unicode/ustring.h>

NS_DEFINE_CLASS(QVDateFormatter, 0)

namespace {
UDateFormatStyle icuStyle(QVDateFormatter::Style style)
{
    switch (style) {
    case QVDateFormatter::ShortStyle:
        return UDAT_SHORT;
    case QVDateFormatter::MediumStyle:
        return UDAT_MEDIUM;
    case QVDateFormatter::LongStyle:
        return UDAT_LONG;
    case QVDateFormatter::FullStyle:
        return UDAT_FULL;
    default:
        return UDAT_NONE;
    }
}

QString fromUChars(const UChar* chars, int32_t length)
{
    return QString(reinterpret_cast<const QChar*>(chars), length);
}

// ICU's locale id for a localization name ("English" -> "en", "pt-BR" -> "pt_BR").
QByteArray icuLocale(const QString& identifier)
{
    static const QHash<QString, QString> legacy{{"English", "en"}, {"German", "de"}, {"French", "fr"},
                                                {"Japanese", "ja"}, {"Spanish", "es"}, {"Italian", "it"},
                                                {"Dutch", "nl"}};
    QString id = identifier.isEmpty() ? QLocale::system().name() : legacy.value(identifier, identifier);
    id.replace(u'-', u'_');
    return id.toLatin1();
}

// The day offset of `date` from today in `zone`, when it is -1, 0 or 1.
std::optional<int> relativeDay(const NS::Date& date, const QTimeZone& zone)
{
    const QDate day = date.toQDateTime().toTimeZone(zone).date();
    const QDate today = NS::Date::now().toQDateTime().toTimeZone(zone).date();
    const qint64 diff = today.daysTo(day);
    if (diff < -1 || diff > 1)
        return std::nullopt;
    return int(diff);
}

QString relativeDayWord(int offset, const QByteArray& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    URelativeDateTimeFormatter* fmt = ureldatefmt_open(locale.constData(), nullptr, UDAT_STYLE_LONG,
                                                       UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, &status);
    if (U_FAILURE(status))
        return QString();
    UChar buffer[128];
    const int32_t length = ureldatefmt_format(fmt, double(offset), UDAT_REL_UNIT_DAY, buffer, 128, &status);
    ureldatefmt_close(fmt);
    if (U_FAILURE(status) || length <= 0)
        return QString();
    return fromUChars(buffer, length);
}

QString formatWithStyles(const NS::Date& date, UDateFormatStyle dateStyle, UDateFormatStyle timeStyle,
                         const QByteArray& locale, const QTimeZone& zone)
{
    if (dateStyle == UDAT_NONE && timeStyle == UDAT_NONE)
        return QStringLiteral("");
    UErrorCode status = U_ZERO_ERROR;
    const QString zoneId = QString::fromLatin1(zone.id());
    UDateFormat* fmt = udat_open(timeStyle, dateStyle, locale.constData(), reinterpret_cast<const UChar*>(zoneId.utf16()),
                                 int32_t(zoneId.size()), nullptr, -1, &status);
    if (U_FAILURE(status))
        return QString();
    UChar buffer[256];
    const UDate millis = date.timeIntervalSince1970() * 1000.0;
    const int32_t length = udat_format(fmt, millis, buffer, 256, nullptr, &status);
    udat_close(fmt);
    if (U_FAILURE(status))
        return QString();
    return fromUChars(buffer, length);
}
} // namespace

QVDateFormatter::QVDateFormatter() : m_timeZone(QTimeZone::systemTimeZone()) {}

QString QVDateFormatter::stringFromDate(const NS::Date& date) const
{
    const QByteArray locale = icuLocale(m_locale);
    const QTimeZone zone = m_timeZone.isValid() ? m_timeZone : QTimeZone::systemTimeZone();
    if (m_relative && m_dateStyle != NoStyle) {
        if (const auto offset = relativeDay(date, zone)) {
            const QString word = relativeDayWord(*offset, locale);
            if (!word.isEmpty()) {
                if (m_timeStyle == NoStyle)
                    return word;
                return word + QStringLiteral(", ") + formatWithStyles(date, UDAT_NONE, icuStyle(m_timeStyle), locale, zone);
            }
        }
    }
    return formatWithStyles(date, icuStyle(m_dateStyle), icuStyle(m_timeStyle), locale, zone);
}

QString QVDateFormatter::stringFromDate(const NS::Date& date, bool* isRelative)
{
    const QString text = stringFromDate(date);
    if (isRelative) {
        *isRelative = false;
        if (m_relative) {
            m_relative = false;
            *isRelative = stringFromDate(date) != text;
            m_relative = true;
        }
    }
    return text;
}

QString QVDateFormatter::stringFromDate(const NS::Date& date, bool sentenceCase, bool* isRelative)
{
    bool relative = false;
    QString text = stringFromDate(date, &relative);
    if (!sentenceCase && relative && !text.isEmpty())
        text[0] = text.at(0).toLower();
    if (isRelative)
        *isRelative = relative;
    return text;
}

QString QVDateFormatter::localizedRelativeStringFromDate(const NS::Date& date, Style dateStyle, Style timeStyle)
{
    QVDateFormatter formatter;
    formatter.setDateStyle(dateStyle);
    formatter.setTimeStyle(timeStyle);
    formatter.setDoesRelativeDateFormatting(true);
    formatter.setLocaleIdentifier(QVPreferredLocalization());
    return formatter.stringFromDate(date);
}
