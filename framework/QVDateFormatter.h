#pragma once
// A date formatter with the platform's date and time styles and relative day words ("Today", "Yesterday",
// "Tomorrow" in the formatter's language), and the relative-string helpers of the framework. Formats come
// from the locale's data (ICU); "today" is taken from the process clock, so virtual time moves it.

#include "foundation/Date.h"
#include "foundation/Object.h"

#include <QString>
#include <QTimeZone>

class QVDateFormatter : public NS::Object {
    NS_OBJECT(QVDateFormatter, NS::Object)
public:
    enum Style { NoStyle = 0, ShortStyle = 1, MediumStyle = 2, LongStyle = 3, FullStyle = 4 };

    QVDateFormatter();

    Style dateStyle() const { return m_dateStyle; }
    void setDateStyle(Style style) { m_dateStyle = style; }
    Style timeStyle() const { return m_timeStyle; }
    void setTimeStyle(Style style) { m_timeStyle = style; }
    QString localeIdentifier() const { return m_locale; } // "en_US", "de"; empty: the system's
    void setLocaleIdentifier(const QString& identifier) { m_locale = identifier; }
    QTimeZone timeZone() const { return m_timeZone; } // default: the system's
    void setTimeZone(const QTimeZone& zone) { m_timeZone = zone; }
    bool doesRelativeDateFormatting() const { return m_relative; }
    void setDoesRelativeDateFormatting(bool relative) { m_relative = relative; }

    QString stringFromDate(const NS::Date& date) const;
    // *isRelative: the formatter formats relatively and the text differs from the one without relative words.
    QString stringFromDate(const NS::Date& date, bool* isRelative);
    // Without sentence case a relative text starts in lower case, for use inside a sentence.
    QString stringFromDate(const NS::Date& date, bool sentenceCase, bool* isRelative);

    // A relative text in the locale of the application's preferred localization.
    static QString localizedRelativeStringFromDate(const NS::Date& date, Style dateStyle, Style timeStyle);

private:
    Style m_dateStyle = NoStyle;
    Style m_timeStyle = NoStyle;
    QString m_locale;
    QTimeZone m_timeZone;
    bool m_relative = false;
};
